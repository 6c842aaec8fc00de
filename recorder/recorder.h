// The recorder behind the operations: forwards each call to the real library
// unchanged, follows the caller's side of the contract with the simulator's
// own checks, and gives each call its trace lines: one before it is
// forwarded, so that a call that never returns is still named, and one with
// what it returned.
#ifndef RECORDER_RECORDER_H
#define RECORDER_RECORDER_H

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "call.h"
#include "contract.h"
#include "line.h"
#include "wheel_library.h"
#include "zelm.h"

namespace zelm_recorder {

// Takes each trace line, as the simulator's trace takes it.
using trace_sink = std::function<void(const std::string &line)>;

class recorder {
 public:
  recorder(std::unique_ptr<wheel_library> library, trace_sink trace)
      : library_(std::move(library)), trace_(std::move(trace)) {}

  // Each operation, forwarded and traced.
  // NOLINTBEGIN(bugprone-macro-parentheses): the lists are spliced in whole
#define ZELM_RECORDER_MEMBER(name, result, parameters, arguments, bytes)      \
  result name parameters {                                                  \
    return record<zelm_operation_##name, result>(                           \
        [&] { return library_->name arguments; }, std::make_tuple arguments); \
  }
  ZELM_OPERATIONS(ZELM_RECORDER_MEMBER)
#undef ZELM_RECORDER_MEMBER
  // NOLINTEND(bugprone-macro-parentheses)

  // With no trace there is nothing to record: calls go to the real library
  // straight.
  [[nodiscard]] bool tracing() const { return static_cast<bool>(trace_); }
  [[nodiscard]] wheel_library &real() const { return *library_; }

 private:
  template <zelm_operation op, typename result, typename forwarder,
            typename... values>
  result record(forwarder &&forward, std::tuple<values...> given) {
    return std::apply(
        [&](values... arguments) {
          const char *const fault = contract_.fault<op>(arguments...);
          zelm_trace::call made = zelm_trace::call_of(op, contract_, arguments...);
          if (trace_) trace_(zelm_trace::calling_line(made));
          const result value = forward();
          contract_.template after<op>(fault, value, arguments...);
          zelm_trace::show_outcome(made, value, true, arguments...);
          if (fault != nullptr) made.fault = fault;
          if (trace_) trace_(zelm_trace::call_line(made));
          return value;
        },
        given);
  }

  std::unique_ptr<wheel_library> library_;
  trace_sink trace_;
  zelm_contract::contract contract_;
};

}  // namespace zelm_recorder

#endif  // RECORDER_RECORDER_H
