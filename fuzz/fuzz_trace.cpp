// libFuzzer entry: each input is a trace, or a page that carries one, read
// by every command of zelm-trace in-process as a user's command line would
// have it read: the report, the picture, the page (which packs the trace)
// and the scenario, each written to the null device. A trace that cannot be
// read ends its command with the message the command gives; anything else
// (a crash, a sanitizer's report, a wait without end) is a fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "zelm-trace/commands.h"

namespace {

// The input as a file the commands open by its path, as they open a trace.
class input_file {
 public:
  input_file() : descriptor_(::memfd_create("trace", MFD_CLOEXEC)) {}
  ~input_file() { ::close(descriptor_); }
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;

  [[nodiscard]] bool hold(const std::uint8_t *data, std::size_t size) const {
    if (descriptor_ < 0 || ::ftruncate(descriptor_, 0) != 0) return false;
    std::size_t written = 0;
    while (written < size) {
      const ssize_t wrote = ::pwrite(descriptor_, data + written, size - written,
                                     static_cast<off_t>(written));
      if (wrote <= 0) return false;
      written += static_cast<std::size_t>(wrote);
    }
    return true;
  }
  [[nodiscard]] std::string path() const {
    return "/proc/self/fd/" + std::to_string(descriptor_);
  }

 private:
  int descriptor_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const input_file input;
  if (!input.hold(data, size)) std::abort();
  zelm_trace::command_options options;
  options.trace = input.path();
  options.output = "/dev/null";
  for (int (*const command)(const zelm_trace::command_options &) :
       {zelm_trace::report_command, zelm_trace::timeline_command, zelm_trace::page_command,
        zelm_trace::scenario_command}) {
    try {
      static_cast<void>(command(options));
    } catch (const std::exception &) {
      // What the command line says of a trace that cannot be read.
    }
  }
  return 0;
}
