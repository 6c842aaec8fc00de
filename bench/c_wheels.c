/* A wheel library in plain C for the start-up benchmark: the desk setup's
   answers, motion that ends at once, no trace and no scenario. It exports the
   operations as libzelm.so, so that a program takes it in the simulator's
   place by the library path. */
#include "interface/zelm.h"

static wchar_t first_serial[] = L"ZW-2408-0117";
static wchar_t second_serial[] = L"ZW-2411-0342";
/* Defined before `first`, which takes its address. The list handed out runs from `first` to
   `second` and ends at the NULL here. */
static wheel_info second = {0x1a5c, 5, second_serial, NULL};
static wheel_info first = {0x1a5c, 3, first_serial, &second};
/* The one object behind every handle: each open returns its address, so two opens give equal
   handles. */
static struct zelm_wheel {
  int open;
} the_wheel;

/* Indexed by letter minus ZELM_FIRST_WHEEL_LETTER, as is filter_names, so both tables must keep
   their rows in the same order. */
static const char *const wheel_names[ZELM_WHEEL_LETTERS] = {
    "LRGB", "Narrow", "UBVRI",   "Solar",  "Planet", "Comet",
    "Deep", "Lunar",  "Spectro", "Survey", "Guide"};
static const char *const filter_names[ZELM_WHEEL_LETTERS][ZELM_FILTER_NAME_SLOTS] = {
    {"L", "R", "G", "B", "Ha", "OIII", "SII", "Dark"},
    {"Ha", "OIII", "SII", "Hb", "NII", "Ha-3nm", "OIII-3nm", "Empty"},
    {"U", "B", "V", "R", "I", "Clear", "Dark", "Empty"},
    {"CaK", "Ha", "White", "ND3.8", "ND5.0", "Green", "Dark", "Empty"},
    {"R", "G", "B", "UV", "IR685", "Methane", "Clear", "Dark"},
    {"BC", "RC", "GC", "C2", "CN", "OH", "Clear", "Dark"},
    {"L", "Ha", "OIII", "SII", "UHC", "CLS", "Clear", "Dark"},
    {"ND0.9", "ND1.8", "Moon", "Green", "Red", "IR-Pass", "Clear", "Dark"},
    {"Grating", "Slit25", "Slit50", "Flat", "ArNe", "Sky", "Dark", "Empty"},
    {"u", "g", "r", "i", "z", "Y", "Clear", "Dark"},
    {"IR-Pass", "Red", "ND1", "ND2", "L", "Clear", "Dark", "Empty"}};

/* Position and homed flag belong to the library, not to the handle: both start at 0 and keep their
   values through a close and a new open. */
static int16_t position;
static uint8_t homed;

/* Each call returns the same static list, with nothing allocated, which is why
   wheels_free_enumeration has nothing to release and the list can be handed out again. */
ZELM_EXPORT wheel_info *ZELM_CALL enumerate_wheels(void) { return &first; }

ZELM_EXPORT int32_t ZELM_CALL wheels_free_enumeration(wheel_info *head) {
  (void)head;
  return 0;
}

/* Takes whatever type and serial it is given and cannot return null. Opening does not home the
   wheel or change its position. */
ZELM_EXPORT wheel_handle ZELM_CALL open_zelm(uint16_t type_id_1,
                                             uint16_t type_id_2,
                                             const wchar_t *serial_number) {
  (void)type_id_1;
  (void)type_id_2;
  (void)serial_number;
  the_wheel.open = 1;
  return &the_wheel;
}

ZELM_EXPORT int32_t ZELM_CALL close_zelm(wheel_handle wheel) {
  wheel->open = 0;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL exit_zelm(void) { return 0; }

/* The record is cleared first, so `moving`, `homing` and `error` read 0. A wait in the benchmark
   program therefore ends at its first read, without a pause. */
ZELM_EXPORT int32_t ZELM_CALL get_zelm_status(wheel_handle wheel,
                                              wheel_status *status) {
  (void)wheel;
  *status = (wheel_status){0};
  status->report_id = 10;
  status->homed = homed;
  status->position = position;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL get_zelm_description(
    wheel_handle wheel, wheel_description *description) {
  (void)wheel;
  *description = (wheel_description){0};
  description->report_id = 11;
  description->firmware_major = 2;
  description->firmware_minor = 1;
  description->firmware_revision = 7;
  /* This count sets the length of the caller's sweep: five moves, from 5 down to 1. */
  description->filter_count = 5;
  description->wheel_id = 'C';
  description->centering_offset = 12;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL clear_error_zelm(wheel_handle wheel) {
  (void)wheel;
  return 0;
}

/* Homing is complete on return: the next status read shows homed 1 and position 1. */
ZELM_EXPORT int32_t ZELM_CALL home_zelm(wheel_handle wheel) {
  (void)wheel;
  homed = 1;
  position = 1;
  return 0;
}

/* The move is complete on return too, so the next status read gives the target as the position. */
ZELM_EXPORT int32_t ZELM_CALL move_zelm(wheel_handle wheel, int32_t target) {
  (void)wheel;
  position = (int16_t)target;
  return 0;
}

/* Copies `count` names into fixed slots and fills the rest of each slot with NULs. A table used
   again for the next wheel so keeps nothing of a longer name: "Clear" written over "Ha-3nm" leaves
   no "m" behind. */
static void fill(char (*slots)[ZELM_NAME_SLOT_SIZE], const char *const *names,
                 int count) {
  int index;
  for (index = 0; index < count; ++index) {
    int at = 0;
    /* Stopping one short of the slot size leaves room for at least one NUL. `at` lives on after
       this loop, so the padding starts where the name ended. */
    for (; at < ZELM_NAME_SLOT_SIZE - 1 && names[index][at] != '\0'; ++at)
      slots[index][at] = names[index][at];
    for (; at < ZELM_NAME_SLOT_SIZE; ++at) slots[index][at] = '\0';
  }
}

ZELM_EXPORT int32_t ZELM_CALL read_wheel_names_zelm(wheel_handle wheel,
                                                    wheel_name_table *names) {
  (void)wheel;
  fill(names->names, wheel_names, ZELM_WHEEL_LETTERS);
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL read_filter_names_zelm(wheel_handle wheel,
                                                     uint8_t letter,
                                                     filter_name_table *names) {
  const int index = letter - ZELM_FIRST_WHEEL_LETTER;
  (void)wheel;
  /* A letter below the first gives a negative index, as the subtraction is done in int. Both ends
     are refused before the table is indexed, and the caller's record stays untouched. */
  if (index < 0 || index >= ZELM_WHEEL_LETTERS) return -1;
  fill(names->names, filter_names[index], ZELM_FILTER_NAME_SLOTS);
  return 0;
}
