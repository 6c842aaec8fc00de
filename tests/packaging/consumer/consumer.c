/* A program of someone else's, built against the installed header and
 * simulated library: it opens the first wheel, reads its description and
 * moves it to its last filter position. */
#include <stdio.h>

#include <zelm.h>

int main(void) {
  wheel_info *wheels = enumerate_wheels();
  if (wheels == NULL) {
    printf("no wheel\n");
    return 1;
  }
  wheel_handle wheel =
      open_zelm(wheels->type_id_1, wheels->type_id_2, wheels->serial_number);
  wheel_description description;
  int32_t described = wheel ? get_zelm_description(wheel, &description) : -1;
  if (described == 0) {
    printf("wheel %04x %04x: %d filters, wheel ID %c\n", wheels->type_id_1,
           wheels->type_id_2, description.filter_count, description.wheel_id);
    printf("move to %d: %d\n", description.filter_count,
           (int)move_zelm(wheel, description.filter_count));
  }
  if (wheel) close_zelm(wheel);
  exit_zelm();
  wheels_free_enumeration(wheels);
  return described == 0 ? 0 : 1;
}
