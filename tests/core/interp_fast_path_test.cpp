// The shortened step the interpreter takes for register-only ALU words and
// compare branches (every optional hook off) against the full step: both must
// leave the same registers, load shadows and pending-load bookkeeping, cycle
// count, next PC, step result and execution evidence. Then the hooks-off step
// of every other word (loads, stores, jumps, coprocessor moves) against the
// full step, over a table of memory cases: region edges, mirrors, unaligned
// addresses, the isolated cache, stores into executed code and an armed read
// watch, with and without a load waiting in the delay slot.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "debug/debug_server.h"
#include "interp_fixture.h"

using namespace core_test;
using namespace mips;

namespace {

class InterpFastPath : public InterpTest {
 protected:
  // A random machine state around the load-shadow model, no load in the
  // delay slot.
  void randomise(std::mt19937 &rng) {
    for (int r = 1; r < 32; ++r) cpu.gpr[r] = rng();
    // Values that hit the shift, sign and overflow edges.
    cpu.gpr[1] = 0x80000000u;
    cpu.gpr[2] = 0x7FFFFFFFu;
    cpu.gpr[3] = 0xFFFFFFFFu;
    for (uint8_t &s : cpu.load_shadow) s = static_cast<uint8_t>(rng() % 4);
    cpu.shadow_reg = static_cast<uint8_t>(rng() % 40);
    cpu.pending_load_reg = static_cast<uint8_t>(rng() % 34);
    cpu.pending_load_delay = rng() % 5;
    cpu.last_load_reg = static_cast<uint8_t>(rng() % 33);
    cpu.load_delay_reg = 0;
    cpu.hi = rng();
    cpu.lo = rng();
  }
  static bool executed(uint32_t pc) {
    const uint32_t word = (pc & 0x1FFFFFFFu) >> 2;
    return g_dirty_ram_exec_pc_bitmap && ((g_dirty_ram_exec_pc_bitmap[word >> 5] >> (word & 31)) & 1);
  }
};

TEST_F(InterpFastPath, RegisterOnlyWordsLeaveWhatTheFullStepLeaves) {
  std::mt19937 rng(20261214);
  std::vector<uint32_t> words;
  for (uint32_t fn : {0x00u, 0x02u, 0x03u, 0x04u, 0x06u, 0x07u, 0x20u, 0x21u, 0x22u, 0x23u, 0x24u, 0x25u, 0x26u,
                      0x27u, 0x2Au, 0x2Bu})
    for (int k = 0; k < 12; ++k) words.push_back(r_type(rng() % 32, rng() % 32, rng() % 32, rng() % 32, fn));
  for (uint32_t op = 0x08; op <= 0x0F; ++op)
    for (int k = 0; k < 12; ++k) words.push_back(i_type(op, rng() % 32, rng() % 32, static_cast<int16_t>(rng())));
  // Compare branches, taken and not (registers 1-3 hold fixed values; the
  // delay slots hold NOPs).
  for (uint32_t op = 0x04; op <= 0x07; ++op)
    for (uint32_t rs : {0u, 1u, 2u, 3u})
      for (uint32_t rt : {0u, 1u, 3u}) words.push_back(i_type(op, rs, rt, static_cast<int16_t>(rng() % 64) - 32));
  // Register 0 as the destination and as every source.
  words.push_back(addu(0, 5, 6));
  words.push_back(i_type(0x09, 0, 0, -1));
  words.push_back(r_type(0, 0, 7, 4, 0x00));
  words.push_back(i_type(0x0F, 0, 8, 0x1234));

  // Every optional hook off, then the instruction cache model on (emptied
  // before each step: both PCs sit at the same place of their cache lines,
  // so both miss alike). Each step gets fresh PCs (the evidence must be new)
  // whose delay slots are NOPs of fresh RAM.
  uint32_t pc = 0x80140000u;
  for (int cache_model : {0, 1})
  for (uint32_t w : words) {
    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << w << " cache model " << cache_model);
    randomise(rng);
    const CPUState start = cpu;
    const uint32_t pc_full = pc, pc_short = pc + 16;
    pc += 32;
    ASSERT_FALSE(executed(pc_full) || executed(pc_short));
    ASSERT_EQ(fetch_word(pc_full + 4) | fetch_word(pc_short + 4), 0u);
    psx_icache_reset();
    g_psx_icache_active = cache_model;

    // The full step, as the boundary-hooked entry runs it.
    uint32_t next_full = 0;
    const uint64_t c0 = psx_get_cycle_count();
    const int res_full = exec_one_fetched_inner(&cpu, pc_full, w, &next_full, w);
    const uint64_t cycles_full = psx_get_cycle_count() - c0;
    CPUState full = cpu;

    // The step the block loop takes with every hook off.
    cpu = start;
    psx_icache_reset();
    g_psx_icache_active = cache_model;
    uint32_t next_short = 0;
    const uint64_t c1 = psx_get_cycle_count();
    const int res_short = exec_one_fetched_context(&cpu, pc_short, w, &next_short, 0, 0, 0);
    const uint64_t cycles_short = psx_get_cycle_count() - c1;

    const bool is_branch = (w >> 26) >= 0x04 && (w >> 26) <= 0x07;
    EXPECT_EQ(res_short, res_full);
    EXPECT_EQ(res_short, is_branch ? 1 : 0);
    EXPECT_EQ(next_full, pc_full + 4);
    EXPECT_EQ(next_short, pc_short + 4);
    EXPECT_EQ(cycles_short, cycles_full);
    EXPECT_TRUE(executed(pc_full));
    EXPECT_TRUE(executed(pc_short));
    if (cache_model) {
      EXPECT_EQ(g_psx_icache_tv[(pc_short >> 2) & 0x3FF], pc_short) << "the look-up filled the line";
    }
    if (is_branch) {
      EXPECT_EQ(full.pc - pc_full, cpu.pc - pc_short) << "the same target or fall-through";
      EXPECT_TRUE(executed(pc_full + 4) && executed(pc_short + 4)) << "the delay slot ran";
    }
    full.pc = cpu.pc;
    for (int r = 0; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], full.gpr[r]) << "r" << r;
    EXPECT_EQ(0, std::memcmp(cpu.load_shadow, full.load_shadow, sizeof cpu.load_shadow));
    EXPECT_EQ(cpu.shadow_reg, full.shadow_reg);
    EXPECT_EQ(cpu.last_load_reg, full.last_load_reg);
    EXPECT_EQ(cpu.pending_load_reg, full.pending_load_reg);
    EXPECT_EQ(0, std::memcmp(&cpu, &full, sizeof cpu)) << "the rest of the CPU state";
  }
}

// What one step left behind, for comparing the fast and the full step.
struct StepOutcome {
  int result = 0;
  uint32_t next = 0;
  CPUState cpu{};
  uint64_t cycles = 0, counter = 0;
  uint32_t batch = 0;
  uint64_t stores = 0, kseg2_reads = 0, kseg2_writes = 0;
  uint32_t code_gen = 0, cache_ctrl = 0, last_store_pc = 0;
  std::vector<uint8_t> ram, scratchpad, evidence, pages;
  std::vector<uint32_t> icache_tv, icache_data;
};

class InterpQuietStep : public InterpFastPath {
 protected:
  static constexpr uint32_t kPc = 0x80150000u;

  void SetUp() override {
    InterpFastPath::SetUp();
    psx_interp_evidence_alloc();
    ASSERT_NE(g_dirty_ram_exec_pc_bitmap, nullptr);
  }
  void TearDown() override {
    g_interp_fast_steps = 1;
    g_ram_read_watch_active = 0;
    InterpFastPath::TearDown();
  }

  // Memory, evidence, cache and counters back to the case's start.
  void restore(const std::vector<uint8_t> &ram, const std::vector<uint8_t> &pad, const std::vector<uint8_t> &ev,
               const std::vector<uint8_t> &pages, uint32_t cache_ctrl) {
    std::memcpy(memory_get_ram_ptr(), ram.data(), ram.size());
    std::memcpy(memory_get_scratchpad_ptr(), pad.data(), pad.size());
    std::memcpy(g_dirty_ram_exec_pc_bitmap, ev.data(), ev.size());
    std::memcpy(g_dirty_ram_exec_page_bitmap, pages.data(), pages.size());
    memory_set_cache_ctrl(cache_ctrl);
    psx_icache_reset();
  }

  StepOutcome run(uint32_t w, int fast) {
    g_interp_fast_steps = fast;
    StepOutcome o;
    const uint64_t c0 = psx_get_cycle_count();
    const uint64_t stores0 = g_guest_store_count, r0 = g_kseg2_ignored_reads, w0 = g_kseg2_ignored_writes;
    const uint32_t gen0 = g_dirty_ram_code_gen;
    o.result = exec_one_fetched_context(&cpu, kPc, w, &o.next, 0, 0, 0);
    g_interp_fast_steps = 1;
    o.cpu = cpu;
    o.cycles = psx_get_cycle_count() - c0;
    o.counter = psx_cycle_count;
    o.batch = g_psx_cyc_batch;
    o.stores = g_guest_store_count - stores0;
    o.kseg2_reads = g_kseg2_ignored_reads - r0;
    o.kseg2_writes = g_kseg2_ignored_writes - w0;
    o.code_gen = g_dirty_ram_code_gen - gen0;
    o.cache_ctrl = memory_get_cache_ctrl();
    o.last_store_pc = g_debug_last_store_pc;
    o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    o.scratchpad.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
    const auto *ev = reinterpret_cast<const uint8_t *>(g_dirty_ram_exec_pc_bitmap);
    o.evidence.assign(ev, ev + PSX_EVIDENCE_WORDS * 4);
    const auto *pg = reinterpret_cast<const uint8_t *>(g_dirty_ram_exec_page_bitmap);
    o.pages.assign(pg, pg + sizeof g_dirty_ram_exec_page_bitmap);
    o.icache_tv.assign(g_psx_icache_tv, g_psx_icache_tv + 1024);
    o.icache_data.assign(g_psx_icache_data, g_psx_icache_data + 1024);
    return o;
  }

  static void expect_same(const StepOutcome &fast, const StepOutcome &full) {
    EXPECT_EQ(fast.result, full.result);
    EXPECT_EQ(fast.next, full.next);
    EXPECT_EQ(0, std::memcmp(&fast.cpu, &full.cpu, sizeof(CPUState))) << "CPU state";
    for (int r = 0; r < 32; ++r) EXPECT_EQ(fast.cpu.gpr[r], full.cpu.gpr[r]) << "r" << r;
    EXPECT_EQ(fast.cpu.pc, full.cpu.pc);
    EXPECT_EQ(fast.cpu.load_delay_reg, full.cpu.load_delay_reg);
    EXPECT_EQ(fast.cpu.load_delay_value, full.cpu.load_delay_value);
    EXPECT_EQ(fast.cpu.cop0[8], full.cpu.cop0[8]) << "BadVaddr";
    EXPECT_EQ(fast.cpu.cop0[13], full.cpu.cop0[13]) << "CAUSE";
    EXPECT_EQ(fast.cycles, full.cycles);
    EXPECT_EQ(fast.counter, full.counter) << "the committed counter";
    EXPECT_EQ(fast.batch, full.batch) << "the open batch";
    EXPECT_EQ(fast.stores, full.stores);
    EXPECT_EQ(fast.kseg2_reads, full.kseg2_reads);
    EXPECT_EQ(fast.kseg2_writes, full.kseg2_writes);
    EXPECT_EQ(fast.code_gen, full.code_gen);
    EXPECT_EQ(fast.cache_ctrl, full.cache_ctrl);
    EXPECT_EQ(fast.last_store_pc, full.last_store_pc);
    EXPECT_TRUE(fast.ram == full.ram) << "RAM";
    EXPECT_TRUE(fast.scratchpad == full.scratchpad) << "scratchpad";
    EXPECT_TRUE(fast.evidence == full.evidence) << "execution evidence";
    EXPECT_TRUE(fast.pages == full.pages) << "evidence pages";
    EXPECT_TRUE(fast.icache_tv == full.icache_tv) << "cache tags";
    EXPECT_TRUE(fast.icache_data == full.icache_data) << "cache data";
  }
};

// One row: the word, the address its base register holds, and the machine
// around it.
struct QuietCase {
  const char *name;
  uint32_t word;
  uint32_t base;          // value of r8, the base register of every access
  bool isolate = false;   // SR.IsC set
  bool executed = false;  // the target page holds executed code
  bool watch = false;     // the RAM read watch armed
};

TEST_F(InterpQuietStep, MemoryAndJumpWordsLeaveWhatTheFullStepLeaves) {
  using namespace mips;
  const QuietCase cases[] = {
      {"lw ram kseg0", lw(9, 4, 8), 0x80120000u},
      {"lw ram kuseg mirror", lw(9, 0, 8), 0x00620010u},
      {"lw ram kseg1 last word", lw(9, -4, 8), 0xA0200000u},
      {"lw 8 MiB mirror end", lw(9, 0, 8), 0x807FFFFCu},
      {"lw past ram", lw(9, 0, 8), 0x80800000u},
      {"lw unaligned", lw(9, 2, 8), 0x80120000u},
      {"lw into r0", lw(0, 0, 8), 0x80120000u},
      {"lh ram sign", lh(9, 2, 8), 0x80120000u},
      {"lhu odd", lhu(9, 1, 8), 0x80120000u},
      {"lb ram", lb(9, 3, 8), 0x80120000u},
      {"lbu ram last byte", lbu(9, -1, 8), 0x80200000u},
      {"lw scratchpad first", lw(9, 0, 8), 0x1F800000u},
      {"lw scratchpad last", lw(9, 0x3FC, 8), 0x1F800000u},
      {"lh scratchpad", lh(9, 0x3FE, 8), 0x9F800000u},
      {"lbu scratchpad", lbu(9, 0x17, 8), 0x1F800000u},
      {"lw past scratchpad", lw(9, 0x400, 8), 0x1F800000u},
      {"lw bios first", lw(9, 0, 8), 0xBFC00000u},
      {"lw bios last", lw(9, -4, 8), 0xBFC80000u},
      {"lh bios kseg0", lh(9, 0x102, 8), 0x9FC00000u},
      {"lb bios", lb(9, 0x101, 8), 0x1FC00000u},
      {"lw past bios", lw(9, 0, 8), 0x1FC80000u},
      {"lw i_mask", lw(9, 0x74, 8), 0x1F801000u},
      {"lw cache control", lw(9, 0x130, 8), 0xFFFE0000u},
      {"lw kseg2", lw(9, 0, 8), 0xC0000000u},
      {"lwl across", lwl(9, 5, 8), 0x80120000u},
      {"lwr across", lwr(9, 6, 8), 0x80120000u},
      {"lw watched", lw(9, 8, 8), 0x80120000u, false, false, true},
      {"lbu watched", lbu(9, 9, 8), 0x80120000u, false, false, true},
      {"sw ram", sw(10, 8, 8), 0x80120000u},
      {"sw ram mirror", sw(10, 0, 8), 0xA0720000u},
      {"sw unaligned", sw(10, 6, 8), 0x80120000u},
      {"sh odd", sh(10, 3, 8), 0x80120000u},
      {"sh ram", sh(10, 2, 8), 0x80120000u},
      {"sb ram", sb(10, 7, 8), 0x80120000u},
      {"sw low ram", sw(10, 0x100, 8), 0x80000000u},
      {"sw ram last word", sw(10, -4, 8), 0x80200000u},
      {"sw scratchpad", sw(10, 0x3FC, 8), 0x1F800000u},
      {"sb scratchpad", sb(10, 1, 8), 0x1F800000u},
      {"sw bios dropped", sw(10, 0, 8), 0xBFC00000u},
      {"sw cache control", sw(10, 0x130, 8), 0xFFFE0000u},
      {"sw kseg2", sw(10, 0, 8), 0xC0000010u},
      {"swl across", i_type(0x2A, 8, 10, 5), 0x80120000u},
      {"swr across", i_type(0x2E, 8, 10, 6), 0x80120000u},
      {"sw isolated cache", sw(10, 0x40, 8), 0x80120000u, true},
      {"sb isolated cache", sb(10, 0x41, 8), 0x80120000u, true},
      {"sw isolated scratchpad", sw(10, 0x10, 8), 0x1F800000u, true},
      {"sw into executed code", sw(10, 0x20, 8), 0x80130000u, false, true},
      {"sh into executed code", sh(10, 0x22, 8), 0x80130000u, false, true},
      {"sw beside executed code", sw(10, 0x20, 8), 0x80132000u, false, true},
      {"jr aligned", jr(8), 0x80130000u},
      {"jr unaligned", jr(8), 0x80130002u},
      {"j", j(0x80130040u), 0},
      {"mfc0 sr", mfc0(9, 12), 0},
      {"mflo", mflo(9), 0},
      {"mult", mult(8, 10), 0x80000001u},
  };
  std::mt19937 rng(20261216);
  // The data the rows read: a pattern in RAM and the scratchpad.
  for (uint32_t i = 0; i < memory_get_ram_bytes(); i += 4) {
    const uint32_t v = i * 0x9E3779B9u ^ 0xA5A5A5A5u;
    std::memcpy(memory_get_ram_ptr() + i, &v, 4);
  }
  for (uint32_t i = 0; i < 1024; ++i) memory_get_scratchpad_ptr()[i] = static_cast<uint8_t>(i * 7 + 3);
  // The delay slots of the jumps hold NOPs.
  std::memset(memory_get_ram_ptr() + ((kPc + 4) & 0x1FFFFFu), 0, 4);
  // Executed code in the page of the code-store rows.
  // The step's own PC counts as executed before the rows, so that only the
  // stores change the evidence.
  for (uint32_t a : {0x80130000u, 0x80130020u, 0x8013003Cu, kPc, kPc + 4}) {
    uint32_t next = 0;
    CPUState scratch = cpu;
    exec_one_fetched_inner(&scratch, a, 0, &next, 0);
  }
  ASSERT_TRUE(executed(0x80130020u));
  // The first store into a low-RAM page notes the page once; noted before
  // the rows so that both steps of the low-RAM row start alike.
  dirty_ram_mark_executable_range(0, 0x1000);
  const std::vector<uint8_t> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
  const std::vector<uint8_t> pad(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
  const auto *ev_p = reinterpret_cast<const uint8_t *>(g_dirty_ram_exec_pc_bitmap);
  const std::vector<uint8_t> ev(ev_p, ev_p + PSX_EVIDENCE_WORDS * 4);
  const auto *pg_p = reinterpret_cast<const uint8_t *>(g_dirty_ram_exec_page_bitmap);
  std::vector<uint8_t> pages(pg_p, pg_p + sizeof g_dirty_ram_exec_page_bitmap);
  const uint32_t cache_ctrl = 0x0001E988u;

  // Each row with no load waiting, with one waiting for another register,
  // with one waiting for the row's own destination or base, and aged.
  for (const QuietCase &c : cases)
    for (int pending = 0; pending < 4; ++pending) {
      SCOPED_TRACE(testing::Message() << c.name << ", pending load " << pending);
      randomise(rng);
      cpu.gpr[8] = c.base;
      cpu.gpr[10] = 0xC3D2E1F0u;
      cpu.cop0[12] = c.isolate ? 0x00010000u : 0;
      cpu.cop0[13] = 0;
      cpu.load_delay_reg = pending == 0 ? 0 : pending == 1 ? 11 : pending == 2 ? 9 : 8;
      cpu.load_delay_value = rng();
      cpu.load_delay_age = pending == 3 ? 1 : 0;
      g_ram_read_watch_active = c.watch ? 1 : 0;
      const CPUState start = cpu;
      const uint64_t counter0 = psx_cycle_count;
      const uint32_t batch0 = g_psx_cyc_batch, limit0 = g_psx_cyc_batch_limit;

      restore(ram, pad, ev, pages, cache_ctrl);
      const StepOutcome full = run(c.word, 0);
      cpu = start;
      psx_cycle_count = counter0;
      g_psx_cyc_batch = batch0;
      g_psx_cyc_batch_limit = limit0;
      restore(ram, pad, ev, pages, cache_ctrl);
      const StepOutcome fast = run(c.word, 1);
      expect_same(fast, full);
      if (c.executed && (c.word >> 26) != 0 && full.result == 0) {
        const bool same_page = ((c.base + (c.word & 0xFFFF)) >> 12) == 0x80130u;
        EXPECT_EQ(std::memcmp(fast.evidence.data(), ev.data(), ev.size()) != 0, same_page)
            << "a store into executed code clears its evidence, one beside it does not";
      }
      g_ram_read_watch_active = 0;
    }
}

// Register-only words and compare branches with a load waiting in the delay
// slot: the short step ages or cancels it exactly as the full step does.
TEST_F(InterpFastPath, PlainWordsAgeAndCancelAPendingLoadAsTheFullStepDoes) {
  using namespace mips;
  std::mt19937 rng(20261217);
  const uint32_t words[] = {addu(9, 5, 6), addu(11, 9, 9), addiu(9, 9, 1), addi(9, 1, -1) /* overflows */,
                            add(9, 2, 2) /* overflows */, sll(0, 0, 0), lui(9, 0x1234), beq(9, 0, 4),
                            bne(9, 11, -4), r_type(0, 9, 12, 3, 0x02), i_type(0x0C, 9, 13, 0xFF)};
  uint32_t pc = 0x80160000u;
  for (uint32_t w : words)
    for (uint32_t reg : {9u, 11u, 12u})
      for (uint32_t age : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << w << " pending r" << std::dec << reg << " age "
                                        << age);
        randomise(rng);
        cpu.load_delay_reg = reg;
        cpu.load_delay_value = rng();
        cpu.load_delay_age = age;
        const CPUState start = cpu;
        const uint32_t pc_full = pc, pc_fast = pc + 16;
        pc += 32;
        ASSERT_EQ(fetch_word(pc_full + 4) | fetch_word(pc_fast + 4), 0u);
        g_interp_fast_steps = 0;
        uint32_t next_full = 0;
        const uint64_t c0 = psx_get_cycle_count();
        const int res_full = exec_one_fetched_context(&cpu, pc_full, w, &next_full, 0, 0, 0);
        const uint64_t cycles_full = psx_get_cycle_count() - c0;
        g_interp_fast_steps = 1;
        CPUState full = cpu;
        cpu = start;
        uint32_t next_fast = 0;
        const uint64_t c1 = psx_get_cycle_count();
        const int res_fast = exec_one_fetched_context(&cpu, pc_fast, w, &next_fast, 0, 0, 0);
        EXPECT_EQ(psx_get_cycle_count() - c1, cycles_full);
        EXPECT_EQ(res_fast, res_full);
        EXPECT_EQ(next_fast - pc_fast, next_full - pc_full);
        if (res_full)  // a branch: the same target or fall-through
          EXPECT_EQ(cpu.pc - pc_fast, full.pc - pc_full);
        else
          EXPECT_EQ(cpu.pc, full.pc);
        full.pc = cpu.pc;
        for (int r = 0; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], full.gpr[r]) << "r" << r;
        EXPECT_EQ(cpu.load_delay_reg, full.load_delay_reg);
        EXPECT_EQ(cpu.load_delay_value, full.load_delay_value);
        EXPECT_EQ(cpu.load_delay_age, full.load_delay_age);
        EXPECT_EQ(0, std::memcmp(&cpu, &full, sizeof cpu)) << "the rest of the CPU state";
      }
}

}  // namespace
