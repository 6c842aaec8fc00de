/* A wheel library that calls its own exported operations, as a vendor's
   library built without hidden symbols does: opening and homing read the
   status through get_zelm_status's exported name, so that the call reaches
   whatever library stands in front of this one. Each status read reports the
   next report id: one read more or less shows in the program's output. One
   wheel of one filter, homed at once. Built with -fsemantic-interposition,
   so that the calls go through the PLT. */
#include "interface/zelm.h"

static wchar_t serial[] = L"SELF-1";
static wheel_info device = {0x1a5c, 3, serial, NULL};
static struct zelm_wheel {
  int open;
} the_wheel;
static int16_t reads;
static uint8_t homed;

ZELM_EXPORT wheel_info *ZELM_CALL enumerate_wheels(void) { return &device; }

ZELM_EXPORT int32_t ZELM_CALL wheels_free_enumeration(wheel_info *head) {
  (void)head;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL get_zelm_status(wheel_handle wheel,
                                              wheel_status *status) {
  (void)wheel;
  *status = (wheel_status){0};
  status->report_id = (int16_t)(100 + reads++);
  status->homed = homed;
  status->position = homed;
  return 0;
}

ZELM_EXPORT wheel_handle ZELM_CALL open_zelm(uint16_t type_id_1,
                                             uint16_t type_id_2,
                                             const wchar_t *serial_number) {
  wheel_status status;
  (void)type_id_1;
  (void)type_id_2;
  (void)serial_number;
  the_wheel.open = 1;
  (void)get_zelm_status(&the_wheel, &status);
  return &the_wheel;
}

ZELM_EXPORT int32_t ZELM_CALL close_zelm(wheel_handle wheel) {
  wheel->open = 0;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL exit_zelm(void) { return 0; }

ZELM_EXPORT int32_t ZELM_CALL get_zelm_description(
    wheel_handle wheel, wheel_description *description) {
  (void)wheel;
  *description = (wheel_description){0};
  description->report_id = 11;
  description->filter_count = 1;
  description->wheel_id = 'C';
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL clear_error_zelm(wheel_handle wheel) {
  (void)wheel;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL home_zelm(wheel_handle wheel) {
  wheel_status status;
  homed = 1;
  return get_zelm_status(wheel, &status);
}

ZELM_EXPORT int32_t ZELM_CALL move_zelm(wheel_handle wheel, int32_t target) {
  (void)wheel;
  (void)target;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL read_wheel_names_zelm(wheel_handle wheel,
                                                    wheel_name_table *names) {
  (void)wheel;
  (void)names;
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
