/*
 * Turns arbitrary bytes into text for XML and HTML, and breaks such text into lines. Filtering in
 * plain_text comes before entities, which passes control and malformed bytes through unchanged.
 * Wrapping counts code points by their lead bytes, so it relies on well-formed UTF-8, and belongs
 * before entities, or a break could split an entity.
 */
#include "zelm-trace/markup.h"

#include <algorithm>
#include <cstdint>

#include "outside/escape.h"

namespace zelm_trace {

namespace {

bool kept(std::uint32_t code) {
  if (code == 0xFFFE || code == 0xFFFF) return false;  // not XML characters
  return code >= 0xA0 && !outside::lays_out_text(code);  // below: C1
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
    // A length of 0 marks a byte that starts no well-formed character: it alone is escaped, and
    // reading resumes at the next byte. A refused character is escaped whole, so U+FFFE gives
    // three escapes.
    std::uint32_t code = 0;
    const std::size_t length =
        byte >= 0x80 ? outside::utf8_character(bytes.substr(at), code) : 0;
    if (length != 0 && kept(code)) {
      out.append(bytes.substr(at, length));
    } else {
      for (std::size_t index = 0; index < (length != 0 ? length : 1); ++index)
        outside::append_hex(out, static_cast<unsigned char>(bytes[at + index]));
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
  // At width 0 the scan would stop with nothing to remove, and the loop would never end.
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
          // A space just past the limit still serves as the break: "ab cd" at width 2 gives "ab"
          // and "cd".
          if (text[end] == ' ') space = end;
          break;
        }
        ++count;
      }
      if (text[end] == ' ') space = end;
      ++end;
    }
    // The space at the break is dropped. One at offset 0 is passed over, as it would give an empty
    // line.
    if (space != std::string_view::npos && space > 0) {
      lines.emplace_back(text.substr(0, space));
      text.remove_prefix(space + 1);
    } else {
      lines.emplace_back(text.substr(0, end));
      text.remove_prefix(end);
    }
  }
  // Empty text still gives one line, itself empty.
  lines.emplace_back(text);
  return lines;
}

}  // namespace zelm_trace
