// Fixture of the interpreter tests: a booted machine with hand-assembled code
// in interpretable RAM and a CPU whose bus slots reach the hooked bus.
#pragma once

#include <initializer_list>

#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/latency.h"
#include "core_fixture.h"
#include "mips_asm.h"
#include "support/guest_runner.h"

namespace core_test {

class InterpTest : public CoreTest {
 protected:
  static constexpr uint32_t kCode = 0x80100000u;
  static constexpr uint32_t kData = 0x80120000u;

  void SetUp() override {
    CoreTest::SetUp();
    interp_reset_for_tests();
    dirty_ram_dispatch_reset_for_tests();
    psx_latency_reset_env_cache_for_tests();
    psx_icache_reset_env_cache_for_tests();
    psx_icache_reset();
    kelvantor::test::prepare_guest_cpu(cpu);
  }

  // Places code at `at` (interpretable RAM) and points the PC at it.
  void code(std::initializer_list<uint32_t> words, uint32_t at = kCode) {
    kelvantor::test::place_guest_code(at, words);
    cpu.pc = at;
  }

  // Runs n instructions with exec_one; returns the last step result.
  int step(int n = 1) {
    int r = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t next = 0;
      r = exec_one(&cpu, cpu.pc, &next);
      if (!r) cpu.pc = next;
    }
    return r;
  }

  // Guest cycles taken by n instructions.
  uint64_t cycles_of(int n) {
    const uint64_t before = psx_get_cycle_count();
    step(n);
    return psx_get_cycle_count() - before;
  }
};

}  // namespace core_test
