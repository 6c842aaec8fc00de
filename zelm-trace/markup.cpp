#include "markup.h"

#include <algorithm>
#include <cstdint>

namespace ztrace {

namespace {

// The length of the well-formed UTF-8 character at `at` (2 to 4) with its
// code point; 0 for anything else.
std::size_t utf8_at(std::string_view bytes, std::size_t at, std::uint32_t &code) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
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
  if (bytes.size() - at < length) return 0;
  code = lead & (0x7FU >> length);
  for (std::size_t next = 1; next < length; ++next) {
    const auto byte = static_cast<unsigned char>(bytes[at + next]);
    if ((byte & 0xC0U) != 0x80U) return 0;
    code = (code << 6) | (byte & 0x3FU);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool kept(std::uint32_t code) {
  if (code < 0xA0) return false;  // C1 controls
  if (code == 0xFFFE || code == 0xFFFF) return false;  // not XML characters
  if (code == 0x061C || code == 0x200E || code == 0x200F || code == 0xFEFF) return false;
  if (code >= 0x2028 && code <= 0x202E) return false;
  return code < 0x2066 || code > 0x2069;
}

void put_hex(std::string &out, unsigned char byte) {
  constexpr const char *digits = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4U];
  out += digits[byte & 0x0FU];
}

}  // namespace

std::string plain_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = byte >= 0x80 ? utf8_at(bytes, at, code) : 0;
    if (length != 0 && kept(code)) {
      out.append(bytes.substr(at, length));
    } else {
      for (std::size_t index = 0; index < (length != 0 ? length : 1); ++index)
        put_hex(out, static_cast<unsigned char>(bytes[at + index]));
    }
    at += length != 0 ? length : 1;
  }
  return out;
}

std::string entities(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char byte : text) {
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += byte;
    }
  }
  return out;
}

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U;
  }));
}

std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  if (width == 0) width = 1;
  while (characters(text) > width) {
    // The byte offset just past `width` characters, and the last space
    // before it.
    std::size_t end = 0;
    std::size_t count = 0;
    std::size_t space = std::string_view::npos;
    while (end < text.size()) {
      if ((static_cast<unsigned char>(text[end]) & 0xC0U) != 0x80U) {
        if (count == width) {
          if (text[end] == ' ') space = end;
          break;
        }
        ++count;
      }
      if (text[end] == ' ') space = end;
      ++end;
    }
    if (space != std::string_view::npos && space > 0) {
      lines.emplace_back(text.substr(0, space));
      text.remove_prefix(space + 1);
    } else {
      lines.emplace_back(text.substr(0, end));
      text.remove_prefix(end);
    }
  }
  lines.emplace_back(text);
  return lines;
}

}  // namespace ztrace
