// The demo title's sound and level code (tools/demo/game/audio.c and
// level.c) in tests/guest/title_sound_level.c, booted by the open BIOS from a
// disc with the title's instrument bank, a CD audio track and level files
// good and damaged (tests/tools/title_sound_level_fixtures.py): CD audio
// reaches the SPU's output while the tune rests, the tune keys its four
// voices (never voice 0) through the reverb, the Cross tone keys voice 0 on
// once and off, and after the CD audio the BIOS file reads still work:
// good levels load whole, damaged ones are refused with the caller's copy
// left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "cdrom/cdrom_diag.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "support/mailbox.h"
#include "support/openbios_machine.h"

namespace {

constexpr int kPhases = 6;  // 0 set-up, 1 CD audio, 2 tune, 3 tone held, 4 tone released, 5 levels

// What the audio pump saw, by the guest's phase mark at 0x80001408.
struct Recording {
  std::vector<int16_t> left;                // SPU output, left channel
  size_t phase_start[kPhases] = {};         // index into `left` where each phase began
  bool phase_seen[kPhases] = {};
  std::vector<SpuEvent> events[kPhases];    // key on / off events, by phase
  uint64_t events_seen = 0;
};
Recording *g_rec = nullptr;

uint32_t mark() {
  uint32_t m = 0;
  std::memcpy(&m, memory_get_ram_ptr() + 0x1408, 4);
  return m < kPhases ? m : 0;
}

void pump() {
  spu_catch_up();
  Recording &r = *g_rec;
  uint32_t buffer[2048];
  const uint32_t phase = mark();
  // Events logged since the last call belong to the phase the guest is in.
  const uint64_t total = spu_event_total();
  if (total > r.events_seen) {
    std::vector<SpuEvent> fresh(static_cast<size_t>(total - r.events_seen));
    const uint32_t n = spu_event_get(fresh.data(), static_cast<uint32_t>(fresh.size()));
    for (uint32_t i = 0; i < n; ++i)
      if (fresh[i].kind == SPU_EVENT_KEYON || fresh[i].kind == SPU_EVENT_KEYOFF) r.events[phase].push_back(fresh[i]);
    r.events_seen = total;
  }
  for (uint32_t p = 1; p <= phase; ++p) {
    if (r.phase_seen[p]) continue;
    r.phase_seen[p] = true;
    r.phase_start[p] = r.left.size();
  }
  while (uint32_t n = spu_output_pop(buffer, 2048))
    for (uint32_t i = 0; i < n; ++i) r.left.push_back(static_cast<int16_t>(buffer[i] & 0xFFFFu));
}

double rms(const std::vector<int16_t> &s, size_t from, size_t to) {
  if (to <= from) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

std::set<int> voices(const std::vector<SpuEvent> &events, uint8_t kind) {
  std::set<int> out;
  for (const auto &e : events)
    if (e.kind == kind) out.insert(e.v);
  return out;
}

size_t count(const std::vector<SpuEvent> &events, uint8_t kind, int voice) {
  size_t n = 0;
  for (const auto &e : events) n += e.kind == kind && e.v == voice;
  return n;
}

class TitleSoundLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    m = std::make_unique<kelvantor::test::OpenBiosMachine>();
    audio_trace_init();
    spu_init();
    spu_set_output_gate(nullptr);
    spu_event_reset();
    g_rec = &rec;
    psx_set_midframe_audio_pump(pump);
  }
  void TearDown() override {
    psx_set_midframe_audio_pump(nullptr);
    g_rec = nullptr;
    m.reset();
  }

  static std::string disc_dir(const std::string &name) {
    return std::string(KELVANTOR_BINARY_DIR) + "/discs/" + name + "/";
  }

  // Boots the disc and runs the program to its end; its mailbox.
  std::vector<uint32_t> run_disc(const std::string &name) {
    EXPECT_TRUE(m->insert_disc(disc_dir(name) + name + ".cue"));
    const auto r = m->run(2'000'000'000);
    EXPECT_TRUE(r.parked) << " at 0x" << std::hex << r.pc << "\n" << m->tty();
    std::string why;
    const auto box = m->mailbox(&why);
    EXPECT_TRUE(box) << why << "\n" << m->tty();
    for (int p = 1; p < kPhases; ++p) EXPECT_TRUE(rec.phase_seen[p]) << "phase " << p << " never marked";
    return box ? box->results : std::vector<uint32_t>{};
  }

  // The Cross tone: one key on while Cross is held (reported twice), one
  // key off once it is released.
  void expect_tone() const {
    EXPECT_EQ(count(rec.events[3], SPU_EVENT_KEYON, 0), 1u);
    EXPECT_EQ(count(rec.events[3], SPU_EVENT_KEYOFF, 0), 0u);
    EXPECT_EQ(count(rec.events[4], SPU_EVENT_KEYOFF, 0), 1u);
    EXPECT_EQ(count(rec.events[4], SPU_EVENT_KEYON, 0), 0u);
  }

  Recording rec;
  std::unique_ptr<kelvantor::test::OpenBiosMachine> m;
};

TEST_F(TitleSoundLevel, CdAudioTuneToneAndLevels) {
  const auto results = run_disc("title_sound_level");
  EXPECT_EQ(m->tty().find("audio: no sound bank"), std::string::npos) << m->tty();

  // --- Sound ---
  // CD audio: the drive fed the SPU's CD input (only while the CD played,
  // 40 frames: about 29,400 frames of sound), which played it while no
  // voice was keyed.
  AudioTraceStats st{};
  audio_trace_get_stats(&st);
  EXPECT_GT(st.nonsilent[1], 20000u) << "CD input frames that were not silent";
  EXPECT_TRUE(rec.events[1].empty()) << rec.events[1].size() << " key events while the CD played";
  EXPECT_GT(rms(rec.left, rec.phase_start[1], rec.phase_start[2]), 800.0) << "CD audio phase";
  // The tune: its four voices keyed, voice 0 left to the tone, audible.
  EXPECT_EQ(voices(rec.events[2], SPU_EVENT_KEYON), (std::set<int>{1, 2, 3, 4}));
  EXPECT_GT(rms(rec.left, rec.phase_start[2], rec.phase_start[3]), 800.0) << "tune phase";
  expect_tone();
  // Reverb runs, fed by the tune's voices; the CD input is off again.
  SpuGlobalState g{};
  spu_get_global_state(&g);
  EXPECT_EQ(g.ctrl & 0x8081u, 0x8080u) << std::hex << g.ctrl;
  EXPECT_EQ(g.eon, 0x1Eu);

  // The drive played track 2; the BIOS's first read after it found the
  // drive paused again (the track runs longer than it played), at double
  // speed with 2048-byte sectors. The records hold the state after each
  // command.
  const CdromCommandRecord *hist = nullptr;
  const uint64_t commands = cdrom_debug_get_command_history(&hist);
  ASSERT_TRUE(hist);
  ASSERT_LE(commands, kCdromHistorySlots);
  size_t play = commands, seek = commands, read = commands;
  for (size_t i = 0; i < commands && read == commands; ++i) {
    const auto &c = hist[i];
    if (c.kind != 67) continue;
    if (play == commands) {
      if (c.cmd == 0x03 && c.param_count == 1 && c.params[0] == 0x02) play = i;
    } else if (seek == commands) {
      if (c.cmd == 0x02) seek = i;
    } else if (c.cmd == 0x06) {
      read = i;
    }
  }
  ASSERT_LT(read, commands) << "no Play of track 2, then Setloc and ReadN";
  EXPECT_EQ(hist[seek].status & 0x80u, 0u) << "still playing at the Setloc";
  EXPECT_EQ(hist[read].mode, 0x80u);

  // --- Levels, read after the CD audio stopped ---
  // {file number, answer, what the file holds}; 9 is not on the disc, 0 and
  // 10 are no level's number.
  struct Case {
    int number;
    bool loads;
    const char *what;
  };
  const Case cases[] = {
      {1, true, "scene 1"},        {2, true, "scene 2"},      {3, false, "bad magic"},
      {4, false, "49 objects"},    {5, false, "no objects"},  {6, false, "CRC mismatch"},
      {7, false, "one byte short"}, {8, false, "one byte long"}, {9, false, "missing"},
      {0, false, "number 0"},      {10, false, "number 10"},
  };
  ASSERT_EQ(results.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    const uint32_t answer = results[2 * i], detail = results[2 * i + 1];
    if (c.loads) {
      EXPECT_EQ(answer, 0u);
      const auto file = kelvantor::test::read_file(disc_dir("title_sound_level") + "files/LEVEL" +
                                                   std::to_string(c.number) + ".BIN");
      ASSERT_EQ(file.size(), 712u);  // sizeof(Level)
      EXPECT_EQ(detail, crc32_compute(file.data(), file.size())) << "the Level filled in is the file";
    } else {
      EXPECT_EQ(answer, 0xFFFFFFFFu);
      EXPECT_EQ(detail, 1u) << "the caller's Level was written to";
    }
  }
}

// A damaged instrument bank (one sound byte changed, so its CRC no longer
// matches) is refused whole: the game says so and the tune stays silent,
// while the tone, the CD audio and the levels work as before.
TEST_F(TitleSoundLevel, DamagedBankLeavesTheTuneOut) {
  const auto results = run_disc("title_sound_bad_bank");
  EXPECT_NE(m->tty().find("audio: no sound bank\n"), std::string::npos) << m->tty();
  for (int p = 1; p < kPhases; ++p) {
    SCOPED_TRACE(p);
    for (int v = 1; v <= 4; ++v) EXPECT_EQ(count(rec.events[p], SPU_EVENT_KEYON, v), 0u) << "tune voice " << v;
  }
  EXPECT_EQ(rms(rec.left, rec.phase_start[2], rec.phase_start[3]), 0.0) << "tune phase";
  EXPECT_GT(rms(rec.left, rec.phase_start[1], rec.phase_start[2]), 800.0) << "CD audio phase";
  expect_tone();
  ASSERT_GE(results.size(), 4u);
  EXPECT_EQ(results[0], 0u) << "level 1";
  EXPECT_EQ(results[2], 0u) << "level 2";
}

}  // namespace
