// zelm-trace timeline: the run against time as an SVG picture, the answer
// first. From the top: a title that names the trace, the wheel, the date and
// how the run ended; a legend; the wheel's position as its status reads
// reported it, against the target of each move, on an axis from 0 to the
// filter count; each wait, from its call to its end, over the spans in which
// its flag read set; the status reads, one by one while they can be told
// apart, else as a density; the time. Where each goes is the layout's
// (timeline_layout.h); how it is drawn is here.
#include <algorithm>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "zelm-trace/commands.h"
#include "zelm-trace/markup.h"
#include "zelm-trace/timeline_layout.h"
#include "zelm-trace/words.h"

namespace zelm_trace {

namespace {

// The legend's swatches and the drawing take their colours from these same constants, so a change
// here keeps the key and the picture in step.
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

// Tenths of a pixel as an SVG number: "12", "12.5", "-3.2"; onto `out`.
void put_num(std::string &out, std::int64_t tenths) {
  // The sign is written apart from the digits because whole pixels come from a division that drops
  // it: -5 has 0 whole pixels, yet must read "-0.5". By the same path -32 gives "-3.2", and 120
  // gives "12" with no point, since its remainder is 0.
  const bool negative = tenths < 0;
  const std::int64_t magnitude = negative ? -tenths : tenths;
  if (negative) out += '-';
  char digits[24];
  // to_chars writes no terminating zero, so the text is appended up to the end pointer it returns.
  // The largest 64-bit value has 19 digits, well inside the 24.
  out.append(digits, std::to_chars(digits, digits + sizeof digits, magnitude / 10).ptr);
  if (magnitude % 10 != 0) {
    out += '.';
    out += static_cast<char>('0' + magnitude % 10);
  }
}

std::string num(std::int64_t tenths) {
  std::string text;
  put_num(text, tenths);
  return text;
}

// An element's start tag, its attributes given one by one.
class element {
 public:
  explicit element(std::string_view name) : name_(name) {
    // Room for the attributes of most elements, taken once.
    text_.reserve(192);
    // The tag is left without its closing bracket, so attributes can still be added. Whoever
    // writes it out ends it, with ">" where content follows or " />" where none does.
    text_ += '<';
    text_ += name_;
  }
  // The value goes in exactly as given, with no entities put in, so it must hold no double quote,
  // ampersand or "<". A key set twice would appear twice, which XML does not allow.
  element &set(std::string_view key, std::string_view value) {
    text_ += ' ';
    text_ += key;
    text_ += R"(=")";
    text_ += value;
    text_ += '"';
    return *this;
  }
  // Takes tenths of a pixel, not pixels: 125 is written as "12.5". Values in whole pixels must go
  // through tenths() first, while the layout's x and y positions that are passed straight in are
  // tenths already.
  element &at(std::string_view key, std::int64_t tenths_of_pixel) {
    text_ += ' ';
    text_ += key;
    text_ += R"(=")";
    put_num(text_, tenths_of_pixel);
    text_ += '"';
    return *this;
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
  // Room for a picture at once: grown a piece at a time, its text would be
  // copied over and over.
  svg_text() { out_.reserve(std::size_t{1} << 17); }
  // The tag is written before its name is pushed, so it stands at its parent's depth and only what
  // follows is indented further. Each open needs one close.
  void open(const element &tag) {
    write(tag.start() + ">");
    open_.push_back(tag.name());
  }
  void close() {
    // A copy, not a reference, because pop_back destroys the string that back() refers to.
    // Something must be open here: back() on an empty vector is undefined.
    const std::string name = open_.back();
    open_.pop_back();
    write("</" + name + ">");
  }
  // Appends the pieces straight to the picture's text instead of joining them into a temporary
  // string first, as write's callers do; this is the path that each read tick and bar takes.
  void put(const element &tag) {
    out_.append(open_.size() * 2, ' ');
    out_ += tag.start();
    out_ += " />\n";
  }
  // `plain` is plain text; entities are put in here.
  void text(const element &tag, std::string_view plain) {
    write(tag.start() + ">" + entities(plain) + "</" + tag.name() + ">");
  }
  // Takes finished markup and changes nothing in it, so plain text must have had its entities put
  // in before it gets here. The indent is two spaces for each element still open.
  void write(const std::string &text) {
    out_.append(open_.size() * 2, ' ');
    out_ += text;
    out_ += '\n';
  }
  // Moves the text out rather than copying it, so this comes last, after every element has been
  // closed.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::vector<std::string> open_;
};

// The verdict line, the end mark and the legend's end swatch all ask here, so the three agree on
// the colour of an outcome.
const char *outcome_colour(ending_kind kind) {
  switch (family_of(kind)) {
    case ending_family::passed: return passed_colour;
    case ending_family::warnings: return warnings_colour;
    case ending_family::stopped:
    case ending_family::cut_short: return stopped_colour;
    case ending_family::no_library: return muted_colour;
    case ending_family::failed:
    case ending_family::gave_up:
    // The switch names every family and has no default, so a compiler that checks enum switches
    // can point out a new family that was not given a colour.
    case ending_family::crashed: break;
  }
  return failed_colour;
}

element rect_in_row(span along, int top, int height) {
  element out("rect");
  // The width is held to at least 10 tenths, one pixel, so that a very short span can still be
  // seen: one from 500 to 503 is drawn from 500 to 510. The left edge stays exact and the excess
  // goes to the right.
  out.at("x", along.from)
      .at("y", tenths(top))
      .at("width", std::max<std::int64_t>(along.to - along.from, 10))
      .at("height", tenths(height));
  return out;
}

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

// What a legend entry shows beside its text, in an 18 x 12 box.
std::string swatch(legend_entry::kind is, ending_kind outcome) {
  using kind = legend_entry::kind;
  switch (is) {
    case kind::position: return swatch_line(position_colour, R"(stroke-width="2" )");
    case kind::target:
      return swatch_line(target_colour, R"(stroke-width="1.5" stroke-dasharray="4 3" )");
    case kind::wait:
      return R"(<rect x="0.5" y="0.5" width="17" height="11" fill="none" stroke="#333333" />)";
    case kind::homing: return swatch_fill(homing_colour);
    case kind::moving: return swatch_fill(moving_colour);
    case kind::status_read: return swatch_tick(read_colour, "1");
    case kind::read_density: {
      std::string bars;
      // Each pair is a bar's left edge and its top. The height is 12 less the top, so the bars are
      // 8, 12 and 5 high and all stand on the bottom of the box.
      for (const auto &[x, top] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{8, 7}})
        bars += element("rect")
                    .at("x", tenths(x))
                    .at("y", tenths(top))
                    .set("width", "3")
                    .at("height", tenths(12 - top))
                    .set("fill", read_colour)
                    .start() +
                " />";
      return bars;
    }
    case kind::failed_read: return swatch_tick(failed_colour, "2");
    case kind::end: return swatch_tick(outcome_colour(outcome), "2");
  }
  return "";
}

// The heading's block as a text element, a tspan a line.
element block_tag(heading_block::kind is, ending_kind outcome) {
  switch (is) {
    case heading_block::kind::title:
      // set returns a reference to the temporary element, and returning by value copies it before
      // the temporary is gone. The return type must therefore stay a value.
      return element("text").set("id", "title").set("font-size", "15").set("font-weight",
                                                                              "bold");
    case heading_block::kind::facts:
      return element("text").set("id", "facts").set("fill", muted_colour);
    case heading_block::kind::verdict: break;
  }
  return element("text")
      .set("id", "verdict")
      .set("class", outcome_class(outcome))
      .set("font-size", "13")
      .set("font-weight", "bold")
      .set("fill", outcome_colour(outcome));
}

// Turns a finished layout into SVG text. Each step opens and closes its own groups, so the nesting
// is balanced between steps and their order decides only what is painted over what.
class drawing {
 public:
  explicit drawing(const timeline_layout &layout) : layout_(layout) {}
  std::string draw();

 private:
  void draw_heading_and_legend();
  void draw_position_axis();
  void draw_time_axis();
  void draw_targets();
  void draw_position();
  void draw_flags(bool homing);
  void draw_waits(bool homing);
  void draw_reads();
  void draw_calls();
  void draw_end();

  // Only a reference is kept, so the layout has to outlive the drawing.
  const timeline_layout &layout_;
  svg_text out_;
};

void drawing::draw_heading_and_legend() {
  out_.open(element("g").set("id", "heading"));
  for (const heading_block &block : layout_.heading) {
    // The block is built as one string and written as one line. Put out through open and close,
    // its tspans would have line breaks and indentation between them, which count as characters
    // inside a text element.
    std::string text = block_tag(block.is, layout_.outcome).start() + ">";
    for (const auto &[y, line] : block.lines)
      text += element("tspan").at("x", tenths(10)).at("y", tenths(y)).start() + ">" +
              entities(line) + "</tspan>";
    out_.write(text + "</text>");
  }
  out_.close();
  out_.open(element("g").set("id", "legend"));
  // The backing starts 4 pixels above the legend's top and comes before the entries, so that they
  // are painted over it.
  out_.put(element("rect")
               .at("x", tenths(4))
               .at("y", tenths(layout_.legend_top - 4))
               .at("width", tenths(picture_width - 8))
               .at("height", tenths(layout_.legend_bottom - layout_.legend_top + 2))
               .set("fill", "#f5f7f9"));
  // Each entry is a group moved to its own place, so its swatch and text can use fixed coordinates
  // from 0. The text starts at 22, which leaves 4 pixels after the 18 wide swatch.
  for (const legend_entry &each : layout_.legend)
    out_.write(element("g")
                   .set("class", "legend-item")
                   .set("transform", "translate(" + std::to_string(each.left) + " " +
                                         std::to_string(each.top) + ")")
                   .start() +
               ">" + swatch(each.is, layout_.outcome) +
               R"(<text x="22" y="10" font-size="11">)" + entities(each.text) + "</text></g>");
  out_.close();
}

void drawing::draw_position_axis() {
  out_.open(element("g").set("id", "position-axis").set("font-size", "11"));
  for (const auto &[at, y] : layout_.position_labels) {
    out_.put(element("line")
                 .at("x1", tenths(plot_left))
                 .at("y1", y)
                 .at("x2", tenths(plot_right))
                 .at("y2", y)
                 .set("stroke", "#e3e7ec"));
    // The y given to a text is its baseline. Moving it 40 tenths, 4 pixels, below the grid line
    // brings the middle of the 11 pixel digits about level with the line.
    out_.text(element("text")
                  .set("class", "position-label")
                  .at("x", tenths(plot_left - 6))
                  .at("y", y + 40)
                  .set("text-anchor", "end"),
              std::to_string(at));
  }
  const int middle = layout_.panel_top + panel_height / 2;
  // The rotation is about the same point the text is anchored at, so the word turns in place and
  // reads upwards, centred on the panel. Both points must change together. The transform takes
  // whole pixels, unlike the coordinates given through at.
  out_.text(element("text")
                .at("x", tenths(14))
                .at("y", tenths(middle))
                .set("text-anchor", "middle")
                .set("transform", "rotate(-90 14 " + std::to_string(middle) + ")"),
            "position");
  out_.put(element("line")
               .at("x1", tenths(plot_left))
               .at("y1", tenths(layout_.panel_top))
               .at("x2", tenths(plot_left))
               .at("y2", tenths(layout_.panel_top + panel_height))
               .set("stroke", ink_colour));
  out_.close();

  out_.open(element("g").set("id", "row-names").set("font-size", "11"));
  out_.text(element("text").at("x", tenths(6)).at("y", tenths(layout_.homing_top + 13)),
            "homing");
  out_.text(element("text").at("x", tenths(6)).at("y", tenths(layout_.moving_top + 13)),
            "moving");
  out_.text(element("text").at("x", tenths(6)).at("y", tenths(layout_.reads_top + 14)),
            "reads");
  out_.close();
}

void drawing::draw_time_axis() {
  out_.open(element("g").set("id", "time-axis").set("font-size", "11"));
  out_.put(element("line")
               .at("x1", tenths(plot_left))
               .at("y1", tenths(layout_.axis_y))
               .at("x2", tenths(plot_right))
               .at("y2", tenths(layout_.axis_y))
               .set("stroke", ink_colour));
  for (const time_tick &tick : layout_.ticks) {
    out_.put(element("line")
                 .at("x1", tick.x)
                 .at("y1", tenths(layout_.axis_y))
                 .at("x2", tick.x)
                 .at("y2", tenths(layout_.axis_y + 5))
                 .set("stroke", ink_colour));
    // A label that is not centred ends at its tick and so runs to the left of it.
    out_.text(element("text")
                  .set("class", "time-label")
                  .at("x", tick.x)
                  .at("y", tenths(layout_.axis_y + 18))
                  .set("text-anchor", tick.centred ? "middle" : "end"),
              tick.label);
  }
  out_.close();
}

void drawing::draw_targets() {
  // The dash, width and colour stand on the group and its lines inherit them, which spares
  // repeating them for each target.
  out_.open(element("g")
                .set("id", "targets")
                .set("stroke", target_colour)
                .set("stroke-width", "1.5")
                .set("stroke-dasharray", "4 3"));
  for (const target_line &each : layout_.targets)
    out_.put(element("line")
                 .set("class", "target")
                 .set("data-target", std::to_string(each.target))
                 .at("x1", each.along.from)
                 .at("y1", each.y)
                 .at("x2", each.along.to)
                 .at("y2", each.y));
  out_.close();
}

void drawing::draw_position() {
  out_.open(element("g").set("id", "position"));
  // The bands come before the polyline, so the line is painted over them, and they are partly
  // transparent so that the grid and target lines below show through.
  for (const position_band &band : layout_.position_bands)
    out_.put(element("rect")
                 .set("class", "position-range")
                 .at("x", band.x)
                 .at("y", band.top)
                 .at("width", tenths(column_px))
                 .at("height", band.height)
                 .set("fill", position_colour)
                 .set("fill-opacity", "0.35"));
  // With no steps there is no polyline at all, rather than one with an empty list of points.
  if (!layout_.position_steps.empty()) {
    std::string points;
    for (const auto &[x, y] : layout_.position_steps) {
      if (!points.empty()) points += ' ';
      // Both coordinates are in tenths: a step at 125 and 300 becomes "12.5,30", with a space
      // before the next pair.
      points += num(x) + "," + num(y);
    }
    out_.put(element("polyline")
                 .set("points", points)
                 .set("fill", "none")
                 .set("stroke", position_colour)
                 .set("stroke-width", "2")
                 .set("stroke-linejoin", "round"));
  }
  out_.close();
  if (layout_.no_position)
    out_.text(element("text")
                  .at("x", tenths((plot_left + plot_right) / 2))
                  .at("y", tenths(layout_.panel_top + panel_height / 2))
                  .set("text-anchor", "middle")
                  .set("fill", muted_colour),
              *layout_.no_position);
}

void drawing::draw_flags(bool homing) {
  out_.open(element("g")
                .set("id", homing ? "homing" : "moving")
                .set("fill", homing ? homing_colour : moving_colour));
  // The layout keeps homing at index 0 and moving at index 1, here and for the waits. The rows'
  // tops are chosen by the same flag, so the two must stay matched.
  for (const span &along : layout_.flags[homing ? 0 : 1])
    out_.put(rect_in_row(along, homing ? layout_.homing_top : layout_.moving_top, row_height)
                 .set("class", "flag"));
  out_.close();
}

void drawing::draw_waits(bool homing) {
  out_.open(element("g")
                .set("id", homing ? "homing-waits" : "moving-waits")
                .set("font-size", "11")
                .set("text-anchor", "middle"));
  const int top = homing ? layout_.homing_top : layout_.moving_top;
  for (const wait_box &each : layout_.waits[homing ? 0 : 1]) {
    element box = rect_in_row(each.along, top, row_height);
    // The box is not filled because the flag's spans lie under it and have to show through.
    box.set("class", "wait").set("fill", "none");
    const motion_end end = each.end;
    // Red is for a wait that failed by itself: at its limit, at a read or in a crash. Dashed amber
    // is for one whose outcome the trace does not show, or that was stopped from outside. What
    // remains, ended and refused, gets the plain dark outline.
    if (end == motion_end::gave_up || end == motion_end::read_failed || end == motion_end::crashed)
      box.set("stroke", failed_colour);
    else if (end == motion_end::stopped || end == motion_end::cut_short ||
             end == motion_end::never_returned || end == motion_end::trace_stops)
      box.set("stroke", stopped_colour).set("stroke-dasharray", "4 2");
    else
      box.set("stroke", "#333333");
    out_.put(box);
    // The label is placed halfway along the wait, and the group's middle anchor centres it there:
    // a wait from 100 to 300 has its label at 200. A box without a name stays unlabelled.
    if (each.name)
      out_.text(element("text")
                    .set("class", "wait-label")
                    .at("x", (each.along.from + each.along.to) / 2)
                    .at("y", tenths(top + 13)),
                *each.name);
  }
  out_.close();
}

void drawing::draw_reads() {
  const std::int64_t bottom = tenths(layout_.reads_top + reads_height);
  // Just one of the two forms is drawn, and each has its own group id, so a reader of the SVG can
  // tell ticks for single reads from bars that stand for many.
  if (layout_.reads_apart) {
    out_.open(element("g").set("id", "status-reads").set("stroke", read_colour));
    for (const read_tick &each : layout_.read_ticks) {
      element tick("line");
      tick.set("class", each.failed ? "status-read failed" : "status-read")
          .at("x1", each.x)
          .at("y1", tenths(each.failed ? layout_.reads_top - 2 : layout_.reads_top + 4))
          .at("x2", each.x)
          .at("y2", bottom);
      // A failed read's own stroke overrides the one inherited from the group. Its tick also
      // starts 6 pixels higher than the others, so it stands out by more than its colour.
      if (each.failed) tick.set("stroke", failed_colour).set("stroke-width", "2");
      out_.put(tick);
    }
    out_.close();
    return;
  }
  out_.open(element("g").set("id", "read-density").set("fill", read_colour));
  for (const read_bar &each : layout_.read_bars) {
    element drawn("rect");
    drawn.set("class", each.failed ? "failed-reads" : "reads")
        .at("x", each.x)
        .at("y", bottom - each.tall)
        .at("width", tenths(column_px))
        .at("height", each.tall)
        .set("data-reads", std::to_string(each.reads));
    if (each.failed) drawn.set("fill", failed_colour);
    out_.put(drawn);
  }
  out_.close();
}

const char *mark_class(mark_kind kind) {
  switch (kind) {
    case mark_kind::refused: return "call-mark refused";
    case mark_kind::failed: return "call-mark failed";
    case mark_kind::crashed: return "call-mark crashed";
    case mark_kind::never_returned: return "call-mark never-returned";
    case mark_kind::trace_stops: break;
  }
  return "call-mark";
}

void drawing::draw_calls() {
  // Without marked calls not even an empty group is written.
  if (layout_.calls.empty()) return;
  out_.open(element("g")
                .set("id", "call-marks")
                .set("font-size", "11")
                .set("fill", failed_colour));
  for (const call_flag &each : layout_.calls) {
    out_.put(element("line")
                 .set("class", mark_class(each.kind))
                 .set("data-line", std::to_string(each.line))
                 .at("x1", each.x)
                 .at("y1", tenths(layout_.panel_top))
                 .at("x2", each.x)
                 .at("y2", tenths(layout_.reads_top + reads_height))
                 .set("stroke", failed_colour)
                 .set("stroke-width", "1.5")
                 .set("stroke-dasharray", "2 2"));
    if (each.label_line)
      out_.text(element("text")
                    .set("class", "call-mark-label")
                    .set("data-line", std::to_string(each.line))
                    .at("x", each.before ? each.x - 40 : each.x + 40)
                    .at("y", tenths(layout_.panel_top + 13 + 13 * *each.label_line))
                    .set("text-anchor", each.before ? "end" : "start"),
                each.label);
  }
  out_.close();
}

void drawing::draw_end() {
  if (!layout_.end) return;
  const end_mark &end = *layout_.end;
  const char *colour = outcome_colour(layout_.outcome);
  out_.open(element("g").set("id", "end").set("class", outcome_class(layout_.outcome)));
  // The line rises 20 pixels above the panel, beyond the call marks, which start at its top. The
  // end label sits up there too, clear of the call labels inside the panel.
  out_.put(element("line")
               .at("x1", end.x)
               .at("y1", tenths(layout_.panel_top - 20))
               .at("x2", end.x)
               .at("y2", tenths(layout_.reads_top + reads_height + 2))
               .set("stroke", colour)
               .set("stroke-width", "2"));
  out_.text(element("text")
                .set("class", "end-label")
                .at("x", end.before ? end.x - 40 : end.x + 40)
                .at("y", tenths(layout_.panel_top - 8))
                .set("text-anchor", end.before ? "end" : "start")
                .set("font-size", "11")
                .set("font-weight", "bold")
                .set("fill", colour),
            plain_text(end.label));
  out_.close();
}

// Can be used once for each drawing, since taking the text at the end empties it.
std::string drawing::draw() {
  const std::string width = std::to_string(picture_width);
  const std::string height = std::to_string(layout_.height);
  // The viewBox has the same size as the picture, so one unit is one pixel until a viewer scales
  // it. Font and fill set here are inherited by elements that set none of their own.
  out_.open(element("svg")
                .set("xmlns", "http://www.w3.org/2000/svg")
                .set("width", width)
                .set("height", height)
                .set("viewBox", "0 0 " + width + " " + height)
                .set("font-family", "sans-serif")
                .set("font-size", "12")
                .set("fill", ink_colour));
  out_.write("<title>" + markup(layout_.title) + "</title>");
  out_.write("<desc>" + markup(layout_.verdict) + "</desc>");
  // SVG paints in document order, so the white background has to come before everything else that
  // is drawn.
  out_.put(element("rect").set("width", width).set("height", height).set("fill", "#ffffff"));
  draw_heading_and_legend();
  draw_position_axis();
  draw_time_axis();
  draw_targets();
  draw_position();
  // For each kind the flag spans go first and the wait boxes second, so that the outlines are not
  // covered by the fills.
  for (const bool homing : {true, false}) {
    draw_flags(homing);
    draw_waits(homing);
  }
  draw_reads();
  draw_calls();
  draw_end();
  out_.close();
  return out_.take();
}

}  // namespace

std::string timeline_svg(const reading &read, const std::string &title) {
  // The drawing refers to the layout without owning it. Making both and calling draw in one
  // expression keeps a temporary layout alive until the text is finished; a drawing stored for
  // later would need the layout stored as well.
  return drawing(lay_out_timeline(read.run, title)).draw();
}

int timeline_command(const command_options &options) {
  // The picture alone: no rows of calls.
  const reading read = read_run(options, false, nullptr, nullptr, {false, true});
  // The whole picture is made in memory before any output is written, so an error thrown while
  // drawing leaves no half-written picture.
  const std::string svg = timeline_svg(read, "zelm-exerciser run: " + shown_path(options.trace));
  note_runs(options, read, read.warnings);
  write_output(options, read, svg);
  // The result does not depend on how the run went: a picture of a failed or crashed run, once
  // written, returns the same value as one of a run that passed.
  return exit_done;
}

}  // namespace zelm_trace
