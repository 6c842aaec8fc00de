// The texts of values, each kind's writer beside its reader: what one
// writes, the other takes, and nothing else.
#include "trace/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>

namespace trace::text {

// ---- Integers --------------------------------------------------------------

std::int64_t parse_any_int(const cursor &at, std::size_t where,
                           std::string_view text, range in, named what) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  const bool well_formed =
      !digits.empty() &&
      digits.find_first_not_of("0123456789") == std::string_view::npos &&
      (digits[0] != '0' || (digits.size() == 1 && !negative));
  if (!well_formed)
    at.fail_at(where, what.text() + ": not a whole number: " + shown(text));
  std::uint64_t magnitude = 0;
  for (const char digit : digits) {
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
      magnitude = std::numeric_limits<std::uint64_t>::max();
      break;
    }
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  const bool fits =
      negative ? magnitude <= static_cast<std::uint64_t>(-(in.low + 1)) + 1
               : magnitude <= static_cast<std::uint64_t>(in.high);
  const std::int64_t value =
      negative ? (magnitude == 0 ? 0
                                 : -static_cast<std::int64_t>(magnitude - 1) - 1)
               : static_cast<std::int64_t>(magnitude);
  if (!fits || value < in.low)
    at.fail_at(where, what.text() + ": " + shown(text) + " is out of range " +
                          range_text(in));
  return value;
}


// ---- Type words: 0x%04x ------------------------------------------------------

void put_type_word(std::string &out, std::uint16_t word) {
  out += "0x";
  put_hex(out, word, 4);
}

bool parse_type_word(std::string_view text, std::uint16_t &word) {
  if (text.size() != 6 || text[0] != '0' || text[1] != 'x') return false;
  unsigned value = 0;
  for (std::size_t index = 2; index < 6; ++index) {
    const char digit = text[index];
    if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f')))
      return false;
    value = value * 16 + static_cast<unsigned>(hex_value(digit));
  }
  word = static_cast<std::uint16_t>(value);
  return true;
}

// ---- Letters: 'A' for printable ASCII but ' and \, else 0x%02x --------------

void put_letter(std::string &out, std::uint8_t letter) {
  if (is_printable(letter) && letter != '\'' && letter != '\\') {
    out += '\'';
    out += static_cast<char>(letter);
    out += '\'';
  } else {
    out += "0x";
    put_hex(out, letter, 2);
  }
}

bool parse_letter(std::string_view text, std::uint8_t &letter) {
  if (text.size() == 3 && text[0] == '\'' && text[2] == '\'') {
    const auto code = static_cast<std::uint8_t>(text[1]);
    if (!is_printable(code) || code == '\'' || code == '\\') return false;
    letter = code;
    return true;
  }
  if (text.size() == 4 && text[0] == '0' && text[1] == 'x') {
    const int high = hex_value(text[2]);
    const int low = hex_value(text[3]);
    if (high < 0 || low < 0 || text[2] > 'f' || text[3] > 'f' ||
        (text[2] >= 'A' && text[2] <= 'F') || (text[3] >= 'A' && text[3] <= 'F'))
      return false;
    letter = static_cast<std::uint8_t>(high * 16 + low);
    // A letter that has a quoted form is written so.
    return !(is_printable(letter) && letter != '\'' && letter != '\\');
  }
  return false;
}

// ---- Serials: L"..." ---------------------------------------------------------
// Printable ASCII as it is but " and \ after a backslash; every other
// character as \uXXXX, or \UXXXXXXXX past U+FFFF. One that runs on past
// longest_serial characters shows those, then ... after the quote.

void put_serial(std::string &out, const serial_text &serial, bool cut) {
  out += "L\"";
  const std::size_t count = std::min(serial.size(), longest_serial);
  for (const char32_t code : std::u32string_view(serial).substr(0, count)) {
    if (code == U'"' || code == U'\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (is_printable(code)) {
      out += static_cast<char>(code);
    } else if (code <= 0xFFFF) {
      out += "\\u";
      put_hex(out, code, 4);
    } else {
      out += "\\U";
      put_hex(out, code, 8);
    }
  }
  out += '"';
  if (cut || count < serial.size()) out += "...";
}

// A quoted text's end: the index after its closing quote, or npos.
std::size_t quoted_end(std::string_view text, std::size_t from) {
  for (std::size_t at = from + 1; at < text.size(); ++at) {
    if (text[at] == '\\')
      ++at;
    else if (text[at] == '"')
      return at + 1;
  }
  return std::string_view::npos;
}

// The serial's text; `what` names it in a message.
namespace {

bool is_lower_hex(char digit) {
  return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f');
}

// The character of the \uXXXX or \UXXXXXXXX escape at `body[at]`, and its
// length; a reason in `why` for one the writer never writes (an escape of
// what it writes as it is, the long form where the short fits, past
// Unicode, or a NUL, which would have ended the serial).
char32_t serial_escape(std::string_view body, std::size_t at, std::size_t &length,
                       const char *&why) {
  const char kind = at + 1 < body.size() ? body[at + 1] : '\0';
  if (kind == '"' || kind == '\\') {
    length = 2;
    return static_cast<char32_t>(kind);
  }
  const std::size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
  why = "a bad escape in the serial number";
  if (digits == 0 || at + 2 + digits > body.size()) return 0;
  std::uint32_t code = 0;
  for (std::size_t digit = 0; digit < digits; ++digit) {
    const char hex = body[at + 2 + digit];
    if (!is_lower_hex(hex)) return 0;
    code = code * 16 + static_cast<std::uint32_t>(hex_value(hex));
  }
  if (code == 0) {
    why = "a NUL inside the serial number";
    return 0;
  }
  if (is_printable(code) || (digits == 8 && code <= 0xFFFF) || code > 0x10FFFF)
    return 0;
  why = nullptr;
  length = 2 + digits;
  return static_cast<char32_t>(code);
}

}  // namespace

serial_text parse_serial(const cursor &at, std::size_t where,
                         std::string_view text, bool &cut, named what) {
  const auto bad = [&](const char *why) {
    at.fail_at(where, what.text() + ": " + why + ": " + shown(text));
  };
  constexpr std::string_view runs_on = "\"...";
  cut = text.size() > runs_on.size() &&
        text.substr(text.size() - runs_on.size()) == runs_on;
  if (cut) text.remove_suffix(runs_on.size() - 1);
  if (text.size() < 3 || text[0] != 'L' || text[1] != '"' || text.back() != '"')
    bad("not a serial number");
  serial_text serial;
  const std::string_view body = text.substr(2, text.size() - 3);
  for (std::size_t index = 0; index < body.size();) {
    const char byte = body[index];
    if (byte != '\\') {
      if (!is_printable(static_cast<unsigned char>(byte)) || byte == '"')
        bad("a character a serial is not written with");
      serial += static_cast<char32_t>(byte);
      ++index;
      continue;
    }
    std::size_t length = 0;
    const char *why = nullptr;
    const char32_t code = serial_escape(body, index, length, why);
    if (why != nullptr) bad(why);
    serial += code;
    index += length;
  }
  // Past the bound no writer writes, and a reader keeps: one line's serials
  // stay far inside its longest line.
  if (serial.size() > longest_serial || (cut && serial.size() != longest_serial)) {
    const std::string bound = std::to_string(longest_serial);
    bad((cut ? "a serial cut before its first " + bound + " characters"
             : "a serial of more than " + bound + " characters")
            .c_str());
  }
  return serial;
}

// A name slot: exactly its 9 bytes.
struct slot_bytes {
  name_slot &slot;
  std::size_t size = 0;
  using value_type = std::uint8_t;
  void push_back(std::uint8_t byte) {
    if (size < slot.size()) slot[size] = byte;
    ++size;
  }
};

void put_slots(std::string &out,
               const std::array<name_slot, ZELM_WHEEL_NAME_SLOTS> &slots,
               std::size_t count) {
  // Made in room of its own and appended at once: every byte may be an
  // escape, and a table's line holds a hundred of them.
  char text[ZELM_WHEEL_NAME_SLOTS * (ZELM_NAME_SLOT_SIZE * 4 + 3)];
  char *at = text;
  for (std::size_t index = 0; index < count && index < slots.size(); ++index) {
    if (index > 0) *at++ = ' ';
    *at++ = '"';
    for (const std::uint8_t byte : slots[index]) {
      if (is_printable(byte) && byte != '"' && byte != '\\') {
        *at++ = static_cast<char>(byte);
      } else {
        *at++ = '\\';
        *at++ = 'x';
        *at++ = hex_digits[byte >> 4U];
        *at++ = hex_digits[byte & 0xFU];
      }
    }
    *at++ = '"';
  }
  out.append(text, static_cast<std::size_t>(at - text));
}

void take_slot(cursor &at, name_slot &slot) {
  const std::size_t from = at.at();
  slot_bytes bytes{slot};
  take_bytes(at, bytes, "a name slot");
  if (bytes.size != slot.size())
    at.fail_at(from, "a name slot holds " + std::to_string(slot.size()) +
                         " bytes, not " + std::to_string(bytes.size));
}

// ---- Records -----------------------------------------------------------------
// A record's text is its fields in zelm.h's lists of them, "name=value " each,
// then "unread=" and the bytes that carry nothing, as hex: the status
//   report_id=10 homed=0 homing=0 moving=0 position=0 error=0 unread=00,00,00
// and the description likewise, its wheel_id a letter.

// The writer and the reader of every record name its fields `record.<field>`.
#define ZELM_FIELD_PUT(field, offset) text.add(#field, record.field);
#define ZELM_FIELD_TAKE(field, offset) take_field(at, #field, record.field, name);
#define ZELM_FIELD_KEY(field, offset) #field "= "
#define ZELM_UNREAD_BYTE(byte) record.byte,
#define ZELM_UNREAD_TAKE(byte) record.byte = unread[next++];
// NOLINTNEXTLINE(bugprone-macro-parentheses): a term of the sum it is in
#define ZELM_UNREAD_COUNT(byte) +1

constexpr std::size_t status_unread = 0 ZELM_STATUS_UNREAD(ZELM_UNREAD_COUNT);
constexpr std::size_t description_unread =
    0 ZELM_DESCRIPTION_UNREAD(ZELM_UNREAD_COUNT);

// Room for the longest record's text: each name, '=', six characters and a
// space, and the unread bytes, two digits and a comma each.
constexpr std::size_t record_room = 320;
// NOLINTNEXTLINE(bugprone-macro-parentheses): a term of the sum it is in
#define ZELM_FIELD_ROOM(field, offset) +(sizeof #field - 1 + 8)
constexpr std::size_t unread_room(std::size_t count) { return sizeof "unread=" - 1 + 3 * count; }
static_assert(0 ZELM_STATUS_FIELDS(ZELM_FIELD_ROOM) + unread_room(status_unread) <= record_room,
              "the status's text within the room a record's text is made in");
static_assert(0 ZELM_DESCRIPTION_FIELDS(ZELM_FIELD_ROOM) + unread_room(description_unread) <=
                  record_room,
              "the description's text within the room a record's text is made in");
#undef ZELM_FIELD_ROOM

// A record's text, made in room of its own and then appended at once: a
// status line is written for each of a wait's reads, millions in a long one.
class record_text {
 public:
  // A field: its name and '=', its value by its type (a number in the
  // type's range, or the wheel's identifier, a letter), a space.
  template <std::size_t size, typename value>
  void add(const char (&name)[size], value number) {
    std::memcpy(at_, name, size - 1);
    at_ += size - 1;
    *at_++ = '=';
    put(number);
    *at_++ = ' ';
  }
  template <std::size_t count>
  void unread(const std::uint8_t (&bytes)[count]) {
    constexpr char key[] = "unread=";
    std::memcpy(at_, key, sizeof key - 1);
    at_ += sizeof key - 1;
    for (std::size_t index = 0; index < count; ++index) {
      if (index > 0) *at_++ = ',';
      *at_++ = hex_digits[bytes[index] >> 4U];
      *at_++ = hex_digits[bytes[index] & 0xFU];
    }
  }
  void append_to(std::string &out) const {
    out.append(text_, static_cast<std::size_t>(at_ - text_));
  }

 private:
  void put(std::int16_t value) { at_ = std::to_chars(at_, std::end(text_), value).ptr; }
  void put(std::uint8_t value) { at_ = std::to_chars(at_, std::end(text_), value).ptr; }
  void put(signed char letter) {
    const auto code = static_cast<std::uint8_t>(letter);
    if (is_printable(code) && code != '\'' && code != '\\') {
      *at_++ = '\'';
      *at_++ = static_cast<char>(code);
      *at_++ = '\'';
    } else {
      *at_++ = '0';
      *at_++ = 'x';
      *at_++ = hex_digits[code >> 4U];
      *at_++ = hex_digits[code & 0xFU];
    }
  }

  // Written before it is read: not cleared.
  // cppcheck-suppress uninitMemberVarPrivate
  char text_[record_room];
  char *at_ = text_;
};

constexpr const char *status_keys = ZELM_STATUS_FIELDS(ZELM_FIELD_KEY) "unread=";
constexpr const char *description_keys =
    ZELM_DESCRIPTION_FIELDS(ZELM_FIELD_KEY) "unread=";

// A record as its reader's messages name it: its words, and its keys in
// their order.
struct record_words {
  const char *name;
  const char *keys;
};

constexpr record_words status_words{"the status", status_keys};
constexpr record_words description_words{"the description", description_keys};

template <typename number>
constexpr range range_of();
template <>
constexpr range range_of<std::int16_t>() {
  return int16;
}
template <>
constexpr range range_of<std::uint8_t>() {
  return int8u;
}

// "name=<decimal> " within the field's type.
template <std::size_t size, typename number>
void take_field(cursor &at, const char (&name)[size], number &into,
                const record_words &record) {
  constexpr std::size_t length = size - 1;
  if (!at.peek(name) || at.rest().size() <= length || at.rest()[length] != '=')
    at.fail(std::string(record.name) + " must be " + record.keys);
  at.skip(length + 1);
  const std::string_view value = at.until(' ');
  into = static_cast<number>(parse_int(at, std::string_view::npos, value,
                                       range_of<number>(), named{record.name, name}));
  if (!at.take_if(" ")) at.fail(std::string(record.name) + " must be " + record.keys);
}

// "name=<letter> ": the letter is three characters quoted, four as hex
// (' ' is one).
template <std::size_t size>
void take_field(cursor &at, const char (&name)[size], signed char &into,
                const record_words &record) {
  constexpr std::size_t length = size - 1;
  if (!at.peek(name) || at.rest().size() <= length || at.rest()[length] != '=')
    at.fail(std::string(record.name) + " must be " + record.keys);
  at.skip(length + 1);
  const std::size_t letter_length = at.peek("'") ? 3 : 4;
  std::uint8_t letter = 0;
  if (at.rest().size() < letter_length ||
      !parse_letter(at.rest().substr(0, letter_length), letter) ||
      (at.rest().size() > letter_length && at.rest()[letter_length] != ' '))
    at.fail(std::string(record.name) + "'s " + name +
            ": not a letter ('A', or 0x and two hex digits): " +
            shown(at.rest().substr(0, at.rest().find(' ', letter_length - 1))));
  at.skip(letter_length);
  into = static_cast<signed char>(letter);
  at.take(" ");
}

template <std::size_t count>
void take_unread(cursor &at, std::uint8_t (&bytes)[count], const record_words &record) {
  constexpr const char *count_words[] = {"no", "one", "two", "three", "four"};
  static_assert(count < std::size(count_words), "a word for the count");
  if (!at.take_if("unread="))
    at.fail(std::string(record.name) + " must be " + record.keys);
  const std::string_view rest = at.rest();
  const auto bad = [&] {
    at.fail(std::string(record.name) + "'s unread: not " + count_words[count] +
            " hex bytes: " + shown(rest.substr(0, rest.find(' '))));
  };
  for (std::size_t index = 0; index < count; ++index) {
    if (index > 0 && !at.take_if(",")) bad();
    const long value = take_hex_digits(at, 2);
    if (value < 0) bad();
    bytes[index] = static_cast<std::uint8_t>(value);
  }
}

void put_status(std::string &out, const wheel_status &record) {
  record_text text;
  ZELM_STATUS_FIELDS(ZELM_FIELD_PUT)
  const std::uint8_t unread[] = {ZELM_STATUS_UNREAD(ZELM_UNREAD_BYTE)};
  text.unread(unread);
  text.append_to(out);
}

// The plain form of a record's text, read in one pass: false at the first
// thing that does not fit it, which the careful reading then names.
struct plain_text {
  std::string_view text;
  std::size_t index = 0;

  // A key, compared at its known length.
  template <std::size_t size>
  bool key(const char (&name)[size]) {
    constexpr std::size_t length = size - 1;
    if (text.size() - index < length || std::memcmp(text.data() + index, name, length) != 0)
      return false;
    index += length;
    return true;
  }

  // A decimal of up to six digits and the space after it.
  bool number(range in, std::int64_t &into) {
    const std::size_t end = text.size();
    // Most are a digit alone: a flag, an error code.
    if (end - index >= 2 && text[index + 1] == ' ') {
      const unsigned one = static_cast<unsigned char>(text[index]) - unsigned{'0'};
      if (one <= 9 && static_cast<std::int64_t>(one) >= in.low &&
          static_cast<std::int64_t>(one) <= in.high) {
        into = one;
        index += 2;
        return true;
      }
    }
    const bool negative = index < end && text[index] == '-';
    const std::size_t first = index + (negative ? 1 : 0);
    const std::size_t last = std::min(end, first + 6);
    std::size_t digit = first;
    std::int64_t value = 0;
    while (digit < last) {
      const unsigned one = static_cast<unsigned char>(text[digit]) - unsigned{'0'};
      if (one > 9) break;
      value = value * 10 + static_cast<std::int64_t>(one);
      ++digit;
    }
    const std::size_t digits = digit - first;
    const bool leading_zero = digits > 0 && text[first] == '0' && (digits > 1 || negative);
    if (digits == 0 || leading_zero || digit >= end || text[digit] != ' ') return false;
    value = negative ? -value : value;
    if (value < in.low || value > in.high) return false;
    into = value;
    index = digit + 1;
    return true;
  }

  // "name=<decimal> " within the field's type.
  template <std::size_t size, typename field>
  bool field_of(const char (&name)[size], field &into) {
    std::int64_t value = 0;
    if (!key(name) || !number(range_of<field>(), value)) return false;
    into = static_cast<field>(value);
    return true;
  }

  // "aa,bb,cc", to the end or a space.
  template <std::size_t count>
  bool unread(std::uint8_t (&bytes)[count]) {
    const std::size_t size = count * 3 - 1;
    if (text.size() - index < size ||
        (text.size() > index + size && text[index + size] != ' '))
      return false;
    for (std::size_t byte = 0; byte < count; ++byte) {
      if (byte > 0 && text[index + byte * 3 - 1] != ',') return false;
      const char high = text[index + byte * 3];
      const char low = text[index + byte * 3 + 1];
      if (!is_lower_hex(high) || !is_lower_hex(low)) return false;
      bytes[byte] = static_cast<std::uint8_t>(hex_value(high) * 16 + hex_value(low));
    }
    index += size;
    return true;
  }
};

bool take_plain_status(std::string_view text, std::size_t &index, std::size_t from,
                       std::size_t until, wheel_status &status, std::size_t *starts) {
  plain_text plain{text, index};
  // The record whole, in memory: copied field by field it costs more than
  // the part or two read.
  wheel_status record;
  std::memcpy(&record, &status, sizeof record);
  std::uint8_t unread[status_unread];
  bool unread_read = false;
  std::size_t part = 0;
  // Each part from `from` until `until`, where it starts noted.
  const auto read_part = [&](const auto &read) {
    const std::size_t which = part++;
    if (which < from || which >= until) return true;
    starts[which] = plain.index;
    return read();
  };
#define ZELM_FIELD_PLAIN(field, offset) \
  read_part([&] { return plain.field_of(#field "=", record.field); }) &&
  if (!(ZELM_STATUS_FIELDS(ZELM_FIELD_PLAIN) read_part([&] {
          unread_read = true;
          return plain.key("unread=") && plain.unread(unread);
        })))
    return false;
#undef ZELM_FIELD_PLAIN
  if (unread_read) {
    std::size_t next = 0;
    ZELM_STATUS_UNREAD(ZELM_UNREAD_TAKE)
  }
  std::memcpy(&status, &record, sizeof record);
  index = plain.index;
  return true;
}

// The status as the writers write it, read in one pass; false, with
// nothing taken, for anything else, which the careful reading below then
// names. A trace of a long wait is millions of these.
bool take_plain_status(cursor &at, wheel_status &status) {
  std::size_t index = 0;
  std::size_t starts[status_parts];
  if (!take_plain_status(at.rest(), index, 0, status_parts, status, starts)) return false;
  at.skip(index);
  return true;
}

void take_status(cursor &at, wheel_status &record) {
  if (take_plain_status(at, record)) return;
  const record_words &name = status_words;
  record = wheel_status{};
  ZELM_STATUS_FIELDS(ZELM_FIELD_TAKE)
  std::uint8_t unread[status_unread];
  take_unread(at, unread, name);
  std::size_t next = 0;
  ZELM_STATUS_UNREAD(ZELM_UNREAD_TAKE)
}

void put_description(std::string &out, const wheel_description &record) {
  record_text text;
  ZELM_DESCRIPTION_FIELDS(ZELM_FIELD_PUT)
  const std::uint8_t unread[] = {ZELM_DESCRIPTION_UNREAD(ZELM_UNREAD_BYTE)};
  text.unread(unread);
  text.append_to(out);
}

void take_description(cursor &at, wheel_description &record) {
  const record_words &name = description_words;
  record = wheel_description{};
  ZELM_DESCRIPTION_FIELDS(ZELM_FIELD_TAKE)
  std::uint8_t unread[description_unread];
  take_unread(at, unread, name);
  std::size_t next = 0;
  ZELM_DESCRIPTION_UNREAD(ZELM_UNREAD_TAKE)
}

#undef ZELM_FIELD_PUT
#undef ZELM_FIELD_TAKE
#undef ZELM_FIELD_KEY
#undef ZELM_UNREAD_BYTE
#undef ZELM_UNREAD_TAKE
#undef ZELM_UNREAD_COUNT

// ---- Device lists: {word, word, serial} ... ----------------------------------

void put_devices(std::string &out, const call &made) {
  bool first = true;
  for (const device &entry : made.devices) {
    if (!first) out += ' ';
    first = false;
    out += '{';
    put_type_word(out, entry.type_id_1);
    out += ", ";
    put_type_word(out, entry.type_id_2);
    out += ", ";
    if (entry.null_serial)
      out += "null";
    else
      put_serial(out, entry.serial, entry.serial_cut);
    out += '}';
  }
  if (made.devices_cut) out += " ...";
}

namespace {

// One entry: {type word, type word, serial}.
device take_device(cursor &at) {
  const std::size_t from = at.at();
  at.take("{");
  device entry;
  for (std::uint16_t *word : {&entry.type_id_1, &entry.type_id_2}) {
    const std::size_t word_at = at.at();
    const std::string_view text = at.until(',');
    if (!parse_type_word(text, *word))
      at.fail_at(word_at, "not a type word (0x and four hex digits): " + shown(text));
    at.take(", ");
  }
  if (at.take_if("null")) {
    entry.null_serial = true;
  } else {
    const std::size_t serial_at = at.at();
    if (!at.peek("L\"")) at.fail_here("expected a serial number or null");
    std::size_t end = quoted_end(at.rest(), 1);
    if (end == std::string_view::npos) at.fail_at(serial_at, "unterminated quoted text");
    if (at.rest().substr(end, 3) == "...") end += 3;
    entry.serial = parse_serial(at, serial_at, at.rest().substr(0, end), entry.serial_cut,
                                named{"the device", "serial"});
    at.skip(end);
  }
  if (!at.take_if("}")) at.fail_at(from, "a device entry is {type word, type word, serial}");
  return entry;
}

// The "..." that ends a list cut after its longest_device_list entries.
void take_cut(cursor &at, const call &into) {
  if (into.devices.size() != longest_device_list)
    at.fail_here("a device list is cut only after " +
                 std::to_string(longest_device_list) + " entries, not after " +
                 std::to_string(into.devices.size()));
  at.skip(3);
  if (!at.done() && !at.peek(" !! ")) {
    static_cast<void>(at.take_if(" "));
    at.fail_here("the device list goes on after its '...' mark");
  }
}

}  // namespace

void take_devices(cursor &at, call &into) {
  into.devices.clear();
  into.devices_cut = false;
  while (!at.done() && !at.peek(" !! ")) {
    if (!into.devices.empty()) at.take(" ");
    if (at.peek("...")) {
      take_cut(at, into);
      into.devices_cut = true;
      return;
    }
    if (into.devices.size() == longest_device_list)
      at.fail_here("a device list shows at most " +
                   std::to_string(longest_device_list) +
                   " entries before its '...' mark");
    into.devices.push_back(take_device(at));
  }
  if (into.devices.empty()) at.fail_here("expected a device entry");
}

// ---- Arguments ----------------------------------------------------------------

void put_argument(std::string &out, const argument &given,
                  const serial_text &serial, bool serial_cut) {
  switch (given.kind) {
    case argument_kind::handle:
      out += given.handle == handle_name::wheel  ? "wheel"
             : given.handle == handle_name::null ? "null"
                                                 : "unknown";
      return;
    case argument_kind::list:
      switch (given.list.is) {
        case list_name::kind::list: out += "list"; return;
        case list_name::kind::entry: {
          out += "list entry ";
          char digits[24];
          const auto written =
              std::to_chars(digits, digits + sizeof digits, given.list.entry);
          out.append(digits, written.ptr);
          return;
        }
        case list_name::kind::null: out += "null"; return;
        case list_name::kind::unknown: out += "unknown"; return;
      }
      return;
    case argument_kind::type_word:
      put_type_word(out, static_cast<std::uint16_t>(given.number));
      return;
    case argument_kind::serial:
      if (given.serial == serial_shown::text)
        put_serial(out, serial, serial_cut);
      else
        out += given.serial == serial_shown::null ? "null" : "unread";
      return;
    case argument_kind::int32:
      put_int(out, given.number);
      return;
    case argument_kind::letter:
      put_letter(out, static_cast<std::uint8_t>(given.number));
      return;
  }
}

const char *kind_text(argument_kind kind) {
  switch (kind) {
    case argument_kind::handle: return "wheel, null or unknown";
    case argument_kind::list: return "list, list entry N, null or unknown";
    case argument_kind::type_word: return "a type word (0x and four hex digits)";
    case argument_kind::serial: return "L\"...\", null or unread";
    case argument_kind::int32: return "a 32-bit integer";
    case argument_kind::letter: return "a letter ('A', or 0x and two hex digits)";
  }
  return "";
}

namespace {

// The names of handles and lists, and false for any other text.
bool parse_handle(std::string_view text, handle_name &into) {
  if (text == "wheel") into = handle_name::wheel;
  else if (text == "null") into = handle_name::null;
  else if (text == "unknown") into = handle_name::unknown;
  else return false;
  return true;
}

bool parse_list(std::string_view text, list_name &into) {
  using kind = list_name::kind;
  if (text == "list") into = {kind::list, 0};
  else if (text == "null") into = {kind::null, 0};
  else if (text == "unknown") into = {kind::unknown, 0};
  else if (text.substr(0, 11) != "list entry ") return false;
  else {
    const std::string_view number = text.substr(11);
    const bool digits = !number.empty() && number.size() <= 20 && number[0] != '0' &&
                        number.find_first_not_of("0123456789") == std::string_view::npos;
    std::uint64_t entry = 0;
    if (!digits ||
        std::from_chars(number.data(), number.data() + number.size(), entry).ec !=
            std::errc{} ||
        entry < 2)
      return false;
    into = {kind::entry, entry};
  }
  return true;
}

}  // namespace

void parse_argument(const cursor &at, std::size_t where, std::string_view text,
                    argument &into, serial_text &serial, bool &serial_cut,
                    named what) {
  bool read = true;
  switch (into.kind) {
    case argument_kind::handle: read = parse_handle(text, into.handle); break;
    case argument_kind::list: read = parse_list(text, into.list); break;
    case argument_kind::type_word: {
      std::uint16_t word = 0;
      read = parse_type_word(text, word);
      into.number = word;
      break;
    }
    case argument_kind::serial:
      if (text == "null") {
        into.serial = serial_shown::null;
      } else if (text == "unread") {
        into.serial = serial_shown::unread;
      } else if (text.substr(0, 2) == "L\"") {
        into.serial = serial_shown::text;
        serial = parse_serial(at, where, text, serial_cut, what);
      } else {
        read = false;
      }
      break;
    case argument_kind::int32:
      into.number = parse_int(at, where, text, int32, what);
      break;
    case argument_kind::letter: {
      std::uint8_t letter = 0;
      read = parse_letter(text, letter);
      into.number = letter;
      break;
    }
  }
  if (!read)
    at.fail_at(where, what.text() + ": not " + kind_text(into.kind) + ": " + shown(text));
}


}  // namespace trace::text
