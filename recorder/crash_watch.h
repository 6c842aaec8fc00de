// A crash inside the real library, named in the trace: the line
// `crash: <call>(<arguments>): <what>` of the call under way, made before
// the call is forwarded, so that the crash's handler has only to write it.
// The crash then takes its course as it would without the recorder.
#ifndef RECORDER_CRASH_WATCH_H
#define RECORDER_CRASH_WATCH_H

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "trace/trace_file.h"

namespace recorder {

class crash_watch {
 public:
  explicit crash_watch(const trace::trace_file &trace) : trace_(&trace) {}

  // `call_text`: the call as its lines name it, left as it is until the
  // call has returned.
  void forwarding(std::string_view call_text) {
    call_text_ = call_text;
    under_way_.store(true, std::memory_order_release);
  }
  void returned() { under_way_.store(false, std::memory_order_release); }

  // From a crash's handler: the line, if a call is under way; nothing that
  // allocates or locks.
  void crashed(std::string_view what) const noexcept {
    if (under_way_.load(std::memory_order_acquire))
      trace_->write_in_crash({"crash: ", call_text_, ": ", what});
  }

 private:
  const trace::trace_file *trace_;
  std::string_view call_text_;
  std::atomic<bool> under_way_{false};
};

// Sets, once for the process, the handlers through which `watch` sees the
// crashes: the fatal signals, or on Windows the unhandled exceptions. Each
// hands its crash on to what was there before.
void watch_crashes(const crash_watch &watch);

}  // namespace recorder

#endif  // RECORDER_CRASH_WATCH_H
