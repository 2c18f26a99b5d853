// Mod texture banks and texture packets on a booted machine: definitions
// that never replace a bank, the size limits, forgetting ranges, packets
// that select a bank only when built in packet memory, the precision block
// rules and the lazy resolver.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_texture_banks.h"
#include "support/guest_machine.h"

namespace {

std::vector<uint16_t> image(int width, int height, uint16_t seed) {
  std::vector<uint16_t> px(size_t(width) * size_t(height));
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(seed + i * 7);
  return px;
}

uint32_t float_word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// A shaded textured triangle whose colour words carry bank 0x1234.
void write_packet(uint32_t address, uint32_t command = 0x34) {
  const uint32_t words[9] = {command << 24 | 0x808080, 0x00100010, 0x00000000, 0x34808080, 0x00100040,
                             0x00000010,                0x12808080, 0x00400010, 0x00001000};
  for (int i = 0; i < 9; ++i) psx_write_word(address + 4u * uint32_t(i), words[i]);
}

void write_precision(uint32_t address, const float weights[3], const float positions[6]) {
  psx_write_word(address + 36, 0x48545031u);
  for (int i = 0; i < 3; ++i) psx_write_word(address + 40 + 4u * uint32_t(i), float_word(weights[i]));
  for (int i = 0; i < 6; ++i) psx_write_word(address + 52 + 4u * uint32_t(i), float_word(positions[i]));
}

std::vector<uint32_t> read_words(uint32_t address, int count) {
  std::vector<uint32_t> w(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) w[size_t(i)] = psx_read_word(address + 4u * uint32_t(i));
  return w;
}

class ModTextureBanks : public kelvantor::test::GuestMachineTest {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    ASSERT_EQ(mod_texture_banks_reset_session(), 1);
    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
  }
  void TearDown() override {
    mod_texture_banks_reset_session();
    psx_mod_memory_reset_session();
    GuestMachineTest::TearDown();
  }
};

TEST_F(ModTextureBanks, ABankIsDefinedOnceAndNeverReplaced) {
  auto first = image(256, 256, 1);
  ASSERT_EQ(psx_mod_define_texture_bank(5, 256, 256, first.data()), 1);
  EXPECT_EQ(psx_mod_define_texture_bank(5, 256, 256, first.data()), 1) << "identical again";
  auto changed = first;
  changed[1000] ^= 1;
  EXPECT_EQ(psx_mod_define_texture_bank(5, 256, 256, changed.data()), 0);
  EXPECT_EQ(psx_mod_define_texture_bank(5, 128, 512, first.data()), 0) << "same bytes, other size";
  EXPECT_EQ(psx_mod_define_texture_bank(0x10005, 256, 256, first.data()), 1) << "0x10005 is bank 5";
  int w = -1, h = -1;
  const uint16_t *px = mod_texture_bank_pixels(5, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  EXPECT_EQ(std::memcmp(px, first.data(), first.size() * 2), 0) << "the first image stays";
  EXPECT_EQ(mod_texture_bank_pixels(0x10005, &w, &h), px);
}

TEST_F(ModTextureBanks, BadDefinitionsAreRefused) {
  auto px = image(1025, 513, 3);
  struct Case {
    const char *what;
    uint32_t id;
    int32_t width, height;
    const uint16_t *pixels;
  } cases[] = {
      {"1025 x 1", 7, 1025, 1, px.data()}, {"1 x 513", 7, 1, 513, px.data()}, {"0 wide", 7, 0, 4, px.data()},
      {"negative", 7, 4, -1, px.data()},   {"id 0", 0, 4, 4, px.data()},      {"id 0x10000", 0x10000, 4, 4, px.data()},
      {"no pixels", 7, 4, 4, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(psx_mod_define_texture_bank(c.id, c.width, c.height, c.pixels), 0);
  }
  int w = -1, h = -1;
  EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr);
  EXPECT_EQ(w, 0) << "an empty bank reports 0 x 0";
  EXPECT_EQ(h, 0);
  EXPECT_EQ(psx_mod_define_texture_bank(7, 1024, 512, px.data()), 1) << "the largest size";
  w = h = -1;
  EXPECT_EQ(mod_texture_bank_pixels(0, &w, &h), nullptr);
  EXPECT_EQ(w, -1) << "id 0 leaves the outputs";
  EXPECT_EQ(mod_texture_bank_pixels(7, nullptr, &h), nullptr);
}

TEST_F(ModTextureBanks, TheTotalStopsAt256MiB) {
  auto px = image(1024, 512, 9);  // 1 MiB a bank
  for (uint32_t id = 1; id <= 256; ++id) ASSERT_EQ(psx_mod_define_texture_bank(id, 1024, 512, px.data()), 1) << id;
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, px.data()), 0) << "one pixel more is refused";
  ASSERT_EQ(psx_mod_forget_texture_bank_range(256, 1), 1);
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, px.data()), 1) << "forgetting lowers the total";
}

TEST_F(ModTextureBanks, ForgettingARange) {
  auto px = image(4, 4, 2);
  ASSERT_EQ(psx_mod_define_texture_bank(65535, 4, 4, px.data()), 1);
  ASSERT_EQ(psx_mod_define_texture_bank(65534, 4, 4, px.data()), 1);
  for (auto [first, count] : {std::pair<uint32_t, uint32_t>{65535, 2}, {0, 1}, {1, 0}, {1, 65536}})
    EXPECT_EQ(psx_mod_forget_texture_bank_range(first, count), 0) << first << " + " << count;
  int w, h;
  EXPECT_NE(mod_texture_bank_pixels(65535, &w, &h), nullptr) << "refusals free nothing";
  EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1);
  EXPECT_EQ(mod_texture_bank_pixels(65535, &w, &h), nullptr);
  EXPECT_NE(mod_texture_bank_pixels(65534, &w, &h), nullptr);
  auto other = image(4, 4, 50);
  EXPECT_EQ(psx_mod_define_texture_bank(65535, 4, 4, other.data()), 1) << "a forgotten bank is defined anew";
}

TEST_F(ModTextureBanks, APacketSelectsItsBankOnlyWhenBuiltInPacketMemory) {
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u) << "too short for a packet and its tag";
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 16);
  ASSERT_NE(arena, 0u);
  write_packet(arena);
  const auto words = read_words(arena, 9);
  EXPECT_EQ(mod_texture_packet_bank(arena, words.data(), 9), 0x1234u);
  EXPECT_EQ(mod_texture_packet_bank(arena & 0x1FFFFFFFu, words.data(), 9), 0x1234u) << "as the DMA names it";

  write_packet(0x80100000u);
  const auto same = read_words(0x80100000u, 9);
  EXPECT_EQ(same, words);
  EXPECT_EQ(mod_texture_packet_bank(0x80100000u, same.data(), 9), 0u) << "the same words in RAM";
  EXPECT_EQ(mod_texture_packet_bank(arena, words.data(), 8), 0u);
  for (uint32_t command : {0x30u, 0x33u, 0x38u, 0x3Cu}) {
    auto other = words;
    other[0] = command << 24 | (other[0] & 0xFFFFFF);
    EXPECT_EQ(mod_texture_packet_bank(arena, other.data(), 9), 0u) << std::hex << command;
  }
  EXPECT_EQ(mod_texture_packet_bank(arena + 80 - 36, words.data(), 9), 0x1234u) << "last packet that fits";
  EXPECT_EQ(mod_texture_packet_bank(arena + 80 - 32, words.data(), 9), 0u) << "runs past the arena";
  EXPECT_EQ(mod_texture_packet_bank(0xFFFFFFFFu, words.data(), 9), 0u) << "no source";
}

TEST_F(ModTextureBanks, AtMostSixteenArenas) {
  std::vector<uint32_t> arenas;
  for (int i = 0; i < 16; ++i) {
    arenas.push_back(psx_mod_alloc_texture_packet_memory(40, 4));
    ASSERT_NE(arenas.back(), 0u) << i;
  }
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u);
  write_packet(arenas[15]);
  const auto words = read_words(arenas[15], 9);
  EXPECT_EQ(mod_texture_packet_bank(arenas[15], words.data(), 9), 0x1234u);
  ASSERT_EQ(mod_texture_banks_reset_session(), 1);
  EXPECT_EQ(mod_texture_packet_bank(arenas[15], words.data(), 9), 0u) << "a reset forgets the arenas";
  EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
}

TEST_F(ModTextureBanks, ThePrecisionBlockRules) {
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 16);
  ASSERT_NE(arena, 0u);
  write_packet(arena);
  const float good_w[3] = {1.0f, 0.5f, 0.25f};
  const float good_p[6] = {-2048.0f, 10.25f, 2048.0f, -3.5f, 0.0f, 100.75f};
  write_precision(arena, good_w, good_p);
  float w[3], p[6];
  ASSERT_EQ(mod_texture_packet_precision(arena, w, p), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i], good_w[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], good_p[i]);

  struct Case {
    const char *what;
    int weight_index;  // -1: change a position instead
    int position_index;
    float value;
  } cases[] = {
      {"weight 0", 0, 0, 0.0f},          {"weight above 1", 1, 0, 1.0001f},
      {"negative weight", 2, 0, -0.5f},  {"NaN weight", 1, 0, __builtin_nanf("")},
      {"x 2048.5", -1, 0, 2048.5f},      {"y -2049", -1, 5, -2049.0f},
      {"infinite x", -1, 2, __builtin_inff()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    float cw[3] = {good_w[0], good_w[1], good_w[2]};
    float cp[6];
    std::memcpy(cp, good_p, sizeof cp);
    if (c.weight_index >= 0) cw[c.weight_index] = c.value;
    else cp[c.position_index] = c.value;
    write_precision(arena, cw, cp);
    EXPECT_EQ(mod_texture_packet_precision(arena, w, p), 0);
  }
  write_precision(arena, good_w, good_p);
  psx_write_word(arena + 36, 0x48545032u);
  EXPECT_EQ(mod_texture_packet_precision(arena, w, p), 0) << "wrong tag";

  // A packet 76 bytes long in an arena of 76 bytes: too short an arena.
  const uint32_t tight = psx_mod_alloc_texture_packet_memory(76, 4);
  ASSERT_NE(tight, 0u);
  write_packet(tight);
  write_precision(tight, good_w, good_p);
  EXPECT_EQ(mod_texture_packet_precision(tight, w, p), 0);
  // The same block in RAM outside every arena.
  write_packet(0x80100000u);
  write_precision(0x80100000u, good_w, good_p);
  EXPECT_EQ(mod_texture_packet_precision(0x80100000u, w, p), 0);
}

int g_resolutions = 0;
const uint16_t *g_nested = reinterpret_cast<const uint16_t *>(1);
int g_nested_w = -1;

void resolve(uint32_t id, int32_t *width, int32_t *height) {
  ++g_resolutions;
  *width = 999;  // overwritten by the stored size
  *height = 999;
  int w = -1, h = -1;
  g_nested = mod_texture_bank_pixels(int(id) + 1, &w, &h);  // another empty bank: no nested resolution
  g_nested_w = w;
  EXPECT_EQ(psx_mod_forget_texture_bank_range(1, 10), 0) << "no forgetting while resolving";
  EXPECT_EQ(mod_texture_banks_reset_session(), 0);
  if (id == 3) {
    auto px = image(8, 2, 4);
    psx_mod_define_texture_bank(id, 8, 2, px.data());
  }
}

TEST_F(ModTextureBanks, TheResolverFillsAnEmptyBankOnFirstUse) {
  g_resolutions = 0;
  psx_mod_set_texture_bank_resolver(resolve);
  int w = -1, h = -1;
  const uint16_t *px = mod_texture_bank_pixels(3, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(g_resolutions, 1);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(g_nested, nullptr);
  EXPECT_EQ(g_nested_w, 0);
  EXPECT_EQ(mod_texture_bank_pixels(3, &w, &h), px);
  EXPECT_EQ(g_resolutions, 1) << "a defined bank is not resolved again";

  EXPECT_EQ(mod_texture_bank_pixels(6, &w, &h), nullptr) << "the resolver leaves bank 6 empty";
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(g_resolutions, 2);
  ASSERT_EQ(mod_texture_banks_reset_session(), 1);
  EXPECT_EQ(mod_texture_bank_pixels(6, &w, &h), nullptr);
  EXPECT_EQ(g_resolutions, 2) << "a reset forgets the resolver";
  EXPECT_EQ(mod_texture_bank_pixels(3, &w, &h), nullptr) << "and the banks";
}

// What a session boot keeps: a bank and an arena defined in one session are
// there in the next; the resolver and batching of its plugins are not.
TEST_F(ModTextureBanks, ASessionBootKeepsBanksAndArenasButNotTheResolverOrBatching) {
  mod_texture_banks_session_boot();  // the earlier session
  auto px = image(4, 4, 9);
  ASSERT_EQ(psx_mod_define_texture_bank(7, 4, 4, px.data()), 1);
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(40, 4);
  ASSERT_NE(arena, 0u);
  write_packet(arena);
  g_resolutions = 0;
  psx_mod_set_texture_bank_resolver(resolve);
  psx_mod_set_texture_bank_batching(1);
  ASSERT_EQ(mod_texture_bank_batchable(1, 0, 0), 1);

  mod_texture_banks_session_boot();  // the next session
  int w = -1, h = -1;
  const uint16_t *kept = mod_texture_bank_pixels(7, &w, &h);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::memcmp(kept, px.data(), px.size() * 2), 0);
  const auto words = read_words(arena, 9);
  EXPECT_EQ(mod_texture_packet_bank(arena, words.data(), 9), 0x1234u) << "the arena is still packet memory";
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "batching is off again";
  EXPECT_EQ(mod_texture_bank_pixels(3, &w, &h), nullptr);
  EXPECT_EQ(g_resolutions, 0) << "the resolver was forgotten";
}

TEST_F(ModTextureBanks, BatchingNeedsTheSwitchAndAPlainBlend) {
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "batching off";
  psx_mod_set_texture_bank_batching(1);
  struct Case {
    int selected, mask, blend, want;
  } cases[] = {{1, 0, 0, 1}, {1, 0, 1, 1}, {1, 0, 3, 1}, {1, 0, 2, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(mod_texture_bank_batchable(c.selected, c.mask, c.blend), c.want) << c.selected << c.mask << c.blend;
  ASSERT_EQ(mod_texture_banks_begin_session(1), 1);
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "a reset session turns batching off";
}

}  // namespace
