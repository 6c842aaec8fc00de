#include "trace/process_facts.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace trace {

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

namespace {

// Set in the child by fork itself, before fork returns there.
std::atomic<std::int64_t> forked_id{0};

void on_fork_in_child() {
  forked_id.store(static_cast<std::int64_t>(::getpid()), std::memory_order_relaxed);
}

}  // namespace

void watch_forks() {
  static const bool watching = ::pthread_atfork(nullptr, nullptr, on_fork_in_child) == 0;
  static_cast<void>(watching);
}

std::int64_t forked_process() noexcept {
  return forked_id.load(std::memory_order_relaxed);
}

std::string local_date_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return "unknown";
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
    return "unknown";
  // ISO 8601 wants the offset as +01:00, strftime gives +0100.
  std::string date = text;
  if (date.size() >= 5) date.insert(date.size() - 2, ":");
  return date;
}

std::string platform_name() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

std::string program_path() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  return std::string(path, static_cast<std::size_t>(length));
}

std::string module_path(const void *address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  // The loader names a library by the path it was loaded by: made whole, so
  // that the header says which file it was wherever the run was started.
  char whole[PATH_MAX];
  if (::realpath(info.dli_fname, whole) != nullptr) return whole;
  return info.dli_fname;
}

std::string file_version(const std::string & /*path*/) { return ""; }

}  // namespace trace
