// zelm-trace report: the run as text, the answer first: the verdict and
// what to do next, then the wheel, the checks, the motions and the calls.
// Its lines fit 100 columns, the verdict's aside: a row too wide goes on
// under its call. A long run shows its first and last rows, or, with
// --all, every row, spooled to a temporary file as they are read.
#include <array>
#include <charconv>
#include <memory>
#include <string_view>
#include <vector>

#include "outside/escape.h"
#include "zelm-trace/commands.h"
#include "zelm-trace/markup.h"
#include "zelm-trace/words.h"

namespace zelm_trace {

namespace {

constexpr std::size_t report_width = 100;
// As wide as the heading may be: its words and columns within the width.
constexpr std::size_t widest_call_shown = 53;

// `text` in a column `width` wide, onto the end of `out`.
void put_padded(std::string &out, std::string_view text, std::size_t width,
                bool right = false) {
  // A figure wider than its column stays apart from the one before it.
  if (text.size() >= width) {
    if (right) out += ' ';
    out += text;
    return;
  }
  if (right) out.append(width - text.size(), ' ');
  out += text;
  if (!right) out.append(width - text.size(), ' ');
}

std::string padded(std::string_view text, std::size_t width, bool right = false) {
  std::string out;
  put_padded(out, text, width, right);
  return out;
}

// A number as its digits, without a string made for it.
struct count_digits {
  template <typename number>
  explicit count_digits(number count) {
    end = std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr;
  }
  [[nodiscard]] std::string_view text() const {
    return {digits.data(), static_cast<std::size_t>(end - digits.data())};
  }
  std::array<char, 24> digits{};
  char *end = nullptr;
};

// Control bytes as \xHH, so that a text stays one line of the report.
std::string one_line(const std::string &text) {
  std::string out;
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code == 0x7f)
      outside::append_hex(out, code);
    else
      out += byte;
  }
  return out;
}

// `text` after `lead`, in lines of the report's width, those after the
// first under its start.
std::string hanging(const std::string &lead, const std::string &text) {
  const std::string indent(lead.size(), ' ');
  std::string out;
  for (const std::string &line : wrapped(one_line(text), report_width - lead.size()))
    out += (out.empty() ? lead : indent) + line + "\n";
  return out.empty() ? lead + "\n" : out;
}

// Each line of `text` that passes the report's width, wrapped, the rest of
// it under its start and two columns in.
std::string fitted(const std::string &text) {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + from, end - from);
    if (characters(line) <= report_width) {
      out += line;
    } else {
      const std::size_t lead = std::min(line.find_first_not_of(' '), report_width / 2);
      const std::string indent(lead + 2, ' ');
      bool first = true;
      for (const std::string &piece : wrapped(line.substr(lead), report_width - indent.size())) {
        if (first) {
          out.append(lead, ' ');
        } else {
          out += '\n';
          out += indent;
        }
        out += piece;
        first = false;
      }
    }
    if (end < text.size()) out += '\n';
    from = end + 1;
  }
  return out;
}

std::string optional_position(const std::optional<std::int16_t> &position) {
  return position ? std::to_string(*position) : "-";
}

// The verdict, the program's message, and which run of which trace.
std::string summary(const reading &read, const command_options &options) {
  const run_facts &run = read.run;
  // The verdict may quote what a library said: one line, whatever it holds.
  // The verdict is the report's first line whole, for whatever takes it.
  const std::string verdict = one_line(run.outcome.verdict) + "\n";
  std::string out;
  if (!run.outcome.message.empty())
    out += "The program ended with \"" + run.outcome.message + "\".\n";
  out += "From " + run_text(read) + " of '" + shown_path(options.trace) + "'";
  if (run.header) {
    const trace::run_header &header = *run.header;
    out += ": " + (header.date.empty() ? std::string("no date") : header.date) + ", the " +
           header.writer + " " + header.version + " on " +
           (header.platform.empty() ? std::string("a system it does not name")
                                    : outside::escaped(header.platform));
  }
  out += "; " + plural(run.calls, "call", "calls") + " in " +
         duration_text(span_us(run.start_us, run.end_us)) + ".\n";
  return verdict + fitted(out);
}

std::string next_text(const ending &outcome) {
  return "\nWhat to do next\n" + hanging("  Points at:  ", party_words(outcome.points_at)) +
         hanging("  Because:    ", outcome.because) + hanging("  Next:       ", outcome.next) +
         hanging("  Send to:    ", outcome.send_to);
}

std::string description_text(const wheel_description &description) {
  return "  firmware " + firmware_text(description) + ", " +
         plural(static_cast<std::uint64_t>(std::max<int>(description.filter_count, 0)),
                "filter position", "filter positions") +
         ", wheel id " + wheel_id_text(description.wheel_id) + ", centering offset " +
         std::to_string(description.centering_offset) + "\n";
}

std::string wheel_text(const run_facts &run) {
  std::string out = "\nWheel\n";
  if (!run.devices.empty()) {
    const trace::device &first = run.devices.front();
    out += "  serial " + serial_shown(first) + ", type " + type_words(first);
    if (run.devices.size() > 1)
      out += " (the first of " + std::to_string(run.devices.size()) +
             (run.devices_cut ? " and more" : "") + " wheels listed)";
    out += "\n";
  } else {
    out += "  none listed\n";
  }
  if (run.description) out += description_text(*run.description);
  return fitted(out);
}

std::string checks_text(const run_facts &run) {
  std::string out = "\nChecks\n";
  for (const check &done : run.checks)
    out += hanging("  " + padded(report_result_word(done.result), 16),
                   done.name + ": " + done.why);
  return out;
}

// The motion's line onto the end of `out`.
void put_motion_line(std::string &out, const motion &done, bool pauses, std::int64_t limit_us) {
  out += "  ";
  put_padded(out, motion_name(done), 14);
  put_padded(out, done.homing ? "-" : count_digits(done.target).text(), 7, true);
  put_padded(out, optional_position(done.position_before), 8, true);
  put_padded(out, optional_position(done.position_after), 7, true);
  put_padded(out, done.end == motion_end::refused ? "-" : duration_text(done.duration_us()), 10,
             true);
  put_padded(out, count_digits(done.reads).text(), 8, true);
  if (pauses) put_padded(out, count_digits(done.pauses).text(), 8, true);
  out += "  ";
  out += motion_end_text(done, limit_us);
  out += '\n';
}

std::string motions_text(const run_facts &run) {
  std::string out = "\nMotions\n";
  const bounded_list<motion> &motions = run.motions;
  if (motions.empty()) return out + "  none\n";
  const bool pauses = run.pauses > 0;
  out += "  " + padded("motion", 14) + padded("target", 7, true) + padded("before", 8, true) +
         padded("after", 7, true) + padded("duration", 10, true) + padded("reads", 8, true) +
         (pauses ? padded("pauses", 8, true) : "") + "  ended\n";
  for (const motion &done : motions.first) put_motion_line(out, done, pauses, run.wait_limit_us);
  if (motions.skipped > 0)
    out += "  ... " + plural(motions.skipped, "more motion", "more motions") + " (" +
           plural(motions.skipped_calls, "call", "calls") + ")\n";
  for (const motion &done : motions.last) put_motion_line(out, done, pauses, run.wait_limit_us);
  return fitted(out);
}

std::string violations_text(const run_facts &run) {
  if (run.violations.empty()) return "";
  std::string out = "\nCalls that break the contract\n";
  for (const std::string &violation : run.violations) out += "  " + violation + "\n";
  if (run.violation_count > run.violations.size())
    out += "  ... and " + std::to_string(run.violation_count - run.violations.size()) +
           " more\n";
  return fitted(out);
}

class calls_table {
 public:
  explicit calls_table(const run_facts &run)
      : start_us_(run.start_us),
        width_(std::min(std::max<std::size_t>(4, run.widest_call), widest_call_shown)) {}

  [[nodiscard]] std::string heading() const {
    return "\nCalls (time in seconds from the run's first line)\n  " + padded("line", 8, true) +
           padded("time", 10, true) + "  " + padded("call", width_) + "  " +
           padded("result", 7) + padded("times", 9, true) + "  shows\n";
  }

  // The row's line onto the end of `out`. What it shows goes on under its
  // call where the line would pass the report's width, and a call too long
  // for its column goes on under its start.
  void put_row(std::string &out, const call_row &each) const {
    const std::size_t from = out.size();
    const std::vector<std::string> call = wrapped(each.call, width_);
    out += "  ";
    put_padded(out, count_digits(each.line).text(), 8, true);
    put_padded(out, seconds_text(span_us(start_us_, each.time_us)), 10, true);
    out += "  ";
    put_padded(out, call.front(), width_);
    out += "  ";
    put_padded(out, each.result, 7);
    put_padded(out, count_digits(each.count).text(), 9, true);
    std::string shows = each.shows;
    if (!each.fault.empty()) shows += "  !! " + each.fault;
    // The row on one line where it fits.
    if (call.size() == 1 &&
        (shows.empty() || out.size() - from + 2 + characters(shows) <= report_width)) {
      if (!shows.empty()) {
        out += "  ";
        out += shows;
      }
      end_line(out, from);
      return;
    }
    for (std::size_t piece = 1; piece < call.size(); ++piece) {
      end_line(out, from);
      out.append(call_column, ' ');
      out += call[piece];
    }
    if (!shows.empty()) {
      const std::string_view rest = std::string_view(shows).substr(shows.find_first_not_of(' '));
      for (const std::string &piece : wrapped(rest, report_width - shows_column)) {
        end_line(out, from);
        out.append(shows_column, ' ');
        out += piece;
      }
    }
    end_line(out, from);
  }

 private:
  // Where the call's column begins, and where a row's shows go on under it.
  static constexpr std::size_t call_column = 22;
  static constexpr std::size_t shows_column = call_column + 2;

  // The line ended, without the spaces its columns left at its end.
  static void end_line(std::string &out, std::size_t from) {
    while (out.size() > from && out.back() == ' ') out.pop_back();
    out += '\n';
  }

  std::int64_t start_us_;
  std::size_t width_;
};

std::string calls_text(const run_facts &run) {
  const calls_table table(run);
  std::string out = table.heading();
  const bounded_list<call_row> &rows = run.rows;
  // Room for the rows at once: grown a piece at a time, a long table is
  // copied over and over.
  out.reserve(out.size() + (rows.first.size() + rows.last.size() + 1) *
                               (std::min(run.widest_call, widest_call_shown) + 96));
  for (const call_row &each : rows.first) table.put_row(out, each);
  if (rows.skipped > 0)
    out += "  ... " + plural(rows.skipped, "more row", "more rows") + " (" +
           plural(rows.skipped_calls, "call", "calls") + ")\n";
  for (const call_row &each : rows.last) table.put_row(out, each);
  return out;
}

// Every row of the run as it is made, in a temporary file: a run of
// millions of rows is shown whole without being held.
class row_spool final : public row_sink {
 public:
  row_spool() : file_(std::make_unique<temporary_file>()) {}

  // A later run replaces the rows of the one before.
  void restart() override {
    file_ = std::make_unique<temporary_file>();
    pending_.clear();
  }

  // Each field on a line of its own: none holds a line end.
  void take(const call_row &row) override {
    pending_ += std::to_string(row.line) + "\n" + std::to_string(row.time_us) + "\n" + row.call +
                "\n" + row.result + "\n" + std::to_string(row.count) + "\n" + row.shows + "\n" +
                row.fault + "\n";
    if (pending_.size() >= piece_size) flush();
  }

  // The rows written, back from the start, to `out` in pieces.
  void copy_rows(const calls_table &table, output_file &out) {
    flush();
    file_->rewind();
    std::string read;
    std::string shown;
    std::vector<char> piece(piece_size);
    std::size_t at = 0;
    for (;;) {
      const std::size_t got = file_->read(piece.data(), piece.size());
      if (got == 0) break;
      read.erase(0, at);
      at = 0;
      read.append(piece.data(), got);
      call_row row;
      while (next_row(read, at, row)) table.put_row(shown, row);
      if (shown.size() >= piece_size) {
        out.write(shown);
        shown.clear();
      }
    }
    out.write(shown);
  }

 private:
  static constexpr std::size_t piece_size = std::size_t{1} << 16;

  void flush() {
    file_->write(pending_.data(), pending_.size());
    pending_.clear();
  }

  // The row whose fields start at `at` in `read`, if they are all there;
  // `at` then past them.
  static bool next_row(const std::string &read, std::size_t &at, call_row &row) {
    std::array<std::string, 7> fields;
    std::size_t from = at;
    for (std::string &field : fields) {
      const std::size_t end = read.find('\n', from);
      if (end == std::string::npos) return false;
      field.assign(read, from, end - from);
      from = end + 1;
    }
    at = from;
    row.line = std::stoull(fields[0]);
    row.time_us = std::stoll(fields[1]);
    row.call = std::move(fields[2]);
    row.result = std::move(fields[3]);
    row.count = std::stoull(fields[4]);
    row.shows = std::move(fields[5]);
    row.fault = std::move(fields[6]);
    return true;
  }

  std::unique_ptr<temporary_file> file_;
  std::string pending_;  // rows not yet in the file
};

}  // namespace

int report_command(const command_options &options) {
  std::unique_ptr<row_spool> spool;
  if (options.all) spool = std::make_unique<row_spool>();
  // The rows of calls, no picture.
  const reading read = read_run(options, false, nullptr, spool.get(), {true, false});
  const run_facts &run = read.run;
  const calls_table table(run);
  std::string out = summary(read, options) + next_text(run.outcome) + wheel_text(run) +
                    checks_text(run) + motions_text(run) + violations_text(run);
  // The table written after the rest, not copied onto its end.
  const std::string calls = spool ? table.heading() : calls_text(run);
  note_runs(options, read, read.warnings);
  output_file written(options.output, read.input);
  written.write(out);
  written.write(calls);
  if (spool) spool->copy_rows(table, written);
  written.close();
  return run.passed() ? exit_done : exit_not_passed;
}

}  // namespace zelm_trace
