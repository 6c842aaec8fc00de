// zelm-trace page: the run as one HTML page that needs nothing beside it,
// the one file a wheel owner sends to support. The answer first: the
// verdict, the wheel and the run, the checks, the motions, the timeline,
// the name tables; then the calls, folded away, and the trace itself,
// packed, so that zelm-trace reads the page as it reads the trace. No
// script, no file, font or picture from elsewhere; no clock, zone or locale
// of the machine that writes it: the same trace gives the same bytes on
// every platform.
#include <cstdio>
#include <utility>

#include "cmake/zelm_version.h"
#include "outside/escape.h"
#include "zelm-trace/commands.h"
#include "zelm-trace/embedded.h"
#include "zelm-trace/markup.h"
#include "zelm-trace/words.h"

namespace zelm_trace {

namespace {

// The page as text, but for the trace it carries (read.packed), which goes
// between the two.
struct page_text {
  // Holds the text up to and including the opening tag around the packed trace.
  std::string before;
  // Starts at the closing tag around the packed trace. Keeping the two halves apart lets
  // write_page copy the trace between them from its spool, which hands over a large one piece by
  // piece, so it is not built into a string here.
  std::string after;
};

// Bounds the "Also listed" fact only. The first device has its own rows and does not count, so a
// list of nine still shows in full.
constexpr std::size_t most_devices_shown = 8;

// Goes into the page raw, not through markup. Its class names and ids must stay in step with what
// the sections below write: the verdict classes come from outcome_class, the result classes from
// result_class, and printing hides the section whose id is trace, so that the packed text does not
// fill the paper.
constexpr const char *style = R"(
:root { color-scheme: light; }
body { margin: 0 auto; max-width: 1000px; padding: 20px 20px 48px; background: #fff;
  color: #1d2329;
  font: 15px/1.5 system-ui, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; }
h1 { font-size: 22px; margin: 0; }
h2 { font-size: 17px; margin: 28px 0 8px; padding-bottom: 3px; border-bottom: 1px solid #dde3e8; }
h3 { font-size: 15px; margin: 14px 0 4px; }
p { margin: 6px 0; }
.sub, .muted { color: #59636e; }
.verdict { font-size: 18px; font-weight: 600; margin: 14px 0 6px; padding: 10px 16px;
  border-left: 6px solid; border-radius: 4px; }
.verdict.passed { background: #e8f5e9; border-color: #2e7d32; color: #1b5e20; }
.verdict.warnings { background: #fdf6d3; border-color: #9a7b00; color: #5c4800; }
.verdict.failed, .verdict.gave-up, .verdict.crashed {
  background: #fdecea; border-color: #c62828; color: #8e1c1c; }
.verdict.stopped, .verdict.cut-short {
  background: #fff4e0; border-color: #b26a00; color: #6d4200; }
.verdict.no-library { background: #eef1f4; border-color: #59636e; color: #2f363d; }
table { border-collapse: collapse; margin: 4px 0 8px; }
th, td { text-align: left; vertical-align: top; padding: 3px 10px;
  border-bottom: 1px solid #e3e7ec; }
thead th { background: #f5f7f9; font-weight: 600; }
table.facts th { width: 11em; color: #3b444d; font-weight: 600; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
code, pre {
  font-family: ui-monospace, Menlo, Consolas, "DejaVu Sans Mono", monospace; font-size: 13px; }
.result { display: inline-block; min-width: 6.5em; padding: 0 8px; border-radius: 9px;
  text-align: center; font-size: 13px; font-weight: 600; white-space: nowrap; }
.result.passed { background: #e8f5e9; color: #1b5e20; }
.result.failed { background: #fdecea; color: #8e1c1c; }
.result.warning { background: #fff4e0; color: #6d4200; }
.result.not-reached { background: #eef1f4; color: #59636e; }
.result.does-not-apply { background: #f5f7f9; color: #8a949e; }
.expects { display: block; color: #59636e; font-size: 13px; }
tr.bad td { background: #fdf3f2; }
tr.more td { color: #59636e; font-style: italic; }
.empty { color: #8a949e; }
td.unended { background: #fdecea; }
.mark { margin-left: 6px; color: #8e1c1c; font-size: 12px; font-weight: 600; }
figure { margin: 6px 0; }
figure svg { max-width: 100%; height: auto; border: 1px solid #e3e7ec; }
summary { cursor: pointer; color: #1f5fbf; }
pre.packed { max-height: 16em; overflow: auto; margin: 6px 0; padding: 8px; background: #f5f7f9; }
footer { margin-top: 32px; color: #59636e; font-size: 13px; }
@media print {
  body { max-width: none; padding: 0; }
  #trace { display: none; }
  h2 { break-after: avoid; }
  table, figure { break-inside: avoid; }
  .verdict, .result { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)";

// Bytes from outside, as every message of the system shows them.
std::string outside(const std::string &bytes) { return markup(outside::escaped(bytes)); }

// One name slot as the wheel gave it: its bytes up to the NUL, printable
// ASCII as it is, every other byte as \xNN; a slot with no NUL all 9 bytes,
// marked.
std::string slot_cell(const char (&slot)[ZELM_NAME_SLOT_SIZE]) {
  // Built as plain text and escaped once, when it is put into the cell, so a name with an
  // ampersand or an angle bracket cannot break the table.
  std::string name;
  bool ended = false;
  for (const char byte : slot) {
    // Bytes after the first NUL are not shown and do not count against the slot.
    if (byte == '\0') {
      ended = true;
      break;
    }
    // Plain char may be signed: the cast makes a byte such as 0xe9 the value 233 on every
    // platform, where it could otherwise be -23, both in the range test and in what append_hex is
    // given.
    const auto code = static_cast<unsigned char>(byte);
    // Space (0x20) counts as printable; DEL (0x7f) does not and is written in hex.
    if (code >= 0x20 && code < 0x7f)
      name += byte;
    else
      outside::append_hex(name, code);
  }
  // Tested before the empty name: a slot without a NUL has put all its bytes into name, so it
  // cannot be empty here.
  if (!ended)
    return "<td class=\"unended\"><code>" + markup(name) +
           "</code><span class=\"mark\">no NUL</span></td>";
  // Reached when the very first byte is the NUL. The cell says so in words, to tell it from a name
  // that was not read.
  if (name.empty()) return "<td><span class=\"empty\">empty</span></td>";
  return "<td><code>" + markup(name) + "</code></td>";
}

// Gathers the page in order as the sections append to it. All text goes to out_; cut moves what is
// there so far to before_, and take hands over both halves. The class escapes nothing, so callers
// pass text that is already markup. It expects one cut: without it the whole page would land in
// the second half, and another one would overwrite the first half.
class page {
 public:
  // Adds no newline, for text that must touch what follows, such as the tag right before the
  // packed trace.
  void add(const std::string &text) { out_ += text; }
  void line(const std::string &text) { out_ += text + "\n"; }
  // A row of a two-column table of facts; `value` is markup.
  void fact(const char *name, const std::string &value) {
    // The name goes in as it is, which suits the fixed words passed here. The value must have been
    // escaped by the caller, since it may hold tags of its own.
    line("<tr><th scope=\"row\">" + std::string(name) + "</th><td>" + value + "</td></tr>");
  }
  // Where the packed trace goes: what comes before it is done.
  void cut() { before_ = std::move(out_); out_.clear(); }
  // Moves both halves out, so the page is used up afterwards and this has to be the last call.
  page_text take() { return {std::move(before_), std::move(out_)}; }

 private:
  // Empty until cut fills it.
  std::string before_;
  std::string out_;
};

// The wheel's serial and the date are left out when the trace holds no device or no run header, so
// the heading also stands for a run that broke off early.
void heading(page &out, const reading &read, const std::string &trace_name) {
  const run_facts &run = read.run;
  out.line("<header>");
  // Stays plain text until the whole line goes through markup below; escaping the trace's name
  // here as well would escape it twice.
  std::string sub = "From " + run_text(read) + " of the trace '" + trace_name + "'";
  if (run.header) sub += ", " + date_shown(run.header->date);
  out.line("<h1>zelm-exerciser run" +
           (run.devices.empty() ? std::string()
                                : " of wheel " + markup(serial_shown(run.devices.front()))) +
           "</h1>");
  out.line("<p class=\"sub\">" + markup(sub) + "</p>");
  // The class only chooses the colours of the box; the verdict's own words are escaped separately.
  out.line(std::string(R"(<p id="outcome" class="verdict )") + outcome_class(run.outcome.kind) +
           R"(">)" + markup(run.outcome.verdict) + "</p>");
  // Left out when there is no message, rather than showing an empty quotation.
  if (!run.outcome.message.empty())
    out.line("<p>The program ended with the message <code>" + markup(run.outcome.message) +
             "</code>.</p>");
  out.line("</header>");
}

// Right under the verdict: whom the evidence points at, and what to do.
void next_section(page &out, const ending &outcome) {
  // Opens the section, its heading and the table in one go; the last line of the function closes
  // the table and then the section.
  out.line("<section id=\"next\">\n<h2>What to do next</h2>\n<table class=\"facts\">");
  out.fact("Points at", markup(party_words(outcome.points_at)));
  out.fact("Because", markup(outcome.because));
  out.fact("Next", markup(outcome.next));
  out.fact("Send to", markup(outcome.send_to));
  out.line("</table>\n</section>");
}

// A fact the trace does not hold, saying so.
std::string missing(const char *what) {
  return std::string("<span class=\"muted\">") + what + "</span>";
}

// Describes the first listed device in full, since that is the one the program opens, and the
// others by serial and type words only. Each later fact depends on how far the run got, so
// description, second description and first status are tested one by one.
void wheel_section(page &out, const run_facts &run) {
  out.line("<section id=\"wheel\">\n<h2>The wheel</h2>");
  // The return keeps front() below from being called on an empty list. The section's tag is closed
  // here too, or the sections after it would end up nested inside this one.
  if (run.devices.empty()) {
    out.line(run.no_library_reason.empty()
                 ? "<p>The library listed no wheel.</p>"
                 : "<p>No wheel was listed: the recorder could not use the real library.</p>");
    out.line("</section>");
    return;
  }
  out.line("<table class=\"facts\">");
  const trace::device &first = run.devices.front();
  out.fact("Serial", "<code>" + markup(serial_shown(first)) + "</code>");
  out.fact("Type words", "<code>" + type_words(first) + "</code>");
  if (run.description) {
    const wheel_description &read = *run.description;
    out.fact("Firmware", firmware_text(read));
    std::string count = std::to_string(read.filter_count);
    // Both counts are shown only when a second description was read and disagrees with the first:
    // 5 and then 7 gives "5 before homing, 7 after", while 5 and 5 gives just "5".
    if (run.reread && run.reread->filter_count != read.filter_count)
      count += " before homing, " + std::to_string(run.reread->filter_count) + " after";
    out.fact("Filter positions", count);
    out.fact("Wheel id", markup(wheel_id_text(read.wheel_id)));
    out.fact("Centering offset", std::to_string(read.centering_offset));
  } else {
    out.fact("Description", "<span class=\"muted\">not read</span>");
  }
  // Separate from the description above: either can be there without the other.
  if (run.first_status) {
    const wheel_status &first_read = *run.first_status;
    out.fact("Status at the start",
             "position " + std::to_string(first_read.position) + ", homed " +
                 std::to_string(first_read.homed) + ", homing " +
                 std::to_string(first_read.homing) + ", moving " +
                 std::to_string(first_read.moving) + ", error " +
                 std::to_string(first_read.error));
  }
  if (run.devices.size() > 1) {
    std::string others;
    // Starts at 1 because device 0 is described above. The index runs to most_devices_shown
    // inclusive, which makes eight others at most.
    for (std::size_t index = 1; index < run.devices.size() && index <= most_devices_shown;
         ++index)
      others += (others.empty() ? "" : ", ") + std::string("<code>") +
                markup(serial_shown(run.devices[index])) + "</code> (" +
                type_words(run.devices[index]) + ")";
    // With 12 devices, 11 are others, 8 of them are shown and 3 are more. Taking the smaller of
    // the two before subtracting keeps the unsigned result from wrapping when there are fewer than
    // eight.
    const std::size_t others_listed = run.devices.size() - 1;
    const std::size_t more = others_listed - std::min(others_listed, most_devices_shown);
    // When the list itself was cut, the number left over would be too low, so the text says "and
    // more" with no number, even if every device that was kept is shown.
    if (more > 0 || run.devices_cut)
      others += " and " + (run.devices_cut ? std::string("more") : std::to_string(more) + " more");
    out.fact("Also listed", others + "; the program opens the first");
  }
  out.line("</table>\n</section>");
}

// Tells a missing header from a header with empty fields: without one, a single row says so; with
// one, each empty field gets its own note. The facts about the trace and its calls do not need the
// header and are written either way.
void run_section(page &out, const reading &read, const std::string &trace_name) {
  const run_facts &run = read.run;
  out.line("<section id=\"run\">\n<h2>The run</h2>\n<table class=\"facts\">");
  if (run.header) {
    const trace::run_header &header = *run.header;
    out.fact("Date and time", header.date.empty() ? missing("not in the trace")
                                                  : markup(date_shown(header.date)));
    // Platform, program and library go through outside, which escapes raw bytes first and HTML
    // second, because these strings were recorded from another machine and may hold anything.
    out.fact("Platform", header.platform.empty() ? missing("not named in the trace")
                                                 : outside(header.platform));
    out.fact("Program", header.program.empty() ? missing("not named in the trace")
                                               : "<code>" + outside(header.program) + "</code>");
    // Starts as the note for a missing name and is replaced once the header names a library. The
    // version is looked at only then, as it would mean nothing without the name.
    std::string library = missing("not named in the trace");
    if (!header.library.empty())
      library = "<code>" + outside(header.library) + "</code>" +
                (header.library_version.empty() ? std::string(", its file names no version")
                                                : ", version " + outside(header.library_version));
    out.fact("Library", library);
    out.fact("Traced by", "the " + markup(header.writer) + " " + markup(header.version) +
                              ", process " + std::to_string(header.pid));
  } else {
    out.fact("Date and time",
             "<span class=\"muted\">not in the trace (it has no run header)</span>");
  }
  if (!run.no_library_reason.empty())
    out.fact("The real library", markup(run.no_library_reason));
  out.fact("Trace", "<code>" + markup(trace_name) + "</code>, " + markup(run_text(read)) +
                        ": lines " + std::to_string(run.first_line) + " to " +
                        std::to_string(run.last_line));
  // Pauses are mentioned only when there were some. The time is the span from the run's start to
  // its end, not a sum over the calls.
  out.fact("Calls", plural(run.calls, "call", "calls") + ", " +
                        plural(run.status_reads, "status read", "status reads") +
                        (run.pauses > 0 ? ", " + plural(run.pauses, "pause", "pauses") : "") +
                        ", in " + duration_text(span_us(run.start_us, run.end_us)));
  out.line("</table>\n</section>");
}

// One row for each check, in the order the run holds them, then the list of contract violations if
// there are any.
void checks_section(page &out, const run_facts &run) {
  out.line("<section id=\"checks\">\n<h2>Checks</h2>");
  out.line("<table>\n<thead><tr><th>Result</th><th>Check</th><th>What the trace showed</th>"
           "</tr></thead>\n<tbody>");
  for (const check &done : run.checks) {
    // The result's class is written twice: on the row, where the style has no rule for it, and on
    // the label inside, which takes its colours from it.
    out.line(std::string("<tr class=\"check ") + result_class(done.result) +
             "\"><td><span class=\"result " + result_class(done.result) + "\">" +
             result_word(done.result) + "</span></td><td>" + markup(done.name) +
             "<span class=\"expects\">expects " + markup(done.expects) + "</span></td><td>" +
             markup(done.why) + "</td></tr>");
  }
  out.line("</tbody>\n</table>");
  if (!run.violations.empty()) {
    out.line("<h3>Calls that break the library's contract</h3>\n<ul>");
    for (const std::string &violation : run.violations)
      out.line("<li><code>" + markup(violation) + "</code></li>");
    // The run may count more violations than it keeps: with 50 counted and 20 kept, the last item
    // says 30 more. The comparison also guards the unsigned subtraction.
    if (run.violation_count > run.violations.size())
      out.line("<li>and " + std::to_string(run.violation_count - run.violations.size()) +
               " more (zelm-trace report --all shows every call)</li>");
    out.line("</ul>");
  }
  out.line("</section>");
}

// Writes seven cells, or eight with pauses. The flag is the whole table's, not this motion's, so a
// motion without a pause shows 0 and the columns stay aligned.
std::string motion_row(const motion &done, bool pauses, std::int64_t limit_us) {
  // A position the trace does not hold shows as a dash, so that it cannot be taken for position 0.
  const auto position = [](const std::optional<std::int16_t> &at) {
    return at ? std::to_string(*at) : std::string("<span class=\"empty\">-</span>");
  };
  // The limit itself is still allowed: with a limit of 30000000 us, a motion of exactly that long
  // is not marked and one of 30000001 us is. Any end other than ended marks the row, whatever its
  // duration.
  const bool bad = done.end != motion_end::ended || done.duration_us() > limit_us;
  // Homing has no target and a refused motion has no duration worth showing, so those cells hold a
  // dash.
  return std::string("<tr class=\"motion") + (bad ? " bad" : "") + "\"><td>" +
         (done.homing ? "homing" : "move") + "</td><td class=\"n\">" +
         (done.homing ? std::string("<span class=\"empty\">-</span>")
                      : std::to_string(done.target)) +
         "</td><td class=\"n\">" + position(done.position_before) + "</td><td class=\"n\">" +
         position(done.position_after) + "</td><td class=\"n\">" +
         (done.end == motion_end::refused ? std::string("<span class=\"empty\">-</span>")
                                          : duration_text(done.duration_us())) +
         "</td><td class=\"n\">" + std::to_string(done.reads) + "</td>" +
         (pauses ? "<td class=\"n\">" + std::to_string(done.pauses) + "</td>" : "") + "<td>" +
         markup(motion_end_text(done, limit_us)) + "</td></tr>";
}

// A row that says how many are left out between the first and the last.
std::string more_row(std::uint64_t rows, const char *one, const char *more, std::uint64_t calls,
                     int columns, const std::string &after = "") {
  // The cell spans the whole table, so columns must equal the number of header cells. Three
  // motions left out with 12 calls read "3 more motions (12 calls)" after the ellipsis. The after
  // text goes in unescaped and may hold tags.
  return R"(<tr class="more"><td colspan=")" + std::to_string(columns) + "\">&#8230; " +
         plural(rows, one, more) + " (" + plural(calls, "call", "calls") + ")" + after +
         "</td></tr>";
}

void motions_section(page &out, const run_facts &run) {
  out.line("<section id=\"motions\">\n<h2>Homing and moves</h2>");
  const bounded_list<motion> &motions = run.motions;
  if (motions.empty()) {
    out.line("<p class=\"muted\">The run neither homed nor moved the wheel.</p>\n</section>");
    return;
  }
  // Decided once for the run: the header, every row and the width of the row for skipped motions
  // use this one flag and must agree.
  const bool pauses = run.pauses > 0;
  out.line(std::string("<table>\n<thead><tr><th>Motion</th><th class=\"n\">Target</th>"
                       "<th class=\"n\">Position before</th><th class=\"n\">after</th>"
                       "<th class=\"n\">Duration</th><th class=\"n\">Status reads</th>") +
           (pauses ? "<th class=\"n\">Pauses</th>" : "") +
           "<th>How it ended</th></tr></thead>\n<tbody>");
  // The kept motions come in two lists, the run's beginning and its end; the row between them
  // appears only when something was left out, so a short run reads as one unbroken table.
  for (const motion &done : motions.first) out.line(motion_row(done, pauses, run.wait_limit_us));
  if (motions.skipped > 0)
    out.line(more_row(motions.skipped, "more motion", "more motions", motions.skipped_calls,
                      pauses ? 8 : 7));
  for (const motion &done : motions.last) out.line(motion_row(done, pauses, run.wait_limit_us));
  out.line("</tbody>\n</table>\n</section>");
}

// One table: each wheel's name, then its filters' names, as the program
// lists them.
void names_section(page &out, const run_facts &run) {
  out.line("<section id=\"names\">\n<h2>Wheel and filter names</h2>");
  // Each lettered wheel's table was read or not on its own, so one that was read is enough to show
  // the section, even when the wheel names were not.
  bool any_filters = false;
  for (const auto &table : run.filter_names) any_filters = any_filters || table.has_value();
  if (!run.wheel_names && !any_filters) {
    out.line("<p class=\"muted\">The run did not read the names.</p>\n</section>");
    return;
  }
  out.line("<p class=\"muted\">As the wheel gave them: each name up to its NUL, a byte that "
           "is not printable as \\xNN.</p>");
  // Two columns and then one for each filter slot; the rows below fill the filter part either cell
  // by cell or with one cell spanning all of it.
  std::string header = "<table id=\"name-tables\">\n<thead><tr><th>Wheel</th><th>Name</th>";
  for (int filter = 1; filter <= ZELM_FILTER_NAME_SLOTS; ++filter)
    header += "<th>Filter " + std::to_string(filter) + "</th>";
  out.line(header + "</tr></thead>\n<tbody>");
  const std::string not_read = "<td><span class=\"empty\">not read</span></td>";
  for (int slot = 0; slot < ZELM_WHEEL_NAME_SLOTS; ++slot) {
    // Slots past the lettered ones have no wheel. They are labelled by number, counted from 1, so
    // index 5 would read "slot 6"; lettered ones add the index to the first letter.
    const bool lettered = slot < ZELM_WHEEL_LETTERS;
    std::string row = "<tr><th scope=\"row\">" +
                      (lettered ? std::string(1, static_cast<char>(ZELM_FIRST_WHEEL_LETTER + slot))
                                : "slot " + std::to_string(slot + 1)) +
                      "</th>" +
                      (run.wheel_names ? slot_cell(run.wheel_names->names[slot]) : not_read);
    // Null for a slot with no letter, so filter_names is indexed only by lettered slots. The test
    // below needs both steps: a pointer, then a table that was read.
    const auto *filters =
        lettered ? &run.filter_names[static_cast<std::size_t>(slot)] : nullptr;
    if (filters != nullptr && filters->has_value()) {
      for (const auto &name : (*filters)->names) row += slot_cell(name);
    } else {
      // One cell over all filter columns keeps the row as wide as the others, and its words tell a
      // table that was not read from a slot that has none.
      row += "<td colspan=\"" + std::to_string(ZELM_FILTER_NAME_SLOTS) + "\">" +
             (lettered ? "<span class=\"empty\">not read</span>"
                       : "<span class=\"empty\">no wheel: the table\u2019s last slot</span>") +
             "</td>";
    }
    out.line(row + "</tr>");
  }
  out.line("</tbody>\n</table>\n</section>");
}

// One row can stand for several calls alike, with their number under Times. Its time is shown in
// seconds since the run's start, so rows of different runs in one trace all count from their own
// beginning.
std::string call_row_html(const call_row &row, std::int64_t start_us) {
  std::string shows = markup(row.shows);
  // The fault follows what the call shows, with a space only when there is something before it,
  // and it also turns the whole row to the bad style.
  if (!row.fault.empty())
    shows += (shows.empty() ? "" : " ") + std::string("<span class=\"mark\">") +
             markup(row.fault) + "</span>";
  return std::string("<tr") + (row.fault.empty() ? "" : " class=\"bad\"") +
         "><td class=\"n\">" + std::to_string(row.line) + "</td><td class=\"n\">" +
         seconds_text(span_us(start_us, row.time_us)) + "</td><td><code>" + markup(row.call) +
         "</code></td><td><code>" + markup(row.result) + "</code></td><td class=\"n\">" +
         std::to_string(row.count) + "</td><td>" + shows + "</td></tr>";
}

// The table sits in a details element, so it opens folded with only the summary visible, and needs
// no script to unfold.
void calls_section(page &out, const run_facts &run) {
  const bounded_list<call_row> &rows = run.rows;
  out.line("<section id=\"calls\">\n<h2>Calls</h2>\n<details>");
  out.line("<summary>" + plural(run.calls, "call", "calls") + " in " +
           plural(rows.total, "row", "rows") +
           ": calls alike one after another are one row, and so are a wait's reads while its "
           "flag is set</summary>");
  out.line("<table>\n<thead><tr><th class=\"n\">Line</th><th class=\"n\">Seconds</th>"
           "<th>Call</th><th>Result</th><th class=\"n\">Times</th><th>Shows</th></tr></thead>"
           "\n<tbody>");
  for (const call_row &row : rows.first) out.line(call_row_html(row, run.start_us));
  // Six matches the header cells above. The skipped rows are lost to this table only: the packed
  // trace further down still carries their calls.
  if (rows.skipped > 0)
    out.line(more_row(rows.skipped, "more row", "more rows", rows.skipped_calls, 6,
                      ": <code>zelm-trace report --all</code> lists every row, from this page "
                      "too"));
  for (const call_row &row : rows.last) out.line(call_row_html(row, run.start_us));
  out.line("</tbody>\n</table>");
  out.line("</details>\n</section>");
}

// Writes the words around the packed trace and marks its place, but not the trace itself, which
// write_page copies in between the two halves.
void trace_section(page &out, const reading &read) {
  out.line("<section id=\"trace\">\n<h2>The trace</h2>");
  out.line("<p>This page carries the trace of the run, " +
           plural(read.packed_lines, "line", "lines") +
           ", gzip-compressed and in base64. Send the page as it is: <code>zelm-trace report "
           "PAGE</code>, <code>timeline</code> and <code>scenario</code> read it as they read "
           "the trace, and <code>base64 -d | gunzip</code> gives back its lines.</p>");
  out.line("<details>\n<summary>The trace, packed</summary>");
  // The start text is an opening tag left unfinished, which the class and the bracket complete. It
  // is added without a newline, so that the packed text begins right after the tag.
  out.add(std::string(embedded_start) + " class=\"packed\">");
  // The packed trace, which the command copies in here.
  out.cut();
  // The first text of the second half, so the tag closes right behind the packed trace's last
  // byte.
  out.line(std::string(embedded_end));
  out.line("</details>\n</section>");
}

// Calls the sections in the order they appear on the page. It only reads from the reading and
// opens no output, so it can run in full before a byte is written. The cut happens inside
// trace_section, and what follows that call lands in the second half.
page_text page_html(const reading &read, const std::string &trace_name) {
  const run_facts &run = read.run;
  page out;
  out.line("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">");
  out.line(R"(<meta name="viewport" content="width=device-width, initial-scale=1">)");
  // Plain text until it is escaped as a whole on its way into the title element.
  std::string title = "zelm-exerciser run";
  if (!run.devices.empty()) title += " of wheel " + serial_shown(run.devices.front());
  if (run.header) title += ", " + date_shown(run.header->date);
  out.line("<title>" + markup(title) + "</title>");
  out.line(std::string("<style>") + style + "</style>\n</head>\n<body>");
  heading(out, read, trace_name);
  next_section(out, run.outcome);
  wheel_section(out, run);
  run_section(out, read, trace_name);
  checks_section(out, run);
  motions_section(out, run);
  out.line("<section id=\"timeline\">\n<h2>Timeline</h2>\n<figure>");
  // The picture comes as markup and goes in unescaped, straight into the page, so no separate
  // picture file is needed.
  out.add(timeline_svg(read, "zelm-exerciser run: " + trace_name));
  out.line("</figure>\n</section>");
  names_section(out, run);
  calls_section(out, run);
  trace_section(out, read);
  // The version is joined to the words around it at compile time, so the macro has to be a string
  // literal.
  out.line("<footer>Written by zelm-trace " ZELM_VERSION " from the trace it carries.</footer>");
  out.line("</body>\n</html>");
  return out.take();
}

}  // namespace

// Reads the run, builds the text around the trace, and only then opens the output, so a failure
// while reading or building leaves an existing output as it was. Failures are thrown as
// exceptions, and the facts are returned only once the page is complete.
run_facts write_page(const command_options &options) {
  // Not const, because copying the spool out below writes its held bytes and rewinds its file.
  reading read = read_run(options, true);
  const page_text html = page_html(read, shown_path(options.trace));
  note_runs(options, read, read.warnings);
  // Refuses an output that is the trace being read, which the page would otherwise overwrite. From
  // here on an exception reaches the destructor, which removes the temporary file if there is one.
  output_file out(options.output, read.input);
  out.write(html.before);
  read.packed.copy_to(out);
  out.write(html.after);
  // Must come before the return: this is where late write errors surface and where a temporary
  // file takes the output's name. Without it the destructor would delete the finished page.
  out.close();
  // The run is a member of a local, which a plain return would copy; the move avoids that, and
  // nothing uses the reading afterwards.
  return std::move(read.run);
}

// The exit code speaks of the run, not of the writing: a page written in full for a run that did
// not pass still gives exit_not_passed. A page that could not be written leaves by an exception
// instead.
int page_command(const command_options &options) {
  return write_page(options).passed() ? exit_done : exit_not_passed;
}

}  // namespace zelm_trace
