/* A wheel library that crashes inside a chosen call, as a faulty vendor
   library may: one wheel of five filters that homes and moves at once,
   until the move to position 3, which ends the process with SIGSEGV. */
#include <signal.h>

#include "zelm.h"

/* Serial, device and wheel all have static storage, so the pointers enumerate_wheels and open_zelm
   hand out stay valid for the life of the process. */
static wchar_t serial[] = L"CRASH-1";
static wheel_info device = {0x1a5c, 3, serial, NULL};
static struct zelm_wheel {
  /* Starts at 0, which is what a status shows until the wheel is homed or moved. */
  int16_t position;
} the_wheel;

ZELM_EXPORT wheel_info *ZELM_CALL enumerate_wheels(void) { return &device; }

ZELM_EXPORT int32_t ZELM_CALL wheels_free_enumeration(wheel_info *head) {
  (void)head;
  return 0;
}

ZELM_EXPORT wheel_handle ZELM_CALL open_zelm(uint16_t type_id_1,
                                             uint16_t type_id_2,
                                             const wchar_t *serial_number) {
  (void)type_id_1;
  (void)type_id_2;
  (void)serial_number;
  /* Each open gives the same object, so a position outlives close_zelm and shows again after the
     next open. */
  return &the_wheel;
}

ZELM_EXPORT int32_t ZELM_CALL close_zelm(wheel_handle wheel) {
  (void)wheel;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL exit_zelm(void) { return 0; }

ZELM_EXPORT int32_t ZELM_CALL get_zelm_status(wheel_handle wheel,
                                              wheel_status *status) {
  *status = (wheel_status){0};
  status->report_id = 10;
  status->homed = 1;
  status->position = wheel->position;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL get_zelm_description(
    wheel_handle wheel, wheel_description *description) {
  (void)wheel;
  *description = (wheel_description){0};
  description->report_id = 11;
  description->filter_count = 5;
  description->wheel_id = 'C';
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL clear_error_zelm(wheel_handle wheel) {
  (void)wheel;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL home_zelm(wheel_handle wheel) {
  /* Homing is over when the call returns: the next status already shows position 1. */
  wheel->position = 1;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL move_zelm(wheel_handle wheel, int32_t position) {
  /* The signal comes before the store, so under its default action the call never returns and
     position 3 is never recorded. */
  if (position == 3) raise(SIGSEGV);
  wheel->position = (int16_t)position;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL read_wheel_names_zelm(wheel_handle wheel,
                                                    wheel_name_table *names) {
  (void)wheel;
  (void)names;
  /* The caller's table is left as it was passed in, although the result is 0. */
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL read_filter_names_zelm(wheel_handle wheel,
                                                     uint8_t letter,
                                                     filter_name_table *names) {
  (void)wheel;
  (void)letter;
  (void)names;
  return 0;
}
