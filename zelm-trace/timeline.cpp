// zelm-trace timeline: the run against time as an SVG picture, the answer
// first. From the top: a title that names the trace, the wheel, the date and
// how the run ended; a legend; the wheel's position as its status reads
// reported it, against the target of each move, on an axis from 0 to the
// filter count; each wait, from its call to its end, over the spans in which
// its flag read set; the status reads, one by one while they can be told
// apart, else as a density; the time. Every coordinate is worked out in
// whole tenths of a pixel, so that every platform draws the same bytes, and
// what a picture of any length draws is bounded by its width.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelm-trace/commands.h"
#include "zelm-trace/markup.h"
#include "zelm-trace/words.h"

namespace zelm_trace {

namespace {

constexpr int picture_width = 960;
constexpr int plot_left = 84;  // room for the row names and the positions
constexpr int plot_right = 924;
constexpr int plot_width = plot_right - plot_left;
constexpr int panel_height = 170;
constexpr int row_height = 18;
constexpr int reads_height = 20;
constexpr std::uint64_t reads_height_tenths = std::uint64_t{reads_height} * 10;
// Reads, flags and positions too close to draw one by one are gathered in
// columns this wide.
constexpr int column_px = 2;
constexpr std::size_t columns = plot_width / column_px;

// Widths of text as a sans-serif face sets it, in hundredths of the font
// size, a little wide of the mark: what is placed by them stays inside.
constexpr int char_width = 60;
constexpr int bold_char_width = 68;

constexpr const char *position_colour = "#1f5fbf";
constexpr const char *target_colour = "#6b7480";
constexpr const char *homing_colour = "#f2b35e";
constexpr const char *moving_colour = "#7cc49a";
constexpr const char *read_colour = "#4d5560";
constexpr const char *failed_colour = "#c62828";
constexpr const char *stopped_colour = "#b26a00";
constexpr const char *passed_colour = "#2e7d32";
constexpr const char *warnings_colour = "#9a7b00";
constexpr const char *muted_colour = "#59636e";
constexpr const char *ink_colour = "#1d2329";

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

// Tenths of a pixel as an SVG number: "12", "12.5", "-3.2".
std::string num(std::int64_t tenths) {
  const bool negative = tenths < 0;
  const std::int64_t magnitude = negative ? -tenths : tenths;
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10);
  if (magnitude % 10 != 0) text += "." + std::to_string(magnitude % 10);
  return text;
}

std::int64_t tenths(int pixels) { return std::int64_t{pixels} * 10; }

int text_width(std::string_view text, int font_px, bool bold = false) {
  return static_cast<int>(characters(text)) * font_px * (bold ? bold_char_width : char_width) /
         100;
}

// An element's start tag, its attributes given one by one.
class element {
 public:
  explicit element(std::string_view name) : name_(name), text_("<" + name_) {}
  element &set(std::string_view key, std::string_view value) {
    text_ += ' ';
    text_ += key;
    text_ += R"(=")";
    text_ += value;
    text_ += '"';
    return *this;
  }
  element &at(std::string_view key, std::int64_t tenths_of_pixel) {
    return set(key, num(tenths_of_pixel));
  }
  [[nodiscard]] const std::string &name() const { return name_; }
  [[nodiscard]] const std::string &start() const { return text_; }

 private:
  std::string name_;
  std::string text_;
};

// The picture's text, one element a line.
class svg_text {
 public:
  void open(const element &tag) {
    write(tag.start() + ">");
    open_.push_back(tag.name());
  }
  void close() {
    const std::string name = open_.back();
    open_.pop_back();
    write("</" + name + ">");
  }
  void put(const element &tag) { write(tag.start() + " />"); }
  // `plain` is plain text; entities are put in here.
  void text(const element &tag, std::string_view plain) {
    write(tag.start() + ">" + entities(plain) + "</" + tag.name() + ">");
  }
  void write(const std::string &text) {
    out_.append(open_.size() * 2, ' ');
    out_ += text;
    out_ += '\n';
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::vector<std::string> open_;
};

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

const char *outcome_colour(ending_kind kind) {
  switch (family_of(kind)) {
    case ending_family::passed: return passed_colour;
    case ending_family::warnings: return warnings_colour;
    case ending_family::stopped:
    case ending_family::cut_short: return stopped_colour;
    case ending_family::no_library: return muted_colour;
    case ending_family::failed:
    case ending_family::gave_up:
    case ending_family::crashed: break;
  }
  return failed_colour;
}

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

// A span along the time axis, in tenths of a pixel.
struct span {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

std::int64_t column_x(std::size_t index) {
  return tenths(plot_left + static_cast<int>(index) * column_px);
}

element rect_in_row(span along, int top, int height) {
  element out("rect");
  out.at("x", along.from)
      .at("y", tenths(top))
      .at("width", std::max<std::int64_t>(along.to - along.from, 10))
      .at("height", tenths(height));
  return out;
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

struct legend_item {
  std::string swatch;  // drawn in an 18 x 12 box at its origin
  std::string text;
};

std::string swatch_line(const char *colour, const char *extra = "") {
  return std::string(R"(<line x1="0" y1="6" x2="18" y2="6" stroke=")") + colour + R"(" )" +
         extra + "/>";
}
std::string swatch_tick(const char *colour, const char *width) {
  return std::string(R"(<line x1="9" y1="0" x2="9" y2="12" stroke=")") + colour +
         R"(" stroke-width=")" + width + R"(" />)";
}
std::string swatch_fill(const char *colour) {
  return std::string(R"(<rect x="0" y="0" width="18" height="12" fill=")") + colour +
         R"(" />)";
}

class picture {
 public:
  picture(const run_facts &run, const std::string &title);
  std::string draw();

 private:
  void lay_out_heading(const std::string &title);
  void add_block(const std::vector<std::string> &pieces, int font_px, bool bold,
                 const element &tag, int leading);
  void lay_out_legend();
  void lay_out_rows();
  void draw_heading_and_legend();
  void draw_position_axis();
  void draw_time_axis();
  void draw_targets();
  void draw_position();
  void draw_flags(bool homing);
  void draw_waits(bool homing);
  void draw_reads();
  void draw_end();
  [[nodiscard]] std::vector<span> read_flag_spans(bool homing) const;
  [[nodiscard]] std::vector<span> column_flag_spans(bool homing) const;

  const run_facts &run_;
  std::string title_;
  time_axis time_;
  bool apart_;  // the reads drawn one by one
  std::vector<motion> motions_;  // as a picture draws them, bounded by its width
  std::vector<column> columns_;
  std::uint64_t most_ = 1;  // reads in the fullest column
  bool marked_end_;
  std::optional<position_axis> position_;
  bool any_position_ = false;

  int y_ = 8;  // the layout so far, downward
  std::vector<std::string> heading_;  // a text element a block, a tspan a line
  int legend_top_ = 0;
  int legend_bottom_ = 0;
  std::vector<std::string> legend_;
  int panel_top_ = 0;
  int homing_top_ = 0;
  int moving_top_ = 0;
  int reads_top_ = 0;
  int axis_y_ = 0;
  int height_ = 0;
  svg_text out_;
};

picture::picture(const run_facts &run, const std::string &title)
    : run_(run),
      title_(title),
      time_(run.start_us, run.end_us),
      apart_(reads_apart(run, time_)),
      motions_(motions_to_draw(run)),
      marked_end_(!run.passed() && run.outcome.time_us) {
  if (!apart_) columns_ = gather(run, time_);
  for (const column &each : columns_) most_ = std::max(most_, each.reads);
  lay_out_heading(title);
  lay_out_legend();
  lay_out_rows();
}

// Pieces joined by a dot, each line broken between them where it can be.
void picture::add_block(const std::vector<std::string> &pieces, int font_px, bool bold,
                        const element &tag, int leading) {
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
  std::string block = tag.start() + ">";
  for (const std::string &line : lines) {
    y_ += leading;
    block += element("tspan").at("x", tenths(10)).at("y", tenths(y_)).start() + ">" +
             entities(line) + "</tspan>";
  }
  heading_.push_back(block + "</text>");
}

void picture::lay_out_heading(const std::string &title) {
  add_block({title}, 15, true,
            element("text").set("id", "title").set("font-size", "15").set("font-weight", "bold"),
            20);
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
  add_block(facts, 12, false, element("text").set("id", "facts").set("fill", muted_colour), 18);
  add_block({run_.outcome.verdict}, 13, true,
            element("text")
                .set("id", "verdict")
                .set("class", outcome_class(run_.outcome.kind))
                .set("font-size", "13")
                .set("font-weight", "bold")
                .set("fill", outcome_colour(run_.outcome.kind)),
            19);
}

void picture::lay_out_legend() {
  bool any_failed = false;
  for (const status_read &each : run_.reads) any_failed = any_failed || each.failed;
  for (const read_bin &bin : run_.bins) any_failed = any_failed || bin.failed != 0;
  std::vector<legend_item> items = {
      {swatch_line(position_colour, R"(stroke-width="2" )"), "position read"},
      {swatch_line(target_colour, R"(stroke-width="1.5" stroke-dasharray="4 3" )"),
       "move target"},
      {R"(<rect x="0.5" y="0.5" width="17" height="11" fill="none" stroke="#333333" />)",
       "wait, from its call to its end"},
      {swatch_fill(homing_colour), "homing flag set"},
      {swatch_fill(moving_colour), "moving flag set"},
  };
  if (apart_) {
    items.push_back({swatch_tick(read_colour, "1"), "status read"});
  } else {
    std::string bars;
    for (const auto &[x, top] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{8, 7}})
      bars += element("rect")
                  .at("x", tenths(x))
                  .at("y", tenths(top))
                  .set("width", "3")
                  .at("height", tenths(12 - top))
                  .set("fill", read_colour)
                  .start() +
              " />";
    items.push_back({bars, "status reads per " + std::to_string(column_px) + " px, up to " +
                               std::to_string(most_) + " (too close to draw one by one)"});
  }
  if (any_failed) items.push_back({swatch_tick(failed_colour, "2"), "failed status read"});
  if (marked_end_)
    items.push_back({swatch_tick(outcome_colour(run_.outcome.kind), "2"), "where the run ended"});

  y_ += 12;
  legend_top_ = y_;
  int left = 10;
  for (const legend_item &each : items) {
    const int wide = 22 + text_width(each.text, 11) + 18;
    if (left > 10 && left + wide > picture_width - 10) {
      left = 10;
      y_ += 18;
    }
    legend_.push_back(
        element("g")
            .set("class", "legend-item")
            .set("transform",
                 "translate(" + std::to_string(left) + " " + std::to_string(y_) + ")")
            .start() +
        ">" + each.swatch + R"(<text x="22" y="10" font-size="11">)" + entities(each.text) +
        "</text></g>");
    left += wide;
  }
  y_ += 18;
  legend_bottom_ = y_;
}

void picture::lay_out_rows() {
  panel_top_ = y_ + 24;  // the end's label above it
  homing_top_ = panel_top_ + panel_height + 16;
  moving_top_ = homing_top_ + 24;
  reads_top_ = moving_top_ + 28;
  axis_y_ = reads_top_ + reads_height + 6;
  height_ = axis_y_ + 34;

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
  position_.emplace(range, panel_top_);
}

void picture::draw_heading_and_legend() {
  out_.open(element("g").set("id", "heading"));
  for (const std::string &block : heading_) out_.write(block);
  out_.close();
  out_.open(element("g").set("id", "legend"));
  out_.put(element("rect")
               .at("x", tenths(4))
               .at("y", tenths(legend_top_ - 4))
               .at("width", tenths(picture_width - 8))
               .at("height", tenths(legend_bottom_ - legend_top_ + 2))
               .set("fill", "#f5f7f9"));
  for (const std::string &each : legend_) out_.write(each);
  out_.close();
}

// Every position of a small wheel, else round steps; the two ends always.
void picture::draw_position_axis() {
  const position_axis &axis = *position_;
  out_.open(element("g").set("id", "position-axis").set("font-size", "11"));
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
  for (const int at : labelled) {
    out_.put(element("line")
                 .at("x1", tenths(plot_left))
                 .at("y1", axis.y(at))
                 .at("x2", tenths(plot_right))
                 .at("y2", axis.y(at))
                 .set("stroke", "#e3e7ec"));
    out_.text(element("text")
                  .set("class", "position-label")
                  .at("x", tenths(plot_left - 6))
                  .at("y", axis.y(at) + 40)
                  .set("text-anchor", "end"),
              std::to_string(at));
  }
  const int middle = panel_top_ + panel_height / 2;
  out_.text(element("text")
                .at("x", tenths(14))
                .at("y", tenths(middle))
                .set("text-anchor", "middle")
                .set("transform", "rotate(-90 14 " + std::to_string(middle) + ")"),
            "position");
  out_.put(element("line")
               .at("x1", tenths(plot_left))
               .at("y1", tenths(panel_top_))
               .at("x2", tenths(plot_left))
               .at("y2", tenths(panel_top_ + panel_height))
               .set("stroke", ink_colour));
  out_.close();

  out_.open(element("g").set("id", "row-names").set("font-size", "11"));
  out_.text(element("text").at("x", tenths(6)).at("y", tenths(homing_top_ + 13)), "homing");
  out_.text(element("text").at("x", tenths(6)).at("y", tenths(moving_top_ + 13)), "moving");
  out_.text(element("text").at("x", tenths(6)).at("y", tenths(reads_top_ + 14)), "reads");
  out_.close();
}

// The time axis, its labels inside the picture at either end.
void picture::draw_time_axis() {
  out_.open(element("g").set("id", "time-axis").set("font-size", "11"));
  out_.put(element("line")
               .at("x1", tenths(plot_left))
               .at("y1", tenths(axis_y_))
               .at("x2", tenths(plot_right))
               .at("y2", tenths(axis_y_))
               .set("stroke", ink_colour));
  const time_ticks ticks(time_.span());
  for (std::int64_t at = 0;; at += ticks.step()) {
    // A run shorter than its axis' shortest span may end at the last time.
    const std::int64_t tick = time_.x(later(time_.start(), at));
    out_.put(element("line")
                 .at("x1", tick)
                 .at("y1", tenths(axis_y_))
                 .at("x2", tick)
                 .at("y2", tenths(axis_y_ + 5))
                 .set("stroke", ink_colour));
    const std::string label = ticks.label(at);
    const bool fits = tick + tenths(text_width(label, 11)) / 2 <= tenths(picture_width - 4);
    out_.text(element("text")
                  .set("class", "time-label")
                  .at("x", tick)
                  .at("y", tenths(axis_y_ + 18))
                  .set("text-anchor", fits ? "middle" : "end"),
              label);
    // The last tick short of the span's end, without running past the
    // range of a time.
    if (time_.span() - at < ticks.step()) break;
  }
  out_.close();
}

// Each move's target over the time of its wait.
void picture::draw_targets() {
  out_.open(element("g")
                .set("id", "targets")
                .set("stroke", target_colour)
                .set("stroke-width", "1.5")
                .set("stroke-dasharray", "4 3"));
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
    out_.put(element("line")
                 .set("class", "target")
                 .set("data-target", std::to_string(each.target))
                 .at("x1", along.from)
                 .at("y1", level)
                 .at("x2", along.to)
                 .at("y2", level));
  }
  out_.close();
}

// The position as the reads reported it: a step line and, where reads too
// close to draw apart showed more than one position, their range.
void picture::draw_position() {
  out_.open(element("g").set("id", "position"));
  std::string points;
  std::optional<int> current;
  const auto step_to = [&](std::int64_t along, int at) {
    if (current && *current == at) return;
    if (current) points += num(along) + "," + num(position_->y(*current)) + " ";
    points += num(along) + "," + num(position_->y(at)) + " ";
    current = at;
  };
  if (apart_) {
    for (const status_read &each : run_.reads)
      if (!each.failed) step_to(time_.x(each.time_us), each.status.position);
  }
  for (std::size_t index = 0; index < columns_.size(); ++index) {
    const column &each = columns_[index];
    if (!each.any_position) continue;
    if (each.lowest != each.highest)
      out_.put(element("rect")
                   .set("class", "position-range")
                   .at("x", column_x(index))
                   .at("y", position_->y(each.highest))
                   .at("width", tenths(column_px))
                   .at("height", position_->y(each.lowest) - position_->y(each.highest))
                   .set("fill", position_colour)
                   .set("fill-opacity", "0.35"));
    step_to(column_x(index), each.last);
  }
  if (current) {
    points += num(time_.x(run_.end_us)) + "," + num(position_->y(*current));
    out_.put(element("polyline")
                 .set("points", points)
                 .set("fill", "none")
                 .set("stroke", position_colour)
                 .set("stroke-width", "2")
                 .set("stroke-linejoin", "round"));
  }
  out_.close();
  if (!any_position_)
    out_.text(element("text")
                  .at("x", tenths((plot_left + plot_right) / 2))
                  .at("y", tenths(panel_top_ + panel_height / 2))
                  .set("text-anchor", "middle")
                  .set("fill", muted_colour),
              run_.calls == 0 ? "the run made no call" : "no status read reported a position");
}

// From the first read that showed the flag set to the next that showed it
// clear.
std::vector<span> picture::read_flag_spans(bool homing) const {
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
std::vector<span> picture::column_flag_spans(bool homing) const {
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

// The flag as the reads showed it.
void picture::draw_flags(bool homing) {
  out_.open(element("g")
                .set("id", homing ? "homing" : "moving")
                .set("fill", homing ? homing_colour : moving_colour));
  for (const span &along : apart_ ? read_flag_spans(homing) : column_flag_spans(homing))
    out_.put(rect_in_row(along, homing ? homing_top_ : moving_top_, row_height)
                 .set("class", "flag"));
  out_.close();
}

// Each wait over its flag, named inside where the names fit: one form of
// name for every wait of the row, the fullest that fits them all.
void picture::draw_waits(bool homing) {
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
  out_.open(element("g")
                .set("id", homing ? "homing-waits" : "moving-waits")
                .set("font-size", "11")
                .set("text-anchor", "middle"));
  const int top = homing ? homing_top_ : moving_top_;
  for (const shown_wait &each : row) {
    element box = rect_in_row(each.along, top, row_height);
    box.set("class", "wait").set("fill", "none");
    const motion_end end = each.wait->end;
    if (end == motion_end::gave_up || end == motion_end::read_failed || end == motion_end::crashed)
      box.set("stroke", failed_colour);
    else if (end == motion_end::stopped || end == motion_end::cut_short ||
             end == motion_end::never_returned || end == motion_end::trace_stops)
      box.set("stroke", stopped_colour).set("stroke-dasharray", "4 2");
    else
      box.set("stroke", "#333333");
    out_.put(box);
    if (form < each.names.size())
      out_.text(element("text")
                    .set("class", "wait-label")
                    .at("x", (each.along.from + each.along.to) / 2)
                    .at("y", tenths(top + 13)),
                each.names[form]);
  }
  out_.close();
}

// The status reads: a tick each, or how many fell in each column.
void picture::draw_reads() {
  const std::int64_t bottom = tenths(reads_top_ + reads_height);
  if (apart_) {
    out_.open(element("g").set("id", "status-reads").set("stroke", read_colour));
    for (const status_read &each : run_.reads) {
      element tick("line");
      tick.set("class", each.failed ? "status-read failed" : "status-read")
          .at("x1", time_.x(each.time_us))
          .at("y1", tenths(each.failed ? reads_top_ - 2 : reads_top_ + 4))
          .at("x2", time_.x(each.time_us))
          .at("y2", bottom);
      if (each.failed) tick.set("stroke", failed_colour).set("stroke-width", "2");
      out_.put(tick);
    }
    out_.close();
    return;
  }
  out_.open(element("g").set("id", "read-density").set("fill", read_colour));
  const auto bar = [&](std::size_t index, std::uint64_t reads, bool failed) {
    const std::int64_t tall = std::max<std::int64_t>(
        10, static_cast<std::int64_t>((reads * reads_height_tenths + most_ - 1) / most_));
    element drawn("rect");
    drawn.set("class", failed ? "failed-reads" : "reads")
        .at("x", column_x(index))
        .at("y", bottom - tall)
        .at("width", tenths(column_px))
        .at("height", tall)
        .set("data-reads", std::to_string(reads));
    if (failed) drawn.set("fill", failed_colour);
    out_.put(drawn);
  };
  for (std::size_t index = 0; index < columns_.size(); ++index) {
    if (columns_[index].reads > 0) bar(index, columns_[index].reads, false);
    if (columns_[index].failed > 0) bar(index, columns_[index].failed, true);
  }
  out_.close();
}

// Where and how the run ended, when it did not pass; the label above the
// panel, on the side of the line that has room.
void picture::draw_end() {
  if (!marked_end_) return;
  const std::int64_t at = time_.x(*run_.outcome.time_us);
  const char *colour = outcome_colour(run_.outcome.kind);
  out_.open(element("g").set("id", "end").set("class", outcome_class(run_.outcome.kind)));
  out_.put(element("line")
               .at("x1", at)
               .at("y1", tenths(panel_top_ - 20))
               .at("x2", at)
               .at("y2", tenths(reads_top_ + reads_height + 2))
               .set("stroke", colour)
               .set("stroke-width", "2"));
  const bool before = at > tenths(plot_left + plot_width / 2);
  out_.text(element("text")
                .set("class", "end-label")
                .at("x", before ? at - 40 : at + 40)
                .at("y", tenths(panel_top_ - 8))
                .set("text-anchor", before ? "end" : "start")
                .set("font-size", "11")
                .set("font-weight", "bold")
                .set("fill", colour),
            plain_text(end_label(run_.outcome)));
  out_.close();
}

std::string picture::draw() {
  const std::string width = std::to_string(picture_width);
  const std::string height = std::to_string(height_);
  out_.open(element("svg")
                .set("xmlns", "http://www.w3.org/2000/svg")
                .set("width", width)
                .set("height", height)
                .set("viewBox", "0 0 " + width + " " + height)
                .set("font-family", "sans-serif")
                .set("font-size", "12")
                .set("fill", ink_colour));
  out_.write("<title>" + markup(title_) + "</title>");
  out_.write("<desc>" + markup(run_.outcome.verdict) + "</desc>");
  out_.put(element("rect").set("width", width).set("height", height).set("fill", "#ffffff"));
  draw_heading_and_legend();
  draw_position_axis();
  draw_time_axis();
  draw_targets();
  draw_position();
  for (const bool homing : {true, false}) {
    draw_flags(homing);
    draw_waits(homing);
  }
  draw_reads();
  draw_end();
  out_.close();
  return out_.take();
}

}  // namespace

std::string timeline_svg(const reading &read, const std::string &title) {
  return picture(read.run, title).draw();
}

int timeline_command(const command_options &options) {
  const reading read = read_run(options, false);
  const std::string svg = timeline_svg(read, "zelm-exerciser run: " + shown_path(options.trace));
  note_runs(options, read, read.warnings);
  write_output(options, read, svg);
  return exit_done;
}

}  // namespace zelm_trace
