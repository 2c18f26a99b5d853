// Cycle-faithful DMA machines: credit granted at 128-cycle edges, per-word
// and per-node costs, CPU halts of burst transfers, stop flushes, snapshot
// validation and the perturbation names.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/dma_fixture.h"
#include "devices/dma_internal.h"
#include "devices/mdec.h"
#include "devices/source_cpu_boundary.h"
#include "devices/spu.h"
#include "support/saved_env.h"

namespace dma_source_test {

using namespace dma_test;
using dma_detail::g_dsm;

namespace {

enum Row { kOtc = 0, kUpload = 1, kLl = 2, kCd = 3, kSpu = 4 };

class DmaSourceTest : public DmaTest {
 protected:
  void SetUp() override {
    DmaTest::SetUp();
    dma_detail::dsm_reset(0x17u);  // otc, upload, ll, spu
  }
  void TearDown() override {
    dma_detail::dsm_reset(0);
    DmaTest::TearDown();
  }
  // Programs a channel and hands the start to its machine, as the start rule does.
  static void start_machine(int ch, uint32_t address, uint32_t block, uint32_t control) {
    enable(ch);
    dma_write(madr(ch), address);
    dma_write(bcr(ch), block);
    dma_detail::s.ch[ch].chcr = control;
    const int row = dma_detail::dsm_kick_machine(ch);
    ASSERT_GE(row, 0);
    dma_detail::dsm_start(row);
  }
};

TEST_F(DmaSourceTest, OrderingTableClearFinishesInsideTheStartingCredit) {
  start_machine(6, 0x1040, 16, 0x11000002u);
  EXPECT_EQ(psx_cycle_count, 0u) << "the CPU was halted";
  EXPECT_FALSE(g_dsm[kOtc].running);
  EXPECT_EQ(dma_read(chcr(6)) & kBusy, 0u);
  EXPECT_EQ(peek(0x1040), 0x103Cu);
  EXPECT_EQ(peek(0x1004), 0xFFFFFFu);
  EXPECT_EQ(g_dsm[kOtc].node_count, 1u);
  EXPECT_EQ(dma_cpu_source_halted(), 0);
}

TEST_F(DmaSourceTest, OrderingTableClearWithoutTriggerIsHeld) {
  poke(0x1040, 0x12345678u);
  start_machine(6, 0x1040, 16, 0x01000002u);
  EXPECT_TRUE(g_dsm[kOtc].running);
  EXPECT_TRUE(g_dsm[kOtc].held);
  EXPECT_EQ(g_dsm[kOtc].credit, 0) << "positive credit is dropped";
  EXPECT_EQ(peek(0x1040), 0x12345678u);
  EXPECT_EQ(dma_source_transfer_active_mask(), 1u << 6);
}

TEST_F(DmaSourceTest, DeficitCarriesToTheNextEdgeWhileARemainderIsDropped) {
  spu_init();
  // SPU block mode from RAM: 48 cycles a word, 8 words a block, 4 blocks.
  start_machine(4, 0x2000, 0x00040008u, 0x01000201u);
  EXPECT_EQ(g_dsm[kSpu].blk_pos, 2u);
  EXPECT_EQ(g_dsm[kSpu].credit, 64 - 96);
  dma_detail::dsm_service_edges(127);
  EXPECT_EQ(g_dsm[kSpu].blk_pos, 2u) << "no edge reached yet";
  dma_detail::dsm_service_edges(128);
  // -32 + 128 = 96: two more words, credit 0 (nothing to drop).
  EXPECT_EQ(g_dsm[kSpu].blk_pos, 4u);
  EXPECT_EQ(g_dsm[kSpu].credit, 0);
  dma_detail::dsm_service_edges(256);
  // 0 + 128: three words, ending at -16, which the next edge inherits.
  EXPECT_EQ(g_dsm[kSpu].blk_pos, 7u);
  EXPECT_EQ(g_dsm[kSpu].credit, -16);
  EXPECT_EQ(g_dsm[kSpu].served_until, 256u);
  EXPECT_EQ(dma_cpu_source_halted(), 0) << "block mode does not halt the CPU";
}

TEST_F(DmaSourceTest, BurstUploadHaltsTheCpuEdgeByEdge) {
  for (uint32_t i = 0; i < 200; ++i) poke(0x3000 + 4 * i, 0xE1000000u | i);
  start_machine(2, 0x3000, 200, 0x01000001u);
  EXPECT_FALSE(g_dsm[kUpload].running);
  ASSERT_EQ(gpu_log().words.size(), 200u);
  EXPECT_EQ(gpu_log().words[199], 0xE1000000u | 199);
  // 64 words at once, 128 at the edge of cycle 128, the last 8 at 256.
  EXPECT_EQ(gpu_log().cycles[63], 0u);
  EXPECT_EQ(gpu_log().cycles[64], 128u);
  EXPECT_EQ(gpu_log().cycles[192], 256u);
  EXPECT_EQ(psx_cycle_count, 256u);
  EXPECT_EQ(dma_read(chcr(2)) & kBusy, 0u);
}

TEST_F(DmaSourceTest, LinkedListHeaderAndNodeCosts) {
  struct Case {
    const char *name;
    uint32_t words_per_node;
    uint32_t nodes_started;
    int32_t credit;
  };
  // Empty headers cost 10 each, a header with words 15 plus one per word.
  const Case cases[] = {{"empty headers", 0, 7, 64 - 70}, {"three-word nodes", 3, 4, 64 - 3 * 18 - 15}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boot_machine();
    dma_detail::dsm_reset(0x17u);
    for (uint32_t n = 0; n < 10; ++n) {
      const uint32_t at = 0x4000 + 0x40 * n;
      poke(at, (c.words_per_node << 24) | (at + 0x40));
      for (uint32_t w = 0; w < c.words_per_node; ++w) poke(at + 4 + 4 * w, 0xE3000000u | w);
    }
    start_machine(2, 0x4000, 0, 0x01000401u);
    EXPECT_TRUE(g_dsm[kLl].running);
    EXPECT_EQ(g_dsm[kLl].node_count, c.nodes_started);
    EXPECT_EQ(g_dsm[kLl].credit, c.credit);
    EXPECT_EQ(gpu_log().words.size(), (c.nodes_started - 1) * c.words_per_node);
    EXPECT_EQ(dma_cpu_source_halted(), 0) << "the linked list never halts the CPU";
  }
}

TEST_F(DmaSourceTest, LinkedListEndsAtTheTerminator) {
  poke(0x5000, 0x02005100u);
  poke(0x5004, 0xE1000001u);
  poke(0x5008, 0xE2000002u);
  poke(0x5100, 0x00FFFFFFu);
  start_machine(2, 0x5000, 0, 0x01000401u);
  EXPECT_FALSE(g_dsm[kLl].running);
  EXPECT_EQ(gpu_log().words, (std::vector<uint32_t>{0xE1000001u, 0xE2000002u}));
  EXPECT_EQ(dma_read(chcr(2)) & kBusy, 0u);
}

TEST_F(DmaSourceTest, SpuStopFlushesTheRestOfTheBlockWithinTheBudget) {
  spu_init();
  start_machine(4, 0x2000, 0x00010100u, 0x01000201u);  // one block of 256 words
  ASSERT_TRUE(g_dsm[kSpu].running);
  const uint32_t before = g_dsm[kSpu].blk_pos;
  EXPECT_TRUE(dma_detail::dsm_stop_request(kSpu));
  EXPECT_EQ(g_dsm[kSpu].blk_pos - before, 43u);
  EXPECT_FALSE(g_dsm[kSpu].running);
  EXPECT_EQ(g_dsm[kSpu].words_left, 0u);
  EXPECT_EQ(dma_detail::dsm_stop_request(kSpu), false) << "nothing runs any more";
}

TEST_F(DmaSourceTest, CursorWithBit23AbortsWithoutCompletion) {
  dma_write(kDicr, 0x00800000u | (1u << (16 + 6)));
  i_stat = 0;
  start_machine(6, 0x800010, 4, 0x11000002u);
  EXPECT_FALSE(g_dsm[kOtc].running);
  EXPECT_EQ(dma_read(chcr(6)) & (kBusy | (1u << 28)), 0u);
  EXPECT_NE(dma_read(kDicr) & 0x8000u, 0u);
  EXPECT_EQ(dma_read(kDicr) & (1u << 30), 0u) << "no completion flag for channel 6";
  EXPECT_NE(i_stat & (1u << PSX_IRQ_DMA), 0u);
}

TEST_F(DmaSourceTest, BlockUploadPublishesTheCpuReadWait) {
  struct Case {
    uint32_t bs;
    uint32_t wait;
  };
  const Case cases[] = {{1, 0}, {17, 16}, {400, 200}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bs);
    boot_machine();
    dma_detail::dsm_reset(0x17u);
    dma_detail::s.ch[2].chcr = 0x01000200u;  // block mode to RAM
    dma_detail::s.ch[2].bcr = 0x00040000u | c.bs;
    dma_detail::g_dsm[kUpload].running = 1;
    dma_detail::dsm_eval_halt_stall();
    EXPECT_EQ(dma_cpu_read_penalty(), c.wait);
  }
}

TEST_F(DmaSourceTest, MachineValidationBoundsEveryField) {
  dma_detail::DsmMachine ok{};
  ok.running = 1;
  ok.stage = 1;
  ok.credit = -2047;
  ok.served_until = 100;
  EXPECT_TRUE(dma_detail::dsm_machine_valid(ok, 100));
  struct Case {
    const char *name;
    void (*spoil)(dma_detail::DsmMachine &);
  };
  const Case cases[] = {
      {"flag above 1", [](dma_detail::DsmMachine &m) { m.held = 2; }},
      {"stage without running", [](dma_detail::DsmMachine &m) { m.running = 0; }},
      {"cursor beyond 24 bits", [](dma_detail::DsmMachine &m) { m.cursor = 0x1000000u; }},
      {"words beyond a block", [](dma_detail::DsmMachine &m) { m.words_left = 0x10001u; }},
      {"credit below the deficit", [](dma_detail::DsmMachine &m) { m.credit = -2049; }},
      {"credit above the cap", [](dma_detail::DsmMachine &m) { m.credit = 0x40000001; }},
      {"served in the future", [](dma_detail::DsmMachine &m) { m.served_until = 101; }},
  };
  for (const Case &c : cases) {
    dma_detail::DsmMachine m = ok;
    c.spoil(m);
    EXPECT_FALSE(dma_detail::dsm_machine_valid(m, 100)) << c.name;
  }
}

TEST_F(DmaSourceTest, PerturbNamesFlipOneBit) {
  g_dsm[kCd].credit = 6;
  EXPECT_EQ(dma_src_perturb("cd.credit"), 1);
  EXPECT_EQ(g_dsm[kCd].credit, 7);
  EXPECT_EQ(dma_src_perturb("mdec_out.served_until"), 1);
  EXPECT_EQ(dma_src_perturb("wait.live"), 1);
  EXPECT_EQ(dma_detail::g_dsm_wait_live, 1u);
  for (const char *bad : {"cd", "cd.", "cdx.credit", "cd.credits", "gpu.credit", "", "wait.other"})
    EXPECT_EQ(dma_src_perturb(bad), 0) << bad;
  EXPECT_EQ(g_dsm[kCd].credit, 7);
}

TEST_F(DmaSourceTest, MachinesSectionRoundTripsAndRefusesWithoutChange) {
  spu_init();
  start_machine(4, 0x2000, 0x00040008u, 0x01000201u);
  std::vector<uint8_t> saved(dma_src_wire_bytes());
  ASSERT_EQ(dma_src_wire_write(saved.data()), 296u);
  const dma_detail::DsmMachine spu_then = g_dsm[kSpu];
  dma_detail::dsm_service_edges(512);
  ASSERT_NE(g_dsm[kSpu].blk_pos, spu_then.blk_pos);
  ASSERT_EQ(dma_src_wire_read(saved.data(), 296), 1);
  EXPECT_EQ(g_dsm[kSpu].blk_pos, spu_then.blk_pos);
  EXPECT_EQ(g_dsm[kSpu].credit, spu_then.credit);
  EXPECT_EQ(g_dsm[kSpu].served_until, spu_then.served_until);

  struct Case {
    const char *name;
    size_t offset;
    uint8_t value;
  };
  // Row 4 starts at byte 160; the waits at 280 and 284.
  const Case cases[] = {
      {"running flag 2", 160, 2},
      {"stage without running", 0 * 40 + 2, 1},
      {"cursor beyond 24 bits", 160 + 7, 1},
      {"published wait 201", 284, 201},
      {"live wait 201", 280, 201},
  };
  dma_detail::dsm_service_edges(512);
  const dma_detail::DsmMachine spu_now = g_dsm[kSpu];
  for (const Case &c : cases) {
    std::vector<uint8_t> bad = saved;
    bad[c.offset] = c.value;
    EXPECT_EQ(dma_src_wire_read(bad.data(), 296), 0) << c.name;
    EXPECT_EQ(g_dsm[kSpu].blk_pos, spu_now.blk_pos) << c.name;
    EXPECT_EQ(g_dsm[kSpu].credit, spu_now.credit) << c.name;
  }
  std::vector<uint8_t> future = saved;
  future[160 + 39] = 1;  // served_until far beyond the guest clock
  EXPECT_EQ(dma_src_wire_read(future.data(), 296), 0);
}

// Through the registers: a write first brings the machines to the guest
// clock, a start is handed over, a stop flushes.
TEST_F(DmaSourceTest, RegisterWritesDriveTheMachines) {
  spu_init();
  enable(4);
  dma_write(madr(4), 0x2000);
  dma_write(bcr(4), 0x00040008u);
  dma_write(chcr(4), 0xFF000201u);  // masked to 0x71000201 before it is stored
  EXPECT_EQ(dma_read(chcr(4)), 0x71000201u);
  ASSERT_TRUE(g_dsm[kSpu].running);
  EXPECT_EQ(g_dsm[kSpu].blk_pos, 2u);
  psx_advance_cycles(200);
  dma_write(madr(0), 0);  // any register write serves the edges passed
  EXPECT_EQ(g_dsm[kSpu].served_until, psx_cycle_count);
  // -32 + 128 at the edge of 128 (two words), then 72 for the 72 cycles up
  // to the write (two more).
  EXPECT_EQ(g_dsm[kSpu].blk_pos, 6u);
  dma_write(chcr(4), 0x00000201u);
  EXPECT_FALSE(g_dsm[kSpu].running) << "a cleared busy bit stops the machine";
  EXPECT_EQ(g_dsm[kSpu].blk_pos, 8u) << "the block was flushed to its end";
  EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0u) << "no completion";
}

TEST_F(DmaSourceTest, OrderingTableProfileFromTheEnvironment) {
  kelvantor::test::SavedEnv model("PSX_INPUT_ROUTE_DMA_MODEL"), route("PSX_INPUT_ROUTE_FILE");
  setenv("PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc", 1);
  setenv("PSX_INPUT_ROUTE_FILE", "route.txt", 1);
  dma_init();
  EXPECT_EQ(dma_read(kDpcr), 0u) << "DPCR resets to 0 under a machine profile";
  EXPECT_EQ(dma_src_active(), 1);
  dma_write(kDpcr, 8u << 24);
  dma_write(madr(6), 0x1100);
  dma_write(bcr(6), 0x400);  // 1024 words: 64 at once, 128 per edge
  dma_write(chcr(6), 0x11000000u);
  EXPECT_EQ(dma_read(chcr(6)), 2u) << "stored as 0x11000002, then completed";
  EXPECT_EQ(psx_cycle_count, 1024u) << "a burst clear halts the CPU until its last edge";
  EXPECT_FALSE(busy(6));
  EXPECT_EQ(peek(0x1100), 0x10FCu);
}

}  // namespace

namespace {

uint32_t g_next_word = 0;

// An OTC burst machine caught inside its transfer, halting the CPU.
void halting_otc_machine(uint32_t words) {
  dma_detail::s.ch[6].chcr = 0x11000002u;
  dma_detail::s.ch[6].madr = 0x1200;
  dma_detail::DsmMachine &m = g_dsm[kOtc];
  m = dma_detail::DsmMachine{};
  m.running = m.stage = 1;
  m.words_left = m.blk_words = words;
  m.cursor = 0x1200;
  m.served_until = psx_cycle_count;
  dma_detail::dsm_eval_halt_stall();
}

TEST_F(DmaSourceTest, StepBoundaryStallsWhileADmaMachineHaltsTheCpu) {
  CPUState ctx{};
  ctx.read_word = [](uint32_t) { return g_next_word; };
  ctx.shadow_reg = 32;
  struct Case {
    const char *name;
    uint32_t word;
    uint64_t cycles;
  };
  const Case cases[] = {
      {"COP2 transfer does not wait", 0x48020800u, 0},
      {"ordinary instruction waits for the edge", 0x8C820000u, 128},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boot_machine();
    dma_detail::dsm_reset(0x1u);
    halting_otc_machine(10);
    ASSERT_EQ(dma_cpu_source_halted(), 1);
    g_next_word = c.word;
    cpu_boundary(&ctx, 0x80010000u, psx_cycle_count);
    EXPECT_EQ(psx_cycle_count, c.cycles);
    EXPECT_EQ(dma_cpu_source_halted(), c.cycles ? 0 : 1);
  }
}

TEST_F(DmaSourceTest, StallConsumesLoadDelayAbsorbFirst) {
  CPUState ctx{};
  ctx.read_word = [](uint32_t) { return 0x00000000u; };
  ctx.shadow_reg = 5;
  ctx.load_shadow[5] = 3;
  halting_otc_machine(10);
  cpu_boundary(&ctx, 0x80010000u, 0);
  EXPECT_EQ(ctx.load_shadow[5], 0);
  EXPECT_EQ(psx_cycle_count, 128u) << "three stall steps took no guest time";
}

TEST(CycleDependencyMask, RolesOfEachInstructionClass) {
  struct Case {
    const char *name;
    uint32_t word;
    uint32_t mask;
  };
  const Case cases[] = {
      {"addu r3, r1, r2", 0x00221821u, (1u << 1) | (1u << 2) | (1u << 3)},
      {"sll r4, r5, 2", 0x00052080u, (1u << 5) | (1u << 4)},
      {"jalr r31, r9", 0x0120F809u, (1u << 9) | (1u << 31)},
      {"mfhi r8", 0x00004010u, 1u << 8},
      {"mult r1, r2", 0x00220018u, (1u << 1) | (1u << 2)},
      {"syscall", 0x0000000Cu, 0},
      {"bltz r6", 0x04C00003u, 1u << 6},
      {"bgezal r6 links", 0x04D10003u, (1u << 6) | (1u << 31)},
      {"jal links", 0x0C000010u, 1u << 31},
      {"beq r1, r2", 0x10220002u, (1u << 1) | (1u << 2)},
      {"blez r7", 0x18E00002u, 1u << 7},
      {"addiu r2, r1, 5", 0x24220005u, (1u << 1) | (1u << 2)},
      {"lui r4", 0x3C041234u, 1u << 4},
      {"lw r2, 0(r4) reads only its base", 0x8C820000u, 1u << 4},
      {"sw r2, 0(r4)", 0xAC820000u, (1u << 4) | (1u << 2)},
      {"swr", 0xB8820000u, (1u << 4) | (1u << 2)},
      {"mfc0", 0x40026000u, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(psx_cyc_dep_res_mask(c.word), c.mask) << c.name;
}

}  // namespace

// --- Profiles in a session, the CD-ROM machine and the snapshot tails ---

namespace {

using dma_detail::s;

// Sets the comparison variables for one scope and starts DMA and MDEC under
// them; on leaving, restores the variables and restarts both without.
class ProfileScope {
 public:
  ProfileScope(const char *gpu, const char *cd, const char *otc, const char *mdec) {
    set("PSX_GPU_DMA_MODEL", gpu);
    set("PSX_CD_DMA_MODEL", cd);
    set("PSX_INPUT_ROUTE_DMA_MODEL", otc);
    set("PSX_MDEC_SOURCE_MODEL", mdec);
    setenv("PSX_INPUT_ROUTE_FILE", "route.txt", 1);
    dma_init();
    mdec_init();
  }
  ~ProfileScope() {
    for (const char *name : {"PSX_GPU_DMA_MODEL", "PSX_CD_DMA_MODEL", "PSX_INPUT_ROUTE_DMA_MODEL",
                             "PSX_MDEC_SOURCE_MODEL", "PSX_INPUT_ROUTE_FILE"})
      unsetenv(name);
    dma_init();
    mdec_init();
  }

 private:
  static void set(const char *name, const char *value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  kelvantor::test::SavedEnv saved_[5] = {
      kelvantor::test::SavedEnv("PSX_GPU_DMA_MODEL"), kelvantor::test::SavedEnv("PSX_CD_DMA_MODEL"),
      kelvantor::test::SavedEnv("PSX_INPUT_ROUTE_DMA_MODEL"), kelvantor::test::SavedEnv("PSX_MDEC_SOURCE_MODEL"),
      kelvantor::test::SavedEnv("PSX_INPUT_ROUTE_FILE")};
};

constexpr const char *kUploadModel = "octoshock-2.2.2-vram-upload";
constexpr const char *kListModel = "octoshock-2.2.2-bounded-linked-list";
constexpr const char *kQuadModel = "octoshock-2.2.2-bounded-quad";

TEST_F(DmaSourceTest, EveryProfileStartsItsMachines) {
  struct Case {
    const char *name;
    const char *gpu, *cd, *otc, *mdec;
    uint32_t flags;
    int rows[7];  // owning row of channels 0-6 (channel 2 in block mode)
    uint32_t section;
  } cases[] = {
      {"block upload", kUploadModel, nullptr, nullptr, nullptr, 0x11, {-1, -1, 1, -1, 4, -1, -1}, 579},
      {"bounded linked list", kListModel, nullptr, nullptr, nullptr, 0x12, {-1, -1, 1, -1, 4, -1, -1}, 579},
      {"bounded quad", kQuadModel, nullptr, nullptr, nullptr, 0x13, {-1, -1, 1, -1, 4, -1, -1}, 579},
      {"CD-ROM", nullptr, "octoshock-2.2.2", nullptr, nullptr, 0x04, {-1, -1, -1, 3, -1, -1, -1}, 579},
      {"ordering table", nullptr, nullptr, "octoshock-2.2.2-otc", nullptr, 0x08, {-1, -1, -1, -1, -1, -1, 0}, 579},
      {"MDEC decoder alone", nullptr, nullptr, nullptr, "octoshock-2.4.2", 0, {5, 6, -1, -1, -1, -1, -1}, 327},
      {"everything",
       kListModel,
       "octoshock-2.2.2",
       "octoshock-2.2.2-otc",
       "octoshock-2.3",
       0x1E,
       {5, 6, 1, 3, 4, -1, 0},
       635},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProfileScope scope(c.gpu, c.cd, c.otc, c.mdec);
    EXPECT_EQ(dsm_flags(), c.flags);
    EXPECT_EQ(dma_read(kDpcr), 0u);
    EXPECT_EQ(dma_src_active(), 1);
    for (int ch = 0; ch < 7; ++ch) EXPECT_EQ(dma_detail::dsm_kick_machine(ch), c.rows[ch]) << ch;
    EXPECT_EQ(dma_snapshot_bytes(), c.section);
    std::vector<uint8_t> section(c.section);
    EXPECT_EQ(dma_snapshot_write(section.data()), c.section);
    EXPECT_EQ(dma_snapshot_validate(section.data(), c.section), 1);
  }
  {
    ProfileScope scope(kUploadModel, nullptr, nullptr, nullptr);
    s.ch[2].chcr = 0x00000401u;
    EXPECT_EQ(dma_detail::dsm_kick_machine(2), -1) << "the upload profile leaves the linked list alone";
  }
  ProfileScope scope(kListModel, nullptr, nullptr, nullptr);
  s.ch[2].chcr = 0x00000401u;
  EXPECT_EQ(dma_detail::dsm_kick_machine(2), 2);
}

// The CD-ROM machine: 9 cycles a word to RAM, a burst halting the CPU edge by
// edge, the transfer record's final address without moving MADR.
TEST_F(DmaSourceTest, CdromMachineMovesNineCyclesAWord) {
  ProfileScope scope(nullptr, "octoshock-2.2.2", nullptr, nullptr);
  FakeSector &sec = sector();
  sec = FakeSector{};
  for (uint32_t i = 0; i < 32; ++i) sec.words.push_back(0xC0DE0000u | i);
  const DmaCdromPort *old = dma_set_cdrom_port(&kFakeCdrom);
  dma_write(kDicr, 0x00800000u | (1u << 19));
  dma_write(kDpcr, 8u << 12);
  dma_write(madr(3), 0x3000);
  dma_write(bcr(3), 32);
  dma_write(chcr(3), 0x11000000u);
  // 64 of starting credit move 8 words (to -8); each edge of 128 then moves
  // 14, so the 32nd word goes at the second edge.
  EXPECT_EQ(psx_cycle_count, 256u) << "the CPU was halted until the last word";
  EXPECT_FALSE(busy(3));
  EXPECT_FALSE(g_dsm[kCd].running);
  for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(peek(0x3000 + 4 * i), 0xC0DE0000u | i) << i;
  EXPECT_EQ(dma_read(madr(3)), 0x3000u) << "MADR keeps its value";
  EXPECT_NE(dma_read(kDicr) & (1u << 27), 0u) << "channel 3 completed";
  const CdromDmaHistoryRecord *ring = nullptr;
  const uint64_t seq = dma_debug_get_cdrom_history(&ring);
  ASSERT_GE(seq, 1u);
  const CdromDmaHistoryRecord &h = ring[(seq - 1) % kCdromDmaHistorySize];
  EXPECT_EQ(h.words_moved, 32u);
  EXPECT_EQ(h.end_address, 0x3080u);
  EXPECT_EQ(h.completed, 1);
  dma_set_cdrom_port(old);
}

TEST_F(DmaSourceTest, CdromMachineStopCancelsTheRecord) {
  ProfileScope scope(nullptr, "octoshock-2.2.2", nullptr, nullptr);
  FakeSector &sec = sector();
  sec = FakeSector{};
  sec.words.assign(512, 0x5A5A5A5Au);
  const DmaCdromPort *old = dma_set_cdrom_port(&kFakeCdrom);
  dma_write(kDpcr, 8u << 12);
  dma_write(madr(3), 0x3000);
  dma_write(bcr(3), 0x00010200u);
  dma_write(chcr(3), 0x01000100u);  // chopping: no halt
  ASSERT_TRUE(g_dsm[kCd].running);
  ASSERT_TRUE(s.cdrom.active);
  dma_write(chcr(3), 0x00000100u);
  EXPECT_FALSE(g_dsm[kCd].running);
  EXPECT_FALSE(s.cdrom.active) << "the transfer record is closed";
  const CdromDmaHistoryRecord *ring = nullptr;
  const uint64_t seq = dma_debug_get_cdrom_history(&ring);
  ASSERT_GE(seq, 1u);
  EXPECT_EQ(ring[(seq - 1) % kCdromDmaHistorySize].completed, 0) << "cancelled";
  EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0u) << "no completion";
  dma_set_cdrom_port(old);
}

std::vector<uint8_t> dma_section() {
  std::vector<uint8_t> section(dma_snapshot_bytes());
  dma_snapshot_write(section.data());
  return section;
}

void put32(std::vector<uint8_t> &bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sections with both tails: fixed part 0-270, "SMD1" 271-326, "SDB1" 327-634.
TEST_F(DmaSourceTest, MachineTailsRestoreOrRefuseAsAWhole) {
  ProfileScope scope(kListModel, nullptr, nullptr, "octoshock-2.3");
  spu_init();
  psx_advance_cycles(300);
  start_machine(4, 0x2000, 0x00040008u, 0x01000201u);
  ASSERT_TRUE(g_dsm[kSpu].running);
  const std::vector<uint8_t> saved = dma_section();
  ASSERT_EQ(saved.size(), 635u);
  EXPECT_EQ(std::memcmp(saved.data() + 271, "SMD1", 4), 0);
  EXPECT_EQ(std::memcmp(saved.data() + 327, "SDB1", 4), 0);
  const dma_detail::DsmMachine spu_then = g_dsm[kSpu];
  psx_advance_cycles(300);
  dma_write(madr(5), 0);  // serves the edges passed
  ASSERT_NE(g_dsm[kSpu].blk_pos, spu_then.blk_pos);
  const std::vector<uint8_t> now = dma_section();

  struct Case {
    const char *name;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"MDEC tail tag", 271, 0x31444D54u},
      {"machines tail tag", 327, 0x31424454u},
      {"flags of another profile", 331, 0x11},
      {"another RAM size", 335, 0x800000u},
      {"live wait 201", 327 + 292, 201},
      {"published wait 201", 327 + 296, 201},
      {"SPU machine running 2", 327 + 12 + 40 * 4, 2},
      {"MDEC copies disagree", 271 + 12, 1},  // running in the MDEC tail only
      {"MDEC machine served after its clock", 271 + 12 + 14, 0xFFFFFFFFu},
      {"walker owned by the linked-list machine", 164, 0x00000101u},
      {"SPU completion owned by the SPU machine", 208 + 9 * 4, 1},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bad = saved;
    put32(bad, c.offset, c.value);
    EXPECT_EQ(dma_snapshot_validate(bad.data(), 635), 0) << c.name;
    EXPECT_EQ(dma_snapshot_read(bad.data(), 635), 0) << c.name;
    EXPECT_TRUE(dma_section() == now) << c.name << ": a refused section changed the state";
  }
  EXPECT_EQ(dma_snapshot_read(saved.data(), 634), 0);

  ASSERT_EQ(dma_snapshot_read(saved.data(), 635), 1);
  EXPECT_EQ(g_dsm[kSpu].blk_pos, spu_then.blk_pos);
  EXPECT_EQ(g_dsm[kSpu].credit, spu_then.credit);
  EXPECT_EQ(g_dsm[kSpu].served_until, spu_then.served_until);
  EXPECT_TRUE(dma_section() == saved);
}

// Both tails and the machines section, cut at every group boundary and one
// byte short: refused, nothing changed; whole, they restore to the same bytes.
TEST_F(DmaSourceTest, TailedSectionsRoundTripAndRefuseEveryCut) {
  ProfileScope scope(kListModel, nullptr, nullptr, "octoshock-2.3");
  spu_init();
  psx_advance_cycles(300);
  start_machine(4, 0x2000, 0x00040008u, 0x01000201u);
  const std::vector<uint8_t> saved = dma_section();
  std::vector<uint8_t> wire(dma_src_wire_bytes());
  ASSERT_EQ(dma_src_wire_write(wire.data()), 296u);
  ASSERT_EQ(saved.size(), 635u);
  psx_advance_cycles(300);
  dma_write(madr(5), 0);  // serves the edges passed
  const std::vector<uint8_t> now = dma_section();
  ASSERT_NE(now, saved);

  for (size_t length : {size_t(0), size_t(1), size_t(271), size_t(275), size_t(327), size_t(331), size_t(339),
                        size_t(619), size_t(634)}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(saved.begin(), saved.begin() + length);
    EXPECT_EQ(dma_snapshot_validate(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_EQ(dma_snapshot_read(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_TRUE(dma_section() == now) << "a refused section changed the state";
  }
  for (size_t length : {size_t(0), size_t(1), size_t(40), size_t(280), size_t(288), size_t(295)}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(wire.begin(), wire.begin() + length);
    EXPECT_EQ(dma_src_wire_read(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_TRUE(dma_section() == now) << "a refused machines section changed the state";
  }

  ASSERT_EQ(dma_src_wire_read(wire.data(), 296), 1);
  std::vector<uint8_t> wire_again(296);
  ASSERT_EQ(dma_src_wire_write(wire_again.data()), 296u);
  EXPECT_EQ(wire_again, wire);
  dma_init();
  ASSERT_EQ(dma_snapshot_read(saved.data(), 635), 1);
  EXPECT_TRUE(dma_section() == saved);
}

// Without the linked-list profile the same walker is the controller's own.
TEST_F(DmaSourceTest, WalkerRefusedOnlyUnderTheLinkedListProfile) {
  ProfileScope scope(kUploadModel, nullptr, nullptr, nullptr);
  std::vector<uint8_t> section = dma_section();
  ASSERT_EQ(section.size(), 579u);
  put32(section, 164, 0x00000101u);  // walker active in stage 1
  EXPECT_EQ(dma_snapshot_validate(section.data(), 579), 1);
}

}  // namespace

}  // namespace dma_source_test
