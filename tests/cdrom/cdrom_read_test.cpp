// Read streams: sector cadence, seek times, held and lost INT1s, the sector
// ring, the data FIFO through the data register and the DMA side.
#include "cdrom_harness.h"
#include "chd_fixture.h"
#include "support/mailbox.h"

namespace {

using namespace cdrom_test;
using cdrom_internal::cd;
using kelvantor::test::is_stamp;

class CdromRead : public CdromHarness {
 protected:
  void setmode(uint8_t mode) {
    command(0x0E, {mode});
    ack();
  }
  void setloc(int lba) {
    const int abs = lba + 150;
    command(0x02, {cdrom_internal::to_bcd(uint32_t(abs / 4500)), cdrom_internal::to_bcd(uint32_t(abs / 75 % 60)),
                   cdrom_internal::to_bcd(uint32_t(abs % 75))});
    ack();
  }
  // Starts ReadN at `lba` and waits for the first sector's INT1 (acknowledged
  // after its response was read).
  void read_first(int lba) {
    setloc(lba);
    command(0x06);
    ack();
    ASSERT_TRUE(run_to_raise());
    ASSERT_EQ(raises.back().flag, 1);
    ack();
  }
  std::vector<uint8_t> fifo_by_dma() {
    std::vector<uint8_t> out;
    while (cdrom_dma_ready()) {
      const uint32_t w = cdrom_dma_read();
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
  }
};

TEST_F(CdromRead, ReadNAtDoubleSpeedDeliversOneInt1PerSectorPeriod) {
  mount("cd_rawbin");
  setmode(0x80);
  auto_ack = true;
  auto_request = true;
  origin();
  command(0x06);
  EXPECT_EQ(cd.stat_reg, 0x22);
  run(2 * kDouble + 7 * kDouble + 10);
  ASSERT_EQ(raises.size(), 9u);
  EXPECT_EQ(raises[0].at, 5000u);
  EXPECT_EQ(raises[0].flag, 3);
  EXPECT_EQ(raises[0].response, Bytes{0x02});
  for (size_t i = 1; i < raises.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(raises[i].at, 2 * kDouble + (i - 1) * kDouble);
    EXPECT_EQ(raises[i].flag, 1);
    EXPECT_EQ(raises[i].response, Bytes{0x22});
  }
  EXPECT_EQ(cdrom_get_dataready_fires(), 8u);
  EXPECT_EQ(cdrom_cycles_to_irq(1u << PSX_IRQ_CDROM), uint32_t(kDouble - 10));
}

TEST_F(CdromRead, SingleSpeedDoublesThePeriod) {
  mount("cd_rawbin");
  auto_ack = true;
  origin();
  command(0x06);
  run(4 * kSingle + 1);
  ASSERT_EQ(raises.size(), 4u);
  EXPECT_EQ(raises[1].at, 2 * kSingle);
  EXPECT_EQ(raises[2].at, 3 * kSingle);
  EXPECT_EQ(raises[3].at, 4 * kSingle);
}

TEST_F(CdromRead, SetlocBeforeReadAddsTheSeekTime) {
  struct Case {
    const char *name;
    bool seek_first;  // a completed seek leaves the drive turning, not paused
    bool stop_first;  // the motor is off
    int target;
    uint64_t seek;
  } cases[] = {
      {"paused drive", false, false, 2000, 209066 + 1237952},
      {"turning drive", true, false, 2000, 209066},
      {"near target", true, false, 10, 20000},
      {"far target", true, false, 3000, 313600 + 10160640},
      {"motor off", false, true, 2000, 209066 + 33868800 + 1237952},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mount("cd_rawbin");
    setmode(0x80);
    if (c.seek_first) {
      setloc(0);
      command(0x15);
      ack();
      run(10000);
      ack();
      ASSERT_EQ(cd.last_sector_have_raw, 254);
    }
    if (c.stop_first) {
      command(0x08);
      ack();
      run(40000);
      ack();
      ASSERT_EQ(cd.stat_reg & 0x02, 0);
    }
    setloc(c.target);
    origin();
    command(0x06);
    ack();
    EXPECT_EQ(cd.stat_reg & 0x60, 0x40) << "seeking until the first sector";
    expect_raise_at(2 * kDouble + c.seek, 1, Bytes{0x22});
    EXPECT_EQ(cd.stat_reg & 0x60, 0x20);
    EXPECT_EQ(cdrom_get_delivered_lba(), c.target);
  }
}

TEST_F(CdromRead, AGuestThatNeverAcknowledgesLosesSectorsAndGetsTheNewest) {
  mount("cd_rawbin");
  setmode(0x80);
  setloc(0);
  origin();
  command(0x06);
  ack();
  const uint64_t first = 2 * kDouble + 20000 + 1237952;
  run(first + 11 * kDouble + 1000);  // 12 sectors, INT1 never acknowledged
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(cd.int1_pended, 11u);
  EXPECT_EQ(cd.int1_lost, 10u);
  EXPECT_EQ(cd.ring_dropped, 4u) << "slots overwritten before reaching the FIFO";
  origin();
  ack();
  expect_raise_at(500, 1, Bytes{0x22});
  request(0x80);
  const auto data = fifo_by_dma();
  ASSERT_EQ(data.size(), 2048u);
  EXPECT_TRUE(is_stamp(data.data(), 11)) << "the held INT1 moved to the newest sector";
}

TEST_F(CdromRead, DmaWordCountsAndContentForEachSectorSize) {
  struct Case {
    const char *disc;
    uint8_t mode;
    uint32_t words;
    size_t data_at;  // offset of the user data in the FIFO
    bool subheader;  // a real subheader (raw image) rather than zeros
  } cases[] = {
      {"cd_rawbin", 0x80, 512, 0, false},
      {"cd_rawbin", 0xA0, 585, 12, true},
      {"cd_iso", 0x80, 512, 0, false},
      {"cd_iso", 0xA0, 515, 12, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.disc) + " mode " + std::to_string(c.mode));
    mount(c.disc);
    setmode(c.mode);
    EXPECT_EQ(cdrom_dma_sector_word_count(), (c.mode & 0x20) ? 585u : 512u) << "an empty FIFO";
    read_first(kStageLba);
    EXPECT_EQ(cdrom_dma_ready(), 0) << "nothing until the guest asks for the sector";
    request(0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), c.words);
    const auto data = fifo_by_dma();
    ASSERT_EQ(data.size(), size_t(c.words) * 4);
    EXPECT_TRUE(is_stamp(data.data() + c.data_at, kStageLba));
    if (c.data_at) {
      // Header: absolute time 00:02:26 in BCD, mode 2.
      EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{0x00, 0x02, 0x26, 0x02}));
      if (c.subheader) {
        EXPECT_EQ(data[6] & 0x08, 0x08) << "Form 1 data submode";
        EXPECT_EQ(Bytes(data.begin() + 4, data.begin() + 8), Bytes(data.begin() + 8, data.begin() + 12));
      } else {
        EXPECT_EQ(Bytes(data.begin() + 4, data.begin() + 12), Bytes(8, 0));
      }
    }
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_read(), 0u);
    // GetlocL reports the sector's header.
    command(0x10);
    const Bytes loc = response();
    ASSERT_EQ(loc.size(), 8u);
    EXPECT_EQ(Bytes(loc.begin(), loc.begin() + 4), (Bytes{0x00, 0x02, 0x26, 0x02}));
    ack();
  }
}

TEST_F(CdromRead, DataRegisterGivesTheSectorByteByByte) {
  mount("cd_rawbin");
  setmode(0x80);
  read_first(kStageLba);
  EXPECT_EQ(read(kStat) & 0x40, 0) << "no data before the request";
  EXPECT_EQ(read(kData), 0);
  request(0x80);
  std::vector<uint8_t> data;
  while (read(kStat) & 0x40) data.push_back(read(kData));
  ASSERT_EQ(data.size(), 2048u);
  EXPECT_TRUE(is_stamp(data.data(), kStageLba));
  EXPECT_EQ(read(kData), 0) << "an empty FIFO reads 0";
}

TEST_F(CdromRead, RequestReloadsTheSectorOnlyOnceTheFifoIsEmpty) {
  mount("cd_rawbin");
  setmode(0x80);
  read_first(kStageLba);
  request(0x80);
  for (int i = 0; i < 10; ++i) read(kData);
  request(0x80);
  EXPECT_EQ(cd.data_fifo.pos, 10) << "a FIFO holding data is not reloaded";
  for (int i = 10; i < 2048; ++i) read(kData);
  request(0x80);
  EXPECT_EQ(cd.data_fifo.pos, 0);
  EXPECT_EQ(read(kData), 'L');
  request(0x00);
  EXPECT_EQ(read(kStat) & 0x40, 0) << "clearing bit 7 empties the FIFO";
}

TEST_F(CdromRead, PartialWordsAreLeftByPlainDmaAndPaddedByThePaddedRead) {
  mount("cd_rawbin");
  setmode(0x80);
  read_first(kStageLba);
  request(0x80);
  for (int i = 0; i < 2046; ++i) read(kData);
  EXPECT_EQ(cdrom_dma_ready(), 0);
  EXPECT_EQ(cdrom_dma_read(), 0u);
  EXPECT_EQ(cd.data_fifo.pos, 2046);
  // Bytes 2046 and 2047 of the stamp: offsets 6 and 7 of an 8-byte unit,
  // the LBA's third and fourth bytes.
  EXPECT_EQ(cdrom_dma_read_padded(), 0u);
  EXPECT_EQ(cd.data_fifo.pos, 2048);
  EXPECT_EQ(cdrom_dma_read_padded(), 0u);
  cd.data_fifo.data[2046] = 0xAB;
  cd.data_fifo.data[2047] = 0xCD;
  cd.data_fifo.pos = 2046;
  EXPECT_EQ(cdrom_dma_read_padded(), 0xCDABu);
}

TEST_F(CdromRead, AFailedDiscReadDeliversZerosAndTheStreamGoesOn) {
  mount("cd_rawbin");
  setmode(0x80);
  read_first(100);  // the disc has 59 sectors
  request(0x80);
  const auto data = fifo_by_dma();
  ASSERT_EQ(data.size(), 2048u);
  EXPECT_EQ(data, std::vector<uint8_t>(2048, 0));
  origin();
  run(kDouble + 1);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].flag, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 101);
}

// A CHD whose first hunk (LBAs 0..7) does not decode: ReadN over it delivers
// zeros at the sector cadence and reads on into the next hunk.
TEST_F(CdromRead, ReadNOverACorruptedChdHunkDeliversZerosAndGoesOn) {
  std::vector<uint8_t> bytes = kelvantor::test::read_file(kelvantor::test::chd_path("cd_set", "cdzl"));
  const size_t at = kelvantor::test::first_hunk_byte(bytes);
  ASSERT_GT(at, 0u);
  bytes[at] ^= 0x5A;
  kelvantor::test::ScratchDir dir;
  mount_path(dir.write("corrupt.chd", bytes));
  ASSERT_EQ(cdrom_has_disc(), 1);
  setmode(0x80);
  read_first(6);
  for (int lba = 6; lba <= 9; ++lba) {
    SCOPED_TRACE(lba);
    if (lba > 6) {
      origin();
      ASSERT_TRUE(run_to_raise());
      ASSERT_EQ(raises.back().flag, 1);
      ack();
    }
    request(0x00);
    request(0x80);
    const auto data = fifo_by_dma();
    ASSERT_EQ(data.size(), 2048u);
    if (lba < 8)
      EXPECT_EQ(data, std::vector<uint8_t>(2048, 0));
    else
      EXPECT_TRUE(is_stamp(data.data(), uint32_t(lba)));
    EXPECT_EQ(cdrom_get_delivered_lba(), lba);
  }
}

TEST_F(CdromRead, ReadNDuringAStreamAtItsPositionContinuesIt) {
  mount("cd_rawbin");
  setmode(0x80);
  read_first(5);
  const int32_t delay = cd.read_delay;
  command(0x06);
  EXPECT_EQ(response(), Bytes{0x22});
  ack();
  setloc(6);  // the next sector to read
  command(0x06);
  EXPECT_EQ(response(), Bytes{0x22});
  ack();
  EXPECT_EQ(cd.read_delay, delay) << "the cadence is untouched";
  setloc(30);
  command(0x06);
  EXPECT_EQ(response(), Bytes{0x22}) << "a new stream answers with the status before it starts";
  EXPECT_EQ(cd.stat_reg, 0x42);
}

TEST_F(CdromRead, PauseStepsBackToTheLastSectorAndEndsTheStream) {
  mount("cd_rawbin");
  setmode(0x80);
  read_first(20);
  command(0x09);
  EXPECT_EQ(response(), Bytes{0x02});
  EXPECT_EQ(cd.reading, 0);
  EXPECT_EQ(cdrom_internal::read_position_lba(), 20);
  ack();
  // The delay is taken at the read position before it steps back:
  // P(21) = 21 * 42596 / 4500 + 1124584.
  origin();
  run(21 * 42596 / 4500 + 1124584 + 5000 + 1);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].at, uint64_t(21 * 42596 / 4500 + 1124584 + 5000));
  EXPECT_EQ(raises[0].response, Bytes{0x02});
  EXPECT_EQ(cd.read_delay, 0);
}

TEST_F(CdromRead, AnAudioOnlyDiscRefusesDataReads) {
  kelvantor::test::ScratchDir dir;
  dir.write("a.bin", std::vector<uint8_t>(20 * 2352, 0x11));
  const std::string cue = dir.write("a.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  mount("");
  mount_path(cue);
  ASSERT_EQ(cdrom_has_disc(), 1);
  command(0x06);
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), (Bytes{0x03, 0x40}));
  EXPECT_EQ(cd.reading, 0);
}

// A raw Mode 2 image where sector 3 is an XA audio sector.
std::string xa_disc(kelvantor::test::ScratchDir &dir) {
  auto bytes = kelvantor::test::numbered_raw(10, 0x40, true);
  for (uint32_t s = 0; s < 10; ++s) {
    uint8_t *sec = bytes.data() + size_t(s) * 2352;
    const uint32_t abs = s + 150;
    sec[12] = cdrom_internal::to_bcd(abs / 4500);
    sec[13] = cdrom_internal::to_bcd(abs / 75 % 60);
    sec[14] = cdrom_internal::to_bcd(abs % 75);
    const uint8_t sub[4] = {1, 2, uint8_t(s == 3 ? 0x64 : 0x08), 0};
    std::copy(sub, sub + 4, sec + 16);
    std::copy(sub, sub + 4, sec + 20);
  }
  return dir.write("xa.bin", bytes);
}

TEST_F(CdromRead, XaAudioSectorsAreConsumedOnlyWithTheFilterOn) {
  kelvantor::test::ScratchDir dir;
  const std::string image = xa_disc(dir);
  for (uint8_t mode : {0x80, 0x88}) {
    SCOPED_TRACE(int(mode));
    mount("");
    mount_path(image);
    ASSERT_EQ(cdrom_has_disc(), 1);
    setmode(mode);
    setloc(0);
    auto_ack = true;
    command(0x06);
    run(2 * kDouble + 20000 + 1237952 + 5 * kDouble + 10);  // sectors 0..5
    auto_ack = false;
    size_t int1 = 0;
    for (const Raise &r : raises) int1 += r.flag == 1;
    EXPECT_EQ(int1, (mode & 0x08) ? 5u : 6u);
    EXPECT_EQ(cdrom_get_delivered_lba(), 5);
  }
}

TEST_F(CdromRead, EmptyFifoReadsCountStarvationOnlyWithAnUndeliveredSlot) {
  mount("cd_rawbin");
  setmode(0x80);
  read_first(0);
  request(0x80);
  for (int i = 0; i < 2048; ++i) read(kData);
  const uint64_t before = cd.ring_starved;
  read(kData);
  EXPECT_EQ(cd.ring_starved, before) << "the ring has nothing newer";
  // A newer sector arrives while the guest has not acknowledged.
  cd.irq_flag = 1;
  run(kDouble);
  ASSERT_NE(cd.ring_read, cd.ring_write);
  read(kData);
  EXPECT_EQ(cd.ring_starved, before + 1);
  EXPECT_EQ(cdrom_dma_ready(), 0);
  EXPECT_EQ(cd.ring_starved, before + 2);
}

TEST_F(CdromRead, ReadStateQueriesFollowTheStream) {
  mount("cd_rawbin");
  EXPECT_EQ(cdrom_load_in_progress(), 0);
  EXPECT_EQ(cdrom_data_read_active(), 0);
  setmode(0xA0);
  EXPECT_EQ(cdrom_fmv_stream_pending(), 0);
  read_first(3);
  EXPECT_EQ(cdrom_load_in_progress(), 1);
  EXPECT_EQ(cdrom_data_read_active(), 1);
  EXPECT_EQ(cdrom_data_load_read_now(), 1);
  EXPECT_EQ(cdrom_fmv_stream_pending(), 1) << "2340-byte sectors";
  EXPECT_EQ(cdrom_get_setloc_lba(), 3);
  EXPECT_EQ(cdrom_get_stream_start_lba(), 3);
  EXPECT_EQ(cdrom_xa_mode_enabled(), 0);
  command(0x08);
  EXPECT_EQ(cdrom_load_in_progress(), 0);
}

}  // namespace
