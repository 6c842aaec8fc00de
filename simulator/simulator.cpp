#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "trace_format.h"

namespace zelm_sim {

using zelm_trace::hex_word;
using zelm_trace::letter_text;
using zelm_trace::serial_text;

namespace {

constexpr std::int32_t refused = -1;

}  // namespace

simulator::simulator(scenario setup, trace_sink trace)
    : setup_(std::move(setup)),
      trace_(std::move(trace)),
      wheel_(setup_),
      contract_(setup_.description.filter_count) {}

// ---- Device lists ----------------------------------------------------------

wheel_info *simulator::enumerate_wheels() {
  wheel_info *head = nullptr;
  if (!setup_.devices.empty()) {
    device_list list;
    for (const device_entry &device : setup_.devices) {
      const std::wstring &serial = device.serial_number;
      list.serials.push_back(
          device.null_serial ? nullptr
                             : std::make_unique<wchar_t[]>(serial.size() + 1));
      if (!device.null_serial)
        std::copy(serial.begin(), serial.end(), list.serials.back().get());
      list.entries.push_back(std::make_unique<wheel_info>(
          wheel_info{device.type_id_1, device.type_id_2,
                     list.serials.back().get(), nullptr}));
      if (list.entries.size() > 1)
        list.entries[list.entries.size() - 2]->next = list.entries.back().get();
    }
    head = list.entries.front().get();
    live_lists_.push_back(std::move(list));
    contract_.listed(head);
  }
  trace("enumerate_wheels()", head == nullptr ? "null" : "list",
        trace_ ? zelm_trace::device_list_text(head) : "", nullptr);
  return head;
}

std::int32_t simulator::wheels_free_enumeration(wheel_info *head) {
  std::int32_t result = scripted(zelm_operation_wheels_free_enumeration).result;
  const std::string call =
      "wheels_free_enumeration(" + contract_.list_text(head) + ")";
  const char *const fault = contract_.free_fault(head);
  if (fault == nullptr) {
    live_lists_.erase(std::find_if(live_lists_.begin(), live_lists_.end(),
                                   [&](const device_list &list) {
                                     return list.entries.front().get() == head;
                                   }));
    contract_.freed(head);
  } else {
    result = refused;
  }
  trace(call, std::to_string(result), "", fault);
  return result;
}

// ---- Opening and closing ---------------------------------------------------

wheel_handle simulator::open_zelm(std::uint16_t type_id_1,
                                  std::uint16_t type_id_2,
                                  const wchar_t *serial_number) {
  const std::string words =
      hex_word(type_id_1) + ", " + hex_word(type_id_2) + ", ";
  if (const char *fault = contract_.list_fault()) {
    // The serial may point into the freed list: it is not read.
    trace("open_zelm(" + words + "unread)", "null", "", fault);
    return nullptr;
  }
  const char *const fault = contract_.serial_fault(serial_number);
  wheel_handle opened = nullptr;
  if (!setup_.open_fails) {
    opened = &wheel_;
    contract_.opened(opened);
  }
  trace("open_zelm(" + words + serial_text(serial_number) + ")",
        opened == nullptr ? "null" : "wheel", "", fault);
  return opened;
}

std::int32_t simulator::close_zelm(wheel_handle wheel) {
  const std::int32_t result = scripted(zelm_operation_close_zelm).result;
  const char *const fault = contract_.wheel_fault(wheel);
  if (fault == nullptr) contract_.closed();
  return finish_wheel_call(zelm_operation_close_zelm, wheel, "", result, "",
                           fault);
}

std::int32_t simulator::exit_zelm() {
  std::int32_t result = scripted(zelm_operation_exit_zelm).result;
  const char *const fault = contract_.list_fault();
  if (fault != nullptr) result = refused;
  trace("exit_zelm()", std::to_string(result), "", fault);
  return result;
}

// ---- Reads -----------------------------------------------------------------

std::int32_t simulator::get_zelm_status(wheel_handle wheel,
                                        wheel_status *status) {
  const call_answer &answer = scripted(zelm_operation_get_zelm_status);
  const std::int32_t result = answer.result;
  const char *const fault = contract_.record_fault(wheel, status);
  std::string contents;
  if (fault == nullptr)
    wheel_.model.answer_status(*status, answer, clock::now());
  if (trace_ && fault == nullptr && result >= 0)
    contents = zelm_trace::status_text(*status);
  return finish_wheel_call(zelm_operation_get_zelm_status, wheel, "", result,
                           contents, fault);
}

std::int32_t simulator::get_zelm_description(wheel_handle wheel,
                                             wheel_description *description) {
  const call_answer &answer = scripted(zelm_operation_get_zelm_description);
  const std::int32_t result = answer.result;
  const char *const fault = contract_.record_fault(wheel, description);
  std::string contents;
  if (fault == nullptr) wheel_.model.answer_description(*description, answer);
  if (fault == nullptr && result >= 0) {
    contract_.described(*description);
    if (trace_) contents = zelm_trace::description_text(*description);
  }
  return finish_wheel_call(zelm_operation_get_zelm_description, wheel, "",
                           result, contents, fault);
}

std::int32_t simulator::read_wheel_names_zelm(wheel_handle wheel,
                                              wheel_name_table *names) {
  const call_answer &answer = scripted(zelm_operation_read_wheel_names_zelm);
  const std::int32_t result = answer.result;
  const char *const fault = contract_.record_fault(wheel, names);
  std::string contents;
  if (fault == nullptr) {
    wheel_.model.read_wheel_names(*names, answer);
    if (trace_)
      contents =
          zelm_trace::name_slots_text(names->names, ZELM_WHEEL_NAME_SLOTS);
  }
  return finish_wheel_call(zelm_operation_read_wheel_names_zelm, wheel, "",
                           result, contents, fault);
}

std::int32_t simulator::read_filter_names_zelm(wheel_handle wheel,
                                               std::uint8_t wheel_letter,
                                               filter_name_table *names) {
  const call_answer &answer = scripted(zelm_operation_read_filter_names_zelm);
  const std::int32_t result = answer.result;
  const char *const fault = contract_.record_fault(wheel, names);
  std::string contents;
  if (fault == nullptr) {
    wheel_.model.read_filter_names(wheel_letter, *names, answer);
    if (trace_)
      contents =
          zelm_trace::name_slots_text(names->names, ZELM_FILTER_NAME_SLOTS);
  }
  return finish_wheel_call(zelm_operation_read_filter_names_zelm, wheel,
                           ", " + letter_text(wheel_letter), result, contents,
                           fault);
}

// ---- Commands --------------------------------------------------------------

std::int32_t simulator::clear_error_zelm(wheel_handle wheel) {
  // The wheel reports the scenario's error whatever is cleared.
  return finish_wheel_call(zelm_operation_clear_error_zelm, wheel, "",
                           scripted(zelm_operation_clear_error_zelm).result, "",
                           contract_.wheel_fault(wheel));
}

std::int32_t simulator::home_zelm(wheel_handle wheel) {
  const call_answer &answer = scripted(zelm_operation_home_zelm);
  const std::int32_t result = answer.result;
  const char *const fault = contract_.wheel_fault(wheel);
  if (fault == nullptr && result == 0) wheel_.model.home(clock::now(), answer);
  return finish_wheel_call(zelm_operation_home_zelm, wheel, "", result, "",
                           fault);
}

std::int32_t simulator::move_zelm(wheel_handle wheel, std::int32_t position) {
  const call_answer &answer = scripted(zelm_operation_move_zelm);
  const std::int32_t result = answer.result;
  const char *const fault = contract_.move_fault(wheel, position);
  if (fault == nullptr && result == 0)
    wheel_.model.move(static_cast<std::int16_t>(position), clock::now(),
                      answer);
  return finish_wheel_call(zelm_operation_move_zelm, wheel,
                           ", " + std::to_string(position), result, "", fault);
}

// ---- Results and the trace -------------------------------------------------

const call_answer &simulator::scripted(zelm_operation op) {
  static const call_answer unscripted;
  const auto index = static_cast<std::size_t>(op);
  const scripted_calls &calls = setup_.results[index];
  const auto found = calls.find(++calls_[index]);
  return found == calls.end() ? unscripted : found->second;
}

std::int32_t simulator::finish_wheel_call(zelm_operation op, wheel_handle wheel,
                                          const std::string &arguments,
                                          std::int32_t result,
                                          const std::string &contents,
                                          const char *fault) {
  if (fault != nullptr) result = refused;
  trace(std::string(zelm_operation_name(op)) + "(" + contract_.handle_text(wheel) +
            arguments + ")",
        std::to_string(result), contents, fault);
  return result;
}

void simulator::trace(const std::string &call, const std::string &result,
                      const std::string &contents, const char *fault) {
  if (!trace_) return;
  trace_(zelm_trace::call_line(call, result, contents, fault));
}

}  // namespace zelm_sim
