// CD-DA playback after Play: the track's PCM reaches the SPU unchanged at one
// sector per single-speed period, position reports, the end of a track with
// and without auto-pause, Mute, unreadable sectors and Play's refusals.
#include <gtest/gtest.h>

#include "cdrom_audio_support.h"
#include "cdrom_harness.h"
#include "devices/spu_audio_trace.h"

namespace {

using namespace cdrom_test;
using namespace cdrom_audio_test;
using cdrom_internal::cd;
using cdrom_internal::cdda;
using kelvantor::test::ramp_sector;

class CdromCdda : public CdromHarness {
 protected:
  void SetUp() override {
    mount("cd_set");
    audio_trace_init();
    spu_cd_audio_reset();
    auto_ack = true;
  }
  // Play (optionally with a track); the clock origin is the command.
  void play(int number = -1) {
    origin();
    if (number < 0) command(0x03);
    else command(0x03, {bcd(uint32_t(number))});
  }
  static uint64_t pushed() { return audio_trace_tap_total(1); }
  // The ring holds the newest frames pushed; they must be the tail of `want`.
  static void expect_ring_tail(const Frames &want) {
    const Frames ring = cd_ring();
    ASSERT_FALSE(ring.empty());
    ASSERT_LE(ring.size(), want.size());
    EXPECT_TRUE(std::equal(ring.begin(), ring.end(), want.end() - long(ring.size())));
  }
};

TEST_F(CdromCdda, PlayPushesTheTracksPcmUnchangedOnceEverySectorPeriod) {
  const TrackInfo t2 = track(2);
  play(2);
  run(5001);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].flag, 3);
  EXPECT_EQ(raises[0].response, Bytes{0x82});
  run(kSingle - 1 - now());
  EXPECT_EQ(pushed(), 0u) << "the first sector is due one period after Play";
  run(1);
  EXPECT_EQ(pushed(), 588u);
  run(5 * kSingle);
  EXPECT_EQ(pushed(), 6u * 588);
  EXPECT_EQ(cdda.sectors_played, 6u);
  expect_ring_tail(disc_pcm(2, t2.start, 6));
  EXPECT_EQ(cdrom_data_load_read_now(), 0);
}

TEST_F(CdromCdda, ReportsCarryAbsoluteOrRelativeTimeAndThePeak) {
  struct Case {
    const char *what;
    bool from_pregap;
  };
  for (const Case c : {Case{"track 2", false}, Case{"from the pregap", true}}) {
    SCOPED_TRACE(c.what);
    mount("cd_set");
    const TrackInfo t2 = track(2);
    set_mode(0x04);
    const int first = c.from_pregap ? t2.file_first : t2.start;
    if (c.from_pregap) {
      setloc(first);
      play();
    } else {
      play(2);
    }
    const int n = 40;  // within track 2
    run(uint64_t(n) * kSingle + 10);
    std::vector<Raise> reports;
    for (const auto &r : raises)
      if (r.flag == 1) reports.push_back(r);
    std::vector<int> want_lbas;
    for (int lba = first; lba < first + n; ++lba)
      if ((lba + 150) % 75 % 10 == 0) want_lbas.push_back(lba);
    ASSERT_EQ(reports.size(), want_lbas.size());
    int absolute = 0, relative = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
      const int lba = want_lbas[i];
      const uint32_t abs = uint32_t(lba + 150), sect = abs % 75;
      const uint32_t rel = uint32_t(std::abs(lba - t2.start));
      const auto pcm = ramp_sector(uint32_t(t2.seed), uint32_t(lba - t2.file_first));
      int peak = 0;
      for (size_t k = 0; k < pcm.size(); k += 4) peak = std::max(peak, std::abs(int(int16_t(pcm[k] | pcm[k + 1] << 8))));
      peak = std::min(peak, 0x7FFF);
      Bytes want = {0x82, 0x02, uint8_t(lba >= t2.start ? 1 : 0)};
      if ((sect / 10) % 2 == 0) {
        want.insert(want.end(), {bcd(abs / 4500), bcd(abs / 75 % 60), bcd(sect)});
        ++absolute;
      } else {
        want.insert(want.end(), {bcd(rel / 4500), uint8_t(bcd(rel / 75 % 60) + 0x80), bcd(rel % 75)});
        ++relative;
      }
      want.insert(want.end(), {uint8_t(peak), uint8_t(peak >> 8)});
      EXPECT_EQ(reports[i].response, want) << "LBA " << lba;
    }
    EXPECT_GT(absolute, 0);
    EXPECT_GT(relative, 0);
  }
}

TEST_F(CdromCdda, EndOfTrackContinuesOrStopsWithInt4) {
  const TrackInfo t2 = track(2), t3 = track(3);
  const int total = kelvantor::test::disc_description("cd_set")["total_sectors"].get<int>();
  struct Case {
    const char *what;
    uint8_t mode;
    int sectors;  // played before the data end
  };
  const Case cases[] = {{"auto-pause off: on into track 3", 0x00, total - t2.start},
                        {"auto-pause on: track 2 only", 0x02, t3.pregap - t2.start}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    mount("cd_set");
    audio_trace_init();
    set_mode(c.mode);
    play(2);
    run(uint64_t(c.sectors) * kSingle - 1);
    ASSERT_TRUE(std::none_of(raises.begin(), raises.end(), [](const Raise &r) { return r.flag == 4; }));
    EXPECT_EQ(cdda.playing, 1);
    EXPECT_EQ(cdda.track, c.mode & 0x02 ? 2 : 3);
    run(1 + 5000);
    ASSERT_EQ(raises.back().flag, 4);
    EXPECT_EQ(raises.back().at, uint64_t(c.sectors) * kSingle + 5000);
    EXPECT_EQ(raises.back().response, Bytes{0x02});
    EXPECT_EQ(cdda.playing, 0);
    EXPECT_EQ(pushed(), uint64_t(c.sectors) * 588);
    run(3 * kSingle);
    EXPECT_EQ(pushed(), uint64_t(c.sectors) * 588) << "nothing plays after the end";
  }
}

TEST_F(CdromCdda, PlayDuringAReadStopsTheRead) {
  setloc(20);
  command(0x06);
  ASSERT_TRUE(run_to_raise());  // INT3 of ReadN
  ASSERT_TRUE(run_to_raise());  // the first sector
  ASSERT_EQ(raises.back().flag, 1);
  run(kSingle / 4);  // the next sector is in progress
  play(2);
  run(3 * kSingle);
  EXPECT_EQ(cd.reading, 0);
  EXPECT_TRUE(std::none_of(raises.begin(), raises.end(), [](const Raise &r) { return r.flag == 1; }))
      << "an INT1 for the sector in progress";
  EXPECT_EQ(cdda.playing, 1);
  EXPECT_EQ(pushed(), 3u * 588);
}

TEST_F(CdromCdda, MuteAndUnreadableSectorsPlaySilence) {
  play(2);
  run(kSingle);
  ASSERT_EQ(pushed(), 588u);
  command(0x0B);  // Mute
  run(kSingle);
  EXPECT_EQ(pushed(), 2u * 588);
  Frames ring = cd_ring();
  ASSERT_GE(ring.size(), 588u * 2);
  EXPECT_TRUE(std::all_of(ring.end() - 588 * 2, ring.end(), [](int16_t v) { return v == 0; }));
  command(0x0C);  // Demute
  run(6000);
  // A sector the disc cannot give plays as silence and playback goes on.
  cdda.lba = 0x7FFFFFF0;
  cdda.delay = 1;
  spu_cd_audio_reset();
  run(2);
  ring = cd_ring();
  ASSERT_EQ(ring.size(), 588u * 2);
  EXPECT_TRUE(std::all_of(ring.begin(), ring.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(CdromCdda, PlayRefusals) {
  struct Case {
    const char *what;
    int track;        // -1: no parameter
    int setloc;       // -1: none
    Bytes first;      // the first answer
    uint8_t flag;
  };
  const Case cases[] = {
      {"data track", 1, -1, {0x03, 0x10}, 5},
      {"no such track", 9, -1, {0x03, 0x10}, 5},
      {"no track at a data target", -1, 20, {0x82}, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    mount("cd_set");
    audio_trace_init();
    if (c.setloc >= 0) setloc(c.setloc);
    play(c.track);
    run(kSingle * 2);
    ASSERT_FALSE(raises.empty());
    EXPECT_EQ(raises[0].flag, c.flag);
    EXPECT_EQ(raises[0].response, c.first);
    EXPECT_EQ(cdda.playing, 0);
    EXPECT_EQ(pushed(), 0u);
  }
}

TEST_F(CdromCdda, StopEndsPlayback) {
  play(2);
  run(2 * kSingle);
  command(0x08);
  run(3 * kSingle);
  EXPECT_EQ(cdda.playing, 0);
  EXPECT_EQ(pushed(), 2u * 588);
  EXPECT_EQ(cd.stat_reg & 0x80, 0);
}

}  // namespace
