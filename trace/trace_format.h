// The texts of a trace line: how each argument and each record that a call
// fills are written, and how they join into the line after the time stamp:
//
//   <call>(<arguments>) = <result>[ -> <contents>][ !! <reason>]
#ifndef TRACE_TRACE_FORMAT_H
#define TRACE_TRACE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelm.h"

namespace zelm_trace {

// The operation's C name.
const char *operation_name(zelm_operation op);

// 0x%04x.
std::string hex_word(std::uint16_t word);
// L"..." with '"' and '\' escaped by a backslash and every character outside
// printable ASCII as \uXXXX or \UXXXXXXXX; "null" for a null pointer.
std::string serial_text(const wchar_t *serial);
// 'A' for printable ASCII other than ' and \, else 0x%02x.
std::string letter_text(std::uint8_t letter);

// The contents: every field by name, the unread bytes as hex.
std::string status_text(const wheel_status &status);
std::string description_text(const wheel_description &description);
// Each slot's 9 bytes as "...", printable ASCII but " and \ as they are,
// every other byte as \xNN; slots separated by a space.
std::string name_slots_text(const char (*slots)[ZELM_NAME_SLOT_SIZE],
                            std::size_t count);
// Each entry as {type word, type word, serial}, separated by a space; a list
// longer than the longest one written ends in "...".
std::string device_list_text(const wheel_info *head);
constexpr std::size_t longest_device_list = 1024;

// The line after the time stamp. Empty contents and a null reason are left
// out.
std::string call_line(std::string_view call, std::string_view result,
                      std::string_view contents, const char *reason);

}  // namespace zelm_trace

#endif  // TRACE_TRACE_FORMAT_H
