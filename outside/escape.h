// Bytes that come from outside the library (file contents, keys, paths) are
// shown in messages through this one function, so that a message is always
// one line of plain text whatever the bytes were.
#ifndef OUTSIDE_ESCAPE_H
#define OUTSIDE_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace outside {

// The bytes as they are shown in a message:
// - printable ASCII stays as it is, except `'` and `"`, which get a
//   backslash before them (`\'`, `\"`), and `\`, which is doubled unless
//   the byte after it is printable ASCII other than `x`, `\`, `'` and `"`
//   (so a Windows path reads as it is, and every form below reads back);
// - a well-formed UTF-8 character from U+00A0 up stays as it is, except the
//   ones that change how text around them is laid out (U+061C, U+200E,
//   U+200F, U+2028 to U+202E, U+2066 to U+2069, U+FEFF);
// - every other byte (control bytes, DEL, C1 controls, bytes that are not
//   well-formed UTF-8, and the layout characters above) is shown as `\xHH`,
//   two lower-case hex digits per byte.
std::string escaped(std::string_view bytes);

// The most of outside text a message quotes: the escaped text's first
// longest_echo bytes, then "..." where it goes on. A key, a token, a path or
// an argument of any length so makes a line a person reads.
constexpr std::size_t longest_echo = 200;
// escaped(bytes) as a message quotes it: cut after at most longest_echo
// bytes, never inside an escape or a character, with "..." after the cut.
std::string echoed(std::string_view bytes);

// The pieces of that rule, for text shown elsewhere (a page, a picture):
// the length of the well-formed UTF-8 character at the start of `bytes`
// (2 to 4) with its code point, 0 for anything else, ASCII included;
std::size_t utf8_character(std::string_view bytes, std::uint32_t &code);
// whether a character from U+00A0 up is one that changes how the text
// around it is laid out;
bool lays_out_text(std::uint32_t code);
// and `\xHH` for one byte.
void append_hex(std::string &out, unsigned char byte);

}  // namespace outside

#endif  // OUTSIDE_ESCAPE_H
