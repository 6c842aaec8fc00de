// Bytes that come from outside the library (file contents, keys, paths) are
// shown in messages through this one function, so that a message is always
// one line of plain text whatever the bytes were.
#ifndef OUTSIDE_ESCAPE_H
#define OUTSIDE_ESCAPE_H

#include <string>
#include <string_view>

namespace zelm_outside {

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

}  // namespace zelm_outside

#endif  // OUTSIDE_ESCAPE_H
