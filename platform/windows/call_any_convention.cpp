// The one routine every forwarded call to a ZELM.dll goes through.
//
// It exists because the program cannot know the DLL's calling convention: a
// stdcall callee pops its arguments on return, a cdecl one leaves them to the
// caller, and a C call through a function pointer of the wrong kind leaves
// the stack off by the arguments' size. Here the stack pointer is kept in
// EBP across the call and restored from it afterwards, which is right after
// either kind. Both conventions return the result in EAX and keep EBX, ESI,
// EDI and EBP, so nothing else needs saving.
#include "platform/windows/zelm_binding.h"

#if !defined(_WIN32) || !defined(__i386__)
#error "the call routine is 32-bit x86 Windows code"
#endif

// std::uint32_t zelm_call_any_convention(const void *function,
//                                        const std::uint32_t *words,
//                                        std::uint32_t count)   (cdecl)
__asm__(
    "  .text\n"
    "  .globl _zelm_call_any_convention\n"
    "  .def _zelm_call_any_convention; .scl 2; .type 32; .endef\n"
    "  .p2align 4\n"
    "_zelm_call_any_convention:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  movl 8(%ebp), %edx\n"           // function
    "  movl 12(%ebp), %esi\n"          // words
    "  movl 16(%ebp), %ecx\n"          // count
    // Room for the words, 16-byte aligned at the call as GCC's code expects.
    "  leal 0(,%ecx,4), %eax\n"
    "  subl %eax, %esp\n"
    "  andl $-16, %esp\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "1:\n"
    "  movl -4(%esi,%ecx,4), %eax\n"
    "  movl %eax, -4(%esp,%ecx,4)\n"
    "  decl %ecx\n"
    "  jnz 1b\n"
    "2:\n"
    "  call *%edx\n"
    // Whatever the callee popped: back to just below the saved ESI.
    "  leal -4(%ebp), %esp\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");
