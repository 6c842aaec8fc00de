#include "scenario/json_input.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "outside/escape.h"
#include "outside/files.h"
#include "scenario/format.h"

namespace scenario::json_input {

namespace {

// ---- Positions -------------------------------------------------------------

bool continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// Line and column (from 1, counting characters) of the byte at `at`.
std::string text_position(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t index = 0; index < at; ++index) {
    if (text[index] == '\n') {
      ++line;
      column = 1;
    } else if (!continuation_byte(text[index])) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser shows a control byte of the text it read as "<U+00XX>" and any
// other byte as it is; this gives back the bytes.
std::string parser_token_bytes(const std::string &token) {
  std::string bytes;
  const auto hex = [](char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
  };
  for (std::size_t at = 0; at < token.size();) {
    const bool control = token.compare(at, 5, "<U+00") == 0 &&
                         at + 8 <= token.size() && token[at + 7] == '>' &&
                         hex(token[at + 5]) >= 0 && hex(token[at + 5]) < 2 &&
                         hex(token[at + 6]) >= 0;
    if (control) {
      bytes += static_cast<char>(hex(token[at + 5]) * 16 + hex(token[at + 6]));
      at += 8;
    } else {
      bytes += token[at++];
    }
  }
  return bytes;
}

// The parser's reason without its exception tag and its own position, with
// the bytes it last read shown as every message shows outside bytes.
std::string syntax_reason(const json::exception &error,
                          const std::string &last_token) {
  std::string message = error.what();
  const auto tag = message.find("parse error");
  const auto colon = message.find(": ", tag == std::string::npos ? 0 : tag);
  if (colon != std::string::npos) message.erase(0, colon + 2);
  const std::string shown = "last read: '" + last_token + "'";
  const auto token = message.find(shown);
  if (token != std::string::npos)
    message.replace(token, shown.size(),
                 "last read: '" +
                     outside::echoed(parser_token_bytes(last_token)) + "'");
  return message;
}

// Builds the document as the parser reads it, refusing a key that its object
// already has; the parser's own errors come back with their position.
class strict_builder {
 public:
  strict_builder(std::string_view text, json &root)
      : text_(text), root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value,
                    const json::string_t & /*as_written*/) {
    return put(value);
  }
  bool string(json::string_t &value) { return put(std::move(value)); }
  bool binary(json::binary_t &value) { return put(json::binary(value)); }
  bool start_object(std::size_t /*elements*/) { return open(json::object()); }
  bool start_array(std::size_t /*elements*/) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t &name) {
    level &inner = levels_.back();
    const std::string path = member_path(inner.path, name);
    if (inner.value->contains(name)) fail(path, "duplicate key");
    key_ = std::move(name);
    key_path_ = path;
    return true;
  }

  bool parse_error(std::size_t bytes_read, const std::string &last_token,
                   const json::exception &error) {
    // A number too large for a double: its first byte. Otherwise the byte
    // the parser stopped at, the last of those it read.
    if (error.id == 406) {
      const std::size_t start =
          bytes_read >= last_token.size() ? bytes_read - last_token.size() : 0;
      throw input_error(text_position(text_, start) + ": number too large: " +
                        outside::echoed(last_token));
    }
    throw input_error(
        text_position(text_, bytes_read == 0 ? 0 : bytes_read - 1) + ": " +
        syntax_reason(error, last_token));
  }

 private:
  struct level {
    json *value;
    std::string path;
  };

  // Places a value where the parser is, returning where it went.
  json *place(json &&value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    level &inner = levels_.back();
    if (inner.value->is_array()) {
      inner.value->push_back(std::move(value));
      return &inner.value->back();
    }
    json &slot = (*inner.value)[key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(json &&value) {
    place(std::move(value));
    return true;
  }

  bool open(json &&container) {
    std::string path;
    if (!levels_.empty()) {
      const level &inner = levels_.back();
      path = inner.value->is_array()
                 ? index_path(inner.path, inner.value->size())
                 : key_path_;
    }
    // Every level holds its path: without a bound, memory would grow with
    // the square of the depth, far inside the file's own bound.
    if (levels_.size() == deepest_nesting)
      fail(path, "nested more than " + std::to_string(deepest_nesting) +
                     " deep");
    json *const placed = place(std::move(container));
    levels_.push_back({placed, std::move(path)});
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  std::string_view text_;
  json &root_;
  std::vector<level> levels_;
  std::string key_;
  std::string key_path_;
};

}  // namespace

std::string read_file(const std::string &path) {
  try {
    return outside::read_whole_file(path, largest_file, largest_file_text);
  } catch (const outside::file_error &error) {
    throw input_error(error.what());
  }
}

json parse(std::string_view text) {
  // The parser takes a NUL byte for the end of the text, as a C string's.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos)
    throw input_error(text_position(text, nul) + ": a NUL byte");
  json document;
  strict_builder builder(text, document);
  json::sax_parse(text, &builder);
  return document;
}

// ---- Key paths and failures --------------------------------------------

void fail(const std::string &path, const std::string &problem) {
  throw input_error(path.empty() ? problem : path + ": " + problem);
}

std::string member_path(const std::string &path, std::string_view key) {
  const std::string shown = outside::echoed(key);
  return path.empty() ? shown : path + "." + shown;
}

std::string index_path(const std::string &path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// ---- Values --------------------------------------------------------------

bool is_integer(const json &value) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return value.is_number_integer();
}

std::int64_t integer_in(const json &value, const std::string &path,
                        std::int64_t low, std::int64_t high) {
  if (is_integer(value)) {
    const auto number = value.get<std::int64_t>();
    if (number >= low && number <= high) return number;
  }
  fail(path, "expected an integer from " + std::to_string(low) + " to " +
                 std::to_string(high));
}

bool boolean(const json &value, const std::string &path) {
  if (!value.is_boolean()) fail(path, "expected true or false");
  return value.get<bool>();
}

const std::string &text(const json &value, const std::string &path) {
  if (!value.is_string()) fail(path, "expected a string");
  return value.get_ref<const std::string &>();
}

void require_object(const json &value, const std::string &path) {
  if (!value.is_object()) fail(path, "expected an object");
}

void require_array(const json &value, const std::string &path) {
  if (!value.is_array()) fail(path, "expected an array");
}

namespace {

void append_code_point(std::wstring &wide, std::uint32_t code) {
  if (sizeof(wchar_t) == 2 && code > 0xFFFF) {
    code -= 0x10000;
    wide.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
    wide.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
  } else {
    wide.push_back(static_cast<wchar_t>(code));
  }
}

}  // namespace

// The parser has already checked that the text is well-formed UTF-8.
std::wstring wide_from_utf8(std::string_view text) {
  std::wstring wide;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                                             : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t next = at + 1; next < at + length && next < text.size();
         ++next)
      code = (code << 6) | (static_cast<unsigned char>(text[next]) & 0x3FU);
    append_code_point(wide, code);
    at += length;
  }
  return wide;
}

// ---- Objects ---------------------------------------------------------------

void reject_unknown_keys(const json &value, const std::string &path,
                         const std::string_view *known, std::size_t count) {
  for (const auto &item : value.items()) {
    if (std::find(known, known + count, item.key()) == known + count)
      fail(member_path(path, item.key()), "unknown key");
  }
}

}  // namespace scenario::json_input
