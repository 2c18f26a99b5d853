#include "support/guest_machine.h"

#include <cstring>

#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/timers.h"
#include "support/machine_boot.h"

namespace kelvantor::test {

void GuestMachineTest::SetUp() {
  bios_ = zero_bios_image();
  ASSERT_FALSE(bios_.empty()) << "no BIOS image could be written";
  psx_device_ops_set(psx_device_ops_default());
  boot_guest_machine(cpu, bios_.c_str());
  timers_init();
}

void GuestMachineTest::TearDown() {
  // Leave a machine at cycle 0 with no device deadline pending: tests that
  // follow may drive the clock by hand.
  dma_init();
  timers_init();
  psx_cycles_reset_for_boot();
  interrupts_init();
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  psx_device_ops_set(nullptr);
}

bool GuestMachineTest::load(const std::string& name) {
  std::string error;
  const bool ok = load_guest_exe(cpu, guest_exe_path(name), &error);
  EXPECT_TRUE(ok) << name << ": " << error;
  return ok;
}

std::optional<Mailbox> GuestMachineTest::run(uint64_t budget, GuestRunMode mode) {
  const GuestRun r = run_guest(cpu, budget, mode);
  EXPECT_TRUE(r.parked) << r.error << " at 0x" << std::hex << r.pc;
  if (!r.parked) return std::nullopt;
  std::string why;
  auto box = read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
  EXPECT_TRUE(box) << why;
  return box;
}

std::optional<Mailbox> GuestMachineTest::run_program(const std::string& name, uint64_t budget, GuestRunMode mode) {
  if (!load(name)) return std::nullopt;
  return run(budget, mode);
}

uint32_t GuestMachineTest::ram_word(uint32_t address) {
  uint32_t w = 0;
  std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFCu), 4);
  return w;
}

}  // namespace kelvantor::test
