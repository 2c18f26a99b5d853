// A CD-ROM controller double for the open BIOS's disc boot: the register
// protocol of the console's controller (index, command, parameter and
// response FIFOs, interrupt flags and acknowledge, the data request) with
// immediate answers, serving 2048-byte sectors from a cooked image held in
// memory. An empty image is a drive without a disc. A reading drive delivers
// its next sector as soon as the previous one is acknowledged, and a command
// sent while an interrupt is unacknowledged is answered after it, so a
// driver meets sectors it did not ask for and must skip them.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "core/device_ops.h"

namespace openbios_test {

struct FakeCdrom {
  std::vector<uint8_t> image;
  uint32_t commands = 0;
  uint32_t sectors_read = 0;

  uint8_t index = 0, flags = 0, enable = 0;
  std::deque<uint8_t> params, response;
  std::deque<std::pair<uint8_t, std::vector<uint8_t>>> pending;
  bool reading = false;
  uint32_t loc = 0;
  std::vector<uint8_t> sector;
  size_t data_pos = 0;
  bool data_ready = false;

  static constexpr uint8_t kStat = 0x02;  // motor on

  void raise(uint8_t irq, std::vector<uint8_t> bytes) {
    if (irq == 1) {
      if ((uint64_t(loc) + 1) * 2048 > image.size()) {
        irq = 5;
        bytes = {kStat | 1, 0x10};
        reading = false;
      } else {
        sector.assign(image.begin() + loc * 2048, image.begin() + (loc + 1) * 2048);
        ++loc;
        ++sectors_read;
        data_ready = false;
      }
    }
    flags = irq;
    response.assign(bytes.begin(), bytes.end());
  }

  // Answers now when nothing is unacknowledged, else after what is queued.
  void answer(std::vector<std::pair<uint8_t, std::vector<uint8_t>>> events) {
    for (auto &e : events) pending.push_back(std::move(e));
    if (!flags && !pending.empty()) next();
  }
  void next() {
    auto e = pending.front();
    pending.pop_front();
    raise(e.first, e.second);
  }

  void command(uint8_t cmd) {
    ++commands;
    std::vector<uint8_t> p(params.begin(), params.end());
    params.clear();
    auto bcd = [](uint8_t v) { return uint32_t(v >> 4) * 10 + (v & 15); };
    const std::vector<uint8_t> ok = {kStat};
    switch (cmd) {
      case 0x01: answer({{3, ok}}); break;
      case 0x0A:
      case 0x09:
        // Init and Pause stop a read: sectors not yet delivered are dropped.
        reading = false;
        for (auto it = pending.begin(); it != pending.end();) it = it->first == 1 ? pending.erase(it) : it + 1;
        answer({{3, ok}, {2, ok}});
        break;
      case 0x0E: answer({{3, ok}}); break;
      case 0x02:
        if (p.size() < 3) {
          answer({{5, {kStat | 1, 0x20}}});
          break;
        }
        loc = (bcd(p[0]) * 60 + bcd(p[1])) * 75 + bcd(p[2]) - 150;
        answer({{3, ok}});
        break;
      case 0x06:
        if (image.empty()) {
          answer({{5, {kStat | 1, 0x80}}});
          break;
        }
        reading = true;
        answer({{3, ok}, {1, {kStat | 0x20}}});
        break;
      default: answer({{5, {kStat | 1, 0x40}}}); break;
    }
  }

  uint32_t read(uint32_t address) {
    switch (address & 3) {
      case 0:
        return index | (params.empty() ? 0x08 : 0) | 0x10 | (response.empty() ? 0 : 0x20) |
               (data_ready && data_pos < sector.size() ? 0x40 : 0);
      case 1: {
        if (response.empty()) return 0;
        const uint8_t b = response.front();
        response.pop_front();
        return b;
      }
      case 2: return (data_ready && data_pos < sector.size()) ? sector[data_pos++] : 0;
      default: return ((index & 1) ? flags : enable) | 0xE0;
    }
  }

  void write(uint32_t address, uint32_t value) {
    const uint8_t v = value & 0xFF;
    switch (address & 3) {
      case 0: index = v & 3; break;
      case 1:
        if (index == 0) command(v);
        break;
      case 2:
        if (index == 0) params.push_back(v);
        if (index == 1) enable = v & 0x1F;
        break;
      default:
        if (index == 0) {
          data_ready = (v & 0x80) != 0;
          data_pos = 0;
        } else if (index == 1) {
          const uint8_t was = flags;
          flags &= ~(v & 0x1F);
          if (v & 0x40) params.clear();
          if (flags) break;
          response.clear();
          // A reading drive moves on to the next sector.
          if (was == 1 && reading) pending.push_back({1, {kStat | 0x20}});
          if (!pending.empty()) next();
        }
        break;
    }
  }
};

// Installs the double in a copy of the real device table for the life of
// the object.
class FakeCdromInstall {
 public:
  explicit FakeCdromInstall(FakeCdrom *cd) {
    s_cd = cd;
    ops_ = *psx_device_ops_default();
    ops_.cdrom_read = [](uint32_t a) { return s_cd->read(a); };
    ops_.cdrom_write = [](uint32_t a, uint32_t v) { s_cd->write(a, v); };
    ops_.cdrom_read_quiet_for = nullptr;  // the real controller's state says nothing of the double
    old_ = psx_device_ops_set(&ops_);
  }
  ~FakeCdromInstall() {
    psx_device_ops_set(old_);
    s_cd = nullptr;
  }

 private:
  static inline FakeCdrom *s_cd = nullptr;
  PsxDeviceOps ops_{};
  const PsxDeviceOps *old_ = nullptr;
};

}  // namespace openbios_test
