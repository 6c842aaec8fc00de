/* The exerciser's run written as a plain C program, for the start-up
   benchmark: the same calls, the same lines and the same bounded waits. */
#include <stdio.h>
#include <wchar.h>

#include "interface/zelm.h"
#include "platform/clock.h"
#include "platform/sleep.h"

/* The limit holds for one wait, not for the whole run: homing and each move of the sweep start a
   new deadline. */
#define WAIT_LIMIT_MS 60000ULL

/* Polls the status until the chosen flag reads 0: `moving` when the argument is nonzero, `homing`
   otherwise. Returns NULL then, or the message that ends the run. The caller's record keeps the
   last status read. */
static const char *wait_while_set(wheel_handle wheel, wheel_status *status,
                               int moving) {
  const unsigned long long deadline = zelm_clock_ms() + WAIT_LIMIT_MS;
  const char *gave_up = moving ? "ERROR moving" : "ERROR homing wheel";
  if (get_zelm_status(wheel, status) < 0) return "ERROR reading status";
  /* The flag is tested before the clock, so a read that shows 0 ends the wait as a success even if
     the deadline has passed meanwhile. */
  while ((moving ? status->moving : status->homing) != 0) {
    if (zelm_clock_ms() >= deadline) return gave_up;
    if (get_zelm_status(wheel, status) < 0) return "ERROR reading status";
    /* A flag that is clear at the first read costs no pause, since that read stands before the
       loop. */
    Sleep(10);
  }
  return NULL;
}

/* Copies up to the NUL or ZELM_NAME_SLOT_SIZE - 1 characters, so an unterminated slot still gives
   a string. `text` must hold ZELM_NAME_SLOT_SIZE bytes; the result is that buffer, good until the
   next call with it. */
static const char *slot(const char *name, char *text) {
  int length = 0;
  while (length < ZELM_NAME_SLOT_SIZE - 1 && name[length] != '\0') {
    text[length] = name[length];
    ++length;
  }
  text[length] = '\0';
  return text;
}

/* Returns NULL when every step is done, or the message of the step that failed. It leaves the
   wheel open on both paths, for main to close. */
static const char *run(wheel_handle wheel) {
  wheel_status status = {0};
  wheel_description description = {0};
  wheel_name_table wheel_names = {0};
  filter_name_table filter_names = {0};
  char name[ZELM_NAME_SLOT_SIZE];
  const char *failure;
  int index;
  int filter;
  int32_t position;

  if (get_zelm_status(wheel, &status) < 0) return "ERROR reading status";
  printf("Report ID: %d\nPosition: %d\nMoving: %d\nHomed: %d\nHoming: %d\n"
         "Error: %d\n",
         status.report_id, status.position, status.moving, status.homed,
         status.homing, status.error);
  if (status.error != 0) {
    printf("Clearing Error\n");
    clear_error_zelm(wheel);
  }
  if (get_zelm_description(wheel, &description) < 0)
    return "ERROR reading description";
  printf("Report ID: %d\nFirmware: V%d.%d.%d\nFilter Count: %d\nWheel ID: %c\n"
         "Centering Offset: %d\n",
         description.report_id, description.firmware_major,
         description.firmware_minor, description.firmware_revision,
         description.filter_count, description.wheel_id,
         description.centering_offset);

  if (home_zelm(wheel) != 0) return "ERROR homing wheel";
  if ((failure = wait_while_set(wheel, &status, 0)) != NULL) return failure;
  if (get_zelm_description(wheel, &description) < 0)
    return "ERROR reading description";
  /* The count comes from the description read after homing. A count of 5 moves to 5, 4, 3, 2 and
     1; a count of 0 or less makes no move. */
  for (position = description.filter_count; position > 0; --position) {
    if (move_zelm(wheel, position) != 0) return "ERROR moving";
    if ((failure = wait_while_set(wheel, &status, 1)) != NULL) return failure;
  }

  /* The results of the name reads are not judged. The tables start zeroed, so a slot that no read
     fills prints as an empty name. */
  read_wheel_names_zelm(wheel, &wheel_names);
  for (index = 0; index < ZELM_WHEEL_LETTERS; ++index) {
    const char letter = (char)(ZELM_FIRST_WHEEL_LETTER + index);
    printf("Wheel: %c %s\n", letter, slot(wheel_names.names[index], name));
    read_filter_names_zelm(wheel, (uint8_t)letter, &filter_names);
    for (filter = 0; filter < ZELM_FILTER_NAME_SLOTS; ++filter)
      printf("\t Filter %d: - %s\n", filter + 1,
             slot(filter_names.names[filter], name));
  }
  return NULL;
}

int main(void) {
  wheel_info *const devices = enumerate_wheels();
  const wheel_info *entry;
  wheel_handle wheel;
  const char *failure;
  if (devices == NULL) {
    printf("No ZELM Filter Wheels found");
    return 0;
  }
  for (entry = devices; entry != NULL; entry = entry->next)
    printf("Device Found - type: %04hx %04hx serial_number: %ls\n",
           entry->type_id_1, entry->type_id_2, entry->serial_number);
  /* Opens the head of the list with the list's own serial pointer, so the list has to stay
     allocated up to this call. */
  wheel = open_zelm(devices->type_id_1, devices->type_id_2,
                    devices->serial_number);
  if (wheel == NULL) {
    printf("ERROR, could not open wheel");
    wheels_free_enumeration(devices);
    return 0;
  }
  failure = run(wheel);
  if (failure != NULL) printf("%s", failure);
  /* The list is freed last: the contract checker faults a close or an exit made once every list is
     freed. */
  close_zelm(wheel);
  exit_zelm();
  wheels_free_enumeration(devices);
  return 0;
}
