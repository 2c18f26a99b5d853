// Guest isolation of render passes, the pure parts: the VRAM write policy
// against the pass rectangle and the journal, journal rollback, and the
// watchdog limit the environment may lower.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framegen/render_pass.h"
#include "framegen/render_pass_transaction.h"

namespace {

constexpr int kW = 1024, kH = 512;

struct JournalOwner {
  RenderPassJournal j{};
  ~JournalOwner() { render_pass_journal_free(&j); }
};

TEST(RenderPassVramPolicy, ClipsAndDecidesAgainstThePassRectangle) {
  JournalOwner owner;
  RenderPassJournal &j = owner.j;
  j.count = 1;
  j.entries[0] = {600, 300, 64, 32, nullptr, 0};
  struct Row {
    int x, y, w, h, allowed;
    int expect, cx, cy, cw, ch;
  };
  // Pass rectangle 0,0 320x240.
  const Row rows[] = {
      {-8, 0, 16, 8, 1, 0, 0, 0, 8, 8},             // clipped to x 0, w 8: inside the pass
      {-8, 300, 16, 8, 1, 1, 0, 300, 8, 8},         // clipped, outside: journal
      {10, 10, 100, 100, 0, 0, 10, 10, 100, 100},   // inside the pass even without journaling
      {310, 10, 20, 20, 1, 1, 310, 10, 20, 20},     // half outside: journal whole
      {310, 10, 20, 20, 0, 2, 310, 10, 20, 20},     // journaling not allowed: refuse
      {610, 305, 10, 10, 1, 0, 610, 305, 10, 10},   // inside an existing entry
      {1020, 500, 16, 16, 1, 1, 1020, 500, 4, 12},  // cut at the right and bottom edges
      {5, 5, 0, 10, 1, 0, 5, 5, 0, 10},             // empty
      {-20, 0, 16, 8, 1, 0, 0, 0, -4, 8},           // empty after clipping
  };
  for (const Row &r : rows) {
    int x = r.x, y = r.y, w = r.w, h = r.h;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, kW, kH, r.allowed, &x, &y, &w, &h), r.expect)
        << r.x << "," << r.y << " " << r.w << "x" << r.h;
    if (r.expect != 0 || r.w > 0) {
      EXPECT_EQ(x, r.cx);
      EXPECT_EQ(y, r.cy);
      if (r.cw > 0) {
        EXPECT_EQ(w, r.cw);
      }
      EXPECT_EQ(h, r.ch);
    }
  }
}

TEST(RenderPassVramPolicy, The63rdEntryWidensToTheWholeVramAndAFullJournalRefuses) {
  JournalOwner owner;
  RenderPassJournal &j = owner.j;
  j.count = 63;
  for (int i = 0; i < 63; ++i) j.entries[i] = {i * 16, 400, 8, 8, nullptr, 0};
  int x = 700, y = 10, w = 4, h = 4;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, kW, kH, 1, &x, &y, &w, &h), kRenderPassVramJournal);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  // The last entry holds the whole VRAM: every later write lies inside it.
  j.entries[63] = {0, 0, kW, kH, nullptr, 0};
  j.count = 64;
  x = 900, y = 480, w = 50, h = 20;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, kW, kH, 1, &x, &y, &w, &h), kRenderPassVramAllow);
  // A full journal whose entries do not cover the write refuses it.
  j.entries[63] = {0, 500, 8, 8, nullptr, 0};
  x = 900, y = 480, w = 50, h = 20;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, kW, kH, 1, &x, &y, &w, &h), kRenderPassVramRefuse);
}

TEST(RenderPassJournal, RollbackRestoresOverlappingWritesNewestFirst) {
  std::vector<uint16_t> vram(size_t(kW) * kH);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 16);
  const std::vector<uint16_t> original = vram;
  JournalOwner owner;
  RenderPassJournal &j = owner.j;

  // First fill: saved, then written.
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), kW, 400, 300, 32, 16), 0);
  for (int y = 300; y < 316; ++y)
    for (int x = 400; x < 432; ++x) vram[size_t(y) * kW + x] = 0x1111;
  // Second, overlapping fill: its entry saves the first fill's pixels.
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), kW, 420, 310, 32, 16), 1);
  for (int y = 310; y < 326; ++y)
    for (int x = 420; x < 452; ++x) vram[size_t(y) * kW + x] = 0x2222;
  ASSERT_NE(vram, original);

  render_pass_journal_rollback(&j, vram.data(), kW);
  EXPECT_EQ(j.count, 0);
  EXPECT_EQ(vram, original) << "newest entry first puts the oldest contents back last";

  // Refusals: empty, outside the stride, full.
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kW, 0, 0, 0, 4), -1);
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kW, 1020, 0, 8, 4), -1);
  j.count = kRenderPassJournalEntries;
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kW, 0, 0, 4, 4), -1);
  j.count = 0;
}

TEST(RenderPassStoreRouting, DeviceStoresPassOrDropByClass) {
  struct Row {
    uint32_t address, value, size;
    int expect;
  };
  const Row rows[] = {
      {0x1F801810u, 0xE1000000u, 2, kRenderPassDropGpu}, {0x1F801810u, 0xE1000000u, 4, -1},  // GP0
      {0x1F801814u, 0x05000000u, 4, kRenderPassDropGpu}, {0x1F801814u, 0x10000007u, 4, -1},  // GP1
      {0x1F801814u, 0x04000002u, 4, -1},                 {0x1F801814u, 0x08000001u, 4, kRenderPassDropGpu},
      {0x1F8010C8u, 0x01000201u, 4, kRenderPassDropDma}, {0x1F8010A8u, 0x01000401u, 4, -1},  // DMA4, DMA2
      {0x1F8010E8u, 0x11000002u, 4, -1},                 {0x1F8010F0u, 0x08000800u, 4, -1},  // DMA6, DPCR
      {0x1F801C00u, 0x1000u, 2, kRenderPassDropSpu},     {0x1F801801u, 1, 1, kRenderPassDropCdrom},
      {0x1F801104u, 0, 2, kRenderPassDropTimers},        {0x1F801074u, 0x7F, 4, -1},        // timer, I_MASK
      {0x1F802810u, 0, 4, kRenderPassDropOther},         {0x1F801040u, 0, 1, kRenderPassDropOther},  // mirror, SIO
      {0xBF801810u, 0xE1000000u, 4, -1},                 {0xFFFE0130u, 0, 4, kRenderPassDropOther},  // KSEG1, KSEG2
  };
  for (const Row &r : rows)
    EXPECT_EQ(render_pass_mmio_class(r.address, r.value, r.size), r.expect) << std::hex << r.address << " " << r.value;
}

TEST(RenderPassWatchdog, TheEnvironmentCanOnlyLowerTheLimit) {
  struct Row {
    const char *value;
    uint64_t expect;
    int lowered;
  };
  const Row rows[] = {
      {nullptr, 8000000, 0}, {"", 8000000, 0},       {"5000", 5000, 1},       {"9000000", 8000000, 0},
      {"1000", 1000, 1},     {"999", 8000000, 0},    {"7999999", 7999999, 1}, {"8000000", 8000000, 0},
      {"5000x", 8000000, 0}, {"-5000", 8000000, 0},  {"abc", 8000000, 0},
  };
  for (const Row &r : rows) {
    int lowered = -1;
    EXPECT_EQ(render_pass_watchdog_parse(r.value, &lowered), r.expect) << (r.value ? r.value : "(unset)");
    EXPECT_EQ(lowered, r.lowered) << (r.value ? r.value : "(unset)");
  }
}

}  // namespace
