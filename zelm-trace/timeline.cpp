// zelm-trace timeline: the run against time as an SVG picture, the answer
// first. From the top: a title that names the trace, the wheel, the date and
// how the run ended; a legend; the wheel's position as its status reads
// reported it, against the target of each move, on an axis from 0 to the
// filter count; each wait, from its call to its end, over the spans in which
// its flag read set; the status reads, one by one while they can be told
// apart, else as a density; the time. Every coordinate is worked out in
// whole tenths of a pixel, so that every platform draws the same bytes, and
// every element a picture of any length draws is bounded by its width.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "markup.h"

namespace ztrace {

namespace {

constexpr int picture_width = 960;
constexpr int plot_left = 84;  // room for the row names and the positions
constexpr int plot_right = 924;
constexpr int plot_width = plot_right - plot_left;
// Reads, flags and positions too close to draw one by one are gathered in
// columns this wide.
constexpr int column_px = 2;
constexpr std::size_t columns = plot_width / column_px;

// Widths of text as a sans-serif face sets it, a little wide of the mark, so
// that what is placed by them stays inside the picture.
constexpr int char_width_tenths = 60;       // per pixel of font size, in 1/100
constexpr int bold_char_width_tenths = 68;  // of the font size

constexpr const char *position_colour = "#1f5fbf";
constexpr const char *homing_colour = "#f2b35e";
constexpr const char *moving_colour = "#7cc49a";
constexpr const char *read_colour = "#4d5560";
constexpr const char *failed_colour = "#c62828";
constexpr const char *stopped_colour = "#b26a00";
constexpr const char *passed_colour = "#2e7d32";
constexpr const char *muted_colour = "#59636e";

// a * b / c for 0 <= a <= c and 0 < b, c, rounded to the nearest or down,
// without overflow: a span of years in microseconds loses only precision no
// pixel shows.
std::int64_t scaled(std::int64_t a, std::int64_t b, std::int64_t c, bool round) {
  while (c > std::numeric_limits<std::int64_t>::max() / 2 / b) {
    a /= 2;
    c /= 2;
  }
  return (a * b + (round ? c / 2 : 0)) / c;
}

// Tenths of a pixel as an SVG number: "12", "12.5", "-3.2".
std::string num(std::int64_t tenths) {
  const bool negative = tenths < 0;
  const std::int64_t magnitude = negative ? -tenths : tenths;
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10);
  if (magnitude % 10 != 0) text += "." + std::to_string(magnitude % 10);
  return text;
}

std::string px(int pixels) { return std::to_string(pixels); }

int text_width(std::string_view text, int font_px, bool bold = false) {
  return static_cast<int>(characters(text)) * font_px *
         (bold ? bold_char_width_tenths : char_width_tenths) / 100;
}

class time_axis {
 public:
  time_axis(std::int64_t start_us, std::int64_t end_us)
      : start_(start_us), span_(std::max<std::int64_t>(end_us - start_us, 1000)) {}

  [[nodiscard]] std::int64_t span() const { return span_; }
  // In tenths of a pixel.
  [[nodiscard]] std::int64_t x(std::int64_t at_us) const {
    return std::int64_t{plot_left} * 10 + scaled(from(at_us), plot_width * 10, span_, true);
  }
  [[nodiscard]] std::size_t column(std::int64_t at_us) const {
    const auto index = static_cast<std::size_t>(scaled(from(at_us), columns, span_, false));
    return std::min(index, columns - 1);
  }
  // Where a column starts, in microseconds from the first line.
  [[nodiscard]] std::int64_t column_start(std::size_t index) const {
    return scaled(static_cast<std::int64_t>(index), span_, columns, false);
  }
  [[nodiscard]] std::int64_t start() const { return start_; }

 private:
  [[nodiscard]] std::int64_t from(std::int64_t at_us) const {
    if (at_us <= start_) return 0;
    return std::min(at_us - start_, span_);
  }
  std::int64_t start_;
  std::int64_t span_;
};

class position_axis {
 public:
  position_axis(int lowest, int highest, int top, int bottom)
      : lowest_(lowest), highest_(std::max(highest, lowest + 1)), top_(top), bottom_(bottom) {}
  [[nodiscard]] std::int64_t y(int position) const {
    return std::int64_t{bottom_} * 10 -
           scaled(position - lowest_, std::int64_t{bottom_ - top_} * 10, highest_ - lowest_,
                  true);
  }
  [[nodiscard]] int lowest() const { return lowest_; }
  [[nodiscard]] int highest() const { return highest_; }

 private:
  int lowest_;
  int highest_;
  int top_;
  int bottom_;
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

  void take_position(int low, int high, int latest) {
    lowest = any_position ? std::min(lowest, low) : low;
    highest = any_position ? std::max(highest, high) : high;
    last = latest;
    any_position = true;
  }
};

std::vector<column> gather(const run_analysis &run, const time_axis &time) {
  std::vector<column> out(columns);
  for (const status_read &read : run.reads) {
    column &into = out[time.column(read.time_us)];
    ++into.reads;
    if (read.failed) {
      ++into.failed;
      continue;
    }
    if (read.status.homing != 0) ++into.homing;
    if (read.status.moving != 0) ++into.moving;
    into.take_position(read.status.position, read.status.position, read.status.position);
  }
  for (const read_bin &bin : run.bins) {
    if (bin.reads == 0) continue;
    // A bin across a column's edge shares its reads by the time on either
    // side, so that reads at an even rate fill the columns evenly.
    const std::int64_t begin = bin.start_us - time.start();
    const std::int64_t end = begin + run.bin_us;
    const std::size_t first = time.column(bin.start_us);
    const std::size_t last = std::max(first, time.column(bin.start_us + run.bin_us - 1));
    std::uint64_t given_reads = 0;
    std::uint64_t given_failed = 0;
    std::uint64_t given_homing = 0;
    std::uint64_t given_moving = 0;
    for (std::size_t index = first; index <= last; ++index) {
      column &into = out[index];
      const std::int64_t until =
          index == last ? end : std::min(end, time.column_start(index + 1));
      const auto share = [&](std::uint64_t total, std::uint64_t &given) -> std::uint64_t {
        if (total == 0) return 0;
        const auto upto = static_cast<std::uint64_t>(
            scaled(std::max<std::int64_t>(until - begin, 0), static_cast<std::int64_t>(total),
                   run.bin_us, true));
        const std::uint64_t part = std::min(upto, total) - given;
        given += part;
        return part;
      };
      into.reads += share(bin.reads, given_reads);
      into.failed += share(bin.failed, given_failed);
      into.homing += share(bin.homing_set, given_homing);
      into.moving += share(bin.moving_set, given_moving);
      if (bin.any_position) into.take_position(bin.lowest, bin.highest, bin.last_position);
    }
  }
  return out;
}

// Whether the reads can be drawn one by one: kept one by one, at least two
// pixels apart on average, and nine in ten of them on a pixel of their own.
bool reads_apart(const run_analysis &run, const time_axis &time) {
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

// A round step for about `most` labels at most over `span`.
std::int64_t time_step(std::int64_t span_us) {
  static constexpr std::int64_t steps[] = {
      1'000, 2'000, 5'000, 10'000, 20'000, 50'000, 100'000, 200'000, 500'000,
      1'000'000, 2'000'000, 5'000'000, 10'000'000, 15'000'000, 30'000'000,
      60'000'000, 120'000'000, 300'000'000, 600'000'000, 900'000'000,
      1'800'000'000, 3'600'000'000, 7'200'000'000, 21'600'000'000, 43'200'000'000,
      86'400'000'000};
  for (const std::int64_t step : steps)
    if (span_us / step <= 8) return step;
  std::int64_t step = steps[std::size(steps) - 1];
  while (span_us / step > 8) step *= 2;
  return step;
}

std::string time_label(std::int64_t at_us, std::int64_t step_us) {
  char text[48];
  if (step_us < 1'000'000) {
    const int decimals = step_us >= 100'000 ? 1 : step_us >= 10'000 ? 2 : 3;
    std::int64_t unit = 1'000'000;
    for (int digit = 0; digit < decimals; ++digit) unit /= 10;
    const std::int64_t whole = at_us / 1'000'000;
    const std::int64_t part = at_us % 1'000'000 / unit;
    if (part == 0)
      std::snprintf(text, sizeof text, "%" PRId64 " s", whole);
    else
      std::snprintf(text, sizeof text, "%" PRId64 ".%0*" PRId64 " s", whole, decimals, part);
    // "0.50 s" reads as "0.5 s"
    std::string shown = text;
    while (part != 0 && shown.size() > 3 && shown[shown.size() - 3] == '0')
      shown.erase(shown.size() - 3, 1);
    return shown;
  }
  if (step_us < 60'000'000)
    std::snprintf(text, sizeof text, "%" PRId64 " s", at_us / 1'000'000);
  else if (step_us < 3'600'000'000)
    std::snprintf(text, sizeof text, "%" PRId64 " min", at_us / 60'000'000);
  else
    std::snprintf(text, sizeof text, "%" PRId64 " h", at_us / 3'600'000'000);
  return text;
}

const char *outcome_colour(ending_kind kind) {
  switch (kind) {
    case ending_kind::passed: return passed_colour;
    case ending_kind::stopped:
    case ending_kind::cut_short: return stopped_colour;
    case ending_kind::no_library: return muted_colour;
    default: return failed_colour;
  }
}

// The end's mark as a word or two.
std::string end_label(const ending &outcome) {
  switch (outcome.kind) {
    case ending_kind::failed:
    case ending_kind::gave_up:
      return outcome.message.empty() ? "failed" : outcome.message;
    case ending_kind::stopped: return "stopped";
    case ending_kind::crashed: return "the library crashed";
    case ending_kind::cut_short: return "the trace ends";
    default: return "";
  }
}

class svg {
 public:
  void open(const std::string &element) { out_ += indent() + "<" + element + ">\n"; ++depth_; }
  void close(const std::string &name) {
    --depth_;
    out_ += indent() + "</" + name + ">\n";
  }
  void empty(const std::string &element) { out_ += indent() + "<" + element + " />\n"; }
  // `text` is plain text; entities are put in here.
  void text(const std::string &attributes, std::string_view text) {
    out_ += indent() + "<text " + attributes + ">" + entities(text) + "</text>\n";
  }
  void raw(const std::string &line) { out_ += indent() + line + "\n"; }
  std::string take() { return std::move(out_); }

 private:
  [[nodiscard]] std::string indent() const { return std::string(depth_ * 2, ' '); }
  std::string out_;
  std::size_t depth_ = 0;
};

std::string rect(std::int64_t x0, std::int64_t x1, int top, int height) {
  const std::int64_t wide = std::max<std::int64_t>(x1 - x0, 10);
  return "rect x=\"" + num(x0) + "\" y=\"" + px(top) + "\" width=\"" + num(wide) +
         "\" height=\"" + px(height) + "\"";
}

// Items of one pixel column or less that start on the pixel of the last one
// drawn add nothing to see: a run of thousands of short moves stays bounded.
class pixel_filter {
 public:
  bool shows(std::int64_t x0, std::int64_t x1) {
    const std::int64_t pixel = x0 / 10;
    if (x1 - x0 < 10 && pixel == last_) return false;
    last_ = pixel;
    return true;
  }

 private:
  std::int64_t last_ = -1;
};

}  // namespace

std::string timeline_svg(const reading &read, const std::string &title) {
  const run_analysis &run = read.run;
  const time_axis time(run.start_us, run.end_us);
  const bool apart = reads_apart(run, time);
  const std::vector<column> gathered = apart ? std::vector<column>() : gather(run, time);
  std::uint64_t most = 1;  // reads in the fullest column
  for (const column &each : gathered) most = std::max(most, each.reads);

  // ---- The heading: which trace, which wheel and run, how it ended --------
  std::vector<std::string> heading;  // a text element for each block, a tspan a line
  int y = 8;
  const int text_room = picture_width - 20;
  // Pieces joined by a dot, a line broken between them where it can be.
  const auto add_lines = [&](const std::vector<std::string> &pieces, int font_px, bool bold,
                             const std::string &attributes, int leading) {
    const int per_char = font_px * (bold ? bold_char_width_tenths : char_width_tenths);
    const auto room = static_cast<std::size_t>(text_room * 100 / per_char);
    std::vector<std::string> lines;
    for (const std::string &piece : pieces) {
      const std::string text = plain_text(piece);
      if (!lines.empty() && characters(lines.back()) + 3 + characters(text) <= room) {
        lines.back() += " \u00b7 " + text;
        continue;
      }
      for (std::string &line : wrapped(text, room)) lines.push_back(std::move(line));
    }
    std::string block = "<text " + attributes + ">";
    for (const std::string &line : lines) {
      y += leading;
      block += "<tspan x=\"10\" y=\"" + px(y) + "\">" + entities(line) + "</tspan>";
    }
    heading.push_back(block + "</text>");
  };
  add_lines({title}, 15, true, "id=\"title\" font-size=\"15\" font-weight=\"bold\"", 20);
  std::vector<std::string> facts;
  const std::int16_t count = run.filter_count();
  if (run.devices.empty())
    facts.emplace_back("no wheel listed");
  else if (run.description)
    facts.push_back("wheel " + serial_shown(run.devices.front()) + ", " + std::to_string(count) +
                    (count == 1 ? " filter position" : " filter positions"));
  else
    facts.push_back("wheel " + serial_shown(run.devices.front()));
  if (run.header) {
    facts.push_back("run of " + date_shown(run.header->date));
    facts.push_back("traced by the " + run.header->writer + " " + run.header->version);
  }
  facts.push_back(std::to_string(run.calls) + (run.calls == 1 ? " call" : " calls") + " in " +
                  duration_text(run.end_us - run.start_us));
  add_lines(facts, 12, false, "id=\"facts\" fill=\"" + std::string(muted_colour) + "\"", 18);
  add_lines({run.outcome.verdict}, 13, true,
            "id=\"verdict\" class=\"" + std::string(outcome_class(run.outcome.kind)) +
                "\" font-size=\"13\" font-weight=\"bold\" fill=\"" +
                outcome_colour(run.outcome.kind) + "\"",
            19);

  // ---- The legend ------------------------------------------------------------------
  bool any_failed = false;
  for (const status_read &each : run.reads) any_failed = any_failed || each.failed;
  for (const read_bin &bin : run.bins) any_failed = any_failed || bin.failed != 0;
  const bool marked_end = run.outcome.kind != ending_kind::passed && run.outcome.time_us;
  struct item {
    std::string swatch;  // drawn in a 18 x 12 box at its origin
    std::string text;
  };
  std::vector<item> items = {
      {"<line x1=\"0\" y1=\"6\" x2=\"18\" y2=\"6\" stroke=\"" + std::string(position_colour) +
           "\" stroke-width=\"2\" />",
       "position read"},
      {"<line x1=\"0\" y1=\"6\" x2=\"18\" y2=\"6\" stroke=\"#6b7480\" stroke-width=\"1.5\" "
       "stroke-dasharray=\"4 3\" />",
       "move target"},
      {"<rect x=\"0.5\" y=\"0.5\" width=\"17\" height=\"11\" fill=\"none\" stroke=\"#333\" />",
       "wait, from its call to its end"},
      {"<rect x=\"0\" y=\"0\" width=\"18\" height=\"12\" fill=\"" + std::string(homing_colour) +
           "\" />",
       "homing flag set"},
      {"<rect x=\"0\" y=\"0\" width=\"18\" height=\"12\" fill=\"" + std::string(moving_colour) +
           "\" />",
       "moving flag set"},
  };
  if (apart)
    items.push_back({"<line x1=\"9\" y1=\"0\" x2=\"9\" y2=\"12\" stroke=\"" +
                         std::string(read_colour) + "\" />",
                     "status read"});
  else
    items.push_back({"<rect x=\"0\" y=\"4\" width=\"3\" height=\"8\" fill=\"" +
                         std::string(read_colour) + "\" /><rect x=\"4\" y=\"0\" width=\"3\" "
                         "height=\"12\" fill=\"" + read_colour + "\" /><rect x=\"8\" y=\"7\" "
                         "width=\"3\" height=\"5\" fill=\"" + read_colour + "\" />",
                     "status reads per " + std::to_string(column_px) + " px, up to " +
                         std::to_string(most) + " (too close to draw one by one)"});
  if (any_failed)
    items.push_back({"<line x1=\"9\" y1=\"0\" x2=\"9\" y2=\"12\" stroke=\"" +
                         std::string(failed_colour) + "\" stroke-width=\"2\" />",
                     "failed status read"});
  if (marked_end)
    items.push_back({"<line x1=\"9\" y1=\"0\" x2=\"9\" y2=\"12\" stroke=\"" +
                         std::string(outcome_colour(run.outcome.kind)) +
                         "\" stroke-width=\"2\" />",
                     "where the run ended"});
  y += 12;
  const int legend_top = y;
  std::vector<std::string> legend;
  {
    int x = 10;
    for (const item &each : items) {
      const int wide = 22 + text_width(each.text, 11) + 18;
      if (x > 10 && x + wide > picture_width - 10) {
        x = 10;
        y += 18;
      }
      legend.push_back("<g class=\"legend-item\" transform=\"translate(" + px(x) + " " + px(y) +
                       ")\">" + each.swatch + "<text x=\"22\" y=\"10\" font-size=\"11\">" +
                       entities(each.text) + "</text></g>");
      x += wide;
    }
  }
  y += 18;

  // ---- The rows --------------------------------------------------------------------
  const int panel_top = y + 24;  // the end's label above it
  const int panel_bottom = panel_top + 170;
  const int homing_top = panel_bottom + 16;
  const int moving_top = homing_top + 24;
  const int row_height = 18;
  const int reads_top = moving_top + 28;
  const int reads_height = 20;
  const int axis_y = reads_top + reads_height + 6;
  const int height = axis_y + 34;

  // The position axis: 0 to the filter count, wider only for what the wheel
  // reported (or was sent to) outside it.
  int lowest = 0;
  int highest = std::max<int>(count, 1);
  bool any_position = false;
  const auto widen = [&](int position) {
    lowest = std::min(lowest, position);
    highest = std::max(highest, position);
  };
  for (const status_read &each : run.reads)
    if (!each.failed) {
      widen(each.status.position);
      any_position = true;
    }
  for (const read_bin &bin : run.bins)
    if (bin.any_position) {
      widen(bin.lowest);
      widen(bin.highest);
      any_position = true;
    }
  for (const motion &each : run.motions)
    if (!each.homing) widen(each.target);
  const position_axis position(lowest, highest, panel_top, panel_bottom);

  svg out;
  const std::string size = "width=\"" + px(picture_width) + "\" height=\"" + px(height) + "\"";
  out.open("svg xmlns=\"http://www.w3.org/2000/svg\" " + size + " viewBox=\"0 0 " +
           px(picture_width) + " " + px(height) +
           "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#1d2329\"");
  out.raw("<title>" + markup(title) + "</title>");
  out.raw("<desc>" + markup(run.outcome.verdict) + "</desc>");
  out.empty("rect " + size + " fill=\"#ffffff\"");
  out.open("g id=\"heading\"");
  for (const std::string &block : heading) out.raw(block);
  out.close("g");
  out.open("g id=\"legend\"");
  out.empty("rect x=\"4\" y=\"" + px(legend_top - 4) + "\" width=\"" + px(picture_width - 8) +
            "\" height=\"" + px(y - legend_top + 2) + "\" fill=\"#f5f7f9\"");
  for (const std::string &each : legend) out.raw(each);
  out.close("g");

  // Position labels: every position of a small wheel, else round steps,
  // the two ends always.
  out.open("g id=\"position-axis\" font-size=\"11\"");
  {
    const int range = position.highest() - position.lowest();
    int step = 1;
    for (const int each : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000})
      if (range / each <= 10) {
        step = each;
        break;
      }
    if (range / step > 10) step = 50000;
    std::vector<int> labelled = {position.lowest()};
    int first = position.lowest() / step * step;
    if (first <= position.lowest()) first += step;
    for (int at = first; at < position.highest(); at += step) {
      const std::int64_t gap = 120;  // tenths of a pixel
      if (position.y(at) - position.y(position.highest()) >= gap &&
          position.y(position.lowest()) - position.y(at) >= gap)
        labelled.push_back(at);
    }
    labelled.push_back(position.highest());
    for (const int at : labelled) {
      const std::string level = num(position.y(at));
      out.empty("line x1=\"" + px(plot_left) + "\" y1=\"" + level + "\" x2=\"" +
                px(plot_right) + "\" y2=\"" + level + "\" stroke=\"#e3e7ec\"");
      out.text("class=\"position-label\" x=\"" + px(plot_left - 6) + "\" y=\"" +
                   num(position.y(at) + 40) + "\" text-anchor=\"end\"",
               std::to_string(at));
    }
    const int middle = (panel_top + panel_bottom) / 2;
    out.text("x=\"14\" y=\"" + px(middle) + "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " +
                 px(middle) + ")\"",
             "position");
    out.empty("line x1=\"" + px(plot_left) + "\" y1=\"" + px(panel_top) + "\" x2=\"" +
              px(plot_left) + "\" y2=\"" + px(panel_bottom) + "\" stroke=\"#1d2329\"");
  }
  out.close("g");

  out.open("g id=\"row-names\" font-size=\"11\"");
  out.text("x=\"6\" y=\"" + px(homing_top + 13) + "\"", "homing");
  out.text("x=\"6\" y=\"" + px(moving_top + 13) + "\"", "moving");
  out.text("x=\"6\" y=\"" + px(reads_top + 14) + "\"", "reads");
  out.close("g");

  // The time axis, its labels inside the picture at either end.
  out.open("g id=\"time-axis\" font-size=\"11\"");
  out.empty("line x1=\"" + px(plot_left) + "\" y1=\"" + px(axis_y) + "\" x2=\"" +
            px(plot_right) + "\" y2=\"" + px(axis_y) + "\" stroke=\"#1d2329\"");
  {
    const std::int64_t step = time_step(time.span());
    for (std::int64_t at = 0; at <= time.span(); at += step) {
      const std::int64_t x = time.x(run.start_us + at);
      out.empty("line x1=\"" + num(x) + "\" y1=\"" + px(axis_y) + "\" x2=\"" + num(x) +
                "\" y2=\"" + px(axis_y + 5) + "\" stroke=\"#1d2329\"");
      const std::string label = time_label(at, step);
      const std::int64_t half = std::int64_t{text_width(label, 11)} * 10 / 2;
      std::string anchor = "middle";
      if (x + half > std::int64_t{picture_width - 4} * 10) anchor = "end";
      out.text("class=\"time-label\" x=\"" + num(x) + "\" y=\"" + px(axis_y + 18) +
                   "\" text-anchor=\"" + anchor + "\"",
               label);
    }
  }
  out.close("g");

  // Each move's target over the time of its wait.
  out.open("g id=\"targets\" stroke=\"#6b7480\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"");
  {
    pixel_filter filter;
    for (const motion &each : run.motions) {
      if (each.homing) continue;
      const std::int64_t x0 = time.x(each.start_us);
      const std::int64_t x1 = std::max(time.x(each.end_us), x0 + 10);
      if (!filter.shows(x0, x1)) continue;
      const std::string level = num(position.y(each.target));
      out.empty("line class=\"target\" data-target=\"" + std::to_string(each.target) +
                "\" x1=\"" + num(x0) + "\" y1=\"" + level + "\" x2=\"" + num(x1) + "\" y2=\"" +
                level + "\"");
    }
  }
  out.close("g");

  // The position as the reads reported it: a step line, and where reads too
  // close to draw apart showed more than one position, their range.
  out.open("g id=\"position\"");
  {
    std::vector<std::string> points;
    std::optional<int> current;
    const auto step_to = [&](std::int64_t x, int at) {
      if (current && *current == at) return;
      if (current) points.push_back(num(x) + "," + num(position.y(*current)));
      points.push_back(num(x) + "," + num(position.y(at)));
      current = at;
    };
    if (apart) {
      for (const status_read &each : run.reads)
        if (!each.failed) step_to(time.x(each.time_us), each.status.position);
    } else {
      for (std::size_t index = 0; index < columns; ++index) {
        const column &each = gathered[index];
        if (!each.any_position) continue;
        const std::int64_t x = std::int64_t{plot_left + static_cast<int>(index) * column_px} * 10;
        if (each.lowest != each.highest)
          out.empty("rect class=\"position-range\" x=\"" + num(x) + "\" y=\"" +
                    num(position.y(each.highest)) + "\" width=\"" + px(column_px) +
                    "\" height=\"" +
                    num(position.y(each.lowest) - position.y(each.highest)) +
                    "\" fill=\"" + position_colour + "\" fill-opacity=\"0.35\"");
        step_to(x, each.last);
      }
    }
    if (current) {
      points.push_back(num(time.x(run.end_us)) + "," + num(position.y(*current)));
      std::string joined;
      for (const std::string &point : points) joined += (joined.empty() ? "" : " ") + point;
      out.empty("polyline points=\"" + joined + "\" fill=\"none\" stroke=\"" + position_colour +
                "\" stroke-width=\"2\" stroke-linejoin=\"round\"");
    }
  }
  out.close("g");
  if (!any_position) {
    out.text("x=\"" + px((plot_left + plot_right) / 2) + "\" y=\"" +
                 px((panel_top + panel_bottom) / 2) + "\" text-anchor=\"middle\" fill=\"" +
                 muted_colour + "\"",
             run.calls == 0 ? "the run made no call" : "no status read reported a position");
  }

  // The flags as the reads showed them, then each wait over them.
  for (const bool homing : {true, false}) {
    const int top = homing ? homing_top : moving_top;
    out.open(std::string("g id=\"") + (homing ? "homing" : "moving") + "\" fill=\"" +
             (homing ? homing_colour : moving_colour) + "\"");
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    if (apart) {
      std::optional<std::int64_t> since;
      std::int64_t last = 0;
      for (const status_read &each : run.reads) {
        if (each.failed) continue;
        const bool set = (homing ? each.status.homing : each.status.moving) != 0;
        last = time.x(each.time_us);
        if (set && !since) since = last;
        if (!set && since) {
          spans.emplace_back(*since, last);
          since.reset();
        }
      }
      // Still set at the last read: that is as far as the trace tells.
      if (since) spans.emplace_back(*since, last);
    } else {
      bool held = false;  // the last column with reads read set throughout
      std::optional<std::size_t> since;
      for (std::size_t index = 0; index <= columns; ++index) {
        bool set = false;
        if (index < columns) {
          const column &each = gathered[index];
          const std::uint64_t shown = each.reads - each.failed;
          const std::uint64_t flagged = homing ? each.homing : each.moving;
          set = shown > 0 ? flagged > 0 : held;
          if (shown > 0) held = flagged == shown;
        }
        if (set && !since) since = index;
        if (!set && since) {
          spans.emplace_back(std::int64_t{plot_left + static_cast<int>(*since) * column_px} * 10,
                             std::int64_t{plot_left + static_cast<int>(index) * column_px} * 10);
          since.reset();
        }
      }
    }
    for (const auto &[x0, x1] : spans) out.empty(rect(x0, x1, top, row_height) + " class=\"flag\"");
    out.close("g");
  }
  out.open("g id=\"waits\" font-size=\"11\" text-anchor=\"middle\"");
  for (const bool homing : {true, false}) {
    struct shown_wait {
      const motion *wait;
      std::int64_t x0, x1;
      std::vector<std::string> names;  // the fullest first
    };
    std::vector<shown_wait> row;
    pixel_filter filter;
    for (const motion &each : run.motions) {
      if (each.homing != homing) continue;
      const std::int64_t x0 = time.x(each.start_us);
      const std::int64_t x1 = std::max(time.x(each.end_us), x0 + 10);
      if (!filter.shows(x0, x1)) continue;
      const std::string duration = duration_text(each.duration_us());
      const std::string to = "to " + std::to_string(each.target);
      row.push_back({&each, x0, x1,
                     homing ? std::vector<std::string>{"homing, " + duration, duration}
                            : std::vector<std::string>{to + ", " + duration, to}});
    }
    // One form of name for every wait of the row, the fullest that fits
    // them all; none where even the shortest does not.
    std::size_t form = 0;
    for (; !row.empty() && form < row.front().names.size(); ++form) {
      bool fits = true;
      for (const shown_wait &each : row)
        fits = fits && std::int64_t{text_width(each.names[form], 11) + 6} * 10 <= each.x1 - each.x0;
      if (fits) break;
    }
    const int top = homing ? homing_top : moving_top;
    for (const shown_wait &each : row) {
      std::string stroke = "#333333";
      std::string dashes;
      const motion_end end = each.wait->end;
      if (end == motion_end::gave_up || end == motion_end::read_failed ||
          end == motion_end::crashed)
        stroke = failed_colour;
      if (end == motion_end::stopped || end == motion_end::cut_short) {
        stroke = stopped_colour;
        dashes = " stroke-dasharray=\"4 2\"";
      }
      out.empty(rect(each.x0, each.x1, top, row_height) + " class=\"wait\" fill=\"none\" stroke=\"" +
                stroke + "\"" + dashes);
      if (form < each.names.size())
        out.text("class=\"wait-label\" x=\"" + num((each.x0 + each.x1) / 2) + "\" y=\"" +
                     px(top + 13) + "\"",
                 each.names[form]);
    }
  }
  out.close("g");

  // The status reads: a tick each, or how many fell in each column.
  if (apart) {
    out.open("g id=\"status-reads\" stroke=\"" + std::string(read_colour) + "\"");
    for (const status_read &each : run.reads) {
      const std::string x = num(time.x(each.time_us));
      if (each.failed)
        out.empty("line class=\"status-read failed\" x1=\"" + x + "\" y1=\"" +
                  px(reads_top - 2) + "\" x2=\"" + x + "\" y2=\"" + px(reads_top + reads_height) +
                  "\" stroke=\"" + failed_colour + "\" stroke-width=\"2\"");
      else
        out.empty("line class=\"status-read\" x1=\"" + x + "\" y1=\"" + px(reads_top + 4) +
                  "\" x2=\"" + x + "\" y2=\"" + px(reads_top + reads_height) + "\"");
    }
    out.close("g");
  } else {
    out.open("g id=\"read-density\" fill=\"" + std::string(read_colour) + "\"");
    const auto bar = [&](std::size_t index, std::uint64_t reads, const char *extra) {
      const std::int64_t tall = std::max<std::int64_t>(
          10, static_cast<std::int64_t>((reads * reads_height * 10 + most - 1) / most));
      out.empty("rect class=\"reads\" x=\"" + px(plot_left + static_cast<int>(index) * column_px) +
                "\" y=\"" + num(std::int64_t{reads_top + reads_height} * 10 - tall) +
                "\" width=\"" + px(column_px) + "\" height=\"" + num(tall) + "\" data-reads=\"" +
                std::to_string(reads) + "\"" + extra);
    };
    for (std::size_t index = 0; index < columns; ++index) {
      const column &each = gathered[index];
      if (each.reads > 0) bar(index, each.reads, "");
      if (each.failed > 0) bar(index, each.failed, " fill=\"#c62828\"");
    }
    out.close("g");
  }

  // Where and how the run ended, when it did not pass.
  if (marked_end) {
    const std::int64_t x = time.x(*run.outcome.time_us);
    const char *colour = outcome_colour(run.outcome.kind);
    out.open(std::string("g id=\"end\" class=\"") + outcome_class(run.outcome.kind) + "\"");
    out.empty("line x1=\"" + num(x) + "\" y1=\"" + px(panel_top - 20) + "\" x2=\"" + num(x) +
              "\" y2=\"" + px(reads_top + reads_height + 2) + "\" stroke=\"" + colour +
              "\" stroke-width=\"2\"");
    const std::string label = plain_text(end_label(run.outcome));
    const bool before = x > std::int64_t{plot_left + plot_width / 2} * 10;
    out.text("class=\"end-label\" x=\"" + num(before ? x - 40 : x + 40) + "\" y=\"" +
                 px(panel_top - 8) + "\" text-anchor=\"" + (before ? "end" : "start") +
                 "\" font-size=\"11\" font-weight=\"bold\" fill=\"" + colour + "\"",
             label);
    out.close("g");
  }
  out.close("svg");
  return out.take();
}

int timeline_command(const command_options &options) {
  const reading read = read_run(options.trace, options.run, options.wait_limit_us, false);
  const std::string svg = timeline_svg(read, "zelm-exerciser run: " + shown_path(options.trace));
  note_runs(options, read, read.warnings);
  write_output(options, read, svg);
  return exit_done;
}

}  // namespace ztrace
