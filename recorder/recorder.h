// The recorder behind the operations: forwards each call to the real library
// unchanged, follows the caller's side of the contract with the simulator's
// own checks, and gives each call its trace lines: one before it is
// forwarded, so that a call that never returns is still named, and one with
// what it returned. A crash inside the real library gets the call's crash
// line instead, from the crash watch.
#ifndef RECORDER_RECORDER_H
#define RECORDER_RECORDER_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "contract/contract.h"
#include "interface/zelm.h"
#include "recorder/crash_watch.h"
#include "recorder/wheel_library.h"
#include "trace/call.h"
#include "trace/line.h"

namespace recorder {

// Takes each trace line, as the simulator's trace takes it.
using trace_sink = std::function<void(const std::string &line)>;

class forwarder {
 public:
  // `crashes`, if given, is told each call under way.
  forwarder(std::unique_ptr<wheel_library> library, trace_sink trace,
           crash_watch *crashes = nullptr)
      : library_(std::move(library)), trace_(std::move(trace)),
        crashes_(crashes) {}

  // Each operation, forwarded and traced.
  // NOLINTBEGIN(bugprone-macro-parentheses): the lists are spliced in whole
#define ZELM_RECORDER_MEMBER(name, result, parameters, arguments, bytes)      \
  result name parameters {                                                  \
    return record<zelm_operation_##name, result>(                           \
        [&] { return real().name arguments; }, std::make_tuple arguments);    \
  }
  ZELM_OPERATIONS(ZELM_RECORDER_MEMBER)
#undef ZELM_RECORDER_MEMBER
  // NOLINTEND(bugprone-macro-parentheses)

  // With no trace there is nothing to record: calls go to the real library
  // straight.
  [[nodiscard]] bool tracing() const { return static_cast<bool>(trace_); }
  // The real library, or none once it has turned out unusable.
  [[nodiscard]] wheel_library &real() {
    if (given_up_.load(std::memory_order_acquire)) return none_;
    return *library_;
  }

  // The real library turned out unusable after it was loaded (it leads back
  // into the recorder): the trace says why, and from now on every call fails
  // as with no wheel. Any thread may forward at once, so the switch is one
  // atomic flag; only the program's thread calls this.
  void give_up(std::string_view why) {
    if (trace_) trace_(trace::no_library_line(why));
    given_up_.store(true, std::memory_order_release);
  }
  [[nodiscard]] bool given_up() const {
    return given_up_.load(std::memory_order_acquire);
  }

 private:
  template <zelm_operation op, typename result, typename forward_call,
            typename... values>
  result record(forward_call &&forward, std::tuple<values...> given) {
    return std::apply(
        [&](values... arguments) {
          const char *const fault = contract_.fault<op>(arguments...);
          trace::call made = trace::call_of(op, contract_, arguments...);
          if (trace_) trace_(trace::calling_line(made));
          if (crashes_ != nullptr)
            crashes_->forwarding(
                trace::crash_line(trace::call_text(made), ""));
          const result value = forward();
          if (crashes_ != nullptr) crashes_->returned();
          contract_.template after<op>(fault, value, arguments...);
          trace::show_outcome(made, value, true, arguments...);
          if (fault != nullptr) made.fault = fault;
          if (trace_) trace_(trace::call_line(made));
          return value;
        },
        given);
  }

  std::unique_ptr<wheel_library> library_;
  no_library none_;
  std::atomic<bool> given_up_{false};
  trace_sink trace_;
  crash_watch *crashes_;
  contract::checker contract_;
};

}  // namespace recorder

#endif  // RECORDER_RECORDER_H
