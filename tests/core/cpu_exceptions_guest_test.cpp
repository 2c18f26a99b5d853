// End to end: an instruction fetch from the scratchpad or the I/O window
// raises the instruction bus error that the guest's own handler takes (with
// EPC at the fetch and BadVaddr left alone), through the interpreted
// dispatch and through the session's loop; COP0
// command words nothing is assigned to do nothing; and a word the
// interpreter refuses ends the session's loop with a report instead of
// running again and again.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/session_backend.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "support/guest_machine.h"
#include "support/interp_backend.h"

namespace cpu_exceptions_test {
namespace {

using kelvantor::test::ExpectedResult;
using kelvantor::test::GuestMachineTest;
using kelvantor::test::GuestRunMode;

constexpr uint32_t kBusError = 6u << 2;
constexpr uint32_t kBadLoad = 0x80100001u;

// In the order the program reports them (see tests/guest/cpu_exceptions.c).
constexpr ExpectedResult kExpected[] = {
    {"LW misaligned: CAUSE address error on load", 4u << 2},
    {"LW misaligned: EPC the load (resume - 8)", 0xFFFFFFF8u},
    {"LW misaligned: BadVaddr the address", kBadLoad},
    {"JR 0x1F801000: CAUSE instruction bus error, BD clear", kBusError},
    {"JR 0x1F801000: EPC the fetch", 0x1F801000u},
    {"JR 0x1F801000: BadVaddr unchanged", kBadLoad},
    {"JR 0xBF801810: CAUSE instruction bus error", kBusError},
    {"JR 0xBF801810: EPC the fetch", 0xBF801810u},
    {"JR 0xBF801810: BadVaddr unchanged", kBadLoad},
    {"JR 0x1F800100 (scratchpad): CAUSE instruction bus error", kBusError},
    {"JR 0x1F800100: EPC the fetch", 0x1F800100u},
    {"JR 0x1F800100: BadVaddr unchanged", kBadLoad},
    {"JR 0x9F802000 (expansion 2): CAUSE instruction bus error", kBusError},
    {"JR 0x9F802000: EPC the fetch", 0x9F802000u},
    {"JR 0x9F802000: BadVaddr unchanged", kBadLoad},
    {"COP0 0x43E00000: no exception", 0xFFFFFFFFu},
    {"COP0 0x43E00000: the next instruction ran", 0x1234u},
    {"COP0 0x42000000: no exception", 0xFFFFFFFFu},
    {"COP0 0x42000000: the next instruction ran", 0x1234u},
};

class CpuExceptions : public GuestMachineTest, public ::testing::WithParamInterface<GuestRunMode> {};

TEST_P(CpuExceptions, FetchBusErrorsReachTheGuestHandlerAndUnassignedCommandsDoNothing) {
  // The vector's words are stored by the program; they are guest code.
  dirty_ram_mark_executable_range(0x80u, 16u);
  const auto box = run_program("cpu_exceptions", 2'000'000, GetParam());
  kelvantor::test::expect_results(box, kExpected);
}

// The paths that decide where guest control goes: the dispatch of code
// without a module and the session's loop (a step-by-step run has no
// dispatch to raise the fetch's bus error).
INSTANTIATE_TEST_SUITE_P(Interpreted, CpuExceptions, ::testing::Values(GuestRunMode::Dispatch, GuestRunMode::Session),
                         kelvantor::test::GuestRunModeName());

[[noreturn]] void throw_halt(const char *message) { throw std::runtime_error(message); }

class RefusedWords : public GuestMachineTest {};

// Words the interpreter refuses, each placed after a few plain instructions:
// the session's loop ends with the fatal halt naming the word and its PC.
TEST_F(RefusedWords, EndTheSessionLoopWithAReport) {
  struct Row {
    uint32_t word;
    const char *reason;
  };
  const Row rows[] = {
      {0x4C000000u, "primary opcode"},  // COP3
      {0x04030000u, "REGIMM rt"},       // REGIMM rt 3
      {0x41000000u, "COP0 op"},         // BC0F
      {0x48200000u, "COP2 op"},         // COP2 rs 1
  };
  const PsxFatalHaltHook old = psx_fatal_halt_set_hook(throw_halt);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.reason);
    constexpr uint32_t kAt = 0x80040000u;
    kelvantor::test::place_guest_code(kAt, {0x24020001u, 0x24030002u, row.word, 0x1000FFFFu, 0});
    cpu.pc = kAt;
    uint64_t budget = 1000;
    std::string message;
    try {
      kelvantor::test::interpret_within(&cpu, 0, false, &budget);
    } catch (const std::runtime_error &e) {
      message = e.what();
    }
    char word[16], pc[16];
    std::snprintf(word, sizeof word, "0x%08X", row.word);
    std::snprintf(pc, sizeof pc, "0x%08X", kAt + 8);
    EXPECT_NE(message.find(word), std::string::npos) << message;
    EXPECT_NE(message.find(pc), std::string::npos) << message;
    EXPECT_NE(message.find(row.reason), std::string::npos) << message;
    EXPECT_GT(budget, 900u) << "the refused word ran again and again";
  }
  psx_fatal_halt_set_hook(old);
}

}  // namespace
}  // namespace cpu_exceptions_test
