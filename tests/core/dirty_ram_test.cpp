// Code-change tracking driven by real bus stores: dirty pages, the text
// reference image, native-entry checks, overlay watches and restores.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hash.h"
#include "core/interp_dispatch.h"
#include "core_fixture.h"

using namespace core_test;

namespace {

class Tracking : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
    dirty_ram_reset_env_cache_for_tests();
    // Game text: 64 KiB at 0x10000, copied into RAM as the loader would.
    image.resize(0x10000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memcpy(memory_get_ram_ptr() + 0x10000, image.data(), image.size());
  }
  void TearDown() override {
    unsetenv("PSX_FORCE_INTERP");
    dirty_ram_reset_env_cache_for_tests();
    CoreTest::TearDown();
  }
  void register_image() { ASSERT_EQ(dirty_ram_register_text_image(0x10000, image.data(), 0x10000), 0x1F0000); }
  std::vector<uint8_t> image;
};

TEST_F(Tracking, DirtyDecisionFollowsTheRegions) {
  EXPECT_EQ(dirty_ram_is_dirty(0x80098000u), 1);  // overlay floor
  EXPECT_EQ(dirty_ram_is_dirty(0x80050000u), 0);  // game text, clean page
  dirty_ram_mark_executable_range(0x50010, 4);
  EXPECT_EQ(dirty_ram_is_dirty(0x80050000u), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80250000u), 1);  // mirror of the same page
  EXPECT_EQ(dirty_ram_is_dirty(0x1F800000u), 0);  // not RAM
  g_text_image_lo = 0x20000;
  EXPECT_EQ(dirty_ram_is_dirty(0x80018000u), 1);  // below the game text
  EXPECT_EQ(dirty_ram_is_dirty(0x80008000u), 0);  // kernel area follows its bits
  psx_write_word(0x80008000u, 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80008000u), 1);
  dirty_ram_clear_image_baseline();
  EXPECT_EQ(dirty_ram_is_dirty(0x80050000u), 0);
  EXPECT_EQ(dirty_ram_is_dirty(0x80008000u), 1);  // the kernel keeps its bits
}

TEST_F(Tracking, ForceInterpSwitch) {
  setenv("PSX_FORCE_INTERP", "0", 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80050000u), 0);
  setenv("PSX_FORCE_INTERP", "yes", 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80050000u), 0);  // read once, cached
  dirty_ram_reset_env_cache_for_tests();
  EXPECT_EQ(dirty_ram_is_dirty(0x80050000u), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x8000F000u), 0);
  register_image();
  uint64_t blocked = dirty_ram_text_native_blocked();
  EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 0);
  EXPECT_EQ(dirty_ram_text_native_blocked(), blocked);  // not counted as a refusal
}

TEST_F(Tracking, MarkingClipsToLiveRamAndAlwaysBumpsTheGeneration) {
  uint32_t gen = g_dirty_ram_code_gen;
  dirty_ram_mark_executable_range(0x1FF000, 0x10000);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u);
  dirty_ram_mark_executable_range(0x1FF000, 4);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
  dirty_ram_mark_executable_range(0x200000, 4);   // beyond live RAM
  dirty_ram_mark_executable_range(0x1000, 0);     // empty
  dirty_ram_mark_executable_range(0xFFFFF000u, 0x2000);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
  EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
  dirty_ram_mark_executable_range(0x1000, 0xFFFFFFFFu);  // overflowing length: to the end
  EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0xFFFFFFFFu);
  EXPECT_EQ(dirty_ram_get_bitmap(), 0xFFFFFFFEu);
}

TEST_F(Tracking, RegistrationClipsTheImage) {
  std::vector<uint8_t> big(3 << 20);
  EXPECT_EQ(dirty_ram_register_text_image(0x10000, big.data(), big.size()), 0x1F0000);
  uint32_t lo = 0, hi = 0;
  EXPECT_EQ(dirty_ram_text_image_range(&lo, &hi), 1);
  EXPECT_EQ(lo, 0x10000u);
  EXPECT_EQ(hi, 0x200000u);
  EXPECT_EQ(dirty_ram_register_text_image(0x10000, nullptr, 10), 1);
  EXPECT_EQ(dirty_ram_register_text_image(0x10000, big.data(), 0), 0);
  EXPECT_EQ(dirty_ram_register_text_image(0x200000, big.data(), 10), 0);
  EXPECT_EQ(dirty_ram_register_text_image(0x200004, big.data(), 10), -4);
  EXPECT_EQ(dirty_ram_text_image_range(&lo, &hi), 1);
  EXPECT_EQ(hi, 0x200000u);
}

TEST_F(Tracking, StoresOfNewCodeDivergeThePageUntilBlessed) {
  register_image();
  uint32_t own;
  std::memcpy(&own, image.data() + 0x2000, 4);
  psx_write_word(0x80012000u, own);  // the image's own value
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x12000), 1);
  psx_write_word(0x80012000u, own ^ 0x01000000u);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x12);
  EXPECT_EQ(dirty_ram_text_native_ok(0x12100), 1);  // 256 bytes from the entry match
  EXPECT_EQ(dirty_ram_text_native_ok(0x12000), 0);
  EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 1u << 0x12);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x12100), 0);  // a diverged page stays refused
  EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);
  uint32_t fresh = own ^ 0x01000000u;
  dirty_ram_text_bless(0x12000, &fresh, 4);
  EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x12000), 1);
  psx_write_byte(0x8001FFFFu, image[0xFFFF] ^ 1);  // the image's last byte
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), (1u << 0x12) | (1u << 0x1F));
}

TEST_F(Tracking, FunctionRangesCompareOnlyOnTouchedPages) {
  register_image();
  const uint32_t ranges[] = {0x80011000u, 0x100, 0x80013000u, 0x80};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 2), 1);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 0), 0);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(nullptr, 2), 0);
  psx_write_byte(0x80013040u, image[0x3040] ^ 0xFF);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 2), 0);
  uint64_t count = 0;
  uint32_t last[5];
  dirty_ram_text_exact_mismatch_stats(&count, last);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(last[0], 0x13000u);
  EXPECT_EQ(last[1], 0x80u);
  EXPECT_EQ(last[2], 0x13040u);
  EXPECT_EQ(last[3], uint32_t(image[0x3040] ^ 0xFF));
  EXPECT_EQ(last[4], uint32_t(image[0x3040]));
  const uint32_t outside[] = {0x80020000u, 4};
  const uint32_t too_long[] = {0x8001FFF0u, 0x20};
  const uint32_t empty[] = {0x80011000u, 0};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(too_long, 1), 0);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(empty, 1), 0);
}

TEST_F(Tracking, ForeignPagesAreRefused) {
  register_image();
  std::vector<uint32_t> crcs;
  for (uint32_t p = 0; p < 16; ++p) crcs.push_back(crc32_compute(image.data() + p * 0x1000, 0x1000));
  crcs[5] ^= 1;  // page 0x15 came from another build
  uint32_t first = 0;
  EXPECT_EQ(dirty_ram_text_note_source_image(memory_get_ram_ptr() + 0x10000, 0x10000, 0x10000,
                                             crcs.data(), crcs.size(), 0x10000, 0x10000, &first),
            1);
  EXPECT_EQ(first, 0x15000u);
  EXPECT_EQ(dirty_ram_text_foreign_pages(), 1u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x15000), 0);
  EXPECT_EQ(dirty_ram_text_native_ok(0x14000), 1);
  const uint32_t r[] = {0x80014F00u, 0x200};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(r, 1), 0);
  // A different load address makes every page foreign.
  EXPECT_EQ(dirty_ram_text_note_source_image(memory_get_ram_ptr() + 0x10000, 0x10000, 0x10000,
                                             crcs.data(), crcs.size(), 0x11000, 0x10000, nullptr),
            16);
}

TEST_F(Tracking, WatchedPagesCountWritesAndEvidenceIsCleared) {
  overlay_watch_set_range(0x40000, 0x2000);
  uint32_t sum0 = overlay_watch_pagegen_sum(0x40000, 0x2000);
  psx_write_word(0x80041000u, 1);
  psx_write_byte(0x80041001u, 1);
  psx_write_word(0x80043000u, 1);  // not watched
  EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), sum0 + 2);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x41000, 1), 2u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x200000, 1), 0u);
  overlay_watch_clear_range(0x40000, 0x2000);
  psx_write_word(0x80041000u, 2);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), sum0 + 2);

  psx_interp_evidence_alloc();
  g_dirty_ram_exec_page_bitmap[0x42 >> 5] |= 1u << (0x42 & 31);
  g_dirty_ram_exec_pc_bitmap[0x42 * 32 + 3] = 0xFF;
  g_dirty_ram_dispatch_seg_bitmap[2][0x42 * 32 + 31] = 0xFF;
  g_dirty_ram_exec_pc_bitmap[0x43 * 32] = 0xFF;
  psx_write_half(0x80042010u, 1);
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x42 >> 5] & (1u << (0x42 & 31)), 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x42 * 32 + 3], 0u);
  EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[2][0x42 * 32 + 31], 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x43 * 32], 0xFFu);
}

TEST_F(Tracking, RestoreRebuildsTheDerivedBitmapsFromRam) {
  register_image();
  const uint32_t words[] = {0x5u, 0x80000000u};
  uint32_t gen = g_dirty_ram_code_gen;
  dirty_ram_set_bitmap_words(words, 2);
  EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0x5u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0x80000000u);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  std::vector<uint32_t> many(100, 0xFFFFFFFFu);
  dirty_ram_set_bitmap_words(many.data(), many.size());
  EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0xFFFFFFFFu);
  EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);  // only the live size is taken

  // RAM changed behind the bus (a loaded snapshot).
  memory_get_ram_ptr()[0x17123] ^= 0x40;
  overlay_watch_set_range(0x17000, 0x1000);
  uint32_t pg = overlay_watch_pagegen_sum(0x17000, 1);
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x17);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x17000, 1), pg + 1);
  memory_get_ram_ptr()[0x17123] ^= 0x40;
  dirty_ram_text_guard_resync_after_restore();
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);

  dirty_ram_reset_for_boot();
  EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x17000, 1), 0u);
}

}  // namespace
