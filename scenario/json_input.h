// Reading a JSON file from outside strictly: the file itself (bounded in
// size, opened through outside/files.h), the text (syntax
// errors by line and column, duplicate keys, numbers too large), and the
// checks of its values, each failure named by the key path where it is.
#ifndef SCENARIO_JSON_INPUT_H
#define SCENARIO_JSON_INPUT_H

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace scenario::json_input {

using json = nlohmann::json;

// Input that cannot be used; the message says where and what is wrong, with
// every byte that came from the input escaped.
class input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole of a regular file or of a pipe that has a writer, of at most
// scenario::largest_file bytes (format.h), opened as
// every file from outside is (outside/files.h). Throws input_error:
// "cannot open: <reason>", "not a regular file or a pipe", "a pipe with no
// writer", "larger than 64 MiB", "cannot read: <reason>", "interrupted
// while waiting for the pipe's writer".
std::string read_file(const std::string &path);

// The text as one JSON value. Throws input_error: "line L, column C: <what>"
// (columns count characters) for syntax, for numbers too large and for a
// NUL byte, or "<key path>: duplicate key", or "<key path>: nested more than
// 64 deep".
json parse(std::string_view text);

// The deepest nesting of arrays and objects taken; a scenario needs 5.
constexpr std::size_t deepest_nesting = 64;

// ---- Key paths and failures -------------------------------------------

[[noreturn]] void fail(const std::string &path, const std::string &problem);
std::string member_path(const std::string &path, std::string_view key);
std::string index_path(const std::string &path, std::size_t index);

// ---- Values --------------------------------------------------------------

// Each throws input_error "<path>: expected ..." when the value does not fit.
std::int64_t integer_in(const json &value, const std::string &path,
                        std::int64_t low, std::int64_t high);
bool boolean(const json &value, const std::string &path);
const std::string &text(const json &value, const std::string &path);
void require_object(const json &value, const std::string &path);
void require_array(const json &value, const std::string &path);
// Whether the value is an integer that fits in 64 bits signed.
bool is_integer(const json &value);

// The UTF-16 (two-byte wchar_t) or UTF-32 form of well-formed UTF-8 text.
std::wstring wide_from_utf8(std::string_view text);

// ---- Objects ---------------------------------------------------------------

// A key of an object and what reading its value does to the target.
template <typename target>
struct key_reader {
  std::string_view key;
  void (*read)(const json &value, const std::string &path, target &into);
};

void reject_unknown_keys(const json &value, const std::string &path,
                         const std::string_view *known, std::size_t count);

// Reads the keys that `value` has, in the table's order; a key that the table
// lacks is an error.
template <typename target, std::size_t key_count>
void read_keys(const json &value, const std::string &path,
               const key_reader<target> (&keys)[key_count], target &into) {
  require_object(value, path);
  std::string_view known[key_count];
  for (std::size_t index = 0; index < key_count; ++index)
    known[index] = keys[index].key;
  reject_unknown_keys(value, path, known, key_count);
  for (const auto &reader : keys) {
    const auto found = value.find(std::string(reader.key));
    if (found != value.end())
      reader.read(*found, member_path(path, reader.key), into);
  }
}

// Reads every member of an object whose keys are data (call numbers,
// letters, operation names): read(key, value, path of the member).
template <typename reader>
void read_members(const json &value, const std::string &path, reader &&read) {
  require_object(value, path);
  for (const auto &item : value.items())
    read(item.key(), item.value(), member_path(path, item.key()));
}

}  // namespace scenario::json_input

#endif  // SCENARIO_JSON_INPUT_H
