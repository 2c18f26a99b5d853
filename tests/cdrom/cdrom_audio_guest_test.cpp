// End to end: a guest program streams an XA file from the generated disc
// with Setfilter through the bus in the interpreter; what reached the SPU's
// CD audio input must be the reference decoder's frames of that channel.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom_audio_support.h"
#include "cdrom_guest_machine.h"
#include "devices/spu_audio_trace.h"

namespace {

using namespace kelvantor::test;
using namespace cdrom_audio_test;

class CdromXaGuest : public cdrom_test::CdromGuestMachine {
 protected:
  void SetUp() override {
    boot("cd_xa");
    spu_cd_audio_reset();
    audio_trace_init();
  }
};

TEST_F(CdromXaGuest, StreamedChannelReachesTheSpuAsTheReferenceFrames) {
  const XaFile f = xa_file("XA/MULTI.XA");
  ASSERT_GT(f.sectors, 2);
  // File 1, channel 1; double speed, XA, filter, auto-pause.
  const auto results = run_program_args("cdrom_xa", {uint32_t(f.lba), 1, 1, 0xCA}, 400'000'000);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0] & 0x20, 0u) << "auto-pause: no longer reading at the end of the file";
  EXPECT_EQ(results[1], 0u) << "audio sectors raise no INT1";
  EXPECT_EQ(cdrom_get_delivered_lba(), f.lba + f.sectors - 1);

  // Channel 1 is every odd sector of the file, decoded as one stream.
  Frames want;
  RefXa dec;
  for (int s = 1; s < f.sectors; s += 2) {
    const auto raw = raw_sector(f.lba + s);
    const Frames one = ref_resample(dec.decode(raw.data(), f.coding & 1), 37800);
    want.insert(want.end(), one.begin(), one.end());
  }
  EXPECT_EQ(audio_trace_tap_total(1), want.size() / 2) << "frames pushed";
  // The SPU takes frames from the front as guest time passes: the ring holds
  // the newest ones, which must be the reference's last ones.
  const Frames ring = cd_ring();
  ASSERT_GE(ring.size(), 2352u * 2) << "at least the last sector's frames";
  ASSERT_LE(ring.size(), want.size());
  const Frames tail(want.end() - long(ring.size()), want.end());
  EXPECT_EQ(frames_checksum(ring), frames_checksum(tail));
}

}  // namespace
