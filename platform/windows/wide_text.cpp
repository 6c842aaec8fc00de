/*
 * Converts each way in two passes: the system counts the units needed, then fills a string that
 * size.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

namespace platform {

std::string utf8_of(std::wstring_view wide) {
  if (wide.empty()) return {};
  // A view need not end in a NUL, so its length is passed.
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr,
                                       0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::wstring wide_of(const std::string &utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  // The count includes the NUL: 1 means empty text, 0 a failure.
  if (size <= 1) return {};
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text.data(), size);
  text.pop_back();  // the terminating NUL
  return text;
}

}  // namespace platform
