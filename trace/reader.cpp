#include "trace/reader.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "trace/text.h"

namespace trace {

namespace {

constexpr unsigned char byte_order_mark[] = {0xEF, 0xBB, 0xBF};

// Where the first byte outside printable ASCII is, or the size: eight bytes
// at a time, for a trace of millions of lines is mostly printable.
std::size_t first_unprintable(std::string_view text) {
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  constexpr std::uint64_t spaces = 0x2020202020202020ULL;
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7FULL;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    // Per byte, with no carry from one to the next: its high bit, whether
    // its low seven bits are below 0x20, whether they are 0x7F.
    const std::uint64_t below_space = ~((word | highs) - spaces);
    const std::uint64_t delete_byte = (word & lows) + ones;
    if (((word | below_space | delete_byte) & highs) != 0) return at;
  }
  return at;
}

#if defined(__SSE2__)
// How many bytes the two begin with alike, `size` (16 or more) of them
// looked at, sixteen at a time; the last sixteen over the ones before.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the two are alike
std::size_t same_start_16(const char *one, const char *other, std::size_t size) {
  for (std::size_t at = 0;; at += 16) {
    if (at + 16 > size) at = size - 16;
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(one + at));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i *>(other + at));
    const auto differ =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(left, right))) ^ 0xFFFFU;
    if (differ != 0) return at + static_cast<std::size_t>(__builtin_ctz(differ));
    if (at + 16 == size) return size;
  }
}
#endif

// How many bytes the two begin with alike.
std::size_t same_start(std::string_view one, std::string_view other) {
  const std::size_t size = std::min(one.size(), other.size());
#if defined(__SSE2__)
  if (size >= 16) return same_start_16(one.data(), other.data(), size);
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight bytes at a time, the first that differs the lowest; the last
  // eight over the ones before them.
  const auto word_at = [](const char *bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  };
  if (size >= 8) {
    for (std::size_t at = 0;; at += 8) {
      if (at + 8 > size) at = size - 8;
      const std::uint64_t differ = word_at(one.data() + at) ^ word_at(other.data() + at);
      if (differ != 0) return at + static_cast<std::size_t>(__builtin_ctzll(differ)) / 8;
      if (at + 8 == size) return size;
    }
  }
#endif
  std::size_t at = 0;
  while (at < size && one[at] == other[at]) ++at;
  return at;
}

// How many bytes the two end with alike.
std::size_t same_end(std::string_view one, std::string_view other) {
  const std::size_t size = std::min(one.size(), other.size());
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    std::memcpy(&left, one.data() + one.size() - at - 8, sizeof left);
    std::memcpy(&right, other.data() + other.size() - at - 8, sizeof right);
    if (left != right) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      // The last byte that differs is the highest.
      return at + static_cast<std::size_t>(__builtin_clzll(left ^ right)) / 8;
#else
      break;
#endif
    }
  }
  while (at < size && one[one.size() - 1 - at] == other[other.size() - 1 - at]) ++at;
  return at;
}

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
  end_ += got;
  return true;
}

bool reader::next_text() {
  if (!mark_checked_) {
    // A UTF-8 byte-order mark before the first line, as an editor may save it.
    while (end_ - start_ < sizeof byte_order_mark && fill()) {
    }
    if (end_ - start_ >= sizeof byte_order_mark &&
        std::memcmp(buffer_.data() + start_, byte_order_mark,
                    sizeof byte_order_mark) == 0)
      start_ += sizeof byte_order_mark;
    mark_checked_ = true;
  }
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

// The line at `text`, from what was read before where it says the same.
void reader::check_bytes(std::string_view text, std::size_t from) const {
  for (std::size_t at = from + first_unprintable(text.substr(from)); at < text.size();
       ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) continue;
    const std::string column = "column " + std::to_string(at + 1) + ": ";
    if (byte >= 0x80) throw trace_error(number_, column + "a byte outside ASCII");
    if (byte == '\r')
      throw trace_error(number_, column + "a carriage return inside the line");
    throw trace_error(number_, column + "a control byte (" +
                                   shown(text.substr(at, 1)) + ")");
  }
}

const line *reader::parsed(std::string_view text) {
  std::size_t after = 0;
  std::int64_t micros = 0;
  try {
    micros = parse_stamp(text, number_, after);
  } catch (const trace_error &) {
    // A file of another kind says so by its bytes before its lack of stamps.
    check_bytes(text, 0);
    throw;
  }
  const std::string_view rest = text.substr(after);
  // What it begins with alike with a line read before was checked there.
  // The line before the latest first: a trace that alternates two kinds
  // of line says again, or nearly, what that one said; a status read that
  // begins as it did is read from it, the latest not looked at.
  std::size_t checked = 0;
  std::size_t likest = latest_;
  for (std::size_t index = 1; index <= known_.size(); ++index) {
    const std::size_t slot = (latest_ + index) % known_.size();
    known_line &known = known_[slot];
    if (known.text.empty()) continue;
    const std::size_t same = same_start(known.text, rest);
    if (same == rest.size() && same == known.text.size()) {
      latest_ = slot;
      known.read.number = number_;
      known.read.micros = micros;
      return &known.read;
    }
    if (same > checked) {
      checked = same;
      likest = slot;
    }
    if (known.status_at != 0 && same >= known.status_at) break;
  }
  // A status read like the one before: what it reads past the bytes the
  // two share is the plain form's, printable all.
  if (known_line &like = known_[likest]; read_again(like, rest, checked)) {
    latest_ = likest;
    like.read.number = number_;
    like.read.micros = micros;
    return &like.read;
  }
  check_bytes(text, after + checked);
  // The line read before the latest gives way: a trace that alternates a
  // line it repeats with one that changes keeps the one it repeats.
  latest_ = (latest_ + 1) % known_.size();
  known_line &slot = known_[latest_];
  slot.text.clear();
  slot.status_at = 0;
  parse_after_stamp(text, after, micros, number_, slot.read);
  // Headers are kept out: each opens a run, and is read as such.
  if (slot.read.kind != line_kind::header) slot.text.assign(rest);
  note_status(slot);
  return &slot.read;
}

// Where the status of a status read's line begins, and each of its parts.
void reader::note_status(known_line &known) {
  static_assert(text::status_parts <= std::tuple_size_v<decltype(known.parts_at)>);
  known.status_at = 0;
  const line &read = known.read;
  if (read.kind != line_kind::call || read.call.op != zelm_operation_get_zelm_status ||
      !read.call.has_contents || !read.call.fault.empty())
    return;
  // The call names no text that could hold the mark.
  const std::size_t contents = known.text.find(" -> ");
  if (contents == std::string::npos) return;
  std::size_t part = 0;
  known.parts_at[part++] = contents + 4;
  for (std::size_t at = contents + 4; at < known.text.size() && part < text::status_parts; ++at)
    if (known.text[at] == ' ') known.parts_at[part++] = at + 1;
  if (part == text::status_parts) known.status_at = contents + 4;
}

// The line `rest`, whose first `same` bytes are those of `like`, a status
// read: read as `like` from the first of its status's parts that differs
// on, into its place. False where it is not such a line, or not plain.
bool reader::read_again(known_line &like, std::string_view rest, std::size_t same) {
  if (like.status_at == 0 || same < like.status_at) return false;
  constexpr std::size_t parts = text::status_parts;
  std::size_t part = parts - 1;
  while (like.parts_at[part] > same) --part;
  // The parts it ends with alike, each with the space before it, are as
  // they were too.
  const std::size_t size = like.text.size();
  const std::size_t tail = same_end(like.text, rest);
  std::size_t until = parts;
  while (until - 1 > part && size - like.parts_at[until - 1] + 1 <= tail) --until;
  std::size_t *const starts = like.parts_at.data();
  std::size_t end = starts[part];
  const std::size_t read_to = rest.size() - (until < parts ? size - starts[until] : 0);
  if (!text::take_plain_status(rest, end, part, until, like.read.call.status, starts) ||
      end != read_to) {
    // Its parts' starts are no longer known.
    like.status_at = 0;
    return false;
  }
  for (std::size_t kept = until; kept < parts; ++kept)
    starts[kept] = rest.size() - (size - starts[kept]);
  if (rest.size() == size) {
    std::memcpy(like.text.data() + same, rest.data() + same, size - same);
  } else {
    like.text.resize(same);
    like.text += rest.substr(same);
  }
  return true;
}

namespace {

[[noreturn]] void lf_alone(std::uint64_t number) {
  throw trace_error(number, "the line ends in LF alone, the lines before it in CR LF");
}

}  // namespace

// The line's text without its line end: CR LF throughout, as the first
// line has it, or LF alone throughout.
std::string_view reader::without_line_end(std::string_view text) {
  const bool ends_in_cr = !text.empty() && text.back() == '\r';
  if (number_ == 1) crlf_ = ends_in_cr;
  if (ends_in_cr && crlf_) {
    text.remove_suffix(1);
  } else if (crlf_ && cut_line_ != number_) {
    lf_alone(number_);
  }
  return text;
}

const line *reader::next() {
  while (next_text()) {
    ++number_;
    const std::string_view content = without_line_end(text_);
    const line *read = nullptr;
    if (cut_line_ == number_) {
      // What the writer had written of its last line may still read whole.
      try {
        read = parsed(content);
      } catch (const trace_error &) {
        // A file of one unfinished line is no trace at all.
        if (number_ == 1) throw;
        return nullptr;
      }
    } else {
      read = parsed(content);
    }
    line_text_ = content;
    if (read->kind == line_kind::header) {
      if (seen_line_) ++run_;
      shared_ = read->header.shared;
    } else if (seen_line_ && read->process == 0 && read->micros < last_micros_ &&
               !shared_) {
      // Two writers' lines may cross by a little; their reader says why. So
      // may a forked child's and the run's.
      throw trace_error(number_, "the time stamp goes back in time");
    }
    if (read->process == 0) last_micros_ = read->micros;
    seen_line_ = true;
    return read;
  }
  return nullptr;
}

}  // namespace trace
