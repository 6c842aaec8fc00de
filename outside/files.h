// Files named from outside (a scenario, a trace, a trace to read back, a
// library to load): opened so that none of them can hold the caller for
// good, take its standard descriptors, or be held whole past a bound. Every
// wait on a pipe ends when a signal is handled (POSIX), whatever the
// handler's SA_RESTART says: the caller looks for its interrupt after.
#ifndef OUTSIDE_FILES_H
#define OUTSIDE_FILES_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace outside {

// A file that cannot be used. The reason is one line without the path; the
// caller names the file.
class file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every path inside is UTF-8. On Windows it is read from the environment
// and opened as UTF-16, so that a folder named in any language works, not
// only in the letters of the ANSI code page.

// The environment variable `name`'s value; none when it is unset.
std::optional<std::string> environment_value(const char *name);

// Why `path` is not opened at all, or "": on Windows, a last part that
// Windows takes as a device in any folder, "a device name (COM1 in any
// folder, with any extension)"; elsewhere always "".
std::string device_name_fault(const std::string &path);

// Which file a path or an open file is, whatever name it goes by: its
// device and inode (POSIX), its volume and file index (Windows).
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known = false;

  [[nodiscard]] bool same(const file_identity &other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

// The file at `path` as it is now, looked at without being opened for
// reading or writing; unknown when there is none, or for a device's name.
file_identity identity_of(const std::string &path);

// The file an open descriptor is; unknown when it is none.
file_identity identity_of_descriptor(int descriptor);


// A regular file or a pipe, read piece by piece, with no bound on its size.
// The open never waits: a pipe that no writer has open fails at once. The
// file never takes descriptors 0 to 2. Reasons of file_error:
//   "cannot open: <system's reason>", "cannot open: <a device name's
//   reason>" (Windows, before any open), "not a regular file or a pipe" (a
//   folder, a device, a terminal), "a pipe with no writer",
//   "cannot read: <system's reason>",
//   "interrupted while waiting for the pipe's writer".
class file_reader {
 public:
  // "-" is standard input, which is read as it is and left open.
  explicit file_reader(const std::string &path);
#ifdef _WIN32
  // A file by its UTF-16 name, as a Unicode command line gives it ("-" is
  // a file of that name here).
  explicit file_reader(const std::wstring &path);
#endif
  ~file_reader();
  file_reader(const file_reader &) = delete;
  file_reader &operator=(const file_reader &) = delete;

  // Up to `size` bytes into `into`; 0 only at the end. On a pipe it waits
  // for the writer until it writes, leaves or a signal comes.
  std::size_t read(char *into, std::size_t size);
  // The size a regular file had when it was opened; none for a pipe.
  [[nodiscard]] std::optional<std::uint64_t> regular_size() const {
    return regular_size_;
  }
  // The file's descriptor, still the reader's: for what else a caller asks
  // of the file it reads (which file it is).
  [[nodiscard]] int descriptor() const { return descriptor_; }

 private:
  struct by_name {};
  file_reader(const std::string &path, by_name /*tag*/);
  void open_named(const std::string &path);
#ifdef _WIN32
  void open_wide(const std::wstring &path);
#endif
  void check_kind();
  friend std::string read_whole_file(const std::string &path,
                                     std::size_t largest,
                                     const std::string &largest_text);

  int descriptor_ = -1;
  bool owned_ = false;
  bool pipe_ = false;
  std::optional<std::uint64_t> regular_size_;
  std::string pending_;  // what the open's look at a pipe took
};

// The whole of the file at `path` ("-" is a file of that name here), as
// file_reader reads it, when it is at most `largest` bytes; else file_error
// "larger than <largest_text>".
std::string read_whole_file(const std::string &path, std::size_t largest,
                            const std::string &largest_text);

// A file opened for appending: a regular file, a pipe, a device (but not
// by a device's name on Windows). The open never waits (a pipe with no
// reader fails at once) and never takes descriptors 0 to 2. Each append
// goes in one write where the file takes it. Whether the file is a pipe or
// a socket, which a write may find without a reader, is looked at once,
// when it is opened.
class append_file {
 public:
  // `reader_seconds`: how long a full pipe may hold the writer in all, until
  // its reader is seen to take data again (POSIX; a Windows pipe's write
  // waits in the system).
  append_file(const std::string &path, int reader_seconds);
  ~append_file();
  append_file(const append_file &) = delete;
  append_file &operator=(const append_file &) = delete;

  [[nodiscard]] bool is_open() const { return descriptor_ >= 0; }
  // Why the open failed: "a pipe with no reader", a device name's reason or
  // the system's.
  [[nodiscard]] const std::string &open_failure() const { return open_failure_; }

  // What the open file is. A socket is a pipe's kind on Windows.
  enum class kind : std::uint8_t { regular, pipe, socket, device };
  [[nodiscard]] kind file_kind() const { return kind_; }
  [[nodiscard]] file_identity identity() const;
  // The size a regular file had when it was opened.
  [[nodiscard]] std::uint64_t regular_size() const { return size_; }
  // Up to `count` bytes from the start of the regular file opened from
  // `path`, read apart from the appends. Throws file_error ("cannot read:
  // <reason>") when they cannot be read.
  [[nodiscard]] std::string leading_bytes(const std::string &path,
                                          std::size_t count) const;
  // Closes the file: nothing is appended from then on.
  void close();

  // False when the bytes were not all written, with `why`: the system's
  // reason, "nothing written", "the reader took nothing for <N> s" (the
  // pipe stays full: until its reader is seen to take data, bytes go only
  // while they fit, without waiting), "interrupted while waiting for the
  // reader" (likewise). `written`: how many of them went, from the first.
  bool append(std::string_view bytes, std::size_t &written, std::string &why);

  // Whether the descriptor still leads to the file it opened: a library
  // may close it, or take its number for a file of its own. Cheap for a
  // regular file: its offset is where this writer's last write left it,
  // unless someone else moved it; only then is the file itself compared.
  [[nodiscard]] bool still_the_file();
  // The file opened again by `path`, once the descriptor no longer leads to
  // it; false, with `why`, when the path leads to no file or another one.
  // The descriptor's number is left to whoever took it, never closed.
  bool open_again(const std::string &path, std::string &why);

  // Takes the file for this writer alone, for as long as it is open; false
  // when another writer (of this process or another) has already taken it,
  // and their lines will mix. Advisory: writers that take nothing are not
  // kept out.
  bool take_alone();

  // Every byte, or as many as the file takes, with nothing a handler of a
  // crash signal may not call: no waiting, no message.
  void append_in_crash(const char *bytes, std::size_t size) const noexcept;

 private:
  // The open file's kind, identity and offset, as first opened.
  void look_at_open_file();
  [[nodiscard]] bool same_file() const;
  [[nodiscard]] std::int64_t offset() const;

  int descriptor_ = -1;
  std::string open_failure_;
  kind kind_ = kind::device;
  std::uint64_t size_ = 0;
  file_identity opened_;
  // Where this writer's last write left the file's offset; -1: unknown.
  std::int64_t offset_ = -1;
  bool alone_ = false;  // take_alone() took it
#ifndef _WIN32
  [[nodiscard]] bool stall_cleared() const;
  // Whether a full pipe takes bytes again in time; else `why` says why not.
  // The deadline is set at an append's first wait.
  bool room_came(std::optional<std::chrono::steady_clock::time_point> &deadline,
                 std::string &why);

  int reader_seconds_;
  bool stalled_ = false;
  // The pipe's fill level when last seen while stalled; -1 where the file
  // cannot tell it.
  long stalled_level_ = -1;
#endif
};

#ifndef _WIN32
// Why the system's loader may not be handed `path`, or "": a name without a
// folder is looked up along the loader's search path, where a pipe would
// hold the loader for good, so a library is taken only by a path with a
// folder in it, and only when that names a regular file. A path that
// cannot be looked at is left to the loader, which says why.
std::string library_path_fault(const std::string &path);
#endif

}  // namespace outside

#endif  // OUTSIDE_FILES_H
