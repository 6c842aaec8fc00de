#include "exerciser/exerciser.h"

#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "exerciser/messages.h"
#include "interface/zelm.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/sleep.h"

namespace {

constexpr unsigned long poll_interval_ms = 10;

// A phase returns the message that ends the run, or nullptr when it
// completes.
using exerciser::homing_failed;
using exerciser::moving_failed;
using exerciser::reading_description_failed;
using exerciser::reading_status_failed;
// An interrupt ends the run with nothing written.
constexpr const char *interrupted = "";

// The message is the last text of the run, with no newline after it: no line
// end sends it out, so it is flushed here, before the shutdown calls, which
// a library may never return from.
void write_failure(const char *message) {
  std::printf("%s", message);
  static_cast<void>(std::fflush(stdout));
}

// Looked at after every library call and pause: an interrupt that came during
// the call ends the run there, whatever the call's result.
const char *after_call() {
  return zelm_interrupted() != 0 ? interrupted : nullptr;
}

// After a call whose result is judged: `failure` when `failed`.
const char *judged(bool failed, const char *failure) {
  if (const char *stop = after_call()) return stop;
  return failed ? failure : nullptr;
}

// A slot's name as a string, up to its NUL and never past its eighth byte:
// the library may leave a slot unterminated, or not fill it at all.
const char *slot_text(const char (&slot)[ZELM_NAME_SLOT_SIZE],
                      char (&text)[ZELM_NAME_SLOT_SIZE]) {
  std::size_t length = 0;
  while (length < ZELM_NAME_SLOT_SIZE - 1 && slot[length] != '\0') {
    text[length] = slot[length];
    ++length;
  }
  text[length] = '\0';
  return text;
}

// The serial narrowed as %ls narrows it, one character at a time: %ls would
// stop at the first character the locale has no narrow form for and drop the
// rest of the line, newline included. Such a character prints as '?'. A
// library that lists no serial at all gets what %ls prints for one.
void write_serial(const wchar_t *serial) {
  if (serial == nullptr) {
    std::printf("(null)");
    return;
  }
  std::mbstate_t state{};
  for (; *serial != L'\0'; ++serial) {
    char narrow[MB_LEN_MAX];
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the state is ours, not shared
    const std::size_t length = std::wcrtomb(narrow, *serial, &state);
    if (length == static_cast<std::size_t>(-1)) {
      std::printf("?");
      state = std::mbstate_t{};
    } else {
      std::printf("%.*s", static_cast<int>(length), narrow);
    }
  }
}

void write_device_line(const wheel_info *entry) {
  std::printf("Device Found - type: %04hx %04hx serial_number: ",
              entry->type_id_1, entry->type_id_2);
  write_serial(entry->serial_number);
  std::printf("\n");
}

const char *report_status_and_description(wheel_handle wheel,
                                          wheel_status *status,
                                          wheel_description *description) {
  if (const char *stop = judged(get_zelm_status(wheel, status) < 0,
                                reading_status_failed))
    return stop;
  std::printf("Report ID: %d\n", status->report_id);
  std::printf("Position: %d\n", status->position);
  std::printf("Moving: %d\n", status->moving);
  std::printf("Homed: %d\n", status->homed);
  std::printf("Homing: %d\n", status->homing);
  std::printf("Error: %d\n", status->error);

  if (status->error != 0) {
    std::printf("Clearing Error\n");
    clear_error_zelm(wheel);
    if (const char *stop = after_call()) return stop;
  }

  if (const char *stop = judged(get_zelm_description(wheel, description) < 0,
                                reading_description_failed))
    return stop;
  std::printf("Report ID: %d\n", description->report_id);
  std::printf("Firmware: V%d.%d.%d\n", description->firmware_major,
              description->firmware_minor, description->firmware_revision);
  std::printf("Filter Count: %d\n", description->filter_count);
  std::printf("Wheel ID: %c\n", description->wheel_id);
  std::printf("Centering Offset: %d\n", description->centering_offset);
  return nullptr;
}

// Reads the status until `flag` reads 0, pausing after every read but the
// first. Past the wait limit the wait gives up with `gave_up`.
const char *wait_while_set(wheel_handle wheel, wheel_status *status,
                           std::uint8_t wheel_status::*flag,
                           unsigned long wait_limit_ms, const char *gave_up) {
  const unsigned long long deadline = zelm_clock_ms() + wait_limit_ms;
  if (const char *stop = judged(get_zelm_status(wheel, status) < 0,
                                reading_status_failed))
    return stop;
  while (status->*flag != 0) {
    if (zelm_clock_ms() >= deadline) return gave_up;
    if (const char *stop = judged(get_zelm_status(wheel, status) < 0,
                                  reading_status_failed))
      return stop;
    Sleep(poll_interval_ms);
    if (const char *stop = after_call()) return stop;
  }
  return nullptr;
}

const char *home_and_sweep(wheel_handle wheel, wheel_status *status,
                           wheel_description *description,
                           unsigned long wait_limit_ms) {
  if (const char *stop = judged(home_zelm(wheel) != 0, homing_failed))
    return stop;
  if (const char *stop = wait_while_set(wheel, status, &wheel_status::homing,
                                        wait_limit_ms, homing_failed))
    return stop;

  // The count is read afresh: the one reported earlier may be stale.
  if (const char *stop = judged(get_zelm_description(wheel, description) < 0,
                                reading_description_failed))
    return stop;
  for (std::int32_t position = description->filter_count; position > 0;
       --position) {
    if (const char *stop = judged(move_zelm(wheel, position) != 0, moving_failed))
      return stop;
    if (const char *stop = wait_while_set(wheel, status, &wheel_status::moving,
                                          wait_limit_ms, moving_failed))
      return stop;
  }
  return nullptr;
}

const char *list_names(wheel_handle wheel, wheel_name_table *wheel_names,
                       filter_name_table *filter_names) {
  char name[ZELM_NAME_SLOT_SIZE];
  read_wheel_names_zelm(wheel, wheel_names);
  if (const char *stop = after_call()) return stop;
  for (int index = 0; index < ZELM_WHEEL_LETTERS; ++index) {
    const char letter = static_cast<char>(ZELM_FIRST_WHEEL_LETTER + index);
    std::printf("Wheel: %c %s\n", letter,
                slot_text(wheel_names->names[index], name));
    read_filter_names_zelm(wheel, static_cast<std::uint8_t>(letter),
                           filter_names);
    if (const char *stop = after_call()) return stop;
    for (int filter = 1; filter <= ZELM_FILTER_NAME_SLOTS; ++filter)
      std::printf("\t Filter %d: - %s\n", filter,
                  slot_text(filter_names->names[filter - 1], name));
  }
  return nullptr;
}

}  // namespace

namespace exerciser {

int run_exerciser(unsigned long wait_limit_ms) {
  // Zeroed once: a slot that no read fills prints as an empty name.
  wheel_status status{};
  wheel_description description{};
  wheel_name_table wheel_names{};
  filter_name_table filter_names{};

  wheel_info *const devices = enumerate_wheels();
  if (devices == nullptr) {
    if (after_call() == nullptr) write_failure(no_wheels_found);
    return 0;
  }
  if (after_call() != nullptr) {
    wheels_free_enumeration(devices);
    return 0;
  }
  for (const wheel_info *entry = devices; entry != nullptr; entry = entry->next)
    write_device_line(entry);

  const wheel_handle wheel = open_zelm(devices->type_id_1, devices->type_id_2,
                                       devices->serial_number);
  if (wheel == nullptr) {
    if (after_call() == nullptr) write_failure(open_failed);
    wheels_free_enumeration(devices);
    return 0;
  }

  const char *failure = after_call();
  if (failure == nullptr)
    failure = report_status_and_description(wheel, &status, &description);
  if (failure == nullptr)
    failure = home_and_sweep(wheel, &status, &description, wait_limit_ms);
  if (failure == nullptr)
    failure = list_names(wheel, &wheel_names, &filter_names);
  if (failure != nullptr) write_failure(failure);

  // Every exit after an open leaves the wheel closed and the list freed last.
  close_zelm(wheel);
  exit_zelm();
  wheels_free_enumeration(devices);
  return 0;
}

int run_program(unsigned long wait_limit_ms) {
  // Each line reaches the output as it is printed, whatever the output is,
  // so that a library that crashes or never returns keeps what came before
  // it. The Windows C runtime buffers _IOLBF fully: there, unbuffered, each
  // byte goes out as it is printed, and text mode still writes CRLF.
#if defined(_WIN32)
  static_cast<void>(std::setvbuf(stdout, nullptr, _IONBF, 0));
#else
  static_cast<void>(std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ));
#endif
#if defined(SIGPIPE)
  // A reader that goes away must change nothing in the run: writes then fail
  // quietly, and every library call, shutdown included, is still made.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
  zelm_interrupt_watch();
  const int status = run_exerciser(wait_limit_ms);
  // What was printed before an interrupt reaches the output before the
  // interrupt ends the process.
  if (zelm_interrupted() != 0) {
    static_cast<void>(std::fflush(stdout));
    zelm_interrupt_end();
  }
  return status;
}

}  // namespace exerciser
