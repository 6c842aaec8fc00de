#include "fuzz/output_shape.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <vector>

#include "fuzz/fake_wheels.h"
#include "interface/zelm.h"

namespace fuzz {
namespace {

// The lines a run prints before its names or its failure.
constexpr std::string_view report_formats[] = {
    "Device Found - type: %04hx %04hx serial_number: %ls\n",
    "Report ID: %d\n",
    "Position: %d\n",
    "Moving: %d\n",
    "Homed: %d\n",
    "Homing: %d\n",
    "Error: %d\n",
    "Clearing Error\n",
    "Firmware: V%d.%d.%d\n",
    "Filter Count: %d\n",
    "Wheel ID: %c\n",
    "Centering Offset: %d\n",
};

constexpr std::string_view wheel_name_format = "Wheel: %c %s\n";
constexpr std::string_view filter_name_format = "\t Filter %d: - %s\n";
constexpr int name_lines = ZELM_WHEEL_LETTERS * (1 + ZELM_FILTER_NAME_SLOTS);

constexpr std::string_view failure_messages[] = {
    "No ZELM Filter Wheels found", "ERROR, could not open wheel",
    "ERROR reading status",        "ERROR reading description",
    "ERROR homing wheel",          "ERROR moving",
};

constexpr std::size_t name_limit = ZELM_NAME_SLOT_SIZE - 1;

// Told each place where a match could end; true stops the search.
using continuation = std::function<bool(std::size_t)>;

bool match(std::string_view format, std::string_view text, std::size_t at,
           const continuation &next);

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// %04hx of a 16-bit word: exactly four digits.
bool match_word(std::string_view rest, std::string_view text, std::size_t at,
                const continuation &next) {
  for (std::size_t digit = 0; digit < 4; ++digit)
    if (at + digit >= text.size() || !is_lower_hex(text[at + digit])) return false;
  return match(rest, text, at + 4, next);
}

bool match_decimal(std::string_view rest, std::string_view text, std::size_t at,
                   const continuation &next) {
  if (at < text.size() && text[at] == '-') ++at;
  const std::size_t first_digit = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return at > first_digit && match(rest, text, at, next);
}

// %c: any byte at all.
bool match_byte(std::string_view rest, std::string_view text, std::size_t at,
                const continuation &next) {
  return at < text.size() && match(rest, text, at + 1, next);
}

// %s and %ls: any bytes but NUL, at most `limit` of them.
bool match_text(std::size_t limit, std::string_view rest, std::string_view text,
                std::size_t at, const continuation &next) {
  for (std::size_t length = 0; length <= limit && at + length <= text.size();
       ++length) {
    if (length > 0 && text[at + length - 1] == '\0') return false;
    if (match(rest, text, at + length, next)) return true;
  }
  return false;
}

bool match_name(std::string_view rest, std::string_view text, std::size_t at,
                const continuation &next) {
  return match_text(name_limit, rest, text, at, next);
}

// In the run's locale a wide character prints as up to MB_CUR_MAX bytes.
bool match_serial(std::string_view rest, std::string_view text, std::size_t at,
                  const continuation &next) {
  return match_text(max_serial_length * MB_CUR_MAX, rest, text, at, next);
}

struct conversion {
  std::string_view directive;
  // cppcheck-suppress unusedStructMember ; called through match's find_if
  bool (*matches)(std::string_view, std::string_view, std::size_t,
                  const continuation &);
};

constexpr conversion conversions[] = {
    {"%04hx", match_word}, {"%ls", match_serial}, {"%d", match_decimal},
    {"%c", match_byte},    {"%s", match_name},
};

bool match(std::string_view format, std::string_view text, std::size_t at,
           const continuation &next) {
  while (!format.empty() && format.front() != '%') {
    if (at >= text.size() || text[at] != format.front()) return false;
    format.remove_prefix(1);
    ++at;
  }
  if (format.empty()) return next(at);
  const auto *const known = std::find_if(
      std::begin(conversions), std::end(conversions),
      [format](const conversion &c) {
        return format.substr(0, c.directive.size()) == c.directive;
      });
  if (known == std::end(conversions))
    std::abort();  // a format with a conversion this matcher does not know
  return known->matches(format.substr(known->directive.size()), text, at, next);
}

bool names_from(std::string_view text, std::size_t at, int line) {
  if (line == name_lines) return at == text.size();
  const bool wheel_line = line % (1 + ZELM_FILTER_NAME_SLOTS) == 0;
  return match(wheel_line ? wheel_name_format : filter_name_format, text, at,
               [text, line](std::size_t end) { return names_from(text, end, line + 1); });
}

bool is_failure_message(std::string_view rest) {
  return std::any_of(std::begin(failure_messages), std::end(failure_messages),
                     [rest](std::string_view message) { return rest == message; });
}

bool ends_at(std::string_view text, std::size_t at, run_ending ending) {
  if (ending == run_ending::name_lists) return names_from(text, at, 0);
  return is_failure_message(text.substr(at));
}

}  // namespace

bool has_run_shape(std::string_view output, run_ending ending) {
  // Every report line takes at least one byte, so the places a run of them
  // can reach are found in one pass from the front.
  std::vector<bool> reached(output.size() + 1, false);
  reached[0] = true;
  const continuation mark_reached = [&reached](std::size_t end) {
    reached[end] = true;
    return false;
  };
  for (std::size_t at = 0; at <= output.size(); ++at) {
    if (!reached[at]) continue;
    if (ends_at(output, at, ending)) return true;
    for (std::string_view format : report_formats)
      match(format, output, at, mark_reached);
  }
  return false;
}

}  // namespace fuzz
