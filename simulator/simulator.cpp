#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zelm_sim {

namespace {

constexpr std::int32_t refused = -1;

constexpr const char *not_the_open_wheel = "not the open wheel";
constexpr const char *wheel_closed = "wheel closed";
constexpr const char *list_freed = "device list freed";
constexpr const char *not_a_list_head = "not a list head";
constexpr const char *list_already_freed = "list already freed";
constexpr const char *null_record = "null record";
constexpr const char *foreign_serial = "serial is not the list's own string";
constexpr const char *position_out_of_range = "position out of range";

std::string hex_word(std::uint16_t word) {
  char text[8];
  static_cast<void>(
      std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(word)));
  return text;
}

bool is_printable(std::uint32_t code) { return code >= 0x20 && code < 0x7f; }

std::uint32_t code_unit(wchar_t unit) {
  // wchar_t is 16 bits unsigned on Windows, 32 bits signed elsewhere.
  return static_cast<std::uint32_t>(unit) &
         (sizeof(wchar_t) == 2 ? 0xFFFFU : 0xFFFFFFFFU);
}

// The code point at `at`, joining a UTF-16 surrogate pair; advances `at`.
std::uint32_t next_code_point(const wchar_t *text, std::size_t &at) {
  const std::uint32_t unit = code_unit(text[at++]);
  if (sizeof(wchar_t) != 2 || unit < 0xD800 || unit > 0xDBFF) return unit;
  const std::uint32_t low = code_unit(text[at]);
  if (low < 0xDC00 || low > 0xDFFF) return unit;
  ++at;
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// L"..." as C would write it: printable ASCII as it is, the rest escaped.
std::string quoted_serial(const wchar_t *serial) {
  if (serial == nullptr) return "null";
  std::string text = "L\"";
  for (std::size_t at = 0; serial[at] != L'\0';) {
    const std::uint32_t code = next_code_point(serial, at);
    if (code == '"' || code == '\\') {
      text += '\\';
      text += static_cast<char>(code);
    } else if (is_printable(code)) {
      text += static_cast<char>(code);
    } else {
      char escape[16];
      if (code <= 0xFFFF)
        static_cast<void>(std::snprintf(escape, sizeof escape, "\\u%04x",
                                        static_cast<unsigned>(code)));
      else
        static_cast<void>(std::snprintf(escape, sizeof escape, "\\U%08x",
                                        static_cast<unsigned>(code)));
      text += escape;
    }
  }
  return text + "\"";
}

std::string letter_text(std::uint8_t letter) {
  char text[8];
  if (is_printable(letter) && letter != '\'' && letter != '\\')
    static_cast<void>(std::snprintf(text, sizeof text, "'%c'", letter));
  else
    static_cast<void>(std::snprintf(text, sizeof text, "0x%02x",
                                    static_cast<unsigned>(letter)));
  return text;
}

}  // namespace

simulator::simulator(scenario setup, trace_sink trace)
    : setup_(std::move(setup)), trace_(std::move(trace)), wheel_(setup_) {}

// ---- Device lists ----------------------------------------------------------

wheel_info *simulator::enumerate_wheels() {
  wheel_info *head = nullptr;
  if (!setup_.devices.empty()) {
    device_list list;
    for (const device_entry &device : setup_.devices) {
      const std::wstring &serial = device.serial_number;
      list.serials.push_back(std::make_unique<wchar_t[]>(serial.size() + 1));
      std::copy(serial.begin(), serial.end(), list.serials.back().get());
      list.entries.push_back(std::make_unique<wheel_info>(
          wheel_info{device.type_id_1, device.type_id_2,
                     list.serials.back().get(), nullptr}));
      if (list.entries.size() > 1)
        list.entries[list.entries.size() - 2]->next = list.entries.back().get();
    }
    head = list.entries.front().get();
    // A freed head's address may come back in a new list: it is that now.
    for (const auto &entry : list.entries)
      freed_heads_.erase(
          std::remove(freed_heads_.begin(), freed_heads_.end(), entry.get()),
          freed_heads_.end());
    live_lists_.push_back(std::move(list));
  }
  trace("enumerate_wheels()", head == nullptr ? "null" : "list", nullptr);
  return head;
}

std::int32_t simulator::wheels_free_enumeration(wheel_info *head) {
  std::int32_t result = scripted(zelm_operation_wheels_free_enumeration).result;
  const std::string call = "wheels_free_enumeration(" + list_text(head) + ")";
  const auto live = std::find_if(live_lists_.begin(), live_lists_.end(),
                                 [&](const device_list &list) {
                                   return list.entries.front().get() == head;
                                 });
  const char *fault = nullptr;
  if (live != live_lists_.end()) {
    live_lists_.erase(live);
    freed_heads_.push_back(head);
  } else {
    const bool freed =
        head != nullptr && std::find(freed_heads_.begin(), freed_heads_.end(),
                                     head) != freed_heads_.end();
    fault = freed ? list_already_freed : not_a_list_head;
    result = refused;
  }
  trace(call, std::to_string(result), fault);
  return result;
}

// Once every list handed out has been freed, the caller is done with the
// library; only a new enumeration starts again.
bool simulator::device_list_freed() const {
  return live_lists_.empty() && !freed_heads_.empty();
}

bool simulator::is_live_serial(const wchar_t *serial) const {
  return std::any_of(
      live_lists_.begin(), live_lists_.end(), [&](const device_list &list) {
        return std::any_of(
            list.serials.begin(), list.serials.end(),
            [&](const auto &own) { return own.get() == serial; });
      });
}

// ---- Opening and closing ---------------------------------------------------

wheel_handle simulator::open_zelm(std::uint16_t type_id_1,
                                  std::uint16_t type_id_2,
                                  const wchar_t *serial_number) {
  const std::string words =
      hex_word(type_id_1) + ", " + hex_word(type_id_2) + ", ";
  if (device_list_freed()) {
    // The serial may point into the freed list: it is not read.
    trace("open_zelm(" + words + "unread)", "null", list_freed);
    return nullptr;
  }
  const char *fault = is_live_serial(serial_number) ? nullptr : foreign_serial;
  wheel_handle opened = nullptr;
  if (!setup_.open_fails) {
    wheel_.handed_out = true;
    wheel_.open = true;
    opened = &wheel_;
  }
  trace("open_zelm(" + words + quoted_serial(serial_number) + ")",
        opened == nullptr ? "null" : "wheel", fault);
  return opened;
}

std::int32_t simulator::close_zelm(wheel_handle wheel) {
  const std::int32_t result = scripted(zelm_operation_close_zelm).result;
  const char *fault = wheel_fault(wheel);
  if (fault == nullptr) wheel_.open = false;
  return finish_wheel_call(zelm_operation_close_zelm, wheel, "", result, fault);
}

std::int32_t simulator::exit_zelm() {
  std::int32_t result = scripted(zelm_operation_exit_zelm).result;
  const char *fault = device_list_freed() ? list_freed : nullptr;
  if (fault != nullptr) result = refused;
  trace("exit_zelm()", std::to_string(result), fault);
  return result;
}

// ---- Reads -----------------------------------------------------------------

std::int32_t simulator::get_zelm_status(wheel_handle wheel,
                                        wheel_status *status) {
  const call_answer &answer = scripted(zelm_operation_get_zelm_status);
  const std::int32_t result = answer.result;
  const char *fault = record_fault(wheel, status);
  if (fault == nullptr)
    wheel_.model.answer_status(*status, answer, clock::now());
  return finish_wheel_call(zelm_operation_get_zelm_status, wheel, "", result,
                           fault);
}

std::int32_t simulator::get_zelm_description(wheel_handle wheel,
                                             wheel_description *description) {
  const call_answer &answer = scripted(zelm_operation_get_zelm_description);
  const std::int32_t result = answer.result;
  const char *fault = record_fault(wheel, description);
  if (fault == nullptr) wheel_.model.answer_description(*description, answer);
  return finish_wheel_call(zelm_operation_get_zelm_description, wheel, "",
                           result, fault);
}

std::int32_t simulator::read_wheel_names_zelm(wheel_handle wheel,
                                              wheel_name_table *names) {
  const call_answer &answer = scripted(zelm_operation_read_wheel_names_zelm);
  const std::int32_t result = answer.result;
  const char *fault = record_fault(wheel, names);
  if (fault == nullptr) wheel_.model.read_wheel_names(*names, answer);
  return finish_wheel_call(zelm_operation_read_wheel_names_zelm, wheel, "",
                           result, fault);
}

std::int32_t simulator::read_filter_names_zelm(wheel_handle wheel,
                                               std::uint8_t wheel_letter,
                                               filter_name_table *names) {
  const call_answer &answer = scripted(zelm_operation_read_filter_names_zelm);
  const std::int32_t result = answer.result;
  const char *fault = record_fault(wheel, names);
  if (fault == nullptr)
    wheel_.model.read_filter_names(wheel_letter, *names, answer);
  return finish_wheel_call(zelm_operation_read_filter_names_zelm, wheel,
                           ", " + letter_text(wheel_letter), result, fault);
}

// ---- Commands --------------------------------------------------------------

std::int32_t simulator::clear_error_zelm(wheel_handle wheel) {
  // The wheel reports the scenario's error whatever is cleared.
  return finish_wheel_call(zelm_operation_clear_error_zelm, wheel, "",
                           scripted(zelm_operation_clear_error_zelm).result,
                           wheel_fault(wheel));
}

std::int32_t simulator::home_zelm(wheel_handle wheel) {
  const call_answer &answer = scripted(zelm_operation_home_zelm);
  const std::int32_t result = answer.result;
  const char *fault = wheel_fault(wheel);
  if (fault == nullptr && result == 0) wheel_.model.home(clock::now(), answer);
  return finish_wheel_call(zelm_operation_home_zelm, wheel, "", result, fault);
}

std::int32_t simulator::move_zelm(wheel_handle wheel, std::int32_t position) {
  const call_answer &answer = scripted(zelm_operation_move_zelm);
  const std::int32_t result = answer.result;
  const char *fault = wheel_fault(wheel);
  if (fault == nullptr && !wheel_.model.position_in_range(position))
    fault = position_out_of_range;
  if (fault == nullptr && result == 0)
    wheel_.model.move(static_cast<std::int16_t>(position), clock::now(),
                      answer);
  return finish_wheel_call(zelm_operation_move_zelm, wheel,
                           ", " + std::to_string(position), result, fault);
}

// ---- Checks, results and the trace
// -------------------------------------------

const call_answer &simulator::scripted(zelm_operation op) {
  static const call_answer unscripted;
  const auto index = static_cast<std::size_t>(op);
  const scripted_calls &calls = setup_.results[index];
  const auto found = calls.find(++calls_[index]);
  return found == calls.end() ? unscripted : found->second;
}

const char *simulator::wheel_fault(const zelm_wheel *wheel) const {
  if (device_list_freed()) return list_freed;
  if (wheel != &wheel_ || !wheel_.handed_out) return not_the_open_wheel;
  if (!wheel_.open) return wheel_closed;
  return nullptr;
}

const char *simulator::record_fault(wheel_handle wheel,
                                    const void *record) const {
  const char *fault = wheel_fault(wheel);
  if (fault == nullptr && record == nullptr) return null_record;
  return fault;
}

std::string simulator::handle_text(const zelm_wheel *wheel) const {
  if (wheel == nullptr) return "null";
  return wheel == &wheel_ && wheel_.handed_out ? "wheel" : "unknown";
}

std::string simulator::list_text(const wheel_info *entry) const {
  if (entry == nullptr) return "null";
  for (const device_list &list : live_lists_) {
    for (std::size_t index = 0; index < list.entries.size(); ++index) {
      if (list.entries[index].get() != entry) continue;
      return index == 0 ? "list" : "list entry " + std::to_string(index + 1);
    }
  }
  const bool freed = std::find(freed_heads_.begin(), freed_heads_.end(),
                               entry) != freed_heads_.end();
  return freed ? "list" : "unknown";
}

std::int32_t simulator::finish_wheel_call(zelm_operation op, wheel_handle wheel,
                                          const std::string &arguments,
                                          std::int32_t result,
                                          const char *fault) {
  if (fault != nullptr) result = refused;
  trace(std::string(operation_name(op)) + "(" + handle_text(wheel) + arguments +
            ")",
        std::to_string(result), fault);
  return result;
}

void simulator::trace(const std::string &call, const std::string &result,
                      const char *fault) {
  if (!trace_) return;
  std::string line = call + " = " + result;
  if (fault != nullptr) line += std::string(" !! ") + fault;
  trace_(line);
}

}  // namespace zelm_sim
