#include "reader.h"

#include <cstring>

namespace zelm_trace {

namespace {

constexpr unsigned char byte_order_mark[] = {0xEF, 0xBB, 0xBF};

}  // namespace

bool reader::fill() {
  if (at_end_) return false;
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) {
    if (buffer_.size() >= longest_line)
      throw trace_error(number_ + 1, "a line longer than 64 MiB: not a line of a trace");
    buffer_.resize(buffer_.size() * 2);
  }
  const std::size_t got =
      source_.read(buffer_.data() + end_, buffer_.size() - end_);
  if (got == 0) {
    at_end_ = true;
    return false;
  }
  const bool first = number_ == 0 && end_ == 0;
  end_ += got;
  if (first && end_ >= sizeof byte_order_mark &&
      std::memcmp(buffer_.data(), byte_order_mark, sizeof byte_order_mark) == 0)
    start_ = sizeof byte_order_mark;
  return true;
}

bool reader::next_text() {
  std::size_t searched = start_;
  for (;;) {
    const char *const begin = buffer_.data() + start_;
    const auto *const newline = static_cast<const char *>(
        std::memchr(buffer_.data() + searched, '\n', end_ - searched));
    if (newline != nullptr) {
      text_ = std::string_view(begin, static_cast<std::size_t>(newline - begin));
      start_ = static_cast<std::size_t>(newline - buffer_.data()) + 1;
      return true;
    }
    const std::size_t kept = end_ - start_;
    if (!fill()) {
      if (end_ == start_) return false;
      // The last line, never finished.
      text_ = std::string_view(buffer_.data() + start_, end_ - start_);
      start_ = end_;
      cut_line_ = number_ + 1;
      return true;
    }
    searched = start_ + kept;
  }
}

bool reader::next(line &into) {
  while (next_text()) {
    ++number_;
    std::string_view text = text_;
    // CR LF throughout, as the first line has it, or LF alone throughout.
    const bool ends_in_cr = !text.empty() && text.back() == '\r';
    if (number_ == 1) crlf_ = ends_in_cr;
    if (ends_in_cr && crlf_) {
      text.remove_suffix(1);
    } else if (crlf_ && cut_line_ != number_) {
      throw trace_error(number_,
                        "the line ends in LF alone, the lines before it in CR LF");
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte >= 0x20 && byte < 0x7F) continue;
      const std::string column = "column " + std::to_string(at + 1) + ": ";
      if (byte >= 0x80)
        throw trace_error(number_, column + "a byte outside ASCII");
      if (byte == '\r')
        throw trace_error(number_, column + "a carriage return inside the line");
      throw trace_error(number_, column + "a control byte (" + shown(text.substr(at, 1)) +
                                     ")");
    }
    if (cut_line_ == number_) {
      // What the writer had written of its last line may still read whole.
      try {
        parse_line(text, number_, into);
      } catch (const trace_error &) {
        return false;
      }
    } else {
      parse_line(text, number_, into);
    }
    line_text_ = text;
    if (into.kind == line_kind::header) {
      if (seen_line_) ++run_;
      shared_ = into.header.shared;
    } else if (seen_line_ && into.micros < last_micros_ && !shared_) {
      // Two writers' lines may cross by a little; their reader says why.
      throw trace_error(number_, "the time stamp goes back in time");
    }
    last_micros_ = into.micros;
    seen_line_ = true;
    return true;
  }
  return false;
}

}  // namespace zelm_trace
