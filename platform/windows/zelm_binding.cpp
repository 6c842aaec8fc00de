// Loading a ZELM.dll and resolving its operations by every spelling.
#include "platform/windows/zelm_binding.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

namespace platform {

namespace {

struct operation_name {
  const char *name;
  unsigned stack_bytes;
};

// The system's text for an error code, on one line and without its final
// full stop, or nothing when it has none. Its "%1" stands for the DLL.
void system_reason(DWORD code, const char *dll, char *text, size_t size) {
  char raw[256];
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, raw, sizeof raw, nullptr);
  if (length >= sizeof raw) length = 0;
  raw[length] = '\0';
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

// The address of one operation under its first spelling the DLL exports.
const void *resolve(HMODULE module, const operation_name &operation) {
  char spellings[3][64];
  static_cast<void>(std::snprintf(spellings[0], sizeof spellings[0], "%s",
                                  operation.name));
  static_cast<void>(std::snprintf(spellings[1], sizeof spellings[1], "%s@%u",
                                  operation.name, operation.stack_bytes));
  static_cast<void>(std::snprintf(spellings[2], sizeof spellings[2], "_%s@%u",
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
bool program_folder(char (&folder)[MAX_PATH]) {
  const DWORD length = GetModuleFileNameA(nullptr, folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return false;
  char *const last = std::strrchr(folder, '\\');
  if (last == nullptr) return false;
  last[last == folder + 2 ? 1 : 0] = '\0';
  return true;
}

// What a bare name that the system did not find adds to the reason:
// "; searched" and the two folders load looks in, when the DLL is in neither.
// When it is in one, the module not found was a DLL that it needs, and
// nothing is added; nor when a folder cannot be told.
void searched_folders(const char *dll, char *text, size_t size) {
  text[0] = '\0';
  char program[MAX_PATH];
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, sizeof system);
  if (!program_folder(program) || length == 0 || length >= sizeof system)
    return;
  const char *const folders[] = {program, system};
  for (const char *folder : folders) {
    char path[2 * MAX_PATH];
    const size_t end = std::strlen(folder);
    static_cast<void>(std::snprintf(path, sizeof path, "%s%s%s", folder,
                                    folder[end - 1] == '\\' ? "" : "\\", dll));
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return;
  }
  static_cast<void>(
      std::snprintf(text, size, "; searched %s and %s", program, system));
}

// A file name, with no folder or drive.
bool is_bare_name(const char *dll) {
  return std::strpbrk(dll, "\\/:") == nullptr;
}

// Loads a DLL. A bare name is looked for in the program's own folder and
// then the system's, never in the working folder or on PATH, where anyone
// may have put a DLL of that name. A path names its file (made whole first:
// the search flags take only whole paths), and the DLLs that file needs are
// looked for beside it first.
HMODULE load(const char *dll) {
  if (is_bare_name(dll))
    return LoadLibraryExA(dll, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  char whole[MAX_PATH];
  const DWORD length = GetFullPathNameA(dll, sizeof whole, whole, nullptr);
  if (length == 0) return nullptr;
  if (length >= sizeof whole) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  return LoadLibraryExA(
      whole, nullptr,
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace

bool bind_dll(const char *dll, dll_binding *binding,
              char (&reason)[bind_reason_size]) {
  *binding = dll_binding{};
  reason[0] = '\0';
  // A DLL that cannot be loaded is reported here, not by a dialog box.
  DWORD old_mode = 0;
  const BOOL mode_set = SetThreadErrorMode(
      SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  HMODULE module = load(dll);
  const DWORD error = GetLastError();
  if (mode_set != FALSE) SetThreadErrorMode(old_mode, nullptr);
  if (module == nullptr) {
    char text[256];
    system_reason(error, dll, text, sizeof text);
    char searched[2 * MAX_PATH + 32] = "";
    if (error == ERROR_MOD_NOT_FOUND && is_bare_name(dll))
      searched_folders(dll, searched, sizeof searched);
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
          reason, sizeof reason,
          "has no operation %s (as %s, %s@%u or _%s@%u)", operation.name, operation.name, operation.name,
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
