// The texts a trace line is made of, for the line's writer and reader
// (line.cpp) and the values' own (text.cpp): a cursor over the line, and
// for each kind of value its put_ and its take_ or parse_, side by side.
// Inside the trace module only.
#ifndef TRACE_TEXT_H
#define TRACE_TEXT_H

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "trace/call.h"
#include "trace/line.h"

namespace trace::text {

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
  template <std::size_t size>
  void take(const char (&token)[size]) {
    if (!take_if(token)) fail_here("expected '" + std::string(token) + "'");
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

inline bool is_printable(std::uint32_t code) { return code >= 0x20 && code < 0x7f; }

// What a message names: "the result", or "move_zelm's position". Made into
// text only for a message, not for every line read.
struct named {
  const char *what;
  const char *part = nullptr;
  [[nodiscard]] std::string text() const {
    return part == nullptr ? std::string(what) : std::string(what) + "'s " + part;
  }
};

inline constexpr const char *hex_digits = "0123456789abcdef";

inline int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): value, then its width
inline void put_hex(std::string &out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += hex_digits[(value >> static_cast<unsigned>(shift)) & 0xFU];
}

// `digits` lower-case hex digits; -1 when they are not there.
inline long take_hex_digits(cursor &at, int digits) {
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

inline void put_int(std::string &out, std::int64_t value) {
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

inline std::string range_text(range in) {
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


// ---- Bytes: "..." (name slots, the header's texts) -------------------------
// Printable ASCII as it is but " and \, every other byte as \xNN.

inline void put_byte(std::string &out, std::uint8_t byte) {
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


// ---- The texts of values, each written and read back in text.cpp ---------

void put_type_word(std::string &out, std::uint16_t word);
bool parse_type_word(std::string_view text, std::uint16_t &word);
void put_letter(std::string &out, std::uint8_t letter);
bool parse_letter(std::string_view text, std::uint8_t &letter);
// `cut`: the serial runs on past the characters `serial` holds.
void put_serial(std::string &out, const serial_text &serial, bool cut);
// A quoted text's end: the index after its closing quote, or npos.
std::size_t quoted_end(std::string_view text, std::size_t from);
serial_text parse_serial(const cursor &at, std::size_t where,
                         std::string_view text, bool &cut, named what);
void take_slot(cursor &at, name_slot &slot);
// The first `count` slots, each as "...", a space between them.
void put_slots(std::string &out,
               const std::array<name_slot, ZELM_WHEEL_NAME_SLOTS> &slots,
               std::size_t count);
void put_status(std::string &out, const wheel_status &record);
void take_status(cursor &at, wheel_status &record);
// The parts of a status's text: each field, then its unread bytes.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a term of the sum it is in
#define ZELM_PART_COUNT(field, offset) +1
constexpr std::size_t status_parts = 1 ZELM_STATUS_FIELDS(ZELM_PART_COUNT);
#undef ZELM_PART_COUNT
// The status's text at `index` in `text` in its plain form, its parts
// from `from` until `until`: the others are left as `status` holds them,
// where each part read starts goes into `starts` (status_parts of them),
// `index` is left after them. False, with `status` and `index` as they
// were (`starts` not), for any other form.
bool take_plain_status(std::string_view text, std::size_t &index, std::size_t from,
                       std::size_t until, wheel_status &status, std::size_t *starts);
void put_description(std::string &out, const wheel_description &record);
void take_description(cursor &at, wheel_description &record);
void put_devices(std::string &out, const call &made);
void take_devices(cursor &at, call &into);
void put_argument(std::string &out, const argument &given,
                  const serial_text &serial, bool serial_cut);
const char *kind_text(argument_kind kind);
void parse_argument(const cursor &at, std::size_t where, std::string_view text,
                    argument &into, serial_text &serial, bool &serial_cut,
                    named what);

}  // namespace trace::text

namespace trace {

// parse_line for a line whose time stamp, `micros`, is read already, the
// rest beginning at `after`: the reader reads each stamp once.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as parse_stamp gives them
void parse_after_stamp(std::string_view text, std::size_t after, std::int64_t micros,
                       std::uint64_t number, line &into);

}  // namespace trace

#endif  // TRACE_TEXT_H
