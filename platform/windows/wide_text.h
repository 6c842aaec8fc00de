// Text between the system's UTF-16 and the UTF-8 that every path and name
// is in inside the project (Windows): the command line, a module's file, a
// file opened by its wide name.
#ifndef PLATFORM_WINDOWS_WIDE_TEXT_H
#define PLATFORM_WINDOWS_WIDE_TEXT_H

#include <string>
#include <string_view>

namespace platform {

// The UTF-8 of `wide`; empty when the system cannot convert it.
std::string utf8_of(std::wstring_view wide);
// The UTF-16 of `utf8` up to its first NUL; empty when the system cannot
// convert it.
std::wstring wide_of(const std::string &utf8);

}  // namespace platform

#endif  // PLATFORM_WINDOWS_WIDE_TEXT_H
