/*
 * Turns a scenario's JSON text into a scenario value by laying its keys over desk_setup(), so that
 * a key left out keeps the desk's value. parse_scenario parses the text and hands the root to
 * read_keys, which walks a table of keys and their readers; nested objects go through tables of
 * their own, down to small value readers that check type and range. The path of the value being
 * read is passed along and grows on the way down, so fail() can name the exact place, as in
 * "devices[1].type_id_1". Status and description are C records, filled byte by byte through tables
 * of offsets. The setup being filled is local to parse_scenario, so a reader that throws halfway
 * leaves the caller with no half-read scenario.
 */
#include "scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

namespace zelm_sim {

namespace {

using json = nlohmann::json;

// Indexed by the value of `operation`, so the order must match that enum: operation_name looks
// names up by it, and read_results uses a name's place here as its index into the results. An
// operation counted but not named would leave a null pointer at the end, which the search in
// read_results would then compare as text.
constexpr const char *operation_names[operation_count] = {
    "wheels_free_enumeration",
    "close_zelm",
    "exit_zelm",
    "get_zelm_status",
    "get_zelm_description",
    "clear_error_zelm",
    "home_zelm",
    "move_zelm",
    "read_wheel_names_zelm",
    "read_filter_names_zelm",
};

// ---- Key paths and failures --------------------------------------------

[[noreturn]] void fail(const std::string &path, const std::string &problem) {
  // An empty path stands for the document's root, whose problem is reported without a prefix. As
  // fail never returns, a function with a result may end in a call to it, as identifier does.
  throw scenario_error(path.empty() ? problem : path + ": " + problem);
}

// Keys of the root get no leading dot: "motion" under "", then "motion.homing_ms" under "motion".
std::string member_path(const std::string &path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Counted from 0, so "devices[1]" is the second device.
std::string index_path(const std::string &path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// ---- Values --------------------------------------------------------------

std::optional<std::int64_t> as_integer(const json &value) {
  // The unsigned test has to come first: the JSON library stores a plain non-negative number as
  // unsigned, and is_number_integer is true for that kind too. Taken by the signed branch,
  // 9223372036854775808 would wrap to a negative number; here it is no integer at all.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  // Only negative numbers get this far from parsed text. A number written with a point or
  // exponent, such as 5.0, is stored as floating point and falls through to nullopt, even if its
  // value is whole.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Both bounds are allowed values. A value of the wrong type and one out of range give the same
// message, which states the range. Callers cast the result to a narrower type and rely on the
// bounds they pass to make that cast fit.
std::int64_t integer_in(const json &value, const std::string &path,
                        std::int64_t low, std::int64_t high) {
  const auto number = as_integer(value);
  if (!number || *number < low || *number > high)
    fail(path, "expected an integer from " + std::to_string(low) + " to " +
                   std::to_string(high));
  return *number;
}

// A 16-bit field: signed or unsigned, the same bits.
std::uint16_t word(const json &value, const std::string &path) {
  // -1 and 65535 both give 0xFFFF, and -32768 and 32768 both give 0x8000.
  return static_cast<std::uint16_t>(integer_in(value, path, -32768, 65535));
}

// The 8-bit counterpart of word: -1 and 255 both give 0xFF.
std::uint8_t byte(const json &value, const std::string &path) {
  return static_cast<std::uint8_t>(integer_in(value, path, -128, 255));
}

// Numbers do not pass for booleans: 0 and 1 are refused.
bool boolean(const json &value, const std::string &path) {
  if (!value.is_boolean()) fail(path, "expected true or false");
  return value.get<bool>();
}

void require_object(const json &value, const std::string &path) {
  if (!value.is_object()) fail(path, "expected an object");
}

void require_array(const json &value, const std::string &path) {
  if (!value.is_array()) fail(path, "expected an array");
}

void append_code_point(std::wstring &wide, std::uint32_t code) {
  // Where wchar_t has 16 bits, as on Windows, a code point past 0xFFFF takes two units, a
  // surrogate pair. For U+1F52D the remainder is 0xF52D: its upper bits, 0x3D, give 0xD83D and its
  // lower ten, 0x12D, give 0xDD2D. With a wider wchar_t the code point is stored whole.
  if (sizeof(wchar_t) == 2 && code > 0xFFFF) {
    code -= 0x10000;
    wide.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
    wide.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
  } else {
    wide.push_back(static_cast<wchar_t>(code));
  }
}

// The parser has already checked that the text is well-formed UTF-8.
std::wstring wide_from_utf8(std::string_view text) {
  std::wstring wide;
  for (std::size_t at = 0; at < text.size();) {
    // Through unsigned char, as a plain char may be signed and bytes from 0x80 up would then
    // compare as negative, hence as ASCII.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                                             : 4;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. ASCII is taken whole, since its mask would be 0x3F and would cut a bit off the
    // letters. For the bytes C3 A9, the lead gives 3, and 3 << 6 | 0x29 is 0xE9.
    std::uint32_t code = length == 1 ? lead : lead & (0x7FU >> length);
    // The second bound keeps the loop inside the text even if the last sequence were cut short.
    for (std::size_t next = at + 1; next < at + length && next < text.size();
         ++next)
      code = (code << 6) | (static_cast<unsigned char>(text[next]) & 0x3FU);
    append_code_point(wide, code);
    at += length;
  }
  return wide;
}

// ---- Objects read key by key -----------------------------------------------

// A key of an object and what reading its value does to the target.
template <typename target>
struct key_reader {
  // A plain function pointer, so the tables can be constexpr and a lambda in them must capture
  // nothing: what a reader needs comes in through its arguments.
  std::string_view key;
  void (*read)(const json &value, const std::string &path, target &into);
};

// Reads the keys that `value` has, in the table's order; a key that the table
// lacks is an error.
template <typename target, std::size_t key_count>
void read_keys(const json &value, const std::string &path,
               const key_reader<target> (&keys)[key_count], target &into) {
  // Works in two passes. The first refuses unknown keys before any reader has changed the target;
  // the second calls the readers in the table's order, whatever the order in the text. Reader
  // pairs that depend on each other rely on this.
  require_object(value, path);
  for (const auto &item : value.items()) {
    const auto known = std::find_if(std::begin(keys), std::end(keys),
                                    [&](const key_reader<target> &reader) {
                                      return reader.key == item.key();
                                    });
    if (known == std::end(keys))
      fail(member_path(path, item.key()), "unknown key");
  }
  // A key that is absent is skipped and leaves the target as it was. Whoever needs a key to be
  // present has to check for it, as device does.
  for (const auto &reader : keys) {
    const auto found = value.find(std::string(reader.key));
    if (found != value.end())
      reader.read(*found, member_path(path, reader.key), into);
  }
}

// ---- Records ---------------------------------------------------------------

// A field of a record that the library fills, by its byte offset, so that the
// scenario sets the record's bytes exactly as the wheel would send them.
enum class field_kind { word, byte, identifier };
// The kind sets both the width written at the offset, two bytes for a word and one for the others,
// and the values accepted.
struct record_field {
  std::string_view key;
  field_kind kind;
  std::size_t offset;
};
// Both records have this many such bytes. The message in write_unread spells the number out, so it
// has to change along with it.
constexpr std::size_t unread_byte_count = 3;
using unread_offsets = std::array<std::size_t, unread_byte_count>;

// The keys a scenario may use under "status", besides "unread". The kind must match the width of
// the field: a word at a one-byte field would overwrite its neighbour.
constexpr record_field status_fields[] = {
    {"report_id", field_kind::word, offsetof(wheel_status, report_id)},
    {"homed", field_kind::byte, offsetof(wheel_status, homed)},
    {"homing", field_kind::byte, offsetof(wheel_status, homing)},
    {"moving", field_kind::byte, offsetof(wheel_status, moving)},
    {"position", field_kind::word, offsetof(wheel_status, position)},
    {"error", field_kind::word, offsetof(wheel_status, error)},
};
// In the order of the scenario's "unread" array: its first element goes to reserved_5, the other
// two to the two bytes at reserved_10.
constexpr unread_offsets status_unread = {
    offsetof(wheel_status, reserved_5), offsetof(wheel_status, reserved_10),
    offsetof(wheel_status, reserved_10) + 1};

// Shared by description and description_reread, so both take the same keys.
constexpr record_field description_fields[] = {
    {"report_id", field_kind::word, offsetof(wheel_description, report_id)},
    {"firmware_major", field_kind::word,
     offsetof(wheel_description, firmware_major)},
    {"firmware_minor", field_kind::word,
     offsetof(wheel_description, firmware_minor)},
    {"firmware_revision", field_kind::word,
     offsetof(wheel_description, firmware_revision)},
    {"filter_count", field_kind::word,
     offsetof(wheel_description, filter_count)},
    {"wheel_id", field_kind::identifier, offsetof(wheel_description, wheel_id)},
    {"centering_offset", field_kind::word,
     offsetof(wheel_description, centering_offset)},
};
// The same order rule as for the status: one byte at reserved_11, then two at reserved_14.
constexpr unread_offsets description_unread = {
    offsetof(wheel_description, reserved_11),
    offsetof(wheel_description, reserved_14),
    offsetof(wheel_description, reserved_14) + 1};

// The wheel's identifier: one character, or its byte.
std::uint8_t identifier(const json &value, const std::string &path) {
  // The size is in bytes, so a character outside ASCII, which takes two or more, is refused. A
  // digit in quotes is a character: "3" stores 51, while a bare 3 stores 3.
  if (value.is_string() && value.get_ref<const std::string &>().size() == 1)
    return static_cast<std::uint8_t>(value.get_ref<const std::string &>()[0]);
  // The type is tested here so that a value of another kind gets the message below, which mentions
  // both forms; an integer out of range gets the one from byte.
  if (as_integer(value)) return byte(value, path);
  fail(path, "expected a one-character string or a byte from -128 to 255");
}

void write_field(const record_field &field, const json &value,
                 const std::string &path, unsigned char *record) {
  if (field.kind == field_kind::word) {
    // Copied with memcpy because the offset need not be aligned for a 16-bit store. The bytes land
    // in the machine's own order, so the field reads back as the same number.
    const std::uint16_t bits = word(value, path);
    std::memcpy(record + field.offset, &bits, sizeof bits);
  } else {
    record[field.offset] = field.kind == field_kind::byte
                               ? byte(value, path)
                               : identifier(value, path);
  }
}

void write_unread(const json &value, const std::string &path,
                  const unread_offsets &offsets, unsigned char *record) {
  // The array test is needed besides the size, as an object with three members also has size 3.
  // All three bytes must be given; there is no way to set just one.
  if (!value.is_array() || value.size() != unread_byte_count)
    fail(path, "expected an array of 3 bytes");
  for (std::size_t index = 0; index < unread_byte_count; ++index)
    record[offsets[index]] = byte(value[index], index_path(path, index));
}

template <typename record, std::size_t field_count>
void read_record(const json &value, const std::string &path,
                 const record_field (&fields)[field_count],
                 const unread_offsets &unread, record &into) {
  // The fields and unread tables must both hold offsets into the type of `into`: the template
  // cannot check this, and a table of the other record would write to the wrong bytes. Bytes whose
  // keys are absent keep what they held.
  require_object(value, path);
  // Access through unsigned char is allowed for an object of any type, so the record can be
  // written at byte offsets.
  auto *const bytes = reinterpret_cast<unsigned char *>(&into);
  for (const auto &item : value.items()) {
    const std::string item_path = member_path(path, item.key());
    // Handled ahead of the search, since "unread" is not in the field table and would be refused
    // as unknown.
    if (item.key() == "unread") {
      write_unread(item.value(), item_path, unread, bytes);
      continue;
    }
    const auto field = std::find_if(std::begin(fields), std::end(fields),
                                    [&](const record_field &candidate) {
                                      return candidate.key == item.key();
                                    });
    // Unlike read_keys, this checks each key as it comes, so fields before an unknown key are
    // already written when it throws.
    if (field == std::end(fields)) fail(item_path, "unknown key");
    write_field(*field, item.value(), item_path, bytes);
  }
}

// Lays the keys over the status already in `into`, the desk's when called for a scenario.
void read_status(const json &value, const std::string &path, scenario &into) {
  read_record(value, path, status_fields, status_unread, into.status);
}

// Later reads report the first's fields unless description_reread, read
// after this key, changes some.
void read_description(const json &value, const std::string &path,
                      scenario &into) {
  read_record(value, path, description_fields, description_unread,
              into.description);
  // The whole record is copied, unread bytes included: a description that sets only filter_count
  // to 8 makes the later reads report 8 as well.
  into.description_reread = into.description;
}

// Starts from what description_reread holds by now: the copy made by read_description if the
// scenario has a description, else the desk's. The first read's record is not touched.
void read_description_reread(const json &value, const std::string &path,
                             scenario &into) {
  read_record(value, path, description_fields, description_unread,
              into.description_reread);
}

// ---- Devices ---------------------------------------------------------------

constexpr key_reader<device_entry> device_keys[] = {
    {"type_id_1",
     [](const json &value, const std::string &path, device_entry &into) {
       // Not word(): a type id has to be written as 0 to 65535, and a negative spelling is
       // refused.
       into.type_id_1 =
           static_cast<std::uint16_t>(integer_in(value, path, 0, 65535));
     }},
    {"type_id_2",
     [](const json &value, const std::string &path, device_entry &into) {
       into.type_id_2 =
           static_cast<std::uint16_t>(integer_in(value, path, 0, 65535));
     }},
    {"serial_number",
     [](const json &value, const std::string &path, device_entry &into) {
       // Checked before get_ref, which would throw the JSON library's own exception for another
       // type, one that load_scenario_file does not catch and so would not prefix with the file.
       if (!value.is_string()) fail(path, "expected a string");
       into.serial_number =
           wide_from_utf8(value.get_ref<const std::string &>());
     }},
};

// Starts from a new entry, not from one of the desk's, so there is nothing to fall back on and all
// the keys are required. They are looked for after read_keys, so an unknown key or a bad value is
// reported ahead of a missing one.
device_entry device(const json &value, const std::string &path) {
  device_entry entry;
  read_keys(value, path, device_keys, entry);
  for (const auto &reader : device_keys)
    if (!value.contains(std::string(reader.key)))
      fail(member_path(path, reader.key), "missing");
  return entry;
}

void read_devices(const json &value, const std::string &path, scenario &into) {
  require_array(value, path);
  // The list replaces the desk's wheels instead of adding to them; an empty array leaves no wheel
  // at all.
  into.devices.clear();
  for (std::size_t index = 0; index < value.size(); ++index)
    into.devices.push_back(device(value[index], index_path(path, index)));
}

// ---- Motion ----------------------------------------------------------------

constexpr std::int64_t longest_ms = std::numeric_limits<std::int32_t>::max();
// This limit and longest_ms are both 2147483647, so the casts to uint32_t below lose nothing. In
// milliseconds that is just under 25 days.
constexpr std::int64_t most_reads = std::numeric_limits<std::int32_t>::max();

std::uint32_t milliseconds(const json &value, const std::string &path) {
  return static_cast<std::uint32_t>(integer_in(value, path, 0, longest_ms));
}

read_count reads(const json &value, const std::string &path) {
  // Comparing with a JSON value of another type is simply false, so no type test is needed first.
  // The count beside the true flag is a filler 0.
  if (value == "forever") return {true, 0};
  // Tested here so that a wrong type gets a message naming both forms. An integer out of range,
  // such as -1, gets the range message of integer_in.
  if (!as_integer(value))
    fail(path, "expected a number of reads or \"forever\"");
  return {false,
          static_cast<std::uint32_t>(integer_in(value, path, 0, most_reads))};
}

// Each reader sets one field, so "motion" may give a few keys and leave the rest at the desk's
// values.
constexpr key_reader<motion_setup> motion_keys[] = {
    {"homing_ms",
     [](const json &value, const std::string &path, motion_setup &into) {
       into.homing_ms = milliseconds(value, path);
     }},
    {"position_ms",
     [](const json &value, const std::string &path, motion_setup &into) {
       into.position_ms = milliseconds(value, path);
     }},
    {"time_scale",
     [](const json &value, const std::string &path, motion_setup &into) {
       // Whole numbers are accepted as well as fractions, and 0 is allowed. The type test comes
       // first, as get<double> throws the JSON library's exception on a string.
       if (!value.is_number() || value.get<double>() < 0)
         fail(path, "expected a number of 0 or more");
       into.time_scale = value.get<double>();
     }},
    {"homing_reads",
     [](const json &value, const std::string &path, motion_setup &into) {
       into.homing_reads = reads(value, path);
     }},
    {"moving_reads",
     [](const json &value, const std::string &path, motion_setup &into) {
       into.moving_reads = reads(value, path);
     }},
    {"flag_value",
     [](const json &value, const std::string &path, motion_setup &into) {
       // The range starts at 1, so 0 is refused, as are the negative spellings that byte takes.
       into.flag_value =
           static_cast<std::uint8_t>(integer_in(value, path, 1, 255));
     }},
};

void read_motion(const json &value, const std::string &path, scenario &into) {
  read_keys(value, path, motion_keys, into.motion);
}

// ---- Results ---------------------------------------------------------------

std::uint64_t call_number(const std::string &key, const std::string &path) {
  // Eighteen digits stay below the limit of 64 bits, so stoull cannot overflow. Without leading
  // zeros a call has one spelling: "7" and "07" cannot both be given for it. The digit test also
  // stops signs and spaces, which stoull would accept.
  const bool canonical = !key.empty() && key.size() <= 18 && key[0] != '0' &&
                         std::all_of(key.begin(), key.end(), [](char c) {
                           return c >= '0' && c <= '9';
                         });
  if (!canonical)
    fail(path, "\"" + key + "\" is not a call number (1 or more)");
  return std::stoull(key);
}

// The keys are call numbers and the values results: {"3": -1} under "home_zelm" stores -1 for call
// 3 and adds nothing for calls 1 and 2.
void read_calls(const json &value, const std::string &path,
                scripted_results &into) {
  require_object(value, path);
  for (const auto &item : value.items()) {
    const std::uint64_t number = call_number(item.key(), path);
    // The bounds are those of int32_t, so the cast keeps the value.
    into[number] = static_cast<std::int32_t>(
        integer_in(item.value(), member_path(path, item.key()),
                   std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max()));
  }
}

void read_results(const json &value, const std::string &path, scenario &into) {
  require_object(value, path);
  for (const auto &item : value.items()) {
    const std::string item_path = member_path(path, item.key());
    // These two operations exist but take their results from other keys. They are caught before
    // the search so that the message says which key to use, not "unknown operation".
    if (item.key() == "enumerate_wheels")
      fail(item_path, "not scripted here: its result comes from devices");
    if (item.key() == "open_zelm")
      fail(item_path, "not scripted here: its result comes from open_fails");
    // Compares text, as the key is a std::string. The place found is the index into the results:
    // "close_zelm", the second name, gives 1.
    const auto *const name = std::find(std::begin(operation_names),
                                       std::end(operation_names), item.key());
    if (name == std::end(operation_names)) fail(item_path, "unknown operation");
    const auto index =
        static_cast<std::size_t>(name - std::begin(operation_names));
    // The calls given replace all those scripted before for this operation, so an empty object
    // clears them. Operations the scenario does not name keep theirs.
    into.results[index].clear();
    read_calls(item.value(), item_path, into.results[index]);
  }
}

// ---- Names -----------------------------------------------------------------

name_slots read_names(const json &value, const std::string &path,
                      std::size_t slot_count) {
  // null and an empty array give the same thing, a table without slots.
  if (value.is_null()) return {};
  // A shorter array is fine and is not padded: the table then has just the slots listed.
  if (!value.is_array() || value.size() > slot_count)
    fail(path, "expected null or an array of at most " +
                   std::to_string(slot_count) + " names");
  name_slots slots;
  for (std::size_t index = 0; index < value.size(); ++index) {
    const json &name = value[index];
    // An empty slot holds the place, so that later names keep their numbers: in ["L", null, "B"],
    // "B" stays in the third slot.
    if (name.is_null()) {
      slots.emplace_back();
      continue;
    }
    // The size counts UTF-8 bytes, not characters, and a name may fill the slot to its last byte.
    // The message spells the limit out, so it has to follow ZELM_NAME_SLOT_SIZE.
    if (!name.is_string() ||
        name.get_ref<const std::string &>().size() > ZELM_NAME_SLOT_SIZE)
      fail(index_path(path, index),
           "expected a name of up to 9 bytes, or null");
    slots.emplace_back(name.get<std::string>());
  }
  return slots;
}

void read_wheel_names(const json &value, const std::string &path,
                      scenario &into) {
  // Replaces the whole table, so names of the desk's do not show through a shorter list.
  into.wheel_names = read_names(value, path, ZELM_WHEEL_NAME_SLOTS);
}

void read_filter_names(const json &value, const std::string &path,
                       scenario &into) {
  // null empties the tables of all letters, while an object replaces only those of the letters it
  // names: {"C": null} clears one table and keeps the others.
  if (value.is_null()) {
    into.filter_names = {};
    return;
  }
  require_object(value, path);
  for (const auto &item : value.items()) {
    const std::string item_path = member_path(path, item.key());
    const std::string &letter = item.key();
    // The size is tested before the first character is looked at. Lower-case letters are refused.
    if (letter.size() != 1 || letter[0] < first_wheel_letter ||
        letter[0] >= first_wheel_letter + static_cast<int>(wheel_letters))
      fail(item_path, "expected a wheel letter from A to K");
    // The distance from the first letter is the index: with A first, "C" fills table 2.
    into.filter_names[static_cast<std::size_t>(letter[0] -
                                               first_wheel_letter)] =
        read_names(item.value(), item_path, ZELM_FILTER_NAME_SLOTS);
  }
}

// description before description_reread: the second starts from the first.
constexpr key_reader<scenario> scenario_keys[] = {
    {"devices", read_devices},
    {"open_fails",
     [](const json &value, const std::string &path, scenario &into) {
       into.open_fails = boolean(value, path);
     }},
    {"status", read_status},
    {"description", read_description},
    {"description_reread", read_description_reread},
    {"motion", read_motion},
    {"results", read_results},
    {"wheel_names", read_wheel_names},
    {"filter_names", read_filter_names},
};

// ---- Text and files --------------------------------------------------------

// Line and column (from 1) of the byte at a parse error's offset, which
// counts the bytes read up to and including the offending one.
std::string text_position(std::string_view text, std::size_t bytes_read) {
  const std::size_t at =
      std::min(bytes_read == 0 ? 0 : bytes_read - 1, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t index = 0; index < at; ++index) {
    if (text[index] == '\n') {
      ++line;
      line_start = index + 1;
    }
  }
  // Columns count bytes, so a character outside ASCII earlier in the line moves the column by more
  // than one.
  return "line " + std::to_string(line) + ", column " +
         std::to_string(at - line_start + 1);
}

// The parser's reason without its exception tag and its own position.
std::string syntax_reason(const json::parse_error &error) {
  std::string_view reason = error.what();
  const auto tag = reason.find("parse error");
  const auto colon = reason.find(": ", tag == std::string_view::npos ? 0 : tag);
  if (colon != std::string_view::npos) reason.remove_prefix(colon + 2);
  return std::string(reason);
}

std::string read_file(const std::string &path) {
  // The pointer closes the file on each way out, the throws included. Binary mode keeps line ends
  // as they are, so byte offsets in the text match those in the file.
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
      std::fopen(path.c_str(), "rb"), std::fclose);
  // strerror: the library is called from one thread, its state has no lock
  // either.
  if (!file)
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    throw scenario_error(std::string("cannot open: ") + std::strerror(errno));
  std::string text;
  char block[4096];
  std::size_t got;
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell them apart
  // after the loop. Text read before an error is dropped with the exception.
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0)
    text.append(block, got);
  if (std::ferror(file.get()) != 0)
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    throw scenario_error(std::string("cannot read: ") + std::strerror(errno));
  return text;
}

}  // namespace

// The value is not checked, so `op` must be one of the named operations. The text is static and
// needs no freeing.
const char *operation_name(operation op) {
  return operation_names[static_cast<std::size_t>(op)];
}

scenario parse_scenario(std::string_view json_text) {
  json document;
  try {
    document = json::parse(json_text);
  } catch (const json::parse_error &error) {
    // error.byte is the parser's count of bytes read, which text_position turns into a line and
    // column of the text as given.
    throw scenario_error(text_position(json_text, error.byte) + ": " +
                         syntax_reason(error));
  }
  scenario setup = desk_setup();
  // The empty path marks the root, so its keys are reported by name alone. If a reader throws, the
  // partly changed setup is destroyed on the way out.
  read_keys(document, "", scenario_keys, setup);
  return setup;
}

scenario load_scenario_file(const std::string &path) {
  try {
    // Reading and parsing share one handler, which puts the file's name in front. That is why
    // read_file leaves the path out of its own messages.
    return parse_scenario(read_file(path));
  } catch (const scenario_error &error) {
    throw scenario_error("scenario '" + path + "': " + error.what());
  }
}

}  // namespace zelm_sim
