/*
 * Turns arbitrary bytes into text that can be printed within one line: printable ASCII and
 * well-formed UTF-8 stay readable, and the rest becomes \x escapes. Both public forms share one
 * loop that builds the text a whole character or escape at a time, so a length limit never cuts
 * through either.
 */
#include "outside/escape.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace outside {

namespace {

bool shown_as_is(std::uint32_t code) {
  return code >= 0xA0 && !lays_out_text(code);  // below: C1 controls
}

// Whether a backslash before bytes[at] reads back as itself: the byte is
// printable ASCII and starts none of the escaped forms.
bool plain_after_backslash(std::string_view bytes, std::size_t at) {
  // A backslash that ends the input is doubled, so that it cannot join with whatever is printed
  // after it.
  if (at >= bytes.size()) return false;
  const char next = bytes[at];
  return next >= 0x20 && next < 0x7F && next != 'x' && next != '\\' &&
         next != '\'' && next != '"';
}

}  // namespace

// Returns the length of the character at the front, or 0 if it is malformed or cut short; code is
// meaningful only when the result is not 0. The bytes must not be empty.
std::size_t utf8_character(std::string_view bytes, std::uint32_t &code) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
  // 82 AC gives 2, then 0x82, then 0x20AC.
  code = lead & (0x7FU >> length);
  for (std::size_t at = 1; at < length; ++at) {
    const auto next = static_cast<unsigned char>(bytes[at]);
    if ((next & 0xC0U) != 0x80U) return 0;
    code = (code << 6) | (next & 0x3FU);
  }
  // Refuses overlong forms, such as E0 80 80 for 0, and surrogates.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

// Direction marks, overrides and isolates, line and paragraph separators and the byte order mark:
// unseen themselves, they can reorder or break the text around them.
bool lays_out_text(std::uint32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || code == 0xFEFF ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void append_hex(std::string &out, unsigned char byte) {
  constexpr const char *digits = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0x0FU];
}


namespace {

// The bytes escaped, up to `longest` bytes of escaped text; "..." after
// them where the bytes go on.
std::string escaped_up_to(std::string_view bytes, std::size_t longest) {
  std::string out;
  out.reserve(std::min(bytes.size(), longest));
  std::string piece;
  for (std::size_t at = 0; at < bytes.size();) {
    piece.clear();
    std::size_t taken = 1;
    const auto byte = static_cast<unsigned char>(bytes[at]);
    std::uint32_t code = 0;
    if (byte >= 0x20 && byte < 0x7F) {
      if (byte == '\'' || byte == '"' ||
          (byte == '\\' && !plain_after_backslash(bytes, at + 1)))
        piece += '\\';
      piece += static_cast<char>(byte);
    } else if (const std::size_t length = utf8_character(bytes.substr(at), code);
               length != 0 && shown_as_is(code)) {
      piece.append(bytes.substr(at, length));
      taken = length;
    } else {
      // A valid character that may not be shown is escaped whole, U+202E as \xe2\x80\xae. After a
      // malformed byte, decoding starts again at the very next one.
      taken = length != 0 ? length : 1;
      for (std::size_t index = 0; index < taken; ++index)
        append_hex(piece, static_cast<unsigned char>(bytes[at + index]));
    }
    // The dots come on top of the limit: with a limit of 8, "abcdef" and a newline give
    // "abcdef...", nine bytes.
    if (out.size() + piece.size() > longest) {
      out += "...";
      return out;
    }
    out += piece;
    at += taken;
  }
  return out;
}

}  // namespace

std::string escaped(std::string_view bytes) {
  return escaped_up_to(bytes, std::string::npos);
}

std::string echoed(std::string_view bytes) {
  return escaped_up_to(bytes, longest_echo);
}

}  // namespace outside
