/* A wheel library with a call that never returns, as a hung driver's may:
   home_zelm waits for good; or, with ZELM_HANG_IN=close_zelm, homing fails
   and close_zelm waits instead, after the program's failure message. On
   entering the wait it creates the file ZELM_HANG_MARK names, so that a test
   knows the program is held there. One wheel of one filter; every other call
   succeeds at once. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

#include "interface/zelm.h"

static wchar_t serial[] = L"HANG-1";
static wheel_info device = {0x1a5c, 3, serial, NULL};
static struct zelm_wheel {
  int open;
} the_wheel;

static int hangs_in(const char *call) {
  /* NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment */
  const char *chosen = getenv("ZELM_HANG_IN");
  if (chosen == NULL || chosen[0] == '\0') chosen = "home_zelm";
  return strcmp(chosen, call) == 0;
}

static void wait_for_good(void) {
  /* NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment */
  const char *mark = getenv("ZELM_HANG_MARK");
  if (mark != NULL) {
    FILE *file = fopen(mark, "w");
    if (file != NULL) (void)fclose(file);
  }
  for (;;) {
#if defined(_WIN32)
    Sleep(INFINITE);
#else
    /* Returns after each signal the program handles; the wait goes on. */
    (void)pause();
#endif
  }
}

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
  the_wheel.open = 1;
  return &the_wheel;
}

ZELM_EXPORT int32_t ZELM_CALL close_zelm(wheel_handle wheel) {
  if (hangs_in("close_zelm")) wait_for_good();
  wheel->open = 0;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL exit_zelm(void) { return 0; }

ZELM_EXPORT int32_t ZELM_CALL get_zelm_status(wheel_handle wheel,
                                              wheel_status *status) {
  (void)wheel;
  *status = (wheel_status){0};
  status->report_id = 10;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL get_zelm_description(
    wheel_handle wheel, wheel_description *description) {
  (void)wheel;
  *description = (wheel_description){0};
  description->report_id = 11;
  description->firmware_major = 1;
  description->filter_count = 1;
  description->wheel_id = 'H';
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL clear_error_zelm(wheel_handle wheel) {
  (void)wheel;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL home_zelm(wheel_handle wheel) {
  (void)wheel;
  if (hangs_in("home_zelm")) wait_for_good();
  return 1;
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
