// The caller's side of the wheel library's contract, followed from the calls
// and what they returned: which device lists are live, which have been
// freed, which wheel is open. The simulated library refuses a call that
// breaks it; the recorder forwards the call and marks its line. Both name
// handles and lists in the trace through it.
#ifndef CONTRACT_CONTRACT_H
#define CONTRACT_CONTRACT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelm.h"

namespace zelm_contract {

namespace reason {
constexpr const char *not_the_open_wheel = "not the open wheel";
constexpr const char *wheel_closed = "wheel closed";
constexpr const char *list_freed = "device list freed";
constexpr const char *not_a_list_head = "not a list head";
constexpr const char *list_already_freed = "list already freed";
constexpr const char *null_record = "null record";
constexpr const char *foreign_serial = "serial is not the list's own string";
constexpr const char *position_out_of_range = "position out of range";
}  // namespace reason

class contract {
 public:
  // `filter_count`: the positions move_zelm takes before any description
  // has been read; none: any, until one has.
  explicit contract(std::optional<std::int16_t> filter_count = std::nullopt)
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

  // The trace's names: "wheel", "null", "unknown"; "list", "list entry N".
  [[nodiscard]] std::string handle_text(wheel_handle wheel) const;
  [[nodiscard]] std::string list_text(const wheel_info *entry) const;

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

}  // namespace zelm_contract

#endif  // CONTRACT_CONTRACT_H
