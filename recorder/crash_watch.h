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

  // `text`: the call's crash line up to what ended it.
  void forwarding(std::string text) {
    text_ = std::move(text);
    under_way_.store(true, std::memory_order_release);
  }
  void returned() { under_way_.store(false, std::memory_order_release); }

  // From a crash's handler: the line, if a call is under way; nothing that
  // allocates or locks.
  void crashed(std::string_view what) const noexcept {
    if (under_way_.load(std::memory_order_acquire))
      trace_->write_in_crash(text_, what);
  }

 private:
  const trace::trace_file *trace_;
  std::string text_;  // not changed while a call is under way
  std::atomic<bool> under_way_{false};
};

// Sets, once for the process, the handlers through which `watch` sees the
// crashes: the fatal signals, or on Windows the unhandled exceptions. Each
// hands its crash on to what was there before.
void watch_crashes(const crash_watch &watch);

}  // namespace recorder

#endif  // RECORDER_CRASH_WATCH_H
