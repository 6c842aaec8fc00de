// Binding a ZELM.dll at run time, and calling its operations whatever their
// calling convention (32-bit Windows).
//
// A ZELM.dll may export its operations as cdecl or stdcall functions,
// under their plain C names or decorated as name@N or _name@N. One program
// serves every such DLL: it resolves each operation by every spelling
// (platform::bind_dll) and calls the address through one routine that both
// conventions return from to a sound stack (zelm_call_any_convention). The
// typed forwarders (platform::forwarded_call) turn an operation's C
// arguments into that routine's stack words and its EAX back into the
// operation's result.
//
//   platform::dll_binding bound;
//   char reason[platform::bind_reason_size];
//   if (!platform::bind_dll("ZELM.dll", &bound, reason)) { ... "ZELM.dll: " reason ... }
//   int32_t moved = platform::forwarded_call<int32_t>{
//       bound.operations[zelm_operation_move_zelm]}(wheel, 3);
#ifndef PLATFORM_WINDOWS_ZELM_BINDING_H
#define PLATFORM_WINDOWS_ZELM_BINDING_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "interface/zelm.h"

namespace platform {

// Room for the one-line reason of a failed bind, its NUL included.
constexpr std::size_t bind_reason_size = 1024;

// A DLL bound by bind_dll: its module and each operation's address, indexed
// by enum zelm_operation.
struct dll_binding {
  void *module = nullptr;  // the DLL's HMODULE
  const void *operations[ZELM_OPERATION_COUNT] = {};
};

// Loads dll, a file name (looked for in the program's own folder, then in
// the system's; never in the working folder or on PATH) or a path, in
// UTF-8, and resolves each of the operations as name, _name, name@N or
// _name@N, N its stack bytes in ZELM_OPERATIONS. Returns true with binding
// filled. Otherwise returns false, leaves nothing loaded and binding empty,
// and writes to reason one line of UTF-8, no newline and without the DLL's
// name, saying why: a device's name or a device, which is never loaded;
// the system's reason it could not be loaded (and, for a file name that is
// in neither folder, the two folders searched; on a Windows without the
// safe DLL search, which update brings it), or the first operation it
// lacks under every spelling. No call is made into the DLL beyond what
// loading it runs. It loads a library, so a DLL must not call it from its
// DllMain (the loader's lock is held there): at its first forwarded call
// instead.
bool bind_dll(const char *dll, dll_binding *binding,
              char (&reason)[bind_reason_size]);

// Unloads a bound DLL and empties binding; nothing for an empty one.
void unbind_dll(dll_binding *binding);

}  // namespace platform

extern "C" {
// Calls function with count 32-bit stack words, words[0] pushed last (the
// first argument), and returns what it left in EAX. The stack pointer is
// restored from a saved copy after the call, so a callee that pops its own
// arguments (stdcall) and one that leaves them (cdecl) both return here
// soundly; EBX, ESI, EDI and EBP are kept, as both conventions keep them.
std::uint32_t zelm_call_any_convention(const void *function,
                                       const std::uint32_t *words,
                                       std::uint32_t count);
}

namespace platform {

// An argument as the 32-bit stack word it takes: integers by their bits,
// zero- or sign-extended to 32, pointers by their address.
template <typename argument>
std::uint32_t stack_word(argument value) {
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the size of any argument
  static_assert(sizeof(argument) <= sizeof(std::uint32_t),
                "an argument takes one 32-bit stack word");
  if constexpr (std::is_pointer_v<argument>) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
  } else {
    static_assert(std::is_integral_v<argument>, "integers and pointers only");
    return static_cast<std::uint32_t>(value);
  }
}

// EAX as an operation's result.
template <typename result>
result from_eax(std::uint32_t eax) {
  if constexpr (std::is_pointer_v<result>) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): EAX holds the address
    return reinterpret_cast<result>(static_cast<std::uintptr_t>(eax));
  } else {
    static_assert(std::is_integral_v<result>, "integers and pointers only");
    return static_cast<result>(eax);
  }
}

// A call of one resolved operation with its C arguments:
//   platform::forwarded_call<int32_t>{address}(wheel, position)
// The parenthesised argument list of ZELM_OPERATIONS fits after it as is.
template <typename result>
struct forwarded_call {
  const void *function;

  template <typename... arguments>
  result operator()(arguments... values) const {
    const std::uint32_t words[sizeof...(values) + 1] = {stack_word(values)...};
    return from_eax<result>(zelm_call_any_convention(
        function, words, static_cast<std::uint32_t>(sizeof...(values))));
  }
};

}  // namespace platform

// The body of an operation that forwards its call to the address in
// `operations`, a bound DLL's, for the operation's definition in an
// expansion of ZELM_OPERATIONS:
//   result ZELM_CALL name parameters ZELM_FORWARDED_BODY(bound.operations, ...)
// NOLINTBEGIN(bugprone-macro-parentheses): the argument list is spliced in whole
#define ZELM_FORWARDED_BODY(operations, name, result, arguments)       \
  {                                                                    \
    return platform::forwarded_call<result>{                           \
        (operations)[zelm_operation_##name]} arguments;                \
  }
// NOLINTEND(bugprone-macro-parentheses)

#endif  // PLATFORM_WINDOWS_ZELM_BINDING_H
