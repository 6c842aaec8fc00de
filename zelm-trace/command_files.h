// The files zelm-trace reads and writes, as the platform opens them: a trace
// from a regular file, a pipe or standard input, never waiting to open it;
// an output that is never the trace itself.
#ifndef ZELM_TRACE_COMMAND_FILES_H
#define ZELM_TRACE_COMMAND_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "outside/files.h"

namespace zelm_trace {

// A file that cannot be read or written; the message says why ("cannot
// read: No such file or directory").
class file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A temporary file that cannot be made, written or read: the output's
// fault, not the trace's.
class temporary_file_error : public file_error {
 public:
  using file_error::file_error;
};

using outside::file_identity;

// A trace to read: `path`, or standard input for "-". A regular file or a
// pipe; a pipe with no writer, a folder or a device is refused at once.
class input_file {
 public:
  explicit input_file(const std::string &path);
  ~input_file();
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;

  // Up to `room` bytes; 0 at the end. Throws file_error.
  std::size_t read(char *into, std::size_t room);
  [[nodiscard]] const file_identity &identity() const { return identity_; }

 private:
#ifdef _WIN32
  // None: standard input whose writer left without writing, read as empty.
  std::unique_ptr<outside::file_reader> reader_;
#else
  int descriptor_ = -1;
  bool owned_ = false;
  bool pipe_ = false;
  bool first_read_ = true;
#endif
  file_identity identity_;
};

// The file at `path` as it is now, standard output's for "-"; unknown when
// there is none.
file_identity identity_of(const std::string &path);

// Where an output is written: standard output (in binary) for "-"; a file
// that is not a regular one (a device, a pipe) as it is; else a new file
// beside the one named, which takes its place only once it is complete, so
// that a write that fails leaves the file as it was.
struct output_stream {
  std::FILE *stream = nullptr;
  std::string temporary;  // the new file's path, if there is one
  std::string target;     // the file it replaces
};

// Opens the output for `path`. Throws file_error.
output_stream open_output(const std::string &path);
// The new file, closed, in its target's place. Throws file_error.
void put_in_place(const output_stream &output);
// The new file removed, as after a write that failed.
void remove_temporary(const output_stream &output) noexcept;
// The new file an output is being written to, for an interrupt's handler
// to remove (it may call nothing else): null while there is none.
#ifdef _WIN32
const wchar_t *unfinished_output() noexcept;
#else
const char *unfinished_output() noexcept;
#endif

// Where a command writes: `path`, or standard output for "-", in binary
// (the same bytes on every platform). Opened only once it is known not to
// be the input; the output takes the place of what `path` held only once
// close() returns.
class output_file {
 public:
  output_file(const std::string &path, const file_identity &input);
  ~output_file();
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;

  // Throws file_error ("cannot write: ...").
  void write(const std::string &text) { write(text.data(), text.size()); }
  void write(const char *bytes, std::size_t size);
  void close();

 private:
  output_stream output_;
  bool owned_ = false;
};

// A file of bytes kept for later, in the user's folder for temporary files
// ($TMPDIR, else /tmp; on Windows, the system's), gone once it is closed or
// the command ends however it ends. Throws temporary_file_error ("cannot
// write: a temporary file in '<folder>': <reason>").
class temporary_file {
 public:
  temporary_file();
  ~temporary_file();
  temporary_file(const temporary_file &) = delete;
  temporary_file &operator=(const temporary_file &) = delete;

  void write(const char *bytes, std::size_t size);
  // Back to its start, to read what was written.
  void rewind();
  // Up to `room` bytes; 0 at the end.
  std::size_t read(char *into, std::size_t room);

 private:
  [[noreturn]] void fail(int error) const;
  int descriptor_ = -1;
  std::string folder_;
};

// Bytes a command writes after others that it knows only later: held in
// memory while they are few, else in a temporary file, so that what it
// holds stays bounded whatever their number.
class spool {
 public:
  spool() = default;
  ~spool();
  spool(spool &&other) noexcept;
  spool &operator=(spool &&other) noexcept;
  spool(const spool &) = delete;
  spool &operator=(const spool &) = delete;

  void write(std::string_view bytes);
  // Forgets what was written.
  void clear();
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Every byte written, in order.
  void copy_to(output_file &out);
  // The bytes written, in order, up to `room` at a time; 0 at the end.
  // Nothing more is written once they are read.
  std::size_t read_back(char *into, std::size_t room);

 private:
  std::string held_;
  std::unique_ptr<temporary_file> file_;
  std::uint64_t size_ = 0;
  std::size_t held_read_ = 0;  // of held_, once reading
  bool reading_ = false;
};

}  // namespace zelm_trace

#endif  // ZELM_TRACE_COMMAND_FILES_H
