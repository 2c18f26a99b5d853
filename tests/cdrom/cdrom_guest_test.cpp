// End to end: a guest program drives the controller through the bus in the
// interpreter (Init, Setmode, Setloc, ReadN, one transfer per INT1, Pause)
// and reports the CRC-32 of what it read; it must equal the CRC-32 of the
// file's bytes on the generated disc.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/iso_reader.h"
#include "cdrom_guest_machine.h"
#include "cdrom_harness.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/hash.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "support/guest_runner.h"
#include "support/mailbox.h"
#include "tools/disc_fixture.h"

namespace {

using namespace kelvantor::test;

using cdrom_test::kStageLba;

class CdromGuest : public cdrom_test::CdromGuestMachine {
 protected:
  void SetUp() override { boot("cd_rawbin"); }

  // Runs the program with its arguments; the mailbox result or a failure.
  uint32_t run_program(uint32_t method, uint32_t mode) {
    const auto results = run_program_args("cdrom_read", {kStageLba, method, mode}, 200'000'000);
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? 0 : results[0];
  }

  // CRC-32 of `bytes` per sector from offset `from` of 16 raw sectors.
  static uint32_t disc_crc(size_t from, size_t bytes) {
    const auto want = cdrom_test::raw_disc_bytes(int(kStageLba), 16, from, bytes);
    return want.empty() ? 0 : crc32_compute(want.data(), want.size());
  }

};

TEST_F(CdromGuest, SixteenSectorsByDmaMatchTheFile) {
  const uint32_t want = disc_crc(24, 2048);
  ASSERT_NE(want, 0u);
  EXPECT_EQ(run_program(0, 0x80), want);
  EXPECT_EQ(cdrom_get_delivered_lba(), int(kStageLba + 15)) << "paused after the 16th sector";
}

TEST_F(CdromGuest, SixteenSectorsFromTheDataRegisterMatchTheFile) {
  EXPECT_EQ(run_program(1, 0x80), disc_crc(24, 2048));
}

TEST_F(CdromGuest, RawSectorsCarryTheirHeaders) {
  // The guest checks each header itself (status 4x otherwise).
  EXPECT_EQ(run_program(0, 0xA0), disc_crc(12, 2340));
}

}  // namespace

namespace {

// A guest program reads a marker file, the host changes the disc through the
// roster between two runs, and the program sees the lid-opened error, polls
// Getstat until the shell-open bit clears and reads the marker of disc 2.
class CdromGuestSwap : public cdrom_test::CdromGuestMachine {
 protected:
  void TearDown() override {
    cdrom_disc_roster_set(nullptr, 0, 0);
    CdromGuestMachine::TearDown();
  }
  static uint32_t marker_lba(const std::string &disc) {
    const auto d = disc_description(disc);
    for (const auto &f : d["iso_files"])
      if (f.value("path", std::string()) == "MARKER.DAT") return f.value("lba", 0u);
    ADD_FAILURE() << "no marker on " << disc;
    return 0;
  }
  static uint32_t marker_crc(const std::string &disc, uint32_t lba, uint32_t sectors) {
    PS1::ISOReader r;
    EXPECT_TRUE(r.Open(disc_image(disc)));
    std::vector<uint8_t> bytes(size_t(sectors) * 2048);
    for (uint32_t k = 0; k < sectors; ++k) EXPECT_TRUE(r.ReadSector(lba + k, bytes.data() + size_t(k) * 2048));
    return crc32_compute(bytes.data(), bytes.size());
  }
};

TEST_F(CdromGuestSwap, TheGuestSeesTheLidCycleAndReadsTheNewDisc) {
  boot("cd_swap1");
  const uint32_t lba = marker_lba("cd_swap1");
  ASSERT_EQ(marker_lba("cd_swap2"), lba);
  const uint32_t sectors = 2;
  const uint32_t want1 = marker_crc("cd_swap1", lba, sectors), want2 = marker_crc("cd_swap2", lba, sectors);
  ASSERT_NE(want1, want2);
  const std::string a = disc_image("cd_swap1"), b = disc_image("cd_swap2");
  const char *list[] = {a.c_str(), b.c_str()};
  cdrom_disc_roster_set(list, 2, 1);

  const auto first = run_program_args("cdrom_disc_swap", {lba, sectors, 0}, 200'000'000);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], want1);
  ASSERT_EQ(cdrom_disc_select(2), 1);
  const auto second = run_program_args("cdrom_disc_swap", {lba, sectors, 1}, 600'000'000);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_GE(second[0], 2u) << "Getstat showed the shell-open bit at least once";
  EXPECT_EQ(second[1], want2);
  EXPECT_EQ(cdrom_disc_selected(), 2);
}

}  // namespace
