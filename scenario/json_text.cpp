#include "scenario/json_text.h"

#include <charconv>

namespace scenario {

// A new line for the next member or element, after a comma if one came
// before it.
void json_text::line_start() {
  // A comma, the line end and the deepest indent a scenario needs, whose
  // start or end is written as it is wanted.
  static constexpr std::string_view start = ",\n              ";
  level &inner = levels_.back();
  const std::size_t indent = levels_.size();
  if (indent + 2 <= start.size())
    out_.append(start.substr(inner.any ? 0 : 1, indent + (inner.any ? 2 : 1)));
  else
    out_.append(inner.any ? ",\n" : "\n").append(indent, ' ');
  inner.any = true;
}

void json_text::start_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!levels_.empty()) line_start();
}

json_text &json_text::key(std::string_view name) {
  line_start();
  // A key is one of the format's names or a call number: nothing in it
  // is escaped.
  out_ += '"';
  out_ += name;
  out_ += "\": ";
  after_key_ = true;
  return *this;
}

void json_text::number(std::int64_t value) {
  start_value();
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out_.append(digits, written.ptr);
}

void json_text::count(std::uint64_t value) {
  start_value();
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out_.append(digits, written.ptr);
}

void json_text::boolean(bool value) {
  start_value();
  out_ += value ? "true" : "false";
}

void json_text::null() {
  start_value();
  out_ += "null";
}

void json_text::text(std::string_view utf8) {
  start_value();
  quoted(utf8);
}

// Every byte as it is, but the quote, the backslash and control bytes.
void json_text::quoted(std::string_view utf8) {
  out_ += '"';
  for (const char byte : utf8) {
    switch (byte) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (static_cast<unsigned char>(byte) < 0x20) {
          constexpr const char *hex = "0123456789abcdef";
          out_ += "\\u00";
          out_ += hex[static_cast<unsigned char>(byte) >> 4U];
          out_ += hex[static_cast<unsigned char>(byte) & 15U];
        } else {
          out_ += byte;
        }
    }
  }
  out_ += '"';
}

void json_text::open_object() {
  start_value();
  out_ += '{';
  levels_.push_back({true, false});
}

void json_text::open_array() {
  start_value();
  out_ += '[';
  levels_.push_back({false, false});
}

void json_text::close() {
  const level inner = levels_.back();
  levels_.pop_back();
  if (inner.any) {
    out_ += '\n';
    out_.append(levels_.size(), ' ');
  }
  out_ += inner.object ? '}' : ']';
}

void json_text::members_elsewhere() { levels_.back().any = true; }

}  // namespace scenario
