// The recorder behind the operations: forwards each call to the real library
// unchanged, follows the caller's side of the contract with the simulator's
// own checks, and gives each call its trace lines: one before it is
// forwarded, so that a call that never returns is still named, and one with
// what it returned. A crash inside the real library gets the call's crash
// line instead, from the crash watch.
#ifndef RECORDER_RECORDER_H
#define RECORDER_RECORDER_H

#include <atomic>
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
#include "trace/trace_file.h"

namespace recorder {


class forwarder {
 public:
  // `trace`, if given, takes each call's lines; `crashes`, if given, is
  // told each call under way.
  forwarder(std::unique_ptr<wheel_library> library, trace::line_writer *trace,
            crash_watch *crashes = nullptr)
      : library_(std::move(library)), trace_(trace), crashes_(crashes) {}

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
  [[nodiscard]] bool tracing() const { return trace_ != nullptr; }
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
    if (trace_ != nullptr) {
      trace_->begin_line() += trace::no_library_line(why);
      trace_->end_line(trace::line_kind::no_library);
    }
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
          // The lines are made in room kept from one call to the next.
          call_text_.clear();
          trace::append_call_text(call_text_, made);
          if (trace_ != nullptr) {
            std::string &line = trace_->begin_line();
            line += "calling: ";
            line += call_text_;
            trace_->end_line(trace::line_kind::calling);
          }
          if (crashes_ != nullptr) crashes_->forwarding(call_text_);
          const result value = forward();
          if (crashes_ != nullptr) crashes_->returned();
          contract_.template after<op>(fault, value, arguments...);
          trace::show_outcome(made, value, true, arguments...);
          if (fault != nullptr) made.fault = fault;
          if (trace_ != nullptr) {
            trace::append_call_line(trace_->begin_line(), made);
            trace_->end_line(trace::line_kind::call);
          }
          return value;
        },
        given);
  }

  std::unique_ptr<wheel_library> library_;
  no_library none_;
  std::atomic<bool> given_up_{false};
  trace::line_writer *trace_;
  crash_watch *crashes_;
  // The call at hand as its lines name it: only the program's thread
  // records, one call at a time.
  std::string call_text_;
  contract::checker contract_;
};

}  // namespace recorder

#endif  // RECORDER_RECORDER_H
