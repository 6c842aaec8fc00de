#include "zelm-trace/command_files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "outside/escape.h"
#include "outside/files.h"
#include "platform/windows/wide_text.h"

namespace zelm_trace {

namespace {

std::string reason(int error) {
  return std::strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
}

// The reader's reasons as zelm-trace gives them: each after "cannot read: ".
std::string read_reason(const std::string &why) {
  const std::string open = "cannot open: ";
  const std::string read = "cannot read: ";
  if (why.rfind(open, 0) == 0) return read + why.substr(open.size());
  if (why.rfind(read, 0) == 0) return why;
  return read + why;
}

}  // namespace

input_file::input_file(const std::string &path) {
  try {
    reader_ = path == "-" ? std::make_unique<outside::file_reader>(path)
                          : std::make_unique<outside::file_reader>(platform::wide_of(path));
  } catch (const outside::file_error &error) {
    const std::string why = error.what();
    if (path != "-") throw file_error(read_reason(why));
    // Standard input as POSIX takes it: a pipe that its writer left empty
    // holds no trace, and anything but a file or a pipe is named as such.
    if (why == "a pipe with no writer") return;
    if (why == "not a regular file or a pipe")
      throw file_error("cannot read: standard input is not a file or a pipe");
    throw file_error(read_reason(why));
  }
  identity_ = outside::identity_of_descriptor(reader_->descriptor());
}

input_file::~input_file() = default;

std::size_t input_file::read(char *into, std::size_t room) {
  if (!reader_) return 0;
  try {
    return reader_->read(into, room);
  } catch (const outside::file_error &error) {
    throw file_error(read_reason(error.what()));
  }
}

namespace {

// The new file an output is being written to, for an interrupt's handler,
// which runs on a thread of its own: its path is in place before it is
// armed, and disarmed before it changes.
wchar_t unfinished_path[4096];
volatile LONG unfinished_armed = 0;

void note_unfinished(const std::wstring &path) {
  InterlockedExchange(&unfinished_armed, 0);
  if (path.empty() || path.size() >= std::size(unfinished_path)) return;
  path.copy(unfinished_path, path.size());
  unfinished_path[path.size()] = L'\0';
  InterlockedExchange(&unfinished_armed, 1);
}

// The file itself, made or emptied: where no new one can take its place.
output_stream as_it_stands(const std::string &path) {
  std::FILE *const file = _wfopen(platform::wide_of(path).c_str(), L"wb");
  if (file == nullptr) throw file_error("cannot write: " + reason(errno));
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    static_cast<void>(std::fclose(file));
    throw file_error("cannot write: a device, not a file or a pipe");
  }
  return {file, "", path};
}

// What a path names now: a file on disk, which a new one may replace, or
// something else (a folder, a device such as NUL, a pipe).
bool names_other_than_a_file(const std::wstring &path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return true;
  HANDLE handle = CreateFileW(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return !disk;
}

// The system's reason as the C library words the common ones.
std::string system_reason(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return reason(EACCES);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return reason(ENOENT);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return reason(ENOSPC);
    default: return "system error " + std::to_string(error);
  }
}

}  // namespace

output_stream open_output(const std::string &path) {
  if (path == "-") {
    // Text mode would end each line in CR LF: the bytes are Linux's.
    static_cast<void>(_setmode(_fileno(stdout), _O_BINARY));
    return {stdout, "", ""};
  }
  const std::string device = outside::device_name_fault(path);
  if (!device.empty()) throw file_error("cannot write: " + device);
  const std::wstring wide = platform::wide_of(path);
  if (names_other_than_a_file(wide)) return as_it_stands(path);
  const std::size_t slash = wide.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : wide.substr(0, slash + 1);
  // A name of its own beside the target; deleting it is allowed while it is
  // open, so that an interrupt can take it away.
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring temporary;
  for (unsigned attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = folder + L".zelm-trace-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(attempt) + L".tmp";
    handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return as_it_stands(path);
    throw file_error("cannot write: " + system_reason(error));
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE *const file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
  if (file == nullptr) {
    if (descriptor < 0)
      CloseHandle(handle);
    else
      _close(descriptor);
    DeleteFileW(temporary.c_str());
    throw file_error("cannot write: " + reason(errno));
  }
  note_unfinished(temporary);
  return {file, platform::utf8_of(temporary), path};
}

void put_in_place(const output_stream &output) {
  if (output.temporary.empty()) return;
  if (MoveFileExW(platform::wide_of(output.temporary).c_str(),
                  platform::wide_of(output.target).c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    const DWORD error = GetLastError();
    remove_temporary(output);
    throw file_error("cannot write: " + system_reason(error));
  }
  InterlockedExchange(&unfinished_armed, 0);
}

void remove_temporary(const output_stream &output) noexcept {
  if (output.temporary.empty()) return;
  InterlockedExchange(&unfinished_armed, 0);
  try {
    static_cast<void>(DeleteFileW(platform::wide_of(output.temporary).c_str()));
  } catch (...) {
    // Out of memory for its name: the file stays behind, under a name of
    // its own.
  }
}

const wchar_t *unfinished_output() noexcept {
  return unfinished_armed != 0 ? unfinished_path : nullptr;
}

temporary_file::temporary_file() {
  wchar_t folder[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, folder);
  const std::wstring wide = length > 0 && length <= MAX_PATH + 1 ? folder : L".\\";
  // Named in a message as a folder is, without the separator at its end.
  folder_ = platform::utf8_of(wide.substr(0, wide.size() - 1).c_str());
  // A name of its own, made with the file: another command's is never
  // taken. The system deletes it once it is closed, or the command ends.
  static unsigned made = 0;
  for (int attempt = 0; attempt < 100 && descriptor_ < 0; ++attempt) {
    const std::wstring path = wide + L"zelm-trace-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(++made) + L".tmp";
    descriptor_ = _wopen(path.c_str(),
                         _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY |
                             _O_SHORT_LIVED | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (descriptor_ < 0 && errno != EEXIST) fail(errno);
  }
  if (descriptor_ < 0) fail(EEXIST);
}

temporary_file::~temporary_file() {
  if (descriptor_ >= 0) _close(descriptor_);
}

void temporary_file::fail(int error) const {
  throw temporary_file_error("cannot write: a temporary file in '" +
                             outside::escaped(folder_) + "': " + reason(error));
}

void temporary_file::write(const char *bytes, std::size_t size) {
  while (size > 0) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size, 1U << 20));
    const int put = _write(descriptor_, bytes, piece);
    if (put <= 0) fail(put < 0 ? errno : EIO);
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

void temporary_file::rewind() {
  if (_lseeki64(descriptor_, 0, SEEK_SET) != 0) fail(errno);
}

std::size_t temporary_file::read(char *into, std::size_t room) {
  const int got =
      _read(descriptor_, into, static_cast<unsigned>(std::min<std::size_t>(room, 1U << 20)));
  if (got < 0) fail(errno);
  return static_cast<std::size_t>(got);
}

}  // namespace zelm_trace
