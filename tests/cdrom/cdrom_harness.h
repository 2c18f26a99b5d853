// A register-level harness for the CD-ROM controller: a fake guest clock that
// the harness moves itself, an interrupt recorder on line 2 and guest-like
// helpers for commands, acknowledges and FIFO reads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/dma.h"
#include "tools/disc_fixture.h"

namespace cdrom_test {

constexpr uint32_t kStat = 0x1F801800u, kCmd = 0x1F801801u, kData = 0x1F801802u, kFlag = 0x1F801803u;

using Bytes = std::vector<uint8_t>;

// Guest cycles one sector takes at single and at double speed.
constexpr uint64_t kSingle = 451584, kDouble = 225792;
// DATA/STAGE.BIN (20 sectors) on the generated discs.
constexpr int kStageLba = 26;
// The guest RAM offset that sector transfers load to.
constexpr uint32_t kBuffer = 0x00100000u;

// Binary-coded decimal of 0-99, written here rather than taken from the
// controller so that tests compute their expectations on their own.
inline uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// `bytes` bytes from offset `from` of each of `count` raw sectors from `lba`
// of the generated raw image "cd_rawbin", one after the other; empty when the
// image is shorter.
inline Bytes raw_disc_bytes(int lba, int count, size_t from, size_t bytes) {
  std::ifstream in(kelvantor::test::disc_image("cd_rawbin"), std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const size_t at = size_t(lba + i) * 2352 + from;
    if (at + bytes > image.size()) return {};
    out.insert(out.end(), image.begin() + long(at), image.begin() + long(at + bytes));
  }
  return out;
}

// One raise of interrupt line 2: cycles since the harness origin, the
// interrupt number and the response bytes the guest found.
struct Raise {
  uint64_t at;
  uint8_t flag;
  Bytes response;
};

class CdromHarness : public ::testing::Test {
 public:
  std::vector<Raise> raises;
  uint64_t t0 = 0;
  // Acknowledge every interrupt as soon as it is raised (after reading the
  // response), like a guest with a prompt handler.
  bool auto_ack = false;
  // Also ask for the sector after each INT1 (request register bit 7).
  bool auto_request = false;
  // Called on each raise after the response is read and before the
  // acknowledge.
  std::function<void(const Raise &)> on_raise;
  // Advance the DMA controller with the controller, in the device order.
  bool with_dma = false;

  void SetUp() override { mount(""); }
  void TearDown() override {
    cdrom_set_exception_probe(nullptr);
    cdrom_init("");
  }

  // Resets the controller with the named generated disc ("" = no disc).
  void mount(const std::string &disc) {
    interrupts_init();
    i_mask = 1u << PSX_IRQ_CDROM;
    psx_cycle_count = 10000000;
    t0 = psx_cycle_count;
    cdrom_init(disc.empty() ? "" : kelvantor::test::disc_image(disc).c_str());
    if (!disc.empty()) {
      ASSERT_EQ(cdrom_has_disc(), 1) << disc;
    }
    raises.clear();
  }
  void mount_path(const std::string &path) {
    cdrom_init(path.c_str());
    raises.clear();
  }

  uint64_t now() const { return psx_cycle_count - t0; }
  void origin() {
    t0 = psx_cycle_count;
    raises.clear();
  }

  void write(uint32_t address, uint8_t value) {
    cdrom_write(address, value);
    collect();
  }
  uint8_t read(uint32_t address) {
    const uint8_t v = uint8_t(cdrom_read(address));
    collect();
    return v;
  }
  void bank(uint8_t index) { write(kStat, index); }

  void command(uint8_t cmd, const Bytes &params = {}) {
    bank(0);
    for (uint8_t p : params) write(kData, p);
    write(kCmd, cmd);
  }
  // Setloc to an LBA, and Setmode; each waits out its answers.
  void setloc(int lba) {
    const int abs = lba + 150;
    command(0x02, {bcd(uint32_t(abs / 4500)), bcd(uint32_t(abs / 75 % 60)), bcd(uint32_t(abs % 75))});
    run(6000);
  }
  void set_mode(uint8_t mode) {
    command(0x0E, {mode});
    run(6000);
  }
  void ack(uint8_t bits = 0x1F) {
    bank(1);
    write(kFlag, bits);
    bank(0);
  }
  void enable(uint8_t bits) {
    bank(1);
    write(kData, bits);
    bank(0);
  }
  void request(uint8_t value) {
    bank(0);
    write(kFlag, value);
  }
  uint8_t flag() {
    bank(1);
    const uint8_t v = read(kFlag);
    bank(0);
    return uint8_t(v & 0x1F);
  }
  Bytes response() {
    Bytes out;
    while (cdrom_read(kStat) & 0x20) out.push_back(uint8_t(cdrom_read(kCmd)));
    return out;
  }

  // Moves guest time on by n cycles, stepping to each deadline the
  // controller announces so raises are seen at their exact cycle.
  // With stop_on_raise it returns at the cycle of the first raise.
  void run(uint64_t n, bool stop_on_raise = false) {
    const uint64_t end = psx_cycle_count + n;
    const size_t before = raises.size();
    while (psx_cycle_count < end && !(stop_on_raise && raises.size() > before)) {
      uint32_t d = cdrom_cycles_to_irq(1u << PSX_IRQ_CDROM);
      // An interrupt already raised reads as due now; nothing new can be
      // raised before the guest acknowledges, so coarse steps do.
      if (d == 0) d = cdrom_internal::cd.intc_request_latched ? 64 : 1;
      if (with_dma) d = std::max<uint32_t>(1, std::min(d, dma_cycles_to_internal_event()));
      const uint32_t step = uint32_t(std::min<uint64_t>(d, end - psx_cycle_count));
      psx_cycle_count += step;
      cdrom_advance(step);
      if (with_dma) dma_advance(step);
      collect();
    }
  }
  // Runs until the next raise (at most limit cycles); false when none came.
  bool run_to_raise(uint64_t limit = 100000000) {
    const size_t before = raises.size();
    run(limit, true);
    return raises.size() > before;
  }

  // Runs on to cycle `at` (counted from the origin) and checks that exactly
  // one raise came, at that cycle and not before, with this flag and answer.
  void expect_raise_at(uint64_t at, uint8_t flag, const Bytes &answer) {
    const size_t before = raises.size();
    ASSERT_LT(now(), at);
    run(at - now() - 1);
    EXPECT_EQ(raises.size(), before) << "raised early";
    run(2);
    ASSERT_EQ(raises.size(), before + 1);
    EXPECT_EQ(raises.back().at, at);
    EXPECT_EQ(raises.back().flag, flag);
    EXPECT_EQ(raises.back().response, answer);
  }

  void collect() {
    if (in_collect_ || !(i_stat & (1u << PSX_IRQ_CDROM))) return;
    in_collect_ = true;
    i_stat &= ~(1u << PSX_IRQ_CDROM);
    Raise r{now(), cdrom_internal::cd.irq_flag, {}};
    r.response = response();
    raises.push_back(r);
    if (on_raise) on_raise(r);
    if (auto_ack) {
      ack();
      if (auto_request && r.flag == 1) {
        request(0x00);
        request(0x80);
      }
    }
    in_collect_ = false;
    collect();
  }

 private:
  bool in_collect_ = false;
};

}  // namespace cdrom_test
