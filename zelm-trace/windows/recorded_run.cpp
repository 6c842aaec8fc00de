// zelm-trace record's run on Windows. A program loads ZELM.dll from its own
// folder or the system's, never another: the recorder is put in front by
// running a copy of the program from a temporary folder that holds the
// recorder as its ZELM.dll, removed after the run, so that nothing in the
// program's folder changes.
#include "zelm-trace/recorded_run.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/console_hold.h"
#include "platform/windows/wide_text.h"

namespace zelm_trace {

namespace {

using platform::utf8_of;
using platform::wide_of;

// The system's text for an error code, on one line, without its full stop.
std::string system_reason(DWORD code) {
  wchar_t *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string said = length > 0 ? utf8_of(text != nullptr ? std::wstring_view(text) : std::wstring_view()) : "";
  if (text != nullptr) LocalFree(text);
  while (!said.empty() && (said.back() == '\r' || said.back() == '\n' ||
                           said.back() == ' ' || said.back() == '.'))
    said.pop_back();
  for (char &each : said)
    if (each == '\r' || each == '\n') each = ' ';
  return said + " (error " + std::to_string(code) + ")";
}

bool is_wide_file(const std::wstring &path) {
  const DWORD facts = GetFileAttributesW(path.c_str());
  return facts != INVALID_FILE_ATTRIBUTES && (facts & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring whole_path(const std::wstring &path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring whole(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, whole.data(), nullptr);
  whole.resize(length < size ? length : 0);
  return whole.empty() ? path : whole;
}

std::wstring folder_of(const std::wstring &path) {
  const std::size_t last = path.find_last_of(L"\\/");
  return last == std::wstring::npos ? L"." : path.substr(0, last);
}

std::wstring name_of(const std::wstring &path) {
  const std::size_t last = path.find_last_of(L"\\/:");
  return last == std::wstring::npos ? path : path.substr(last + 1);
}

std::wstring system_folder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : L"";
}

// One argument as the C runtime splits a command line back into them.
void append_argument(std::wstring &line, const std::wstring &argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t each : argument) {
    if (each == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(each == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += each;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The folder of the run: made new, with the program's copy and the
// recorder as its ZELM.dll; removed, with both, at the end.
class run_folder {
 public:
  run_folder(const std::wstring &program, const std::wstring &recorder) {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0 || length > MAX_PATH)
      throw record_error("no temporary folder for the run: " +
                         system_reason(GetLastError()));
    const std::wstring base = std::wstring(temporary, length) + L"zelm-record-" +
                              std::to_wstring(GetCurrentProcessId());
    for (unsigned attempt = 0; folder_.empty(); ++attempt) {
      const std::wstring candidate =
          attempt == 0 ? base : base + L"-" + std::to_wstring(attempt);
      if (CreateDirectoryW(candidate.c_str(), nullptr) != 0) {
        folder_ = candidate;
      } else if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100) {
        throw record_error("cannot make a temporary folder for the run in '" +
                           utf8_of(std::wstring(temporary, length)) + "': " +
                           system_reason(GetLastError()));
      }
    }
    program_ = folder_ + L"\\" + name_of(program);
    library_ = folder_ + L"\\ZELM.dll";
    try {
      copy(program, program_);
      copy(recorder, library_);
    } catch (const record_error &) {
      remove();
      throw;
    }
  }
  ~run_folder() { remove(); }
  run_folder(const run_folder &) = delete;
  run_folder &operator=(const run_folder &) = delete;

  [[nodiscard]] const std::wstring &program() const { return program_; }

 private:
  void remove() const {
    // The program's file stays in use a moment after its process ended.
    for (int attempt = 0; attempt < 40; ++attempt) {
      bool left = false;
      for (const std::wstring *file : {&program_, &library_}) {
        if (!file->empty() && DeleteFileW(file->c_str()) == 0 &&
            GetLastError() != ERROR_FILE_NOT_FOUND)
          left = true;
      }
      if (!left && RemoveDirectoryW(folder_.c_str()) != 0) return;
      Sleep(50);
    }
  }

  static void copy(const std::wstring &from, const std::wstring &to) {
    if (CopyFileW(from.c_str(), to.c_str(), TRUE) == 0)
      throw record_error("cannot copy '" + utf8_of(from) + "' for the run: " +
                         system_reason(GetLastError()));
  }

  std::wstring folder_;
  std::wstring program_;
  std::wstring library_;
};

volatile LONG interrupts = 0;
volatile LONG closing = 0;
HANDLE running = nullptr;

// Every process of the console takes the console's events, the program
// too, which stops as it does without this command. This command waits
// for it: a third Ctrl-C ends a program that takes no notice.
BOOL WINAPI on_console_event(DWORD event) {
  // Once the run is over and its end waits for a key, the next handler's.
  if (zelm_console_holding() != 0) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (InterlockedIncrement(&interrupts) >= 3 && running != nullptr)
        TerminateProcess(running, 0xC000013AU);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      InterlockedIncrement(&interrupts);
      InterlockedExchange(&closing, 1);
      // The system ends the process when this returns: the run's page is
      // made first, and the process ends itself.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

void inheritable(DWORD which, STARTUPINFOW &start) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  if (which == STD_INPUT_HANDLE) start.hStdInput = handle;
  if (which == STD_OUTPUT_HANDLE) start.hStdOutput = handle;
  if (which == STD_ERROR_HANDLE) start.hStdError = handle;
}

}  // namespace

bool is_regular_file(const std::string &path) { return is_wide_file(wide_of(path)); }

std::string whole_path(const std::string &path) {
  return utf8_of(whole_path(wide_of(path)));
}

std::vector<std::string> trace_folders() {
  std::vector<std::string> folders;
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size > 0) {
    std::wstring folder(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, folder.data());
    if (length > 0 && length < size) folders.push_back(utf8_of(folder.substr(0, length)));
  }
  // The Documents folder, wherever the user's profile has it: shell32's,
  // loaded only now, from the system's folder.
  using folder_path = HRESULT(WINAPI *)(HWND, int, HANDLE, DWORD, wchar_t *);
  if (HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the system's entry
    const auto find = reinterpret_cast<folder_path>(
        reinterpret_cast<void *>(GetProcAddress(shell, "SHGetFolderPathW")));
    wchar_t documents[MAX_PATH] = L"";
    constexpr int personal_folder = 0x0005;  // CSIDL_PERSONAL: Documents
    if (find != nullptr && find(nullptr, personal_folder, nullptr, 0, documents) == S_OK)
      folders.push_back(utf8_of(documents));
    FreeLibrary(shell);
  }
  return folders;
}

creation create_new_file(const std::string &path, std::string &why) {
  HANDLE made = CreateFileW(wide_of(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made != INVALID_HANDLE_VALUE) {
    CloseHandle(made);
    return creation::made;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
    return creation::taken;
  why = system_reason(error);
  return creation::failed;
}

unsigned long long file_size(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA facts{};
  if (GetFileAttributesExW(wide_of(path).c_str(), GetFileExInfoStandard, &facts) == 0)
    return 0;
  return static_cast<unsigned long long>(facts.nFileSizeHigh) << 32U | facts.nFileSizeLow;
}

void remove_file(const std::string &path) { DeleteFileW(wide_of(path).c_str()); }

std::string own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return ".";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return utf8_of(folder_of(path));
}

std::string program_file(const std::string &given) {
  std::wstring path = whole_path(wide_of(given));
  if (!is_wide_file(path) && is_wide_file(path + L".exe")) path += L".exe";
  const DWORD facts = GetFileAttributesW(path.c_str());
  if (facts == INVALID_FILE_ATTRIBUTES)
    throw record_error("'" + given + "': cannot run: " + system_reason(GetLastError()));
  if ((facts & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw record_error("'" + given + "': cannot run: a folder");
  return utf8_of(path);
}

std::string library_loaded_by(const std::string &program) {
  // As the program binds ZELM.dll: from its own folder, else the system's.
  const std::wstring file = wide_of(program);
  const std::wstring beside = folder_of(file) + L"\\ZELM.dll";
  if (is_wide_file(beside)) return utf8_of(beside);
  const std::wstring system = system_folder();
  if (!system.empty() && is_wide_file(system + L"\\ZELM.dll"))
    return utf8_of(system + L"\\ZELM.dll");
  throw record_error("no ZELM.dll beside " + program + " nor in the system folder " +
                     utf8_of(system) +
                     ": put the wheel's ZELM.dll beside the program, or name it "
                     "with --library");
}

bool same_file(const std::string &one, const std::string &other) {
  BY_HANDLE_FILE_INFORMATION facts[2]{};
  const std::string *paths[2] = {&one, &other};
  for (int index = 0; index < 2; ++index) {
    HANDLE file = CreateFileW(wide_of(*paths[index]).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BOOL known = GetFileInformationByHandle(file, &facts[index]);
    CloseHandle(file);
    if (known == 0) return false;
  }
  return facts[0].dwVolumeSerialNumber == facts[1].dwVolumeSerialNumber &&
         facts[0].nFileIndexHigh == facts[1].nFileIndexHigh &&
         facts[0].nFileIndexLow == facts[1].nFileIndexLow;
}

run_end run_recorded(const std::vector<std::string> &command, const recording &files) {
  const std::wstring program = wide_of(command[0]);
  const run_folder folder(program, wide_of(files.recorder));
  // For this process and so the program alone; the DLLs the program needs
  // beside ZELM.dll are found in its own folder.
  SetEnvironmentVariableW(L"ZELM_RECORD_LIBRARY", wide_of(files.library).c_str());
  SetEnvironmentVariableW(L"ZELM_RECORD_TRACE", wide_of(files.trace).c_str());
  // The trace names the program, not its copy.
  SetEnvironmentVariableW(L"ZELM_RECORD_PROGRAM", program.c_str());
  std::wstring search = folder_of(program);
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::wstring old(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"PATH", old.data(), size);
    old.resize(length < size ? length : 0);
    if (!old.empty()) search += L";" + old;
  }
  SetEnvironmentVariableW(L"PATH", search.c_str());

  std::wstring line;
  append_argument(line, folder.program());
  for (std::size_t index = 1; index < command.size(); ++index)
    append_argument(line, wide_of(command[index]));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  inheritable(STD_INPUT_HANDLE, start);
  inheritable(STD_OUTPUT_HANDLE, start);
  inheritable(STD_ERROR_HANDLE, start);
  PROCESS_INFORMATION started{};
  SetConsoleCtrlHandler(on_console_event, TRUE);
  if (CreateProcessW(folder.program().c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &start, &started) == 0)
    throw record_error("'" + command[0] + "': cannot run: " +
                       system_reason(GetLastError()));
  CloseHandle(started.hThread);
  running = started.hProcess;
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  running = nullptr;
  CloseHandle(started.hProcess);
  run_end end;
  end.interrupted = status == 0xC000013AU || InterlockedCompareExchange(&interrupts, 0, 0) != 0;
  return end;
}

}  // namespace zelm_trace
