// The I/O window: every register row at every width against recording
// devices, the interrupt registers' lane rules, the mask trace, the
// memory-control snapshot section and the guest TTY.
#include <cstring>
#include <string>

#include "core/cycles.h"
#include "core/interpreter.h"
#include "core/mod_arena.h"
#include "core_fixture.h"

using namespace core_test;

namespace {

constexpr uint32_t kDev = 0x87654321u;

class Io : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fakes().read_value = kDev;
  }
};

uint32_t rd(uint32_t a, int w) { return w == 4 ? mmio_read32(a) : w == 2 ? mmio_read16(a) : mmio_read8(a); }
void wr(uint32_t a, uint32_t v, int w) {
  if (w == 4)
    mmio_write32(a, v);
  else if (w == 2)
    mmio_write16(a, v);
  else
    mmio_write8(a, v);
}

struct IoRead {
  uint32_t address;
  int width;
  uint32_t expect;
  std::vector<DevCall> calls;
  int openbus;  // open-bus reads counted
};

TEST_F(Io, DeviceReadsFollowTheMapAtEveryWidth) {
  const IoRead cases[] = {
      {0x1F801044u, 4, kDev, {{"sio_read", 0x1F801044u, 0, 0}}, 0},
      {0x1F80104Au, 2, 0x4321u, {{"sio_read", 0x1F80104Au, 0, 0}}, 0},
      {0x1F801041u, 1, 0x21u, {{"sio_read", 0x1F801040u, 0, 0}}, 0},
      {0x1F801051u, 1, 0u, {}, 1},
      {0x1F8010F4u, 4, kDev, {{"dma_read", 0x1F8010F4u, 0, 0}}, 0},
      {0x1F8010F6u, 2, 0x8765u, {{"dma_read", 0x1F8010F4u, 0, 0}}, 0},
      {0x1F8010F7u, 1, 0x87u, {{"dma_read", 0x1F8010F4u, 0, 0}}, 0},
      {0x1F801104u, 4, kDev, {{"timers_read", 0x1F801104u, 0, 0}}, 0},
      {0x1F801106u, 2, 0x4321u, {{"timers_read", 0x1F801106u, 0, 0}}, 0},
      {0x1F801105u, 1, 0u, {}, 1},
      {0x1F801804u, 4, kDev, {{"cdrom_read", 0x1F801800u, 0, 0}}, 0},
      {0x1F801800u, 2, 0u, {}, 1},
      {0x1F80180Bu, 1, 0x21u, {{"cdrom_read", 0x1F801803u, 0, 0}}, 0},
      {0x1F801810u, 4, kDev, {{"gpu_read_gpuread", 0, 0, 0}}, 0},
      {0x1F801810u, 2, 0u, {}, 1},
      {0x1F801811u, 1, 0u, {}, 1},
      {0x1F801814u, 4, kDev, {{"gpu_read_gpustat", 0, 0, 0}}, 0},
      {0x1F801816u, 2, 0u, {}, 1},
      {0x1F801824u, 4, kDev, {{"mdec_read", 0x1F801824u, 0, 0}}, 0},
      {0x1F801826u, 2, 0x8765u, {{"mdec_read", 0x1F801824u, 0, 0}}, 0},
      {0x1F801821u, 1, 0x43u, {{"mdec_read", 0x1F801820u, 0, 0}}, 0},
      {0x1F801C00u, 4, kDev, {{"spu_read", 0x1F801C00u, 0, 0}}, 0},
      {0x1F801DAAu, 2, 0x4321u, {{"spu_read", 0x1F801DAAu, 0, 0}}, 0},
      {0x1F801DABu, 1, 0u, {}, 1},
      // Expansion region 2: nothing answers, the bus floats high.
      {0x1F802000u, 4, 0xFFFFFFFFu, {}, 0},
      {0x1F802000u, 2, 0xFFFFu, {}, 0},
      {0x1F802041u, 1, 0xFFu, {}, 0},
      {0x1F801064u, 4, 0u, {}, 1},
      {0x1F801078u, 4, 0u, {}, 1},
      {0x1F801130u, 4, 0u, {}, 1},
      {0x1F801818u, 4, 0u, {}, 1},
      {0x1F801828u, 4, 0u, {}, 1},
      {0x1F803000u, 1, 0xFFu, {}, 0},
  };
  for (const auto &c : cases) {
    fakes().calls.clear();
    uint64_t ob = g_io_openbus_reads;
    uint64_t count = g_mmio_access_count;
    EXPECT_EQ(rd(c.address, c.width), c.expect) << std::hex << c.address << " w" << c.width;
    EXPECT_EQ(fakes().calls, c.calls) << std::hex << c.address << " w" << c.width;
    EXPECT_EQ(g_io_openbus_reads - ob, uint64_t(c.openbus)) << std::hex << c.address;
    EXPECT_EQ(g_mmio_access_count - count, 1u);
  }
}

struct IoWrite {
  uint32_t address;
  int width;
  uint32_t value;
  std::vector<DevCall> calls;
  int openbus;
};

TEST_F(Io, DeviceWritesFollowTheMapAtEveryWidth) {
  const IoWrite cases[] = {
      {0x1F801048u, 4, 0xCAFE0001u, {{"sio_write", 0x1F801048u, 0xCAFE0001u, 0}}, 0},
      {0x1F80104Au, 2, 0x1234u, {{"sio_write", 0x1F80104Au, 0x1234u, 0}}, 0},
      {0x1F80104Bu, 1, 0xABu, {{"sio_write", 0x1F801048u, 0xABu, 0}}, 0},
      {0x1F8010F0u, 4, 0x00FFFFFFu, {{"dma_write", 0x1F8010F0u, 0x00FFFFFFu, 0}}, 0},
      // A narrow store to a 32-bit DMA register writes the whole bus word:
      // the source register moved to the lane, zeros below it.
      {0x1F8010F2u, 2, 0x1234u, {{"dma_write", 0x1F8010F0u, 0x12340000u, 0}}, 0},
      {0x1F8010F1u, 1, 0xABu, {{"dma_write", 0x1F8010F0u, 0xAB00u, 0}}, 0},
      {0x1F8010A5u, 1, 0x123456ABu, {{"dma_write", 0x1F8010A4u, 0x3456AB00u, 0}}, 0},
      {0x1F8010A6u, 2, 0x9876ABCDu, {{"dma_write", 0x1F8010A4u, 0xABCD0000u, 0}}, 0},
      {0x1F801108u, 4, 0x55u, {{"timers_write", 0x1F801108u, 0x55u, 0}}, 0},
      {0x1F80110Au, 2, 0x1234u, {{"timers_write", 0x1F80110Au, 0x1234u, 0}}, 0},
      {0x1F801109u,
       1,
       0xABu,
       {{"timers_read", 0x1F801108u, 0, 0}, {"timers_write", 0x1F801108u, 0x8765AB21u, 0}},
       0},
      {0x1F801804u, 4, 0x19u, {{"cdrom_write", 0x1F801800u, 0x19u, 0}}, 0},
      {0x1F801802u, 2, 0x19u, {}, 1},
      {0x1F80180Au, 1, 0x1Fu, {{"cdrom_write", 0x1F801802u, 0x1Fu, 0}}, 0},
      {0x1F801810u,
       4,
       0xE1000000u,
       {{"gpu_set_gp0_source", 0x1F801810u, 0, 0}, {"gpu_write_gp0", 0, 0xE1000000u, 0}},
       0},
      {0x1F801810u, 2, 0x1u, {}, 1},
      {0x1F801814u, 4, 0x08000001u, {{"gpu_write_gp1", 0, 0x08000001u, 0}}, 0},
      {0x1F801814u, 1, 0x1u, {}, 1},
      {0x1F801820u, 4, 0x30000000u, {{"mdec_write", 0x1F801820u, 0x30000000u, 0}}, 0},
      // the MDEC ports take the bus word; the data port is never read (a
      // read would take an output word)
      {0x1F801826u, 2, 0x1234u, {{"mdec_write", 0x1F801824u, 0x12340000u, 0}}, 0},
      {0x1F801822u, 1, 0xABu, {{"mdec_write", 0x1F801820u, 0x00AB0000u, 0}}, 0},
      {0x1F801D80u, 4, 0x3FFFu, {{"spu_write", 0x1F801D80u, 0x3FFFu, 0}}, 0},
      {0x1F801D82u, 2, 0x3FFFu, {{"spu_write", 0x1F801D82u, 0x3FFFu, 0}}, 0},
      {0x1F801D82u, 1, 0x3Fu, {}, 1},
      {0x1F802041u, 1, 0x3Fu, {}, 0},
      {0x1F802040u, 4, 0x3Fu, {}, 0},
      {0x1F802040u, 2, 0x3Fu, {}, 1},
      {0x1F801068u, 4, 1u, {}, 1},
      {0x1F801140u, 2, 1u, {}, 1},
  };
  for (const auto &c : cases) {
    fakes().calls.clear();
    uint64_t ob = g_io_openbus_writes;
    wr(c.address, c.value, c.width);
    EXPECT_EQ(fakes().calls, c.calls) << std::hex << c.address << " w" << c.width;
    EXPECT_EQ(g_io_openbus_writes - ob, uint64_t(c.openbus)) << std::hex << c.address;
  }
}

TEST_F(Io, RelocatedBiosSendLoopTagsGp0WordsWithTheirPacket) {
  debug_cpu_ptr = &cpu;
  cpu.gpr[4] = 0x80100010u;
  g_debug_last_store_pc = 0x80050B1Cu;
  std::memcpy(memory_get_ram_ptr() + 0x50B1C, memory_get_bios_ptr() + 0x38B1C, 4);
  mmio_write32(0x1F801810u, 0x01000000u);  // not the SCPH-1001 image: a plain CPU word
  psx_bios_image.crc32 = psx_known_bios_images[0].crc32;
  mmio_write32(0x1F801810u, 0x02000000u);
  debug_cpu_ptr = nullptr;
  mmio_write32(0x1F801810u, 0x03000000u);  // no bound CPU: a plain CPU word again
  std::vector<DevCall> expect = {
      {"gpu_set_gp0_source", 0x1F801810u, 0, 0}, {"gpu_write_gp0", 0, 0x01000000u, 0},
      {"gpu_set_gp0_source", psx_gpu_packet_key(0x8010000Cu), 0, 0},
      {"gpu_write_gp0", 0, 0x02000000u, 0},
      {"gpu_set_gp0_source", 0x1F801810u, 0, 0}, {"gpu_write_gp0", 0, 0x03000000u, 0}};
  EXPECT_EQ(fakes().calls, expect);
}

TEST_F(Io, CoreRegistersStoreAndMergeLanes) {
  const uint64_t openbus = g_io_openbus_reads + g_io_openbus_writes;
  for (uint32_t base : {0x1F801000u, 0x1F80103Cu, 0x1F801060u}) {
    mmio_write32(base, 0xAABBCCDDu);
    EXPECT_EQ(mmio_read32(base), 0xAABBCCDDu);
    EXPECT_EQ(mmio_read16(base + 2), 0xAABBu);
    EXPECT_EQ(mmio_read8(base + 1), 0xCCu);
    mmio_write16(base + 2, 0x1122u);
    EXPECT_EQ(mmio_read32(base), 0x1122CCDDu);
    mmio_write8(base + 1, 0x33u);
    EXPECT_EQ(mmio_read32(base), 0x112233DDu);
  }
  EXPECT_TRUE(fakes().calls.empty());
  EXPECT_EQ(g_io_openbus_reads + g_io_openbus_writes, openbus);
}

TEST_F(Io, InterruptStatusReadTicksTheSioOutsideRenderPasses) {
  i_stat = 0x00000405u;
  EXPECT_EQ(mmio_read32(0x1F801070u), 0x405u);
  EXPECT_EQ(mmio_read16(0x1F801072u), 0u);
  EXPECT_EQ(mmio_read8(0x1F801071u), 0x04u);
  std::vector<DevCall> ticks(3, DevCall{"sio_tick", 0, 0, 0});
  EXPECT_EQ(fakes().calls, ticks);
  fakes().calls.clear();
  g_psx_render_pass_active = 1;
  EXPECT_EQ(mmio_read32(0x1F801070u), 0x405u);
  EXPECT_EQ(mmio_read32(0x1F801040u), 0u);  // device read refused inside a pass
  EXPECT_EQ(mmio_read32(0x1F801814u), kDev);
  g_psx_render_pass_active = 0;
  std::vector<DevCall> only_gpu = {{"gpu_read_gpustat", 0, 0, 0}};
  EXPECT_EQ(fakes().calls, only_gpu);
}

TEST_F(Io, AcknowledgeClearsOnlyWrittenZerosOfTheLowElevenBits) {
  struct Ack {
    uint32_t before;
    uint32_t address;
    int width;
    uint32_t value;
    uint32_t after;
    uint64_t vblank_acks;
  };
  const Ack cases[] = {
      {0x401, 0x1F801070u, 4, 0xFFFFFFFEu, 0x400, 1},
      {0x401, 0x1F801070u, 4, 0xFFFFFFFFu, 0x401, 0},
      {0x7FF, 0x1F801072u, 2, 0x0000u, 0x7FF, 0},
      {0x7FF, 0x1F801070u, 2, 0x0000u, 0x000, 1},
      {0x7FF, 0x1F801071u, 1, 0x00u, 0x0FF, 0},
      {0x7FF, 0x1F801070u, 1, 0xFEu, 0x7FE, 1},
      {0xFFFFFFFF, 0x1F801070u, 4, 0u, 0xFFFFF800u, 1},
  };
  for (const auto &c : cases) {
    i_stat = c.before;
    uint64_t acks = g_vblank_ack_count;
    wr(c.address, c.value, c.width);
    EXPECT_EQ(i_stat, c.after) << std::hex << c.address << " " << c.value;
    EXPECT_EQ(g_vblank_ack_count - acks, c.vblank_acks);
  }
}

TEST_F(Io, MaskStoresTakeTheWholeBusWordAndKeepElevenBits) {
  struct Mask {
    uint32_t before;
    uint32_t address;
    int width;
    uint32_t value;
    uint32_t after;
  };
  const Mask cases[] = {
      {0x001, 0x1F801074u, 1, 0x80u, 0x080},
      {0x7FF, 0x1F801075u, 1, 0x00u, 0x000},
      {0x0FF, 0x1F801076u, 2, 0xFFFFu, 0x000},
      {0x000, 0x1F801075u, 1, 0x0305u, 0x500},
      {0x000, 0x1F801074u, 2, 0xFFFFu, 0x7FF},
      {0x000, 0x1F801074u, 4, 0xFFFFFFFFu, 0x7FF},
  };
  for (const auto &c : cases) {
    i_mask = c.before;
    fakes().calls.clear();
    wr(c.address, c.value, c.width);
    EXPECT_EQ(i_mask, c.after) << std::hex << c.address;
    std::vector<DevCall> handoff = {{"sio_card_handoff_on_imask", c.before, c.after, 0}};
    EXPECT_EQ(fakes().calls, handoff);
  }
}

TEST_F(Io, MaskTraceRecordsBitSevenEdgesAndWraps) {
  i_mask = 0x001;
  uint32_t set0 = memory_get_imask_bit7_set_count();
  uint32_t clr0 = memory_get_imask_bit7_clear_count();
  int idx0 = 0, count0 = 0;
  memory_get_imask_trace(&idx0, &count0);
  mmio_write8(0x1F801074u, 0x80u);
  EXPECT_EQ(memory_get_imask_bit7_set_count(), set0 + 1);
  int idx = 0, count = 0;
  const ImaskTraceRecord *ring = memory_get_imask_trace(&idx, &count);
  ASSERT_NE(ring, nullptr);
  const ImaskTraceRecord &r = ring[idx0];
  EXPECT_EQ(r.old_mask, 0x001u);
  EXPECT_EQ(r.new_mask, 0x080u);
  EXPECT_EQ(r.width, 8);
  EXPECT_EQ(r.bit7_set, 1);
  EXPECT_EQ(r.bit7_cleared, 0);
  EXPECT_EQ(count, count0 + 1);
  mmio_write32(0x1F801074u, 0);
  EXPECT_EQ(memory_get_imask_bit7_clear_count(), clr0 + 1);
  // Fill the ring once around: the record at idx0 is overwritten.
  for (int i = 0; i < 4095; ++i) mmio_write16(0x1F801074u, 0x5u);
  memory_get_imask_trace(&idx, &count);
  EXPECT_EQ(idx, (idx0 + 1) % 4096);
  EXPECT_EQ(ring[idx0].new_mask, 0x5u);
  EXPECT_EQ(ring[idx0].width, 16);
}

TEST_F(Io, MemoryControlSectionRoundTripsAndRefusesWrongLengths) {
  for (int i = 0; i < 16; ++i) mmio_write32(0x1F801000u + 4 * i, 0x01010101u * (i + 1));
  mmio_write32(0x1F801060u, 0xB88u);
  memory_set_cache_ctrl(0x1E988u);
  ASSERT_EQ(memory_control_snapshot_bytes(), 72u);
  uint8_t saved[72];
  memory_control_snapshot_write(saved);
  EXPECT_EQ(saved[64], 0x88);
  EXPECT_EQ(saved[68], 0x88);
  EXPECT_EQ(saved[69], 0xE9);
  memory_control_snapshot_write(nullptr);

  uint8_t other[72];
  std::memset(other, 0x5A, sizeof other);
  EXPECT_EQ(memory_control_snapshot_read(other, 71), 0);
  EXPECT_EQ(memory_control_snapshot_read(other, 73), 0);
  EXPECT_EQ(memory_control_snapshot_read(nullptr, 72), 0);
  uint8_t unchanged[72];
  memory_control_snapshot_write(unchanged);
  EXPECT_EQ(std::memcmp(saved, unchanged, 72), 0);

  EXPECT_EQ(memory_control_snapshot_read(other, 72), 1);
  EXPECT_EQ(mmio_read32(0x1F801000u), 0x5A5A5A5Au);
  EXPECT_EQ(memory_get_cache_ctrl(), 0x5A5A5A5Au);
  EXPECT_EQ(memory_control_snapshot_read(saved, 72), 1);
  uint8_t again[72];
  memory_control_snapshot_write(again);
  EXPECT_EQ(std::memcmp(saved, again, 72), 0);
}

TEST_F(Io, GuestTtyPrintsLinesAndKeepsTheNewestBytes) {
  psx_guest_tty_reset();
  ::testing::internal::CaptureStderr();
  for (const char *p = "hello\r\nworld\n"; *p; ++p) psx_guest_tty_putchar(*p);
  for (int i = 0; i < 300; ++i) psx_guest_tty_putchar('a' + i % 26);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string line256;
  for (int i = 0; i < 256; ++i) line256 += static_cast<char>('a' + i % 26);
  EXPECT_EQ(err, "tty: hello\ntty: world\ntty: " + line256 + "\n");
  ::testing::internal::CaptureStderr();
  psx_guest_tty_putchar('\n');
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.size(), std::string("tty: \n").size() + 44);

  psx_guest_tty_reset();
  for (int i = 0; i < 70000; ++i) psx_guest_tty_putchar(i & 0x7F ? (i & 0x7F) : 1);
  std::vector<uint8_t> buf(100000);
  uint64_t total = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(psx_guest_tty_snapshot(buf.data(), buf.size(), &total), 65536u);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(total, 70000u);
  EXPECT_EQ(buf[65535], 69999 & 0x7F);
  EXPECT_EQ(buf[0], (70000 - 65536) & 0x7F);
  EXPECT_EQ(psx_guest_tty_snapshot(buf.data(), 10, nullptr), 10u);
  EXPECT_EQ(buf[9], 69999 & 0x7F);
  psx_guest_tty_reset();
}

// A read the I/O window does not narrow, and every write (the narrowed
// reads are in read_sync_families_test.cpp).
TEST_F(Io, EveryAccessSyncsTheDevicesFirst) {
  psx_cyc_charge(10);  // the first charge services at once
  psx_cyc_charge(5);   // then charges wait in the batch
  EXPECT_EQ(g_psx_cyc_batch, 5u);
  EXPECT_EQ(psx_devices_synced_cycle(), 10u);
  mmio_read32(0x1F801000u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_devices_synced_cycle(), 15u);
  EXPECT_EQ(fakes().timers.time, 15u);
  psx_cyc_charge(5);
  mmio_write32(0x1F801814u, 0x04000000u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_devices_synced_cycle(), 20u);
  EXPECT_EQ(fakes().timers.time, 20u);
}

}  // namespace
