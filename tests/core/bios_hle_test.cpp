// Kernel-call shortcuts and boot skip. The B0 event functions answered
// natively are compared with the open BIOS's own event code run in the
// interpreter from the same RAM: same event blocks, same results, and the
// fixed cost charged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core_test_util.h"
#include "debug/debug_server.h"
#include "kelvantor_openbios.h"
#include "mips_asm.h"
#include "support/guest_runner.h"
#include "support/interp_backend.h"
#include "support/mailbox.h"

namespace {

constexpr uint32_t kCallReturn = 0x80001F00u;  // never executed: where a kernel call returns
constexpr uint32_t kHandler = 0x80001E00u;     // event handler: counts its calls
constexpr uint32_t kHandlerCount = 0x80001DF0u;


// RAM of the open BIOS after it ran a program to its end: the kernel's
// tables are set up. Booted once for the whole suite.
std::vector<uint8_t> &booted_ram() {
  static std::vector<uint8_t> ram;
  return ram;
}

constexpr uint32_t kCls = 0xF0000009u, kSpec = 0x0020u;

struct Call {
  uint32_t f, a0, a1, a2, a3;
};

struct Outcome {
  uint32_t r2;
  std::vector<uint8_t> table;
  uint32_t handler_calls;
  uint64_t cycles;
  int native;
};

class BiosHle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    boot();
    CPUState cpu{};
    kelvantor::test::prepare_guest_cpu(cpu);
    std::string error;
    ASSERT_TRUE(kelvantor::test::place_program_for_bios(cpu, "bios_services", KV_OPENBIOS_START_BLOCK, &error))
        << error;
    kelvantor::test::interpret_until(&cpu, 0xFFFFFFFFu);
    ASSERT_EQ(cpu.pc, KV_OPENBIOS_HALT_LOOP) << "the open BIOS ran its program to the end";
    booted_ram().assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }
  static void boot() {
    kelvantor::test::boot_machine_with_bios(KV_OPENBIOS_IMAGE_PATH);
    fntrace_reset_game_started();
    psx_bios_registry_reset_for_tests();
    psx_bios_hle_reset_for_tests();
    ASSERT_EQ(psx_bios_register(&kOpenBiosInterpreted), 1);
    ASSERT_EQ(psx_bios_activate(&kOpenBiosInterpreted), 1);
  }
  void SetUp() override {
    ASSERT_FALSE(booted_ram().empty());
    boot();
    kelvantor::test::prepare_guest_cpu(cpu);
    restore_ram();
    psx_bios_hle_configure(1, 1);
    ASSERT_EQ(psx_bios_hle_enabled(), 1);
  }
  void TearDown() override {
    psx_bios_hle_reset_for_tests();
    psx_bios_registry_reset_for_tests();
    fntrace_reset_game_started();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }

  // The booted RAM with a table of `count` event blocks in a known state
  // and the counting handler placed.
  void restore_ram() {
    std::memcpy(memory_get_ram_ptr(), booted_ram().data(), booted_ram().size());
    using namespace mips;
    kelvantor::test::place_guest_code(kHandler, {lui(8, 0x8000), lw(9, int32_t(kHandlerCount & 0xFFFF), 8), nop(),
                                                 addiu(9, 9, 1), sw(9, int32_t(kHandlerCount & 0xFFFF), 8), jr(31),
                                                 nop()});
    psx_host_write_word(kHandlerCount, 0);
  }
  static uint32_t table_base() { return psx_read_word(0xA0000120u); }
  static uint32_t table_bytes() { return psx_read_word(0xA0000124u); }
  static void set_block(uint32_t i, uint32_t cls, uint32_t status, uint32_t event_spec, uint32_t mode, uint32_t handler) {
    const uint32_t b = table_base() + 28 * i;
    psx_host_write_word(b + 0, cls);
    psx_host_write_word(b + 4, status);
    psx_host_write_word(b + 8, event_spec);
    psx_host_write_word(b + 12, mode);
    psx_host_write_word(b + 16, handler);
  }
  // Blocks 0-6 in every state the event functions distinguish; the rest free.
  static void known_blocks() {
    const uint32_t n = table_bytes() / 28;
    for (uint32_t i = 0; i < n; ++i) set_block(i, 0, 0, 0, 0, 0);
    set_block(0, kCls, 0x2000, kSpec, 0x2000, 0);         // enabled, marks
    set_block(1, kCls, 0x2000, kSpec, 0x1000, kHandler);  // enabled, calls
    set_block(2, kCls, 0x1000, kSpec, 0x2000, 0);         // disabled
    set_block(3, 0xF0000001u, 0x4000, 2, 0x2000, 0);      // fired, other class
    set_block(5, kCls, 0x2000, 0x40, 0x2000, 0);          // other event_spec
    set_block(6, kCls, 0x2000, kSpec, 0x1000, 0);         // calls, no handler
  }
  static std::vector<uint8_t> table() {
    const uint8_t *p = memory_get_ram_ptr() + (table_base() & 0x1FFFFFu);
    return std::vector<uint8_t>(p, p + table_bytes());
  }

  // One B0 call, through the kernel's own code (shortcut off) or the hook.
  Outcome call(const Call &c, bool shortcut) {
    cpu.gpr[9] = c.f;
    cpu.gpr[4] = c.a0;
    cpu.gpr[5] = c.a1;
    cpu.gpr[6] = c.a2;
    cpu.gpr[7] = c.a3;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = kCallReturn;
    cpu.gpr[2] = 0xDEADBEEFu;
    const uint64_t before = psx_get_cycle_count();
    int native = 0;
    if (shortcut) {
      native = bios_hle_dispatch(&cpu, 0xB0);
    } else {
      cpu.pc = 0xB0;
      kelvantor::test::interpret_until(&cpu, kCallReturn, false);
      EXPECT_EQ(cpu.pc, kCallReturn) << "the kernel returned";
    }
    EXPECT_EQ(cpu.gpr[31], kCallReturn);
    return Outcome{cpu.gpr[2], table(), psx_read_word(kHandlerCount), psx_get_cycle_count() - before, native};
  }

  CPUState cpu{};
};

TEST_F(BiosHle, EventCallsMatchTheKernelsOwnCode) {
  const Call script[] = {
      {7, kCls, kSpec, 0, 0},                      // deliver: 0 fired, 1 called
      {11, 0xF1000000u, 0, 0, 0},                  // test: fired -> 1
      {11, 0xF1000000u, 0, 0, 0},                  // again: 0
      {11, 0xF1000003u, 0, 0, 0},                  // the other fired block
      {8, 0xF0000002u, 0x10, 0x2000, 0},           // open: first free is 4
      {8, 0xF0000003u, 0x11, 0x1000, kHandler},    // next free is 7
      {12, 0xF1000004u, 0, 0, 0},                  // enable
      {12, 0xF1000009u, 0, 0, 0},                  // enable a free block: unchanged
      {13, 0xF1000001u, 0, 0, 0},                  // disable the calling block
      {7, kCls, kSpec, 0, 0},                      // deliver: 0 fires again, 1 now disabled
      {12, 0xF1000002u, 0, 0, 0},                  // enable the disabled marker
      {7, kCls, kSpec, 0, 0},                      // 0 and 2 fire
      {9, 0xF1000000u, 0, 0, 0},                   // close
      {11, 0xF1000002u, 0, 0, 0},
      {7, 0xF0000003u, 0x11, 0, 0},                // block 7 is still disabled: nothing
      {12, 0xF1000007u, 0, 0, 0},
      {7, 0xF0000003u, 0x11, 0, 0},                // now it calls the handler
      {8, kCls, kSpec, 0x2000, 0},                 // reuses block 0
  };
  std::vector<Outcome> kernel, hle;
  for (bool shortcut : {false, true}) {
    restore_ram();
    known_blocks();
    for (const Call &c : script) (shortcut ? hle : kernel).push_back(call(c, shortcut));
  }
  const uint32_t n = table_bytes() / 28;
  ASSERT_EQ(n, 16u);
  for (size_t i = 0; i < std::size(script); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i << " B0:" << script[i].f);
    EXPECT_EQ(hle[i].native, 1);
    EXPECT_EQ(hle[i].r2, kernel[i].r2);
    EXPECT_EQ(hle[i].table, kernel[i].table);
    EXPECT_EQ(hle[i].handler_calls, kernel[i].handler_calls);
  }
  // The handler ran once in the first delivery and once for block 7.
  EXPECT_EQ(hle.back().handler_calls, 2u);
  EXPECT_EQ(hle[4].r2, 0xF1000004u);
  EXPECT_EQ(hle[5].r2, 0xF1000007u);
  // Costs: deliver 12n+36, open 6 per block examined + 40, close 36, others 40.
  const uint64_t costs[] = {12 * n + 36, 40, 40, 40, 6 * 5 + 40, 6 * 8 + 40, 40, 40, 40, 12 * n + 36, 40,
                            12 * n + 36, 36, 40, 12 * n + 36, 40, 12 * n + 36, 6 * 1 + 40};
  for (size_t i = 0; i < std::size(script); ++i) EXPECT_GE(hle[i].cycles, costs[i]) << "call " << i;
  // Calls that run no guest code are charged exactly their cost.
  for (size_t i : {1u, 4u, 6u, 12u, 17u}) EXPECT_EQ(hle[i].cycles, costs[i]) << "call " << i;
}

TEST_F(BiosHle, OpenWithEveryBlockInUseAnswersMinusOne) {
  for (bool shortcut : {false, true}) {
    restore_ram();
    const uint32_t n = table_bytes() / 28;
    for (uint32_t i = 0; i < n; ++i) set_block(i, 0xF0000001u, 0x1000, i, 0x2000, 0);
    const Outcome o = call({8, kCls, kSpec, 0x2000, 0}, shortcut);
    EXPECT_EQ(o.r2, 0xFFFFFFFFu);
    if (shortcut) {
      EXPECT_EQ(o.cycles, 6u * n + 40u);
    }
  }
}

TEST_F(BiosHle, ImplausibleTablesAndOtherFunctionsGoToTheBios) {
  restore_ram();
  known_blocks();
  const std::vector<uint8_t> before = table();
  const uint32_t size = table_bytes();
  struct Case {
    const char *what;
    uint32_t table_size;
    Call c;
  } cases[] = {
      {"27-byte table", 27, {11, 0xF1000003u, 0, 0, 0}},
      {"114716-byte table", 114716, {11, 0xF1000003u, 0, 0, 0}},
      {"wait event", 0, {10, 0xF1000003u, 0, 0, 0}},
      {"function 6", 0, {6, 0, 0, 0, 0}},
      {"function 14", 0, {14, 0, 0, 0, 0}},
      {"descriptor beyond the table", 0, {9, 0xF1000010u, 0, 0, 0}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    psx_host_write_word(0x80000124u, k.table_size ? k.table_size : size);
    const Outcome o = call(k.c, true);
    EXPECT_EQ(o.native, 0);
    EXPECT_EQ(o.r2, 0xDEADBEEFu);
    EXPECT_EQ(o.cycles, 0u);
    psx_host_write_word(0x80000124u, size);
    EXPECT_EQ(table(), before);
    const HleCallRecord *r = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->vector, 0xB0u);
    EXPECT_EQ(r->function, k.c.f);
    EXPECT_EQ(r->outcome, 0);
  }
  // 28 and 114715 bytes are plausible.
  psx_host_write_word(0x80000124u, 28);
  EXPECT_EQ(call({11, 0xF1000000u, 0, 0, 0}, true).native, 1);
}

TEST_F(BiosHle, RepeatedCallsShareOneRecord) {
  const uint64_t start = psx_hle_ring_seq();
  cpu.gpr[4] = 0x41;
  for (int i = 0; i < 3; ++i) {
    cpu.gpr[9] = 0x3C;
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xA0), 0);
  }
  ASSERT_EQ(psx_hle_ring_seq(), start + 1);
  const HleCallRecord *r = psx_hle_ring_entry(start);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->repeat, 3u);
  EXPECT_EQ(r->vector, 0xA0u);
  EXPECT_EQ(r->function, 0x3Cu);
  EXPECT_EQ(r->args[0], 0x41u);
  EXPECT_LE(r->first_cycle, r->last_cycle);
  EXPECT_EQ(r->tcb, psx_read_word(psx_read_word(0xA0000108u))) << "the open BIOS's current thread";
  EXPECT_NE(r->tcb, 0u);
  // Another argument is a new record; eight distinct records later the
  // first one is out of reach and a repeat starts a new record.
  cpu.gpr[4] = 0x42;
  bios_hle_dispatch(&cpu, 0xC0);
  EXPECT_EQ(psx_hle_ring_seq(), start + 2);
  for (uint32_t i = 0; i < 8; ++i) {
    cpu.gpr[4] = 0x100 + i;
    bios_hle_dispatch(&cpu, 0xA0);
  }
  cpu.gpr[9] = 0x3C;
  cpu.gpr[4] = 0x41;
  bios_hle_dispatch(&cpu, 0xA0);
  EXPECT_EQ(psx_hle_ring_seq(), start + 11);
  EXPECT_EQ(psx_hle_ring_entry(start)->repeat, 3u);
}

TEST_F(BiosHle, RingKeepsTheLastRecordsOnly) {
  psx_bios_hle_reset_for_tests();
  EXPECT_EQ(psx_hle_ring_entry(0), nullptr);
  for (uint32_t i = 0; i < PSX_HLE_RING_SIZE + 5; ++i) {
    cpu.gpr[4] = i;
    bios_hle_dispatch(&cpu, 0xA0);
  }
  EXPECT_EQ(psx_hle_ring_seq(), uint64_t(PSX_HLE_RING_SIZE) + 5);
  EXPECT_EQ(psx_hle_ring_entry(4), nullptr);
  ASSERT_NE(psx_hle_ring_entry(5), nullptr);
  EXPECT_EQ(psx_hle_ring_entry(5)->args[0], 5u);
  EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq()), nullptr);
}

TEST_F(BiosHle, ImageWithoutEventAnchorRecordsAndPassesB0Calls) {
  BiosImageInfo image = kOpenBiosImage;
  image.deliver_event_ret = 0;
  const BiosBackend backend = kelvantor::test::interpreted_backend(&image);
  ASSERT_EQ(psx_bios_activate(&backend), 1);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr) << "activation switches everything off";
  psx_bios_hle_configure(1, 0);
  EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch) << "installed for the record";
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
  const uint64_t seq = psx_hle_ring_seq();
  EXPECT_EQ(call({11, 0xF1000000u, 0, 0, 0}, true).native, 0);
  ASSERT_NE(psx_hle_ring_entry(seq), nullptr);
  EXPECT_EQ(psx_hle_ring_entry(seq)->outcome, 0);

  psx_bios_hle_configure(0, 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  ASSERT_EQ(psx_bios_activate(&kOpenBiosInterpreted), 1);
  psx_bios_hle_configure(1, 0);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
}

TEST_F(BiosHle, ShellIsSkippedExactlyOnce) {
  BiosImageInfo image = kOpenBiosImage;
  image.shell_entry_phys = 0x000C0000u;
  const BiosBackend backend = kelvantor::test::interpreted_backend(&image);
  ASSERT_EQ(psx_bios_activate(&backend), 1);
  psx_bios_hle_configure(0, 1);
  EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
  const uint64_t seq = psx_hle_ring_seq();
  cpu.gpr[2] = 7;
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x000C0004u), 0) << "another address";
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x000C0000u), 1);
  EXPECT_EQ(cpu.gpr[2], 0u);
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x000C0000u), 0);
  ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
  EXPECT_EQ(psx_hle_ring_entry(seq)->outcome, 2);
  EXPECT_EQ(psx_hle_ring_entry(seq)->vector, 0x000C0000u);
  // Configuring again allows one more skip, but not once the game started.
  psx_bios_hle_configure(0, 1);
  fntrace_mark_game_started();
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x000C0000u), 0);
  fntrace_reset_game_started();
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x000C0000u), 1);
  // The open BIOS has no shell: boot skip cannot be switched on.
  ASSERT_EQ(psx_bios_activate(&kOpenBiosInterpreted), 1);
  psx_bios_hle_configure(0, 1);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST(BiosHlePlanTest, DecisionTable) {
  struct Case {
    BiosHlePlan in;
    BiosHlePlanResult out;
  } cases[] = {
      // hle, keep intro, fast boot, event anchor, shell anchor, disc
      {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},
      {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},
      {{1, 1, 1, 1, 1, 1}, {1, 1, 0, 0}},
      {{1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}},
      {{0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},
      {{1, 0, 0, 0, 0, 1}, {0, 0, 1, 1}},
      {{0, 0, 1, 1, 0, 1}, {0, 0, 0, 1}},
      {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    const BiosHlePlanResult r = psx_bios_hle_plan(c.in);
    SCOPED_TRACE(testing::Message() << c.in.hle_wanted << c.in.keep_intro << c.in.fast_boot_wanted
                                    << c.in.has_event_anchor << c.in.has_shell_anchor << c.in.disc_present);
    EXPECT_EQ(r.hle_on, c.out.hle_on);
    EXPECT_EQ(r.boot_skip_on, c.out.boot_skip_on);
    EXPECT_EQ(r.hle_unavailable, c.out.hle_unavailable);
    EXPECT_EQ(r.boot_skip_unavailable, c.out.boot_skip_unavailable);
  }
}

}  // namespace
