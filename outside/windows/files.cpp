#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "outside/files.h"
#include "platform/windows/device_name.h"
#include "platform/windows/wide_text.h"

namespace outside {

namespace {

// The lowest descriptor a file from outside may take: 0, 1 and 2 are the
// program's, and a closed one must not find its output going into our file.
constexpr int first_free_descriptor = 3;

// strerror: the callers are the libraries, called from one thread.
std::string reason(int error) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  return std::strerror(error);
}

// Moves a descriptor above the standard ones: the C runtime has no
// F_DUPFD, so the low numbers are held while duplicates climb past them.
int off_standard(int descriptor) {
  if (descriptor < 0 || descriptor >= first_free_descriptor) return descriptor;
  int lower[first_free_descriptor];
  int held = 0;
  int moved = descriptor;
  while (moved >= 0 && moved < first_free_descriptor) {
    lower[held++] = moved;
    moved = _dup(moved);
  }
  const int saved = errno;
  for (int index = 0; index < held; ++index) _close(lower[index]);
  errno = saved;
  return moved;
}

// The system refuses to open a folder as it refuses a file that may not be
// read: the folder is told apart by its attributes.
bool is_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

constexpr int read_flags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;

std::string device_fault(const wchar_t *path) {
  char device[platform::device_name_size];
  if (!platform::device_name(path, device)) return "";
  char text[96];
  platform::device_name_reason(device, text, sizeof text);
  return text;
}

file_identity identity_from(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION facts{};
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
      GetFileInformationByHandle(handle, &facts) == 0)
    return {};
  return {facts.dwVolumeSerialNumber,
          std::uint64_t{facts.nFileIndexHigh} << 32U | facts.nFileIndexLow, true};
}

HANDLE handle_of(int descriptor) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

}  // namespace

// ---- Paths -----------------------------------------------------------------

std::optional<std::string> environment_value(const char *name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  const wchar_t *const value = _wgetenv(platform::wide_of(name).c_str());
  if (value == nullptr) return std::nullopt;
  return platform::utf8_of(value);
}

std::string device_name_fault(const std::string &path) {
  return device_fault(platform::wide_of(path).c_str());
}

file_identity identity_of(const std::string &path) {
  const std::wstring wide = platform::wide_of(path);
  if (!device_fault(wide.c_str()).empty()) return {};
  // No access asked for, and every sharing allowed: looking at a file
  // neither waits for it nor keeps anyone else from it; a folder opens so
  // only with the backup flag.
  HANDLE handle = CreateFileW(wide.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  const file_identity identity = identity_from(handle);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return identity;
}

file_identity identity_of_descriptor(int descriptor) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime's handle is an integer
  return identity_from(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
}

// ---- Reading -----------------------------------------------------------------

file_reader::file_reader(const std::string &path) {
  if (path == "-") {
    // Bytes as they are: text mode would turn CR LF into LF and end at a
    // Ctrl-Z.
    descriptor_ = _fileno(stdin);
    if (descriptor_ < 0) throw file_error("cannot open: " + reason(EBADF));
    static_cast<void>(_setmode(descriptor_, _O_BINARY));
    check_kind();
    return;
  }
  open_named(path);
}

file_reader::file_reader(const std::string &path, by_name /*tag*/) {
  open_named(path);
}

void file_reader::open_named(const std::string &path) {
  open_wide(platform::wide_of(path));
}

file_reader::file_reader(const std::wstring &path) { open_wide(path); }

void file_reader::open_wide(const std::wstring &path) {
  const std::string device = device_fault(path.c_str());
  if (!device.empty()) throw file_error("cannot open: " + device);
  const int opened = _wopen(path.c_str(), read_flags);
  if (opened < 0 && errno == EACCES && is_folder(GetFileAttributesW(path.c_str())))
    throw file_error("not a regular file or a pipe");
  descriptor_ = off_standard(opened);
  if (descriptor_ < 0) throw file_error("cannot open: " + reason(errno));
  owned_ = true;
  try {
    check_kind();
  } catch (...) {
    _close(descriptor_);
    throw;
  }
}

void file_reader::check_kind() {
  struct _stat64 facts {};
  if (_fstat64(descriptor_, &facts) != 0)
    throw file_error("cannot read: " + reason(errno));
  const auto type = facts.st_mode & _S_IFMT;
  if (type == _S_IFREG) {
    regular_size_ = static_cast<std::uint64_t>(facts.st_size);
    return;
  }
  if (type != _S_IFIFO) throw file_error("not a regular file or a pipe");
  pipe_ = true;
  // A pipe whose writer has gone and that holds nothing more reports a
  // broken pipe.
  DWORD available = 0;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_));
  if (PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) == 0 &&
      GetLastError() == ERROR_BROKEN_PIPE)
    throw file_error("a pipe with no writer");
}

file_reader::~file_reader() {
  if (owned_) static_cast<void>(_close(descriptor_));
}

std::size_t file_reader::read(char *into, std::size_t size) {
  const auto wanted =
      static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
  const int got = _read(descriptor_, into, wanted);
  if (got < 0) throw file_error("cannot read: " + reason(errno));
  return static_cast<std::size_t>(got);
}

// ---- Appending -------------------------------------------------------------

void append_file::append_in_crash(const char *bytes,
                                  std::size_t size) const noexcept {
  // Not into a file of the library's own that took the descriptor's number.
  if (descriptor_ < 0 || !same_file()) return;
  while (size > 0) {
    const int written = _write(descriptor_, bytes, static_cast<unsigned>(size));
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// NOLINTNEXTLINE(readability-make-member-function-const): takes the file's lock
bool append_file::take_alone() {
  if (descriptor_ < 0) return true;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_));
  if (handle == INVALID_HANDLE_VALUE) return true;
  // A byte far past any line's end: locking it keeps no write out, and a
  // second writer's handle is refused it.
  OVERLAPPED past_the_end{};
  past_the_end.Offset = 0xFFFFFFFEU;
  past_the_end.OffsetHigh = 0x7FFFFFFFU;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &past_the_end) != FALSE) {
    alone_ = true;
    return true;
  }
  return GetLastError() != ERROR_LOCK_VIOLATION;
}

constexpr int append_flags = _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT;

append_file::append_file(const std::string &path, int /*reader_seconds*/) {
  const std::wstring wide = platform::wide_of(path);
  open_failure_ = device_fault(wide.c_str());
  if (!open_failure_.empty()) return;
  descriptor_ = off_standard(_wopen(wide.c_str(), append_flags | _O_CREAT,
                                    _S_IREAD | _S_IWRITE));
  if (descriptor_ < 0) {
    open_failure_ = reason(errno);
    return;
  }
  look_at_open_file();
}

void append_file::look_at_open_file() {
  const HANDLE handle = handle_of(descriptor_);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_PIPE) kind_ = kind::pipe;
  opened_ = identity();
  if (type != FILE_TYPE_DISK) return;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle, &size) == 0) return;  // a device, to be safe
  kind_ = kind::regular;
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  offset_ = offset();
}

std::int64_t append_file::offset() const {
  return kind_ == kind::regular ? _lseeki64(descriptor_, 0, SEEK_CUR) : -1;
}

bool append_file::open_again(const std::string &path, std::string &why) {
  // Never made anew: a file removed since is not this trace.
  const int opened = off_standard(_wopen(platform::wide_of(path).c_str(), append_flags));
  if (opened < 0) {
    why = reason(errno);
    return false;
  }
  const int taken = descriptor_;
  descriptor_ = opened;
  if (!same_file()) {
    _close(opened);
    descriptor_ = taken;
    why = "the path now names another file";
    return false;
  }
  offset_ = offset();
  if (alone_) static_cast<void>(take_alone());
  return true;
}

file_identity append_file::identity() const {
  return descriptor_ < 0 ? file_identity{} : identity_from(handle_of(descriptor_));
}

std::string append_file::leading_bytes(const std::string & /*path*/,
                                       std::size_t count) const {
  // The file is open for writing alone: the same file, opened again to be
  // read.
  const HANDLE reading = ReOpenFile(handle_of(descriptor_), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    0);
  if (reading == INVALID_HANDLE_VALUE) throw file_error("cannot read: " + reason(EACCES));
  std::string bytes(count, '\0');
  OVERLAPPED from_start{};
  DWORD got = 0;
  const BOOL read = ReadFile(reading, bytes.data(), static_cast<DWORD>(count), &got,
                             &from_start);
  CloseHandle(reading);
  if (read == FALSE) throw file_error("cannot read: " + reason(EIO));
  bytes.resize(got);
  return bytes;
}

void append_file::close() {
  if (descriptor_ >= 0) static_cast<void>(_close(descriptor_));
  descriptor_ = -1;
}

append_file::~append_file() {
  if (descriptor_ >= 0) static_cast<void>(_close(descriptor_));
}

bool append_file::append(std::string_view bytes, std::size_t &written,
                         std::string &why) {
  written = 0;
  if (descriptor_ < 0) {
    why = open_failure_;
    return false;
  }
  while (written < bytes.size()) {
    const auto chunk =
        static_cast<unsigned>(std::min<std::size_t>(bytes.size() - written, INT_MAX));
    const int wrote = _write(descriptor_, bytes.data() + written, chunk);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      why = wrote < 0 ? reason(errno) : "nothing written";
      return false;
    }
    written += static_cast<std::size_t>(wrote);
    if (offset_ >= 0) offset_ += wrote;
  }
  return true;
}

}  // namespace outside
