#include "zelm-trace/timeline_layout.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <limits>

#include "zelm-trace/commands.h"
#include "zelm-trace/markup.h"
#include "zelm-trace/words.h"

namespace zelm_trace {

namespace {

constexpr std::uint64_t reads_height_tenths = std::uint64_t{reads_height} * 10;
constexpr std::size_t columns = plot_width / column_px;

// Widths of text as a sans-serif face sets it, in hundredths of the font
// size, a little wide of the mark: what is placed by them stays inside.
constexpr int char_width = 60;
constexpr int bold_char_width = 68;

// part * scale / whole for 0 <= part <= whole and 0 <= scale, 0 < whole,
// rounded to the nearest or down, exactly: a span as long as the time
// stamps' range draws where a second's would, on every platform alike.
std::int64_t scaled(std::int64_t part, std::int64_t scale, std::int64_t whole, bool round) {
  const auto half = static_cast<std::uint64_t>(round ? whole / 2 : 0);
  if (scale == 0 || part <= (std::numeric_limits<std::int64_t>::max() - whole) / scale)
    return (part * scale + static_cast<std::int64_t>(half)) / whole;
  // The product in two 64-bit halves, then divided bit by bit.
  const auto one = static_cast<std::uint64_t>(part);
  const auto other = static_cast<std::uint64_t>(scale);
  const std::uint64_t low_32 = 0xFFFFFFFFU;
  const std::uint64_t low_low = (one & low_32) * (other & low_32);
  const std::uint64_t low_high = (one & low_32) * (other >> 32U);
  const std::uint64_t high_low = (one >> 32U) * (other & low_32);
  const std::uint64_t high_high = (one >> 32U) * (other >> 32U);
  const std::uint64_t middle = (low_low >> 32U) + (low_high & low_32) + (high_low & low_32);
  std::uint64_t low = (middle << 32U) | (low_low & low_32);
  std::uint64_t high = high_high + (low_high >> 32U) + (high_low >> 32U) + (middle >> 32U);
  low += half;
  if (low < half) ++high;
  const auto divisor = static_cast<std::uint64_t>(whole);
  std::uint64_t rest = 0;
  std::uint64_t quotient = 0;
  for (int bit = 127; bit >= 0; --bit) {
    const std::uint64_t next =
        bit >= 64 ? high >> static_cast<unsigned>(bit - 64) : low >> static_cast<unsigned>(bit);
    rest = rest << 1U | (next & 1U);
    if (rest >= divisor) {
      rest -= divisor;
      if (bit < 64) quotient |= std::uint64_t{1} << static_cast<unsigned>(bit);
    }
  }
  return static_cast<std::int64_t>(quotient);
}

// `at_us` + `after_us` for after_us >= 0, no later than the last time a
// stamp can give.
std::int64_t later(std::int64_t at_us, std::int64_t after_us) {
  constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
  return at_us > last - after_us ? last : at_us + after_us;
}

// From a time to its place along the plot.
class time_axis {
 public:
  time_axis(std::int64_t start_us, std::int64_t end_us)
      : start_(start_us), span_(std::max<std::int64_t>(end_us - start_us, 1000)) {}

  [[nodiscard]] std::int64_t start() const { return start_; }
  [[nodiscard]] std::int64_t span() const { return span_; }
  // In tenths of a pixel.
  [[nodiscard]] std::int64_t x(std::int64_t at_us) const {
    return tenths(plot_left) + scaled(from(at_us), tenths(plot_width), span_, true);
  }
  [[nodiscard]] std::size_t column(std::int64_t at_us) const {
    const auto index = static_cast<std::size_t>(scaled(from(at_us), columns, span_, false));
    return std::min(index, columns - 1);
  }
  // Where a column starts, in microseconds from the first line.
  [[nodiscard]] std::int64_t column_start(std::size_t index) const {
    return scaled(static_cast<std::int64_t>(index), span_, columns, false);
  }

 private:
  [[nodiscard]] std::int64_t from(std::int64_t at_us) const {
    if (at_us <= start_) return 0;
    return std::min(at_us - start_, span_);
  }
  std::int64_t start_;
  std::int64_t span_;
};

struct position_range {
  int lowest = 0;
  int highest = 1;
};

// From a position to its height in the panel whose top is given.
class position_axis {
 public:
  position_axis(position_range range, int top)
      : lowest_(range.lowest), highest_(std::max(range.highest, range.lowest + 1)), top_(top) {}
  [[nodiscard]] std::int64_t y(int position) const {
    return tenths(top_ + panel_height) -
           scaled(position - lowest_, tenths(panel_height), highest_ - lowest_, true);
  }
  [[nodiscard]] int lowest() const { return lowest_; }
  [[nodiscard]] int highest() const { return highest_; }

 private:
  int lowest_;
  int highest_;
  int top_;
};

// What the status reads of one column of the plot showed.
struct column {
  std::uint64_t reads = 0;
  std::uint64_t failed = 0;
  std::uint64_t homing = 0;  // reads that showed the flag set
  std::uint64_t moving = 0;
  bool any_position = false;
  int lowest = 0;
  int highest = 0;
  int last = 0;

  void take(const read_bin &bin) {
    if (!bin.any_position) return;
    lowest = any_position ? std::min<int>(lowest, bin.lowest) : bin.lowest;
    highest = any_position ? std::max<int>(highest, bin.highest) : bin.highest;
    last = bin.last_position;
    any_position = true;
  }
};

// A bin's reads, flags and positions shared among the columns it covers, by
// the time on either side of each edge, so that reads at an even rate fill
// the columns evenly.
void spread(const read_bin &bin, std::int64_t bin_us, const time_axis &time,
            std::vector<column> &into) {
  const std::int64_t begin = bin.start_us - time.start();
  const std::int64_t end = later(begin, bin_us);
  const std::size_t first = time.column(bin.start_us);
  const std::size_t last = std::max(first, time.column(later(bin.start_us, bin_us) - 1));
  struct share {
    std::uint64_t total;
    std::uint64_t column::*field;
    std::uint64_t given = 0;
  };
  share shares[] = {{bin.reads, &column::reads},
                    {bin.failed, &column::failed},
                    {bin.homing_set, &column::homing},
                    {bin.moving_set, &column::moving}};
  for (std::size_t index = first; index <= last; ++index) {
    const std::int64_t until = index == last ? end : std::min(end, time.column_start(index + 1));
    const std::int64_t covered = std::max<std::int64_t>(until - begin, 0);
    for (share &each : shares) {
      if (each.total == 0) continue;
      const auto upto = static_cast<std::uint64_t>(
          scaled(covered, static_cast<std::int64_t>(each.total), bin_us, true));
      // The last column takes what is left: a bin cut short by the end of
      // the time stamps' range loses none of its reads.
      const std::uint64_t part =
          (index == last ? each.total : std::min(upto, each.total)) - each.given;
      each.given += part;
      into[index].*each.field += part;
    }
    into[index].take(bin);
  }
}

std::vector<column> gather(const run_facts &run, const time_axis &time) {
  std::vector<column> out(columns);
  for (const status_read &read : run.reads) {
    read_bin one;
    one.reads = 1;
    one.failed = read.failed ? 1 : 0;
    if (!read.failed) {
      one.homing_set = read.status.homing != 0 ? 1 : 0;
      one.moving_set = read.status.moving != 0 ? 1 : 0;
      one.lowest = one.highest = one.last_position = read.status.position;
      one.any_position = true;
    }
    column &into = out[time.column(read.time_us)];
    into.reads += one.reads;
    into.failed += one.failed;
    into.homing += one.homing_set;
    into.moving += one.moving_set;
    into.take(one);
  }
  for (const read_bin &bin : run.bins)
    if (bin.reads > 0) spread(bin, run.bin_us, time, out);
  return out;
}

// Whether the reads can be drawn one by one: kept one by one, at least two
// pixels apart on average, and nine in ten of them on a pixel of their own.
bool reads_apart(const run_facts &run, const time_axis &time) {
  if (!run.bins.empty() || run.reads.size() > plot_width / 2) return false;
  std::size_t alone = 0;
  std::int64_t previous = -1;
  for (const status_read &read : run.reads) {
    const std::int64_t pixel = time.x(read.time_us) / 10;
    if (pixel != previous) ++alone;
    previous = pixel;
  }
  return alone * 10 >= run.reads.size() * 9;
}

// The time axis' labels: a round step for at most 8 of them, each in the
// unit that step reads in.
class time_ticks {
 public:
  explicit time_ticks(std::int64_t span_us) {
    static constexpr std::int64_t steps[] = {
        1'000, 2'000, 5'000, 10'000, 20'000, 50'000, 100'000, 200'000, 500'000,
        1'000'000, 2'000'000, 5'000'000, 10'000'000, 15'000'000, 30'000'000,
        60'000'000, 120'000'000, 300'000'000, 600'000'000, 900'000'000,
        1'800'000'000, 3'600'000'000, 7'200'000'000, 21'600'000'000, 43'200'000'000,
        86'400'000'000};
    step_ = steps[std::size(steps) - 1];
    const auto *fits = std::find_if(std::begin(steps), std::end(steps),
                                    [&](std::int64_t step) { return span_us / step <= 8; });
    if (fits != std::end(steps)) step_ = *fits;
    while (span_us / step_ > 8) step_ *= 2;
  }
  [[nodiscard]] std::int64_t step() const { return step_; }

  [[nodiscard]] std::string label(std::int64_t at_us) const {
    char text[48];
    if (step_ >= 3'600'000'000)
      static_cast<void>(std::snprintf(text, sizeof text, "%" PRId64 " h", at_us / 3'600'000'000));
    else if (step_ >= 60'000'000)
      static_cast<void>(std::snprintf(text, sizeof text, "%" PRId64 " min", at_us / 60'000'000));
    else if (step_ >= 1'000'000 || at_us % 1'000'000 == 0)
      static_cast<void>(std::snprintf(text, sizeof text, "%" PRId64 " s", at_us / 1'000'000));
    else
      return fraction(at_us);
    return text;
  }

 private:
  // "0.25 s", "0.5 s": the decimals the step needs, less trailing zeros.
  [[nodiscard]] std::string fraction(std::int64_t at_us) const {
    int decimals = 3;
    if (step_ >= 100'000) decimals = 1;
    else if (step_ >= 10'000) decimals = 2;
    std::int64_t unit = 1'000'000;
    for (int digit = 0; digit < decimals; ++digit) unit /= 10;
    std::string digits = std::to_string(at_us % 1'000'000 / unit);
    digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    return std::to_string(at_us / 1'000'000) + "." + digits + " s";
  }

  std::int64_t step_;
};

// The end's mark as a word or two.
std::string end_label(const ending &outcome) {
  switch (family_of(outcome.kind)) {
    case ending_family::failed:
    case ending_family::gave_up: return outcome.message.empty() ? "failed" : outcome.message;
    case ending_family::stopped: return "stopped";
    case ending_family::crashed: return "the library crashed";
    case ending_family::cut_short: return "the trace ends";
    // A run that passed, or never reached the library, has no mark.
    case ending_family::passed:
    case ending_family::warnings:
    case ending_family::no_library: break;
  }
  return "";
}

// A call's mark is drawn but where the trace stops: the end's mark says so.
bool drawn_mark(const call_mark &mark) { return mark.kind != mark_kind::trace_stops; }

// The label lines for the calls' marks, inside the panel's top.
constexpr int call_label_lines = 4;

std::int64_t column_x(std::size_t index) {
  return tenths(plot_left + static_cast<int>(index) * column_px);
}

// Items no wider than a column that start in the column of the last one
// drawn add nothing to see: a run of thousands of short moves stays bounded.
class pixel_filter {
 public:
  bool shows(span along) {
    const std::int64_t pixel = along.from / tenths(column_px);
    if (along.to - along.from < tenths(column_px) && pixel == last_) return false;
    last_ = pixel;
    return true;
  }

 private:
  std::int64_t last_ = -1;
};

// Lays the picture out from the top: heading, legend, rows, then what each
// row shows.
class layout_maker {
 public:
  layout_maker(const run_facts &run, const std::string &title);
  timeline_layout take() { return std::move(out_); }

 private:
  void add_block(heading_block::kind is, const std::vector<std::string> &pieces, int font_px,
                 bool bold, int leading);
  void lay_out_heading(const std::string &title);
  void lay_out_legend();
  void lay_out_rows();
  void lay_out_position_axis();
  void lay_out_time_axis();
  void lay_out_targets();
  void lay_out_position();
  void lay_out_flags(bool homing);
  void lay_out_waits(bool homing);
  void lay_out_reads();
  void lay_out_calls();
  void lay_out_end();
  [[nodiscard]] std::vector<span> read_flag_spans(bool homing) const;
  [[nodiscard]] std::vector<span> column_flag_spans(bool homing) const;

  const run_facts &run_;
  time_axis time_;
  std::vector<motion> motions_;  // as a picture draws them, bounded by its width
  std::vector<column> columns_;
  bool marked_end_;
  std::optional<position_axis> position_;
  bool any_position_ = false;
  int y_ = 8;  // the layout so far, downward
  timeline_layout out_;
};

layout_maker::layout_maker(const run_facts &run, const std::string &title)
    : run_(run),
      time_(run.start_us, run.end_us),
      motions_(motions_to_draw(run)),
      marked_end_(!run.passed() && run.outcome.time_us) {
  out_.title = title;
  out_.verdict = run.outcome.verdict;
  out_.outcome = run.outcome.kind;
  out_.reads_apart = reads_apart(run, time_);
  if (!out_.reads_apart) columns_ = gather(run, time_);
  for (const column &each : columns_) out_.most_reads = std::max(out_.most_reads, each.reads);
  lay_out_heading(title);
  lay_out_legend();
  lay_out_rows();
  lay_out_position_axis();
  lay_out_time_axis();
  lay_out_targets();
  lay_out_position();
  for (const bool homing : {true, false}) {
    lay_out_flags(homing);
    lay_out_waits(homing);
  }
  lay_out_reads();
  lay_out_calls();
  lay_out_end();
}

// Pieces joined by a dot, each line broken between them where it can be.
void layout_maker::add_block(heading_block::kind is, const std::vector<std::string> &pieces,
                             int font_px, bool bold, int leading) {
  const int per_char = font_px * (bold ? bold_char_width : char_width);
  const auto room = static_cast<std::size_t>((picture_width - 20) * 100 / per_char);
  std::vector<std::string> lines;
  for (const std::string &piece : pieces) {
    const std::string text = plain_text(piece);
    if (!lines.empty() && characters(lines.back()) + 3 + characters(text) <= room) {
      lines.back() += " \u00b7 " + text;
      continue;
    }
    const std::vector<std::string> broken = wrapped(text, room);
    lines.insert(lines.end(), broken.begin(), broken.end());
  }
  heading_block block{is, {}};
  for (const std::string &line : lines) {
    y_ += leading;
    block.lines.emplace_back(y_, line);
  }
  out_.heading.push_back(std::move(block));
}

void layout_maker::lay_out_heading(const std::string &title) {
  add_block(heading_block::kind::title, {title}, 15, true, 20);
  std::vector<std::string> facts;
  const std::int16_t count = run_.filter_count();
  std::string wheel = run_.devices.empty() ? "no wheel listed"
                                           : "wheel " + serial_shown(run_.devices.front());
  if (run_.description)
    wheel += ", " + std::to_string(count) + (count == 1 ? " filter position" : " filter positions");
  facts.push_back(wheel);
  if (run_.header) {
    facts.push_back("run of " + date_shown(run_.header->date));
    facts.push_back("traced by the " + run_.header->writer + " " + run_.header->version);
  }
  facts.push_back(std::to_string(run_.calls) + (run_.calls == 1 ? " call" : " calls") + " in " +
                  duration_text(span_us(run_.start_us, run_.end_us)));
  add_block(heading_block::kind::facts, facts, 12, false, 18);
  add_block(heading_block::kind::verdict, {run_.outcome.verdict}, 13, true, 19);
}

void layout_maker::lay_out_legend() {
  using kind = legend_entry::kind;
  bool any_failed = false;
  for (const status_read &each : run_.reads) any_failed = any_failed || each.failed;
  for (const read_bin &bin : run_.bins) any_failed = any_failed || bin.failed != 0;
  std::vector<std::pair<kind, std::string>> items = {
      {kind::position, "position read"},
      {kind::target, "move target"},
      {kind::wait, "wait, from its call to its end"},
      {kind::homing, "homing flag set"},
      {kind::moving, "moving flag set"},
  };
  if (out_.reads_apart)
    items.emplace_back(kind::status_read, "status read");
  else
    items.emplace_back(kind::read_density, "status reads per " + std::to_string(column_px) +
                                               " px, up to " + std::to_string(out_.most_reads) +
                                               " (too close to draw one by one)");
  if (any_failed) items.emplace_back(kind::failed_read, "failed status read");
  if (marked_end_) items.emplace_back(kind::end, "where the run ended");

  y_ += 12;
  out_.legend_top = y_;
  int left = 10;
  for (auto &[is, text] : items) {
    const int wide = 22 + text_width(text, 11) + 18;
    if (left > 10 && left + wide > picture_width - 10) {
      left = 10;
      y_ += 18;
    }
    out_.legend.push_back({is, std::move(text), left, y_});
    left += wide;
  }
  y_ += 18;
  out_.legend_bottom = y_;
}

void layout_maker::lay_out_rows() {
  out_.panel_top = y_ + 24;  // the end's label above it
  out_.homing_top = out_.panel_top + panel_height + 16;
  out_.moving_top = out_.homing_top + 24;
  out_.reads_top = out_.moving_top + 28;
  out_.axis_y = out_.reads_top + reads_height + 6;
  out_.height = out_.axis_y + 34;

  // The position axis: 0 to the filter count, wider only for what the wheel
  // reported, or was sent to, outside it.
  position_range range{0, std::max<int>(run_.filter_count(), 1)};
  const auto widen = [&](int position) {
    range.lowest = std::min(range.lowest, position);
    range.highest = std::max(range.highest, position);
  };
  for (const status_read &each : run_.reads) {
    if (each.failed) continue;
    widen(each.status.position);
    any_position_ = true;
  }
  for (const read_bin &bin : run_.bins) {
    if (!bin.any_position) continue;
    widen(bin.lowest);
    widen(bin.highest);
    any_position_ = true;
  }
  // A target as far as a position can read: the axis's span stays an int.
  for (const motion &each : motions_)
    if (!each.homing)
      widen(std::clamp<std::int32_t>(each.target, std::numeric_limits<std::int16_t>::min(),
                             std::numeric_limits<std::int16_t>::max()));
  position_.emplace(range, out_.panel_top);
}

// Every position of a small wheel, else round steps; the two ends always.
void layout_maker::lay_out_position_axis() {
  const position_axis &axis = *position_;
  const int range = axis.highest() - axis.lowest();
  static constexpr int steps[] = {1,   2,    5,    10,   20,   50,    100,
                                  200, 500, 1000, 2000, 5000, 10000, 20000};
  const auto *fits = std::find_if(std::begin(steps), std::end(steps),
                                  [&](int step) { return range / step <= 10; });
  const int step = fits != std::end(steps) ? *fits : 50000;
  std::vector<int> labelled = {axis.lowest()};
  int first = axis.lowest() / step * step;
  if (first <= axis.lowest()) first += step;
  for (int at = first; at < axis.highest(); at += step) {
    // Clear of the two ends' labels.
    if (axis.y(at) - axis.y(axis.highest()) >= 120 && axis.y(axis.lowest()) - axis.y(at) >= 120)
      labelled.push_back(at);
  }
  labelled.push_back(axis.highest());
  for (const int at : labelled) out_.position_labels.emplace_back(at, axis.y(at));
}

// The time axis, its labels inside the picture at either end.
void layout_maker::lay_out_time_axis() {
  const time_ticks ticks(time_.span());
  for (std::int64_t at = 0;; at += ticks.step()) {
    // A run shorter than its axis' shortest span may end at the last time.
    const std::int64_t tick = time_.x(later(time_.start(), at));
    std::string label = ticks.label(at);
    const bool fits = tick + tenths(text_width(label, 11)) / 2 <= tenths(picture_width - 4);
    out_.ticks.push_back({tick, std::move(label), fits});
    // The last tick short of the span's end, without running past the
    // range of a time.
    if (time_.span() - at < ticks.step()) break;
  }
}

// Each move's target over the time of its wait.
void layout_maker::lay_out_targets() {
  pixel_filter filter;
  for (const motion &each : motions_) {
    if (each.homing) continue;
    span along{time_.x(each.start_us),
               std::max(time_.x(each.end_us), time_.x(each.start_us) + 10)};
    // A move that never waited (refused, or the library never returned):
    // its target just before where it ended, wide enough to see.
    if (each.reads == 0 && each.end != motion_end::ended)
      along.from = std::max(time_.x(run_.start_us), std::min(along.from, along.to - 120));
    if (!filter.shows(along)) continue;
    const std::int64_t level = position_->y(
        std::clamp<std::int32_t>(each.target, position_->lowest(), position_->highest()));
    out_.targets.push_back({along, level, each.target});
  }
}

// The position as the reads reported it: a step line and, where reads too
// close to draw apart showed more than one position, their range.
void layout_maker::lay_out_position() {
  std::optional<int> current;
  const auto step_to = [&](std::int64_t along, int at) {
    if (current && *current == at) return;
    if (current) out_.position_steps.emplace_back(along, position_->y(*current));
    out_.position_steps.emplace_back(along, position_->y(at));
    current = at;
  };
  if (out_.reads_apart) {
    for (const status_read &each : run_.reads)
      if (!each.failed) step_to(time_.x(each.time_us), each.status.position);
  }
  for (std::size_t index = 0; index < columns_.size(); ++index) {
    const column &each = columns_[index];
    if (!each.any_position) continue;
    if (each.lowest != each.highest)
      out_.position_bands.push_back({column_x(index), position_->y(each.highest),
                                     position_->y(each.lowest) - position_->y(each.highest)});
    step_to(column_x(index), each.last);
  }
  if (current) out_.position_steps.emplace_back(time_.x(run_.end_us), position_->y(*current));
  if (!any_position_)
    out_.no_position =
        run_.calls == 0 ? "the run made no call" : "no status read reported a position";
}

// From the first read that showed the flag set to the next that showed it
// clear.
std::vector<span> layout_maker::read_flag_spans(bool homing) const {
  std::vector<span> spans;
  std::optional<std::int64_t> since;
  std::int64_t last = 0;
  for (const status_read &each : run_.reads) {
    if (each.failed) continue;
    const bool set = (homing ? each.status.homing : each.status.moving) != 0;
    last = time_.x(each.time_us);
    if (set && !since) since = last;
    if (!set && since) {
      spans.push_back({*since, last});
      since.reset();
    }
  }
  // Still set at the last read: that is as far as the trace tells.
  if (since) spans.push_back({*since, last});
  return spans;
}

// Columns in which a read showed the flag set; one without reads as the
// one before it, where that one's reads all showed it set.
std::vector<span> layout_maker::column_flag_spans(bool homing) const {
  std::vector<span> spans;
  bool held = false;  // the last column with reads read set throughout
  std::optional<std::size_t> since;
  for (std::size_t index = 0; index <= columns_.size(); ++index) {
    bool set = false;
    if (index < columns_.size()) {
      const column &each = columns_[index];
      const std::uint64_t shown = each.reads - each.failed;
      const std::uint64_t flagged = homing ? each.homing : each.moving;
      set = shown > 0 ? flagged > 0 : held;
      if (shown > 0) held = flagged == shown;
    }
    if (set && !since) since = index;
    if (!set && since) {
      spans.push_back({column_x(*since), column_x(index)});
      since.reset();
    }
  }
  return spans;
}

void layout_maker::lay_out_flags(bool homing) {
  out_.flags[homing ? 0 : 1] =
      out_.reads_apart ? read_flag_spans(homing) : column_flag_spans(homing);
}

// Each wait over its flag, named inside where the names fit: one form of
// name for every wait of the row, the fullest that fits them all.
void layout_maker::lay_out_waits(bool homing) {
  struct shown_wait {
    const motion *wait;
    span along;
    std::vector<std::string> names;  // the fullest first
  };
  std::vector<shown_wait> row;
  pixel_filter filter;
  for (const motion &each : motions_) {
    // A refused call started no wait.
    if (each.homing != homing || each.end == motion_end::refused) continue;
    const span along{time_.x(each.start_us),
                     std::max(time_.x(each.end_us), time_.x(each.start_us) + 10)};
    if (!filter.shows(along)) continue;
    const std::string duration = duration_text(each.duration_us());
    const std::string name = homing ? "homing" : "to " + std::to_string(each.target);
    std::string fullest = name;
    fullest += ", ";
    fullest += duration;
    row.push_back({&each, along, {fullest, homing ? duration : name}});
  }
  std::size_t form = 0;
  const auto fits = [&](const shown_wait &each) {
    return tenths(text_width(each.names[form], 11) + 6) <= each.along.to - each.along.from;
  };
  while (!row.empty() && form < row.front().names.size() &&
         !std::all_of(row.begin(), row.end(), fits))
    ++form;
  std::vector<wait_box> &boxes = out_.waits[homing ? 0 : 1];
  for (const shown_wait &each : row) {
    wait_box box{each.along, each.wait->end, std::nullopt};
    if (form < each.names.size()) box.name = each.names[form];
    boxes.push_back(std::move(box));
  }
}

// The status reads: a tick each, or how many fell in each column.
void layout_maker::lay_out_reads() {
  if (out_.reads_apart) {
    for (const status_read &each : run_.reads)
      out_.read_ticks.push_back({time_.x(each.time_us), each.failed});
    return;
  }
  const std::uint64_t most = out_.most_reads;
  const auto bar = [&](std::size_t index, std::uint64_t reads, bool failed) {
    const std::int64_t tall = std::max<std::int64_t>(
        10, static_cast<std::int64_t>((reads * reads_height_tenths + most - 1) / most));
    out_.read_bars.push_back({column_x(index), tall, reads, failed});
  };
  for (std::size_t index = 0; index < columns_.size(); ++index) {
    if (columns_[index].reads > 0) bar(index, columns_[index].reads, false);
    if (columns_[index].failed > 0) bar(index, columns_[index].failed, true);
  }
}

// Each call marked where it was made, its label on the first of the
// panel's label lines where it leaves the others' clear, on the side of
// its line that has room.
void layout_maker::lay_out_calls() {
  std::vector<std::vector<span>> taken(call_label_lines);
  for (const call_mark &each : run_.marks) {
    if (!drawn_mark(each)) continue;
    call_flag flag{time_.x(each.time_us), each.kind, each.line, plain_text(each.label),
                   std::nullopt, false};
    const std::int64_t wide = tenths(text_width(flag.label, 11));
    // On the side with room, the right where both have it.
    flag.before = flag.x > tenths(plot_left + plot_width / 2);
    if (flag.before && flag.x - 40 - wide < tenths(4)) flag.before = false;
    if (!flag.before && flag.x + 40 + wide > tenths(picture_width - 4))
      flag.before = flag.x - 40 - wide >= tenths(4);
    const span along = flag.before ? span{flag.x - 40 - wide, flag.x - 40}
                                   : span{flag.x + 40, flag.x + 40 + wide};
    for (int row = 0; row < call_label_lines; ++row) {
      std::vector<span> &line = taken[static_cast<std::size_t>(row)];
      const bool clear = std::none_of(line.begin(), line.end(), [&](const span &other) {
        return along.from < other.to + 40 && other.from < along.to + 40;
      });
      if (!clear) continue;
      line.push_back(along);
      flag.label_line = row;
      break;
    }
    out_.calls.push_back(std::move(flag));
  }
}

// Where and how the run ended, when it did not pass; the label above the
// panel, on the side of the line that has room.
void layout_maker::lay_out_end() {
  if (!marked_end_) return;
  const std::int64_t at = time_.x(*run_.outcome.time_us);
  out_.end = end_mark{at, at > tenths(plot_left + plot_width / 2), end_label(run_.outcome)};
}

}  // namespace

int text_width(std::string_view text, int font_px, bool bold) {
  return static_cast<int>(characters(text)) * font_px * (bold ? bold_char_width : char_width) /
         100;
}

timeline_layout lay_out_timeline(const run_facts &run, const std::string &title) {
  return layout_maker(run, title).take();
}

}  // namespace zelm_trace
