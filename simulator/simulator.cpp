/*
 * Carries out the wheel operations once the header's call() has looked up this call's scripted
 * answer in answer_ and checked the contract. The functions here run only for calls that were not
 * refused, so they use answer_ without a null check. Reads hand the whole answer to the wheel
 * model, while homes and moves reach the model only on result 0. Device lists stay owned by
 * live_lists_ from enumeration until they are freed.
 */
#include "simulator/simulator.h"

#include <algorithm>
#include <utility>

namespace simulator {

// wheel_ keeps a reference to setup_, not to the moved-from parameter, so setup_ must stay
// declared before it and live as long.
simulated_library::simulated_library(scenario::setup setup, trace_sink trace)
    : setup_(std::move(setup)),
      trace_(std::move(trace)),
      wheel_(setup_),
      contract_(setup_.description.filter_count) {}

const scenario::call_answer &simulated_library::scripted(zelm_operation op) {
  static const scenario::call_answer unscripted;
  const auto index = static_cast<std::size_t>(op);
  const scenario::scripted_calls &calls = setup_.results[index];
  // Counts from 1 and before the contract check, so refused calls use up a number too: an answer
  // keyed 3 goes to the third call of this operation alone.
  const auto found = calls.find(++calls_[index]);
  return found == calls.end() ? unscripted : found->second;
}

// ---- Device lists ----------------------------------------------------------

wheel_info *simulated_library::perform_enumerate_wheels() {
  if (setup_.devices.empty()) return nullptr;
  device_list list;
  for (const scenario::device_entry &device : setup_.devices) {
    const std::wstring &serial = device.serial_number;
    // A null serial still takes a slot. Otherwise the array starts zeroed and has one element to
    // spare, so "AB" gets three and ends in a terminator without writing one.
    list.serials.push_back(device.null_serial
                               ? nullptr
                               : std::make_unique<wchar_t[]>(serial.size() + 1));
    if (!device.null_serial)
      std::copy(serial.begin(), serial.end(), list.serials.back().get());
    list.entries.push_back(std::make_unique<wheel_info>(
        wheel_info{device.type_id_1, device.type_id_2, list.serials.back().get(),
                   nullptr}));
    // Entries are allocated one by one, so these links survive growth of the vector.
    if (list.entries.size() > 1)
      list.entries[list.entries.size() - 2]->next = list.entries.back().get();
  }
  wheel_info *const head = list.entries.front().get();
  live_lists_.push_back(std::move(list));
  return head;
}

std::int32_t simulated_library::perform_wheels_free_enumeration(wheel_info *head) {
  // Destroys the entries and their serials whatever result is scripted. head must belong to a list
  // still held, as erase needs an element to remove.
  live_lists_.erase(std::find_if(live_lists_.begin(), live_lists_.end(),
                                 [&](const device_list &list) {
                                   return list.entries.front().get() == head;
                                 }));
  return answer_->result;
}

// ---- Opening and closing ---------------------------------------------------

wheel_handle simulated_library::perform_open_zelm(std::uint16_t /*type_id_1*/,
                                          std::uint16_t /*type_id_2*/,
                                          const wchar_t * /*serial_number*/) {
  return setup_.open_fails ? nullptr : &wheel_;
}

std::int32_t simulated_library::perform_close_zelm(wheel_handle /*wheel*/) {
  // The model is left alone, so a running motion carries on across a close and a later open.
  return answer_->result;
}

std::int32_t simulated_library::perform_exit_zelm() { return answer_->result; }

// ---- Reads -----------------------------------------------------------------

std::int32_t simulated_library::perform_get_zelm_status(wheel_handle /*wheel*/,
                                                wheel_status *status) {
  wheel_.model.answer_status(*status, *answer_, clock::now());
  return answer_->result;
}

std::int32_t simulated_library::perform_get_zelm_description(
    wheel_handle /*wheel*/, wheel_description *description) {
  wheel_.model.answer_description(*description, *answer_);
  return answer_->result;
}

std::int32_t simulated_library::perform_read_wheel_names_zelm(wheel_handle /*wheel*/,
                                                      wheel_name_table *names) {
  wheel_.model.read_wheel_names(*names, *answer_);
  return answer_->result;
}

std::int32_t simulated_library::perform_read_filter_names_zelm(
    wheel_handle /*wheel*/, std::uint8_t wheel_letter, filter_name_table *names) {
  wheel_.model.read_filter_names(wheel_letter, *names, *answer_);
  return answer_->result;
}

// ---- Commands --------------------------------------------------------------

std::int32_t simulated_library::perform_clear_error_zelm(wheel_handle /*wheel*/) {
  // The wheel reports the scenario's error whatever is cleared.
  return answer_->result;
}

std::int32_t simulated_library::perform_home_zelm(wheel_handle /*wheel*/) {
  // Any nonzero result, even a positive one, starts no motion.
  if (answer_->result == 0) wheel_.model.home(clock::now(), *answer_);
  return answer_->result;
}

std::int32_t simulated_library::perform_move_zelm(wheel_handle /*wheel*/,
                                          std::int32_t position) {
  if (answer_->result == 0)
    wheel_.model.move(static_cast<std::int16_t>(position), clock::now(),
                      *answer_);
  return answer_->result;
}

}  // namespace simulator
