// Guest memory, guest calls and the host-output scope for plugins: block
// writes and their bounds, guest calls that keep every register, uncharged
// calls and guest time, and a host-output entry hook under the own-features
// plan for which every service that would change the machine refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/irq_delivery.h"
#include "mod_hooks_fixture.h"
#include "mods/kelvantor_plugin.h"

using namespace KelvantorV4;
using namespace kelvantor::modtest;

namespace {

class ModGuestMemory : public HookMachine {
 protected:
  static std::vector<uint8_t> ram(uint32_t address, uint32_t n) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(uint8_t(psx_read_byte(address + i)));
    return out;
  }
};

TEST_F(ModGuestMemory, HostWriteRamWritesInsideMainRamOnly) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint32_t a = 0x80000100u; a < 0x80000110u; a += 4) psx_host_write_word(a, 0xEEEEEEEEu);
  ASSERT_EQ(psx_mod_host_write_ram(0x80000102u, data, 7), 1);
  EXPECT_EQ(ram(0x80000100u, 12), (std::vector<uint8_t>{0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 0xEE, 0xEE, 0xEE}));
  ASSERT_EQ(psx_mod_host_write_ram(0xA0000104u, data, 4), 1) << "any segment";
  EXPECT_EQ(psx_read_word(0x80000104u), 0x04030201u);

  ASSERT_EQ(memory_get_ram_bytes(), 2u * 1024 * 1024);
  psx_host_write_word(0x801FFFFCu, 0x12345678u);
  struct Refusal {
    const char *what;
    uint32_t address;
    const void *data;
    uint32_t length;
  } refusals[] = {
      {"past the end of 2 MiB", 0x801FFFFCu, data, 8},
      {"null data", 0x80000100u, nullptr, 4},
      {"above 0xBFFFFFFF", 0xC0000100u, data, 4},
      {"outside main RAM", 0x9F000000u, data, 4},
  };
  for (const Refusal &r : refusals) EXPECT_EQ(psx_mod_host_write_ram(r.address, r.data, r.length), 0) << r.what;
  EXPECT_EQ(psx_read_word(0x801FFFFCu), 0x12345678u) << "a refused block writes nothing";
  EXPECT_EQ(psx_mod_host_write_ram(0x80000100u, nullptr, 0), 1);
}

TEST_F(ModGuestMemory, ReadsAndWritesOutsideAScopeAreOrdinaryBusAccesses) {
  psx_mod_write_word(0x80010000u, 0xA1B2C3D4u);
  psx_mod_write_half(0x80010004u, 0x1234u);
  psx_mod_write_byte(0x80010006u, 0x56u);
  EXPECT_EQ(psx_mod_read_word(0x80010000u), 0xA1B2C3D4u);
  EXPECT_EQ(psx_mod_read_half(0x80010002u), 0xA1B2u);
  EXPECT_EQ(psx_mod_read_byte(0x80010003u), 0xA1u);
  EXPECT_EQ(psx_mod_read_word(0x80010004u), 0x00561234u);
  EXPECT_EQ(psx_mod_host_output_scope(), 0);
  const uint32_t arena = psx_mod_alloc_guest_memory(16, 16);
  EXPECT_NE(arena, 0u);
  EXPECT_EQ(arena & 15u, 0u);
}

// --- Guest calls ---
// The core checks an uncharged region's limit at its frozen service points
// (every 16,384 cycles), so the charged case runs well past one.

constexpr uint32_t kCallee = 0x80040000u;
uint32_t g_host_calls_inside = 0;
int g_snapshot_safe_inside = -1;
uint32_t g_charge = 0;

// Clobbers r8..r25, hi and lo and returns a0 + a1 in v0.
void clobbering_callee(CPUState *cpu) {
  for (int r = 8; r <= 25; ++r) cpu->gpr[r] = 0xBAD00000u + uint32_t(r);
  cpu->hi = cpu->lo = 0xBADBAD;
  cpu->gpr[2] = cpu->gpr[4] + cpu->gpr[5];
  g_host_calls_inside = psx_snapshot_host_call_depth();
  g_snapshot_safe_inside = psx_irq_resume_context_snapshot_safe();
  for (uint32_t left = g_charge; left;) {
    const uint32_t step = left < 1000 ? left : 1000;
    psx_cpu_charge(step);
    left -= step;
  }
  cpu->pc = 0;
}

TEST_F(ModGuestMemory, AGuestCallKeepsEveryRegisterAndRefusesSnapshotsMeanwhile) {
  kelvantor::test::test_bios_set(kCallee, clobbering_callee);
  for (int r = 0; r < 32; ++r) cpu.gpr[r] = r == 0 ? 0 : 0x1000u + uint32_t(r);
  cpu.pc = 0x80012340u;
  cpu.hi = 0x4848;
  cpu.lo = 0x4C4C;
  const CPUState before = cpu;
  EXPECT_EQ(psx_mod_call_guest(&cpu, kCallee, 0x80001000u, 30, 12, 0, 0), 42u);
  EXPECT_EQ(kelvantor::test::test_bios_calls(kCallee), 1u);
  EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);
  EXPECT_EQ(cpu.pc, before.pc);
  EXPECT_EQ(cpu.hi, before.hi);
  EXPECT_EQ(cpu.lo, before.lo);
  EXPECT_EQ(g_host_calls_inside, 1u);
  EXPECT_EQ(g_snapshot_safe_inside, 0) << "a snapshot asked for inside the call is refused";
  EXPECT_EQ(psx_snapshot_host_call_depth(), 0u);
  EXPECT_EQ(psx_mod_call_guest(nullptr, kCallee, 0x80001000u, 0, 0, 0, 0), 0u);
}

TEST_F(ModGuestMemory, UnchargedCallsKeepGuestTimeWithinTheirLimit) {
  kelvantor::test::test_bios_set(kCallee, clobbering_callee);
  struct Case {
    uint32_t runs;
    int32_t charged;
  } cases[] = {{50, 0}, {40000, 1}};
  for (const Case &c : cases) {
    g_charge = c.runs;
    cpu.load_delay_reg = 9;
    cpu.load_delay_value = 0x77;
    const uint64_t time_before = psx_cycle_count;
    int32_t charged = -1;
    uint64_t cycles = 0;
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, kCallee, 0x80001000u, 1, 2, 0, 0, 100, &charged, &cycles),
              3u);
    EXPECT_EQ(charged, c.charged) << c.runs;
    EXPECT_GE(cycles, uint64_t(c.runs)) << c.runs;
    if (c.charged) {
      EXPECT_GE(psx_cycle_count, time_before + 100) << "time past the limit stays charged";
    } else {
      EXPECT_EQ(psx_cycle_count, time_before) << "guest time as before the call";
      EXPECT_EQ(cpu.load_delay_reg, 9u);
      EXPECT_EQ(cpu.load_delay_value, 0x77u);
    }
    charged = -1;
    EXPECT_EQ(psx_mod_call_guest_uncharged(&cpu, kCallee, 0x80001000u, 2, 2, 0, 0, 100, &charged), 4u);
    EXPECT_EQ(charged, c.charged) << c.runs;
  }
  g_charge = 0;
}

// --- The host-output scope ---

struct ScopeResults {
  int scope = -1;
  uint32_t alloc = 1, gpu_alloc = 1, call = 1;
  int dma = -1, block = -1, finish = -1;
  int spu_upload = -1, load_image = -1, resident_read = -1, resident_sector = -1;
  uint32_t packet_memory = 1;
  uint32_t byte = 0, half = 0, word = 0, via_cpu = 0;
  bool cpu_is_copy = false;
} g_scope;
CPUState *g_real_cpu = nullptr;

void host_output_hook(CPUState *cpu, uint32_t) {
  g_scope.scope = psx_mod_host_output_scope();
  g_scope.cpu_is_copy = cpu != g_real_cpu;
  psx_mod_write_word(0x80010000u, 1);
  psx_mod_write_half(0x80010000u, 1);
  psx_mod_write_byte(0x80010000u, 1);
  psx_mod_write_code_word(0x80010000u, 1);
  cpu->write_word(0x80010000u, 1);
  cpu->write_byte(0x80010001u, 1);
  g_scope.alloc = psx_mod_alloc_guest_memory(16, 4);
  g_scope.gpu_alloc = psx_mod_alloc_gpu_dma_memory(16, 4);
  const uint32_t block[2] = {1, 2};
  g_scope.dma = psx_mod_dma_write_ram(0x80010000u, block, 8, -1);
  g_scope.block = psx_mod_host_write_ram(0x80010000u, block, 8);
  g_scope.call = psx_mod_call_guest(cpu, kCallee, 0x80001000u, 1, 2, 0, 0);
  g_scope.finish = psx_mod_finish_function(cpu);
  static const uint8_t sector[2048] = {};
  g_scope.spu_upload = psx_mod_spu_upload(0x1000u, 0x80010000u, 8, 1);
  g_scope.load_image = psx_mod_psyq_load_image(0, 0, 2, 2, 0x80010000u);
  g_scope.resident_read = psx_mod_resident_cd_read(0x80010000u, sector, 16, 1);
  g_scope.resident_sector = psx_mod_resident_cd_sector(16, sector);
  g_scope.packet_memory = psx_mod_alloc_texture_packet_memory(64, 4);
  g_scope.byte = psx_mod_read_byte(0x80010003u);
  g_scope.half = psx_mod_read_half(0x80010002u);
  g_scope.word = psx_mod_read_word(0x80010000u);
  g_scope.via_cpu = cpu->read_byte(0x80010001u);
}
int refusing_filter(CPUState *, uint32_t) { return 1; }

TEST_F(ModGuestMemory, AHostOutputHookUnderOwnFeaturesChangesNothing) {
  kelvantor::test::test_bios_set(kCallee, clobbering_callee);
  psx_host_write_word(0x80010000u, 0xA1B2C3D4u);
  psx_host_write_word(0x80010004u, 0x55667788u);
  ASSERT_EQ(psx_mod_register_function_entry_plugin("kv.overlay", 0x80050000u, host_output_hook), 1);
  ASSERT_EQ(psx_mod_register_function_filter_plugin("kv.sim", 0x80050000u, refusing_filter), 1);
  activate({{"kv.overlay", true}, {"kv.sim", false}});
  mod_runtime_set_own_features_plan_for_tests(true);
  g_real_cpu = &cpu;
  const uint32_t calls_before = kelvantor::test::test_bios_calls(kCallee);
  cpu.gpr[31] = 0x80001000u;
  cpu.pc = 0x80050000u;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80050000u), 0) << "filters are not called; nothing is skipped";
  EXPECT_EQ(cpu.pc, 0x80050000u);
  EXPECT_EQ(g_scope.scope, 1);
  EXPECT_TRUE(g_scope.cpu_is_copy);
  EXPECT_EQ(g_scope.alloc, 0u);
  EXPECT_EQ(g_scope.gpu_alloc, 0u);
  EXPECT_EQ(g_scope.dma, 0);
  EXPECT_EQ(g_scope.block, 0);
  EXPECT_EQ(g_scope.call, 0u);
  EXPECT_EQ(g_scope.finish, 0);
  EXPECT_EQ(g_scope.spu_upload, 0);
  EXPECT_EQ(g_scope.load_image, 0);
  EXPECT_EQ(g_scope.resident_read, 0);
  EXPECT_EQ(g_scope.resident_sector, 0);
  EXPECT_EQ(g_scope.packet_memory, 0u);
  EXPECT_EQ(kelvantor::test::test_bios_calls(kCallee), calls_before) << "the guest call did not run";
  EXPECT_EQ(psx_read_word(0x80010000u), 0xA1B2C3D4u) << "no store reached RAM";
  EXPECT_EQ(psx_read_word(0x80010004u), 0x55667788u);
  EXPECT_EQ(g_scope.byte, 0xA1u);
  EXPECT_EQ(g_scope.half, 0xA1B2u);
  EXPECT_EQ(g_scope.word, 0xA1B2C3D4u);
  EXPECT_EQ(g_scope.via_cpu, 0xC3u);
  EXPECT_EQ(psx_mod_host_output_scope(), 0) << "the scope ends with the hook";
  EXPECT_EQ(psx_mod_function_entry_active(), 0);

  // Outside the scope a host-output plugin still cannot write under the
  // own-features plan; another plugin can.
  {
    ModCallScope scope(&mod_runtime_state().plan.plugins[0], nullptr);
    psx_mod_write_word(0x80010000u, 1);
    EXPECT_EQ(psx_mod_alloc_guest_memory(16, 4), 0u);
    EXPECT_EQ(psx_mod_spu_upload(0x1000u, 0x80010000u, 8, 1), 0);
  }
  EXPECT_EQ(psx_read_word(0x80010000u), 0xA1B2C3D4u);
  {
    ModCallScope scope(&mod_runtime_state().plan.plugins[1], nullptr);
    psx_mod_write_word(0x80010000u, 2);
    EXPECT_NE(psx_mod_spu_upload(0x1000u, 0x80010000u, 8, 1), 0);
  }
  EXPECT_EQ(psx_read_word(0x80010000u), 2u);
}

}  // namespace
