// Loading a ZELM.dll and resolving its operations by every spelling.
#include "platform/windows/zelm_binding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <windows.h>

#include "platform/windows/device_name.h"

namespace platform {

namespace {

struct operation_name {
  const char *name;
  unsigned stack_bytes;
};

// The longest path the wide calls take, its NUL included.
constexpr DWORD longest_path = 32768;

// A path's UTF-16, in storage of its own; null when it is not UTF-8 or
// there is no memory for it.
class wide_path {
 public:
  explicit wide_path(const char *utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1,
                                         nullptr, 0);
    if (size <= 0) return;
    text_ = static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * static_cast<size_t>(size)));
    if (text_ != nullptr)
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text_, size);
  }
  ~wide_path() { std::free(text_); }
  wide_path(const wide_path &) = delete;
  wide_path &operator=(const wide_path &) = delete;

  [[nodiscard]] const wchar_t *text() const { return text_; }

 private:
  wchar_t *text_ = nullptr;
};

// UTF-16 into `text` as UTF-8, cut to fit.
void put_utf8(const wchar_t *wide, char *text, size_t size) {
  text[0] = '\0';
  const int written = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text,
                                          static_cast<int>(size), nullptr, nullptr);
  if (written <= 0) text[0] = '\0';
  text[size - 1] = '\0';
}

// The system's text for an error code, on one line and without its final
// full stop, or nothing when it has none, in UTF-8. Its "%1" stands for the
// DLL.
void system_reason(DWORD code, const char *dll, char *text, size_t size) {
  wchar_t wide[256];
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, wide, sizeof wide / sizeof wide[0], nullptr);
  if (length >= sizeof wide / sizeof wide[0]) length = 0;
  wide[length] = L'\0';
  char raw[768];
  put_utf8(wide, raw, sizeof raw);
  size_t out = 0;
  for (const char *at = raw; *at != '\0' && out + 1 < size; ++at) {
    if (at[0] == '%' && at[1] == '1') {
      for (const char *name = dll; *name != '\0' && out + 1 < size; ++name)
        text[out++] = *name;
      ++at;
    } else {
      text[out++] = (*at == '\r' || *at == '\n') ? ' ' : *at;
    }
  }
  while (out > 0 && (text[out - 1] == ' ' || text[out - 1] == '.')) --out;
  text[out] = '\0';
}

// The address of one operation under its first spelling the DLL exports:
// the plain name, the name as cdecl is spelt by compilers that mark C
// names with an underscore, and the two stdcall decorations.
const void *resolve(HMODULE module, const operation_name &operation) {
  char spellings[4][64];
  static_cast<void>(std::snprintf(spellings[0], sizeof spellings[0], "%s",
                                  operation.name));
  static_cast<void>(std::snprintf(spellings[1], sizeof spellings[1], "_%s",
                                  operation.name));
  static_cast<void>(std::snprintf(spellings[2], sizeof spellings[2], "%s@%u",
                                  operation.name, operation.stack_bytes));
  static_cast<void>(std::snprintf(spellings[3], sizeof spellings[3], "_%s@%u",
                                  operation.name, operation.stack_bytes));
  for (const char *spelled : spellings) {
    if (FARPROC address = GetProcAddress(module, spelled)) {
      return reinterpret_cast<const void *>(address);
    }
  }
  return nullptr;
}

// The folder of the program's own file, without a final backslash but for
// a drive's root; false when it cannot be told.
bool program_folder(wchar_t *folder, DWORD size) {
  const DWORD length = GetModuleFileNameW(nullptr, folder, size);
  if (length == 0 || length >= size) return false;
  wchar_t *const last = std::wcsrchr(folder, L'\\');
  if (last == nullptr) return false;
  last[last == folder + 2 ? 1 : 0] = L'\0';
  return true;
}

// Whether `name` is a file in `folder`.
bool in_folder(const wchar_t *folder, const wchar_t *name) {
  const size_t end = std::wcslen(folder);
  const size_t length = end + 1 + std::wcslen(name) + 1;
  auto *const path = static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * length));
  if (path == nullptr) return false;
  static_cast<void>(std::swprintf(path, length, L"%ls%ls%ls", folder,
                                  folder[end - 1] == L'\\' ? L"" : L"\\", name));
  const bool found = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
  std::free(path);
  return found;
}

// What a bare name that the system did not find adds to the reason:
// "; searched" and the two folders load looks in, when the DLL is in neither.
// When it is in one, the module not found was a DLL that it needs, and
// nothing is added; nor when a folder cannot be told.
void searched_folders(const wchar_t *dll, char *text, size_t size) {
  text[0] = '\0';
  static wchar_t program[longest_path];
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (!program_folder(program, longest_path) || length == 0 || length >= MAX_PATH)
    return;
  if (in_folder(program, dll) || in_folder(system, dll)) return;
  char program_text[3 * MAX_PATH];
  char system_text[3 * MAX_PATH];
  put_utf8(program, program_text, sizeof program_text);
  put_utf8(system, system_text, sizeof system_text);
  static_cast<void>(
      std::snprintf(text, size, "; searched %s and %s", program_text, system_text));
}

// A file name, with no folder or drive.
bool is_bare_name(const wchar_t *dll) { return std::wcspbrk(dll, L"\\/:") == nullptr; }

// Why a path to a DLL is not handed to the loader, into `why`, or "": a
// device's name, or a file that is not on a disk (a pipe, a port), which
// the loader would open and read.
void refused(const wchar_t *path, bool bare, char *why, size_t size) {
  why[0] = '\0';
  char device[device_name_size];
  if (device_name(path, device)) {
    device_name_reason(device, why, size);
    return;
  }
  if (bare) return;
  HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;  // the loader says why
  const DWORD type = GetFileType(handle);
  BY_HANDLE_FILE_INFORMATION facts{};
  const bool folder = GetFileInformationByHandle(handle, &facts) != FALSE &&
                      (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK && !folder)
    static_cast<void>(std::snprintf(why, size, "a device, not a file"));
}

// Loads a DLL. A bare name is looked for in the program's own folder and
// then the system's, never in the working folder or on PATH, where anyone
// may have put a DLL of that name. A path names its file (made whole first:
// the search flags take only whole paths), and the DLLs that file needs are
// looked for beside it first.
HMODULE load(const wchar_t *dll) {
  if (is_bare_name(dll))
    return LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  static wchar_t whole[longest_path];
  const DWORD length = GetFullPathNameW(dll, longest_path, whole, nullptr);
  if (length == 0) return nullptr;
  if (length >= longest_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  return LoadLibraryExW(
      whole, nullptr,
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

// Windows 7 takes the search flags only with the update that brought them,
// which also brought AddDllDirectory; without it the load fails as if a
// parameter were wrong.
bool search_flags_missing(DWORD error) {
  if (error != ERROR_INVALID_PARAMETER) return false;
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") == nullptr;
}

}  // namespace

bool bind_dll(const char *dll, dll_binding *binding,
              char (&reason)[bind_reason_size]) {
  *binding = dll_binding{};
  reason[0] = '\0';
  const wide_path wide(dll);
  if (wide.text() == nullptr) {
    static_cast<void>(std::snprintf(reason, sizeof reason,
                                    "cannot be loaded: its name is not UTF-8"));
    return false;
  }
  // A DLL that cannot be looked at or loaded is reported here, not by a
  // dialog box.
  DWORD old_mode = 0;
  const BOOL mode_set = SetThreadErrorMode(
      SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  char why[256];
  refused(wide.text(), is_bare_name(wide.text()), why, sizeof why);
  HMODULE module = why[0] == '\0' ? load(wide.text()) : nullptr;
  const DWORD error = GetLastError();
  if (mode_set != FALSE) SetThreadErrorMode(old_mode, nullptr);
  if (why[0] != '\0') {
    static_cast<void>(std::snprintf(reason, sizeof reason, "cannot be loaded: %s", why));
    return false;
  }
  if (module == nullptr) {
    if (search_flags_missing(error)) {
      static_cast<void>(std::snprintf(
          reason, sizeof reason,
          "cannot be loaded: this Windows lacks the safe DLL search; Windows 7 SP1 "
          "needs its update KB2533623"));
      return false;
    }
    char text[512];
    system_reason(error, dll, text, sizeof text);
    char searched[6 * MAX_PATH + 32] = "";
    if (error == ERROR_MOD_NOT_FOUND && is_bare_name(wide.text()))
      searched_folders(wide.text(), searched, sizeof searched);
    static_cast<void>(std::snprintf(
        reason, sizeof reason, "cannot be loaded: %s%s(error %lu)%s", text,
        text[0] != '\0' ? " " : "", static_cast<unsigned long>(error),
        searched));
    return false;
  }
  for (int index = 0; index < ZELM_OPERATION_COUNT; ++index) {
    const auto op = static_cast<zelm_operation>(index);
    const operation_name operation{zelm_operation_name(op),
                                   zelm_operation_stack_bytes(op)};
    const void *address = resolve(module, operation);
    if (address == nullptr) {
      static_cast<void>(std::snprintf(
          reason, sizeof reason, "has no operation %s (as %s, _%s, %s@%u or _%s@%u)",
          operation.name, operation.name, operation.name, operation.name,
          operation.stack_bytes, operation.name, operation.stack_bytes));
      FreeLibrary(module);
      *binding = dll_binding{};
      return false;
    }
    binding->operations[index] = address;
  }
  binding->module = module;
  return true;
}

void unbind_dll(dll_binding *binding) {
  if (binding->module != nullptr) {
    FreeLibrary(static_cast<HMODULE>(binding->module));
  }
  *binding = dll_binding{};
}

}  // namespace platform
