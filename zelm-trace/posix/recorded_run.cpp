// zelm-trace record's run here: the library the program loads, as the
// system's loader finds it, and the program started with the recorder
// first on its LD_LIBRARY_PATH.
#include "zelm-trace/recorded_run.h"

#include <link.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;  // NOLINT(readability-redundant-declaration): POSIX's

namespace zelm_trace {

namespace {

std::string reason(int error) {
  return std::strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
}

// A path's file with every link and ".." resolved; the path itself when it
// cannot be.
std::string resolved(const std::string &path) {
  char *const whole = ::realpath(path.c_str(), nullptr);
  if (whole == nullptr) return path;
  std::string text = whole;
  std::free(whole);  // NOLINT(cppcoreguidelines-no-malloc): realpath's
  return text;
}


// Whether `path` is a program the system's loader starts: an ELF file of
// this machine's kind that names its interpreter. Asked to list its
// libraries, any other program (a static one, a script's interpreter)
// would run instead, or list another's.
bool loader_started(const std::string &path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  ElfW(Ehdr) header{};
  const bool elf =
      ::pread(file, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32) &&
      header.e_phentsize == sizeof(ElfW(Phdr)) && header.e_phnum < 4096;
  bool interpreted = false;
  for (unsigned index = 0; elf && index < header.e_phnum && !interpreted; ++index) {
    ElfW(Phdr) entry{};
    const auto at = static_cast<off_t>(header.e_phoff + index * sizeof entry);
    if (::pread(file, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry))
      break;
    interpreted = entry.p_type == PT_INTERP;
  }
  ::close(file);
  return interpreted;
}

// The environment as it is, with `settings` put in place of any entry of
// the same name.
std::vector<std::string> environment_with(const std::vector<std::string> &settings) {
  std::vector<std::string> entries;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string &setting : settings)
      replaced = replaced ||
                 text.compare(0, setting.find('=') + 1, setting, 0,
                              setting.find('=') + 1) == 0;
    if (!replaced) entries.push_back(text);
  }
  entries.insert(entries.end(), settings.begin(), settings.end());
  return entries;
}

std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> list(texts.size() + 1, nullptr);
  std::transform(texts.begin(), texts.end(), list.begin(),
                 [](std::string &text) { return text.data(); });
  return list;
}

// What the loader lists for the program, as `ldd` shows it: one library a
// line, "\tname => path (0xaddress)".
std::string loader_listing(const std::string &program) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw record_error("cannot ask the loader: " + reason(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = environment_with({"LD_TRACE_LOADED_OBJECTS=1"});
  std::vector<char *> env_list = pointers(env);
  std::vector<std::string> argv_text{program};
  std::vector<char *> argv_list = pointers(argv_text);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr,
                                  argv_list.data(), env_list.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  std::string listing;
  if (spawned == 0) {
    // The loader lists and ends at once; a listing past this is not one.
    constexpr std::size_t largest = 1U << 20U;
    std::array<char, 4096> piece{};
    for (;;) {
      const ssize_t got = ::read(ends[0], piece.data(), piece.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (listing.size() < largest) listing.append(piece.data(), static_cast<std::size_t>(got));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(ends[0]);
  if (spawned != 0) throw record_error("'" + program + "': cannot run: " + reason(spawned));
  return listing;
}

}  // namespace

bool is_regular_file(const std::string &path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

std::string working_folder() {
  std::string folder(PATH_MAX, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return "";
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

std::string whole_path(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  return working_folder() + "/" + path;
}

std::vector<std::string> trace_folders() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  const char *home = std::getenv("HOME");
  std::string home_folder = home != nullptr ? home : "";
  if (home_folder.empty()) {
    std::vector<char> room(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, room.data(), room.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
      home_folder = found->pw_dir;
  }
  return {working_folder(), home_folder};
}

creation create_new_file(const std::string &path, std::string &why) {
  const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          0666);
  if (made >= 0) {
    ::close(made);
    return creation::made;
  }
  if (errno == EEXIST) return creation::taken;
  why = reason(errno);
  return creation::failed;
}

unsigned long long file_size(const std::string &path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return 0;
  return static_cast<unsigned long long>(facts.st_size);
}

void remove_file(const std::string &path) { static_cast<void>(::unlink(path.c_str())); }

std::string own_folder() {
  const std::string self = resolved("/proc/self/exe");
  return self.substr(0, self.rfind('/'));
}

std::string program_file(const std::string &given) {
  std::string path = given;
  if (given.find('/') == std::string::npos) {
    // A bare name, as a shell finds it: along PATH.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
    const char *const search = std::getenv("PATH");
    std::string folders = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    path.clear();
    std::size_t start = 0;
    while (start <= folders.size()) {
      const std::size_t end = std::min(folders.find(':', start), folders.size());
      const std::string folder = end == start ? "." : folders.substr(start, end - start);
      std::string candidate = folder;
      candidate += '/';
      candidate += given;
      if (is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        break;
      }
      start = end + 1;
    }
    if (path.empty()) throw record_error("'" + given + "': cannot run: not found on PATH");
  }
  if (::access(path.c_str(), X_OK) != 0)
    throw record_error("'" + given + "': cannot run: " + reason(errno));
  if (!is_regular_file(path)) throw record_error("'" + given + "': cannot run: not a program");
  return resolved(path);
}

std::string library_loaded_by(const std::string &program) {
  const std::string shown = program.substr(program.rfind('/') + 1);
  if (!loader_started(program))
    throw record_error("cannot tell which libzelm.so " + shown +
                       " loads: the system's loader does not start it; name the "
                       "wheel's library with --library");
  const std::string listing = loader_listing(program);
  std::size_t start = 0;
  while (start < listing.size()) {
    const std::size_t end = std::min(listing.find('\n', start), listing.size());
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    const std::size_t name = line.find_first_not_of(" \t");
    const std::string arrow = " => ";
    const std::size_t points = line.find(arrow);
    if (name == std::string::npos || points == std::string::npos) continue;
    const std::string soname = line.substr(name, points - name);
    if (soname != "libzelm.so" && soname.rfind("libzelm.so.", 0) != 0) continue;
    const std::string path = line.substr(points + arrow.size());
    const std::size_t address = path.rfind(" (0x");
    if (address == std::string::npos)
    {
      std::string message = shown;
      message += " finds no ";
      message += soname;
      message += " along LD_LIBRARY_PATH, its own search path and the system's "
                 "folders: put the wheel's library on LD_LIBRARY_PATH, or name it "
                 "with --library";
      throw record_error(message);
    }
    return resolved(path.substr(0, address));
  }
  throw record_error(shown + " loads no libzelm.so: name the wheel's library with "
                     "--library");
}

bool same_file(const std::string &one, const std::string &other) {
  struct stat first {};
  struct stat second {};
  return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

const int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Whether an interrupt that reached this command should be passed on to the
// program. The terminal's Ctrl-C reaches the program itself, as does one a
// process of this command's group sends to the whole group (timeout, a
// script); one sent to this command alone is passed on.
bool passed_on(const siginfo_t &info) {
  if (info.si_code != SI_USER && info.si_code != SI_QUEUE) return false;
  const pid_t group = ::getpgid(info.si_pid);
  return group < 0 || group != ::getpgrp();
}

}  // namespace

run_end run_recorded(const std::vector<std::string> &command, const recording &files) {
  const std::string folder = files.recorder.substr(0, files.recorder.rfind('/'));
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  const char *const search = std::getenv("LD_LIBRARY_PATH");
  std::string first = "LD_LIBRARY_PATH=" + folder;
  if (search != nullptr && *search != '\0') first += std::string(":") + search;
  std::vector<std::string> env = environment_with(
      {first, "ZELM_RECORD_LIBRARY=" + files.library, "ZELM_RECORD_TRACE=" + files.trace});
  std::vector<char *> env_list = pointers(env);
  std::vector<std::string> arguments = command;
  std::vector<char *> argv_list = pointers(arguments);

  // The interrupts and the program's end are taken here, in order, rather
  // than in a handler.
  sigset_t taken;
  sigemptyset(&taken);
  for (const int number : interrupt_signals) sigaddset(&taken, number);
  sigaddset(&taken, SIGCHLD);
  sigset_t before;
  static_cast<void>(::pthread_sigmask(SIG_BLOCK, &taken, &before));
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  static_cast<void>(::sigaction(SIGCHLD, &child_default, nullptr));

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Writes to a reader that left end the program as they would without
  // this command, which ignores them.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, command[0].c_str(), nullptr, &attributes,
                                  argv_list.data(), env_list.data());
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    static_cast<void>(::pthread_sigmask(SIG_SETMASK, &before, nullptr));
    throw record_error("'" + command[0] + "': cannot run: " + reason(spawned));
  }

  run_end end;
  int interrupts = 0;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFSIGNALED(status))
        for (const int number : interrupt_signals)
          end.interrupted = end.interrupted || WTERMSIG(status) == number;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    siginfo_t info{};
    if (::sigwaitinfo(&taken, &info) < 0 || info.si_signo == SIGCHLD) continue;
    end.interrupted = true;
    ++interrupts;
    // A program that takes no notice is ended at the third.
    if (interrupts >= 3)
      static_cast<void>(::kill(child, SIGKILL));
    else if (passed_on(info))
      static_cast<void>(::kill(child, info.si_signo));
  }
  return end;
}

}  // namespace zelm_trace
