// End to end: a guest program drives the controller through the bus in the
// interpreter (Init, Setmode, Setloc, ReadN, one transfer per INT1, Pause)
// and reports the CRC-32 of what it read; it must equal the CRC-32 of the
// file's bytes on the generated disc.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cdrom/cdrom.h"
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

class CdromGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    bios_ = scratch_.write("bios.bin", std::vector<uint8_t>(512 * 1024, 0));
    std::memset(&cpu_, 0, sizeof cpu_);
    cpu_.pending_load_reg = 32;
    memory_set_sr_ptr(&cpu_.cop0[12]);
    psx_irq_set_cause_ptr(&cpu_.cop0[13]);
    memory_set_cache_ctrl(0);
    memory_init(bios_.c_str());
    psx_cycles_reset_for_boot();
    interrupts_init();
    interp_reset_for_tests();
    dirty_ram_dispatch_reset_for_tests();
    psx_icache_reset();
    prepare_guest_cpu(cpu_);
    dma_init();
    cdrom_init(disc_image("cd_rawbin").c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
  }
  void TearDown() override {
    cdrom_init("");
    dma_init();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }

  // Runs the program with its arguments; the mailbox result or a failure.
  uint32_t run_program(uint32_t method, uint32_t mode) {
    std::string error;
    EXPECT_TRUE(load_guest_exe(cpu_, guest_exe_path("cdrom_read"), &error)) << error;
    const uint32_t args[3] = {kStageLba, method, mode};
    std::memcpy(memory_get_ram_ptr() + 0x1400, args, sizeof args);
    const auto run = run_guest(cpu_, 200'000'000);
    EXPECT_TRUE(run.parked) << run.error << " at 0x" << std::hex << run.pc;
    std::string why;
    const auto box = read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
    EXPECT_TRUE(box) << why;
    if (!box) return 0;
    EXPECT_EQ(box->status, 0u) << "the guest's failing step";
    EXPECT_EQ(box->results.size(), 1u);
    return box->results.empty() ? 0 : box->results[0];
  }

  // CRC-32 of `bytes` per sector from offset `from` of 16 raw sectors.
  static uint32_t disc_crc(size_t from, size_t bytes) {
    const auto want = cdrom_test::raw_disc_bytes(int(kStageLba), 16, from, bytes);
    return want.empty() ? 0 : crc32_compute(want.data(), want.size());
  }

  ScratchDir scratch_;
  std::string bios_;
  CPUState cpu_{};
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
