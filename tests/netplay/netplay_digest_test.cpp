// Netplay's CRC-32 state digests on a running machine: each core part
// against the bytes it covers, which parts move when one thing in the
// machine changes, the device digests against their sections, and the
// SPU registers-only switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom_snapshot.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/hash.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "netplay/netplay_digest.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;

// Bytes in memory order, for computing a CRC the long way.
struct Bytes {
  std::vector<uint8_t> b;
  void add(const void *p, size_t n) {
    const auto *c = static_cast<const uint8_t *>(p);
    b.insert(b.end(), c, c + n);
  }
  void add32(uint32_t v) { add(&v, 4); }
  uint32_t crc() const { return crc32_compute(b.data(), b.size()); }
};

template <typename Write>
std::vector<uint8_t> section(uint32_t bytes, Write write) {
  std::vector<uint8_t> s(bytes);
  write(s.data());
  return s;
}

class NetplayDigest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine = std::make_unique<MachineHarness>(kelvantor::test::test_disc_image("machine_scene"));
    ASSERT_FALSE(machine->run_frames(40).ended) << machine->tty();
  }
  static void TearDownTestSuite() { machine.reset(); }
  void SetUp() override { ASSERT_TRUE(machine); }
  static CPUState &cpu() { return machine->cpu(); }
  static std::unique_ptr<MachineHarness> machine;
};
std::unique_ptr<MachineHarness> NetplayDigest::machine;

TEST_F(NetplayDigest, ANullCpuRecordGivesSevenZeroParts) {
  uint32_t parts[NETPLAY_CORE_PARTS];
  std::memset(parts, 0xAA, sizeof parts);
  netplay_core_digest_parts(nullptr, parts);
  for (uint32_t p : parts) EXPECT_EQ(p, 0u);
  EXPECT_EQ(netplay_core_digest(nullptr), 0u);
}

TEST_F(NetplayDigest, EachCorePartIsTheCrcOfTheBytesItCovers) {
  const CPUState &c = cpu();
  uint32_t parts[NETPLAY_CORE_PARTS];
  netplay_core_digest_parts(&c, parts);

  Bytes cpu_bytes;
  cpu_bytes.add(c.gpr, 128);
  for (uint32_t v : {c.pc, c.hi, c.lo, c.cop0[12], c.cop0[13], c.cop0[14]}) cpu_bytes.add32(v);
  cpu_bytes.add(c.cp2_data, 128);
  cpu_bytes.add(c.cp2_ctrl, 128);
  EXPECT_EQ(parts[NETPLAY_CORE_CPU], cpu_bytes.crc());

  Bytes clk;
  const uint64_t cycles = psx_cycle_count;
  clk.add(&cycles, 8);
  for (uint32_t v : {i_stat, i_mask, interrupts_get_cycles_since_vblank()}) clk.add32(v);
  clk.add(g_psx_icache_tv, 4096);
  EXPECT_EQ(parts[NETPLAY_CORE_CLK], clk.crc());

  uint16_t values[3], targets[3];
  uint32_t modes[3], irq_words[3], remainders[3];
  timers_get_snapshot(values, modes, targets, irq_words, remainders);
  Bytes tim;
  tim.add(values, 6);
  tim.add(modes, 12);
  tim.add(targets, 6);
  tim.add(irq_words, 12);
  tim.add(remainders, 12);
  EXPECT_EQ(parts[NETPLAY_CORE_TIM], tim.crc());

  Bytes ram;
  ram.add(memory_low_ram_view(), 16);
  ram.add(memory_get_ram_ptr() + 16, memory_get_ram_bytes() - 16);
  EXPECT_EQ(parts[NETPLAY_CORE_RAM], ram.crc());

  const uint32_t words = dirty_ram_get_bitmap_word_count();
  Bytes dirty;
  for (uint32_t i = 0; i < words; ++i) dirty.add32(dirty_ram_get_bitmap_word(i));
  EXPECT_EQ(parts[NETPLAY_CORE_DIRTY], words ? dirty.crc() : 0u);

  // No title profile keeps a digest: mod is 0 and core covers five values.
  EXPECT_EQ(parts[NETPLAY_CORE_MOD], 0u);
  Bytes core;
  for (uint32_t i = 0; i < 5; ++i) core.add32(parts[i]);
  EXPECT_EQ(parts[NETPLAY_CORE_CORE], core.crc());
  EXPECT_EQ(netplay_core_digest(&c), parts[NETPLAY_CORE_CORE]);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_NE(parts[i], 0u) << "part " << i;
}

// One change at a time; exactly the listed parts move, and core with them.
TEST_F(NetplayDigest, AChangeMovesOnlyThePartThatCoversIt) {
  struct Case {
    const char *name;
    void (*change)(CPUState &);
    uint32_t part;
  };
  const Case cases[] = {
      {"PC", [](CPUState &c) { c.pc ^= 4; }, NETPLAY_CORE_CPU},
      {"status register", [](CPUState &c) { c.cop0[12] ^= 1; }, NETPLAY_CORE_CPU},
      {"GTE control register 31", [](CPUState &c) { c.cp2_ctrl[31] ^= 1; }, NETPLAY_CORE_CPU},
      {"instruction cache tag", [](CPUState &) { g_psx_icache_tv[77] ^= 2; }, NETPLAY_CORE_CLK},
      {"cycle counter", [](CPUState &) { psx_cycle_count ^= 1; }, NETPLAY_CORE_CLK},
      {"interrupt mask", [](CPUState &) { i_mask ^= 0x400; }, NETPLAY_CORE_CLK},
      {"RAM byte", [](CPUState &) { memory_get_ram_ptr()[0x1F0001] ^= 0x10; }, NETPLAY_CORE_RAM},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    CPUState c = cpu();
    uint32_t before[NETPLAY_CORE_PARTS], after[NETPLAY_CORE_PARTS];
    netplay_core_digest_parts(&c, before);
    k.change(c);
    netplay_core_digest_parts(&c, after);
    k.change(c);  // every change is its own undo
    for (uint32_t i = 0; i < NETPLAY_CORE_CORE; ++i) {
      if (i == k.part)
        EXPECT_NE(after[i], before[i]) << "part " << i;
      else
        EXPECT_EQ(after[i], before[i]) << "part " << i;
    }
    EXPECT_NE(after[NETPLAY_CORE_CORE], before[NETPLAY_CORE_CORE]);
    uint32_t again[NETPLAY_CORE_PARTS];
    netplay_core_digest_parts(&c, again);
    EXPECT_EQ(std::memcmp(again, before, sizeof again), 0) << "undone";
  }
}

TEST_F(NetplayDigest, DeviceDigestsAreTheCrcsOfTheirSections) {
  std::vector<uint8_t> gpu = section(gpu_snapshot_bytes(), gpu_snapshot_write);
  gpu_snapshot_mask_present_helpers(gpu.data(), uint32_t(gpu.size()));
  Bytes av;
  av.add(gpu.data(), gpu.size());
  av.add(gpu_get_vram(), 1024 * 512 * 2);
  EXPECT_EQ(netplay_av_digest(), av.crc());

  const auto cd = section(cdrom_snapshot_bytes(), cdrom_snapshot_write);
  EXPECT_EQ(netplay_cdrom_digest(), crc32_compute(cd.data(), cd.size()));
  const auto mdec = section(mdec_snapshot_bytes(), mdec_snapshot_write);
  EXPECT_EQ(netplay_mdec_digest(), crc32_compute(mdec.data(), mdec.size()));

  const auto spu = section(spu_snapshot_bytes(), [](uint8_t *d) { spu_snapshot_write(d); });
  const uint32_t regs = crc32_compute(spu.data(), spu.size());
  EXPECT_EQ(netplay_spu_regs_digest(), regs);
  KelvantorV4::netplay_digest_test::reset_spu_mode();
  unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
  Bytes spu_all;
  spu_all.add32(regs);
  spu_all.add(spu_get_ram_ptr(), spu_get_ram_bytes());
  EXPECT_EQ(netplay_spu_digest(), spu_all.crc());
  Bytes aux;
  aux.add32(spu_all.crc());
  aux.add32(netplay_mdec_digest());
  EXPECT_EQ(netplay_aux_digest(), aux.crc());

  // A VRAM pixel moves av alone.
  const uint32_t av0 = netplay_av_digest(), cd0 = netplay_cdrom_digest(), aux0 = netplay_aux_digest();
  gpu_get_vram()[1024 * 300 + 700] ^= 0x1234;
  EXPECT_NE(netplay_av_digest(), av0);
  EXPECT_EQ(netplay_cdrom_digest(), cd0);
  EXPECT_EQ(netplay_aux_digest(), aux0);
  gpu_get_vram()[1024 * 300 + 700] ^= 0x1234;
  EXPECT_EQ(netplay_av_digest(), av0);
}

// Only the exact value "1" leaves SPU RAM out of spu and aux, and says so once.
TEST_F(NetplayDigest, TheSpuRegistersOnlySwitchTakesOnlyExactlyOne) {
  struct Case {
    const char *value;
    bool regs_only;
  };
  const Case cases[] = {{"1", true}, {"1x", false}, {"2", false}, {"", false}, {nullptr, false}};
  uint8_t *spu_ram = spu_get_ram_ptr();
  ASSERT_NE(spu_ram, nullptr);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.value ? k.value : "(unset)");
    KelvantorV4::netplay_digest_test::reset_spu_mode();
    if (k.value)
      setenv("PSX_RB_SPU_DIG_REGS_ONLY", k.value, 1);
    else
      unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
    testing::internal::CaptureStderr();
    const uint32_t spu0 = netplay_spu_digest(), aux0 = netplay_aux_digest();
    spu_ram[0x40000] ^= 0x81;
    const uint32_t spu1 = netplay_spu_digest(), aux1 = netplay_aux_digest();
    spu_ram[0x40000] ^= 0x81;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(spu1 == spu0, k.regs_only);
    EXPECT_EQ(aux1 == aux0, k.regs_only);
    const std::string note =
        "kelvantor: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in spu/aux)\n";
    EXPECT_EQ(err, k.regs_only ? note : "");
  }
  unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
  KelvantorV4::netplay_digest_test::reset_spu_mode();
}

}  // namespace

namespace {

TEST_F(NetplayDigest, TheExtensionAndMasterDigestsCoverTheirComponents) {
  Bytes ext;
  for (uint32_t v : {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                     netplay_sio_digest()})
    ext.add32(v);
  EXPECT_EQ(netplay_baseline_ext_digest(), ext.crc());
  EXPECT_EQ(netplay_spad_digest(), crc32_compute(memory_get_scratchpad_ptr(), 1024));
  Bytes master;
  master.add32(netplay_core_digest(&cpu()));
  master.add32(netplay_cdrom_digest());
  EXPECT_EQ(netplay_master_digest(&cpu()), master.crc());
  EXPECT_EQ(netplay_master_digest(nullptr), 0u);

  // The SIO parts split the section at its part ends; the digest covers
  // everything up to the end of the pacing part.
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  const std::vector<uint8_t> sio = section(sio_snapshot_bytes(), [](uint8_t *d) { sio_snapshot_write(d); });
  ASSERT_EQ(ends[4], sio.size());
  uint32_t parts[5];
  netplay_sio_digest_parts(parts);
  uint32_t from = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(parts[i], crc32_compute(sio.data() + from, ends[i] - from)) << i;
    from = ends[i];
  }
  EXPECT_EQ(netplay_sio_digest(), crc32_compute(sio.data(), ends[3]));
  uint8_t *spad = memory_get_scratchpad_ptr();
  const uint32_t before = netplay_baseline_ext_digest();
  spad[100] ^= 1;
  EXPECT_NE(netplay_baseline_ext_digest(), before);
  spad[100] ^= 1;
}

TEST_F(NetplayDigest, CopiesForComparisonLeaveThePcOut) {
  CPUState a = cpu(), b = cpu();
  b.pc = a.pc + 8;
  CPUState ca{}, cb{};
  psx_netplay_rb_cpu_for_present_digest(&ca, &a);
  psx_netplay_rb_cpu_for_present_digest(&cb, &b);
  EXPECT_EQ(ca.pc, 0u);
  EXPECT_EQ(netplay_core_digest(&ca), netplay_core_digest(&cb));
  EXPECT_NE(netplay_core_digest(&a), netplay_core_digest(&b));
  psx_netplay_rb_cpu_for_present_digest(nullptr, &a);
  psx_netplay_rb_cpu_for_present_digest(&ca, nullptr);
}

}  // namespace
