// A booted guest machine for end-to-end CD-ROM tests: an empty BIOS image,
// the interpreter, the interrupt controller, DMA and the controller with a
// generated disc mounted; guest programs run through the guest runner.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "support/guest_runner.h"
#include "support/machine_boot.h"
#include "support/mailbox.h"
#include "tools/disc_fixture.h"

namespace cdrom_test {

class CdromGuestMachine : public ::testing::Test {
 protected:
  // Boots the machine with the named generated disc in the drive.
  void boot(const std::string &disc) {
    bios_ = kelvantor::test::zero_bios_image();
    ASSERT_FALSE(bios_.empty()) << "no BIOS image could be written";
    kelvantor::test::boot_guest_machine(cpu_, bios_.c_str());
    cdrom_init(kelvantor::test::disc_image(disc).c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
  }
  // Loads the named guest program, writes its argument words at 0x80001400,
  // runs it until it parks and answers its mailbox results (empty, with the
  // failure reported, when it did not finish cleanly).
  std::vector<uint32_t> run_program_args(const std::string &name, const std::vector<uint32_t> &args,
                                         uint64_t budget) {
    std::string error;
    EXPECT_TRUE(kelvantor::test::load_guest_exe(cpu_, kelvantor::test::guest_exe_path(name), &error)) << error;
    std::memcpy(memory_get_ram_ptr() + 0x1400, args.data(), args.size() * sizeof(uint32_t));
    const auto run = kelvantor::test::run_guest(cpu_, budget);
    EXPECT_TRUE(run.parked) << run.error << " at 0x" << std::hex << run.pc;
    std::string why;
    const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
    EXPECT_TRUE(box) << why;
    if (!box) return {};
    EXPECT_EQ(box->status, 0u) << "the guest's failing step";
    return box->status == 0 ? box->results : std::vector<uint32_t>{};
  }

  void TearDown() override {
    cdrom_init("");
    dma_init();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }

  std::string bios_;
  CPUState cpu_{};
};

}  // namespace cdrom_test
