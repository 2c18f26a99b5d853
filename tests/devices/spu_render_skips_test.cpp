// SPU rendering with its skips (voices that cannot sound, reverb steps that
// can neither write, be heard nor raise the interrupt) gives the same output,
// sound RAM, section and interrupts as rendering every step in full, over a
// scene of voices keying on and off and the reverb switching on and off.
#include <gtest/gtest.h>

#include <string>

#include "spu_test_util.h"

namespace spu_render_skips_test {

using namespace spu_test;

namespace {

constexpr uint32_t kRevOutL = 0x184, kRevOutR = 0x186;

// One step of the scene: a register store, or (offset 0) a run of frames.
struct Step {
  uint32_t offset;
  uint16_t value;
  const char* what;
};
constexpr uint32_t kRun = 0;

uint32_t voice(int n, uint32_t word) { return static_cast<uint32_t>(n) * 16 + word; }

void load_samples() {
  // A looping sample of 8 blocks at 0x1000 and a one-shot of 3 blocks at
  // 0x2000 (its last block ends without repeat, so the voice stops there).
  std::vector<uint8_t> loop, once;
  for (int b = 0; b < 8; ++b) {
    std::array<int, 28> nib{};
    for (int i = 0; i < 28; ++i) nib[i] = ((b * 5 + i * 3) % 16) - 8;
    append(loop, adpcm_block(static_cast<uint8_t>(0x13 + (b % 4) * 0x10),
                             static_cast<uint8_t>(b == 0 ? 0x04 : (b == 7 ? 0x03 : 0x00)), nib));
  }
  for (int b = 0; b < 3; ++b) {
    std::array<int, 28> nib{};
    for (int i = 0; i < 28; ++i) nib[i] = (i % 2) ? 6 : -7;
    append(once, adpcm_block(0x22, b == 2 ? 0x01 : 0x00, nib));
  }
  upload(0x1000, loop);
  upload(0x2000, once);
  // Reverb lines with something in them, so a reverb heard without its
  // writes still has an output.
  std::vector<uint8_t> lines(0x2000);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<uint8_t>(i * 37 + 11);
  upload(0x7C000, lines);
}

// Voices 0-5, 12 and 14 play the loop, 6-7 the one-shot; voice 9 has a
// sweeping volume but is never keyed, nor is 13; voices 5 and 14 take pitch
// modulation from the voice before them (14 from 13, which is silent);
// voice 2 plays noise; 0, 1, 3 and 6 go to the reverb.
const Step kScene[] = {
    {kCtrl, 0xC080, "enable, reverb writes"},
    {kMainL, 0x3FFF, ""},
    {kMainR, 0x3FFF, ""},
    {kRevBase, 0x7C000 / 8, "work area at 0x7C000"},
    {0x1C0, 0x0010, ""},           {0x1C2, 0x0008, ""},           {0x1C4, 0x6D80, ""},
    {0x1C6, 0x54B8, ""},           {0x1C8, 0xBED0, ""},           {0x1CE, 0xBA80, ""},
    {0x1D0, 0x5800, ""},           {0x1D2, 0x5300, ""},           {0x1D4, 0x04D6, ""},
    {0x1D6, 0x0333, ""},           {0x1D8, 0x03F0, ""},           {0x1DA, 0x0227, ""},
    {0x1E0, 0x0334, ""},           {0x1E2, 0x01B5, ""},           {0x1F4, 0x01B4, ""},
    {0x1F6, 0x0136, ""},           {0x1F8, 0x00B8, ""},           {0x1FA, 0x005C, ""},
    {0x1FC, 0x8000, ""},           {0x1FE, 0x8000, ""},           {kRevOutL, 0x3000, ""},
    {kRevOutR, 0x3000, ""},        {kEonLo, 0x004B, ""},          {kNonLo, 0x0004, ""},
    {kPmonLo, 0x4020, ""},
    {voice(0, 0), 0x2000, ""},     {voice(0, 2), 0x3000, ""},     {voice(0, 4), 0x1000, ""},
    {voice(0, 6), 0x1000 / 8, ""}, {voice(0, 8), 0x00FF, ""},     {voice(0, 0xA), 0x0005, ""},
    {voice(1, 0), 0x1800, ""},     {voice(1, 2), 0x1800, ""},     {voice(1, 4), 0x0C00, ""},
    {voice(1, 6), 0x1000 / 8, ""}, {voice(1, 8), 0x40F3, ""},     {voice(1, 0xA), 0x1F8A, ""},
    {voice(2, 0), 0x0800, ""},     {voice(2, 2), 0x0800, ""},     {voice(2, 8), 0x00FF, ""},
    {voice(2, 0xA), 0x0001, ""},
    {voice(3, 0), 0x2000, ""},     {voice(3, 2), 0x1000, ""},     {voice(3, 4), 0x1400, ""},
    {voice(3, 6), 0x1000 / 8, ""}, {voice(3, 8), 0x00FF, ""},     {voice(3, 0xA), 0x0003, ""},
    {voice(4, 0), 0x1000, ""},     {voice(4, 2), 0x1000, ""},     {voice(4, 4), 0x0900, ""},
    {voice(4, 6), 0x1000 / 8, ""}, {voice(4, 8), 0x00FF, ""},     {voice(4, 0xA), 0x0002, ""},
    {voice(5, 0), 0x1000, ""},     {voice(5, 2), 0x1000, ""},     {voice(5, 4), 0x1000, ""},
    {voice(5, 6), 0x1000 / 8, ""}, {voice(5, 8), 0x00FF, ""},     {voice(5, 0xA), 0x0002, ""},
    {voice(6, 0), 0x3000, ""},     {voice(6, 2), 0x3000, ""},     {voice(6, 4), 0x2000, ""},
    {voice(6, 6), 0x2000 / 8, ""}, {voice(6, 8), 0x00FF, ""},
    {voice(7, 0), 0x3000, ""},     {voice(7, 2), 0x3000, ""},     {voice(7, 4), 0x0000, ""},
    {voice(7, 6), 0x2000 / 8, ""}, {voice(7, 8), 0x00FF, ""},
    {voice(12, 0), 0x2000, "voice 12 plays, 13 stays off, 14 is modulated"},
    {voice(12, 2), 0x2000, ""},    {voice(12, 4), 0x1000, ""},    {voice(12, 6), 0x1000 / 8, ""},
    {voice(12, 8), 0x00FF, ""},    {voice(14, 0), 0x3000, ""},    {voice(14, 2), 0x3000, ""},
    {voice(14, 4), 0x1000, ""},    {voice(14, 6), 0x1000 / 8, ""}, {voice(14, 8), 0x00FF, ""},
    {voice(9, 0), 0xC07F, "voice 9: sweeping volume, never keyed"},
    {voice(9, 2), 0x8050, ""},
    {kRun, 5, "nothing keyed yet"},
    {kKonLo, 0x0009, "voices 0 and 3 on"},
    {kRun, 37, ""},
    {kKonLo, 0x50F6, "voices 1, 2, 4-7, 12 and 14 on (7 at pitch 0)"},
    {kRun, 301, ""},
    {voice(7, 4), 0x0800, "voice 7 gets a pitch"},
    {kRun, 1500, "the one-shots end; their voices run on, silent"},
    {kKoffLo, 0x0012, "voices 1 and 4 off (5 keeps its modulator's slot)"},
    {kRun, 2600, "releases, more than one block of frames"},
    {kCtrl, 0xC000, "reverb writes off, still heard"},
    {kRun, 777, ""},
    {kRevOutL, 0, "reverb no longer heard"},
    {kRevOutR, 0, ""},
    {kRun, 1001, ""},
    {kRevBase, 0x7C000 / 8, "the work area restarts: the same-side line is at 0x7E6B0"},
    {kIrqAddr, 0x7E700 / 8, "interrupt armed on that line, 40 steps ahead"},
    {kCtrl, 0xC040, ""},
    {kRun, 400, "a reverb read raises it"},
    {kCtrl, 0xC000, "acknowledged"},
    {kIrqAddr, 0x0F00 / 8, "interrupt address below the work area"},
    {kCtrl, 0xC040, ""},
    {kRun, 900, ""},
    {kKoffLo, 0xFFFF, "everything off"},
    {kRun, 3001, ""},
    {voice(0, 4), 0x0000, "pitches to 0: the voices stop once their block is done"},
    {voice(2, 4), 0x0000, ""},
    {voice(3, 4), 0x0000, ""},
    {voice(5, 4), 0x0000, ""},
    {voice(6, 4), 0x0000, ""},
    {voice(7, 4), 0x0000, ""},
    {kRun, 2049, ""},
    {kCtrl, 0xC080, "reverb writes on again"},
    {kRevOutL, 0x2000, ""},
    {kKonLo, 0x0001, "voice 0 on again"},
    {voice(0, 4), 0x1000, ""},
    {kRun, 999, ""},
    {kCtrl, 0x0080, "SPU off"},
    {kRun, 300, ""},
};

// What the scene leaves after each run of frames.
struct Sample {
  std::vector<uint32_t> output;
  std::vector<uint8_t> section;
  std::vector<uint8_t> ram;
  bool irq;
  uint64_t events;
};

std::vector<Sample> run_scene(bool skips) {
  spu_internal::g_render_skips = skips;
  reset();
  load_samples();
  // One private voice playing from a bank the whole time.
  std::vector<uint8_t> bank;
  for (int b = 0; b < 4; ++b) {
    std::array<int, 28> nib{};
    for (int i = 0; i < 28; ++i) nib[i] = (i * 7 + b) % 16 - 8;
    append(bank, adpcm_block(0x12, b == 3 ? 0x03 : (b == 0 ? 0x04 : 0x00), nib));
  }
  EXPECT_EQ(spu_register_sample_bank(3, bank.data(), static_cast<uint32_t>(bank.size())), 1);
  const uint16_t private_regs[8] = {0x1000, 0x1000, 0x0A00, 0, 0x00FF, 0x0004, 0, 0};
  EXPECT_EQ(spu_private_voice_play(2, 3, private_regs, 2), 1);
  std::vector<Sample> samples;
  for (const Step& s : kScene) {
    if (s.offset != kRun) {
      poke(s.offset, s.value);
      continue;
    }
    advance_frames(s.value);
    Sample out;
    out.output = drain();
    out.section = section();
    out.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    out.irq = spu_irq_raised();
    out.events = spu_event_total();
    samples.push_back(std::move(out));
  }
  spu_internal::g_render_skips = true;
  return samples;
}

}  // namespace

TEST(SpuRenderSkipsTest, SkippingChangesNothingOverAScene) {
  const std::vector<Sample> full = run_scene(false);
  const std::vector<Sample> fast = run_scene(true);
  ASSERT_EQ(full.size(), fast.size());
  bool sounded = false, irq = false;
  for (size_t i = 0; i < full.size(); ++i) {
    SCOPED_TRACE("run of frames " + std::to_string(i));
    ASSERT_EQ(full[i].output.size(), fast[i].output.size());
    EXPECT_EQ(full[i].output, fast[i].output);
    EXPECT_EQ(full[i].section, fast[i].section);
    EXPECT_TRUE(full[i].ram == fast[i].ram);
    EXPECT_EQ(full[i].irq, fast[i].irq);
    EXPECT_EQ(full[i].events, fast[i].events);
    for (uint32_t f : full[i].output) sounded |= f != 0;
    irq |= full[i].irq;
  }
  // The scene is heard and reaches the interrupt.
  EXPECT_TRUE(sounded);
  EXPECT_TRUE(irq);
}

}  // namespace spu_render_skips_test
