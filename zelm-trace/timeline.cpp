// zelm-trace timeline: the run against time as an SVG picture.
#include "commands.h"

namespace ztrace {

std::string timeline_svg(const reading & /*read*/, const std::string & /*title*/) {
  throw std::logic_error("the timeline is being rewritten");
}

int timeline_command(const command_options &options) {
  const reading read = read_run(options.trace, options.run, options.wait_limit_us, false);
  const std::string svg = timeline_svg(read, "zelm-exerciser run: " + shown_path(options.trace));
  note_runs(options, read, read.warnings);
  write_output(options, read, svg);
  return exit_done;
}

}  // namespace ztrace
