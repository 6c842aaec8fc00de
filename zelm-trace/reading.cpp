#include "reading.h"

#include <memory>
#include <optional>

#include "embedded.h"
#include "reader.h"

namespace ztrace {

namespace {

class file_source final : public zelm_trace::byte_source {
 public:
  explicit file_source(input_file &file) : file_(file) {}
  std::size_t read(char *into, std::size_t room) override {
    return file_.read(into, room);
  }

 private:
  input_file &file_;
};

// The page's first bytes given back before the rest.
class replayed_source final : public zelm_trace::byte_source {
 public:
  replayed_source(std::string start, zelm_trace::byte_source &rest)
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
  zelm_trace::byte_source &rest_;
};

std::string writer_of(const zelm_trace::run_header &header) {
  return "the " + header.writer + " of process " + std::to_string(header.pid);
}

// What a run whose header says another writer had the file open shows.
std::string mixed(const zelm_trace::run_header &before,
                  const zelm_trace::run_header &header, std::uint64_t line) {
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

}  // namespace

reading read_run(const std::string &path, std::uint64_t wanted,
                 std::int64_t wait_limit_us, bool pack, line_consumer *also) {
  reading out;
  std::optional<input_file> file;
  try {
    file.emplace(path);
  } catch (const file_error &error) {
    throw read_error(error.what());
  }
  out.input = file->identity();
  file_source bytes(*file);

  // A page this tool made carries its trace: read that.
  std::string start;
  start.resize(64);
  std::size_t got = 0;
  try {
    while (got < start.size()) {
      const std::size_t more = bytes.read(start.data() + got, start.size() - got);
      if (more == 0) break;
      got += more;
    }
  } catch (const file_error &error) {
    throw read_error(error.what());
  }
  start.resize(got);
  replayed_source whole(start, bytes);
  std::unique_ptr<page_source> page;
  zelm_trace::byte_source *source = &whole;
  if (looks_like_page(start)) {
    page = std::make_unique<page_source>(std::string(), whole);
    source = page.get();
  }

  zelm_trace::reader lines(*source);
  std::optional<trace_packer> packer;
  if (pack) packer.emplace();
  std::optional<zelm_trace::run_header> previous_header;
  std::optional<zelm_trace::run_header> current_header;
  std::string mixed_run;  // why the chosen run cannot be read
  std::string mixed_before;
  std::uint64_t run = 0;
  bool analysing = false;
  try {
    while (const zelm_trace::line *next = lines.next()) {
      const zelm_trace::line &read = *next;
      if (lines.run() != run) {
        run = lines.run();
        out.runs = run;
        previous_header = current_header;
        current_header.reset();
        const bool take = wanted == 0 || run == wanted;
        if (take) {
          out.run = run_analysis(wait_limit_us);
          out.chosen = run;
          if (packer) packer->restart();
          if (also != nullptr) also->restart();
          mixed_run.clear();
          if (read.kind == zelm_trace::line_kind::header && read.header.shared &&
              previous_header)
            mixed_run = mixed(*previous_header, read.header, read.number);
        } else if (read.kind == zelm_trace::line_kind::header &&
                   read.header.shared && previous_header && run == wanted + 1) {
          // The run asked for goes on among the next writer's lines.
          mixed_before = mixed(*previous_header, read.header, read.number);
        }
        analysing = take;
      }
      if (read.kind == zelm_trace::line_kind::header) current_header = read.header;
      if (!analysing) continue;
      out.run.take(read);
      if (also != nullptr) also->take(read);
      if (packer) packer->add_line(lines.text());
    }
  } catch (const zelm_trace::trace_error &error) {
    throw read_error(std::string(error.what()) + ": not a trace of the wheel library");
  } catch (const file_error &error) {
    throw read_error(error.what());
  } catch (const std::runtime_error &error) {
    throw read_error(error.what());
  }
  if (out.runs == 0) throw read_error("a trace that holds no calls");
  if (wanted > out.runs)
    throw read_error("the trace holds " + std::to_string(out.runs) +
                     (out.runs == 1 ? " run" : " runs") + ", not " +
                     std::to_string(wanted));
  if (!mixed_run.empty()) throw read_error(mixed_run);
  if (!mixed_before.empty()) throw read_error(mixed_before);
  if (out.run.calls == 0 && out.run.no_library_reason.empty())
    throw read_error(out.runs == 1 ? "a trace that holds no calls"
                                   : "run " + std::to_string(out.chosen) +
                                         " holds no calls");
  if (lines.cut_line() != 0)
    out.warnings.push_back("line " + std::to_string(lines.cut_line()) +
                           " was never finished (the trace stops inside it): "
                           "the run is read up to there");
  out.run.finish(lines.cut_line());
  if (packer) {
    out.packed_lines = packer->lines();
    out.packed = packer->finish();
  }
  return out;
}

}  // namespace ztrace
