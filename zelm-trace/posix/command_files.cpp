#include "zelm-trace/command_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "outside/escape.h"
#include "outside/files.h"


namespace zelm_trace {

namespace {

std::string reason(int error) {
  return std::strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
}

}  // namespace

input_file::input_file(const std::string &path) {
  if (path == "-") {
    descriptor_ = STDIN_FILENO;
  } else {
    // Without waiting: a pipe with no writer opens at once and reads as
    // empty, never holding the command.
    descriptor_ =
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor_ < 0) throw file_error("cannot read: " + reason(errno));
    owned_ = true;
  }
  struct stat facts {};
  if (::fstat(descriptor_, &facts) != 0)
    throw file_error("cannot read: " + reason(errno));
  identity_ = outside::identity_of_descriptor(descriptor_);
  pipe_ = S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode);
  if (!S_ISREG(facts.st_mode) && !pipe_)
    throw file_error(path == "-" ? "cannot read: standard input is not a file "
                                   "or a pipe"
                                 : "cannot read: not a regular file or a pipe");
}

input_file::~input_file() {
  if (owned_) ::close(descriptor_);
}

std::size_t input_file::read(char *into, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(descriptor_, into, room);
    if (got > 0) {
      first_read_ = false;
      return static_cast<std::size_t>(got);
    }
    if (got == 0) {
      if (first_read_ && pipe_ && owned_)
        throw file_error("cannot read: a pipe with no writer");
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      throw file_error("cannot read: " + reason(errno));
    // A pipe whose writer has not written yet: wait for it. An interrupt
    // ends the command, as it ends any wait.
    pollfd wanted{descriptor_, POLLIN, 0};
    if (::poll(&wanted, 1, -1) < 0 && errno != EINTR)
      throw file_error("cannot read: " + reason(errno));
  }
}

namespace {

// The new file an output is being written to, for an interrupt's handler:
// its path is in place before it is armed, and disarmed before it changes.
char unfinished_path[4096];
volatile std::sig_atomic_t unfinished_armed = 0;

void note_unfinished(const std::string &path) {
  unfinished_armed = 0;
  // A path too long for the room is one an interrupt leaves behind.
  if (path.empty() || path.size() >= sizeof unfinished_path) return;
  path.copy(unfinished_path, path.size());
  unfinished_path[path.size()] = '\0';
  unfinished_armed = 1;
}

// The file itself, made or emptied: where no new one can take its place.
output_stream as_it_stands(const std::string &path) {
  std::FILE *const file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw file_error("cannot write: " + reason(errno));
  return {file, "", path};
}

}  // namespace

output_stream open_output(const std::string &path) {
  if (path == "-") return {stdout, "", ""};
  struct stat facts {};
  const bool exists = ::stat(path.c_str(), &facts) == 0;
  // A device or a pipe takes the bytes as they come; a folder is refused by
  // the open, as it was.
  if (exists && !S_ISREG(facts.st_mode)) return as_it_stands(path);
  // Through a link, the file it leads to is replaced, not the link.
  std::string target = path;
  if (exists) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  const std::size_t slash = target.rfind('/');
  std::string temporary =
      (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
      ".zelm-trace-XXXXXX";
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) {
    // A folder this user may not write in, around a file it may.
    if (exists && (errno == EACCES || errno == EPERM)) return as_it_stands(path);
    throw file_error("cannot write: " + reason(errno));
  }
  // The new file as the old one was, or as the open would have made it.
  mode_t mode = facts.st_mode & 07777;
  if (exists) {
    static_cast<void>(::fchown(descriptor, facts.st_uid, facts.st_gid));
  } else {
    const mode_t mask = ::umask(0);
    static_cast<void>(::umask(mask));
    mode = 0666 & ~mask;
  }
  static_cast<void>(::fchmod(descriptor, mode));
  std::FILE *const file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    throw file_error("cannot write: " + reason(error));
  }
  note_unfinished(temporary);
  return {file, temporary, target};
}

void put_in_place(const output_stream &output) {
  if (output.temporary.empty()) return;
  if (::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
    const int error = errno;
    remove_temporary(output);
    throw file_error("cannot write: " + reason(error));
  }
  unfinished_armed = 0;
}

void remove_temporary(const output_stream &output) noexcept {
  if (output.temporary.empty()) return;
  unfinished_armed = 0;
  static_cast<void>(::unlink(output.temporary.c_str()));
}

const char *unfinished_output() noexcept {
  return unfinished_armed != 0 ? unfinished_path : nullptr;
}

temporary_file::temporary_file() {
  const std::optional<std::string> named = outside::environment_value("TMPDIR");
  folder_ = named && !named->empty() ? *named : "/tmp";
  std::string path = folder_ + "/zelm-trace-XXXXXX";
  descriptor_ = ::mkstemp(path.data());
  if (descriptor_ < 0) fail(errno);
  // Nameless from now on: the file goes with its descriptor, whatever ends
  // the command.
  ::unlink(path.c_str());
}

temporary_file::~temporary_file() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void temporary_file::fail(int error) const {
  throw temporary_file_error("cannot write: a temporary file in '" +
                             outside::escaped(folder_) + "': " + reason(error));
}

void temporary_file::write(const char *bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(descriptor_, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) fail(put < 0 ? errno : EIO);
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

void temporary_file::rewind() {
  if (::lseek(descriptor_, 0, SEEK_SET) != 0) fail(errno);
}

std::size_t temporary_file::read(char *into, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(descriptor_, into, room);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail(errno);
  }
}

}  // namespace zelm_trace
