// The header compiles as C++ on its own, and its list of the operations
// matches their declarations, stack bytes included.
#include "interface/zelm.h"

#include <cstddef>
#include <type_traits>

namespace {

// What a cdecl or stdcall call pushes: each argument in 4-byte units.
template <typename function>
struct stack_bytes;
template <typename result, typename... parameters>
struct stack_bytes<result(ZELM_CALL *)(parameters...)> {
  // The size of each argument, pointers too.
  static constexpr std::size_t value =
      (std::size_t{0} + ... +
       ((sizeof(parameters) + 3) / 4 *  // NOLINT(bugprone-sizeof-expression)
        4));
};

// The names and parameter lists are spliced in as they are listed: they
// cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZELM_CHECK_LISTED(name, result, parameters, arguments, bytes)         \
  static_assert(                                                             \
      std::is_same<decltype(&name), result(ZELM_CALL *) parameters>::value,  \
      #name ": listed as declared");                                         \
  static_assert(sizeof(void *) != 4 ||                                       \
                    stack_bytes<decltype(&name)>::value == (bytes),          \
                #name ": stack bytes");
ZELM_OPERATIONS(ZELM_CHECK_LISTED)
#undef ZELM_CHECK_LISTED
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace
