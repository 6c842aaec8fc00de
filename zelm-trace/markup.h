// Text that zelm-trace writes into its SVG picture and HTML page: bytes
// from anywhere (paths, serials, names, what a library said) made into text
// that an XML 1.0 parser and a browser take, shown as the rest of the system
// shows such bytes.
#ifndef ZELM_TRACE_MARKUP_H
#define ZELM_TRACE_MARKUP_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelm_trace {

// One line of plain text: printable ASCII and well-formed UTF-8 from U+00A0
// up as they are; control bytes, DEL, C1 controls, bytes that are not UTF-8,
// the characters XML cannot hold (U+FFFE, U+FFFF) and those that lay out the
// text around them (as outside::escaped names them) as \xHH per byte.
std::string plain_text(std::string_view bytes);

// &, <, >, " and ' as entities, for an element's text or an attribute.
std::string entities(std::string_view text);

// Bytes from anywhere, ready for markup.
inline std::string markup(std::string_view bytes) {
  return entities(plain_text(bytes));
}

// The characters of plain text (code points, not bytes).
std::size_t characters(std::string_view text);

// Plain text in lines of at most `width` characters, broken after a space
// where a line has one, else within the word.
std::vector<std::string> wrapped(std::string_view text, std::size_t width);

}  // namespace zelm_trace

#endif  // ZELM_TRACE_MARKUP_H
