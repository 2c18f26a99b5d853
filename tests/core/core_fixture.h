// Shared test fixture of the guest machine core: a freshly booted machine
// with a generated BIOS image and recording device fakes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "debug/debug_server.h"

namespace core_test {

// One recorded device call.
struct DevCall {
  std::string fn;
  uint32_t addr;
  uint32_t value;
  uint32_t mask;
  bool operator==(const DevCall &o) const {
    return fn == o.fn && addr == o.addr && value == o.value && mask == o.mask;
  }
};

inline std::ostream &operator<<(std::ostream &os, const DevCall &c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s(0x%08X, 0x%08X, 0x%08X)", c.fn.c_str(), c.addr, c.value, c.mask);
  return os << buf;
}

// A device whose interrupts fall at fixed absolute cycles; it checks that the
// clock never steps it past one of them.
struct EventDevice {
  uint64_t time = 0;
  std::deque<uint64_t> events;
  std::vector<uint64_t> hits;      // global counter when an event was reached
  uint64_t overshoots = 0;
  std::vector<uint32_t> steps;
  void advance(uint32_t s) {
    steps.push_back(s);
    time += s;
    if (!events.empty() && time > events.front()) ++overshoots;
    while (!events.empty() && time >= events.front()) {
      hits.push_back(psx_cycle_count);
      events.pop_front();
    }
  }
  // A device without an argument follows the global counter.
  void follow() {
    uint64_t now = psx_cycle_count;
    if (now > time) advance(static_cast<uint32_t>(now - time));
  }
  uint32_t distance() const {
    if (events.empty()) return 0xFFFFFFFFu;
    return events.front() > time ? static_cast<uint32_t>(events.front() - time) : 0;
  }
};

struct Fakes {
  std::vector<DevCall> calls;
  uint32_t read_value = 0;
  EventDevice sio, cdrom, gpu_model, gpu_queue, dma, timers;
  uint32_t vblank_ticks = 0;
  uint64_t vblank_tick_cycle = 0;
  int pal = 0;
  int interlaced = 0;
  uint32_t sio_seq = 0;
  int card_active = 0;
  uint32_t spu_ctrl = 0;
};

Fakes &fakes();
const PsxDeviceOps *fake_device_ops();

// Boots a clean machine (2 MiB unless asked) on the fake devices.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void boot(bool ram_8mb = false);
  CPUState cpu{};
  static std::string bios_path();
};

// Writes a BIOS-sized pattern file (word i = i * 0x01010101 + 0x1234567) of
// the given size; returns its path.
std::string write_bios_file(const std::string &name, size_t size);

}  // namespace core_test
