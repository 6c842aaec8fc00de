/*
 * Forwards each operation to the real library with its arguments unchanged and hands the library's
 * result back to the caller. The call's text and its contract fault are worked out before the
 * library runs, because the call may free, close or overwrite what they describe. Afterwards the
 * contract's state is brought up to date where the operation changes it, and one line goes to the
 * trace. A fault is only reported in that line: it neither stops the call nor alters the result.
 * The line is made after the library returns, so a call that never returns leaves none.
 */
#include "recorder.h"

#include <utility>

#include "trace_format.h"

namespace zelm_recorder {

using zelm_trace::hex_word;

recorder::recorder(std::unique_ptr<wheel_library> library, trace_sink trace)
    : library_(std::move(library)), trace_(std::move(trace)) {}

// Joins the operation's name, an opening bracket, the handle's text, `arguments` and the closing
// bracket. Further arguments must bring their own separator: for position 3, move_zelm passes ",
// 3", which lands directly after the handle.
std::string recorder::wheel_call(zelm_operation op, wheel_handle wheel,
                                 std::string_view arguments) const {
  std::string call = zelm_trace::operation_name(op);
  call += "(" + contract_.handle_text(wheel);
  call += arguments;
  return call + ")";
}

// An empty sink drops the line here, at the end; the contract has been followed by then all the
// same. A null `fault` means that no breach was found.
void recorder::trace(const std::string &call, const std::string &result,
                     const std::string &contents, const char *fault) const {
  if (trace_) trace_(zelm_trace::call_line(call, result, contents, fault));
}

// ---- Device lists ----------------------------------------------------------

wheel_info *recorder::enumerate_wheels() {
  wheel_info *const head = library_->enumerate_wheels();
  // Told of every result, a null head included. The list's text is then made before the caller
  // receives the head, so the caller cannot have freed it yet.
  contract_.listed(head);
  trace("enumerate_wheels()", head == nullptr ? "null" : "list",
        zelm_trace::device_list_text(head), nullptr);
  return head;
}

std::int32_t recorder::wheels_free_enumeration(wheel_info *head) {
  // Both the text and the check need the head as it was before the call, since the list may be
  // gone afterwards.
  const std::string call =
      "wheels_free_enumeration(" + contract_.list_text(head) + ")";
  const char *const fault = contract_.free_fault(head);
  const std::int32_t result = library_->wheels_free_enumeration(head);
  // A faulty free leaves the contract's state as it was. The library's result plays no part: a
  // free without fault counts even if the result is negative.
  if (fault == nullptr) contract_.freed(head);
  trace(call, std::to_string(result), "", fault);
  return result;
}

// ---- Opening and closing ---------------------------------------------------

wheel_handle recorder::open_zelm(std::uint16_t type_id_1,
                                 std::uint16_t type_id_2,
                                 const wchar_t *serial_number) {
  std::string call =
      "open_zelm(" + hex_word(type_id_1) + ", " + hex_word(type_id_2) + ", ";
  // This fault takes precedence: the serial is checked only when there is none, so the line
  // carries one fault at most. The library gets the serial pointer in either case.
  const char *fault = contract_.list_fault();
  // After the free the serial may point into freed memory: it is not read.
  if (fault != nullptr) {
    call += "unread)";
  } else {
    call += zelm_trace::serial_text(serial_number) + ")";
    fault = contract_.serial_fault(serial_number);
  }
  const wheel_handle opened =
      library_->open_zelm(type_id_1, type_id_2, serial_number);
  // Reported whatever the library returned, and even when the call had a fault.
  contract_.opened(opened);
  trace(call, contract_.handle_text(opened), "", fault);
  return opened;
}

std::int32_t recorder::close_zelm(wheel_handle wheel) {
  const std::string call = wheel_call(zelm_operation_close_zelm, wheel);
  // Checked before the close, against the state the caller made the call in.
  const char *const fault = contract_.wheel_fault(wheel);
  const std::int32_t result = library_->close_zelm(wheel);
  // Depends on the fault alone, not on the result, as with the free of a list.
  if (fault == nullptr) contract_.closed();
  trace(call, std::to_string(result), "", fault);
  return result;
}

std::int32_t recorder::exit_zelm() {
  // The same check as open_zelm makes first.
  const char *const fault = contract_.list_fault();
  const std::int32_t result = library_->exit_zelm();
  trace("exit_zelm()", std::to_string(result), "", fault);
  return result;
}

// ---- Reads -----------------------------------------------------------------

std::int32_t recorder::get_zelm_status(wheel_handle wheel,
                                       wheel_status *status) {
  const std::string call = wheel_call(zelm_operation_get_zelm_status, wheel);
  const char *const fault = contract_.record_fault(wheel, status);
  const std::int32_t result = library_->get_zelm_status(wheel, status);
  // After a failed read the record means nothing; it may not even be set.
  const bool filled = status != nullptr && result >= 0;
  // With a result of 0 the record's text is shown; with -1, or a null `status`, the contents stay
  // empty.
  trace(call, std::to_string(result),
        filled ? zelm_trace::status_text(*status) : "", fault);
  return result;
}

std::int32_t recorder::get_zelm_description(wheel_handle wheel,
                                            wheel_description *description) {
  const std::string call =
      wheel_call(zelm_operation_get_zelm_description, wheel);
  const char *const fault = contract_.record_fault(wheel, description);
  const std::int32_t result =
      library_->get_zelm_description(wheel, description);
  const bool filled = description != nullptr && result >= 0;
  // The contract takes in the description only once the library has filled it, so a failed read or
  // a null pointer teaches it nothing.
  if (filled) contract_.described(*description);
  trace(call, std::to_string(result),
        filled ? zelm_trace::description_text(*description) : "", fault);
  return result;
}

std::int32_t recorder::read_wheel_names_zelm(wheel_handle wheel,
                                             wheel_name_table *names) {
  const std::string call =
      wheel_call(zelm_operation_read_wheel_names_zelm, wheel);
  const char *const fault = contract_.record_fault(wheel, names);
  const std::int32_t result = library_->read_wheel_names_zelm(wheel, names);
  // A null table is never read here; its contents are left empty.
  trace(call, std::to_string(result),
        names != nullptr
            ? zelm_trace::name_slots_text(names->names, ZELM_WHEEL_NAME_SLOTS)
            : "",
        fault);
  return result;
}

std::int32_t recorder::read_filter_names_zelm(wheel_handle wheel,
                                              std::uint8_t wheel_letter,
                                              filter_name_table *names) {
  const std::string call =
      wheel_call(zelm_operation_read_filter_names_zelm, wheel,
                 ", " + zelm_trace::letter_text(wheel_letter));
  // The check takes the handle and the table; the letter only goes into the call's text and on to
  // the library.
  const char *const fault = contract_.record_fault(wheel, names);
  const std::int32_t result =
      library_->read_filter_names_zelm(wheel, wheel_letter, names);
  trace(call, std::to_string(result),
        names != nullptr ? zelm_trace::name_slots_text(names->names,
                                                       ZELM_FILTER_NAME_SLOTS)
                         : "",
        fault);
  return result;
}

// ---- Commands --------------------------------------------------------------

std::int32_t recorder::clear_error_zelm(wheel_handle wheel) {
  const std::string call = wheel_call(zelm_operation_clear_error_zelm, wheel);
  const char *const fault = contract_.wheel_fault(wheel);
  const std::int32_t result = library_->clear_error_zelm(wheel);
  trace(call, std::to_string(result), "", fault);
  return result;
}

std::int32_t recorder::home_zelm(wheel_handle wheel) {
  const std::string call = wheel_call(zelm_operation_home_zelm, wheel);
  const char *const fault = contract_.wheel_fault(wheel);
  const std::int32_t result = library_->home_zelm(wheel);
  trace(call, std::to_string(result), "", fault);
  return result;
}

std::int32_t recorder::move_zelm(wheel_handle wheel, std::int32_t position) {
  const std::string call = wheel_call(zelm_operation_move_zelm, wheel,
                                      ", " + std::to_string(position));
  // The position is checked along with the handle, before the move, and is forwarded as given even
  // when it has a fault.
  const char *const fault = contract_.move_fault(wheel, position);
  const std::int32_t result = library_->move_zelm(wheel, position);
  trace(call, std::to_string(result), "", fault);
  return result;
}

}  // namespace zelm_recorder
