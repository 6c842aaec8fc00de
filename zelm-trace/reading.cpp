#include "zelm-trace/reading.h"

#include <memory>
#include <optional>
#include <string_view>

#include "outside/escape.h"
#include "trace/reader.h"
#include "zelm-trace/commands.h"
#include "zelm-trace/embedded.h"
#include "zelm-trace/words.h"

namespace zelm_trace {

namespace {

class file_source final : public trace::byte_source {
 public:
  explicit file_source(input_file &file) : file_(file) {}
  std::size_t read(char *into, std::size_t room) override {
    return file_.read(into, room);
  }

 private:
  input_file &file_;
};

// The page's first bytes given back before the rest.
class replayed_source final : public trace::byte_source {
 public:
  replayed_source(std::string start, trace::byte_source &rest)
      : start_(std::move(start)), rest_(rest) {}
  std::size_t read(char *into, std::size_t room) override {
    if (at_ < start_.size()) {
      const std::size_t size = std::min(room, start_.size() - at_);
      start_.copy(into, size, at_);
      at_ += size;
      return size;
    }
    return rest_.read(into, room);
  }

 private:
  std::string start_;
  std::size_t at_ = 0;
  trace::byte_source &rest_;
};

std::string writer_of(const trace::run_header &header) {
  return "the " + outside::echoed(header.writer) + " of process " +
         std::to_string(header.pid);
}

// What a run whose header says another writer had the file open shows.
std::string mixed(const trace::run_header &before,
                  const trace::run_header &header, std::uint64_t line) {
  const std::string from = "from line " + std::to_string(line) + " on, ";
  if (before.pid == header.pid)
    return from + "two writers of one process wrote into this trace at once, " +
           writer_of(before) + " and " + writer_of(header) +
           " (ZELM_SIM_TRACE and ZELM_RECORD_TRACE name the same file): their "
           "lines cannot be told apart";
  return from + "two processes wrote into this trace at once, " +
         writer_of(before) + " and " + writer_of(header) +
         ": their lines cannot be told apart";
}

// The trace's file, open; its errors as the trace's.
void open_trace(std::optional<input_file> &file, const std::string &path) {
  try {
    file.emplace(path);
  } catch (const file_error &error) {
    throw read_error(error.what());
  }
}

// The first bytes of the file, as many as tell a page from a trace: past
// what may come before a page's markup, and no more than a bound of it.
std::string first_bytes(trace::byte_source &bytes) {
  constexpr std::size_t looked_at = 64;
  constexpr std::size_t most_before_markup = std::size_t{1} << 16;
  std::string start;
  try {
    for (std::size_t got = 0;;) {
      start.resize(got + looked_at);
      const std::size_t more = bytes.read(start.data() + got, start.size() - got);
      got += more;
      start.resize(got);
      if (more == 0 || got >= most_before_markup ||
          page_start(start) + looked_at / 2 < got)
        break;
    }
  } catch (const file_error &error) {
    throw read_error(error.what());
  }
  return start;
}

// Which of the file's runs is analysed, and whether another writer's lines
// are mixed into it.
class run_chooser {
 public:
  explicit run_chooser(std::uint64_t wanted) : wanted_(wanted) {}

  // The line `read` of the run numbered `run`; true where it begins the run
  // chosen so far (0 asks for the last: each run replaces the one before).
  bool begins_chosen(const trace::line &read, std::uint64_t run) {
    bool begins = false;
    if (run != runs_) {
      runs_ = run;
      previous_header_ = current_header_;
      current_header_.reset();
      // Its header says another writer had the file open: the lines of the
      // two cannot be told apart.
      const bool shared = read.kind == trace::line_kind::header &&
                          read.header.shared && previous_header_;
      analysing_ = wanted_ == 0 || run == wanted_;
      if (analysing_) {
        begins = true;
        chosen_ = run;
        mixed_run_ = shared ? mixed(*previous_header_, read.header, read.number) : "";
      } else if (shared && run == wanted_ + 1) {
        // The run asked for goes on among the next writer's lines.
        mixed_before_ = mixed(*previous_header_, read.header, read.number);
      }
    }
    if (read.kind == trace::line_kind::header) current_header_ = read.header;
    return begins;
  }

  [[nodiscard]] bool analysing() const { return analysing_; }
  [[nodiscard]] std::uint64_t runs() const { return runs_; }
  [[nodiscard]] std::uint64_t chosen() const { return chosen_; }
  [[nodiscard]] std::uint64_t wanted() const { return wanted_; }
  // Why the chosen run cannot be read, if another writer's lines are mixed
  // into it.
  [[nodiscard]] const std::string &mixed_in() const {
    return mixed_run_.empty() ? mixed_before_ : mixed_run_;
  }

 private:
  std::optional<trace::run_header> previous_header_;
  std::optional<trace::run_header> current_header_;
  std::string mixed_run_;  // the chosen run's header shared the file
  std::string mixed_before_;  // the next run's header did
  std::uint64_t wanted_;
  std::uint64_t runs_ = 0;
  std::uint64_t chosen_ = 0;
  bool analysing_ = false;
};

// What a run's lines hold that is not the run's: the lines of processes
// forked from it.
struct left_out {
  std::uint64_t forked_calls = 0;
  std::uint64_t forked_lines = 0;
  std::int64_t first_fork = 0;
  bool several_forks = false;

  void take_fork(const trace::line &read) {
    if (first_fork == 0) first_fork = read.process;
    several_forks = several_forks || read.process != first_fork;
    ++forked_lines;
    if (read.kind == trace::line_kind::call) ++forked_calls;
  }
  [[nodiscard]] std::vector<std::string> warnings(const gap_tally &gaps) const;
};

// What the run lacks, and what is left out of it.
std::vector<std::string> left_out::warnings(const gap_tally &gaps) const {
  std::vector<std::string> said;
  if (gaps.gaps > 0) said.push_back(gap_text(gaps) + ": the run is read without them");
  if (forked_lines > 0) {
    const std::uint64_t count = forked_calls > 0 ? forked_calls : forked_lines;
    const std::string what = forked_calls > 0 ? plural(count, "call", "calls")
                                              : plural(count, "line", "lines");
    const char *const are = count == 1 ? " is" : " are";
    said.push_back(several_forks
                       ? what + " of processes forked from the run's" + are +
                             " left out of the run"
                       : what + " of process " + std::to_string(first_fork) +
                             ", forked from the run's," + are + " left out of the run");
  }
  return said;
}

// What takes the chosen run's lines as they pass: its analysis, the packer
// of a page's trace, the command's own consumer. A forked process's lines
// are the trace's, for the page, but not the run's.
struct run_takers {
  run_analysis analysis;
  std::optional<trace_packer> packer;
  line_consumer *also = nullptr;
  row_sink *every_row = nullptr;
  shown_parts shown;
  left_out others;

  void restart(std::int64_t wait_limit_us) {
    analysis = run_analysis(wait_limit_us, every_row, shown);
    if (packer) packer->restart();
    if (also != nullptr) also->restart();
    if (every_row != nullptr) every_row->restart();
    others = left_out{};
  }
  void take(const trace::line &read, std::string_view text) {
    if (packer) packer->add_line(text);
    if (read.process != 0) {
      others.take_fork(read);
      return;
    }
    analysis.take(read);
    if (also != nullptr) also->take(read);
  }
};

// Every line of the trace, the chosen run's to what takes them; what cannot
// be read as the trace's error.
void read_lines(trace::reader &lines, run_chooser &chooser, run_takers &takers,
                std::int64_t wait_limit_us) {
  try {
    while (const trace::line *next = lines.next()) {
      if (chooser.begins_chosen(*next, lines.run())) takers.restart(wait_limit_us);
      if (chooser.analysing()) takers.take(*next, lines.text());
    }
  } catch (const trace::trace_error &error) {
    throw read_error(std::string(error.what()) + ": not a trace of the wheel library");
  } catch (const temporary_file_error &) {
    throw;
  } catch (const file_error &error) {
    throw read_error(error.what());
  } catch (const std::runtime_error &error) {
    throw read_error(error.what());
  }
}

// A chosen run that cannot be read, or that is not there: why.
void check_chosen(const run_chooser &chooser, const run_facts &run) {
  const std::uint64_t runs = chooser.runs();
  if (runs == 0) throw read_error("a trace that holds no calls");
  if (chooser.wanted() > runs)
    throw read_error("the trace holds " + std::to_string(runs) +
                     (runs == 1 ? " run" : " runs") + ", not " +
                     std::to_string(chooser.wanted()));
  if (!chooser.mixed_in().empty()) throw read_error(chooser.mixed_in());
  if (run.calls == 0 && run.no_library_reason.empty())
    throw read_error(runs == 1 ? "a trace that holds no calls"
                               : "run " + std::to_string(chooser.chosen()) +
                                     " holds no calls");
}

}  // namespace

reading read_run(const command_options &options, bool pack, line_consumer *also,
                 row_sink *every_row, shown_parts shown) {
  reading out;
  std::optional<input_file> file;
  open_trace(file, options.trace);
  out.input = file->identity();
  file_source bytes(*file);

  // A page this tool made carries its trace: read that.
  const std::string start = first_bytes(bytes);
  replayed_source whole(start, bytes);
  std::unique_ptr<page_source> page;
  trace::byte_source *source = &whole;
  if (looks_like_page(start)) {
    page = std::make_unique<page_source>(std::string(), whole);
    source = page.get();
  }

  trace::reader lines(*source);
  run_chooser chooser(options.run);
  run_takers takers{run_analysis(options.wait_limit_us, every_row, shown), std::nullopt, also,
                    every_row, shown, {}};
  if (pack) takers.packer.emplace();
  read_lines(lines, chooser, takers, options.wait_limit_us);
  out.runs = chooser.runs();
  out.chosen = chooser.chosen();
  check_chosen(chooser, takers.analysis.facts());
  const std::vector<std::string> others =
      takers.others.warnings(takers.analysis.facts().gaps);
  out.warnings.insert(out.warnings.end(), others.begin(), others.end());
  if (lines.cut_line() != 0)
    out.warnings.push_back("line " + std::to_string(lines.cut_line()) +
                           " was never finished (the trace stops inside it): "
                           "the run is read up to there");
  // A last line never finished is the last run's.
  takers.analysis.finish(chooser.chosen() == chooser.runs() ? lines.cut_line() : 0);
  out.run = takers.analysis.take_facts();
  if (takers.packer) {
    out.packed_lines = takers.packer->lines();
    out.packed = takers.packer->finish();
  }
  return out;
}

}  // namespace zelm_trace
