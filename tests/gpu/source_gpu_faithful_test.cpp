// The GPU core under the cycle-faithful service model: GP0 words go through
// the model's FIFO and are drawn by the faithful path; a snapshot taken at any
// word of a command stream and restored finishes the same.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "devices/source_gpu_runtime.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gr_backend.h"
#include "gpu_model_env.h"
#include "gpu/sw_renderer.h"
#include "gpu/sw_source.h"

namespace {

// Commands of the stream; a guest waits for GPUSTAT's ready-for-command bit
// before the first word of each and then stores the rest.
const std::vector<std::vector<uint32_t>> kCommands = {
    {0xE3000000u},                                   // clip 0,0
    {0xE4000000u | 300u | 200u << 10},               // .. 300,200
    {0xE5000000u | 4u | 2u << 11},                   // offset 4,2
    {0x02102030u, 0x00000000u, 0x00400040u},         // fill 64 x 64
    {0xE1000000u | 0x200u},                          // dithering on
    {0x30FF0000u, 0x00100010u, 0x0000FF00u, 0x00100060u, 0x000000FFu, 0x00500030u},  // gouraud triangle
    {0x2C808080u, 0x00200080u, 0x78000000u, 0x002000C0u, 0x00080010u,                // textured 4-bit quad,
     0x00600080u, 0x00001000u, 0x006000C0u, 0x00001010u},                            // page 8
    {0x64606060u, 0x00700010u, 0x78001020u, 0x00100020u},                            // textured rectangle
    {0x50FFFFFFu, 0x00050005u, 0x00112233u, 0x00600100u},                            // shaded line
    {0x48FF00FFu, 0x00800020u, 0x00900040u, 0x00700090u, 0x55555555u},               // polyline
    {0xE6000001u},                                                                   // mask set
    {0x80000000u, 0x00000000u, 0x00A000A0u, 0x00100020u},                            // copy 32 x 16
    {0x6000FF00u, 0x00C00000u, 0x00080008u},                                         // flat rectangle
};

struct Flat {
  std::vector<uint32_t> words;
  std::vector<bool> first;
};

const Flat kFlat = [] {
  Flat f;
  for (const auto& c : kCommands)
    for (size_t i = 0; i < c.size(); ++i) {
      f.words.push_back(c[i]);
      f.first.push_back(i == 0);
    }
  return f;
}();
const std::vector<uint32_t>& kStream = kFlat.words;

struct Outcome {
  std::vector<uint16_t> vram;
  int32_t budget;
  uint64_t return_cycle;
  uint32_t frame_started, return_reached;
};

class SourceGpuFaithful : public ::testing::Test {
 protected:
  void SetUp() override { cold_start(); }
  void TearDown() override {
    source_gpu_runtime_reset_for_test();
    psx_cycle_count = 0;
    gpu_init();
  }
  static void cold_start() {
    source_gpu_runtime_reset_for_test();
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    gpu_init();
    ASSERT_EQ(source_gpu_runtime_init(), 1);
    psx_cycle_count = 1000;
    // A CLUT and a texture page with something to sample.
    uint16_t* v = gpu_get_vram();
    for (int i = 0; i < 16; ++i) v[480 * 1024 + i] = uint16_t(0x0421 * (i + 1) & 0x7FFF);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 16; ++x) v[y * 1024 + 512 + x] = uint16_t(0x1234 + x * 7 + y * 13);
  }
  static void word_at(size_t i) {
    if (kFlat.first[i]) {
      while (!(source_gpu_runtime_status_bits() & (1u << 26))) {
        psx_cycle_count += 16;
        source_gpu_runtime_advance();
      }
    }
    psx_cycle_count += 4;
    source_gpu_runtime_advance();
    gpu_write_gp0(kStream[i]);
  }
  static Outcome finish() {
    psx_cycle_count += 1'200'000;
    source_gpu_runtime_advance();
    Outcome o;
    const uint16_t* v = gpu_get_vram();
    o.vram.assign(v, v + 1024 * 512);
    SourceGpuClock k{};
    SourceGpuCommandState c{};
    source_gpu_runtime_copy(&k, &c);
    o.budget = c.budget;
    o.return_cycle = k.return_cycle;
    o.frame_started = k.frame_started;
    o.return_reached = k.return_reached;
    return o;
  }
};

TEST_F(SourceGpuFaithful, CommandsAreDrawnThroughTheModel) {
  ASSERT_EQ(source_gpu_runtime_active(), 1);
  for (size_t i = 0; i < kStream.size(); ++i) word_at(i);
  const Outcome o = finish();
  const uint16_t* v = o.vram.data();
  // The fill (64 x 64 at 0,0, colour 0x30 0x20 0x10) without offset or clip.
  EXPECT_EQ(v[60 * 1024 + 2], uint16_t(6 | 4 << 5 | 2 << 10));
  EXPECT_EQ(v[0 * 1024 + 64] & 0x7FFF, 0);
  // The copy with mask setting: 0xA0,0xA0 from 0,0 gets bit 15.
  EXPECT_EQ(v[0xA0 * 1024 + 0xA0], uint16_t(v[0] | 0x8000));
  // Nothing past the drawing area's right edge 300 (+ the fill's own area).
  for (int y = 0; y < 512; ++y)
    for (int x = 301; x < 512; ++x) ASSERT_EQ(v[y * 1024 + x], 0) << x << "," << y;
  EXPECT_EQ(o.frame_started, 1u);
  EXPECT_EQ(o.return_reached, 1u);
  EXPECT_GT(o.return_cycle, 0u);
}

TEST_F(SourceGpuFaithful, SnapshotAtEveryWordRestoresToTheSameEnd) {
  for (size_t i = 0; i < kStream.size(); ++i) word_at(i);
  const Outcome reference = finish();

  for (size_t cut = 0; cut <= kStream.size(); ++cut) {
    cold_start();
    for (size_t i = 0; i < cut; ++i) word_at(i);
    std::vector<uint8_t> tail(source_gpu_runtime_snapshot_bytes()), part(sw_source_texture_snapshot_bytes());
    ASSERT_EQ(tail.size(), 552u);
    source_gpu_runtime_snapshot_write(tail.data());
    sw_source_texture_snapshot_write(part.data());
    const uint64_t cycle = psx_cycle_count;
    std::vector<uint16_t> vram(gpu_get_vram(), gpu_get_vram() + 1024 * 512);

    // Another machine, then the state back.
    cold_start();
    word_at(kStream.size() - 3);
    std::memcpy(gpu_get_vram(), vram.data(), vram.size() * 2);
    ASSERT_EQ(sw_source_texture_snapshot_read(part.data(), uint32_t(part.size()), 1), 1);
    ASSERT_EQ(source_gpu_runtime_snapshot_read(tail.data(), uint32_t(tail.size()), 1), 1) << cut;
    psx_cycle_count = cycle;

    for (size_t i = cut; i < kStream.size(); ++i) word_at(i);
    const Outcome o = finish();
    EXPECT_EQ(o.budget, reference.budget) << cut;
    EXPECT_EQ(o.return_cycle, reference.return_cycle) << cut;
    ASSERT_TRUE(o.vram == reference.vram) << "VRAM differs after a cut at word " << cut;
  }
}

TEST_F(SourceGpuFaithful, GpuSectionCarriesTheModelTailAndTheTextureCaches) {
  source_gpu_runtime_reset_for_test();
  kelvantor::test::GpuQueueModelEnv env;
  psx_cycle_count = 0;
  gpu_init();
  ASSERT_EQ(source_gpu_runtime_init(), 1);
  for (size_t i = 0; i < 25; ++i) word_at(i);  // through the textured quad
  const uint32_t size = gpu_snapshot_bytes();
  ASSERT_EQ(size, kGpuSnapshotMainBytes + kGpuSnapshotTailBytes + 552u + 4624u);
  std::vector<uint8_t> section(size);
  gpu_snapshot_write(section.data());
  const uint32_t tail_at = kGpuSnapshotMainBytes + kGpuSnapshotTailBytes, texture_at = tail_at + 552;
  EXPECT_EQ(std::memcmp(section.data() + tail_at, "SGR1", 4), 0);
  SwSourceCacheInfo info{};
  sw_source_cache_info(&info);
  EXPECT_EQ(info.clut_size, 16u);

  struct Corruption {
    const char* name;
    uint32_t at, value;
  } rows[] = {{"tail version", tail_at + 4, 2},
              {"model error code", tail_at + 8 + 252, 1},
              {"texture CLUT size", texture_at + 4612, 32},
              {"texture line valid", texture_at + 12, 7}};
  for (const Corruption& r : rows) {
    std::vector<uint8_t> bad = section;
    std::memcpy(bad.data() + r.at, &r.value, 4);
    EXPECT_EQ(gpu_snapshot_read(bad.data(), size), 0) << r.name;
    std::vector<uint8_t> now(size);
    gpu_snapshot_write(now.data());
    EXPECT_TRUE(now == section) << r.name << " changed the state";
  }
  sw_source_texture_control(0, 0);
  ASSERT_EQ(gpu_snapshot_read(section.data(), size), 1);
  sw_source_cache_info(&info);
  EXPECT_EQ(info.clut_size, 16u);
  std::vector<uint8_t> again(size);
  gpu_snapshot_write(again.data());
  EXPECT_TRUE(again == section);
}

}  // namespace
