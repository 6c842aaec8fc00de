// Each text of a trace line is written by a put_ function and read back by
// the take_ function beside it: what one writes, the other takes, and
// nothing else.
#include "line.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace zelm_trace {

namespace {

// ---- Reading: a cursor over one line ---------------------------------------

class cursor {
 public:
  cursor(std::string_view text, std::uint64_t number)
      : text_(text), number_(number) {}

  [[noreturn]] void fail(const std::string &what) const {
    throw trace_error(number_, what);
  }
  // npos: a fault of a record's field, named by the field rather than by
  // its column.
  [[noreturn]] void fail_at(std::size_t at, const std::string &what) const {
    if (at == std::string_view::npos) fail(what);
    fail("column " + std::to_string(at + 1) + ": " + what);
  }
  [[noreturn]] void fail_here(const std::string &what) const {
    fail_at(at_, what);
  }

  [[nodiscard]] bool done() const { return at_ >= text_.size(); }
  [[nodiscard]] bool peek(std::string_view token) const {
    return text_.compare(at_, token.size(), token) == 0;
  }
  // A literal compared at its known length, for the lines read by millions.
  template <std::size_t size>
  [[nodiscard]] bool peek(const char (&token)[size]) const {
    constexpr std::size_t length = size - 1;
    if (text_.size() - at_ < length) return false;
    if constexpr (length <= 8) {
      // One word each: the compiler loads them, no call to compare.
      std::uint64_t have = 0;
      std::uint64_t want = 0;
      std::memcpy(&have, text_.data() + at_, length);
      std::memcpy(&want, token, length);
      return have == want;
    } else {
      for (std::size_t index = 0; index < length; ++index)
        if (text_[at_ + index] != token[index]) return false;
      return true;
    }
  }
  template <std::size_t size>
  bool take_if(const char (&token)[size]) {
    if (!peek(token)) return false;
    at_ += size - 1;
    return true;
  }
  [[nodiscard]] bool peek_char(char wanted) const {
    return at_ < text_.size() && text_[at_] == wanted;
  }
  bool take_if(std::string_view token) {
    if (!peek(token)) return false;
    at_ += token.size();
    return true;
  }
  void take(std::string_view token) {
    if (!take_if(token))
      fail_here("expected '" + std::string(token) + "'");
  }
  [[nodiscard]] std::size_t at() const { return at_; }
  void move_to(std::size_t at) { at_ = at; }
  [[nodiscard]] std::string_view rest() const { return text_.substr(at_); }
  [[nodiscard]] std::string_view slice(std::size_t from, std::size_t to) const {
    return text_.substr(from, to - from);
  }
  [[nodiscard]] char current() const { return text_[at_]; }
  void skip(std::size_t count) { at_ += count; }
  // The characters up to the first of `stops` (or the end), never further.
  // What it stops at is near, mostly: a plain loop, not a search call.
  std::string_view until(char stop) {
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] != stop) ++at_;
    return text_.substr(from, at_ - from);
  }
  [[nodiscard]] std::uint64_t number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::uint64_t number_;
};

bool is_printable(std::uint32_t code) { return code >= 0x20 && code < 0x7f; }

// What a message names: "the result", or "move_zelm's position". Made into
// text only for a message, not for every line read.
struct named {
  const char *what;
  const char *part = nullptr;
  [[nodiscard]] std::string text() const {
    return part == nullptr ? std::string(what) : std::string(what) + "'s " + part;
  }
};

constexpr const char *hex_digits = "0123456789abcdef";

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

void put_hex(std::string &out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += hex_digits[(value >> static_cast<unsigned>(shift)) & 0xFU];
}

// `digits` lower-case hex digits; -1 when they are not there.
long take_hex_digits(cursor &at, int digits) {
  const std::string_view text = at.rest();
  if (text.size() < static_cast<std::size_t>(digits)) return -1;
  long value = 0;
  for (int index = 0; index < digits; ++index) {
    const char digit = text[static_cast<std::size_t>(index)];
    if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f')))
      return -1;
    value = value * 16 + hex_value(digit);
  }
  at.skip(static_cast<std::size_t>(digits));
  return value;
}

// ---- Integers: decimal, no leading zeros, within the type's range -----------

void put_int(std::string &out, std::int64_t value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

struct range {
  std::int64_t low;
  std::int64_t high;
};
constexpr range int8u{0, 0xFF};
constexpr range int16{-0x8000, 0x7FFF};
constexpr range int32{std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max()};

std::string range_text(range in) {
  return "(" + std::to_string(in.low) + " to " + std::to_string(in.high) + ")";
}

// A decimal as the writers write it, ending where `text` ends.
std::int64_t parse_any_int(const cursor &at, std::size_t where,
                           std::string_view text, range in, named what);

// Most numbers are short and plain: read at once, the rest by the long way.
inline std::int64_t parse_int(const cursor &at, std::size_t where,
                              std::string_view text, range in, named what) {
  if (!text.empty() && text.size() <= 9 && text[0] != '-' &&
      (text[0] != '0' || text.size() == 1)) {
    std::int64_t value = 0;
    bool digits = true;
    for (const char digit : text) {
      digits = digits && digit >= '0' && digit <= '9';
      value = value * 10 + (digit - '0');
    }
    if (digits && value <= in.high && value >= in.low) return value;
  }
  return parse_any_int(at, where, text, in, what);
}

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
// character as \uXXXX, or \UXXXXXXXX past U+FFFF.

void put_serial(std::string &out, const serial_text &serial) {
  out += "L\"";
  for (const char32_t code : serial) {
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
serial_text parse_serial(const cursor &at, std::size_t where,
                         std::string_view text, named what) {
  const auto bad = [&](const char *why) {
    at.fail_at(where, what.text() + ": " + why + ": " + shown(text));
  };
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
    const char kind = index + 1 < body.size() ? body[index + 1] : '\0';
    if (kind == '"' || kind == '\\') {
      serial += static_cast<char32_t>(kind);
      index += 2;
      continue;
    }
    const std::size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || index + 2 + digits > body.size())
      bad("a bad escape in the serial number");
    std::uint32_t code = 0;
    for (std::size_t digit = 0; digit < digits; ++digit) {
      const char hex = body[index + 2 + digit];
      if (!((hex >= '0' && hex <= '9') || (hex >= 'a' && hex <= 'f')))
        bad("a bad escape in the serial number");
      code = code * 16 + static_cast<std::uint32_t>(hex_value(hex));
    }
    // Only what the writer writes: no escape for what it writes as it is,
    // the short form where it fits, nothing past Unicode, and no NUL, which
    // would have ended the serial.
    if (code == 0) bad("a NUL inside the serial number");
    if ((is_printable(code)) || (digits == 8 && code <= 0xFFFF) ||
        code > 0x10FFFF)
      bad("a bad escape in the serial number");
    serial += static_cast<char32_t>(code);
    index += 2 + digits;
  }
  return serial;
}

// ---- Bytes: "..." (name slots, the header's texts) -------------------------
// Printable ASCII as it is but " and \, every other byte as \xNN.

void put_byte(std::string &out, std::uint8_t byte) {
  if (is_printable(byte) && byte != '"' && byte != '\\') {
    out += static_cast<char>(byte);
  } else {
    out += "\\x";
    put_hex(out, byte, 2);
  }
}

template <typename bytes>
void put_bytes(std::string &out, const bytes &text) {
  out += '"';
  for (const auto byte : text) put_byte(out, static_cast<std::uint8_t>(byte));
  out += '"';
}

// The bytes of a "..." text at the cursor, appended to `into`.
template <typename bytes>
void take_bytes(cursor &at, bytes &into, const char *what) {
  const std::size_t from = at.at();
  if (!at.take_if("\""))
    at.fail_here(std::string("expected a quoted text (") + what + ")");
  for (;;) {
    if (at.done())
      at.fail_at(from, std::string("unterminated quoted text (") + what + ")");
    const char byte = at.current();
    if (byte == '"') {
      at.skip(1);
      return;
    }
    if (byte == '\\') {
      at.skip(1);
      if (!at.take_if("x")) at.fail_here(std::string("a bad escape in ") + what);
      const long value = take_hex_digits(at, 2);
      if (value < 0) at.fail_here(std::string("a bad escape in ") + what);
      const auto code = static_cast<std::uint8_t>(value);
      if (is_printable(code) && code != '"' && code != '\\')
        at.fail_at(at.at() - 4, std::string("a bad escape in ") + what);
      into.push_back(static_cast<typename bytes::value_type>(code));
      continue;
    }
    if (!is_printable(static_cast<unsigned char>(byte)))
      at.fail_here(std::string("a bad byte in ") + what);
    into.push_back(static_cast<typename bytes::value_type>(byte));
    at.skip(1);
  }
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

void take_slot(cursor &at, name_slot &slot) {
  const std::size_t from = at.at();
  slot_bytes bytes{slot};
  take_bytes(at, bytes, "a name slot");
  if (bytes.size != slot.size())
    at.fail_at(from, "a name slot holds " + std::to_string(slot.size()) +
                         " bytes, not " + std::to_string(bytes.size));
}

// ---- Records -----------------------------------------------------------------

void put_field(std::string &out, const char *name, std::int64_t value) {
  out += name;
  out += '=';
  put_int(out, value);
  out += ' ';
}

void put_unread(std::string &out, std::uint8_t first, std::uint8_t second,
                std::uint8_t third) {
  out += "unread=";
  put_hex(out, first, 2);
  out += ',';
  put_hex(out, second, 2);
  out += ',';
  put_hex(out, third, 2);
}

constexpr const char *status_keys =
    "report_id= homed= homing= moving= position= error= unread=";
constexpr const char *description_keys =
    "report_id= firmware_major= firmware_minor= firmware_revision= "
    "filter_count= wheel_id= centering_offset= unread=";

const char *keys_of(const char *record) {
  return std::strcmp(record, "the status") == 0 ? status_keys : description_keys;
}

// "name=<decimal> " within the field's type.
template <std::size_t size>
std::int64_t take_field(cursor &at, const char (&name)[size], range in,
                        const char *record) {
  constexpr std::size_t length = size - 1;
  if (!at.peek(name) || at.rest().size() <= length || at.rest()[length] != '=')
    at.fail(std::string(record) + " must be " + keys_of(record));
  at.skip(length + 1);
  const std::string_view value = at.until(' ');
  const std::int64_t number =
      parse_int(at, std::string_view::npos, value, in, named{record, name});
  if (!at.take_if(" ")) at.fail(std::string(record) + " must be " + keys_of(record));
  return number;
}

void take_unread(cursor &at, std::uint8_t (&bytes)[3], const char *record) {
  if (!at.take_if("unread="))
    at.fail(std::string(record) + " must be " + keys_of(record));
  const std::string_view rest = at.rest();
  const auto bad = [&] {
    at.fail(std::string(record) + "'s unread: not three hex bytes: " +
            shown(rest.substr(0, rest.find(' '))));
  };
  for (int index = 0; index < 3; ++index) {
    if (index > 0 && !at.take_if(",")) bad();
    const long value = take_hex_digits(at, 2);
    if (value < 0) bad();
    bytes[index] = static_cast<std::uint8_t>(value);
  }
}

void put_status(std::string &out, const wheel_status &status) {
  put_field(out, "report_id", status.report_id);
  put_field(out, "homed", status.homed);
  put_field(out, "homing", status.homing);
  put_field(out, "moving", status.moving);
  put_field(out, "position", status.position);
  put_field(out, "error", status.error);
  put_unread(out, status.reserved_5, status.reserved_10[0],
             status.reserved_10[1]);
}

// The status as the writers write it, read in one pass; false, with
// nothing taken, for anything else, which the careful reading below then
// names. A trace of a long wait is millions of these.
bool take_plain_status(cursor &at, wheel_status &status) {
  const std::string_view text = at.rest();
  std::size_t index = 0;
  const auto key = [&](const char *name, std::size_t length) {
    if (text.size() - index < length) return false;
    for (std::size_t letter = 0; letter < length; ++letter)
      if (text[index + letter] != name[letter]) return false;
    index += length;
    return true;
  };
  const auto number = [&](std::int64_t low, std::int64_t high, std::int64_t &into) {
    const bool negative = index < text.size() && text[index] == '-';
    std::size_t digit = index + (negative ? 1 : 0);
    const std::size_t first = digit;
    std::int64_t value = 0;
    while (digit < text.size() && digit - first < 6 && text[digit] >= '0' &&
           text[digit] <= '9')
      value = value * 10 + (text[digit++] - '0');
    const std::size_t digits = digit - first;
    if (digits == 0 || (text[first] == '0' && (digits > 1 || negative)) ||
        digit >= text.size() || text[digit] != ' ')
      return false;
    value = negative ? -value : value;
    if (value < low || value > high) return false;
    into = value;
    index = digit + 1;
    return true;
  };
  std::int64_t fields[6];
  if (!(key("report_id=", 10) && number(-0x8000, 0x7FFF, fields[0]) &&
        key("homed=", 6) && number(0, 0xFF, fields[1]) && key("homing=", 7) &&
        number(0, 0xFF, fields[2]) && key("moving=", 7) &&
        number(0, 0xFF, fields[3]) && key("position=", 9) &&
        number(-0x8000, 0x7FFF, fields[4]) && key("error=", 6) &&
        number(-0x8000, 0x7FFF, fields[5]) && key("unread=", 7)))
    return false;
  if (text.size() - index < 8 || text[index + 2] != ',' || text[index + 5] != ',' ||
      (text.size() > index + 8 && text[index + 8] != ' '))
    return false;
  std::uint8_t unread[3];
  for (int byte = 0; byte < 3; ++byte) {
    const char high = text[index + static_cast<std::size_t>(byte) * 3];
    const char low = text[index + static_cast<std::size_t>(byte) * 3 + 1];
    const auto lower_hex = [](char digit) {
      return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f');
    };
    if (!lower_hex(high) || !lower_hex(low)) return false;
    unread[byte] = static_cast<std::uint8_t>(hex_value(high) * 16 + hex_value(low));
  }
  status = wheel_status{};
  status.report_id = static_cast<std::int16_t>(fields[0]);
  status.homed = static_cast<std::uint8_t>(fields[1]);
  status.homing = static_cast<std::uint8_t>(fields[2]);
  status.moving = static_cast<std::uint8_t>(fields[3]);
  status.position = static_cast<std::int16_t>(fields[4]);
  status.error = static_cast<std::int16_t>(fields[5]);
  status.reserved_5 = unread[0];
  status.reserved_10[0] = unread[1];
  status.reserved_10[1] = unread[2];
  at.skip(index + 8);
  return true;
}

void take_status(cursor &at, wheel_status &status) {
  if (take_plain_status(at, status)) return;
  constexpr const char *record = "the status";
  status = wheel_status{};
  status.report_id =
      static_cast<std::int16_t>(take_field(at, "report_id", int16, record));
  status.homed = static_cast<std::uint8_t>(take_field(at, "homed", int8u, record));
  status.homing =
      static_cast<std::uint8_t>(take_field(at, "homing", int8u, record));
  status.moving =
      static_cast<std::uint8_t>(take_field(at, "moving", int8u, record));
  status.position =
      static_cast<std::int16_t>(take_field(at, "position", int16, record));
  status.error = static_cast<std::int16_t>(take_field(at, "error", int16, record));
  std::uint8_t unread[3];
  take_unread(at, unread, record);
  status.reserved_5 = unread[0];
  status.reserved_10[0] = unread[1];
  status.reserved_10[1] = unread[2];
}

void put_description(std::string &out, const wheel_description &description) {
  put_field(out, "report_id", description.report_id);
  put_field(out, "firmware_major", description.firmware_major);
  put_field(out, "firmware_minor", description.firmware_minor);
  put_field(out, "firmware_revision", description.firmware_revision);
  put_field(out, "filter_count", description.filter_count);
  out += "wheel_id=";
  put_letter(out, static_cast<std::uint8_t>(description.wheel_id));
  out += ' ';
  put_field(out, "centering_offset", description.centering_offset);
  put_unread(out, description.reserved_11, description.reserved_14[0],
             description.reserved_14[1]);
}

void take_description(cursor &at, wheel_description &description) {
  constexpr const char *record = "the description";
  description = wheel_description{};
  const auto field = [&](const auto &name) {
    return static_cast<std::int16_t>(take_field(at, name, int16, record));
  };
  description.report_id = field("report_id");
  description.firmware_major = field("firmware_major");
  description.firmware_minor = field("firmware_minor");
  description.firmware_revision = field("firmware_revision");
  description.filter_count = field("filter_count");
  if (!at.take_if("wheel_id="))
    at.fail(std::string(record) + " must be " + description_keys);
  // The letter is three characters quoted, four as hex: ' ' is one.
  const std::size_t length = at.peek("'") ? 3 : 4;
  std::uint8_t letter = 0;
  if (at.rest().size() < length ||
      !parse_letter(at.rest().substr(0, length), letter) ||
      (at.rest().size() > length && at.rest()[length] != ' '))
    at.fail(std::string(record) +
            "'s wheel_id: not a letter ('A', or 0x and two hex digits): " +
            shown(at.rest().substr(0, at.rest().find(' ', length - 1))));
  at.skip(length);
  description.wheel_id = static_cast<signed char>(letter);
  at.take(" ");
  description.centering_offset = field("centering_offset");
  std::uint8_t unread[3];
  take_unread(at, unread, record);
  description.reserved_11 = unread[0];
  description.reserved_14[0] = unread[1];
  description.reserved_14[1] = unread[2];
}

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
      put_serial(out, entry.serial);
    out += '}';
  }
  if (made.devices_cut) out += " ...";
}

void take_devices(cursor &at, call &into) {
  into.devices.clear();
  into.devices_cut = false;
  while (!at.done() && !at.peek(" !! ")) {
    if (!into.devices.empty()) at.take(" ");
    if (at.peek("...")) {
      if (into.devices.size() != longest_device_list)
        at.fail_here("a device list is cut only after " +
                     std::to_string(longest_device_list) + " entries, not after " +
                     std::to_string(into.devices.size()));
      at.skip(3);
      into.devices_cut = true;
      if (!at.done() && !at.peek(" !! ")) {
        static_cast<void>(at.take_if(" "));
        at.fail_here("the device list goes on after its '...' mark");
      }
      return;
    }
    if (into.devices.size() == longest_device_list)
      at.fail_here("a device list shows at most " +
                   std::to_string(longest_device_list) +
                   " entries before its '...' mark");
    const std::size_t from = at.at();
    at.take("{");
    device entry;
    for (std::uint16_t *word : {&entry.type_id_1, &entry.type_id_2}) {
      const std::size_t word_at = at.at();
      const std::string_view text = at.until(',');
      if (!parse_type_word(text, *word))
        at.fail_at(word_at, "not a type word (0x and four hex digits): " +
                                shown(text));
      at.take(", ");
    }
    if (at.take_if("null")) {
      entry.null_serial = true;
    } else {
      const std::size_t serial_at = at.at();
      if (!at.peek("L\"")) at.fail_here("expected a serial number or null");
      const std::size_t end = quoted_end(at.rest(), 1);
      if (end == std::string_view::npos)
        at.fail_at(serial_at, "unterminated quoted text");
      entry.serial = parse_serial(at, serial_at, at.rest().substr(0, end),
                                  named{"the device", "serial"});
      at.skip(end);
    }
    if (!at.take_if("}"))
      at.fail_at(from, "a device entry is {type word, type word, serial}");
    into.devices.push_back(std::move(entry));
  }
  if (into.devices.empty()) at.fail_here("expected a device entry");
}

// ---- Arguments ----------------------------------------------------------------

void put_argument(std::string &out, const argument &given,
                  const serial_text &serial) {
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
        put_serial(out, serial);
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

void parse_argument(const cursor &at, std::size_t where, std::string_view text,
                    argument &into, serial_text &serial, named what) {
  const auto refuse = [&] {
    at.fail_at(where,
               what.text() + ": not " + kind_text(into.kind) + ": " + shown(text));
  };
  switch (into.kind) {
    case argument_kind::handle:
      if (text == "wheel")
        into.handle = handle_name::wheel;
      else if (text == "null")
        into.handle = handle_name::null;
      else if (text == "unknown")
        into.handle = handle_name::unknown;
      else
        refuse();
      return;
    case argument_kind::list: {
      if (text == "list") {
        into.list = {list_name::kind::list, 0};
      } else if (text == "null") {
        into.list = {list_name::kind::null, 0};
      } else if (text == "unknown") {
        into.list = {list_name::kind::unknown, 0};
      } else if (text.substr(0, 11) == "list entry ") {
        const std::string_view number = text.substr(11);
        const bool digits =
            !number.empty() && number.size() <= 20 && number[0] != '0' &&
            number.find_first_not_of("0123456789") == std::string_view::npos;
        std::uint64_t entry = 0;
        if (!digits ||
            std::from_chars(number.data(), number.data() + number.size(), entry)
                    .ec != std::errc{} ||
            entry < 2)
          refuse();
        into.list = {list_name::kind::entry, entry};
      } else {
        refuse();
      }
      return;
    }
    case argument_kind::type_word: {
      std::uint16_t word = 0;
      if (!parse_type_word(text, word)) refuse();
      into.number = word;
      return;
    }
    case argument_kind::serial:
      if (text == "null") {
        into.serial = serial_shown::null;
      } else if (text == "unread") {
        into.serial = serial_shown::unread;
      } else if (text.substr(0, 2) == "L\"") {
        into.serial = serial_shown::text;
        serial = parse_serial(at, where, text, what);
      } else {
        refuse();
      }
      return;
    case argument_kind::int32:
      into.number = parse_int(at, where, text, int32, what);
      return;
    case argument_kind::letter: {
      std::uint8_t letter = 0;
      if (!parse_letter(text, letter)) refuse();
      into.number = letter;
      return;
    }
  }
}

// ---- Calls ----------------------------------------------------------------------

void put_call(std::string &out, const call &made) {
  const operation_shape &of = shape(made.op);
  out += of.name;
  out += '(';
  for (std::size_t index = 0; index < made.argument_count; ++index) {
    if (index > 0) out += ", ";
    put_argument(out, made.arguments[index], made.serial);
  }
  out += ')';
}

zelm_operation operation_named(std::string_view name) {
  static const auto names = [] {
    std::array<std::string_view, ZELM_OPERATION_COUNT> all{};
    for (int index = 0; index < ZELM_OPERATION_COUNT; ++index)
      all[static_cast<std::size_t>(index)] =
          shape(static_cast<zelm_operation>(index)).name;
    return all;
  }();
  for (std::size_t index = 0; index < names.size(); ++index)
    if (names[index] == name) return static_cast<zelm_operation>(index);
  return ZELM_OPERATION_COUNT;
}

std::string takes_text(const operation_shape &of) {
  if (of.argument_count == 0) return "no arguments";
  std::string names;
  for (std::size_t index = 0; index < of.argument_count; ++index)
    names += (index > 0 ? ", " : "") + of.argument_names[index];
  return std::to_string(of.argument_count) +
         (of.argument_count == 1 ? " argument (" : " arguments (") + names + ")";
}

// The operation and its arguments, up to and with the closing parenthesis.
// The last calls read, by the text that names them: a trace repeats a few
// calls (a status read, its note) millions of times, and each is parsed once.
struct known_call {
  std::string text;  // "get_zelm_status(wheel)"
  call parsed;
};
constexpr std::size_t calls_kept = 4;
thread_local std::array<known_call, calls_kept> known_calls;
thread_local std::size_t next_known = 0;

bool take_known_call(cursor &at, call &into) {
  const std::string_view rest = at.rest();
  for (const known_call &known : known_calls) {
    const std::size_t size = known.text.size();
    if (size == 0 || rest.size() < size || rest[size - 1] != ')' ||
        (rest.size() > size && rest[size] != ' ' && rest[size] != ':'))
      continue;
    std::size_t same = 0;
    while (same < size && rest[same] == known.text[same]) ++same;
    if (same != size) continue;
    into.op = known.parsed.op;
    into.argument_count = known.parsed.argument_count;
    into.arguments = known.parsed.arguments;
    into.serial.clear();
    into.devices.clear();
    into.devices_cut = false;
    at.skip(size);
    return true;
  }
  return false;
}

void take_new_call(cursor &at, call &into);

void take_call(cursor &at, call &into) {
  if (take_known_call(at, into)) return;
  const std::size_t from = at.at();
  take_new_call(at, into);
  // A serial is kept out: a call that names one is seldom repeated.
  if (into.op == zelm_operation_open_zelm) return;
  known_call &kept = known_calls[next_known];
  next_known = (next_known + 1) % calls_kept;
  kept.text.assign(at.slice(from, at.at()));
  kept.parsed.op = into.op;
  kept.parsed.argument_count = into.argument_count;
  kept.parsed.arguments = into.arguments;
}

void take_new_call(cursor &at, call &into) {
  const std::string_view rest = at.rest();
  std::size_t open = 0;
  while (open < rest.size() && rest[open] != '(') ++open;
  const zelm_operation op = open == rest.size()
                                ? ZELM_OPERATION_COUNT
                                : operation_named(rest.substr(0, open));
  if (op == ZELM_OPERATION_COUNT)
    at.fail("not a call of the wheel library or a pause");
  into.op = op;
  // The line is read into a call that held the one before: what this one
  // does not fill must not linger.
  into.serial.clear();
  into.devices.clear();
  into.devices_cut = false;
  const operation_shape &of = shape(op);
  at.skip(open + 1);
  const std::size_t arguments_at = at.at();

  // The arguments' texts, split at ", " outside quotes.
  std::array<std::pair<std::size_t, std::size_t>, 4> parts{};
  std::size_t count = 0;
  std::size_t start = at.at();
  const std::string_view line = at.slice(0, at.at() + at.rest().size());
  std::size_t index = at.at();
  for (;;) {
    if (index >= line.size()) at.fail_at(arguments_at, "expected ')'");
    const char byte = line[index];
    if (byte == '"' || (byte == 'L' && index + 1 < line.size() &&
                        line[index + 1] == '"')) {
      const std::size_t end = quoted_end(line, byte == 'L' ? index + 1 : index);
      if (end == std::string_view::npos)
        at.fail_at(index, "unterminated quoted text");
      index = end;
      continue;
    }
    if (byte == '\'') {
      if (index + 2 >= line.size() || line[index + 2] != '\'')
        at.fail_at(index, "a letter is one character in single quotes");
      index += 3;
      continue;
    }
    const bool ends = byte == ')';
    if (ends || (byte == ',' && index + 1 < line.size() && line[index + 1] == ' ')) {
      if (count < parts.size()) parts[count] = {start, index};
      ++count;
      if (ends) break;
      index += 2;
      start = index;
      continue;
    }
    ++index;
  }
  if (count == 1 && parts[0].first == parts[0].second) count = 0;
  if (count != of.argument_count)
    at.fail_at(arguments_at, std::string(of.name) + " takes " + takes_text(of) +
                                 ", the line shows " + std::to_string(count));
  into.argument_count = count;
  for (std::size_t argument_index = 0; argument_index < count; ++argument_index) {
    argument &given = into.arguments[argument_index];
    given = argument{};
    given.kind = of.arguments[argument_index];
    const auto [begin, end] = parts[argument_index];
    parse_argument(at, begin, line.substr(begin, end - begin), given, into.serial,
                   named{of.name, of.argument_names[argument_index].c_str()});
  }
  at.move_to(index + 1);
}

void put_result(std::string &out, const call &made) {
  switch (shape(made.op).result) {
    case result_kind::list: out += made.null_result ? "null" : "list"; return;
    case result_kind::handle: out += made.null_result ? "null" : "wheel"; return;
    case result_kind::int32: put_int(out, made.value); return;
  }
}

void take_result(cursor &at, call &into) {
  const std::size_t from = at.at();
  const std::string_view rest = at.rest();
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != ' ') ++end;
  const std::string_view text = rest.substr(0, end);
  into.value = 0;
  into.null_result = false;
  switch (shape(into.op).result) {
    case result_kind::list:
    case result_kind::handle: {
      const char *some = shape(into.op).result == result_kind::list ? "list" : "wheel";
      if (text == "null")
        into.null_result = true;
      else if (text != some)
        at.fail_at(from, std::string("the result: not ") + some + " or null: " +
                             shown(text));
      break;
    }
    case result_kind::int32:
      into.value = static_cast<std::int32_t>(
          parse_int(at, from, text, int32, named{"the result"}));
      break;
  }
  at.skip(end);
}

void put_contents(std::string &out, const call &made) {
  switch (shape(made.op).contents) {
    case contents_kind::none: return;
    case contents_kind::device_list: put_devices(out, made); return;
    case contents_kind::status: put_status(out, made.status); return;
    case contents_kind::description:
      put_description(out, made.description);
      return;
    case contents_kind::wheel_names:
    case contents_kind::filter_names: {
      const std::size_t count = slot_count(shape(made.op).contents);
      for (std::size_t slot = 0; slot < count; ++slot) {
        if (slot > 0) out += ' ';
        put_bytes(out, made.slots[slot]);
      }
      return;
    }
  }
}

void take_contents(cursor &at, call &into) {
  const operation_shape &of = shape(into.op);
  switch (of.contents) {
    case contents_kind::none:
      at.fail(std::string(of.name) + " fills nothing, yet the line shows contents");
    case contents_kind::device_list:
      if (into.null_result)
        at.fail("enumerate_wheels returned null, yet the line shows a device list");
      take_devices(at, into);
      return;
    case contents_kind::status:
    case contents_kind::description:
      if (into.value < 0)
        at.fail(std::string(of.name) + " failed, yet the line shows its record");
      if (of.contents == contents_kind::status)
        take_status(at, into.status);
      else
        take_description(at, into.description);
      return;
    case contents_kind::wheel_names:
    case contents_kind::filter_names: {
      const std::size_t count = slot_count(of.contents);
      for (std::size_t slot = 0; slot < count; ++slot) {
        if (slot > 0 && !at.take_if(" ")) {
          at.fail(std::string(of.name) + " fills " + std::to_string(count) +
                  " name slots, the line shows " + std::to_string(slot));
        }
        if (!at.peek("\"")) at.fail_here("expected a quoted name slot");
        take_slot(at, into.slots[slot]);
      }
      if (at.peek(" \""))
        at.fail(std::string(of.name) + " fills " + std::to_string(count) +
                " name slots, the line shows more");
      return;
    }
  }
}

// ---- Time stamps ----------------------------------------------------------------

constexpr std::int64_t micros_per_second = 1000000;
// Seconds of up to 13 digits, and within 64 bits of microseconds.
constexpr std::size_t longest_seconds = 13;

void put_stamp(std::string &out, std::int64_t micros) {
  put_int(out, micros / micros_per_second);
  out += '.';
  char digits[8];
  std::int64_t fraction = micros % micros_per_second;
  for (int index = 5; index >= 0; --index) {
    digits[index] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(digits, 6);
}

std::int64_t take_stamp(cursor &at) {
  const std::string_view text = at.rest();
  const auto none = [&] {
    at.fail("no time stamp (seconds with six decimals, then a space)");
  };
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos || point == 0 || point > longest_seconds ||
      (text[0] == '0' && point > 1) || text.size() < point + 8 ||
      text[point + 7] != ' ')
    none();
  std::uint64_t micros = 0;
  for (std::size_t index = 0; index < point + 7; ++index) {
    if (index == point) continue;
    if (text[index] < '0' || text[index] > '9') none();
    micros = micros * 10 + static_cast<std::uint64_t>(text[index] - '0');
  }
  if (micros > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    at.fail("the time stamp " + std::string(text.substr(0, point + 7)) +
            " is out of range");
  at.skip(point + 8);
  return static_cast<std::int64_t>(micros);
}

// ---- The header -------------------------------------------------------------------

// A token of the header: printable ASCII without spaces or quotes.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char byte : text)
    if (!is_printable(static_cast<unsigned char>(byte)) || byte == ' ' ||
        byte == '"')
      return false;
  return true;
}

void take_key(cursor &at, const char *key) {
  const std::size_t from = at.at();
  if (!at.take_if(key) || !at.take_if("="))
    at.fail_at(from, std::string("the run's header: expected ") + key + "=");
}

std::string take_token(cursor &at, const char *key) {
  take_key(at, key);
  const std::size_t from = at.at();
  const std::string_view text = at.until(' ');
  if (!is_token(text))
    at.fail_at(from, std::string("the run's header: ") + key + ": not a word: " +
                         shown(text));
  return std::string(text);
}

void take_text(cursor &at, const char *key, std::string &into) {
  take_key(at, key);
  into.clear();
  take_bytes(at, into, key);
}

void take_header(cursor &at, run_header &into) {
  into = run_header{};
  take_key(at, "format");
  const std::size_t format_at = at.at();
  const std::string_view format = at.until(' ');
  into.format = static_cast<int>(
      parse_int(at, format_at, format, {1, 1000000}, named{"the run's format"}));
  if (into.format != format_version)
    at.fail_at(format_at, "a trace of format " + std::to_string(into.format) +
                              ", which this reader does not know (it reads "
                              "format " +
                              std::to_string(format_version) + ")");
  at.take(" ");
  into.writer = take_token(at, "writer");
  at.take(" ");
  into.version = take_token(at, "version");
  at.take(" ");
  take_key(at, "pid");
  const std::size_t pid_at = at.at();
  const std::string_view pid = at.until(' ');
  into.pid = parse_int(at, pid_at, pid,
                       {0, std::numeric_limits<std::int64_t>::max()},
                       named{"the pid"});
  at.take(" ");
  into.date = take_token(at, "date");
  at.take(" ");
  take_text(at, "platform", into.platform);
  at.take(" ");
  take_text(at, "program", into.program);
  at.take(" ");
  take_text(at, "library", into.library);
  at.take(" ");
  take_text(at, "library_version", into.library_version);
  at.take(" ");
  const std::string shared = take_token(at, "shared");
  if (shared != "yes" && shared != "no")
    at.fail_at(at.at() - shared.size(), "the run's header: shared: not yes or no");
  into.shared = shared == "yes";
  if (!at.done()) at.fail_here("unexpected text after the run's header");
}

// A call's line after its time stamp: the call, its result, what it
// filled and any mark.
void take_whole_call(cursor &at, call &made) {
  take_call(at, made);
  at.take(" = ");
  take_result(at, made);
  made.has_contents = false;
  made.fault.clear();
  if (at.take_if(" -> ")) {
    take_contents(at, made);
    made.has_contents = true;
  } else if (shape(made.op).contents == contents_kind::device_list &&
             !made.null_result) {
    at.fail("enumerate_wheels returned list, yet the line shows no device list");
  }
  if (at.take_if(" !! ")) {
    const std::string_view reason = at.rest();
    if (reason.empty()) at.fail_here("a contract mark without its reason");
    made.fault.assign(reason);
  } else if (!at.done()) {
    at.fail_here("unexpected text after the result");
  }
}

}  // namespace

// ---- The writers ------------------------------------------------------------------

std::string call_text(const call &made) {
  std::string out;
  put_call(out, made);
  return out;
}

std::string call_line(const call &made) {
  std::string out;
  out.reserve(made.has_contents ? 160 : 48);
  put_call(out, made);
  out += " = ";
  put_result(out, made);
  if (made.has_contents) {
    out += " -> ";
    put_contents(out, made);
  }
  if (!made.fault.empty()) {
    out += " !! ";
    out += made.fault;
  }
  return out;
}

std::string calling_line(const call &made) {
  std::string out = "calling: ";
  put_call(out, made);
  return out;
}

std::string crash_line(std::string_view call_text, std::string_view what) {
  std::string out = "crash: ";
  out += call_text;
  out += ": ";
  out += what;
  return out;
}

std::string header_line(const run_header &header) {
  std::string out = "run: format=";
  put_int(out, header.format);
  out += " writer=" + header.writer + " version=" + header.version + " pid=";
  put_int(out, header.pid);
  out += " date=" + header.date + " platform=";
  put_bytes(out, header.platform);
  out += " program=";
  put_bytes(out, header.program);
  out += " library=";
  put_bytes(out, header.library);
  out += " library_version=";
  put_bytes(out, header.library_version);
  out += header.shared ? " shared=yes" : " shared=no";
  return out;
}

std::string no_library_line(std::string_view reason) {
  std::string out = "no library: ";
  put_bytes(out, reason);
  return out;
}

std::string pause_line(std::uint32_t milliseconds) {
  std::string out = "Sleep(";
  put_int(out, milliseconds);
  out += ')';
  return out;
}

std::string stamp_text(std::int64_t micros) {
  std::string out;
  put_stamp(out, micros);
  return out;
}

std::string shown(std::string_view text, std::size_t longest) {
  std::string out;
  const bool cut = text.size() > longest;
  if (cut) text = text.substr(0, longest > 3 ? longest - 3 : 0);
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (is_printable(code)) {
      out += byte;
    } else {
      out += "\\x";
      put_hex(out, code, 2);
    }
  }
  if (cut) out += "...";
  return out;
}

trace_error::trace_error(std::uint64_t number, const std::string &reason)
    : std::runtime_error("line " + std::to_string(number) + ": " + reason),
      number_(number),
      reason_(reason) {}

// ---- The reader --------------------------------------------------------------------

std::int64_t parse_stamp(std::string_view text, std::uint64_t number,
                         std::size_t &after) {
  cursor at(text, number);
  const std::int64_t micros = take_stamp(at);
  after = at.at();
  return micros;
}

void parse_line(std::string_view text, std::uint64_t number, line &into) {
  cursor at(text, number);
  into.number = number;
  into.micros = take_stamp(at);

  // Lines that are not calls begin with a letter no call begins with, or
  // with a word and a colon.
  const char first = at.done() ? '\0' : at.current();
  if (first != 'r' && first != 'n' && first != 'S' && first != 'c') {
    into.kind = line_kind::call;
    take_whole_call(at, into.call);
    return;
  }
  if (at.take_if("run: ")) {
    into.kind = line_kind::header;
    take_header(at, into.header);
    return;
  }
  if (at.take_if("no library: ")) {
    into.kind = line_kind::no_library;
    into.text.clear();
    take_bytes(at, into.text, "the reason");
    if (!at.done()) at.fail_here("unexpected text after the reason");
    return;
  }
  if (at.take_if("Sleep(")) {
    into.kind = line_kind::pause;
    const std::size_t from = at.at();
    const std::string_view milliseconds = at.until(')');
    into.pause_ms = static_cast<std::uint32_t>(parse_int(
        at, from, milliseconds, {0, std::numeric_limits<std::uint32_t>::max()},
        named{"the pause"}));
    if (!at.take_if(")") || !at.done())
      at.fail_at(from - 6, "a pause is Sleep(milliseconds) alone");
    return;
  }
  call &made = into.call;
  if (at.take_if("calling: ")) {
    into.kind = line_kind::calling;
    take_call(at, made);
    if (!at.done()) at.fail_here("unexpected text after the call");
    return;
  }
  if (at.take_if("crash: ")) {
    into.kind = line_kind::crash;
    take_call(at, made);
    at.take(": ");
    const std::string_view what = at.rest();
    if (what.empty() || !is_printable(static_cast<unsigned char>(what[0])))
      at.fail_here("a crash without what ended it");
    for (const char byte : what)
      if (!is_printable(static_cast<unsigned char>(byte)))
        at.fail_here("a bad byte in what ended the call");
    into.text.assign(what);
    return;
  }

  into.kind = line_kind::call;
  take_whole_call(at, made);
}

}  // namespace zelm_trace
