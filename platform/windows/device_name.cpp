#include "platform/windows/device_name.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

wchar_t upper(wchar_t letter) {
  return letter >= L'a' && letter <= L'z' ? static_cast<wchar_t>(letter - L'a' + L'A')
                                          : letter;
}

// Whether `name` (`length` characters) is `word` in any case.
bool is_word(const wchar_t *name, std::size_t length, const char *word) {
  if (std::strlen(word) != length) return false;
  for (std::size_t at = 0; at < length; ++at)
    if (upper(name[at]) != static_cast<wchar_t>(word[at])) return false;
  return true;
}

// The UTF-8 of a port's number: 1 to 9, or a superscript 1, 2 or 3.
const char *port_number(wchar_t digit) {
  static const char *const digits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  if (digit >= L'1' && digit <= L'9') return digits[digit - L'1'];
  if (digit == L'\u00b9') return "\u00b9";
  if (digit == L'\u00b2') return "\u00b2";
  if (digit == L'\u00b3') return "\u00b3";
  return nullptr;
}

}  // namespace

bool device_name(const wchar_t *path, char (&device)[device_name_size]) {
  device[0] = '\0';
  const wchar_t *name = path;
  for (const wchar_t *at = path; *at != L'\0'; ++at)
    if (*at == L'\\' || *at == L'/') name = at + 1;
  if (name == path && name[0] != L'\0' && name[1] == L':') name += 2;
  // The name is what comes before a dot or a colon, spaces at its end left
  // out: "nul.txt", "COM1:" and "con .log" are devices as "NUL" is.
  std::size_t length = 0;
  while (name[length] != L'\0' && name[length] != L'.' && name[length] != L':')
    ++length;
  while (length > 0 && name[length - 1] == L' ') --length;
  static const char *const words[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *word : words) {
    if (is_word(name, length, word)) {
      static_cast<void>(std::snprintf(device, sizeof device, "%s", word));
      return true;
    }
  }
  if (length != 4 || (!is_word(name, 3, "COM") && !is_word(name, 3, "LPT")))
    return false;
  const char *const number = port_number(name[3]);
  if (number == nullptr) return false;
  static_cast<void>(std::snprintf(device, sizeof device, "%s%s",
                                  is_word(name, 3, "COM") ? "COM" : "LPT", number));
  return true;
}

void device_name_reason(const char *device, char *text, std::size_t size) {
  static_cast<void>(std::snprintf(
      text, size, "a device name (%s in any folder, with any extension)", device));
}

}  // namespace platform
