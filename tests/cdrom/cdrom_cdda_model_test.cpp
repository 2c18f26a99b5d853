// The CD-DA comparison model on the generated disc with two audio tracks:
// Play seeks for the modelled time, the first audio reaches the SPU on the
// fourth step, an auto-pause end at the next track keeps the playing bit in
// its INT4, and data-track sectors are stepped through silently.
#include <gtest/gtest.h>

#include <algorithm>

#include "cdrom/cdrom_models.h"
#include "cdrom_audio_support.h"
#include "cdrom_model_support.h"
#include "devices/spu_audio_trace.h"

namespace {

using namespace cdrom_test;
using namespace cdrom_audio_test;
using cdrom_internal::cd;
using cdrom_internal::cdda;

constexpr uint32_t kDraw = 100;  // every word of the tape

// The seek estimate of a Play from a paused drive with the motor on, written
// out here from the model's rule.
uint64_t paused_seek(int64_t distance) {
  const uint64_t d = uint64_t(distance < 0 ? -distance : distance);
  return std::max<uint64_t>(20000, d * 1568 / 15) + (d >= 2250 ? 10160640 : 2475904);
}

class CdromCddaModel : public CdromModelHarness {
 protected:
  void SetUp() override {
    CdromModelHarness::SetUp();
    ModelEnv env = clock_env(std::vector<uint32_t>(64, kDraw));
    env.push_back({"PSX_CD_CDDA_MODEL", "octoshock-2.3"});
    mount_with("cd_set", env);
    ASSERT_EQ(s_source_cdda_model, 1);
    audio_trace_init();
    spu_cd_audio_reset();
    auto_ack = true;
  }
  static uint64_t pushed() { return audio_trace_tap_total(1); }
  // A held command and its first answer.
  void run_command(uint8_t cmd, const Bytes &params = {}) {
    command(cmd, params);
    ASSERT_TRUE(run_to_raise());
  }
  // Play; answers the cycle (from the origin) at which playback is due.
  uint64_t play(const Bytes &params, int32_t target) {
    origin();
    command(0x03, params);
    EXPECT_TRUE(run_to_raise());
    EXPECT_EQ(raises.back().flag, 3);
    EXPECT_EQ(raises.back().at, 12315 + kDraw + params.size() * 1815 + 8500);
    return raises.back().at + paused_seek(int64_t(target) + 150) + kDraw;
  }
};

TEST_F(CdromCddaModel, FirstAudioArrivesOnTheFourthStep) {
  const TrackInfo t2 = track(2);
  const uint64_t due = play({0x02}, t2.start);
  EXPECT_EQ(cd.stat_reg, 0x42) << "seeking";
  run(due - now());
  EXPECT_EQ(cd.stat_reg, 0x82) << "the first step starts playback";
  run(3 * kSingle - 1);
  EXPECT_EQ(pushed(), 0u);
  run(1);
  ASSERT_EQ(pushed(), 588u);
  const Frames ring = cd_ring();
  const Frames want = disc_pcm(2, t2.start, 1);
  ASSERT_GE(ring.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), ring.end() - long(want.size())));
  EXPECT_EQ(cdda.lba, t2.start + 3);
}

TEST_F(CdromCddaModel, AutoPauseEndsAtTheNextTrackWithThePlayingBit) {
  const TrackInfo t2 = track(2), t3 = track(3);
  run_command(0x0E, {0x02});
  const uint64_t due = play({0x02}, t2.start);
  ASSERT_TRUE(run_to_raise(100 * kSingle));
  const int sectors = t3.pregap - t2.start;
  EXPECT_EQ(raises.back().flag, 4);
  EXPECT_EQ(raises.back().response, Bytes{0x82});
  EXPECT_EQ(raises.back().at, due + uint64_t(sectors + 1) * kSingle);
  EXPECT_EQ(cdda.playing, 0);
  EXPECT_EQ(cd.stat_reg & 0x80, 0);
  EXPECT_EQ(pushed(), uint64_t(sectors - 2) * 588) << "two sectors stay in the delay line";
}

TEST_F(CdromCddaModel, DataTrackSectorsAreSteppedSilently) {
  run_command(0x02, {0x00, 0x02, 0x10});
  const uint64_t due = play({}, 10);
  run(due + 11 * kSingle - now());
  EXPECT_EQ(cdda.playing, 1);
  EXPECT_EQ(cdda.lba, 10 + 11);
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(cdda.track, 1);
}

TEST_F(CdromCddaModel, GetlocPAnswersFromTheSubChannel) {
  const TrackInfo t2 = track(2);
  const uint64_t due = play({0x02}, t2.start);
  run(due + 2 * kSingle - now());
  run_command(0x11);
  // The newest position read is the second sector of track 2.
  const int32_t abs = t2.start + 1 + 150;
  EXPECT_EQ(raises.back().response,
            (Bytes{0x02, 0x01, 0x00, 0x00, 0x01, bcd(uint32_t(abs / 4500)), bcd(uint32_t(abs / 75 % 60)),
                   bcd(uint32_t(abs % 75))}));
}

}  // namespace
