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

unsigned byte_at(const std::string &bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

std::string base64(const std::string &bytes) {
  std::string text;
  text.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 + 8);
  std::size_t column = 0;
  const auto put = [&](char digit) {
    if (column == base64_line) {
      text += '\n';
      column = 0;
    }
    text += digit;
    ++column;
  };
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const unsigned bits = byte_at(bytes, at) << 16U | byte_at(bytes, at + 1) << 8U |
                          byte_at(bytes, at + 2);
    for (unsigned shift = 24; shift > 0; shift -= 6) put(base64_digits[(bits >> (shift - 6)) & 63U]);
  }
  const std::size_t left = bytes.size() - at;
  if (left > 0) {
    unsigned bits = byte_at(bytes, at) << 16U;
    if (left == 2) bits |= byte_at(bytes, at + 1) << 8U;
    put(base64_digits[(bits >> 18U) & 63U]);
    put(base64_digits[(bits >> 12U) & 63U]);
    put(left == 2 ? base64_digits[(bits >> 6U) & 63U] : '=');
    put('=');
  }
  return text;
}

[[noreturn]] void broken(const char *what) {
  throw std::runtime_error(std::string("the trace this page carries is damaged: ") +
                           what);
}

}  // namespace

// ---- Packing -----------------------------------------------------------------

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
  compressed_.clear();
  lines_ = 0;
}

void trace_packer::deflate(const char *bytes, std::size_t size, bool last) {
  z_stream &packing = stream_->z;
  packing.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
  packing.avail_in = static_cast<uInt>(size);
  char out[16384];
  do {
    packing.next_out = reinterpret_cast<Bytef *>(out);
    packing.avail_out = sizeof out;
    ::deflate(&packing, last ? Z_FINISH : Z_NO_FLUSH);
    compressed_.append(out, sizeof out - packing.avail_out);
  } while (packing.avail_out == 0 || (last && packing.avail_in > 0));
}

void trace_packer::add_line(std::string_view text) {
  deflate(text.data(), text.size(), false);
  deflate("\n", 1, false);
  ++lines_;
}

std::string trace_packer::finish() {
  deflate(nullptr, 0, true);
  return base64(compressed_);
}

// ---- Unpacking ---------------------------------------------------------------

bool looks_like_page(std::string_view start) {
  std::string lowered(start.substr(0, 15));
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
