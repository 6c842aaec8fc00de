// One call as a trace line shows it: the operation, its arguments as the
// trace names them, its result and what it filled or returned. The writers
// (the simulator, the recorder) fill one and the trace writes it; the reader
// gives one back from the line, equal to what was written.
#ifndef TRACE_CALL_H
#define TRACE_CALL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "interface/zelm.h"

namespace trace {

// A wheel handle argument: the handle open_zelm returned (after close_zelm
// too), a null one, or any other.
enum class handle_name : std::uint8_t { null, wheel, unknown };

// A device-list pointer argument: a head that enumerate_wheels returned
// (after it was freed too), another entry of a list not yet freed (the head
// being entry 1), a null pointer, or anything else.
struct list_name {
  enum class kind : std::uint8_t { null, list, entry, unknown };
  kind is = kind::null;
  std::uint64_t entry = 0;  // for an entry: its number, from 2

  friend bool operator==(const list_name &one, const list_name &other) {
    return one.is == other.is && one.entry == other.entry;
  }
};

// open_zelm's serial argument: its text, a null pointer, or left unread (a
// call after the list was freed, when the pointer may lead into freed
// memory).
enum class serial_shown : std::uint8_t { text, null, unread };

// How an argument is shown, by the type of its parameter.
enum class argument_kind : std::uint8_t {
  handle,     // wheel_handle: wheel, null, unknown
  list,       // wheel_info *: list, list entry N, null, unknown
  type_word,  // uint16_t: 0x%04x
  serial,     // const wchar_t *: L"...", null, unread
  int32,      // int32_t: decimal
  letter,     // uint8_t: 'A', or 0x%02x
};

struct argument {
  argument_kind kind = argument_kind::int32;
  handle_name handle = handle_name::null;
  list_name list;
  serial_shown serial = serial_shown::null;
  std::int64_t number = 0;  // a type word, a 32-bit integer or a letter
};

// A serial as its characters (code points); a null pointer is not a text.
using serial_text = std::u32string;

// The most characters of a serial a line shows; one that runs on shows
// these, then "..." after its closing quote, and a reader takes no longer
// one. A device list's line of longest_device_list such serials, ten bytes
// a character at most, stays far inside the reader's longest line.
constexpr std::size_t longest_serial = 4096;

struct device {
  std::uint16_t type_id_1 = 0;
  std::uint16_t type_id_2 = 0;
  bool null_serial = false;
  serial_text serial;
  bool serial_cut = false;  // runs on past longest_serial characters
};

// What a call gave the caller to read, by the operation.
enum class contents_kind : std::uint8_t {
  none,
  device_list,   // enumerate_wheels' list, when it returned one
  status,        // get_zelm_status's record, after a read that succeeded
  description,   // get_zelm_description's record, likewise
  wheel_names,   // read_wheel_names_zelm's 12 slots
  filter_names,  // read_filter_names_zelm's 8 slots
};

enum class result_kind : std::uint8_t {
  list,    // enumerate_wheels: list or null
  handle,  // open_zelm: wheel or null
  int32,   // every other operation: a 32-bit integer
};

// The longest device list a line shows; a longer one (or one that runs
// round) ends in "..." after these entries.
constexpr std::size_t longest_device_list = 1024;

using name_slot = std::array<std::uint8_t, ZELM_NAME_SLOT_SIZE>;

// The most arguments an operation takes, besides what it fills.
constexpr std::size_t most_arguments = 3;

struct call {
  zelm_operation op = zelm_operation_enumerate_wheels;
  std::array<argument, most_arguments> arguments{};
  std::size_t argument_count = 0;
  serial_text serial;  // open_zelm's serial, when shown as text
  bool serial_cut = false;  // it runs on past longest_serial characters

  // For an int32 result, the value; for a list or handle, null or not.
  std::int32_t value = 0;
  bool null_result = false;

  bool has_contents = false;
  std::vector<device> devices;
  bool devices_cut = false;  // the line's list ends in "..."
  wheel_status status{};
  wheel_description description{};
  std::array<name_slot, ZELM_WHEEL_NAME_SLOTS> slots{};  // 12 or 8 used

  std::string fault;  // the contract's reason, or empty
};

// ---- From the interface's records to a call's ----------------------------

// The serial's first longest_serial characters, `cut` when more follow
// (none past those is read): UTF-16 surrogate pairs joined where wchar_t is 16
// bits, any other unit as it is.
serial_text serial_from(const wchar_t *serial, bool &cut);

// The device list from its head: every entry, or the first
// longest_device_list of a list that runs on (or round), marked cut.
void show_devices(call &into, const wheel_info *head);

template <std::size_t slots>
void show_slots(call &into, const char (&names)[slots][ZELM_NAME_SLOT_SIZE]) {
  for (std::size_t slot = 0; slot < slots; ++slot)
    for (std::size_t at = 0; at < ZELM_NAME_SLOT_SIZE; ++at)
      into.slots[slot][at] = static_cast<std::uint8_t>(names[slot][at]);
  into.has_contents = true;
}

// A call as its line names it, before the call is made: each argument by
// the type of its parameter; a handle and a list pointer as `names` (the
// contract, which knows them) names them. A record the call fills is no
// argument: show_outcome shows it.
template <typename namer>
void name_argument(call &made, const namer &names, wheel_handle wheel) {
  argument &added = made.arguments[made.argument_count++];
  added.kind = argument_kind::handle;
  added.handle = names.name_of(wheel);
}
template <typename namer>
void name_argument(call &made, const namer &names, wheel_info *entry) {
  argument &added = made.arguments[made.argument_count++];
  added.kind = argument_kind::list;
  added.list = names.name_of(entry);
}
template <typename namer>
void name_argument(call &made, const namer &names, const wchar_t *serial) {
  argument &added = made.arguments[made.argument_count++];
  added.kind = argument_kind::serial;
  if (!names.serial_readable())
    added.serial = serial_shown::unread;
  else if (serial == nullptr)
    added.serial = serial_shown::null;
  else {
    added.serial = serial_shown::text;
    made.serial = serial_from(serial, made.serial_cut);
  }
}
template <typename namer, typename number>
void name_number(call &made, argument_kind kind, number value) {
  argument &added = made.arguments[made.argument_count++];
  added.kind = kind;
  added.number = value;
}
template <typename namer>
void name_argument(call &made, const namer & /*names*/, std::uint16_t word) {
  name_number<namer>(made, argument_kind::type_word, word);
}
template <typename namer>
void name_argument(call &made, const namer & /*names*/, std::int32_t value) {
  name_number<namer>(made, argument_kind::int32, value);
}
template <typename namer>
void name_argument(call &made, const namer & /*names*/, std::uint8_t letter) {
  name_number<namer>(made, argument_kind::letter, letter);
}
template <typename namer, typename record>
void name_argument(call & /*made*/, const namer & /*names*/, record * /*filled*/) {}

template <typename namer, typename... values>
call call_of(zelm_operation op, const namer &names, values... arguments) {
  call made;
  made.op = op;
  (name_argument(made, names, arguments), ...);
  return made;
}

// What the call returned and, where it was carried out, what it filled:
// a status or description only after a read that succeeded (a failed one's
// record means nothing), name slots whatever the read returned.
inline void show_result(call &made, wheel_info *head) {
  made.null_result = head == nullptr;
  show_devices(made, head);
}
// wheel_handle is the pointer itself: const, it would be a const pointer.
// cppcheck-suppress constParameter
inline void show_result(call &made, wheel_handle wheel) {
  made.null_result = wheel == nullptr;
}
inline void show_result(call &made, std::int32_t value) { made.value = value; }

// The records as the calls pass them: a pointer to const would lose to the
// catch-all below, and the record would go unshown.
// cppcheck-suppress constParameter
inline void show_record(call &made, wheel_status *status) {
  made.has_contents = status != nullptr && made.value >= 0;
  if (made.has_contents) made.status = *status;
}
// cppcheck-suppress constParameter ; as the status record above
inline void show_record(call &made, wheel_description *description) {
  made.has_contents = description != nullptr && made.value >= 0;
  if (made.has_contents) made.description = *description;
}
inline void show_record(call &made, wheel_name_table *names) {
  if (names != nullptr) show_slots(made, names->names);
}
inline void show_record(call &made, filter_name_table *names) {
  if (names != nullptr) show_slots(made, names->names);
}
// What a call fills: a pointer to something it may write, other than the
// wheel's handle and the device list, which are the library's own.
template <typename type>
constexpr bool is_record_v =
    std::is_pointer_v<type> && !std::is_const_v<std::remove_pointer_t<type>> &&
    !std::is_same_v<type, wheel_handle> && !std::is_same_v<type, wheel_info *>;

template <typename other>
void show_record(call & /*made*/, const other & /*argument*/) {
  static_assert(!is_record_v<other>,
                "a record a call fills needs its show_record, or no line shows it");
}

template <typename result, typename... values>
void show_outcome(call &made, result value, bool carried_out,
                  values... arguments) {
  show_result(made, value);
  if (carried_out) (show_record(made, arguments), ...);
}

// What every line of an operation shows, read from its parameters in
// zelm.h's one list of the operations.
struct operation_shape {
  const char *name = nullptr;
  result_kind result = result_kind::int32;
  contents_kind contents = contents_kind::none;
  std::size_t argument_count = 0;
  std::array<argument_kind, most_arguments> arguments{};
  std::array<std::string, most_arguments> argument_names;  // as zelm.h names them
};

const operation_shape &shape(zelm_operation op);

// The number of name slots a names operation's line shows.
std::size_t slot_count(contents_kind contents);

}  // namespace trace

#endif  // TRACE_CALL_H
