// Device register reads that sync the devices only up to their events,
// family by family, against every read taking the full device sync: the
// real devices (the demo disc in the drive) run a scripted register sequence
// (commands, transfers, key-ons, pad bytes, acknowledges) while the
// family's registers are read after every charge. With one-cycle charges
// the registers are read at every cycle; with uneven charges and longer
// stretches the devices fall further behind between reads. Every value read,
// the device digest at checkpoints and the whole-machine digest at the end
// must be the same both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "state/state_digest.h"
#include "support/machine_boot.h"
#include "support/saved_env.h"

namespace {

struct Access {
  uint64_t cycle;  // done at the first read round at or after this cycle
  bool write;
  int width;  // 1, 2 or 4
  uint32_t address;
  uint32_t value;
};

struct Poll {
  int width;
  uint32_t address;
};

struct FamilyCase {
  const char *name;
  int32_t kind;
  std::vector<Poll> polls;  // read after every charge
  std::vector<Access> script;
  std::vector<std::pair<uint32_t, uint32_t>> ram;  // words placed in RAM before the run
  uint64_t cycles;                                 // length of the run
  const char *pad_ack_model = nullptr;             // PSX_INPUT_ROUTE_PAD_ACK_MODEL for the run
};

Access W(uint64_t c, int w, uint32_t a, uint32_t v) { return {c, true, w, a, v}; }
Access R(uint64_t c, int w, uint32_t a) { return {c, false, w, a, 0}; }

uint32_t bus_read(int width, uint32_t a) {
  return width == 1 ? mmio_read8(a) : width == 2 ? mmio_read16(a) : mmio_read32(a);
}
void bus_write(int width, uint32_t a, uint32_t v) {
  if (width == 1)
    mmio_write8(a, v);
  else if (width == 2)
    mmio_write16(a, v);
  else
    mmio_write32(a, v);
}

// CD-ROM: GetStat, Setloc to the volume descriptor, ReadN, a data request
// with bytes taken from the data FIFO, Pause; a command written before the
// previous interrupt is acknowledged waits for the acknowledge.
std::vector<Access> cdrom_script() {
  constexpr uint32_t kIndex = 0x1F801800u, kCmd = 0x1F801801u, kParam = 0x1F801802u, kFlag = 0x1F801803u;
  std::vector<Access> s = {
      W(100, 1, kIndex, 0), W(100, 1, kCmd, 0x01), W(100, 1, kIndex, 1),  // GetStat
      R(20000, 1, kCmd), W(20000, 1, kFlag, 0x1F),                        // response, acknowledge
      W(25000, 1, kIndex, 0), W(25000, 1, kParam, 0x00), W(25000, 1, kParam, 0x02), W(25000, 1, kParam, 0x16),
      W(25000, 1, kCmd, 0x02), W(25000, 1, kIndex, 1),  // Setloc 00:02:16
      W(25500, 1, kIndex, 0), W(25500, 1, kCmd, 0x01), W(25500, 1, kIndex, 1),  // GetStat before the ack: held
      W(40000, 1, kFlag, 0x1F),                                                // the held command runs now
      R(60000, 1, kCmd), W(60000, 1, kFlag, 0x1F),
      W(65000, 1, kIndex, 0), W(65000, 1, kCmd, 0x06), W(65000, 1, kIndex, 1),  // ReadN
      R(90000, 1, kCmd), W(90000, 1, kFlag, 0x1F),
  };
  // The sectors as they come: the response, a data request, a few bytes, the
  // acknowledge.
  for (uint64_t c = 200000; c < 1000000; c += 70000) {
    s.push_back(R(c, 1, kCmd));
    s.push_back(W(c, 1, kIndex, 0));
    s.push_back(W(c, 1, kFlag, 0x80));
    for (int i = 0; i < 6; ++i) s.push_back(R(c, 1, kParam));
    s.push_back(W(c, 1, kIndex, 1));
    s.push_back(W(c, 1, kFlag, 0x1F));
  }
  s.push_back(W(1000000, 1, kIndex, 0));
  s.push_back(W(1000000, 1, kCmd, 0x09));  // Pause
  s.push_back(W(1000000, 1, kIndex, 1));
  s.push_back(R(1030000, 1, kCmd));
  s.push_back(W(1030000, 1, kFlag, 0x1F));
  return s;
}

// SPU: a looping sample written through the transfer port, two voices keyed
// on (one with a volume sweep), the sound RAM interrupt on the sample's
// second block, a DMA channel 4 upload, key-off.
std::vector<Access> spu_script() {
  std::vector<Access> s = {
      W(100, 2, 0x1F801DAAu, 0xC000), W(100, 2, 0x1F801D80u, 0x3FFF), W(100, 2, 0x1F801D82u, 0x3FFF),
      W(100, 2, 0x1F801DA6u, 0x0200),  // transfer address 0x1000
  };
  // Four 16-byte ADPCM blocks, the last with loop end and repeat.
  for (int block = 0; block < 4; ++block) {
    const uint16_t flags = block == 0 ? 0x0400 : block == 3 ? 0x0300 : 0;
    s.push_back(W(200, 2, 0x1F801DA8u, 0x0000u | flags));
    for (int i = 0; i < 7; ++i) s.push_back(W(200, 2, 0x1F801DA8u, 0x1357u + 0x1111u * i + block));
  }
  const std::vector<Access> voices = {
      W(300, 2, 0x1F801C00u, 0x3FFF), W(300, 2, 0x1F801C02u, 0x2000), W(300, 2, 0x1F801C04u, 0x1000),
      W(300, 2, 0x1F801C06u, 0x0200), W(300, 2, 0x1F801C08u, 0x8A0F), W(300, 2, 0x1F801C0Au, 0x5FC8),
      W(300, 2, 0x1F801C10u, 0x8050), W(300, 2, 0x1F801C12u, 0x3000), W(300, 2, 0x1F801C14u, 0x0800),
      W(300, 2, 0x1F801C16u, 0x0200), W(300, 2, 0x1F801C18u, 0x00FF), W(300, 2, 0x1F801C1Au, 0x0000),
      W(300, 2, 0x1F801DA4u, 0x0203),  // interrupt address inside the sample
      W(300, 2, 0x1F801DAAu, 0xC040),  // interrupt enabled
      W(400, 2, 0x1F801D88u, 0x0003),  // key on voices 0 and 1
      // Channel 4 uploads 32 words from RAM 0x8000 to sound RAM 0x2000.
      W(60000, 2, 0x1F801DA6u, 0x0400), W(60000, 4, 0x1F8010F0u, 0x076D4321u), W(60000, 4, 0x1F8010C0u, 0x8000),
      W(60000, 4, 0x1F8010C4u, 0x00020010u), W(60000, 4, 0x1F8010C8u, 0x01000201u),
      W(120000, 2, 0x1F801DAAu, 0xC000),  // interrupt acknowledged
      W(121000, 2, 0x1F801DAAu, 0xC040),
      W(160000, 2, 0x1F801D8Cu, 0x0001),  // key off voice 0
      R(170000, 2, 0x1F801DA8u),
  };
  s.insert(s.end(), voices.begin(), voices.end());
  return s;
}

// SIO: a pad poll (0x01 0x42 0x00 0x00 0x00) with the byte read and the IRQ
// acknowledged between bytes, then the port deselected; a second poll on
// the other port, where no pad answers.
std::vector<Access> sio_script() {
  std::vector<Access> s = {W(100, 2, 0x1F80104Eu, 0x0088), W(100, 2, 0x1F801048u, 0x000D),
                           W(100, 2, 0x1F80104Au, 0x1003)};
  const uint8_t bytes[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  uint64_t c = 1000;
  for (int port = 0; port < 2; ++port) {
    const uint32_t select = port ? 0x3003u : 0x1003u;
    s.push_back(W(c, 2, 0x1F80104Au, select));
    for (uint8_t b : bytes) {
      s.push_back(W(c, 1, 0x1F801040u, b));
      c += 2900;
      s.push_back(R(c, 1, 0x1F801040u));
      s.push_back(W(c, 2, 0x1F80104Au, select | 0x10));  // acknowledge
      c += 100;
    }
    s.push_back(W(c, 2, 0x1F80104Au, 0));
    c += 5000;
  }
  return s;
}

// MDEC: reset, the quant table by the CPU, a decode command whose
// parameters come by DMA channel 0 and whose output goes out by channel 1,
// a data-port read by the CPU.
std::vector<Access> mdec_script() {
  std::vector<Access> s = {W(100, 4, 0x1F801824u, 0x80000000u), W(100, 4, 0x1F801824u, 0x60000000u),
                           W(200, 4, 0x1F801820u, 0x40000001u)};
  for (int i = 0; i < 32; ++i) s.push_back(W(200, 4, 0x1F801820u, 0x01010101u * (1 + i % 4)));
  const std::vector<Access> rest = {
      W(1000, 4, 0x1F8010F0u, 0x076543A9u),
      W(1000, 4, 0x1F801820u, 0x3000000Cu),  // decode 12 parameter words
      W(1000, 4, 0x1F801080u, 0x9000), W(1000, 4, 0x1F801084u, 0x00020006u),
      W(1000, 4, 0x1F801088u, 0x01000201u),  // channel 0: 2 blocks of 6 words
      W(1000, 4, 0x1F801090u, 0xA000), W(1000, 4, 0x1F801094u, 0x00040020u),
      W(1000, 4, 0x1F801098u, 0x01000200u),  // channel 1: 4 blocks of 32 words
      R(30000, 4, 0x1F801820u), R(30000, 2, 0x1F801822u),
      W(40000, 4, 0x1F801824u, 0x80000000u),  // reset
  };
  s.insert(s.end(), rest.begin(), rest.end());
  return s;
}

// DMA: an ordering table cleared by channel 6, a GPU block upload by
// channel 2 (busy while the GPU queue is full), the table walked as a
// linked list, a channel 4 upload with its delayed completion, interrupts
// enabled, flagged and acknowledged in DICR.
std::vector<Access> dma_script() {
  return {
      W(100, 4, 0x1F8010F0u, 0x0FDDBB21u), W(100, 4, 0x1F8010F4u, 0x00FF0000u),  // all flags, master on
      W(100, 4, 0x1F801814u, 0x00000000u), W(100, 4, 0x1F801814u, 0x04000002u),
      W(200, 4, 0x1F8010E0u, 0x0000403Cu), W(200, 4, 0x1F8010E4u, 16), W(200, 4, 0x1F8010E8u, 0x11000002u),
      W(1000, 4, 0x1F8010A0u, 0x5000), W(1000, 4, 0x1F8010A4u, 0x00200003u), W(1000, 4, 0x1F8010A8u, 0x01000201u),
      W(3000, 4, 0x1F8010C0u, 0x8000), W(3000, 4, 0x1F8010C4u, 0x00040010u), W(3000, 4, 0x1F8010C8u, 0x01000201u),
      W(20000, 4, 0x1F8010F4u, 0x7FFF0000u),  // acknowledge the flags
      W(40000, 4, 0x1F8010A0u, 0x0000403Cu), W(40000, 4, 0x1F8010A4u, 0),
      W(40000, 4, 0x1F8010A8u, 0x01000401u),  // the linked list
      W(70000, 4, 0x1F8010F4u, 0x7FFF0000u),
      W(80000, 1, 0x1F8010F6u, 0x00),
  };
}

// GPU fill rectangles in RAM for the channel 2 upload.
std::vector<std::pair<uint32_t, uint32_t>> gpu_words() {
  std::vector<std::pair<uint32_t, uint32_t>> r;
  for (uint32_t i = 0; i < 32; ++i) {
    r.push_back({0x5000 + 12 * i, 0x02000000u | (0x1F * i)});
    r.push_back({0x5004 + 12 * i, (i * 8) | ((i * 4) << 16)});
    r.push_back({0x5008 + 12 * i, 0x00400040u});
  }
  return r;
}

std::vector<std::pair<uint32_t, uint32_t>> ramp(uint32_t base, uint32_t words, uint32_t seed) {
  std::vector<std::pair<uint32_t, uint32_t>> r;
  for (uint32_t i = 0; i < words; ++i) r.push_back({base + 4 * i, seed * (i + 1) ^ (i << 20)});
  return r;
}

std::vector<std::pair<uint32_t, uint32_t>> mdec_words() {
  std::vector<std::pair<uint32_t, uint32_t>> r;
  // Each block: a DC value then the end-of-block code.
  for (uint32_t i = 0; i < 12; ++i) r.push_back({0x9000 + 4 * i, 0xFE000000u | (0x0100u + 0x40u * i)});
  return r;
}

std::vector<FamilyCase> cases() {
  return {
      {"cdrom", PSX_READ_SYNC_CDROM, {{1, 0x1F801800u}, {1, 0x1F801803u}, {4, 0x1F801800u}}, cdrom_script(), {},
       1100000},
      {"spu",
       PSX_READ_SYNC_SPU,
       {{2, 0x1F801DAEu}, {2, 0x1F801C0Cu}, {2, 0x1F801C1Cu}, {2, 0x1F801D9Cu}, {4, 0x1F801DB8u},
        {2, 0x1F801E00u}, {2, 0x1F801C10u}, {2, 0x1F801DAAu}},
       spu_script(),
       ramp(0x8000, 128, 0x9E3779B9u),
       200000},
      {"sio", PSX_READ_SYNC_SIO, {{2, 0x1F801044u}, {4, 0x1F801044u}, {2, 0x1F80104Au}}, sio_script(), {}, 40000},
      // The pad's ACK as a timed pulse: its end clears the ACK status bit
      // between the port's events.
      {"sio, timed pad ACK",
       PSX_READ_SYNC_SIO,
       {{2, 0x1F801044u}, {4, 0x1F801044u}},
       sio_script(),
       {},
       40000,
       "octoshock-2.2.2-digital"},
      {"mdec", PSX_READ_SYNC_MDEC, {{4, 0x1F801824u}, {2, 0x1F801826u}, {1, 0x1F801827u}}, mdec_script(),
       mdec_words(), 60000},
      {"dma",
       PSX_READ_SYNC_DMA,
       {{4, 0x1F8010A8u}, {4, 0x1F8010A0u}, {4, 0x1F8010F4u}, {4, 0x1F8010E8u}, {4, 0x1F8010C8u},
        {2, 0x1F8010F6u}, {1, 0x1F8010ABu}, {4, 0x1F801088u}},
       dma_script(),
       gpu_words(),
       100000},
  };
}

std::string digest(uint32_t parts) { return psx_state_digest_hex(nullptr, parts); }

struct FamilyRun {
  std::vector<uint32_t> seen;
  std::set<uint32_t> first_register;  // the values the first polled register showed
  std::vector<std::string> checkpoints;  // the device digest after a full sync
  std::string end;                       // memories and devices at the end
  uint64_t reads = 0, full_syncs = 0;
  size_t rounds = 0;
};

// The whole machine brought up as a session does, with the demo disc.
void bring_up(CPUState &cpu) {
  kelvantor::test::boot_guest_machine(cpu, kelvantor::test::zero_bios_image().c_str());
  psx_device_ops_set(psx_device_ops_default());
  kelvantor::test::init_devices_in_session_order();
  sio_set_pad_connected(0, 1);  // a pad in port 1 answers the polls
  sio_set_pad_connected(1, 0);
  cdrom_init((std::string(KELVANTOR_BINARY_DIR) + "/demo/demo.cue").c_str());
}

// Charges between read rounds: one cycle (every cycle read), or uneven,
// with a stretch of up to a few thousand cycles after a round that wrote
// (past the events the writes brought near, which the deadline set before
// them does not know) and now and then.
uint32_t charge_for(bool every_cycle, uint32_t round, bool wrote) {
  if (every_cycle) return 1;
  uint32_t n = 1 + round % 7;
  if ((wrote && round % 2 == 0) || round % 97 == 0) n += 200 + (round % 11) * 400;
  return n;
}

FamilyRun run_family(const FamilyCase &fc, bool full_sync, bool every_cycle) {
  kelvantor::test::SavedEnv pad_ack("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
  if (fc.pad_ack_model)
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", fc.pad_ack_model, 1);
  else
    unsetenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
  CPUState cpu{};
  bring_up(cpu);
  for (const auto &[address, word] : fc.ram) psx_write_word(address, word);
  const int32_t default_sync = g_device_read_full_sync;
  g_device_read_full_sync = full_sync ? 1 : 0;
  FamilyRun r;
  size_t next = 0;
  bool wrote = false;
  for (uint32_t round = 0; psx_get_cycle_count() < fc.cycles; ++round) {
    // The polls come first: after a write, the next reads come only after
    // the next charge, which may pass the event the write brought near.
    psx_cyc_charge(charge_for(every_cycle, round, wrote));
    wrote = false;
    for (const Poll &p : fc.polls) r.seen.push_back(bus_read(p.width, p.address));
    r.first_register.insert(r.seen[r.seen.size() - fc.polls.size()]);
    r.seen.push_back(i_stat);
    for (; next < fc.script.size() && fc.script[next].cycle <= psx_get_cycle_count(); ++next) {
      const Access &a = fc.script[next];
      if (a.write) {
        bus_write(a.width, a.address, a.value);
        wrote = true;
      } else {
        r.seen.push_back(bus_read(a.width, a.address));
      }
    }
    if (round % 4096 == 4095) {
      psx_devices_mmio_sync();
      r.checkpoints.push_back(digest(PSX_DIGEST_DEVICES));
    }
    ++r.rounds;
  }
  r.reads = g_device_reads[fc.kind];
  r.full_syncs = g_device_read_full_syncs[fc.kind];
  psx_devices_mmio_sync();
  r.end = digest(PSX_DIGEST_RAM | PSX_DIGEST_SCRATCHPAD | PSX_DIGEST_VRAM | PSX_DIGEST_SPU_RAM |
                 PSX_DIGEST_DEVICES) +
          " cycle " + std::to_string(psx_get_cycle_count());
  g_device_read_full_sync = default_sync;
  cdrom_init("");
  psx_device_ops_set(nullptr);
  return r;
}

TEST(ReadSyncDeviceFamilies, ReadsSeeTheSameAsWithTheFullSyncAtEveryCycle) {
  for (const FamilyCase &fc : cases()) {
    for (const bool every_cycle : {true, false}) {
      SCOPED_TRACE(std::string(fc.name) + (every_cycle ? ", read at every cycle" : ", uneven charges"));
      const FamilyRun full = run_family(fc, true, every_cycle);
      const FamilyRun own = run_family(fc, false, every_cycle);
      ASSERT_EQ(own.seen.size(), full.seen.size());
      for (size_t i = 0; i < full.seen.size(); ++i)
        ASSERT_EQ(own.seen[i], full.seen[i]) << "value " << i << " of " << full.seen.size();
      EXPECT_EQ(own.checkpoints, full.checkpoints);
      EXPECT_EQ(own.end, full.end);
      // The run shows something: the family's registers moved, and its reads
      // mostly left the devices where they were.
      EXPECT_GT(full.first_register.size(), 1u) << "the first polled register never changed";
      EXPECT_EQ(full.full_syncs, full.reads);
      EXPECT_GE(own.reads, full.rounds * fc.polls.size());
      EXPECT_LT(own.full_syncs * 2, own.reads) << own.full_syncs << " of " << own.reads << " reads took the full sync";
    }
  }
}

// The devices' own checks: reads that take data refuse, and so does a
// controller whose open lid closes by itself.
TEST(ReadSyncDeviceFamilies, DeviceChecksRefuseReadsThatTakeDataOrWorkThatMovesWithoutAnEvent) {
  CPUState cpu{};
  bring_up(cpu);
  const PsxDeviceOps *d = psx_device_ops_default();
  struct Row {
    const char *what;
    int (*check)(uint32_t, uint64_t);
    uint32_t address;
    int quiet;
  };
  const Row rows[] = {
      {"CD-ROM status", d->cdrom_read_quiet_for, 0x1F801800u, 1},
      {"CD-ROM interrupt flag", d->cdrom_read_quiet_for, 0x1F801803u, 1},
      {"CD-ROM status mirror", d->cdrom_read_quiet_for, 0x1F80180Cu, 1},
      {"CD-ROM response FIFO", d->cdrom_read_quiet_for, 0x1F801801u, 0},
      {"CD-ROM data FIFO", d->cdrom_read_quiet_for, 0x1F801802u, 0},
      {"CD-ROM data FIFO mirror", d->cdrom_read_quiet_for, 0x1F80180Au, 0},
      {"MDEC status", d->mdec_read_quiet_for, 0x1F801824u, 1},
      {"MDEC status, high half", d->mdec_read_quiet_for, 0x1F801826u, 1},
      {"MDEC data", d->mdec_read_quiet_for, 0x1F801820u, 0},
      {"MDEC data, high half", d->mdec_read_quiet_for, 0x1F801822u, 0},
      {"DMA CHCR 2", d->dma_read_quiet_for, 0x1F8010A8u, 1},
      {"DICR", d->dma_read_quiet_for, 0x1F8010F4u, 1},
      {"SIO status", d->sio_read_quiet_for, 0x1F801044u, 1},
      {"SPU status", d->spu_read_quiet_for, 0x1F801DAEu, 1},
  };
  for (const Row &r : rows) {
    ASSERT_NE(r.check, nullptr) << r.what;
    EXPECT_EQ(r.check(r.address, 1000), r.quiet) << r.what;
  }
  // The lid opened by the tray: it closes by itself two seconds later.
  ASSERT_EQ(cdrom_route_tray_open(), 1);
  EXPECT_EQ(d->cdrom_read_quiet_for(0x1F801800u, 1), 0);
  EXPECT_EQ(d->cdrom_read_quiet_for(0x1F801803u, 1), 0);
  cdrom_init("");
  psx_device_ops_set(nullptr);
}

}  // namespace
