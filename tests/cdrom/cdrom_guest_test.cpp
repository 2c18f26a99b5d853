// End to end: a guest program drives the controller through the bus in the
// interpreter (Init, Setmode, Setloc, ReadN, one transfer per INT1, Pause)
// and reports the CRC-32 of what it read; it must equal the CRC-32 of the
// file's bytes on the generated disc.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cdrom/cdrom.h"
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

constexpr uint32_t kStageLba = 26;  // DATA/STAGE.BIN, 20 sectors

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
