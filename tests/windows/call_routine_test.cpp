// The call routine against cdecl and stdcall callees, and the typed
// forwarders over it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>

#include "platform/windows/zelm_binding.h"

// What one call through the routine left behind, recorded by probe_call.
struct probe {
  // The assembly writes these fields by byte offset: result at 0, the two ESPs at 4 and 8, EBX,
  // ESI and EDI at 12, 16 and 20, the two EBPs at 24 and 28. Moving or resizing a field means
  // changing those numbers too.
  std::uint32_t result;
  std::uint32_t esp_before;
  std::uint32_t esp_after;
  std::uint32_t ebx, esi, edi, ebp_before, ebp_after;
};

extern "C" {
// Overwritten by each probe_call, so a result must be read before the next call. C linkage gives
// it the plain name the assembly uses.
probe probe_record;  // NOLINT: written by the assembly below
// `words` must hold at least `count` values. ESP is recorded after three registers are pushed
// below the saved EBP, which is why EBP is found again at the recorded ESP plus 12. Both are reset
// before the registers are popped, so even a call that moved the stack returns properly to the
// test.
void probe_call(const void *function, const std::uint32_t *words,
                std::uint32_t count);
}

// Calls the routine as compiled code would, with known values in the
// callee-saved registers, and records ESP, EBP and those registers around
// the call. EBP is found again from the recorded ESP, so a routine that lost
// either is seen, not crashed into.
__asm__(
    "  .text\n"
    "  .globl _probe_call\n"
    "_probe_call:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl %ebp, _probe_record+24\n"
    "  movl $0x11111111, %ebx\n"
    "  movl $0x22222222, %esi\n"
    "  movl $0x33333333, %edi\n"
    "  movl %esp, _probe_record+4\n"
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  pushl 8(%ebp)\n"
    "  call _zelm_call_any_convention\n"
    "  addl $12, %esp\n"
    "  movl %esp, _probe_record+8\n"
    "  movl %eax, _probe_record\n"
    "  movl %ebx, _probe_record+12\n"
    "  movl %esi, _probe_record+16\n"
    "  movl %edi, _probe_record+20\n"
    "  movl %ebp, _probe_record+28\n"
    "  movl _probe_record+4, %esp\n"
    "  leal 12(%esp), %ebp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

// Each callee mixes its arguments so that a lost, swapped or shifted word
// changes the result.
// NOLINTBEGIN(bugprone-easily-swappable-parameters): the words in order
std::uint32_t mix(std::uint32_t tag, std::uint32_t one = 0,
                  std::uint32_t two = 0, std::uint32_t three = 0) {
  // The factors are odd, so a change in any single word changes its product modulo 2^32 and with
  // it the result. They differ, so the order of the words counts. A zero word adds nothing, which
  // lets shorter callees leave it out: mix(11, 1) is 0x9E3779BA.
  return tag ^ (one * 0x9E3779B1U) ^ (two * 0x85EBCA77U) ^
         (three * 0xC2B2AE3DU);
}

// A cdecl callee leaves its arguments on the stack for the caller to remove.
std::uint32_t __cdecl cdecl_0() { return mix(10); }
std::uint32_t __cdecl cdecl_1(std::uint32_t one) { return mix(11, one); }
std::uint32_t __cdecl cdecl_2(std::uint32_t one, std::uint32_t two) {
  return mix(12, one, two);
}
std::uint32_t __cdecl cdecl_3(std::uint32_t one, std::uint32_t two,
                              std::uint32_t three) {
  return mix(13, one, two, three);
}
// A stdcall callee removes its own arguments on return, 4 bytes a word. After stdcall_3, ESP is 12
// bytes higher than after cdecl_3, and the routine has to end at the same place for both.
std::uint32_t __stdcall stdcall_0() { return mix(20); }
std::uint32_t __stdcall stdcall_1(std::uint32_t one) { return mix(21, one); }
std::uint32_t __stdcall stdcall_2(std::uint32_t one, std::uint32_t two) {
  return mix(22, one, two);
}
std::uint32_t __stdcall stdcall_3(std::uint32_t one, std::uint32_t two,
                                  std::uint32_t three) {
  return mix(23, one, two, three);
}
// NOLINTEND(bugprone-easily-swappable-parameters)

struct callee {
  const char *name;
  // The plain pointer carries no calling convention, and the routine is not told of one either.
  const void *function;
  // Must equal the number the callee passes to mix, or the expected result is wrong.
  std::uint32_t tag;
  std::uint32_t count;
};

template <typename function_pointer>
const void *address(function_pointer function) {
  // Takes a function pointer of either convention, since the template deduces its full type.
  return reinterpret_cast<const void *>(function);
}

TEST(CallRoutine, EitherConventionReturnsToTheSameStack) {
  const callee callees[] = {
      {"cdecl_0", address(cdecl_0), 10, 0},
      {"cdecl_1", address(cdecl_1), 11, 1},
      {"cdecl_2", address(cdecl_2), 12, 2},
      {"cdecl_3", address(cdecl_3), 13, 3},
      {"stdcall_0", address(stdcall_0), 20, 0},
      {"stdcall_1", address(stdcall_1), 21, 1},
      {"stdcall_2", address(stdcall_2), 22, 2},
      {"stdcall_3", address(stdcall_3), 23, 3},
  };
  for (const callee &one : callees) {
    SCOPED_TRACE(one.name);
    for (std::uint32_t round = 0; round < 10000; ++round) {
      // New words each round, so a result left over from the round before does not pass. Round 2
      // gives 2, 0xFFFFFFFD and 15.
      const std::uint32_t words[3] = {round, ~round, round * 7U + 1U};
      probe_call(one.function, words, one.count);
      // Words beyond the callee's count are taken as 0, as mix's defaults do in the callee.
      const std::uint32_t want =
          mix(one.tag, one.count > 0 ? words[0] : 0,
              one.count > 1 ? words[1] : 0, one.count > 2 ? words[2] : 0);
      const probe seen = probe_record;
      // Assertions rather than expectations, so a broken routine stops at its first bad round
      // instead of reporting thousands.
      ASSERT_EQ(seen.result, want) << "round " << round;
      ASSERT_EQ(seen.esp_after, seen.esp_before) << "round " << round;
      ASSERT_EQ(seen.ebp_after, seen.ebp_before) << "round " << round;
      ASSERT_EQ(seen.ebx, 0x11111111U);
      ASSERT_EQ(seen.esi, 0x22222222U);
      ASSERT_EQ(seen.edi, 0x33333333U);
    }
  }
}

// Typed callees of the kinds the operations take and return.
struct typed_seen {
  // Each typed callee stores what it received here, and the test reads it straight after the call.
  std::uint16_t type_1, type_2;
  const wchar_t *serial;
  std::uint8_t letter;
  std::int32_t position;
} typed;

wheel_handle __stdcall typed_open(std::uint16_t type_1, std::uint16_t type_2,
                                  const wchar_t *serial) {
  typed.type_1 = type_1;
  typed.type_2 = type_2;
  typed.serial = serial;
  // Not a real object and never dereferenced. It has high bits set, so a result cut to 16 bits
  // would come back as 0x0010.
  return reinterpret_cast<wheel_handle>(0xFEDC0010U);
}

// The one cdecl callee among the typed ones, so the forwarders are tried over both conventions.
std::int32_t __cdecl typed_names(wheel_handle /*wheel*/, std::uint8_t letter,
                                 filter_name_table * /*names*/) {
  typed.letter = letter;
  return -7;
}

std::int32_t __stdcall typed_move(wheel_handle /*wheel*/,
                                  std::int32_t position) {
  typed.position = position;
  return position;
}

TEST(Forwarders, ArgumentsAndResultsKeepTheirBits) {
  const wchar_t serial[] = L"ZW-1";
  // Both type words have their top bit set and differ, so a swap or a cut to 8 bits shows.
  const wheel_handle opened = platform::forwarded_call<wheel_handle>{address(
      typed_open)}(std::uint16_t{0xFFFF}, std::uint16_t{0x8001}, serial);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(opened), 0xFEDC0010U);
  EXPECT_EQ(typed.type_1, 0xFFFF);
  EXPECT_EQ(typed.type_2, 0x8001);
  // Compares the pointers, not the text: the address itself must arrive.
  EXPECT_EQ(typed.serial, serial);

  EXPECT_EQ(platform::forwarded_call<std::int32_t>{address(typed_names)}(
                opened, std::uint8_t{0xFF}, static_cast<filter_name_table *>(
                                                nullptr)),
            -7);
  EXPECT_EQ(typed.letter, 0xFF);

  // -32769 lies just below the 16-bit range and would turn into 32767 if cut to it. 2147483647 is
  // the largest value the type holds.
  for (const std::int32_t position : {-32769, -1, 0, 1, 2147483647}) {
    EXPECT_EQ(platform::forwarded_call<std::int32_t>{address(typed_move)}(opened,
                                                                     position),
              position);
    EXPECT_EQ(typed.position, position);
  }
}

}  // namespace
