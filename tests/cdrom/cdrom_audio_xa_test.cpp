// XA-ADPCM streams: generated sectors in every coding decode to the frames of
// the reference decoder; the stream's history, the filter, Mute, the volume
// matrix, unsupported codings and the end-of-file interrupt.
#include <gtest/gtest.h>

#include "cdrom_audio_support.h"
#include "cdrom_harness.h"
#include "devices/spu_audio_trace.h"

namespace {

using namespace cdrom_test;
using namespace cdrom_audio_test;
using cdrom_internal::cd;

class CdromXa : public CdromHarness {
 protected:
  void SetUp() override {
    mount("cd_xa");
    audio_trace_init();
    spu_cd_audio_reset();
  }

  // Reads one sector of the disc as a running stream would (no time passes,
  // so the SPU takes nothing from its ring); 1 when it went to the data path.
  int read_at(int lba) {
    const auto raw = raw_sector(lba);
    const int abs = lba + 150;
    return cdrom_internal::read_sector_at_with_raw(abs / 4500, abs / 75 % 60, abs % 75, raw.data());
  }
  void set_mode(uint8_t mode) {
    command(0x0E, {mode});
    ack();
  }
  void set_filter(uint8_t file, uint8_t channel) {
    command(0x0D, {file, channel});
    ack();
  }
  static uint64_t pushed() { return audio_trace_tap_total(1); }
};

struct CodingCase {
  const char *path;
  int frames_per_sector;
};

TEST_F(CdromXa, EveryCodingDecodesToTheReferenceFramesWithHistoryCarriedAcrossSectors) {
  const CodingCase cases[] = {{"XA/S37.XA", 2352}, {"XA/S18.XA", 4704}, {"XA/M37.XA", 4704}, {"XA/M18.XA", 9408}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    mount("cd_xa");
    spu_cd_audio_reset();
    audio_trace_init();
    const XaFile f = xa_file(c.path);
    for (uint8_t mode : {uint8_t(0x40), uint8_t(0x48)}) {
      SCOPED_TRACE(int(mode));
      spu_cd_audio_reset();
      set_mode(mode);
      set_filter(1, 0);
      const uint64_t before = pushed();
      for (int s = 0; s < f.sectors; ++s) EXPECT_EQ(read_at(f.lba + s), 0) << "an audio sector went to the data path";
      EXPECT_EQ(pushed() - before, uint64_t(f.sectors * c.frames_per_sector));
      const Frames want = ref_stream(f.lba, f.sectors, f.coding);
      EXPECT_EQ(want.size(), size_t(2 * f.sectors * c.frames_per_sector));
      EXPECT_TRUE(cd_ring() == want) << "decoded frames differ from the reference";
      EXPECT_EQ(cdrom_xa_stream_active(), 1);
    }
  }
}

TEST_F(CdromXa, ChangingChannelRestartsTheHistory) {
  const XaFile f = xa_file("XA/MULTI.XA");
  set_mode(0x40);  // no filter: both interleaved channels play
  for (int s = 0; s < 4; ++s) EXPECT_EQ(read_at(f.lba + s), 0);
  // Each sector is another channel than the one before: each starts from a
  // cleared history.
  Frames want;
  for (int s = 0; s < 4; ++s) {
    const Frames one = ref_stream(f.lba + s, 1, f.coding);
    want.insert(want.end(), one.begin(), one.end());
  }
  EXPECT_TRUE(cd_ring() == want);
  // The same sectors decoded as one stream would differ: the check above
  // would catch a history carried across the channel change.
  EXPECT_FALSE(ref_stream(f.lba, 4, f.coding) == want);
}

TEST_F(CdromXa, FilterPlaysOnlyItsChannelAndSkipsTheOthers) {
  const XaFile f = xa_file("XA/MULTI.XA");
  set_mode(0x48);
  set_filter(1, 1);
  const int32_t ring_before = cd.ring_write;
  for (int s = 0; s < 6; ++s) EXPECT_EQ(read_at(f.lba + s), 0) << s;
  EXPECT_EQ(cd.ring_write, ring_before) << "a skipped sector reached the data path";
  // Channel 1 is every odd sector: one stream with its history carried.
  Frames want;
  RefXa dec;
  for (int s = 1; s < 6; s += 2) {
    const auto raw = raw_sector(f.lba + s);
    const Frames one = ref_resample(dec.decode(raw.data(), true), 37800);
    want.insert(want.end(), one.begin(), one.end());
  }
  EXPECT_TRUE(cd_ring() == want);
}

TEST_F(CdromXa, AudioThatIsNotPlayedGoesToTheDataPathUnlessTheFilterIsOn) {
  struct Case {
    const char *what;
    const char *path;
    uint8_t mode;
    bool mute;
    uint8_t filter_channel;
    int want_data;  // 1 = delivered as data, 0 = skipped
    int want_size;
  };
  const Case cases[] = {
      {"xa off", "XA/S37.XA", 0x00, false, 0, 1, 2048},
      {"xa off, whole sector", "XA/S37.XA", 0x20, false, 0, 1, 2340},
      {"xa off, filter on", "XA/S37.XA", 0x08, false, 0, 0, 0},
      {"muted", "XA/S37.XA", 0x40, true, 0, 1, 2048},
      {"muted, whole sector", "XA/S37.XA", 0x60, true, 0, 1, 2340},
      {"muted, filter on", "XA/S37.XA", 0x48, true, 0, 0, 0},
      {"filter mismatch", "XA/S37.XA", 0x48, false, 5, 0, 0},
      {"8-bit samples", "XA/BIT8.XA", 0x40, false, 0, 1, 2048},
      {"8-bit samples, filter on", "XA/BIT8.XA", 0x48, false, 0, 0, 0},
      {"coding bit 3", "XA/BIT3.XA", 0x40, false, 0, 1, 2048},
      {"coding bit 3, filter on", "XA/BIT3.XA", 0x48, false, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    mount("cd_xa");
    spu_cd_audio_reset();
    const uint64_t before = pushed();
    set_mode(c.mode);
    set_filter(1, c.filter_channel);
    if (c.mute) {
      command(0x0B);
      ack();
    }
    const XaFile f = xa_file(c.path);
    const int32_t ring_before = cd.ring_write;
    EXPECT_EQ(read_at(f.lba), c.want_data);
    EXPECT_EQ(pushed(), before) << "audio was played";
    EXPECT_EQ(cdrom_xa_stream_active(), 0);
    if (c.want_data) {
      const auto &slot = cd.ring[cd.ring_write & 7];
      ASSERT_EQ(slot.size, c.want_size);
      const auto raw = raw_sector(f.lba);
      const size_t from = c.want_size == 2340 ? 12 : 24;
      EXPECT_TRUE(std::equal(slot.data, slot.data + c.want_size, raw.begin() + long(from)));
    } else {
      EXPECT_EQ(cd.ring_write, ring_before);
    }
  }
}

TEST_F(CdromXa, VolumeMatrixMixesTheDecodedFrames) {
  // LL 0x40, LR 0x20 (left to right), RL 0x60 (right to left), RR 0xFF.
  bank(2);
  write(kData, 0x40);
  write(kFlag, 0x20);
  bank(3);
  write(kCmd, 0xFF);
  write(kData, 0x60);
  write(kFlag, 0x20);  // apply
  bank(0);
  const XaFile f = xa_file("XA/S18.XA");
  set_mode(0x40);
  for (int s = 0; s < 2; ++s) read_at(f.lba + s);
  EXPECT_TRUE(cd_ring() == ref_volume(ref_stream(f.lba, 2, f.coding), 0x40, 0x20, 0x60, 0xFF));
}

// The sector EDC: a CRC with the reflected polynomial 0xD8018001, no initial
// or final inversion, bit by bit.
uint32_t sector_edc(const uint8_t *p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xD8018001u & (0u - (crc & 1u)));
  }
  return crc;
}

TEST_F(CdromXa, GeneratedSectorsCarryTheXaLayout) {
  // Every sector of the interleaved file: Mode 2, the subheader twice, the
  // channel of its place in the interleave, and the end of file last; each
  // sound group's parameter copies agree with the parameters.
  const XaFile f = xa_file("XA/MULTI.XA");
  for (int s = 0; s < f.sectors; ++s) {
    SCOPED_TRACE(s);
    const auto raw = raw_sector(f.lba + s);
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_TRUE(std::equal(sync, sync + 12, raw.begin()));
    const int abs = f.lba + s + 150;
    EXPECT_EQ(raw[12], uint8_t((abs / 4500 / 10) << 4 | (abs / 4500 % 10)));
    EXPECT_EQ(raw[14], uint8_t((abs % 75 / 10) << 4 | (abs % 75 % 10)));
    EXPECT_EQ(raw[15], 2);
    EXPECT_EQ(uint32_t(raw[2348] | raw[2349] << 8 | raw[2350] << 16 | uint32_t(raw[2351]) << 24),
              sector_edc(raw.data() + 16, 2332))
        << "Form 2 EDC";
    EXPECT_TRUE(std::equal(raw.begin() + 16, raw.begin() + 20, raw.begin() + 20));
    EXPECT_EQ(raw[16], 1);
    EXPECT_EQ(raw[17], s % 2);
    EXPECT_EQ(raw[18], s == f.sectors - 1 ? 0xE5 : 0x64);  // audio, real-time, Form 2 (+ end of file)
    EXPECT_EQ(raw[19], 0x01);
    for (int g = 0; g < 18; ++g) {
      const uint8_t *grp = raw.data() + 24 + 128 * g;
      EXPECT_TRUE(std::equal(grp, grp + 4, grp + 4));
      EXPECT_TRUE(std::equal(grp + 12, grp + 16, grp + 8));
      for (int u = 0; u < 8; ++u) EXPECT_LE(grp[4 + u] & 15, 12);
    }
  }
}

TEST_F(CdromXa, SilentRunsAreReportedToTheAudioEventRing) {
  // A hand-made stereo 37.8 kHz sector of silence: 2016 decoded frames, 2352
  // after resampling, each one run from frame 0.
  std::vector<uint8_t> raw(2352, 0);
  raw[15] = 2;
  const uint8_t sub[4] = {1, 0, 0x64, 0x01};
  std::copy(sub, sub + 4, raw.begin() + 16);
  std::copy(sub, sub + 4, raw.begin() + 20);
  set_mode(0x40);
  audio_trace_init();
  const uint64_t before = audio_trace_events_total();
  EXPECT_EQ(cdrom_internal::read_sector_at_with_raw(0, 2, 30, raw.data()), 0);
  std::vector<AudioTraceEvent> events(size_t(audio_trace_events_total() - before) + 8);
  events.resize(audio_trace_events_get(events.data(), uint32_t(events.size())));
  std::vector<uint32_t> runs;
  for (const auto &e : events)
    if (e.type == AUDIO_EV_CD_SECTOR) {
      EXPECT_EQ(e.value, 30u) << "the sector's LBA";
      runs.push_back(e.level);
    }
  EXPECT_EQ(runs, (std::vector<uint32_t>{2016, 0x10000000u + 2352}));
}

TEST_F(CdromXa, SetfilterAndSetmodeWithoutXaResetTheStream) {
  const XaFile f = xa_file("XA/S37.XA");
  set_mode(0x40);
  read_at(f.lba);
  ASSERT_EQ(cdrom_xa_stream_active(), 1);
  set_filter(1, 0);
  EXPECT_EQ(cdrom_xa_stream_active(), 0);
  EXPECT_EQ(cdrom_internal::xa.hist_l[0], 0);
  // After the reset the next sector starts from zero history.
  spu_cd_audio_reset();
  read_at(f.lba + 1);
  EXPECT_TRUE(cd_ring() == ref_stream(f.lba + 1, 1, f.coding));
  set_mode(0x00);
  EXPECT_EQ(cdrom_xa_stream_active(), 0);
  EXPECT_TRUE(cd_ring().empty()) << "Setmode without XA empties the CD audio ring";
}

// A ReadS stream over the interleaved file: the last sector carries the end
// of file (channel 1).
class CdromXaStream : public CdromXa {
 protected:
  void start(uint8_t mode, uint8_t channel, const char *path = "XA/MULTI.XA") {
    auto_ack = true;
    set_mode(mode);
    set_filter(1, channel);
    const XaFile f = xa_file(path);
    const int abs = f.lba + 150;
    command(0x02, {to_bcd(abs / 4500), to_bcd(abs / 75 % 60), to_bcd(abs % 75)});
    command(0x1B);
    origin();
  }
  // The seek to the file and every sector of it and the files after it.
  static constexpr uint64_t kStreamCycles = 40 * 225792 + 2'000'000;
  static uint8_t to_bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }
  size_t count(uint8_t flag) const {
    return size_t(std::count_if(raises.begin(), raises.end(), [flag](const Raise &r) { return r.flag == flag; }));
  }
};

TEST_F(CdromXaStream, EndOfFileRaisesInt4AndAutoPauseEndsTheStream) {
  const XaFile f = xa_file("XA/MULTI.XA");
  start(0xCA, 1);  // double speed, XA, filter, auto-pause
  run(kStreamCycles);
  ASSERT_EQ(count(4), 1u);
  EXPECT_EQ(count(1), 0u) << "every sector of the file is audio";
  EXPECT_EQ(cd.reading, 0) << "auto-pause ends the stream";
  EXPECT_EQ(cd.last_sector_lba, f.lba + f.sectors - 1);
  const Raise &r = *std::find_if(raises.begin(), raises.end(), [](const Raise &x) { return x.flag == 4; });
  EXPECT_EQ(r.response.size(), 1u);
  EXPECT_EQ(r.response[0] & 0x20, 0) << "no longer reading";
  // Channel 1's eight sectors were played as one stream; the ring holds
  // their tail (the SPU takes frames from the front as time passes).
  Frames want;
  RefXa dec;
  for (int s = 1; s < f.sectors; s += 2) {
    const auto raw = raw_sector(f.lba + s);
    const Frames one = ref_resample(dec.decode(raw.data(), true), 37800);
    want.insert(want.end(), one.begin(), one.end());
  }
  EXPECT_EQ(pushed(), uint64_t(want.size() / 2));
  const Frames ring = cd_ring();
  ASSERT_GT(ring.size(), 2352u * 2);
  EXPECT_TRUE(std::equal(ring.begin(), ring.end(), want.end() - long(ring.size())));
}

TEST_F(CdromXaStream, WithoutAutoPauseTheStreamGoesOnAfterTheEndOfFile) {
  const XaFile f = xa_file("XA/MULTI.XA");
  start(0xC8, 1);
  run(kStreamCycles);
  EXPECT_EQ(count(4), 1u);
  EXPECT_EQ(cd.reading, 1);
  EXPECT_GT(cd.last_sector_lba, f.lba + f.sectors - 1);
  // An XA stream is a movie or music stream, not a data load.
  EXPECT_EQ(cdrom_xa_stream_active(), 1);
  EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
  EXPECT_EQ(cdrom_load_in_progress(), 0);
  EXPECT_EQ(cdrom_data_read_active(), 0);
  EXPECT_EQ(cdrom_data_load_read_now(), 0);
  EXPECT_GT(count(1), 0u) << "the data sectors after the file are delivered";
}

TEST_F(CdromXaStream, EndOfFileSectorThatIsNotRealTimeAudioRaisesInt4InsteadOfInt1) {
  const XaFile f = xa_file("XA/EOF85.XA");
  start(0xCA, 0, "XA/EOF85.XA");
  run(kStreamCycles);
  ASSERT_EQ(count(4), 1u);
  EXPECT_EQ(count(1), 0u) << "the end-of-file sector comes as data, with INT4 in place of INT1";
  EXPECT_EQ(cd.reading, 0);
  EXPECT_EQ(cd.last_sector_lba, f.lba + f.sectors - 1);
  EXPECT_EQ(pushed(), uint64_t(f.sectors - 1) * 2352);
}

// The comparison end-of-file model switches the rule off: no INT4, and
// auto-pause does not end the stream.
TEST_F(CdromXaStream, EndOfFileModelLeavesTheEndOfFileAlone) {
  ::setenv("PSX_CD_XA_EOF_MODEL", "octoshock-2.2.2", 1);
  mount("cd_xa");
  ::unsetenv("PSX_CD_XA_EOF_MODEL");
  const XaFile f = xa_file("XA/EOF85.XA");
  start(0xCA, 0, "XA/EOF85.XA");
  run(kStreamCycles);
  EXPECT_EQ(count(4), 0u);
  EXPECT_EQ(cd.reading, 1);
  EXPECT_GT(cd.last_sector_lba, f.lba + f.sectors - 1);
}

TEST_F(CdromXaStream, EndOfFileOfAnotherChannelIsIgnoredUnderTheFilter) {
  const XaFile f = xa_file("XA/MULTI.XA");
  start(0xCA, 0);
  run(kStreamCycles);
  EXPECT_EQ(count(4), 0u);
  EXPECT_EQ(cd.reading, 1);
  EXPECT_GT(cd.last_sector_lba, f.lba + f.sectors - 1);
}

}  // namespace
