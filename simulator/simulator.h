// The simulated library behind the C operations: the device lists it
// hands out, the one wheel and scripted results; a call that breaks the
// contract is refused, and every call gets its trace line.
#ifndef SIMULATOR_SIMULATOR_H
#define SIMULATOR_SIMULATOR_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "contract/contract.h"
#include "contract/failed_call.h"
#include "interface/zelm.h"
#include "scenario/scenario.h"
#include "simulator/wheel_model.h"
#include "trace/call.h"
#include "trace/line.h"

// What a wheel_handle points at. It stays allocated after close_zelm, so that
// a call with a closed handle is told apart from one with a stray pointer.
struct zelm_wheel {
  explicit zelm_wheel(const scenario::setup &setup) : model(setup) {}
  simulator::wheel_model model;
};

namespace simulator {

// Takes each call's trace line: the call, " = ", the result, " -> " and what
// the call filled or returned, and for a call that breaks the contract " !! "
// and the reason.
using trace_sink = std::function<void(const std::string &call_and_result)>;

class simulated_library {
 public:
  simulated_library(scenario::setup setup, trace_sink trace);
  simulated_library(const simulated_library &) = delete;
  simulated_library &operator=(const simulated_library &) = delete;

  // Each operation: counted, checked against the contract, carried out
  // unless it breaks it, and traced.
  // NOLINTBEGIN(bugprone-macro-parentheses): the lists are spliced in whole
#define ZELM_SIMULATOR_MEMBER(name, result, parameters, arguments, bytes)     \
  result name parameters {                                                  \
    return call<zelm_operation_##name, result>(                             \
        [&] { return perform_##name arguments; }, std::make_tuple arguments); \
  }
  ZELM_OPERATIONS(ZELM_SIMULATOR_MEMBER)
#undef ZELM_SIMULATOR_MEMBER
  // NOLINTEND(bugprone-macro-parentheses)

 private:
  // A list handed out by enumerate_wheels: its entries, head first, and the
  // serial strings they point at.
  struct device_list {
    std::vector<std::unique_ptr<wheel_info>> entries;
    std::vector<std::unique_ptr<wchar_t[]>> serials;
  };

  // What each operation does with a call that keeps the contract, answering
  // as answer_ (this call's scripted answer) says.
#define ZELM_SIMULATOR_PERFORM(name, result, parameters, arguments, bytes) \
  result perform_##name parameters;
  ZELM_OPERATIONS(ZELM_SIMULATOR_PERFORM)
#undef ZELM_SIMULATOR_PERFORM

  template <zelm_operation op, typename result, typename performer,
            typename... values>
  result call(performer &&perform, std::tuple<values...> given) {
    return std::apply(
        [&](values... arguments) {
          answer_ = &scripted(op);
          const char *const fault = contract_.fault<op>(arguments...);
          // A serial that is not the list's own is marked; the open goes on.
          const bool refused =
              fault != nullptr && fault != contract::reason::foreign_serial;
          trace::call made;
          if (trace_) made = trace::call_of(op, contract_, arguments...);
          const result value =
              refused ? contract::failed_result<result>() : perform();
          contract_.template after<op>(fault, value, arguments...);
          if (trace_) {
            trace::show_outcome(made, value, !refused, arguments...);
            if (fault != nullptr) made.fault = fault;
            trace_(trace::call_line(made));
          }
          return value;
        },
        given);
  }

  // The answer scripted for this call of the operation: by default result 0
  // and what the wheel model gives. Counts every call.
  const scenario::call_answer &scripted(zelm_operation op);

  scenario::setup setup_;
  trace_sink trace_;
  zelm_wheel wheel_;
  std::vector<device_list> live_lists_;
  contract::checker contract_;
  std::array<std::uint64_t, ZELM_OPERATION_COUNT> calls_{};
  const scenario::call_answer *answer_ = nullptr;
};

}  // namespace simulator

#endif  // SIMULATOR_SIMULATOR_H
