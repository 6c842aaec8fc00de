/*
 * Plays the wheel library for one fuzz run at a time, with its state in one global object that
 * start_run resets. A library function records its call through library_call, checks arguments and
 * call order against that state, then takes its answer from the next input bytes, so the order of
 * calls decides which bytes answer which call. The device list lives from enumerate_wheels to
 * wheels_free_enumeration, or to the next start_run if the run never frees it. A failed check ends
 * in broken, which prints the latest calls and aborts.
 */
#include "fuzz/fake_wheels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fuzz/input_reader.h"
#include "interface/zelm.h"
#include "platform/sleep.h"

// Callers never look inside the wheel; the fake has just the one.
struct zelm_wheel {};

namespace fuzz {
namespace {

// A status answer stands for its own read and up to 63 more, or for every
// later read of the run: that is how a flag stays set for many reads. The cap
// keeps the longest wait an input can describe far inside the wait limit.
constexpr std::uint8_t repeat_forever = 0xFF;
// Drops the top two bits: a byte of 0x45 means 5 more reads.
constexpr std::uint8_t repeat_mask = 0x3F;

struct status_answer {
  std::int32_t result = 0;
  unsigned char bytes[sizeof(wheel_status)] = {};
  unsigned repeats_left = 0;
  bool forever = false;
};

// The list is owned here through a raw pointer, so it must be freed before this object is
// overwritten.
struct fake_library {
  input_reader input;
  run_record record;
  wheel_info *list = nullptr;
  bool list_freed = false;
  // Set by a failed open too and kept after a close, unlike wheel_open, so a run gets one attempt.
  bool open_tried = false;
  bool wheel_open = false;
  status_answer status;
  std::int32_t filter_count = 0;  // as the latest description read gave it
  // Starts at the highest value so that a run's first move passes the descending check in
  // move_zelm.
  std::int32_t last_move = std::numeric_limits<std::int32_t>::max();
};

fake_library fake;
zelm_wheel the_wheel;

void require(bool condition, const char *message) {
  if (!condition) broken(message);
}

// Records before checking, so that a call that breaks a rule is itself the last one broken prints.
// The reference points into the vector and holds only until the next call is recorded.
call &library_call(operation op) {
  fake.record.calls.push_back(call{op});
  require(!fake.list_freed, "a library call after wheels_free_enumeration");
  return fake.record.calls.back();
}

// A null handle fails the first check; the second catches use of the right handle after
// close_zelm.
void require_open_wheel(const zelm_wheel *wheel) {
  require(wheel == &the_wheel, "a handle that open_zelm did not return");
  require(fake.wheel_open, "a call on a wheel that is not open");
}

void free_list(wheel_info *head) {
  while (head != nullptr) {
    // Read before the delete, since the link is gone with its entry.
    wheel_info *const next = head->next;
    delete[] head->serial_number;
    delete head;
    head = next;
  }
}

// Characters below 0x80 take one byte; a byte from 0x80 up is followed by
// any 32-bit character, so that a serial can hold any wide text.
wchar_t take_wide_char() {
  const std::uint8_t lead = fake.input.take_byte();
  if (lead < 0x80) return static_cast<wchar_t>(lead);
  // The lead byte only announces the character: 0x80 0x41 0 0 0 gives L'A'.
  return static_cast<wchar_t>(fake.input.take_u32());
}

// The length is one byte, so a serial never exceeds max_serial_length;
// the byte's highest value lists the device with no serial at all.
wchar_t *take_serial() {
  const std::size_t length = fake.input.take_byte();
  if (length == no_serial) return nullptr;
  auto *const serial = new wchar_t[length + 1];
  for (std::size_t index = 0; index < length; ++index)
    serial[index] = take_wide_char();
  serial[length] = L'\0';
  return serial;
}

// The order of these reads is the input's layout, low byte first: 0x34 0x12 gives 0x1234.
// Value-initialising the entry leaves its next link null, which ends the list if no device
// follows.
wheel_info *take_device() {
  auto *const entry = new wheel_info{};
  entry->type_id_1 = fake.input.take_u16();
  entry->type_id_2 = fake.input.take_u16();
  entry->serial_number = take_serial();
  return entry;
}

// Allocated for real, so that a read of the list after it is freed is a
// use after free for AddressSanitizer.
wheel_info *take_device_list() {
  const unsigned count = fake.input.take_byte();
  wheel_info *head = nullptr;
  // Points at the link to fill next, so the first entry needs no special case and a count of zero
  // leaves the head null.
  wheel_info **tail = &head;
  for (unsigned made = 0; made < count; ++made) {
    *tail = take_device();
    tail = &(*tail)->next;
  }
  return head;
}

// Serials are compared by address, not by text: the caller must pass the list's own pointer, and
// an equal copy is refused. A device without a serial matches on null.
bool is_list_entry(std::uint16_t type_id_1, std::uint16_t type_id_2,
                   const wchar_t *serial_number) {
  for (const wheel_info *entry = fake.list; entry != nullptr; entry = entry->next)
    if (entry->type_id_1 == type_id_1 && entry->type_id_2 == type_id_2 &&
        entry->serial_number == serial_number)
      return true;
  return false;
}

// Hands out the current answer until its repeats run out, then reads a new one: a repeat byte of 2
// serves three reads in all. Once the input is exhausted a new answer is all zeros, but an answer
// marked forever stays.
const status_answer &next_status_answer() {
  status_answer &answer = fake.status;
  if (answer.forever) return answer;
  if (answer.repeats_left > 0) {
    --answer.repeats_left;
    return answer;
  }
  const std::uint8_t repeats = fake.input.take_byte();
  answer.forever = repeats == repeat_forever;
  answer.repeats_left = repeats & repeat_mask;
  answer.result = fake.input.take_result();
  // take_bytes leaves bytes past the input's end untouched, so without this the previous answer's
  // flags would show through.
  std::memset(answer.bytes, 0, sizeof answer.bytes);
  fake.input.take_bytes(answer.bytes, sizeof answer.bytes);
  return answer;
}

// A name read writes any bytes anywhere in the caller's table, in pieces,
// never past its end: a slot may be left unterminated, or not written at all.
void take_name_writes(unsigned char *table, std::size_t size) {
  const unsigned pieces = fake.input.take_byte();
  for (unsigned piece = 0; piece < pieces; ++piece) {
    // With a table of 100 bytes, an offset byte of 230 starts at 30, and a length byte of 90 is
    // cut to 70.
    const std::size_t offset = fake.input.take_byte() % size;
    const std::size_t length =
        std::min<std::size_t>(fake.input.take_byte(), size - offset);
    fake.input.take_bytes(table + offset, length);
  }
}

void print_call(const call &made) {
  static_cast<void>(std::fprintf(stderr, "  %s(%lld) = %d\n",
                                 operation_name(made.op),
                                 static_cast<long long>(made.argument),
                                 made.result));
}

}  // namespace

const char *operation_name(operation op) {
#define ZELM_FUZZ_NAME(name, result, parameters, arguments, bytes) #name,
  // The macro expands to one quoted name per operation in the enum's order, so the enum value is
  // the index and the last entry falls on pause.
  static constexpr const char *names[] = {ZELM_OPERATIONS(ZELM_FUZZ_NAME) "Sleep"};
#undef ZELM_FUZZ_NAME
  return names[static_cast<std::size_t>(op)];
}

void start_run(const std::uint8_t *data, std::size_t size) {
  // A run may end without freeing its list, and the assignment below would lose the only pointer
  // to it.
  free_list(fake.list);
  fake = fake_library{};
  // Keeps a pointer, not a copy, so the data must outlive the run.
  fake.input = input_reader{data, size};
}

const run_record &finished_run() { return fake.record; }

void broken(const char *message) {
  constexpr std::size_t calls_shown = 40;
  const std::vector<call> &calls = fake.record.calls;
  // 100 calls start at 60; with 40 or fewer the test avoids an unsigned wrap and all are shown.
  const std::size_t first = calls.size() > calls_shown ? calls.size() - calls_shown : 0;
  static_cast<void>(std::fprintf(
      stderr, "zelm_fuzz: %s\nzelm_fuzz: %zu calls, the last:\n", message,
      calls.size()));
  for (std::size_t index = first; index < calls.size(); ++index)
    print_call(calls[index]);
  // libFuzzer reports an abort as a crash and keeps the input that led to it.
  std::abort();
}

}  // namespace fuzz

using fuzz::fake;
using fuzz::library_call;
using fuzz::operation;
using fuzz::require;
using fuzz::require_open_wheel;

extern "C" {

wheel_info *ZELM_CALL enumerate_wheels(void) {
  fuzz::call &made = library_call(operation::enumerate_wheels);
  // The call is already recorded here, hence 1 and not 0. An earlier Sleep counts as well, and a
  // second enumeration fails.
  require(fake.record.calls.size() == 1, "enumerate_wheels is not the first call");
  fake.list = fuzz::take_device_list();
  fake.record.listed_wheels = fake.list != nullptr;
  made.result = fake.record.listed_wheels ? 1 : 0;
  return fake.list;
}

// cppcheck-suppress constParameter ; the library's own signature
int32_t ZELM_CALL wheels_free_enumeration(wheel_info *head) {
  fuzz::call &made = library_call(operation::wheels_free_enumeration);
  require(head != nullptr && head == fake.list,
          "wheels_free_enumeration not given the list's head");
  fuzz::free_list(fake.list);
  // Cleared so that the next start_run does not free the list again.
  fake.list = nullptr;
  fake.list_freed = true;
  return made.result = fake.input.take_result();
}

wheel_handle ZELM_CALL open_zelm(uint16_t type_id_1, uint16_t type_id_2,
                                 const wchar_t *serial_number) {
  fuzz::call &made = library_call(operation::open_zelm);
  require(!fake.open_tried, "open_zelm called twice");
  require(fuzz::is_list_entry(type_id_1, type_id_2, serial_number),
          "open_zelm not given an entry of the device list");
  fake.open_tried = true;
  // An even byte opens the wheel, so an exhausted input does too.
  if ((fake.input.take_byte() & 1) != 0) return nullptr;
  fake.wheel_open = true;
  fake.record.opened = true;
  made.result = 1;
  return &fuzz::the_wheel;
}

int32_t ZELM_CALL close_zelm(wheel_handle wheel) {
  fuzz::call &made = library_call(operation::close_zelm);
  require_open_wheel(wheel);
  // The wheel counts as closed whatever result is returned below.
  fake.wheel_open = false;
  return made.result = fake.input.take_result();
}

// Needs no open wheel, but library_call still requires it to come before the list is freed.
int32_t ZELM_CALL exit_zelm(void) {
  fuzz::call &made = library_call(operation::exit_zelm);
  return made.result = fake.input.take_result();
}

int32_t ZELM_CALL get_zelm_status(wheel_handle wheel, wheel_status *status) {
  fuzz::call &made = library_call(operation::get_zelm_status);
  require_open_wheel(wheel);
  require(status != nullptr, "get_zelm_status given no record");
  const fuzz::status_answer &answer = fuzz::next_status_answer();
  // The record is filled even when the result reports a failure, so the caller's handling of both
  // is exercised.
  std::memcpy(status, answer.bytes, sizeof answer.bytes);
  made.homing_shown = status->homing != 0;
  made.moving_shown = status->moving != 0;
  return made.result = answer.result;
}

int32_t ZELM_CALL get_zelm_description(wheel_handle wheel,
                                       wheel_description *description) {
  fuzz::call &made = library_call(operation::get_zelm_description);
  require_open_wheel(wheel);
  require(description != nullptr, "get_zelm_description given no record");
  made.result = fake.input.take_result();
  unsigned char bytes[sizeof(wheel_description)] = {};
  fake.input.take_bytes(bytes, sizeof bytes);
  std::memcpy(description, bytes, sizeof bytes);
  made.filter_count_shown = description->filter_count;
  // Sets the upper bound for move_zelm, even if this read's result is a failure.
  fake.filter_count = description->filter_count;
  return made.result;
}

// Leaves fake.status alone, so an answer with repeats left is still given after the clear.
int32_t ZELM_CALL clear_error_zelm(wheel_handle wheel) {
  fuzz::call &made = library_call(operation::clear_error_zelm);
  require_open_wheel(wheel);
  return made.result = fake.input.take_result();
}

int32_t ZELM_CALL home_zelm(wheel_handle wheel) {
  fuzz::call &made = library_call(operation::home_zelm);
  require_open_wheel(wheel);
  return made.result = fake.input.take_result();
}

int32_t ZELM_CALL move_zelm(wheel_handle wheel, int32_t position) {
  fuzz::call &made = library_call(operation::move_zelm);
  // Stored before the checks so that broken prints the refused position.
  made.argument = position;
  require_open_wheel(wheel);
  require(position >= 1 && position <= fake.filter_count,
          "move_zelm to a position outside 1 to the filter count");
  // Strictly descending over the whole run: 5, 4, 2 passes, a repeated 5 does not, and homing does
  // not reset it.
  require(position < fake.last_move, "move_zelm positions do not descend");
  fake.last_move = position;
  return made.result = fake.input.take_result();
}

int32_t ZELM_CALL read_wheel_names_zelm(wheel_handle wheel,
                                        wheel_name_table *names) {
  fuzz::call &made = library_call(operation::read_wheel_names_zelm);
  require_open_wheel(wheel);
  require(names != nullptr, "read_wheel_names_zelm given no table");
  // Taken before the name bytes, which are written whatever the result says.
  made.result = fake.input.take_result();
  fuzz::take_name_writes(reinterpret_cast<unsigned char *>(names),
                              sizeof *names);
  return made.result;
}

int32_t ZELM_CALL read_filter_names_zelm(wheel_handle wheel,
                                         uint8_t wheel_letter,
                                         filter_name_table *names) {
  fuzz::call &made = library_call(operation::read_filter_names_zelm);
  // Printed by broken as a character code, 65 for A.
  made.argument = wheel_letter;
  require_open_wheel(wheel);
  require(wheel_letter >= ZELM_FIRST_WHEEL_LETTER &&
              wheel_letter < ZELM_FIRST_WHEEL_LETTER + ZELM_WHEEL_LETTERS,
          "read_filter_names_zelm for a letter outside A to K");
  require(names != nullptr, "read_filter_names_zelm given no table");
  made.result = fake.input.take_result();
  fuzz::take_name_writes(reinterpret_cast<unsigned char *>(names),
                              sizeof *names);
  return made.result;
}

// No pause: the fuzz input decides how long a flag stays set.
void Sleep(unsigned long milliseconds) {
  // Bypasses library_call, so a pause is still allowed after the list is freed.
  fake.record.calls.push_back(fuzz::call{operation::pause});
  fake.record.calls.back().argument = static_cast<std::int64_t>(milliseconds);
}

}  // extern "C"
