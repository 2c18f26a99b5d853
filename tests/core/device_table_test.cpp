// The table the bus and the device service call through: in place before any
// static constructor runs, every entry the real device's own function, and
// register traffic through it landing in the real devices.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cdrom/cdrom.h"
#include "core/cpu_state.h"
#include "core/device_ops.h"
#include "devices/device_table.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/source_gpu_runtime.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "support/machine_boot.h"

namespace {

// Read during static initialisation: a table put in place by a constructor
// of its own might not be there yet.
const PsxDeviceOps *const g_table_at_static_init = g_psx_devices;

class DeviceTable : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_device_ops_set(nullptr);
    kelvantor::test::boot_guest_machine(cpu_, kelvantor::test::zero_bios_image().c_str());
    kelvantor::test::init_devices_in_session_order();
    cdrom_init("");
  }
  void TearDown() override { psx_device_ops_set(nullptr); }

  CPUState cpu_{};
};

TEST_F(DeviceTable, RealTableIsInPlaceBeforeStaticConstructorsAndAfterARestore) {
  EXPECT_EQ(g_table_at_static_init, &psx_device_table);
  EXPECT_EQ(psx_device_ops_default(), &psx_device_table);
  PsxDeviceOps other = psx_device_table;
  EXPECT_EQ(psx_device_ops_set(&other), &psx_device_table) << "set returns the table it replaces";
  EXPECT_EQ(g_psx_devices, &other);
  EXPECT_EQ(psx_device_ops_set(nullptr), &other);
  EXPECT_EQ(g_psx_devices, &psx_device_table) << "null restores the real devices";
}

// Entries of one signature (the advance and cycles-to-interrupt pairs, the
// read checks) could be swapped without the compiler noticing.
TEST_F(DeviceTable, EveryPlainEntryIsTheDevicesOwnFunction) {
  const PsxDeviceOps &d = psx_device_table;
  struct Row {
    const char *entry;
    const void *in_table;
    const void *device;
  };
#define KV_ROW(name) \
  { #name, reinterpret_cast < const void *>(d.name), reinterpret_cast < const void *>(&name) }
  const Row rows[] = {
      KV_ROW(sio_read),
      KV_ROW(sio_write),
      KV_ROW(sio_tick),
      KV_ROW(sio_card_handoff_on_imask),
      KV_ROW(dma_read),
      KV_ROW(dma_write),
      KV_ROW(dma_write_masked),
      KV_ROW(timers_read),
      KV_ROW(timers_write),
      KV_ROW(cdrom_read),
      KV_ROW(cdrom_write),
      KV_ROW(gpu_read_gpuread),
      KV_ROW(gpu_read_gpustat),
      KV_ROW(gpu_set_gp0_source),
      KV_ROW(gpu_write_gp0),
      KV_ROW(gpu_write_gp1),
      KV_ROW(sio_advance),
      KV_ROW(sio_cycles_to_irq_from),
      KV_ROW(cdrom_advance),
      KV_ROW(cdrom_cycles_to_irq_from),
      KV_ROW(source_gpu_runtime_advance),
      KV_ROW(source_gpu_runtime_cycles_to_event_from),
      KV_ROW(gpu_queue_service),
      KV_ROW(gpu_queue_cycles_to_event_from),
      KV_ROW(dma_advance),
      KV_ROW(dma_cycles_to_internal_event_from),
      KV_ROW(dma_cycles_to_deliverable_irq_from),
      KV_ROW(dma_cycles_to_irq_from),
      KV_ROW(timers_advance),
      KV_ROW(timers_cycles_to_irq_from),
      KV_ROW(gpu_vblank_tick),
      KV_ROW(gpu_video_standard_is_pal),
      KV_ROW(gpu_display_is_interlaced),
      KV_ROW(sio_get_seq),
      KV_ROW(sio_card_protocol_active),
      KV_ROW(sio_read_quiet_for),
      KV_ROW(dma_read_quiet_for),
      KV_ROW(cdrom_read_quiet_for),
      KV_ROW(mdec_read_quiet_for),
      KV_ROW(spu_read_quiet_for),
  };
#undef KV_ROW
  for (const Row &r : rows) EXPECT_EQ(r.in_table, r.device) << r.entry;
}

// A register written through the table reads back through the device's own
// function and through the table; the SPU keeps the low half of a word.
TEST_F(DeviceTable, RegisterWritesThroughTheTableReachTheRealDevices) {
  const PsxDeviceOps *d = g_psx_devices;
  struct Row {
    const char *what;
    void (*write)(uint32_t, uint32_t);
    uint32_t (*read)(uint32_t);
    uint32_t (*device_read)(uint32_t);
    uint32_t address;
    uint32_t value;
    uint32_t mask;
    uint32_t want;
  };
  const Row rows[] = {
      {"root counter 1 target", d->timers_write, d->timers_read, timers_read, 0x1F801118u, 0x1234u, 0xFFFFu, 0x1234u},
      {"DMA control", d->dma_write, d->dma_read, dma_read, 0x1F8010F0u, 0x01234567u, 0xFFFFFFFFu, 0x01234567u},
      {"SPU voice 0 start address", d->spu_write, d->spu_read, [](uint32_t a) { return uint32_t(spu_read(a)); },
       0x1F801C06u, 0xABCD0246u, 0xFFFFFFFFu, 0x0246u},
      {"CD-ROM index", d->cdrom_write, d->cdrom_read, cdrom_read, 0x1F801800u, 2u, 3u, 2u},
  };
  for (const Row &r : rows) {
    r.write(r.address, r.value);
    EXPECT_EQ(r.device_read(r.address) & r.mask, r.want) << r.what;
    EXPECT_EQ(r.read(r.address) & r.mask, r.want) << r.what;
  }
  d->spu_write(0x1F801DAAu, 0xFFFFC000u);
  EXPECT_EQ(spu_ctrl_read(), 0xC000u) << "SPU control through the table";
  EXPECT_EQ(d->spu_ctrl_read(), 0xC000u);
  // MDEC: data-in requests enabled through the table show in the status.
  const uint32_t data_in_request = 1u << 28;
  ASSERT_EQ(mdec_read(0x1F801824u) & data_in_request, 0u);
  d->mdec_write(0x1F801824u, 1u << 30);
  EXPECT_NE(mdec_read(0x1F801824u) & data_in_request, 0u);
  EXPECT_EQ(d->mdec_read(0x1F801824u), mdec_read(0x1F801824u));
}

TEST_F(DeviceTable, GpuCommandsThroughTheTableReachTheRealGpu) {
  const PsxDeviceOps *d = g_psx_devices;
  d->gpu_write_gp0(0xE100000Fu);  // draw mode: texture page x base 15
  EXPECT_EQ(gpu_read_gpustat() & 0xFu, 0xFu);
  d->gpu_write_gp1(0x08000008u);  // display mode: PAL
  EXPECT_EQ(gpu_video_standard_is_pal(), 1);
  EXPECT_EQ(d->gpu_video_standard_is_pal(), 1);
  EXPECT_EQ(d->gpu_read_gpustat(), gpu_read_gpustat());
  d->gpu_write_gp1(0x08000000u);
  EXPECT_EQ(d->gpu_video_standard_is_pal(), 0);
}

}  // namespace
