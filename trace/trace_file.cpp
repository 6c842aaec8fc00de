#include "trace_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "escape.h"
#include "line.h"
#include "process_facts.h"
#include "zelm_version.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <ctime>
#include <unistd.h>
#endif

namespace zelm_trace {

namespace {

// The lowest descriptor the trace may take: 0, 1 and 2 are the program's.
constexpr int first_free_descriptor = 3;

// How long a write waits for a reader that has stopped taking lines.
constexpr std::chrono::seconds reader_time{2};
constexpr const char *reader_time_text = "2 s";

#ifdef _WIN32
int open_for_append(const char *path) {
  const int descriptor = _open(path, _O_WRONLY | _O_APPEND | _O_CREAT |
                                         _O_BINARY | _O_NOINHERIT,
                               _S_IREAD | _S_IWRITE);
  if (descriptor < 0 || descriptor >= first_free_descriptor) return descriptor;
  // A closed standard stream left its number free: take a higher one, so
  // that the program's writes to that stream never land in the trace.
  int lower[first_free_descriptor];
  int held = 0;
  int moved = descriptor;
  while (moved >= 0 && moved < first_free_descriptor) {
    lower[held++] = moved;
    moved = _dup(moved);
  }
  for (int index = 0; index < held; ++index) _close(lower[index]);
  return moved;
}

long write_some(int descriptor, const char *bytes, std::size_t size) {
  return _write(descriptor, bytes, static_cast<unsigned>(size));
}

void close_descriptor(int descriptor) { _close(descriptor); }
#else
int open_for_append(const char *path) {
  // Non-blocking: a pipe with no reader fails the open at once instead of
  // holding the caller until one comes, and a reader that stops reading
  // holds a write only as long as wait_writable allows.
  const int descriptor =
      ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC |
                       O_NOCTTY,
             0666);
  if (descriptor < 0 || descriptor >= first_free_descriptor) return descriptor;
  // A closed standard stream left its number free: take a higher one, so
  // that the program's writes to that stream never land in the trace.
  const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, first_free_descriptor);
  const int saved = errno;
  ::close(descriptor);
  errno = saved;
  return moved;
}

// A write to a pipe whose reader has gone raises SIGPIPE, whose default
// ends the process: the trace's writes keep it blocked, and take back the
// one they raised, so that the caller's own handling of it is untouched.
long write_some(int descriptor, const char *bytes, std::size_t size) {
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

void close_descriptor(int descriptor) { ::close(descriptor); }

// Whether a full pipe takes bytes again within the reader's time.
bool wait_writable(int descriptor) {
  const auto deadline = std::chrono::steady_clock::now() + reader_time;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wanted{descriptor, POLLOUT, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}
#endif

// Every byte of a line, or as many as the descriptor takes: the crash
// writer's loop, with nothing in it that a signal handler may not call.
void write_whole(int descriptor, const char *bytes, std::size_t size) noexcept {
  while (size > 0) {
#ifdef _WIN32
    const long written = _write(descriptor, bytes, static_cast<unsigned>(size));
#else
    const long written = ::write(descriptor, bytes, size);
#endif
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The time stamp and its space, as time_stamp() writes them, into `out`
// (room for 32): the same clock, read without the library's help.
std::size_t crash_stamp(char *out) noexcept {
#ifdef _WIN32
  const long long micros =
      std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count();
#else
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long micros =
      static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
#endif
  char digits[24];
  std::size_t count = 0;
  long long seconds = micros / 1000000;
  do {
    digits[count++] = static_cast<char>('0' + seconds % 10);
    seconds /= 10;
  } while (seconds > 0);
  std::size_t size = 0;
  while (count > 0) out[size++] = digits[--count];
  out[size++] = '.';
  long long fraction = micros % 1000000;
  for (std::size_t index = 6; index > 0; --index) {
    out[size + index - 1] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  size += 6;
  out[size++] = ' ';
  return size;
}

}  // namespace

std::string time_stamp() {
  return stamp_text(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): named at each call
trace_file::trace_file(const std::string &path, std::string who,
                       const writer_facts *writer)
    : path_(path), who_(std::move(who)),
      descriptor_(open_for_append(path.c_str())) {
  if (descriptor_ >= 0) {
    if (writer != nullptr) {
      run_header header;
      header.writer = writer->writer;
      header.version = ZELM_VERSION;
      header.pid = process_id();
      header.date = local_date_time();
      header.platform = platform_name();
      header.program = program_path();
      header.library = writer->library;
      header.library_version = writer->library_version;
      write(header_line(header));
    }
    return;
  }
  const int error = errno;
  // ENXIO is how a pipe with no reader refuses a non-blocking open.
  report("cannot open",
         error == ENXIO ? "a pipe with no reader"
                        : std::strerror(error));  // NOLINT(concurrency-mt-unsafe)
}

trace_file::~trace_file() {
  if (descriptor_ >= 0) close_descriptor(descriptor_);
}

void trace_file::report(const char *what, const char *why) const {
  // One fprintf: the message reaches standard error whole.
  static_cast<void>(std::fprintf(stderr, "%s: trace '%s': %s: %s\n",
                                 who_.c_str(),
                                 zelm_outside::escaped(path_).c_str(), what, why));
}

void trace_file::write(std::string_view text) {
  if (descriptor_ < 0) return;
  std::string line = time_stamp();
  line.push_back(' ');
  line.append(text);
  line.push_back('\n');
  const char *left = line.data();
  std::size_t size = line.size();
  while (size > 0) {
    const long written = write_some(descriptor_, left, size);
    if (written < 0 && errno == EINTR) continue;
#ifndef _WIN32
    // A full pipe: wait for its reader, but not for good; once it has kept
    // a line waiting that long, lines go only while it has room for them.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!stalled_ && wait_writable(descriptor_)) continue;
      if (!stalled_) {
        stalled_ = true;
        failed((std::string("the reader took nothing for ") +
                reader_time_text)
                   .c_str());
      }
      return;
    }
#endif
    if (written <= 0) {
      failed(written < 0 ? std::strerror(errno)  // NOLINT(concurrency-mt-unsafe)
                         : "nothing written");
      return;
    }
    left += written;
    size -= static_cast<std::size_t>(written);
  }
  stalled_ = false;
}

void trace_file::write_in_crash(std::string_view head,
                                std::string_view tail) const noexcept {
  if (descriptor_ < 0) return;
  char line[1024];
  std::size_t size = crash_stamp(line);
  if (size + head.size() + tail.size() + 1 <= sizeof line) {
    std::memcpy(line + size, head.data(), head.size());
    size += head.size();
    std::memcpy(line + size, tail.data(), tail.size());
    size += tail.size();
    line[size++] = '\n';
    write_whole(descriptor_, line, size);
    return;
  }
  write_whole(descriptor_, line, size);
  write_whole(descriptor_, head.data(), head.size());
  write_whole(descriptor_, tail.data(), tail.size());
  write_whole(descriptor_, "\n", 1);
}

void trace_file::failed(const char *why) {
  if (write_failure_reported_) return;
  write_failure_reported_ = true;
  // The library is called from one thread: its state has no lock either.
  report("cannot write", why);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): named at each call
trace_file *trace_from_environment(const char *variable, const char *who,
                                   const writer_facts *writer) {
  // Never destroyed: see the header.
  static auto *const traces = new std::map<std::string, trace_file *>;
  const auto found = traces->find(variable);
  if (found != traces->end()) return found->second;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  const char *path = std::getenv(variable);
  trace_file *const trace =
      path == nullptr ? nullptr : new trace_file(path, who, writer);
  (*traces)[variable] = trace;
  return trace;
}

}  // namespace zelm_trace

extern "C" void zelm_trace_write(const char *text) {
  // Callers are C functions: nothing may leave this one by exception.
  try {
    zelm_trace::trace_file *const trace =
        zelm_trace::trace_from_environment("ZELM_SIM_TRACE", "zelm simulator",
                                           nullptr);
    if (trace != nullptr && text != nullptr) trace->write(text);
  } catch (...) {
    // A line lost for want of memory is not worth stopping the caller for.
  }
}
