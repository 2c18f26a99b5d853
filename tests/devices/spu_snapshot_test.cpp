// SPU snapshot section: exact continuation after a restore, private voice
// blocks, the sample clock alignment, refusals of malformed sections and
// the part digests.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "spu_test_util.h"

namespace spu_snapshot_test {

using namespace spu_test;
using spu_internal::g_spu;

namespace {

constexpr size_t kPlain = 3332, kWithPrivate = 6476;

class SpuSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
};

// A busy scene: two looping notes with sweeps, pitch modulation, noise,
// reverb and CD audio.
void busy_scene() {
  std::array<int, 28> up{}, down{};
  for (int i = 0; i < 28; ++i) {
    up[i] = (i % 7) - 3;
    down[i] = 3 - (i % 5);
  }
  std::vector<uint8_t> bytes;
  append(bytes, adpcm_block(0x12, 0x04, up));
  append(bytes, adpcm_block(0x34, 0x00, down));
  append(bytes, adpcm_block(0x26, 0x03, up));
  upload(0x3000, bytes);
  poke(kCtrl, 0xC0A5 & ~0x20);  // enable, unmute, reverb writes, CD + CD reverb
  poke(kMainL, 0x3FFF);
  poke(kMainR, 0xC010);  // sweep
  poke(kCdVolL, 0x3000);
  poke(kCdVolR, 0x3000);
  poke(kRevBase, 0xC000);
  poke(0x184, 0x2000);
  poke(0x186, 0x2000);
  poke(0x1FC, 0x5000);
  poke(0x1FE, 0x5000);
  poke(0x1C4, 0x6000);
  poke(0x1C6, 0x3000);
  poke(0x1CE, 0x4000);
  poke(0x1D0, 0x2000);
  poke(0x1D2, 0x1800);
  for (uint32_t r = 0x1D4; r <= 0x1FA; r += 2) poke(r, static_cast<uint16_t>((r - 0x1D0) * 3));
  poke(kEonLo, 0x0003);
  poke(kPmonLo, 0x0002);
  for (int v = 0; v < 2; ++v) {
    voice_poke(v, 0x0, v ? 0x9040 : 0x3000);
    voice_poke(v, 0x2, 0x2800);
    voice_poke(v, 0x4, v ? 0x0C00 : 0x1400);
    voice_poke(v, 0x6, 0x3000 / 8);
    voice_poke(v, 0x8, 0x3A4F);
    voice_poke(v, 0xA, 0x5FC8);
  }
  poke(kKonLo, 0x0003);
  std::vector<int16_t> pcm(2 * 30000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 9000 - 4500);
  spu_cd_audio_push(pcm.data(), 30000);
}

std::vector<uint32_t> render(uint64_t frames) {
  std::vector<uint32_t> out;
  while (frames > 0) {
    const uint64_t n = std::min<uint64_t>(frames, 4000);
    advance_frames(n);
    std::vector<uint32_t> part = drain();
    out.insert(out.end(), part.begin(), part.end());
    frames -= n;
  }
  return out;
}

}  // namespace

TEST_F(SpuSnapshotTest, RestoredMidNoteRendersSampleIdentically) {
  busy_scene();
  render(7000);
  psx_cycle_count += 300;  // between two sample boundaries
  const std::vector<uint8_t> spu = section();
  ASSERT_EQ(spu.size(), kPlain);
  SpuGlobalState saved;
  spu_get_global_state(&saved);
  ASSERT_NE(saved.capture_pos, 0u);
  std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  std::vector<uint8_t> cd(spu_cd_snapshot_bytes());
  spu_cd_snapshot_write(cd.data());
  const uint64_t at = psx_cycle_count;
  const std::vector<uint32_t> reference = render(22050);

  reset();  // a fresh instance
  psx_cycle_count = at;
  spu_catch_up();
  std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
  ASSERT_EQ(spu_cd_snapshot_read(cd.data(), cd.size()), 1);
  ASSERT_EQ(spu_snapshot_read(spu.data(), spu.size()), 1);
  EXPECT_EQ(section(), spu);  // every field came back
  SpuGlobalState restored;
  spu_get_global_state(&restored);
  EXPECT_EQ(restored.capture_pos, saved.capture_pos);
  EXPECT_EQ(restored.reverb_cur, saved.reverb_cur);
  EXPECT_EQ(restored.noise_lfsr, saved.noise_lfsr);
  EXPECT_EQ(restored.endx, saved.endx);
  EXPECT_EQ(restored.kon, saved.kon);
  EXPECT_EQ(restored.active_mask, saved.active_mask);
  const std::vector<uint32_t> resumed = render(22050);
  ASSERT_EQ(resumed.size(), reference.size());
  size_t nonzero = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    ASSERT_EQ(resumed[i], reference[i]) << "frame " << i;
    nonzero += reference[i] != 0;
  }
  EXPECT_GT(nonzero, 20000u);
}

TEST_F(SpuSnapshotTest, SampleClockLinesUpAfterLoad) {
  advance_frames(3);
  psx_cycle_count += 500;
  const std::vector<uint8_t> s = section();
  uint32_t pending = s[s.size() - 4] | (s[s.size() - 3] << 8);
  EXPECT_EQ(pending, 500u);
  // Load at a later cycle: the next sample falls 268 cycles after it.
  psx_cycle_count = 100000;
  ASSERT_EQ(spu_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(spu_output_available(), 0u);
  SpuDebugInfo before, after;
  spu_debug_info(&before);
  psx_cycle_count += 267;
  spu_catch_up();
  spu_debug_info(&after);
  EXPECT_EQ(after.render_frames, before.render_frames);
  psx_cycle_count += 1;
  spu_catch_up();
  spu_debug_info(&after);
  EXPECT_EQ(after.render_frames, before.render_frames + 1);
}

TEST_F(SpuSnapshotTest, PrivateVoiceBlockTurnsPrivateVoicesOnAndOff) {
  std::vector<uint8_t> bank(32, 0);
  bank[1] = 0x00;
  ASSERT_EQ(spu_register_sample_bank(4, bank.data(), 32), 1);
  const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0, 0x55AA, 0};
  ASSERT_EQ(spu_private_voice_play(6, 4, regs, 2), 1);
  EXPECT_EQ(spu_snapshot_bytes(), kWithPrivate);
  const std::vector<uint8_t> with = section();
  ASSERT_EQ(with.size(), kWithPrivate);

  reset();
  EXPECT_EQ(spu_snapshot_bytes(), kPlain);
  ASSERT_EQ(spu_snapshot_read(with.data(), with.size()), 1);
  EXPECT_EQ(spu_snapshot_bytes(), kWithPrivate);
  EXPECT_EQ(spu_private_voice_active(), 1u << 6);
  EXPECT_EQ(g_spu.private_regs[6][6], 0x55AA);
  EXPECT_EQ(g_spu.private_modes[6], 2);

  // A section without the block clears them.
  std::vector<uint8_t> plain(with.begin(), with.begin() + 3312);
  plain.insert(plain.end(), with.end() - 20, with.end());
  ASSERT_EQ(spu_snapshot_read(plain.data(), plain.size()), 1);
  EXPECT_EQ(spu_snapshot_bytes(), kPlain);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  EXPECT_EQ(g_spu.private_regs[6][6], 0);
  EXPECT_EQ(g_spu.sweep_voice[30][0].level, 0);
}

TEST_F(SpuSnapshotTest, MalformedSectionsAreRefusedAndChangeNothing) {
  busy_scene();
  render(1000);
  const std::vector<uint8_t> good = section();
  ASSERT_EQ(good.size(), kPlain);
  const size_t voice0 = 512, tail = kPlain - 20;
  struct Corruption {
    const char* what;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"voice bank 32", voice0 + 12, 32},
      {"voice next bank 32", voice0 + 16, 32},
      {"voice 23 bank 40", voice0 + 23 * 114 + 12, 40},
      {"position past the block", voice0 + 82, 32},
      {"negative position", voice0 + 82, 0xFFFFFFFFu},
      {"pitch counter over 12 bits", voice0 + 86, 0x1000},
      {"envelope phase 4", voice0 + 101, 4},
      {"current address past RAM", voice0 + 4, 0x80000},
      {"transfer address past RAM", 3248, 0x80000},
      {"capture position 0x400", 3296, 0x400},
      {"odd capture position", 3296, 0x101},
      {"carry 768", tail + 8, 768},
      {"cycles 768", tail + 16, 768},
  };
  for (const Corruption& c : cases) {
    std::vector<uint8_t> bad = good;
    if (c.offset == voice0 + 101) bad[c.offset] = static_cast<uint8_t>(c.value);
    else put32(bad, c.offset, c.value);
    EXPECT_EQ(spu_snapshot_validate(bad.data(), bad.size()), 0) << c.what;
    EXPECT_EQ(spu_snapshot_read(bad.data(), bad.size()), 0) << c.what;
  }
  // Sizes: the comparison model's, one byte short or long, and null.
  std::vector<uint8_t> other(5433, 0);
  EXPECT_EQ(spu_snapshot_read(other.data(), other.size()), 0);
  std::vector<uint8_t> shorter(good.begin(), good.end() - 1), longer = good;
  longer.push_back(0);
  EXPECT_EQ(spu_snapshot_read(shorter.data(), shorter.size()), 0);
  EXPECT_EQ(spu_snapshot_read(longer.data(), longer.size()), 0);
  EXPECT_EQ(spu_snapshot_read(nullptr, kPlain), 0);
  EXPECT_EQ(spu_snapshot_len_ok(kPlain), 1);
  EXPECT_EQ(spu_snapshot_len_ok(kWithPrivate), 1);
  EXPECT_EQ(spu_snapshot_len_ok(5433), 0);
  // Private block with a bad mode byte (the mode follows 16 register bytes).
  std::vector<uint8_t> priv(good.begin(), good.begin() + 3312);
  priv.resize(3312 + 24 * 131, 0);
  priv.insert(priv.end(), good.end() - 20, good.end());
  ASSERT_EQ(priv.size(), kWithPrivate);
  EXPECT_EQ(spu_snapshot_validate(priv.data(), priv.size()), 1);
  priv[3312 + 5 * 131 + 16] = 4;
  EXPECT_EQ(spu_snapshot_read(priv.data(), priv.size()), 0);
  // Nothing was applied by any refusal.
  EXPECT_EQ(section(), good);
  EXPECT_EQ(spu_snapshot_bytes(), kPlain);
}

// A busy scene with a private voice playing, so that both voice blocks and
// every mixer field hold something other than their power-on values.
void busy_scene_with_private_voice() {
  busy_scene();
  std::vector<uint8_t> bank(32, 0);
  ASSERT_EQ(spu_register_sample_bank(4, bank.data(), 32), 1);
  const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0, 0x55AA, 0};
  ASSERT_EQ(spu_private_voice_play(6, 4, regs, 2), 1);
  render(1000);
}

TEST_F(SpuSnapshotTest, RoundTripWithPrivateVoicesWritesTheSameBytes) {
  busy_scene_with_private_voice();
  const std::vector<uint8_t> saved = section();
  ASSERT_EQ(saved.size(), kWithPrivate);
  const uint64_t at = psx_cycle_count;
  reset();  // a fresh instance
  psx_cycle_count = at;
  spu_catch_up();
  ASSERT_NE(section(), saved);
  ASSERT_EQ(spu_snapshot_read(saved.data(), saved.size()), 1);
  EXPECT_EQ(section(), saved);
}

// Cuts of both section shapes, each a buffer of exactly its length (a cut at
// the plain size of a private section is a plain section and loads, so the
// private cuts stop short of and past it).
TEST_F(SpuSnapshotTest, TruncatedSectionsAreRefusedAndChangeNothing) {
  busy_scene_with_private_voice();
  const std::vector<uint8_t> with = section();
  ASSERT_EQ(with.size(), kWithPrivate);
  reset();
  busy_scene();
  render(500);
  const std::vector<uint8_t> plain = section();
  ASSERT_EQ(plain.size(), kPlain);
  struct Cut {
    const std::vector<uint8_t>* from;
    size_t length;
  } cuts[] = {
      {&plain, 0},          {&plain, 1},         {&plain, 512},       {&plain, 3248},        {&plain, 3312},
      {&plain, kPlain - 1}, {&with, kPlain - 1}, {&with, kPlain + 1}, {&with, kPlain + 131}, {&with, kWithPrivate - 1},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.length);
    const std::vector<uint8_t> cut(c.from->begin(), c.from->begin() + c.length);
    EXPECT_EQ(spu_snapshot_validate(cut.data(), cut.size()), 0);
    EXPECT_EQ(spu_snapshot_read(cut.data(), cut.size()), 0);
    EXPECT_EQ(section(), plain);
  }
}

TEST_F(SpuSnapshotTest, PartDigestsFollowTheirParts) {
  busy_scene();
  render(100);
  uint32_t a[3], b[3], c[3];
  spu_snapshot_part_digests(a);
  const std::vector<uint8_t> s = section();
  EXPECT_EQ(a[0], crc32_compute(s.data(), 512));
  EXPECT_EQ(a[1], crc32_compute(s.data() + 512, 3248 - 512));
  EXPECT_EQ(a[2], crc32_compute(s.data() + 3248, s.size() - 3248));
  poke(0x1C0, 0x4321);  // a register only
  spu_snapshot_part_digests(b);
  EXPECT_NE(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
  g_spu.voices[2].pitch_counter ^= 1;  // a voice only
  spu_snapshot_part_digests(c);
  EXPECT_EQ(c[0], b[0]);
  EXPECT_NE(c[1], b[1]);
  EXPECT_EQ(c[2], b[2]);
}

}  // namespace spu_snapshot_test
