/*
 * Writes the parts of a scenario as JSON in the form the reader takes back. Devices, records and
 * motion go through json_text, value by value. Numbered answers take another path: write_answer_to
 * puts out pieces of text laid out beforehand, with the numbers between them, and these pieces
 * must match json_text's layout. That function runs over one of two outputs, one storing bytes at
 * a caller's pointer and one only counting them. A caller can therefore ask answer_size for the
 * room an answer needs before write_answer fills it.
 */
#include "scenario/writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "scenario/format.h"

namespace scenario {

namespace {

// Encodes each code in one to four bytes by its size. It does not look for surrogates, so the
// caller has to rule them out first, as write_device does.
std::string utf8(const std::u32string &text) {
  std::string out;
  for (const char32_t code : text) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // The lead byte carries the high bits and each following byte six more. U+00E9 gives 0xC0 |
      // 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// A record's field as a number: the wheel's identifier as its byte.
std::int64_t field_number(std::int16_t value) { return value; }
std::int64_t field_number(std::uint8_t value) { return value; }
// Going through the unsigned type makes the byte 0xFF come out as 255, not -1, and "A" as 65.
std::int64_t field_number(signed char value) { return static_cast<std::uint8_t>(value); }

}  // namespace

// A null `serial` is written as null, which is distinct from an empty string. One surrogate
// anywhere turns the whole serial into an array of codes, since UTF-8 has no form for it.
void write_device(json_text &out, std::uint16_t type_id_1, std::uint16_t type_id_2,
                  const std::u32string *serial) {
  out.open_object();
  out.key(key::type_id_1).number(type_id_1);
  out.key(key::type_id_2).number(type_id_2);
  out.key(key::serial_number);
  const auto surrogate = [](char32_t code) { return code >= 0xD800 && code <= 0xDFFF; };
  if (serial == nullptr) {
    out.null();
  } else if (std::none_of(serial->begin(), serial->end(), surrogate)) {
    out.text(utf8(*serial));
  } else {
    // Not Unicode text (a lone surrogate): its character codes.
    out.open_array();
    for (const char32_t code : *serial) out.number(code);
    out.close();
  }
  out.close();
}

// A record's fields in zelm.h's lists of them, each under its own name,
// then the bytes that carry nothing.
#define ZELM_FIELD_TEXT(field, offset) out.key(#field).number(field_number(record.field));
// Both macros use the names `out` and `record` of the function they expand in, so those parameters
// cannot be renamed on their own.
#define ZELM_UNREAD_TEXT(byte) out.number(record.byte);

void write_status(json_text &out, const wheel_status &record) {
  out.open_object();
  ZELM_STATUS_FIELDS(ZELM_FIELD_TEXT)
  out.key(key::unread).open_array();
  // The order and number of these bytes come from the same list the reader uses, which accepts the
  // array only at its full length.
  ZELM_STATUS_UNREAD(ZELM_UNREAD_TEXT)
  out.close();
  out.close();
}

void write_description(json_text &out, const wheel_description &record) {
  out.open_object();
  ZELM_DESCRIPTION_FIELDS(ZELM_FIELD_TEXT)
  out.key(key::unread).open_array();
  ZELM_DESCRIPTION_UNREAD(ZELM_UNREAD_TEXT)
  out.close();
  out.close();
}

#undef ZELM_FIELD_TEXT
#undef ZELM_UNREAD_TEXT

// Writes the same read count for homing and moving: "forever", or 0, with which no status read
// shows the flag set. An absent flag_value is left out, so the reader keeps its base's.
void write_motion(json_text &out, bool forever, std::optional<std::uint8_t> flag_value) {
  out.open_object();
  for (const std::string_view reads : {key::homing_reads, key::moving_reads}) {
    out.key(reads);
    if (forever)
      out.text(key::forever);
    else
      out.number(0);
  }
  if (flag_value) out.key(key::flag_value).number(*flag_value);
  out.close();
}

bool operator==(const answer &one, const answer &other) {
  if (one.result != other.result || one.given != other.given ||
      one.motion_ms != other.motion_ms)
    return false;
  // Only the member that `given` selects is compared, so leftovers in the others do not matter.
  // Records are compared byte for byte, which takes in the bytes that carry nothing, as these are
  // written out too.
  switch (one.given) {
    case answer::gives::status:
      return std::memcmp(&one.status, &other.status, sizeof one.status) == 0;
    case answer::gives::description:
      return std::memcmp(&one.description, &other.description, sizeof one.description) == 0;
    case answer::gives::names:
      return one.name_slots == other.name_slots &&
             std::equal(one.names.begin(), one.names.begin() + one.name_slots,
                        other.names.begin());
    case answer::gives::nothing: return true;
  }
  return true;
}

namespace {

// An answer's text goes to one of these: its bytes, or their count alone.
struct bytes_out {
  // The next byte to write. Nothing here checks for the end of the buffer, so the caller must
  // provide the room.
  char *at;
  void put(std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  // Twenty characters hold any 64-bit number: the lowest signed one is a sign and 19 digits, the
  // highest unsigned one 20 digits. No NUL is added after them.
  void number(std::int64_t value) { at = std::to_chars(at, at + 20, value).ptr; }
  void number(std::uint64_t value) { at = std::to_chars(at, at + 20, value).ptr; }
};

// Has to count exactly what bytes_out would store, call for call, or the sizes given to callers
// would be wrong.
struct size_out {
  std::size_t bytes = 0;
  void put(std::string_view text) { bytes += text.size(); }
  // One byte for the last digit and one for each division by ten: 250 goes to 25, then 2, which
  // makes 3.
  void number(std::uint64_t value) {
    ++bytes;
    for (; value >= 10; value /= 10) ++bytes;
  }
  void number(std::int64_t value) {
    // The sign takes a byte, then the digits are counted unsigned: -5 becomes 5, two bytes in all.
    // Negating the lowest value as a signed number would overflow.
    if (value < 0) ++bytes;
    // Its magnitude, the lowest value's too.
    number(value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value));
  }
};

// An answer's key is inside the scenario's, "results"' and its operation's
// objects; its members one level in, a record's fields and the name slots
// one further, and their bytes one more.
constexpr std::size_t answer_depth = 3;
constexpr std::size_t member_depth = answer_depth + 1;

// The start of a line at `depth` in json_text's layout, after a member or
// element before it if `after`.
std::string line(std::size_t depth, bool after) {
  // The comma belongs to the line that follows a value, not to the value, so nothing has to be
  // taken back after the last one. line(3, true) is a comma, a newline and three spaces.
  return std::string(after ? ",\n" : "\n").append(depth, ' ');
}
std::string member(std::size_t depth, bool after, std::string_view key) {
  return line(depth, after).append("\"").append(key).append("\": ");
}

// A record as an answer's member: the text before each of its `numbers`
// (its fields, then its bytes that carry nothing) and after the last.
struct record_layout {
  // One piece for each number, holding all the text since the previous one, so a record is written
  // as piece, number, piece, number and then `after`.
  std::vector<std::string> before;
  std::string after;

  record_layout(std::string_view key, std::initializer_list<std::string_view> fields,
                std::size_t numbers) {
    // The opening text travels in the first field's piece and is then cleared, and the "unread"
    // array's opening does the same with the first byte. Both lists therefore need at least one
    // entry.
    std::string start = member(member_depth, true, key) + "{";
    for (const std::string_view field : fields) {
      before.push_back(start + member(member_depth + 1, !before.empty(), field));
      start.clear();
    }
    start = member(member_depth + 1, true, key::unread) + "[";
    // What is left after the fields are the bytes that carry nothing: 10 numbers with 7 fields
    // leave 3.
    for (std::size_t byte = 0; byte < numbers - fields.size(); ++byte) {
      before.push_back(start + line(member_depth + 2, byte > 0));
      start.clear();
    }
    after = line(member_depth + 1, false) + "]" + line(member_depth, false) + "}";
  }

  // The numbers must come in the order the pieces were built in, and there must be as many of them
  // as pieces.
  template <typename Out, std::size_t values>
  void write(Out &out, const std::array<std::int64_t, values> &numbers) const {
    for (std::size_t value = 0; value < values; ++value) {
      out.put(before[value]);
      out.number(numbers[value]);
    }
    out.put(after);
  }
};

// The fixed text of the other members.
struct answer_layout {
  std::string key_first = line(answer_depth, false) + "\"";
  std::string key_after = line(answer_depth, true) + "\"";
  std::string key_end = "\": ";
  // The result opens the object and so takes no comma; every other member here starts with one,
  // which relies on the result being written first.
  std::string result = "{" + member(member_depth, false, key::result);
  std::string names = member(member_depth, true, key::names) + "[";
  std::string slot_first = line(member_depth + 1, false) + "[";
  std::string slot_after = line(member_depth + 1, true) + "[";
  std::string byte_first = line(member_depth + 2, false);
  std::string byte_after = line(member_depth + 2, true);
  std::string slot_end = line(member_depth + 1, false) + "]";
  std::string names_end = line(member_depth, false) + "]";
  std::string motion_ms = member(member_depth, true, key::motion_ms);
  std::string count = member(member_depth, true, key::count);
  std::string end = line(answer_depth, false) + "}";
};

#define ZELM_FIELD_NAME(field, offset) #field,
#define ZELM_FIELD_VALUE(field, offset) field_number(record.field),
// Widened to the type field_number returns, because std::array deduces its element type only when
// all the values share one.
#define ZELM_UNREAD_VALUE(byte) std::int64_t{record.byte},

template <typename Out>
void write_record(Out &out, const wheel_status &record) {
  const std::array numbers{ZELM_STATUS_FIELDS(ZELM_FIELD_VALUE)
                               ZELM_STATUS_UNREAD(ZELM_UNREAD_VALUE)};
  // Built on the first call and kept, once for each kind of output. That works because the text
  // depends only on the lists, not on the record.
  static const record_layout layout(key::status, {ZELM_STATUS_FIELDS(ZELM_FIELD_NAME)},
                                    numbers.size());
  layout.write(out, numbers);
}

template <typename Out>
void write_record(Out &out, const wheel_description &record) {
  const std::array numbers{ZELM_DESCRIPTION_FIELDS(ZELM_FIELD_VALUE)
                               ZELM_DESCRIPTION_UNREAD(ZELM_UNREAD_VALUE)};
  static const record_layout layout(key::description,
                                    {ZELM_DESCRIPTION_FIELDS(ZELM_FIELD_NAME)}, numbers.size());
  layout.write(out, numbers);
}

#undef ZELM_FIELD_NAME
#undef ZELM_FIELD_VALUE
#undef ZELM_UNREAD_VALUE

template <typename Out>
void write_names(Out &out, const answer_layout &layout, const answer &given) {
  out.put(layout.names);
  // An array with no slots closes on the same line, as "[]".
  if (given.name_slots == 0) {
    out.put("]");
    return;
  }
  for (std::size_t slot = 0; slot < given.name_slots; ++slot) {
    out.put(slot == 0 ? layout.slot_first : layout.slot_after);
    bool first_byte = true;
    // A name is written as its bytes, not as text, so that values which are not valid UTF-8 come
    // back unchanged.
    for (const std::uint8_t byte : given.names[slot]) {
      out.put(first_byte ? layout.byte_first : layout.byte_after);
      out.number(std::int64_t{byte});
      first_byte = false;
    }
    out.put(layout.slot_end);
  }
  out.put(layout.names_end);
}

template <typename Out>
void write_answer_to(Out &out, bool after_others, std::uint64_t first, const answer &given,
                     std::uint64_t count) {
  static const answer_layout layout;
  out.put(after_others ? layout.key_after : layout.key_first);
  out.number(first);
  out.put(layout.key_end);
  // The short form, a bare number, is only for a plain answer to a single call; a longer run needs
  // the object to hold its count.
  if (given.plain() && count == 1) {
    out.number(std::int64_t{given.result});
    return;
  }
  out.put(layout.result);
  out.number(std::int64_t{given.result});
  switch (given.given) {
    case answer::gives::status: write_record(out, given.status); break;
    case answer::gives::description: write_record(out, given.description); break;
    case answer::gives::names: write_names(out, layout, given); break;
    case answer::gives::nothing: break;
  }
  if (given.motion_ms) {
    out.put(layout.motion_ms);
    out.number(std::uint64_t{*given.motion_ms});
  }
  // Left out for a single call, which is what the reader assumes without it.
  if (count > 1) {
    out.put(layout.count);
    out.number(count);
  }
  out.put(layout.end);
}

}  // namespace

// Moves `at` past the text, so answers can be written one after another. There must be room for
// what answer_size gives for the same arguments, after_others included: the comma makes that form
// a byte longer.
void write_answer(char *&at, bool after_others, std::uint64_t first, const answer &given,
                  std::uint64_t count) {
  bytes_out out{at};
  write_answer_to(out, after_others, first, given, count);
  at = out.at;
}

// Runs the same code as write_answer over the counting output, so the size follows any change to
// the layout by itself.
std::size_t answer_size(bool after_others, std::uint64_t first, const answer &given,
                        std::uint64_t count) {
  size_out out;
  write_answer_to(out, after_others, first, given, count);
  return out.bytes;
}

}  // namespace scenario
