/*
 * Gathers facts about the running process from Windows: its id, its file and that of a loaded
 * module, the local time with its UTC offset, the system version and a file's version number. The
 * functions share no state and can be called in any order. A path or file version that cannot be
 * read comes back as an empty string, and platform_name falls back to a bare name, so the caller
 * gets text rather than an error.
 */
#include "trace/process_facts.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/windows/wide_text.h"

namespace trace {

namespace {

std::string file_of(HMODULE module) {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    // A full buffer means the path was cut: GetModuleFileNameW then returns the buffer size, so
    // only a smaller length proves a whole path. Otherwise the buffer doubles, from 260 to 520 and
    // on, and the call is repeated.
    const DWORD length = GetModuleFileNameW(module, path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size())
      return platform::utf8_of(std::wstring_view(path.data(), length));
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::int64_t process_id() {
  return static_cast<std::int64_t>(GetCurrentProcessId());
}

// No fork on Windows: a process that loads the library again opens a trace
// of its own.
void watch_forks() {}

std::int64_t forked_process() noexcept { return 0; }

std::string local_date_time() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = GetTimeZoneInformation(&zone);
  // Bias is the minutes to add to local time to get UTC, hence the sign change below. With Bias
  // -60 and DaylightBias -60 in summer, bias is -120 and offset 120, written +02:00. A zone
  // without daylight saving matches neither branch and keeps Bias alone.
  long bias = zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  const long offset = -bias;  // minutes east of UTC
  char text[40];
  // The sign is written apart from the digits because -30 / 60 is 0 and would lose it; an offset
  // of -30 comes out as -00:30.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld",
                local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                local.wSecond, offset < 0 ? '-' : '+',
                (offset < 0 ? -offset : offset) / 60,
                (offset < 0 ? -offset : offset) % 60);
  return text;
}

std::string platform_name() {
  // GetVersionEx answers as the program's manifest allows; ntdll's own call
  // tells the version as it is.
  using get_version = LONG(WINAPI *)(OSVERSIONINFOW *);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto call = ntdll == nullptr
                        ? nullptr
                        : reinterpret_cast<get_version>(reinterpret_cast<void *>(
                              GetProcAddress(ntdll, "RtlGetVersion")));
  if (call == nullptr || call(&version) != 0) return "Windows";
  char text[64];
  std::snprintf(text, sizeof text, "Windows %lu.%lu.%lu x86",
                static_cast<unsigned long>(version.dwMajorVersion),
                static_cast<unsigned long>(version.dwMinorVersion),
                static_cast<unsigned long>(version.dwBuildNumber));
  return text;
}

std::string program_path() { return file_of(nullptr); }

std::string module_path(const void *address) {
  HMODULE module = nullptr;
  // With FROM_ADDRESS the pointer is an address inside the module, not a name. UNCHANGED_REFCOUNT
  // takes no reference, so nothing has to be released here.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module) == FALSE)
    return "";
  return file_of(module);
}

std::string file_version(const std::string &path) {
  // From the system's version.dll, loaded only here: nothing else of the
  // libraries needs more than KERNEL32.dll and the C runtime.
  const HMODULE module =
      LoadLibraryExW(L"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return "";
  using size_call = DWORD(WINAPI *)(LPCWSTR, LPDWORD);
  using info_call = BOOL(WINAPI *)(LPCWSTR, DWORD, DWORD, LPVOID);
  using query_call = BOOL(WINAPI *)(LPCVOID, LPCWSTR, LPVOID *, PUINT);
  const auto size_of = reinterpret_cast<size_call>(reinterpret_cast<void *>(
      GetProcAddress(module, "GetFileVersionInfoSizeW")));
  const auto info_of = reinterpret_cast<info_call>(
      reinterpret_cast<void *>(GetProcAddress(module, "GetFileVersionInfoW")));
  const auto query = reinterpret_cast<query_call>(
      reinterpret_cast<void *>(GetProcAddress(module, "VerQueryValueW")));
  std::string version;
  const std::wstring wide = platform::wide_of(path);
  if (size_of != nullptr && info_of != nullptr && query != nullptr && !wide.empty()) {
    DWORD ignored = 0;
    const DWORD size = size_of(wide.c_str(), &ignored);
    std::vector<unsigned char> block(size);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixed_size = 0;
    // A size of 0 means there is no version data to load, so it is tested first. The query points
    // fixed into block, which therefore has to outlive the reads below.
    if (size > 0 && info_of(wide.c_str(), 0, size, block.data()) != FALSE &&
        query(block.data(), L"\\", reinterpret_cast<void **>(&fixed),
              &fixed_size) != FALSE &&
        fixed != nullptr) {
      char text[48];
      // Each half holds two 16-bit numbers: 0x00010002 and 0x00030004 give 1.2.3.4.
      std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu",
                    static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                    static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                    static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                    static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
      version = text;
    }
  }
  // The three function pointers are dead after this, so it follows their last use.
  FreeLibrary(module);
  return version;
}

}  // namespace trace
