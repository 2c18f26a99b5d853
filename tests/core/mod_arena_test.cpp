// Mod memory arenas: allocation, the GPU/DMA address answers, the snapshot
// section, the render-pass page journal and the render-pass store filter.
#include <cstring>
#include <vector>

#include "core/mod_arena.h"
#include "framegen/render_pass.h"
#include "interp_fixture.h"

namespace {

using namespace core_test;
using namespace mips;

class ModArena : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    g_psx_render_pass_active = 0;
    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
  }
  void TearDown() override {
    g_psx_render_pass_active = 0;
    render_pass_mod_arenas_rollback();
    psx_mod_memory_reset_session();
    InterpTest::TearDown();
  }
};

TEST_F(ModArena, AllocationTable) {
  struct Row {
    bool gpu;
    uint32_t len, align, expect;
  };
  const Row rows[] = {
      {false, 16, 0, 0x9F000000u},          {false, 4, 8, 0x9F000010u},   {false, 4, 3, 0},
      {false, 0, 4, 0},                     {false, 4, 8192, 0},          {false, 1, 4096, 0x9F001000u},
      {false, 0x100000, 1, 0},              {true, 64, 16, 0x80800000u},  {true, 1, 0, 0x80800040u},
      {true, 8, 64, 0x80800080u},           {true, 0x800000, 1, 0},       {true, 0x800000u - 0x88u, 1, 0x80800088u},
      {true, 1, 1, 0},
  };
  for (const Row &r : rows) {
    const uint32_t mod_before = mod_memory_used, gpu_before = mod_gpu_dma_memory_used;
    const uint32_t got = r.gpu ? psx_mod_gpu_dma_memory_alloc(r.len, r.align) : psx_mod_memory_alloc(r.len, r.align);
    EXPECT_EQ(got, r.expect) << r.gpu << " " << r.len << " " << r.align;
    if (got == 0) {
      EXPECT_EQ(mod_memory_used, mod_before);
      EXPECT_EQ(mod_gpu_dma_memory_used, gpu_before);
    }
  }
  // A whole arena at once, then nothing more.
  ASSERT_EQ(psx_mod_memory_reset_session(), 1);
  EXPECT_EQ(psx_mod_memory_alloc(0x100000, 1), 0x9F000000u);
  EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);
  EXPECT_EQ(mod_memory_used, 0x100000u);
}

TEST_F(ModArena, AllocatedSpaceIsZeroedAgainAfterAReset) {
  const uint32_t a = psx_mod_memory_alloc(8, 4);
  psx_host_write_word(a, 0xDEADBEEFu);
  ASSERT_EQ(psx_read_word_raw(a), 0xDEADBEEFu);
  ASSERT_EQ(psx_mod_memory_begin_session(0), 1);
  EXPECT_EQ(mod_memory_used, 8u);
  ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
  EXPECT_EQ(mod_memory_used, 0u);
  EXPECT_EQ(psx_mod_memory_alloc(8, 4), a);
  EXPECT_EQ(psx_read_word_raw(a), 0u);
}

TEST_F(ModArena, PacketKeysAndAddressAnswers) {
  ASSERT_EQ(g_psx_ram_size, 0x200000u);
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(64, 16), 0x80800000u);
  struct Row {
    uint32_t address, key, resolved;
  };
  const Row rows[] = {
      {0x80800000u + 60, 0x0080003Cu, 0x0080003Cu},  // last used word: 24-bit arena form
      {0x80800040u, 0x40u, 0x40u},                  // past the used part: a RAM offset
      {0x00800002u, 0x00800000u, 0x00800000u},
      {0x80010008u, 0x10008u, 0x10008u},
      {0x80210008u, 0x10008u, 0x10008u},            // a RAM mirror folds
      {0xA080003Du, 0x0080003Cu, 0x0080003Cu},
      {0x1F800010u, 0x10u, 0x800010u},              // not the arena window; bit 23 set
  };
  for (const Row &r : rows) {
    EXPECT_EQ(psx_gpu_packet_key(r.address), r.key) << std::hex << r.address;
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(r.address), r.resolved) << std::hex << r.address;
  }
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 64), 1);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 65), 0);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800040u, 1), 0);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 0), 0);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80000000u, 4), 0);
  // Links of a GPU linked list: bit 23 ends the chain unless the link points
  // into the used arena.
  const struct {
    uint32_t link;
    int ends;
  } links[] = {
      {0x00FFFFFFu, 1}, {0x00800000u, 0}, {0x0080003Cu, 0}, {0x00800040u, 1},
      {0x00FFFFF0u, 1}, {0x007FFFFCu, 0}, {0x00000010u, 0}, {0xFF80003Cu, 0},
  };
  for (const auto &l : links) EXPECT_EQ(psx_gpu_dma_link_ends(l.link), l.ends) << std::hex << l.link;
}

// Guest code reads a word the host placed in the arena; the word just past
// the used part reads as it did before anything was allocated.
TEST_F(ModArena, GuestReadsTheUsedPartOnly) {
  constexpr uint32_t T0 = 8, T1 = 9, T2 = 10;
  code({lui(T0, 0x9F00), lw(T1, 12, T0), lw(T2, 16, T0), nop(), nop()});
  step(5);
  const uint32_t unmapped = cpu.gpr[T2];
  const uint32_t a = psx_mod_memory_alloc(16, 4);
  ASSERT_EQ(a, 0x9F000000u);
  psx_host_write_word(a + 12, 0x600DF00Du);
  code({lui(T0, 0x9F00), lw(T1, 12, T0), lw(T2, 16, T0), nop(), nop()});
  step(5);
  EXPECT_EQ(cpu.gpr[T1], 0x600DF00Du);
  EXPECT_EQ(cpu.gpr[T2], unmapped);
  EXPECT_NE(cpu.gpr[T2], 0x600DF00Du);
}

TEST_F(ModArena, SnapshotSection) {
  EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
  EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
  const uint32_t a = psx_mod_memory_alloc(8, 4);
  const uint32_t g = psx_mod_gpu_dma_memory_alloc(12, 4);
  psx_host_write_word(a, 0x11111111u);
  psx_host_write_word(g + 8, 0x22222222u);
  ASSERT_EQ(psx_mod_memory_snapshot_bytes(), 8u + 12u + 16u);
  const uint32_t cookie = psx_mod_memory_layout_cookie();
  EXPECT_NE(cookie, 0u);
  std::vector<uint8_t> buf(psx_mod_memory_snapshot_bytes());
  psx_mod_memory_snapshot_write(buf.data());
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[6], 0x80);
  psx_host_write_word(a, 0x33333333u);
  psx_host_write_word(g + 8, 0x44444444u);
  ASSERT_EQ(psx_mod_memory_snapshot_read(buf.data(), uint32_t(buf.size())), 1);
  EXPECT_EQ(psx_read_word_raw(a), 0x11111111u);
  EXPECT_EQ(psx_read_word_raw(g + 8), 0x22222222u);

  // Malformed sections are refused and change nothing.
  psx_host_write_word(a, 0x55555555u);
  auto refused = [&](std::vector<uint8_t> bad, uint32_t length) {
    EXPECT_EQ(psx_mod_memory_snapshot_validate(bad.data(), length), 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(bad.data(), length), 0);
    EXPECT_EQ(psx_read_word_raw(a), 0x55555555u);
  };
  refused(buf, uint32_t(buf.size()) - 1);
  refused(buf, 15);
  auto version = buf;
  version[0] = 2;
  refused(version, uint32_t(buf.size()));
  auto base = buf;
  base[6] = 0;
  refused(base, uint32_t(buf.size()));
  EXPECT_EQ(psx_mod_memory_snapshot_read(nullptr, uint32_t(buf.size())), 0);
  // A session whose mods allocated other amounts refuses the section.
  psx_mod_memory_alloc(4, 4);
  EXPECT_NE(psx_mod_memory_layout_cookie(), cookie);
  std::vector<uint8_t> longer(buf);
  longer.resize(psx_mod_memory_snapshot_bytes());
  refused(longer, uint32_t(longer.size()));
}

TEST_F(ModArena, PassStoresJournalAPageOnceAndRollBack) {
  const uint32_t a = psx_mod_gpu_dma_memory_alloc(0x3000, 4);
  for (uint32_t i = 0; i < 0x3000; i += 4) psx_host_write_word(a + i, i * 7u);
  const uint64_t hash = render_pass_mod_arenas_hash();
  g_psx_render_pass_active = 1;
  for (uint32_t i = 0; i < 1000; ++i) cpu.write_word(a + 0x1000 + (i % 1024) * 4, 0xA5A50000u + i);
  EXPECT_EQ(g_render_pass_mod_pages, 1u);
  EXPECT_EQ(psx_read_word_raw(a + 0x1000), 0xA5A50000u + 0);
  EXPECT_NE(render_pass_mod_arenas_hash(), hash);
  // Session changes are refused while a pass runs.
  EXPECT_EQ(psx_mod_memory_reset_session(), 0);
  EXPECT_EQ(psx_mod_memory_begin_session(1), 0);
  EXPECT_EQ(mod_gpu_dma_memory_used, 0x3000u);
  render_pass_mod_arenas_rollback();
  g_psx_render_pass_active = 0;
  EXPECT_EQ(render_pass_mod_arenas_hash(), hash);
  for (uint32_t i = 0; i < 0x3000; i += 4) ASSERT_EQ(psx_read_word_raw(a + i), i * 7u) << i;
  // A store that straddles two pages journals both.
  g_psx_render_pass_active = 1;
  const uint32_t before = g_render_pass_mod_pages;
  EXPECT_EQ(rp_mod_journal(mod_gpu_dma_memory, 256, 0xFFE, 4), 1);
  EXPECT_EQ(g_render_pass_mod_pages - before, 2u);
  EXPECT_EQ(rp_mod_journal(mod_gpu_dma_memory, 256, 0, 0), 1);
  render_pass_mod_arenas_rollback();
}

struct Recorded {
  uint32_t address, value;
  int width;
};
std::vector<Recorded> s_forwarded;
void record_mmio(uint32_t address, uint32_t value, int width) { s_forwarded.push_back({address, value, width}); }

TEST(RenderPassStoreFilter, DropReasonsAndForwardedStores) {
  std::vector<uint8_t> ram(0x200000), scratch(1024);
  RenderPassStoreContext ctx{ram.data(), 0x200000, scratch.data(), 1024, 0, record_mmio};
  struct Row {
    uint32_t address, value, size;
    int expect;
    bool forwarded;
  };
  const Row rows[] = {
      {0x80001000u, 0x11223344u, 4, -1, false}, {0x00601001u, 0x55u, 1, -1, false},  // RAM, mirror
      {0x1F800010u, 0xBEEFu, 2, -1, false},     {0x1F801070u, 0, 4, -1, true},        // scratchpad, I_STAT
      {0x1F801074u, 1, 2, -1, true},            {0x1F8010F0u, 0, 4, -1, true},        // I_MASK, DPCR
      {0x1F8010F4u, 0, 4, -1, true},            {0x1F8010A8u, 0, 4, -1, true},        // DICR, DMA2
      {0x1F8010E0u, 0, 4, -1, true},            {0x1F801810u, 0xE1000000u, 4, -1, true},  // DMA6, GP0
      {0x1F801814u, 0x04000002u, 4, -1, true},  {0x1F801814u, 0x10000007u, 4, -1, true},
      {0x1F801C00u, 0, 2, 0, false},            {0x1F801DAAu, 0, 2, 0, false},        // SPU
      {0x1F801800u, 1, 1, 1, false},            {0x1F801803u, 1, 1, 1, false},        // CD-ROM
      {0x1F801100u, 0, 4, 2, false},            {0x1F801128u, 0, 2, 2, false},        // root counters
      {0x1F8010C0u, 0, 4, 3, false},            {0x1F801080u, 0, 4, 3, false},        // other DMA
      {0x1F801810u, 0, 2, 4, false},            {0x1F801814u, 0x08000000u, 4, 4, false},  // GPU
      {0x1F801814u, 0x04000000u, 2, 4, false},  {0x1F801040u, 0, 1, 5, false},       // SIO: other I/O
      {0x1F400000u, 0, 4, 5, false},            {0xFFFE0130u, 0, 4, 5, false},        // unmapped, KSEG2
      {0x1F800400u, 0, 4, 5, false},
  };
  for (const Row &r : rows) {
    s_forwarded.clear();
    EXPECT_EQ(render_pass_store_to(&ctx, r.address, r.value, r.size), r.expect) << std::hex << r.address;
    EXPECT_EQ(s_forwarded.size(), r.forwarded ? 1u : 0u) << std::hex << r.address;
    if (r.forwarded && !s_forwarded.empty()) {
      EXPECT_EQ(s_forwarded[0].address, r.address);
      EXPECT_EQ(s_forwarded[0].value, r.value);
      EXPECT_EQ(s_forwarded[0].width, int(r.size));
    }
  }
  EXPECT_EQ(ram[0x1000], 0x44);
  EXPECT_EQ(ram[0x1001], 0x55);
  EXPECT_EQ(ram[0x1003], 0x11);
  // The mirror at 0x00601000 folds onto offset 0x001000 (after the word).
  EXPECT_EQ(scratch[0x10], 0xEF);
  EXPECT_EQ(scratch[0x11], 0xBE);
  // The isolated cache takes the store: nothing is stored anywhere.
  ctx.isolated = 1;
  s_forwarded.clear();
  EXPECT_EQ(render_pass_store_to(&ctx, 0x1F801C00u, 0, 2), -1);
  EXPECT_EQ(render_pass_store_to(&ctx, 0x80002000u, 0xFFFFFFFFu, 4), -1);
  EXPECT_EQ(ram[0x2000], 0);
  EXPECT_TRUE(s_forwarded.empty());
}

// Through the bus: pass stores to RAM land, device stores are counted by
// their drop reason.
TEST_F(ModArena, PassStoresThroughTheBusCountDrops) {
  g_psx_render_pass_active = 1;
  cpu.write_word(0x80003000u, 0x12345678u);
  cpu.write_half(0x1F801C00u, 1);
  cpu.write_byte(0x1F801801u, 1);
  cpu.write_word(0x1F801104u, 1);
  cpu.write_word(0x1F400000u, 1);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_read_word_raw(0x80003000u), 0x12345678u);
  EXPECT_EQ(g_render_pass_dropped_writes[0], 1u);
  EXPECT_EQ(g_render_pass_dropped_writes[1], 1u);
  EXPECT_EQ(g_render_pass_dropped_writes[2], 1u);
  EXPECT_EQ(g_render_pass_dropped_writes[3], 0u);
  EXPECT_EQ(g_render_pass_dropped_writes[5], 1u);
}

}  // namespace
