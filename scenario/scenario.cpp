// The scenario's keys: a table per object, each key read into the scenario
// the same way; the file, the JSON text and the checks of values are the
// business of json_input.
#include "scenario/scenario.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "outside/escape.h"
#include "scenario/format.h"
#include "scenario/json_input.h"

namespace scenario {

namespace {

using json_input::fail;
using json_input::index_path;
using json_input::integer_in;
using json_input::json;
using json_input::key_reader;
using json_input::read_keys;
using json_input::read_members;

// The operation of that C name, or ZELM_OPERATION_COUNT for none.
zelm_operation operation_named(std::string_view name) {
  // Names are compared whole and by exact bytes, case included. The count doubles as the answer
  // for no match, so a caller must test for it before using the result as an index, as
  // read_results does.
  for (int index = 0; index < ZELM_OPERATION_COUNT; ++index) {
    const auto op = static_cast<zelm_operation>(index);
    if (name == zelm_operation_name(op)) return op;
  }
  return ZELM_OPERATION_COUNT;
}

// ---- Values ----------------------------------------------------------------

// A 16-bit field: signed or unsigned, the same bits.
std::uint16_t word(const json &value, const std::string &path) {
  // Both spellings of a 16-bit pattern are taken: -1 and 65535 give the same 0xFFFF, -32768 and
  // 32768 the same 0x8000. The cast keeps the low 16 bits, which is why the range may span both.
  return static_cast<std::uint16_t>(integer_in(value, path, -32768, 65535));
}

// The same double range for eight bits: -1 and 255 both give 0xFF. Record bytes, unread bytes and
// the bytes of names all pass through here.
std::uint8_t byte(const json &value, const std::string &path) {
  return static_cast<std::uint8_t>(integer_in(value, path, -128, 255));
}

// Unlike word(), this takes no negative spelling: a device's type id is written only as 0 to
// 65535.
std::uint16_t type_word(const json &value, const std::string &path) {
  return static_cast<std::uint16_t>(integer_in(value, path, 0, 65535));
}

// The wheel's identifier: a character that is one byte, or that byte.
std::uint8_t identifier(const json &value, const std::string &path) {
  // The size is counted in UTF-8 bytes, not characters: "A" is taken as 65, while "é" is two bytes
  // long, falls through to the number check and is refused there.
  if (value.is_string() && value.get_ref<const std::string &>().size() == 1)
    return static_cast<std::uint8_t>(value.get_ref<const std::string &>()[0]);
  const bool fits = json_input::is_integer(value) &&
                    value.get<std::int64_t>() >= -128 &&
                    value.get<std::int64_t>() <= 255;
  // The line after this one relies on fail() not returning, as do the other checks in this file
  // that go on without an else.
  if (!fits)
    fail(path, "expected a single-byte character or a byte from -128 to 255");
  return static_cast<std::uint8_t>(value.get<std::int64_t>());
}

// ---- Records ---------------------------------------------------------------

// A record's fields by their byte offsets, so that a scenario sets the
// record's bytes exactly as the wheel would send them.
template <typename record>
using patch_reader = key_reader<record_patch<record>>;

// Sets the two bytes of a 16-bit field, at `offset` and the one after it. Both are marked as
// given, so that apply() never mixes half of a scenario's word with half of an older one.
template <typename record, std::size_t offset>
void word_at(const json &value, const std::string &path,
             record_patch<record> &into) {
  const std::uint16_t bits = word(value, path);
  unsigned char both[sizeof bits];
  // The copy keeps the machine's own byte order, the one the record's int16_t member has in
  // memory. On a little-endian machine 0x1234 puts 0x34 at `offset` and 0x12 after it.
  std::memcpy(both, &bits, sizeof bits);
  into.set(offset, both[0]);
  into.set(offset + 1, both[1]);
}

template <typename record, std::size_t offset>
void byte_at(const json &value, const std::string &path,
             record_patch<record> &into) {
  into.set(offset, byte(value, path));
}

template <typename record, std::size_t offset>
void identifier_at(const json &value, const std::string &path,
                   record_patch<record> &into) {
  into.set(offset, identifier(value, path));
}

// A field's reader by its type: a 16-bit word, a byte, or the wheel's
// identifier.
template <typename record, typename field, std::size_t offset>
constexpr auto field_at() {
  // The choice is made while compiling and yields a plain function pointer, so the key tables can
  // be constants. The type must match exactly: signed char means the identifier here, not a small
  // number, and a field of another type stops the build.
  if constexpr (std::is_same_v<field, std::int16_t>) {
    return word_at<record, offset>;
  } else if constexpr (std::is_same_v<field, std::uint8_t>) {
    return byte_at<record, offset>;
  } else {
    static_assert(std::is_same_v<field, signed char>, "a field of a known type");
    return identifier_at<record, offset>;
  }
}

// The bytes a caller must not read, in the order of their offsets.
template <typename record, std::size_t... offsets>
void unread_at(const json &value, const std::string &path,
               record_patch<record> &into) {
  // The array has to hold one value for each offset, no fewer, since a value is matched to its
  // byte by position alone. With offsets 5 and 9, [1, 2] sets byte 5 to 1 and byte 9 to 2.
  constexpr std::size_t at[] = {offsets...};
  if (!value.is_array() || value.size() != std::size(at))
    fail(path, "expected an array of " + std::to_string(std::size(at)) + " bytes");
  for (std::size_t index = 0; index < std::size(at); ++index)
    into.set(at[index], byte(value[index], index_path(path, index)));
}

// A record's keys: its fields in zelm.h's lists of them, then "unread".
#define ZELM_FIELD_KEY(record, field)                                  \
  {#field, field_at<record, decltype(record::field), offsetof(record, field)>()},
// The lists hand over a field and its offset; the offset is dropped here, because ZELM_FIELD_KEY
// takes it from the struct itself with offsetof.
#define ZELM_STATUS_KEY(field, offset) ZELM_FIELD_KEY(wheel_status, field)
// The comma comes first so that the expansions can follow `unread_at<wheel_status` directly and
// become its further template arguments.
#define ZELM_STATUS_UNREAD_AT(byte) , offsetof(wheel_status, byte)
#define ZELM_DESCRIPTION_KEY(field, offset) ZELM_FIELD_KEY(wheel_description, field)
#define ZELM_DESCRIPTION_UNREAD_AT(byte) , offsetof(wheel_description, byte)

// Each field's entry ends in its own comma, so the list expands straight into the table and
// "unread" can follow it. Adding a field to the list in zelm.h gives it a key here with no other
// change.
constexpr patch_reader<wheel_status> status_keys[] = {
    ZELM_STATUS_FIELDS(ZELM_STATUS_KEY)
    {key::unread, unread_at<wheel_status ZELM_STATUS_UNREAD(ZELM_STATUS_UNREAD_AT)>},
};

constexpr patch_reader<wheel_description> description_keys[] = {
    ZELM_DESCRIPTION_FIELDS(ZELM_DESCRIPTION_KEY)
    {key::unread, unread_at<wheel_description
                         ZELM_DESCRIPTION_UNREAD(ZELM_DESCRIPTION_UNREAD_AT)>},
};

#undef ZELM_FIELD_KEY
#undef ZELM_STATUS_KEY
#undef ZELM_STATUS_UNREAD_AT
#undef ZELM_DESCRIPTION_KEY
#undef ZELM_DESCRIPTION_UNREAD_AT

// Reads an object into a patch that starts with no byte given, so a key left out leaves its bytes
// unmarked and apply() passes over them. The scenario's own records apply the patch at once, over
// the base; an answer keeps it, to be laid over a record later.
template <typename record, std::size_t key_count>
record_patch<record> patch(const json &value, const std::string &path,
                           const patch_reader<record> (&keys)[key_count]) {
  record_patch<record> read;
  read_keys(value, path, keys, read);
  return read;
}

// ---- Devices ---------------------------------------------------------------

constexpr std::int64_t highest_character =
    sizeof(wchar_t) == 2 ? 0xFFFF : 0x10FFFF;

// Text, or the character codes one by one (for serials that are not
// Unicode text); never a NUL, which would end the serial number early.
std::wstring serial(const json &value, const std::string &path) {
  // One message serves every way a serial can be wrong; only the path differs, naming the element
  // when a single code is at fault.
  const std::string problem =
      "expected a string without NUL characters, an array of character "
      "codes from 1 to " +
      std::to_string(highest_character) + ", or null";
  std::wstring wide;
  if (value.is_string()) {
    wide = json_input::wide_from_utf8(value.get_ref<const std::string &>());
  } else if (value.is_array()) {
    for (std::size_t index = 0; index < value.size(); ++index) {
      const json &code = value[index];
      // The upper limit follows the width of wchar_t, so each code fits one character and the cast
      // below loses nothing. Surrogate codes such as 0xD800 are let through: this form exists for
      // serials that text cannot hold, and write_device uses it for them.
      if (!json_input::is_integer(code) || code.get<std::int64_t>() < 1 ||
          code.get<std::int64_t>() > highest_character)
        fail(index_path(path, index), problem);
      wide.push_back(static_cast<wchar_t>(code.get<std::int64_t>()));
    }
  } else {
    fail(path, problem);
  }
  if (wide.find(L'\0') != std::wstring::npos) fail(path, problem);
  return wide;
}

// This table does double duty: read_keys reads by it, and device() then takes it as the list of
// keys that must be present.
constexpr key_reader<device_entry> device_keys[] = {
    {key::type_id_1,
     [](const json &value, const std::string &path, device_entry &into) {
       into.type_id_1 = type_word(value, path);
     }},
    {key::type_id_2,
     [](const json &value, const std::string &path, device_entry &into) {
       into.type_id_2 = type_word(value, path);
     }},
    {key::serial_number,
     [](const json &value, const std::string &path, device_entry &into) {
       // The flag is assigned either way, and a null leaves serial_number empty. An empty string
       // is a different thing: a serial that is there but has no characters.
       into.null_serial = value.is_null();
       if (!into.null_serial) into.serial_number = serial(value, path);
     }},
};

device_entry device(const json &value, const std::string &path) {
  device_entry entry;
  read_keys(value, path, device_keys, entry);
  // Every key of a device is required, as there is no earlier entry to fall back on. A null serial
  // counts as present. The check comes after the reading, so a bad value is reported before a
  // missing key.
  for (const auto &reader : device_keys)
    if (!value.contains(std::string(reader.key)))
      fail(json_input::member_path(path, reader.key), "missing");
  return entry;
}

// ---- Motion ----------------------------------------------------------------


std::uint32_t milliseconds(const json &value, const std::string &path) {
  // Homing, turning by a position and a scripted motion_ms share this limit. Zero is allowed.
  return static_cast<std::uint32_t>(integer_in(value, path, 0, longest_motion_ms));
}

// Gives {true, 0} for the word "forever" and {false, n} for a number n; another string fails the
// integer check. A count of 0 is not the same as leaving the key out: it still fills the optional,
// which switches the flag from lasting a time to lasting a number of reads.
read_count reads(const json &value, const std::string &path) {
  if (value.is_string() && value.get_ref<const std::string &>() == key::forever)
    return {true, 0};
  const bool fits = json_input::is_integer(value) &&
                    value.get<std::int64_t>() >= 0 &&
                    value.get<std::int64_t>() <= most_reads;
  if (!fits)
    fail(path, "expected a number of reads from 0 to " +
                   std::to_string(most_reads) + ", or \"" + std::string(key::forever) + "\"");
  return {false, static_cast<std::uint32_t>(value.get<std::int64_t>())};
}

// Each reader sets one member and leaves the others alone, so a scenario that gives only some of
// these keys keeps the base's values for the rest.
constexpr key_reader<motion_setup> motion_keys[] = {
    {key::homing_ms,
     [](const json &value, const std::string &path, motion_setup &into) {
       into.homing_ms = milliseconds(value, path);
     }},
    {key::position_ms,
     [](const json &value, const std::string &path, motion_setup &into) {
       into.position_ms = milliseconds(value, path);
     }},
    {key::time_scale,
     [](const json &value, const std::string &path, motion_setup &into) {
       // The type is tested first, so the comparison only ever sees a number. Fractions are
       // accepted, and so is 0.
       if (!value.is_number() || value.get<double>() < 0)
         fail(path, "expected a number of 0 or more");
       into.time_scale = value.get<double>();
     }},
    {key::homing_reads,
     [](const json &value, const std::string &path, motion_setup &into) {
       into.homing_reads = reads(value, path);
     }},
    {key::moving_reads,
     [](const json &value, const std::string &path, motion_setup &into) {
       into.moving_reads = reads(value, path);
     }},
    {key::flag_value,
     [](const json &value, const std::string &path, motion_setup &into) {
       // Zero and negative spellings are refused here, unlike in byte().
       into.flag_value =
           static_cast<std::uint8_t>(integer_in(value, path, 1, 255));
     }},
};

// ---- Names -----------------------------------------------------------------

// A name: text, or its bytes; up to 9 of them either way.
std::string name_bytes(const json &value, const std::string &path) {
  // The limit counts bytes, so text beyond ASCII reaches it sooner: five "é" are ten bytes and are
  // refused. An array is measured before its elements are read, text by the check at the end.
  constexpr const char *problem =
      "expected a name of up to 9 bytes (text or an array of bytes), or null";
  std::string bytes;
  if (value.is_string()) {
    bytes = value.get<std::string>();
  } else if (value.is_array() && value.size() <= ZELM_NAME_SLOT_SIZE) {
    for (std::size_t index = 0; index < value.size(); ++index)
      bytes += static_cast<char>(byte(value[index], index_path(path, index)));
  } else {
    fail(path, problem);
  }
  if (bytes.size() > ZELM_NAME_SLOT_SIZE) fail(path, problem);
  return bytes;
}

// Turns null into no slots at all, and an array into one entry per element. ["Red", null] writes
// slot 0, skips slot 1 and leaves the slots after them as they were.
name_slots read_names(const json &value, const std::string &path,
                      std::size_t slot_count) {
  if (value.is_null()) return {};
  if (!value.is_array() || value.size() > slot_count)
    fail(path, "expected null or an array of at most " +
                   std::to_string(slot_count) + " names");
  name_slots slots;
  for (std::size_t index = 0; index < value.size(); ++index) {
    // A null becomes an empty optional, which writes nothing to the slot, whereas "" becomes a
    // name of no bytes, which still counts as a name to write.
    if (value[index].is_null())
      slots.emplace_back();
    else
      slots.emplace_back(name_bytes(value[index], index_path(path, index)));
  }
  return slots;
}

// ---- Results ---------------------------------------------------------------

void read_result(const json &value, const std::string &path,
                 call_answer &into) {
  // Reached both from the "result" key and from an answer given as a bare number, so the two forms
  // accept the same values: the full range of a 32-bit signed integer.
  into.result = static_cast<std::int32_t>(
      integer_in(value, path, std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::max()));
}

// What an answer's keys read into, and what they need to know of its call.
struct answer_target {
  // cppcheck-suppress unusedStructMember ; read by the names key's reader
  std::size_t name_slots;  // of the operation's table, if it has one
  std::uint64_t first;     // the call it is numbered by
  scripted_run run;
};

// An answer's keys, each with the operations it is for.
struct answer_key {
  std::string_view key;
  std::uint32_t operations;  // a bit per operation
  void (*read)(const json &value, const std::string &path,
               answer_target &into);
};

// The operation with value 3 gets 1 << 3, which is 8. Masks for several operations are joined with
// |, as for the two that read names.
constexpr std::uint32_t for_operation(zelm_operation op) {
  return std::uint32_t{1} << static_cast<unsigned>(op);
}

// With 5 operations this would be 32 - 1 = 31, bits 0 to 4 set. The count must stay below 32: a
// wider shift is not a constant expression, so the compiler would reject it.
constexpr std::uint32_t every_operation =
    (std::uint32_t{1} << ZELM_OPERATION_COUNT) - 1;

// answer() uses this table twice, to list the keys an operation allows and to read them, so a new
// key needs only its entry here. An entry's mask must name each operation that may carry it.
constexpr answer_key answer_keys[] = {
    {key::result, every_operation,
     [](const json &value, const std::string &path, answer_target &into) {
       read_result(value, path, into.run);
     }},
    {key::status, for_operation(zelm_operation_get_zelm_status),
     [](const json &value, const std::string &path, answer_target &into) {
       into.run.status = patch(value, path, status_keys);
     }},
    {key::description, for_operation(zelm_operation_get_zelm_description),
     [](const json &value, const std::string &path, answer_target &into) {
       into.run.description = patch(value, path, description_keys);
     }},
    {key::names,
     for_operation(zelm_operation_read_wheel_names_zelm) |
         for_operation(zelm_operation_read_filter_names_zelm),
     [](const json &value, const std::string &path, answer_target &into) {
       into.run.names = read_names(value, path, into.name_slots);
     }},
    {key::motion_ms,
     for_operation(zelm_operation_home_zelm) |
         for_operation(zelm_operation_move_zelm),
     [](const json &value, const std::string &path, answer_target &into) {
       into.run.motion_ms = milliseconds(value, path);
     }},
    {key::count, every_operation,
     [](const json &value, const std::string &path, answer_target &into) {
       // The run may reach the highest call number, not pass it.
       const std::uint64_t most =
           std::numeric_limits<std::uint64_t>::max() - into.first + 1;
       // The limit cannot wrap because `first` is at least 1, which call_number ensures. From call
       // 1 it allows the full 64-bit maximum; from the highest call number it allows just 1. A
       // negative number or a fraction fails the first test.
       const bool fits = value.is_number_unsigned() &&
                         value.get<std::uint64_t>() >= 1 &&
                         value.get<std::uint64_t>() <= most;
       if (!fits)
         fail(path, "expected an integer from 1 to " + std::to_string(most));
       // The count includes the first call: call 5 with a count of 3 ends at 5 + 2 = 7 and covers
       // 5, 6 and 7.
       into.run.last_call = into.first + (value.get<std::uint64_t>() - 1);
     }},
};

// The answer of call `first` and of the calls its count adds: its result
// alone, or an object of what it gives back, with the keys of its operation.
scripted_run answer(zelm_operation op, std::uint64_t first, const json &value,
                    const std::string &path) {
  // Operations other than the two name reads get the filter count too, but it goes unused: the
  // mask of the names key keeps its reader from running for them.
  answer_target read{op == zelm_operation_read_wheel_names_zelm
                         ? std::size_t{ZELM_WHEEL_NAME_SLOTS}
                         : std::size_t{ZELM_FILTER_NAME_SLOTS},
                     first,
                     {}};
  // Without a count the run is this single call. It has to be set before the keys are read, since
  // the count's reader replaces it.
  read.run.last_call = first;
  if (!value.is_object()) {
    read_result(value, path, read.run);
    return read.run;
  }
  // Sized for the whole table, though only the first known_count entries are filled and passed on.
  std::string_view known[std::size(answer_keys)];
  std::size_t known_count = 0;
  for (const auto &key : answer_keys)
    if ((key.operations & for_operation(op)) != 0) known[known_count++] = key.key;
  json_input::reject_unknown_keys(value, path, known, known_count);
  // Keys are read in the table's order, whatever their order in the file. One that is absent
  // leaves its default: a result of 0, an empty optional, a run of one call.
  for (const auto &key : answer_keys) {
    if ((key.operations & for_operation(op)) == 0) continue;
    const auto found = value.find(std::string(key.key));
    if (found != value.end())
      key.read(*found, json_input::member_path(path, key.key), read);
  }
  return read.run;
}

// A call number as a key: decimal digits without a leading zero, from 1 to
// the highest count. A key spelt otherwise is not taken for the number it
// may look like.
std::uint64_t call_number(std::string_view key, const std::string &path) {
  constexpr auto highest = std::numeric_limits<std::uint64_t>::max();
  // The test for an empty key is needed because all_of is true of no characters. "+5", " 5" and
  // "05" are refused here; a lone "0" passes and is caught after the loop.
  const bool digits =
      !key.empty() && std::all_of(key.begin(), key.end(), [](char digit) {
        return digit >= '0' && digit <= '9';
      });
  if (!digits || (key.size() > 1 && key[0] == '0'))
    fail(path, "a call number is written in decimal digits without a leading "
               "zero");
  const auto out_of_range = [&] {
    fail(path, "expected a call number from 1 to " + std::to_string(highest));
  };
  std::uint64_t number = 0;
  for (const char digit : key) {
    const auto value = static_cast<std::uint64_t>(digit - '0');
    // Tested before multiplying, so the number never wraps. The highest is 18446744073709551615:
    // after 1844674407370955161, a last digit of 5 still passes, while for 6 the limit drops to
    // 1844674407370955160 and the key is refused.
    if (number > (highest - value) / 10) out_of_range();
    number = number * 10 + value;
  }
  if (number == 0) out_of_range();
  return number;
}

// Reads one object per operation, and in it one answer per call number. The answers are gathered
// first and checked for overlap once all of an operation's are in.
void read_results(const json &value, const std::string &path, setup &into) {
  read_members(
      value, path,
      [&](const std::string &key, const json &calls,
          const std::string &op_path) {
        const auto op = operation_named(key);
        // This has to come before the lookup below: the count is one past the last element of
        // results.
        if (op == ZELM_OPERATION_COUNT) fail(op_path, "unknown operation");
        if (op == zelm_operation_enumerate_wheels)
          fail(op_path, "not scripted here: its result comes from devices");
        if (op == zelm_operation_open_zelm)
          fail(op_path, "not scripted here: its result comes from open_fails");
        scripted_calls &scripted = into.results[static_cast<std::size_t>(op)];
        // Naming an operation drops all the answers the base had for it, so old and new runs are
        // never mixed; operations not named keep theirs.
        scripted.clear();
        read_members(calls, op_path,
                     [&](const std::string &number, const json &given,
                         const std::string &call_path) {
                       const std::uint64_t first =
                           call_number(number, call_path);
                       // The map orders runs by number, so the file may list call 10 before call
                       // 2.
                       scripted.add(first, answer(op, first, given, call_path));
                     });
        // In the order of their calls, each run must start past the one
        // before it.
        const scripted_calls::runs::value_type *before = nullptr;
        // Comparing neighbours is enough, as the runs are sorted and none ends before it starts. A
        // run from 1 with a count of 5 ends at 5, so the next may start at 6 but not at 5.
        // scripted_calls::find depends on this: it looks only at the nearest run starting at or
        // before a call.
        for (const auto &run : scripted.all()) {
          if (before != nullptr && run.first <= before->second.last_call)
            fail(json_input::member_path(op_path, std::to_string(run.first)),
                 "expected a call number past the run of calls " +
                     std::to_string(before->first) + " to " +
                     std::to_string(before->second.last_call));
          before = &run;
        }
      });
}

// ---- The scenario ----------------------------------------------------------

// description before description_reread: the second starts from the first.
constexpr key_reader<setup> scenario_keys[] = {
    {key::devices,
     [](const json &value, const std::string &path, setup &into) {
       json_input::require_array(value, path);
       // A scenario's device list replaces the base's instead of adding to it; an empty array
       // leaves no devices.
       into.devices.clear();
       for (std::size_t index = 0; index < value.size(); ++index)
         into.devices.push_back(device(value[index], index_path(path, index)));
     }},
    {key::open_fails,
     [](const json &value, const std::string &path, setup &into) {
       into.open_fails = json_input::boolean(value, path);
     }},
    {key::status,
     [](const json &value, const std::string &path, setup &into) {
       // Only the bytes the scenario names change; the others keep the base's.
       patch(value, path, status_keys).apply(into.status);
     }},
    {key::description,
     [](const json &value, const std::string &path, setup &into) {
       patch(value, path, description_keys).apply(into.description);
       // Copied so that later reads match the first unless the scenario says otherwise. Whatever
       // the base had for later reads is lost as soon as a description is given.
       into.description_reread = into.description;
     }},
    {key::description_reread,
     [](const json &value, const std::string &path, setup &into) {
       patch(value, path, description_keys).apply(into.description_reread);
     }},
    {key::motion,
     [](const json &value, const std::string &path, setup &into) {
       read_keys(value, path, motion_keys, into.motion);
     }},
    {key::results, read_results},
    {key::wheel_names,
     [](const json &value, const std::string &path, setup &into) {
       into.wheel_names = read_names(value, path, ZELM_WHEEL_NAME_SLOTS);
     }},
    {key::filter_names,
     [](const json &value, const std::string &path, setup &into) {
       // Null drops the names of every wheel. An object replaces only the wheels whose letters it
       // gives, and the others keep the base's names.
       if (value.is_null()) {
         into.filter_names = {};
         return;
       }
       read_members(
           value, path,
           [&](const std::string &letter, const json &names,
               const std::string &letter_path) {
             // The size is tested first so that exactly one character is compared. The upper bound
             // is exclusive, and the distance from the first letter is the index, so "A" gives 0
             // and "B" gives 1; the check keeps that index inside the array.
             if (letter.size() != 1 || letter[0] < first_wheel_letter ||
                 letter[0] >=
                     first_wheel_letter + static_cast<int>(wheel_letters))
               fail(letter_path, "expected a wheel letter from A to K");
             into.filter_names[static_cast<std::size_t>(letter[0] -
                                                        first_wheel_letter)] =
                 read_names(names, letter_path, ZELM_FILTER_NAME_SLOTS);
           });
     }},
};

}  // namespace

// `base` is the function's own copy, changed in place as the keys are read. If a key fails
// halfway, the partly changed setup goes away with the exception and the caller sees none of it.
setup parse(std::string_view json_text, setup base) {
  try {
    const json document = json_input::parse(json_text);
    // The path starts empty, so messages name keys from the document's top level.
    read_keys(document, "", scenario_keys, base);
    return base;
  } catch (const json_input::input_error &error) {
    // Passed on as it stands, while the text of other exceptions goes through echoed() below.
    // bad_alloc needs its handler ahead of the one for std::exception, from which it derives.
    throw scenario_error(error.what());
  } catch (const std::bad_alloc &) {
    throw scenario_error("too large to hold in memory");
  } catch (const std::exception &error) {
    // Whatever else the JSON library finds wrong.
    throw scenario_error(outside::echoed(error.what()));
  }
}

// Adds the file's name to whatever goes wrong in reading or parsing. The prefix is built before
// the try block, so each handler can use it.
setup load_file(const std::string &path, setup base) {
  const std::string named = "scenario '" + outside::echoed(path) + "': ";
  try {
    return parse(json_input::read_file(path), std::move(base));
  } catch (const scenario_error &error) {
    // Comes from parse() with its message already finished. The general handler would catch it as
    // well and escape the text a second time, so this one must stay first.
    throw scenario_error(named + error.what());
  } catch (const json_input::input_error &error) {
    // These come from reading the file, as parse() turns its own input errors into scenario_error.
    throw scenario_error(named + error.what());
  } catch (const std::bad_alloc &) {
    throw scenario_error(named + "too large to hold in memory");
  } catch (const std::exception &error) {
    throw scenario_error(named + outside::echoed(error.what()));
  }
}

}  // namespace scenario
