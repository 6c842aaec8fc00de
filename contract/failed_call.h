// What each operation returns when it cannot be carried out: the answer of
// a library with no wheel, null for the device list and the handle, -1 for
// the others. Shared by every library build's exports.
#ifndef CONTRACT_FAILED_CALL_H
#define CONTRACT_FAILED_CALL_H

#include <type_traits>

namespace contract {

template <typename result>
constexpr result failed_result() {
  if constexpr (std::is_pointer_v<result>)
    return nullptr;
  else
    return -1;
}

// Runs `call`; whatever it throws becomes the failed result, for nothing
// thrown may leave a C function.
template <typename result, typename operation>
result guarded(operation &&call) noexcept {
  try {
    return call();
  } catch (...) {
    return failed_result<result>();
  }
}

}  // namespace contract

#endif  // CONTRACT_FAILED_CALL_H
