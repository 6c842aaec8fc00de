// zelm-trace page: the run as one self-contained HTML page.
#include "commands.h"

namespace ztrace {

std::string page_html(const reading & /*read*/, const std::string & /*trace_name*/) {
  throw std::logic_error("the page is being written");
}

int page_command(const command_options &options) {
  const reading read = read_run(options.trace, options.run, options.wait_limit_us, true);
  const std::string html = page_html(read, shown_path(options.trace));
  note_runs(options, read, read.warnings);
  write_output(options, read, html);
  return read.run.passed() ? exit_done : exit_not_passed;
}

}  // namespace ztrace
