// The names Windows takes as a device in any folder, whatever extension
// they carry: a path whose last part is one opens the device, not a file.
// Plain C++ without its runtime, for the binding as for the files.
#ifndef PLATFORM_WINDOWS_DEVICE_NAME_H
#define PLATFORM_WINDOWS_DEVICE_NAME_H

#include <cstddef>

namespace platform {

// Room for a device's name as device_name writes it, its NUL included.
constexpr std::size_t device_name_size = 8;

// Whether the last part of `path` (after its last \ or /, or its drive) is
// a device's name: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9, LPT1
// to LPT9, or COM or LPT with a superscript 1, 2 or 3; in any case, with
// anything after a dot or a colon, and with spaces before that. If so,
// `device` holds the name in capitals, as UTF-8.
bool device_name(const wchar_t *path, char (&device)[device_name_size]);

// The reason a path that is a device's name is refused, into `text`:
// "a device name (COM1 in any folder, with any extension)".
void device_name_reason(const char *device, char *text, std::size_t size);

}  // namespace platform

#endif  // PLATFORM_WINDOWS_DEVICE_NAME_H
