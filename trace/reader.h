// A trace read line by line from bytes that come piece by piece (a file, a
// pipe, a page that carries a trace), holding no more than the line at
// hand: a trace of millions of lines reads in the memory of one.
#ifndef TRACE_READER_H
#define TRACE_READER_H

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/line.h"

namespace trace {

// Where the bytes come from.
class byte_source {
 public:
  byte_source() = default;
  virtual ~byte_source() = default;
  byte_source(const byte_source &) = delete;
  byte_source &operator=(const byte_source &) = delete;
  // Up to `room` bytes into `into`; 0 at the end. Throws what it cannot read
  // as std::runtime_error, its message for the reader's caller.
  virtual std::size_t read(char *into, std::size_t room) = 0;
};

// The longest line taken: a device list of 1024 entries with long serials
// fits many times over; a file with no newlines in it does not.
constexpr std::size_t longest_line = std::size_t{64} << 20;
// What the writers write stays inside it: a device list of its longest,
// each serial at its longest and ten bytes a character (\UXXXXXXXX), each
// entry's words and marks, and the call around them.
static_assert(longest_device_list * (longest_serial * 10 + 64) + 4096 < longest_line,
              "a device list's line a writer writes would pass the reader's bound");

class reader {
 public:
  explicit reader(byte_source &source) : source_(source) {}

  // The next line, valid until the one after; null at the end of the
  // trace. A trace is ASCII, its lines end in LF or every one in CR LF (a
  // trace copied through Windows), and it may start with a UTF-8 byte-order
  // mark. Within a run (from one header to the next) time never goes back;
  // from one run to the next it may (a reboot). Throws trace_error.
  const line *next();

  // The run the last line belongs to, from 1; the lines before a trace's
  // first header (a trace of format 1 has none) are a run of their own.
  [[nodiscard]] std::uint64_t run() const { return run_; }
  // Whether the trace ended inside a line that was never finished (the
  // process that wrote it ended mid-line): its number, else 0.
  [[nodiscard]] std::uint64_t cut_line() const { return cut_line_; }
  // The last line as it was written, without its line end.
  [[nodiscard]] std::string_view text() const { return line_text_; }

 private:
  // The next raw line (without its line end) in `text_`; false at the end.
  bool next_text();
  bool fill();
  const line *parsed(std::string_view text);
  std::string_view without_line_end(std::string_view text);
  void check_bytes(std::string_view text, std::size_t from) const;

  // The last lines read, by their text after the time stamp: a trace says
  // the same few things millions of times over, and each is parsed once.
  // A status read, where its line begins as the last one's did, is read
  // from the first of its parts that differs.
  struct known_line {
    std::string text;
    trace::line read;
    std::size_t status_at = 0;  // where its status begins, 0: no status read
    std::array<std::size_t, 8> parts_at{};  // where each part of the status begins
  };
  static void note_status(known_line &known);
  static bool read_again(known_line &like, std::string_view rest, std::size_t same);
  std::array<known_line, 2> known_{};
  std::size_t latest_ = 0;  // the slot of the last line read

  byte_source &source_;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
  std::size_t start_ = 0;  // the unread bytes: buffer_[start_, end_)
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool mark_checked_ = false;
  std::string long_line_;  // a line that runs past the buffer
  std::string_view text_;
  std::string_view line_text_;
  std::uint64_t number_ = 0;
  bool crlf_ = false;
  std::uint64_t run_ = 1;
  bool seen_line_ = false;
  bool shared_ = false;  // the run's header says another writer wrote too
  std::int64_t last_micros_ = 0;
  std::uint64_t cut_line_ = 0;
};

}  // namespace trace

#endif  // TRACE_READER_H
