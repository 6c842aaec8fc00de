// A trace carried inside a page: its lines gzip-compressed and written in
// base64 into one element, so that the page is the one file to send and
// zelm-trace reads it back as the trace. Packing and unpacking side by side.
#ifndef ZELM_TRACE_EMBEDDED_H
#define ZELM_TRACE_EMBEDDED_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "trace/reader.h"
#include "zelm-trace/command_files.h"

namespace zelm_trace {

// The element that holds the trace, as the page writes it and the reader
// looks for it.
constexpr std::string_view embedded_start = "<pre id=\"zelm-trace-data\"";
constexpr std::string_view embedded_end = "</pre>";

// Packs lines as they come, into a spool: compressed, then in base64, 76
// characters a line, as they are added, so that what it holds stays
// bounded whatever the number of lines.
class trace_packer {
 public:
  trace_packer();
  ~trace_packer();
  trace_packer(const trace_packer &) = delete;
  trace_packer &operator=(const trace_packer &) = delete;

  void add_line(std::string_view text);  // without its line end
  // Forgets what was added: a later run replaces the one packed.
  void restart();
  // The text for the element, whole.
  spool finish();
  [[nodiscard]] std::size_t lines() const { return lines_; }

 private:
  struct stream;
  void deflate(bool last);
  void base64(const unsigned char *bytes, std::size_t size);
  void put_digits(unsigned bits);
  void base64_end();

  std::unique_ptr<stream> stream_;
  std::string lines_held_;  // added, not yet compressed
  std::string text_;        // in base64, not yet in the spool
  spool packed_;
  unsigned char carried_[3] = {};  // compressed bytes short of three
  std::size_t carried_count_ = 0;
  std::size_t column_ = 0;
  std::size_t lines_ = 0;
};

// Where a page's markup starts among the first bytes of a file: past a
// byte-order mark and white space that an editor may have put before it.
std::size_t page_start(std::string_view start);
// Whether bytes that start a file are those of a page (HTML).
bool looks_like_page(std::string_view start);

// The trace inside a page, read from the page's bytes.
class page_source final : public trace::byte_source {
 public:
  // `start` holds the page's first bytes, already read from `rest`.
  page_source(std::string start, trace::byte_source &rest);
  ~page_source() override;

  std::size_t read(char *into, std::size_t room) override;

 private:
  struct stream;
  bool more_base64();
  void read_page();
  bool find_element();
  bool skip_start_tag();
  void decode_pending();

  std::string pending_;  // page bytes read, not yet looked at
  trace::byte_source &rest_;
  std::unique_ptr<stream> stream_;
  enum class state { searching, opening, inside, done } state_ = state::searching;
  std::string compressed_;  // decoded, not yet inflated
  std::size_t compressed_at_ = 0;
  unsigned quad_ = 0;  // base64 bits gathered
  int quad_bits_ = 0;
  bool inflated_all_ = false;
};

}  // namespace zelm_trace

#endif  // ZELM_TRACE_EMBEDDED_H
