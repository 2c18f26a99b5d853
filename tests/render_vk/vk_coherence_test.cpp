// VRAM coherence of the Vulkan renderer: the CPU copy pushed whole and read
// back word for word at every scale, the mask bit in the stencil, the upload
// queue's merging and wrapping, the 24-bit display policy, restaging after a
// load, and read-backs only when GPU work happened.
#include <cstdint>
#include <random>
#include <vector>

#include "gpu/gpu.h"
#include "render_vk/vk_internal.h"
#include "vk_fixture.h"

namespace kelvantor::test {
namespace {

using Vram = std::vector<uint16_t>;
using R = std::vector<std::array<int, 4>>;

Vram random_vram(uint32_t seed) {
  Vram v(1024 * 512);
  std::mt19937 rng(seed);
  for (auto& w : v) w = uint16_t(rng());
  v[0] = 0x0000;
  v[1] = 0x7FFF;
  v[2] = 0x8000;
  v[1024 * 511 + 1023] = 0x8000;
  v[1024 * 300 + 700] = 0x7FFF;
  return v;
}

R queued() {
  int buf[64 * 4];
  const int n = vk_renderer_test_upload_rects(buf, 64);
  R r;
  for (int i = 0; i < n; ++i) r.push_back({buf[i * 4], buf[i * 4 + 1], buf[i * 4 + 2], buf[i * 4 + 3]});
  return r;
}

class VkCoherence : public VkTest {};

TEST_F(VkCoherence, RandomVramRoundTripsAndKeepsTheMaskBitAtEveryScale) {
  for (int scale = 1; scale <= 4; ++scale) {
    SCOPED_TRACE(scale);
    const Vram original = random_vram(uint32_t(scale));
    Vram vram = original;
    bring_up(vram.data(), scale);
    ASSERT_TRUE(up_);
    // Pushed whole at bring-up; mark the GPU side newer and read back.
    vkr::s_gpu_dirty = 1;
    vk_renderer_sync_cpu();
    ASSERT_EQ(vram, original);
    // The mask bit lives in the stencil: a mask-checked draw over all of
    // VRAM keeps every word with bit 15 and replaces the others.
    VK_BACKEND.set_draw_area(0, 0, 1023, 511);
    VK_BACKEND.set_semi_transparency(0, 0);
    VK_BACKEND.set_mask_bits(0, 1);
    VK_BACKEND.draw_flat_rect(0, 0, 1024, 512, 0x1234);
    vk_renderer_sync_cpu();
    int bad = 0;
    for (size_t i = 0; i < vram.size(); ++i) {
      const uint16_t want = (original[i] & 0x8000) ? original[i] : 0x1234;
      bad += vram[i] != want;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(vram[2], 0x8000);
    EXPECT_EQ(vram[0], 0x1234);
    VK_BACKEND.set_mask_bits(0, 0);
    shut_down();
  }
}

TEST(VkUploadQueue, MergesContainsAndCollapses) {
  // The renderer is down: the queue only grows and collapses when full.
  struct Row {
    const char* name;
    R add;
    R want;
  } rows[] = {
      {"adjacent pixels on a row join", {{7, 3, 7, 3}, {8, 3, 8, 3}}, {{7, 3, 8, 3}}},
      {"a gap is not closed", {{5, 5, 5, 5}, {5, 7, 5, 7}}, {{5, 5, 5, 5}, {5, 7, 5, 7}}},
      {"contained is dropped", {{0, 0, 9, 9}, {2, 2, 3, 3}}, {{0, 0, 9, 9}}},
      {"containing replaces", {{2, 2, 3, 3}, {0, 0, 9, 9}}, {{0, 0, 9, 9}}},
      {"columns join vertically", {{4, 0, 6, 3}, {4, 4, 6, 8}}, {{4, 0, 6, 8}}},
      {"lowered to the VRAM", {{1000, 500, 2000, 900}}, {{1000, 500, 1023, 511}}},
      {"empty is ignored", {{10, 10, 9, 10}, {1030, 0, 1040, 0}}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    vkr::s_up_nrects = 0;
    for (const auto& a : r.add) vkr::up_add(a[0], a[1], a[2], a[3]);
    EXPECT_EQ(queued(), r.want);
  }
  vkr::s_up_nrects = 0;
  for (int i = 0; i < 64; ++i) vkr::up_add(i * 4, i, i * 4, i);
  EXPECT_EQ(queued().size(), 64u);
  vkr::up_add(900, 400, 901, 401);
  EXPECT_EQ(queued(), (R{{0, 0, 901, 401}})) << "a 65th rectangle while down collapses the list";
  vkr::s_up_nrects = 0;
}

TEST(VkUploadQueue, TransfersSplitWhereTheyWrap) {
  struct Row {
    int x, y, w, h;
    R want;
  } rows[] = {
      {1000, 508, 100, 10, {{1000, 508, 1023, 511}, {0, 508, 75, 511}, {1000, 0, 1023, 5}, {0, 0, 75, 5}}},
      {10, 20, 0, 5, {}},
      {10, 20, 5, 0, {}},
      {2048 + 3, 1024 + 2, 2, 2, {{3, 2, 4, 3}}},
      {0, 0, 5000, 5000, {{0, 0, 1023, 511}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    vkr::s_up_nrects = 0;
    vkr::up_add_transfer(r.x, r.y, r.w, r.h);
    EXPECT_EQ(queued(), r.want);
  }
  vkr::s_up_nrects = 0;
}

// A 320x240 24-bit picture at (0, 16): band 480 x 240 words.
void enter_depth24() {
  gpu_write_gp1(0x05000000u | (16u << 10));
  gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
  gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));
  gpu_write_gp1(0x08000001u | 0x10u);
}

TEST(VkDepth24, PolicyTableWithTheDisplayRecord) {
  gpu_init();
  enter_depth24();
  ASSERT_EQ(gpu_display_is_depth24(), 1);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  ASSERT_EQ(d.width, 320);
  ASSERT_EQ(d.height, 240);
  struct Row {
    int x, y, w, h;
    bool skipped;
  } rows[] = {
      {0, 16, 480, 240, true},     // a frame of the picture
      {0, 16, 200, 200, false},    // small
      {0, 0, 1024, 512, false},    // all of VRAM is always pushed
      {0, 16, 480, 230, true},     // height within -8
      {0, 16, 300, 300, true},     // half the band's area
      {600, 16, 300, 260, false},  // beside the band
      {0, 200, 480, 240, true},    // overlaps the band's lower rows
      {0, 300, 480, 240, false},   // below the band
  };
  for (const Row& r : rows)
    EXPECT_EQ(vkr::depth24_skips_transfer(r.x, r.y, r.w, r.h), r.skipped) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  gpu_write_gp1(0x08000001u);
  EXPECT_FALSE(vkr::depth24_skips_transfer(0, 16, 480, 240)) << "15-bit display";
}

// No CPU write is lost: a texture uploaded before 24-bit mode, a movie frame
// kept off the GPU, a draw elsewhere, and a read-back keep both.
TEST_F(VkCoherence, TwentyFourBitFrameAndEarlierUploadSurviveReadBack) {
  gr_use_table(&VK_BACKEND, 2);
  gpu_init();
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(0x0101 + (i & 0x3F));
  bring_up(vram, 2);
  std::vector<uint16_t> tex(64 * 64);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(0x4000 + i);
  VK_BACKEND.vram_transfer_in(640, 256, 64, 64, tex.data());
  enter_depth24();
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int words = (d.width * 3 + 1) / 2;
  std::vector<uint16_t> movie(size_t(words) * size_t(d.height), 0x2A5A);
  VK_BACKEND.vram_transfer_in(0, 16, words, d.height, movie.data());
  VK_BACKEND.draw_flat_rect(800, 400, 32, 32, 0x7C1F);
  vk_renderer_sync_cpu();
  EXPECT_EQ(vram[20 * 1024 + 10], 0x2A5A);
  EXPECT_EQ(vram[(16 + d.height - 1) * 1024 + words - 1], 0x2A5A);
  EXPECT_EQ(vram[(256 + 5) * 1024 + 640 + 7], tex[5 * 64 + 7]);
  EXPECT_EQ(vram[410 * 1024 + 810], 0x7C1F);
  // Leaving 24-bit mode queues the held frame: it reaches the GPU images.
  gpu_write_gp1(0x08000001u);
  VK_BACKEND.vram_write(1000, 500, 0x0001);
  VK_BACKEND.draw_flat_rect(900, 0, 4, 4, 0x001F);
  vk_renderer_sync_cpu();
  EXPECT_EQ(vram[20 * 1024 + 10], 0x2A5A);
  EXPECT_EQ(vram[500 * 1024 + 1000], 0x0001);
  shut_down();
  gr_use_table(nullptr, 0);
}

TEST_F(VkCoherence, RestageReachesTheGpuBeforeTheNextDraw) {
  Vram vram = random_vram(40);
  bring_up(vram.data(), 2);
  VK_BACKEND.draw_flat_rect(0, 0, 64, 64, 0x03E0);
  // A state load replaces the CPU copy.
  const Vram loaded = random_vram(41);
  vram = loaded;
  vk_renderer_restage_vram_after_savestate();
  // A mask-checked draw sees the loaded mask bits; elsewhere the loaded words.
  VK_BACKEND.set_mask_bits(0, 1);
  VK_BACKEND.draw_flat_rect(0, 0, 64, 64, 0x1111);
  VK_BACKEND.set_mask_bits(0, 0);
  vk_renderer_sync_cpu();
  int bad = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const size_t i = size_t(y) * 1024 + size_t(x);
      const uint16_t want = (x < 64 && y < 64 && !(loaded[i] & 0x8000)) ? 0x1111 : loaded[i];
      bad += vram[i] != want;
    }
  EXPECT_EQ(bad, 0);
}

TEST_F(VkCoherence, ReadsReadBackOnlyAfterGpuWork) {
  Vram vram = random_vram(50);
  bring_up(vram.data(), 1);
  VkPerfRecord p{};
  vk_renderer_perf_reset();
  EXPECT_EQ(VK_BACKEND.vram_read(3, 3), vram[3 * 1024 + 3]);
  vk_renderer_perf(&p);
  EXPECT_EQ(p.readback, 0u) << "nothing drawn since bring-up";
  VK_BACKEND.draw_flat_rect(2, 2, 4, 4, 0x7FFF);
  EXPECT_EQ(VK_BACKEND.vram_read(3, 3), 0x7FFF);
  EXPECT_EQ(VK_BACKEND.vram_read(4, 4), 0x7FFF);
  vk_renderer_perf(&p);
  EXPECT_EQ(p.readback, 1u);
  // Uploads alone need no read-back; wrapped transfers read back wrapped.
  VK_BACKEND.fill_rect(1020, 510, 8, 4, 0x0C63);
  uint16_t out[8];
  VK_BACKEND.vram_transfer_out(1022, 511, 4, 2, out);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 0x0C63) << i;
  vk_renderer_perf(&p);
  EXPECT_EQ(p.readback, 1u);
  EXPECT_EQ(VK_BACKEND.vram_read(1024, 0), 0) << "outside VRAM";
}

}  // namespace
}  // namespace kelvantor::test
