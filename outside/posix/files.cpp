#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "outside/files.h"

namespace outside {

namespace {

// The lowest descriptor a file from outside may take: 0, 1 and 2 are the
// program's, and a closed one must not find its output going into our file.
constexpr int first_free_descriptor = STDERR_FILENO + 1;

// strerror: the callers are the libraries, called from one thread.
std::string reason(int error) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  return std::strerror(error);
}

// Moves a descriptor above the standard ones; -1 with errno on failure.
int off_standard(int descriptor) {
  if (descriptor < 0 || descriptor >= first_free_descriptor) return descriptor;
  const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, first_free_descriptor);
  const int saved = errno;
  ::close(descriptor);
  errno = saved;
  return moved;
}

enum class waited { ready, timed_out, interrupted, failed };

// Waits for `events` on a pipe until the deadline (none: for good), or
// until a handled signal comes: poll is never restarted, whatever the
// handler's SA_RESTART says.
waited wait_for(int descriptor, short events,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
  int timeout_ms = -1;
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return waited::timed_out;
    timeout_ms = static_cast<int>(left.count());
  }
  pollfd wanted{descriptor, events, 0};
  const int ready = ::poll(&wanted, 1, timeout_ms);
  if (ready > 0) return waited::ready;
  if (ready == 0) return waited::timed_out;
  return errno == EINTR ? waited::interrupted : waited::failed;
}

// A write to a pipe or socket whose reader has gone raises SIGPIPE, whose
// default ends the process: the write keeps it blocked, and takes back the
// one it raised, so that the caller's own handling of it is untouched. No
// other file raises it: its write is the write alone.
long write_some(int descriptor, const char *bytes, std::size_t size,
                bool may_lose_reader) {
  if (!may_lose_reader) return ::write(descriptor, bytes, size);
  sigset_t pipe_signal;
  sigset_t before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const long written = ::write(descriptor, bytes, size);
  const int saved = errno;
  if (written < 0 && saved == EPIPE && !was_pending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return written;
}

// The bytes waiting in a pipe, or -1 where the file cannot tell.
long fill_level(int descriptor) {
  int level = 0;
  if (::ioctl(descriptor, FIONREAD, &level) != 0) return -1;
  return level;
}

}  // namespace

// ---- Paths -----------------------------------------------------------------

std::optional<std::string> environment_value(const char *name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  const char *const value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string device_name_fault(const std::string & /*path*/) { return ""; }

file_identity identity_of(const std::string &path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return {};
  return {static_cast<std::uint64_t>(facts.st_dev),
          static_cast<std::uint64_t>(facts.st_ino), true};
}

file_identity identity_of_descriptor(int descriptor) {
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0) return {};
  return {static_cast<std::uint64_t>(facts.st_dev),
          static_cast<std::uint64_t>(facts.st_ino), true};
}

// ---- Reading -----------------------------------------------------------------

file_reader::file_reader(const std::string &path) {
  if (path == "-") {
    descriptor_ = STDIN_FILENO;
    check_kind();
    // Standard input is the program's own: its flags stay as they are, so
    // the look for a writer is a poll. A pipe whose writer has gone shows a
    // hang-up; one that has a writer, nothing or data.
    if (pipe_) {
      pollfd look{descriptor_, POLLIN, 0};
      if (::poll(&look, 1, 0) == 1 && (look.revents & POLLIN) == 0 &&
          (look.revents & POLLHUP) != 0)
        throw file_error("a pipe with no writer");
    }
    return;
  }
  open_named(path);
}

file_reader::file_reader(const std::string &path, by_name /*tag*/) {
  open_named(path);
}

void file_reader::open_named(const std::string &path) {
  // Non-blocking, so that opening a pipe with no writer returns at once;
  // the descriptor is ours alone, so it stays so.
  descriptor_ = off_standard(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (descriptor_ < 0) throw file_error("cannot open: " + reason(errno));
  owned_ = true;
  try {
    check_kind();
    if (!pipe_) return;
    // An empty pipe reads as its end when no writer has it open, and as
    // "would block" when one has.
    char block[4096];
    const ssize_t got = ::read(descriptor_, block, sizeof block);
    if (got == 0) throw file_error("a pipe with no writer");
    if (got > 0) pending_.assign(block, static_cast<std::size_t>(got));
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      throw file_error("cannot read: " + reason(errno));
  } catch (...) {
    ::close(descriptor_);
    throw;
  }
}

void file_reader::check_kind() {
  struct stat facts {};
  if (::fstat(descriptor_, &facts) != 0)
    throw file_error("cannot read: " + reason(errno));
  if (S_ISREG(facts.st_mode))
    regular_size_ = static_cast<std::uint64_t>(facts.st_size);
  else if (S_ISFIFO(facts.st_mode))
    pipe_ = true;
  else
    throw file_error("not a regular file or a pipe");
}

file_reader::~file_reader() {
  if (owned_) static_cast<void>(::close(descriptor_));
}

std::size_t file_reader::read(char *into, std::size_t size) {
  if (!pending_.empty()) {
    const std::size_t taken = std::min(size, pending_.size());
    std::memcpy(into, pending_.data(), taken);
    pending_.erase(0, taken);
    return taken;
  }
  for (;;) {
    // A pipe is read only once it has something (or its writer has gone):
    // standard input may block, and the wait must end with a signal, which
    // a blocking read would not whatever SA_RESTART says.
    if (pipe_) {
      switch (wait_for(descriptor_, POLLIN, std::nullopt)) {
        case waited::ready:
          break;
        case waited::interrupted:
          // The caller looks for its interrupt after the call: the pipe's
          // writer must not hold it.
          throw file_error("interrupted while waiting for the pipe's writer");
        // Without a limit the wait never times out.
        case waited::timed_out:
        case waited::failed:
          throw file_error("cannot read: " + reason(errno));
      }
    }
    const ssize_t got = ::read(descriptor_, into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    // Another reader of the pipe took what the poll saw.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    throw file_error("cannot read: " + reason(errno));
  }
}

// ---- Appending -------------------------------------------------------------

// Non-blocking: a pipe with no reader fails the open at once instead of
// holding the caller until one comes, and a reader that stops reading
// holds a write only as long as the reader's time allows.
constexpr int append_flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

append_file::append_file(const std::string &path, int reader_seconds)
    : reader_seconds_(reader_seconds) {
  descriptor_ = off_standard(::open(path.c_str(), append_flags | O_CREAT, 0666));
  if (descriptor_ >= 0) {
    look_at_open_file();
    return;
  }
  // ENXIO is how a pipe with no reader refuses a non-blocking open.
  open_failure_ = errno == ENXIO ? "a pipe with no reader" : reason(errno);
}

void append_file::look_at_open_file() {
  struct stat facts {};
  if (::fstat(descriptor_, &facts) != 0) return;  // a device, to be safe
  if (S_ISREG(facts.st_mode)) {
    kind_ = kind::regular;
    size_ = static_cast<std::uint64_t>(facts.st_size);
  } else if (S_ISFIFO(facts.st_mode)) {
    kind_ = kind::pipe;
  } else if (S_ISSOCK(facts.st_mode)) {
    kind_ = kind::socket;
  }
  opened_ = {static_cast<std::uint64_t>(facts.st_dev),
             static_cast<std::uint64_t>(facts.st_ino), true};
  offset_ = offset();
}

std::int64_t append_file::offset() const {
  return kind_ == kind::regular ? ::lseek(descriptor_, 0, SEEK_CUR) : -1;
}

bool append_file::open_again(const std::string &path, std::string &why) {
  // Never made anew: a file removed since is not this trace.
  const int opened = off_standard(::open(path.c_str(), append_flags));
  if (opened < 0) {
    why = errno == ENXIO ? "a pipe with no reader" : reason(errno);
    return false;
  }
  const int taken = descriptor_;
  descriptor_ = opened;
  if (!same_file()) {
    ::close(opened);
    descriptor_ = taken;
    why = "the path now names another file";
    return false;
  }
  offset_ = offset();
  stalled_ = false;
  // The lock went with the open file the library closed, if it did.
  if (alone_) static_cast<void>(take_alone());
  return true;
}

file_identity append_file::identity() const {
  struct stat facts {};
  if (descriptor_ < 0 || ::fstat(descriptor_, &facts) != 0) return {};
  return {static_cast<std::uint64_t>(facts.st_dev),
          static_cast<std::uint64_t>(facts.st_ino), true};
}

std::string append_file::leading_bytes(const std::string &path,
                                       std::size_t count) const {
  // The file is open for writing alone: it is opened again to be read, and
  // must be the same file.
  const int reading = off_standard(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (reading < 0) throw file_error("cannot read: " + reason(errno));
  struct stat facts {};
  const bool same = ::fstat(reading, &facts) == 0 &&
                    identity().same({static_cast<std::uint64_t>(facts.st_dev),
                                     static_cast<std::uint64_t>(facts.st_ino), true});
  std::string bytes(count, '\0');
  const ssize_t got = same ? ::pread(reading, bytes.data(), count, 0) : -1;
  const int saved = errno;
  ::close(reading);
  if (!same) throw file_error("cannot read: another file took its name");
  if (got < 0) throw file_error("cannot read: " + reason(saved));
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

void append_file::close() {
  if (descriptor_ >= 0) static_cast<void>(::close(descriptor_));
  descriptor_ = -1;
}

void append_file::append_in_crash(const char *bytes,
                                  std::size_t size) const noexcept {
  // Not into a file of the library's own that took the descriptor's number.
  if (descriptor_ < 0 || !same_file()) return;
  while (size > 0) {
    const ssize_t written = ::write(descriptor_, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// NOLINTNEXTLINE(readability-make-member-function-const): takes the file's lock
bool append_file::take_alone() {
  if (descriptor_ < 0) return true;
  // A lock of the open file, not of the path: another writer's open of the
  // same file, in this process too, is refused it.
  while (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
  alone_ = true;
  return true;
}

append_file::~append_file() {
  if (descriptor_ >= 0) static_cast<void>(::close(descriptor_));
}

// A stalled pipe is waited for again once its reader is seen to take data:
// its fill level went down. A line that still fits shows nothing of the
// kind; with a page of room left, short lines would each end the stall and
// the next long one wait again.
bool append_file::stall_cleared() const {
  if (stalled_level_ < 0) return false;
  const long level = fill_level(descriptor_);
  return level >= 0 && level < stalled_level_;
}

// A full pipe: wait for its reader, but not for good. Once it has held the
// writer that long, bytes go only while they fit.
bool append_file::room_came(
    std::optional<std::chrono::steady_clock::time_point> &deadline, std::string &why) {
  if (!deadline)
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(reader_seconds_);
  why = "the reader took nothing for " + std::to_string(reader_seconds_) + " s";
  if (!stalled_) {
    const waited outcome = wait_for(descriptor_, POLLOUT, deadline);
    if (outcome == waited::ready) return true;
    if (outcome == waited::failed) {
      why = reason(errno);
      return false;
    }
    // The caller's interrupt must not wait for the reader either.
    if (outcome == waited::interrupted)
      why = "interrupted while waiting for the reader";
    stalled_ = true;
  }
  stalled_level_ = fill_level(descriptor_);
  return false;
}

bool append_file::append(std::string_view bytes, std::size_t &written,
                         std::string &why) {
  written = 0;
  if (descriptor_ < 0) {
    why = open_failure_;
    return false;
  }
  if (stalled_ && stall_cleared()) stalled_ = false;
  // The reader's time runs from the first write it held up: a file that
  // takes every byte at once has the clock left unread.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const bool may_lose_reader = kind_ == kind::pipe || kind_ == kind::socket;
  while (written < bytes.size()) {
    const long wrote = write_some(descriptor_, bytes.data() + written,
                                  bytes.size() - written, may_lose_reader);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (room_came(deadline, why)) continue;
      return false;
    }
    if (wrote <= 0) {
      why = wrote < 0 ? reason(errno) : "nothing written";
      return false;
    }
    written += static_cast<std::size_t>(wrote);
    if (offset_ >= 0) offset_ += wrote;
  }
  if (stalled_) {
    stalled_level_ = fill_level(descriptor_);
    // Where the file cannot tell its level, bytes that went in are all
    // there is to go by.
    if (stalled_level_ < 0) stalled_ = false;
  }
  return true;
}

// ---- Loading ---------------------------------------------------------------

std::string library_path_fault(const std::string &path) {
  if (path.find('/') == std::string::npos)
    return "is a name without a folder: give its path (./" + path +
           " for one in the working folder)";
  struct stat facts {};
  if (::stat(path.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode))
    return "is not a regular file";
  return "";
}

}  // namespace outside
