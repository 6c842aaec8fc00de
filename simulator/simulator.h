// The simulated library behind the twelve C operations: the device lists it
// hands out, the one wheel and scripted results; a call that breaks the
// contract is refused, and every call gets its trace line.
#ifndef SIMULATOR_SIMULATOR_H
#define SIMULATOR_SIMULATOR_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract.h"
#include "scenario.h"
#include "wheel_model.h"
#include "zelm.h"

// What a wheel_handle points at. It stays allocated after close_zelm, so that
// a call with a closed handle is told apart from one with a stray pointer.
struct zelm_wheel {
  explicit zelm_wheel(const zelm_sim::scenario &setup) : model(setup) {}
  zelm_sim::wheel_model model;
};

namespace zelm_sim {

// Takes each call's trace line: the call, " = ", the result, " -> " and what
// the call filled or returned, and for a call that breaks the contract " !! "
// and the reason.
using trace_sink = std::function<void(const std::string &call_and_result)>;

class simulator {
 public:
  simulator(scenario setup, trace_sink trace);
  simulator(const simulator &) = delete;
  simulator &operator=(const simulator &) = delete;

  wheel_info *enumerate_wheels();
  std::int32_t wheels_free_enumeration(wheel_info *head);
  wheel_handle open_zelm(std::uint16_t type_id_1, std::uint16_t type_id_2,
                         const wchar_t *serial_number);
  std::int32_t close_zelm(wheel_handle wheel);
  std::int32_t exit_zelm();
  std::int32_t get_zelm_status(wheel_handle wheel, wheel_status *status);
  std::int32_t get_zelm_description(wheel_handle wheel,
                                    wheel_description *description);
  std::int32_t clear_error_zelm(wheel_handle wheel);
  std::int32_t home_zelm(wheel_handle wheel);
  std::int32_t move_zelm(wheel_handle wheel, std::int32_t position);
  std::int32_t read_wheel_names_zelm(wheel_handle wheel,
                                     wheel_name_table *names);
  std::int32_t read_filter_names_zelm(wheel_handle wheel,
                                      std::uint8_t wheel_letter,
                                      filter_name_table *names);

 private:
  // A list handed out by enumerate_wheels: its entries, head first, and the
  // serial strings they point at.
  struct device_list {
    std::vector<std::unique_ptr<wheel_info>> entries;
    std::vector<std::unique_ptr<wchar_t[]>> serials;
  };

  // The answer scripted for this call of the operation: by default result 0
  // and what the wheel model gives.
  const call_answer &scripted(zelm_operation op);
  // Traces a call with a wheel: "<name>(<handle><arguments>) = <result>".
  // A call that breaks the contract returns -1 instead of its result.
  std::int32_t finish_wheel_call(zelm_operation op, wheel_handle wheel,
                                 const std::string &arguments,
                                 std::int32_t result,
                                 const std::string &contents,
                                 const char *fault);
  void trace(const std::string &call, const std::string &result,
             const std::string &contents, const char *fault);

  scenario setup_;
  trace_sink trace_;
  zelm_wheel wheel_;
  std::vector<device_list> live_lists_;
  zelm_contract::contract contract_;
  std::array<std::uint64_t, ZELM_OPERATION_COUNT> calls_{};
};

}  // namespace zelm_sim

#endif  // SIMULATOR_SIMULATOR_H
