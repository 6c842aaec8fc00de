/*
 * Follows what the caller holds from the library and judges each call against it. The fault
 * functions are asked before a call and only read the state; listed, freed, opened, closed and
 * described change it afterwards. A list moves from the live lists to the freed heads, and those
 * two together decide whether the caller may still use the library. Pointers are compared by
 * address, and list entries are read only while a new list is being recorded.
 */
#include "contract/contract.h"

#include <algorithm>
#include <cstddef>


namespace contract {

namespace {

// Lists are followed this far, so that a list that runs round ends; far
// past any list of wheels, and past what the trace line shows.
constexpr std::size_t longest_followed_list = std::size_t{1} << 20;

}  // namespace

// False before the first enumeration, when nothing has been freed, and false while one list is
// still live.
bool checker::device_list_freed() const {
  return live_lists_.empty() && !freed_heads_.empty();
}

// The handle's type is the interface's, never written through here.
// cppcheck-suppress constParameter
const char *checker::wheel_fault(wheel_handle wheel) const {
  // Comes first, so that once the lists are gone this reason is given whatever the handle is.
  if (device_list_freed()) return reason::list_freed;
  // Without the null test, a null handle before the first open would equal wheel_ and be called
  // closed.
  if (wheel_ == nullptr || wheel != wheel_) return reason::not_the_open_wheel;
  if (!open_) return reason::wheel_closed;
  return nullptr;
}

const char *checker::record_fault(wheel_handle wheel,
                                   const void *record) const {
  const char *wheel_reason = wheel_fault(wheel);
  if (wheel_reason == nullptr && record == nullptr) return reason::null_record;
  return wheel_reason;
}

const char *checker::move_fault(wheel_handle wheel,
                                 std::int32_t position) const {
  const char *wheel_reason = wheel_fault(wheel);
  // Until a count is known any position passes. With a count of 5, positions 1 to 5 pass, and 0
  // and 6 are faults.
  if (wheel_reason == nullptr && filter_count_ &&
      (position < 1 || position > *filter_count_))
    return reason::position_out_of_range;
  return wheel_reason;
}

const char *checker::free_fault(const wheel_info *head) const {
  // Only a head may be freed; a later entry of a live list ends as "not a list head". front()
  // needs a nonempty list, which listed() ensures by ignoring null.
  const bool live = std::any_of(
      live_lists_.begin(), live_lists_.end(),
      [&](const device_list &list) { return list.entries.front() == head; });
  if (live) return nullptr;
  const bool freed_before = head != nullptr &&
                            std::find(freed_heads_.begin(), freed_heads_.end(),
                                      head) != freed_heads_.end();
  return freed_before ? reason::list_already_freed : reason::not_a_list_head;
}

const char *checker::list_fault() const {
  return device_list_freed() ? reason::list_freed : nullptr;
}

const char *checker::serial_fault(const wchar_t *serial) const {
  // Compares pointers, not text: a copy of the serial with the same characters is foreign.
  const bool own = std::any_of(
      live_lists_.begin(), live_lists_.end(), [&](const device_list &list) {
        return std::find(list.serials.begin(), list.serials.end(), serial) !=
               list.serials.end();
      });
  return own ? nullptr : reason::foreign_serial;
}

void checker::listed(const wheel_info *head) {
  if (head == nullptr) return;
  device_list list;
  for (const wheel_info *entry = head;
       entry != nullptr && list.entries.size() < longest_followed_list;
       entry = entry->next) {
    list.entries.push_back(entry);
    list.serials.push_back(entry->serial_number);
  }
  // A freed head's address may come back in a new list: it is that now.
  for (const wheel_info *entry : list.entries)
    freed_heads_.erase(
        std::remove(freed_heads_.begin(), freed_heads_.end(), entry),
        freed_heads_.end());
  // A library may return the same head twice. It is then stored twice, and each copy takes one
  // free.
  live_lists_.push_back(std::move(list));
}

void checker::freed(const wheel_info *head) {
  const auto live = std::find_if(
      live_lists_.begin(), live_lists_.end(),
      [&](const device_list &list) { return list.entries.front() == head; });
  if (live == live_lists_.end()) return;
  live_lists_.erase(live);
  // Only the head's address is kept, enough to tell a second free from a pointer that was never a
  // head.
  freed_heads_.push_back(head);
}

void checker::opened(wheel_handle wheel) {
  // A failed open leaves the wheel opened before it as it was.
  if (wheel == nullptr) return;
  wheel_ = wheel;
  open_ = true;
}

// wheel_ is kept, so later calls with the handle are told "wheel closed" and the trace can still
// name it.
void checker::closed() { open_ = false; }

void checker::described(const wheel_description &description) {
  // Replaces the count given at construction; the latest description counts.
  filter_count_ = description.filter_count;
}

// The handle's type is the interface's, never written through here.
// cppcheck-suppress constParameter
trace::handle_name checker::name_of(wheel_handle wheel) const {
  if (wheel == nullptr) return trace::handle_name::null;
  return wheel == wheel_ ? trace::handle_name::wheel
                         : trace::handle_name::unknown;
}

trace::list_name checker::name_of(const wheel_info *entry) const {
  using kind = trace::list_name::kind;
  if (entry == nullptr) return {kind::null, 0};
  for (const device_list &list : live_lists_) {
    for (std::size_t index = 0; index < list.entries.size(); ++index) {
      if (list.entries[index] != entry) continue;
      if (index == 0) return {kind::list, 0};
      // Entries are numbered from 1 with the head as the first, so the one after the head is entry
      // 2.
      return {kind::entry, index + 1};
    }
  }
  // A freed head is still named as a list, while the other entries of a freed list become unknown.
  const bool freed_head = std::find(freed_heads_.begin(), freed_heads_.end(),
                                    entry) != freed_heads_.end();
  return freed_head ? trace::list_name{kind::list, 0}
                    : trace::list_name{kind::unknown, 0};
}

}  // namespace contract
