#include "zelm-trace/embedded.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace zelm_trace {

namespace {

constexpr const char *base64_digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t base64_line = 76;

int base64_value(char digit) {
  if (digit >= 'A' && digit <= 'Z') return digit - 'A';
  if (digit >= 'a' && digit <= 'z') return digit - 'a' + 26;
  if (digit >= '0' && digit <= '9') return digit - '0' + 52;
  if (digit == '+') return 62;
  if (digit == '/') return 63;
  return -1;
}

[[noreturn]] void broken(const char *what) {
  throw std::runtime_error(std::string("the trace this page carries is damaged: ") +
                           what);
}

}  // namespace

// ---- Packing -----------------------------------------------------------------

namespace {

// Lines are compressed this much at a time, and base64 goes to the spool so.
constexpr std::size_t packing_block = std::size_t{1} << 16;

}  // namespace

struct trace_packer::stream {
  z_stream z{};
  gz_header header{};
};

trace_packer::trace_packer() { restart(); }

trace_packer::~trace_packer() {
  if (stream_) deflateEnd(&stream_->z);
}

void trace_packer::restart() {
  if (stream_) deflateEnd(&stream_->z);
  stream_ = std::make_unique<stream>();
  // gzip, so that `base64 -d | gunzip` reads it too; no name and no time,
  // and the system left unnamed, so that every platform packs the same bytes.
  if (deflateInit2(&stream_->z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot pack the trace: out of memory");
  stream_->header.os = 255;
  deflateSetHeader(&stream_->z, &stream_->header);
  lines_held_.clear();
  text_.clear();
  packed_.clear();
  carried_count_ = 0;
  column_ = 0;
  lines_ = 0;
}

void trace_packer::add_line(std::string_view text) {
  lines_held_.append(text);
  lines_held_ += '\n';
  ++lines_;
  if (lines_held_.size() >= packing_block) deflate(false);
}

void trace_packer::deflate(bool last) {
  z_stream &packing = stream_->z;
  packing.next_in = reinterpret_cast<Bytef *>(lines_held_.data());
  packing.avail_in = static_cast<uInt>(lines_held_.size());
  unsigned char out[16384] = {};
  int status = Z_OK;
  do {
    packing.next_out = out;
    packing.avail_out = sizeof out;
    status = ::deflate(&packing, last ? Z_FINISH : Z_NO_FLUSH);
    base64(out, sizeof out - packing.avail_out);
  } while (packing.avail_out == 0 || (last && status != Z_STREAM_END));
  lines_held_.clear();
  if (text_.size() >= packing_block) {
    packed_.write(text_);
    text_.clear();
  }
}

// Three bytes as four digits, a line end before each 77th digit.
void trace_packer::put_digits(unsigned bits) {
  if (column_ == base64_line) {
    text_ += '\n';
    column_ = 0;
  }
  for (unsigned shift = 24; shift > 0; shift -= 6)
    text_ += base64_digits[(bits >> (shift - 6)) & 63U];
  column_ += 4;
}

// The bytes in base64, those short of three kept for the next.
void trace_packer::base64(const unsigned char *bytes, std::size_t size) {
  std::size_t at = 0;
  while (carried_count_ > 0 && at < size) {
    carried_[carried_count_++] = bytes[at++];
    if (carried_count_ == 3) {
      put_digits(unsigned{carried_[0]} << 16U | unsigned{carried_[1]} << 8U | carried_[2]);
      carried_count_ = 0;
    }
  }
  for (; at + 3 <= size; at += 3)
    put_digits(unsigned{bytes[at]} << 16U | unsigned{bytes[at + 1]} << 8U | bytes[at + 2]);
  while (at < size) carried_[carried_count_++] = bytes[at++];
}

// The last one or two bytes, padded.
void trace_packer::base64_end() {
  if (carried_count_ == 0) return;
  unsigned bits = unsigned{carried_[0]} << 16U;
  if (carried_count_ == 2) bits |= unsigned{carried_[1]} << 8U;
  if (column_ == base64_line) text_ += '\n';
  text_ += base64_digits[(bits >> 18U) & 63U];
  text_ += base64_digits[(bits >> 12U) & 63U];
  text_ += carried_count_ == 2 ? base64_digits[(bits >> 6U) & 63U] : '=';
  text_ += '=';
  carried_count_ = 0;
}

spool trace_packer::finish() {
  deflate(true);
  base64_end();
  packed_.write(text_);
  text_.clear();
  return std::move(packed_);
}

// ---- Unpacking ---------------------------------------------------------------

std::size_t page_start(std::string_view start) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  std::size_t at = start.substr(0, byte_order_mark.size()) == byte_order_mark
                       ? byte_order_mark.size()
                       : 0;
  // HTML's white space.
  const auto space = [](char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f';
  };
  while (at < start.size() && space(start[at])) ++at;
  return at;
}

bool looks_like_page(std::string_view start) {
  std::string lowered(start.substr(page_start(start), 15));
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char byte) { return static_cast<char>(std::tolower(
                                     static_cast<unsigned char>(byte))); });
  return lowered.rfind("<!doctype html", 0) == 0 || lowered.rfind("<html", 0) == 0;
}

struct page_source::stream {
  z_stream z{};
};

page_source::page_source(std::string start, trace::byte_source &rest)
    : pending_(std::move(start)), rest_(rest), stream_(std::make_unique<stream>()) {
  if (inflateInit2(&stream_->z, 15 + 16) != Z_OK)
    throw std::runtime_error("cannot unpack the trace: out of memory");
}

page_source::~page_source() { inflateEnd(&stream_->z); }

// Decodes more of the element's base64 into compressed_; false at its end.
bool page_source::more_base64() {
  for (;;) {
    if (pending_.empty()) read_page();
    if (state_ == state::searching && !find_element()) continue;
    if (state_ == state::opening && !skip_start_tag()) continue;
    if (state_ == state::inside) {
      const std::size_t before = compressed_.size();
      decode_pending();
      if (compressed_.size() > before) return true;
    }
    if (state_ == state::done) return false;
  }
}

// The page's next bytes into pending_; its end is early wherever it comes.
void page_source::read_page() {
  char block[65536];
  const std::size_t got = rest_.read(block, sizeof block);
  if (got == 0) {
    if (state_ == state::searching) throw std::runtime_error("a page that carries no trace");
    broken("it ends early");
  }
  pending_.assign(block, got);
}

// Past the element's name; false while it is not in the bytes read so far.
bool page_source::find_element() {
  const std::size_t found = pending_.find(embedded_start);
  if (found == std::string::npos) {
    // Keep what may be the marker's start, and read on.
    const std::size_t keep = std::min(pending_.size(), embedded_start.size() - 1);
    const std::string tail = pending_.substr(pending_.size() - keep);
    read_page();
    pending_.insert(0, tail);
    return false;
  }
  pending_.erase(0, found + embedded_start.size());
  state_ = state::opening;
  return true;
}

// Past the rest of its start tag; false while its end is not read yet.
bool page_source::skip_start_tag() {
  const std::size_t close = pending_.find('>');
  if (close == std::string::npos) {
    pending_.clear();
    return false;
  }
  pending_.erase(0, close + 1);
  state_ = state::inside;
  return true;
}

// The element's base64 read so far, up to its end tag, into bytes.
void page_source::decode_pending() {
  std::size_t at = 0;
  for (; at < pending_.size(); ++at) {
    const char digit = pending_[at];
    if (digit == '<') {
      state_ = state::done;
      break;
    }
    if (digit == '=' || digit == '\n' || digit == '\r' || digit == ' ') continue;
    const int value = base64_value(digit);
    if (value < 0) broken("a byte that is not base64");
    quad_ = quad_ << 6U | static_cast<unsigned>(value);
    quad_bits_ += 6;
    if (quad_bits_ >= 8) {
      quad_bits_ -= 8;
      compressed_ += static_cast<char>((quad_ >> quad_bits_) & 0xFFU);
    }
  }
  pending_.erase(0, at);
}

std::size_t page_source::read(char *into, std::size_t room) {
  z_stream &unpacking = stream_->z;
  while (!inflated_all_) {
    if (compressed_at_ == compressed_.size()) {
      compressed_.clear();
      compressed_at_ = 0;
      if (!more_base64()) broken("it ends early");
    }
    unpacking.next_in = reinterpret_cast<Bytef *>(compressed_.data() + compressed_at_);
    unpacking.avail_in = static_cast<uInt>(compressed_.size() - compressed_at_);
    unpacking.next_out = reinterpret_cast<Bytef *>(into);
    unpacking.avail_out = static_cast<uInt>(room);
    const int status = inflate(&unpacking, Z_NO_FLUSH);
    compressed_at_ = compressed_.size() - unpacking.avail_in;
    if (status == Z_STREAM_END) inflated_all_ = true;
    else if (status != Z_OK && status != Z_BUF_ERROR) broken("it does not unpack");
    const std::size_t got = room - unpacking.avail_out;
    if (got > 0) return got;
  }
  return 0;
}

}  // namespace zelm_trace
