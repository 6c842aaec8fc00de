/*
 * Turns call arguments, filled records and results into the text of a trace line. Small private
 * helpers write a code point, a hex byte or a name=value field, and the functions for serials,
 * letters, statuses, descriptions, name slots and device lists build on them. Their texts can then
 * be handed to call_line, which joins them in a fixed order. No state is kept between calls.
 * Serials, letters and name slots have everything outside printable ASCII escaped, so a stray byte
 * cannot break the line.
 */
#include "trace_format.h"

#include <cstdio>

namespace zelm_trace {

namespace {

bool is_printable(std::uint32_t code) { return code >= 0x20 && code < 0x7f; }

std::uint32_t code_unit(wchar_t unit) {
  // wchar_t is 16 bits unsigned on Windows, 32 bits signed elsewhere.
  return static_cast<std::uint32_t>(unit) &
         (sizeof(wchar_t) == 2 ? 0xFFFFU : 0xFFFFFFFFU);
}

// The code point at `at`, joining a UTF-16 surrogate pair; advances `at`.
std::uint32_t next_code_point(const wchar_t *text, std::size_t &at) {
  const std::uint32_t unit = code_unit(text[at++]);
  if (sizeof(wchar_t) != 2 || unit < 0xD800 || unit > 0xDBFF) return unit;
  // Reading one unit further stays within the text: the unit just consumed was not the terminator,
  // so at worst this reads the NUL. The NUL is no low surrogate, so a high surrogate at the end is
  // returned alone and at stays on the NUL.
  const std::uint32_t low = code_unit(text[at]);
  if (low < 0xDC00 || low > 0xDFFF) return unit;
  ++at;
  // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// Two lower-case hex digits: the trace writes many, so no snprintf.
void append_hex(std::string &text, std::uint8_t byte) {
  constexpr const char *digits = "0123456789abcdef";
  text += digits[byte >> 4];
  text += digits[byte & 0xF];
}

std::string hex_byte(std::uint8_t byte) {
  std::string text;
  append_hex(text, byte);
  return text;
}

std::string unread_text(std::uint8_t first, std::uint8_t second,
                        std::uint8_t third) {
  return "unread=" + hex_byte(first) + "," + hex_byte(second) + "," +
         hex_byte(third);
}

// The trailing space parts one field from the next, so a record has to close with text that adds
// none, as unread_text does.
std::string field(const char *name, long value) {
  return std::string(name) + "=" + std::to_string(value) + " ";
}

}  // namespace

const char *operation_name(zelm_operation op) {
  return zelm_operation_name(op);
}

std::string hex_word(std::uint16_t word) {
  char text[8];
  static_cast<void>(
      std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(word)));
  return text;
}

std::string serial_text(const wchar_t *serial) {
  if (serial == nullptr) return "null";
  std::string text = "L\"";
  // No step in the loop header: next_code_point moves at by one or two units.
  for (std::size_t at = 0; serial[at] != L'\0';) {
    const std::uint32_t code = next_code_point(serial, at);
    if (code == '"' || code == '\\') {
      text += '\\';
      text += static_cast<char>(code);
    } else if (is_printable(code)) {
      text += static_cast<char>(code);
    } else {
      char escape[16];
      if (code <= 0xFFFF)
        static_cast<void>(std::snprintf(escape, sizeof escape, "\\u%04x",
                                        static_cast<unsigned>(code)));
      else
        static_cast<void>(std::snprintf(escape, sizeof escape, "\\U%08x",
                                        static_cast<unsigned>(code)));
      text += escape;
    }
  }
  return text + "\"";
}

std::string letter_text(std::uint8_t letter) {
  char text[8];
  // The quote and the backslash take the hex form, so a quote is written 0x27 and the quoted form
  // needs no escapes.
  if (is_printable(letter) && letter != '\'' && letter != '\\')
    static_cast<void>(std::snprintf(text, sizeof text, "'%c'", letter));
  else
    static_cast<void>(std::snprintf(text, sizeof text, "0x%02x",
                                    static_cast<unsigned>(letter)));
  return text;
}

std::string status_text(const wheel_status &status) {
  return field("report_id", status.report_id) + field("homed", status.homed) +
         field("homing", status.homing) + field("moving", status.moving) +
         field("position", status.position) + field("error", status.error) +
         unread_text(status.reserved_5, status.reserved_10[0],
                     status.reserved_10[1]);
}

std::string description_text(const wheel_description &description) {
  return field("report_id", description.report_id) +
         field("firmware_major", description.firmware_major) +
         field("firmware_minor", description.firmware_minor) +
         field("firmware_revision", description.firmware_revision) +
         field("filter_count", description.filter_count) + "wheel_id=" +
         letter_text(static_cast<std::uint8_t>(description.wheel_id)) + " " +
         field("centering_offset", description.centering_offset) +
         unread_text(description.reserved_11, description.reserved_14[0],
                     description.reserved_14[1]);
}

std::string name_slots_text(const char (*slots)[ZELM_NAME_SLOT_SIZE],
                            std::size_t count) {
  std::string text;
  // Room for the worst case, each byte as a four-character hex escape plus two quotes and a space:
  // 9 * 4 + 3 = 39 per slot.
  text.reserve(count * (ZELM_NAME_SLOT_SIZE * 4 + 3));
  for (std::size_t slot = 0; slot < count; ++slot) {
    if (slot > 0) text += ' ';
    text += '"';
    // All bytes of the slot are written, those after a NUL too, so leftovers behind a short name
    // stay visible.
    for (const char byte : slots[slot]) {
      const auto code = static_cast<std::uint8_t>(byte);
      if (is_printable(code) && code != '"' && code != '\\') {
        text += byte;
      } else {
        text += "\\x";
        append_hex(text, code);
      }
    }
    text += '"';
  }
  return text;
}

std::string device_list_text(const wheel_info *head) {
  std::string text;
  // Compared with the limit before it is raised: 1024 entries are written in full, and a 1025th
  // becomes the dots.
  std::size_t entries = 0;
  for (const wheel_info *entry = head; entry != nullptr; entry = entry->next) {
    if (entries > 0) text += ' ';
    // A list that runs on (or round) is cut: its head still gets a line.
    if (entries++ == longest_device_list) return text + "...";
    text += "{" + hex_word(entry->type_id_1) + ", " +
            hex_word(entry->type_id_2) + ", " +
            serial_text(entry->serial_number) + "}";
  }
  return text;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the line's order
std::string call_line(std::string_view call, std::string_view result,
                      std::string_view contents, const char *reason) {
  std::string line(call);
  line += " = ";
  line += result;
  if (!contents.empty()) {
    line += " -> ";
    line += contents;
  }
  if (reason != nullptr) {
    line += " !! ";
    line += reason;
  }
  return line;
}

}  // namespace zelm_trace
