// The caller's side of the wheel library's contract, followed from the calls
// and what they returned: which device lists are live, which have been
// freed, which wheel is open. The simulated library refuses a call that
// breaks it; the recorder forwards the call and marks its line. Both name
// handles and lists in the trace through it.
#ifndef CONTRACT_CONTRACT_H
#define CONTRACT_CONTRACT_H

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "interface/zelm.h"
#include "trace/call.h"

namespace contract {

// One array each, the same in every part of the program: a reason is told
// by its address (the simulator lets one through) as well as by its text.
namespace reason {
inline constexpr char not_the_open_wheel[] = "not the open wheel";
inline constexpr char wheel_closed[] = "wheel closed";
inline constexpr char list_freed[] = "device list freed";
inline constexpr char not_a_list_head[] = "not a list head";
inline constexpr char list_already_freed[] = "list already freed";
inline constexpr char null_record[] = "null record";
inline constexpr char foreign_serial[] = "serial is not the list's own string";
inline constexpr char position_out_of_range[] = "position out of range";
}  // namespace reason

class checker {
 public:
  // `filter_count`: the positions move_zelm takes before any description
  // has been read; none: any, until one has.
  explicit checker(std::optional<std::int16_t> filter_count = std::nullopt)
      : filter_count_(filter_count) {}

  // Why a call with these arguments breaks the contract, or nullptr; asked
  // before the call.
  [[nodiscard]] const char *wheel_fault(wheel_handle wheel) const;
  [[nodiscard]] const char *record_fault(wheel_handle wheel,
                                         const void *record) const;
  [[nodiscard]] const char *move_fault(wheel_handle wheel,
                                       std::int32_t position) const;
  [[nodiscard]] const char *free_fault(const wheel_info *head) const;
  // open_zelm: first list_fault(), then serial_fault() for a call that may
  // go ahead.
  [[nodiscard]] const char *list_fault() const;
  [[nodiscard]] const char *serial_fault(const wchar_t *serial) const;
  // Every list handed out has been freed: the caller is done with the
  // library until a new enumeration.
  [[nodiscard]] bool device_list_freed() const;

  // What the calls did, told after each one that did it.
  void listed(const wheel_info *head);
  void freed(const wheel_info *head);
  void opened(wheel_handle wheel);
  void closed();
  void described(const wheel_description &description);

  // Each operation's rule: why a call with these arguments breaks the
  // contract, or nullptr; asked before the call.
  template <zelm_operation op, typename... values>
  [[nodiscard]] const char *fault(values... arguments) const;
  // What a call did, told after it: `fault` is what fault() said of it.
  template <zelm_operation op, typename result, typename... values>
  void after(const char *fault, result value, values... arguments);

  // How the trace names a handle and a device-list pointer.
  [[nodiscard]] trace::handle_name name_of(wheel_handle wheel) const;
  [[nodiscard]] trace::list_name name_of(const wheel_info *entry) const;
  // After every list was freed a serial may point into freed memory.
  [[nodiscard]] bool serial_readable() const { return !device_list_freed(); }

 private:
  struct device_list {
    std::vector<const wheel_info *> entries;  // head first
    std::vector<const wchar_t *> serials;
  };

  std::vector<device_list> live_lists_;
  std::vector<const wheel_info *> freed_heads_;
  wheel_handle wheel_ = nullptr;  // the one open_zelm last returned
  bool open_ = false;
  std::optional<std::int16_t> filter_count_;
};

template <zelm_operation op, typename... values>
const char *checker::fault(values... arguments) const {
  const auto given = std::make_tuple(arguments...);
  if constexpr (op == zelm_operation_enumerate_wheels) {
    return nullptr;
  } else if constexpr (op == zelm_operation_wheels_free_enumeration) {
    return free_fault(std::get<0>(given));
  } else if constexpr (op == zelm_operation_open_zelm) {
    const char *const list_reason = list_fault();
    return list_reason != nullptr ? list_reason : serial_fault(std::get<2>(given));
  } else if constexpr (op == zelm_operation_exit_zelm) {
    return list_fault();
  } else if constexpr (op == zelm_operation_move_zelm) {
    return move_fault(std::get<0>(given), std::get<1>(given));
  } else if constexpr ((trace::is_record_v<values> || ...)) {
    // A call on the wheel that fills a record: the last argument.
    return record_fault(std::get<0>(given),
                        std::get<sizeof...(values) - 1>(given));
  } else {
    return wheel_fault(std::get<0>(given));
  }
}

template <zelm_operation op, typename result, typename... values>
void checker::after(const char *fault, result value, values... arguments) {
  const auto given = std::make_tuple(arguments...);
  if constexpr (op == zelm_operation_enumerate_wheels) {
    listed(value);
  } else if constexpr (op == zelm_operation_wheels_free_enumeration) {
    if (fault == nullptr) freed(std::get<0>(given));
  } else if constexpr (op == zelm_operation_open_zelm) {
    opened(value);
  } else if constexpr (op == zelm_operation_close_zelm) {
    if (fault == nullptr) closed();
  } else if constexpr (op == zelm_operation_get_zelm_description) {
    if (std::get<1>(given) != nullptr && value >= 0)
      described(*std::get<1>(given));
  }
  static_cast<void>(given);
}

}  // namespace contract

#endif  // CONTRACT_CONTRACT_H
