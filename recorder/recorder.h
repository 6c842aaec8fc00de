// The recorder behind the twelve C operations: forwards each call to the
// real library unchanged, follows the caller's side of the contract with the
// simulator's own checks, and gives each call its trace line.
#ifndef RECORDER_RECORDER_H
#define RECORDER_RECORDER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "contract.h"
#include "wheel_library.h"
#include "zelm.h"

namespace zelm_recorder {

// Takes each call's line, as the simulator's trace takes it.
using trace_sink = std::function<void(const std::string &line)>;

class recorder {
 public:
  recorder(std::unique_ptr<wheel_library> library, trace_sink trace);

#define ZELM_RECORDER_MEMBER(name, result, parameters, arguments, bytes) \
  result name parameters;
  ZELM_OPERATIONS(ZELM_RECORDER_MEMBER)
#undef ZELM_RECORDER_MEMBER

  // With no trace there is nothing to record: calls go to the real library
  // straight.
  [[nodiscard]] bool tracing() const { return static_cast<bool>(trace_); }
  [[nodiscard]] wheel_library &real() const { return *library_; }

 private:
  // "<name>(<handle><arguments>)".
  std::string wheel_call(zelm_operation op, wheel_handle wheel,
                         std::string_view arguments = {}) const;
  void trace(const std::string &call, const std::string &result,
             const std::string &contents, const char *fault) const;

  std::unique_ptr<wheel_library> library_;
  trace_sink trace_;
  zelm_contract::contract contract_;
};

}  // namespace zelm_recorder

#endif  // RECORDER_RECORDER_H
