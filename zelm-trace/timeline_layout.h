// The timeline's layout: where each element of the picture goes, worked out
// from the run's facts in whole tenths of a pixel, so that every platform
// draws the same bytes, and bounded by the picture's width whatever the
// run's length. How each element is drawn is timeline.cpp's.
#ifndef ZELM_TRACE_TIMELINE_LAYOUT_H
#define ZELM_TRACE_TIMELINE_LAYOUT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelm-trace/run_facts.h"

namespace zelm_trace {

// The picture's frame, in pixels.
constexpr int picture_width = 960;
constexpr int plot_left = 84;  // room for the row names and the positions
constexpr int plot_right = 924;
constexpr int plot_width = plot_right - plot_left;
constexpr int panel_height = 170;
constexpr int row_height = 18;
constexpr int reads_height = 20;
// Reads, flags and positions too close to draw one by one are gathered in
// columns this wide.
constexpr int column_px = 2;

constexpr std::int64_t tenths(int pixels) { return std::int64_t{pixels} * 10; }

// Text as wide as a sans-serif face sets it, a little wide of the mark.
int text_width(std::string_view text, int font_px, bool bold = false);

// A span along the time axis, in tenths of a pixel.
struct span {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// A block of the heading, a line at each height.
struct heading_block {
  enum class kind : std::uint8_t { title, facts, verdict };
  kind is = kind::title;
  std::vector<std::pair<int, std::string>> lines;  // y in pixels, plain text
};

// What a legend entry stands for, and its text, at its place.
struct legend_entry {
  enum class kind : std::uint8_t {
    position, target, wait, homing, moving, status_read, read_density, failed_read, end
  };
  kind is = kind::position;
  std::string text;
  int left = 0;
  int top = 0;
};

struct time_tick {
  std::int64_t x = 0;
  std::string label;
  bool centred = true;  // else its end at the tick
};

struct target_line {
  span along;
  std::int64_t y = 0;
  std::int32_t target = 0;
};

// The range of positions that the reads of one column reported.
struct position_band {
  std::int64_t x = 0;
  std::int64_t top = 0;
  std::int64_t height = 0;
};

struct wait_box {
  span along;
  motion_end end = motion_end::ended;
  std::optional<std::string> name;  // where it fits
};

struct read_tick {
  std::int64_t x = 0;
  bool failed = false;
};

// How many reads one column holds, as a bar from the reads' row's bottom.
struct read_bar {
  std::int64_t x = 0;
  std::int64_t tall = 0;
  std::uint64_t reads = 0;
  bool failed = false;
};

// A call refused, failed, crashed or that never returned, marked where it
// was made: a line across the plot, its label (which says what it marks,
// so the legend need not) inside the panel's top on one of its label
// lines, or none where every line is taken there.
struct call_flag {
  std::int64_t x = 0;
  mark_kind kind = mark_kind::failed;
  std::uint64_t line = 0;  // the trace's
  std::string label;
  std::optional<int> label_line;  // from the panel's top
  bool before = false;  // its label on the line's left
};

struct end_mark {
  std::int64_t x = 0;
  bool before = false;  // its label on the line's left
  std::string label;
};

struct timeline_layout {
  std::string title;
  std::string verdict;
  ending_kind outcome = ending_kind::passed;
  int height = 0;

  std::vector<heading_block> heading;
  int legend_top = 0;
  int legend_bottom = 0;
  std::vector<legend_entry> legend;

  // The rows, from the top.
  int panel_top = 0;
  int homing_top = 0;
  int moving_top = 0;
  int reads_top = 0;
  int axis_y = 0;

  std::vector<std::pair<int, std::int64_t>> position_labels;  // a position and its y
  std::vector<time_tick> ticks;
  std::vector<target_line> targets;
  std::vector<position_band> position_bands;
  std::vector<std::pair<std::int64_t, std::int64_t>> position_steps;  // x, y
  std::optional<std::string> no_position;  // said where no read reported one
  std::array<std::vector<span>, 2> flags;  // homing, moving
  std::array<std::vector<wait_box>, 2> waits;
  bool reads_apart = false;
  std::vector<read_tick> read_ticks;
  std::vector<read_bar> read_bars;
  std::uint64_t most_reads = 1;  // in the fullest column
  std::vector<call_flag> calls;
  std::optional<end_mark> end;
};

// The run's picture laid out; `title` names the trace.
timeline_layout lay_out_timeline(const run_facts &run, const std::string &title);

}  // namespace zelm_trace

#endif  // ZELM_TRACE_TIMELINE_LAYOUT_H
