// Device services for plugins on a booted machine: uploads into SPU RAM
// through the SPU's DMA port and image uploads into VRAM, both read back,
// and the refusals that leave both untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "mods/kelvantor_plugin.h"
#include "support/guest_machine.h"

namespace {

constexpr uint32_t kSource = 0x80100000u;

void fill_ram(uint32_t address, uint32_t words, uint32_t seed) {
  for (uint32_t i = 0; i < words; ++i) psx_write_word(address + 4 * i, seed * 0x01010101u + i * 0x00020003u);
}

std::vector<uint8_t> spu_bytes(uint32_t offset, size_t length) {
  std::vector<uint8_t> out(length);
  EXPECT_EQ(spu_ram_peek(offset, out.data(), length), length);
  return out;
}

uint32_t dma_direction() { return (gpu_read_gpustat() >> 29) & 3u; }

class ModDeviceServices : public kelvantor::test::GuestMachineTest {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    gr_use_table(nullptr, 0);  // the software renderer on the GPU's VRAM
    gpu_init();
  }
};

TEST_F(ModDeviceServices, SpuUploadWritesTheTransferAddressAndFourWords) {
  fill_ram(kSource, 4, 0x11);
  const auto before_next = spu_bytes(0x1010, 8);
  ASSERT_EQ(psx_mod_spu_upload(0x1000, kSource, 16, 0), 1);
  EXPECT_EQ(spu_read(0x1F801DA6u), 0x200u);
  EXPECT_EQ((spu_ctrl_read() >> 4) & 3u, 2u) << "transfer mode stays DMA write";
  const auto got = spu_bytes(0x1000, 16);
  EXPECT_EQ(std::memcmp(got.data(), memory_get_ram_ptr() + (kSource & 0x1FFFFFu), 16), 0);
  EXPECT_EQ(spu_bytes(0x1010, 8), before_next) << "nothing past the 16 bytes";

  fill_ram(kSource, 2, 0x22);
  ASSERT_EQ(psx_mod_spu_upload(0x2000, kSource, 8, 1), 1);
  EXPECT_EQ((spu_ctrl_read() >> 4) & 3u, 0u) << "finish stops the transfer";
  EXPECT_EQ(std::memcmp(spu_bytes(0x2000, 8).data(), memory_get_ram_ptr() + (kSource & 0x1FFFFFu), 8), 0);
}

TEST_F(ModDeviceServices, SpuUploadRefusalsTouchNothing) {
  const uint32_t ram_end = 0x80000000u + memory_get_ram_bytes();
  struct Case {
    const char *what;
    uint32_t spu, source, count;
  } cases[] = {
      {"SPU address 0x1004", 0x1004, kSource, 16},
      {"count 6", 0x1000, kSource, 6},
      {"SPU address past SPU RAM", 0x80000, kSource, 16},
      {"more than 512 KiB", 0x0, kSource, 0x80004},
      {"unaligned source", 0x1000, kSource + 2, 16},
      {"KSEG2 source", 0x1000, 0xC0000000u, 16},
      {"runs past main RAM", 0x1000, ram_end - 8, 16},
      {"not main RAM", 0x1000, 0x1F800000u, 16},
  };
  fill_ram(kSource, 8, 0x33);
  const auto spu_before = spu_bytes(0, 0x80000);
  const uint16_t transfer = spu_read(0x1F801DA6u), control = spu_ctrl_read();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(psx_mod_spu_upload(c.spu, c.source, c.count, 0), 0);
  }
  EXPECT_EQ(spu_read(0x1F801DA6u), transfer);
  EXPECT_EQ(spu_ctrl_read(), control);
  EXPECT_TRUE(spu_bytes(0, 0x80000) == spu_before) << "SPU RAM changed";
  EXPECT_EQ(psx_mod_spu_upload(0x7FFF8, ram_end - 8, 8, 1), 1) << "last SPU block from the last RAM words";
}

// Draws a 4 x 1 fill right after an upload: it lands only when the upload
// sent exactly its own words.
void fill_marker() {
  gpu_write_gp0(0x020000FFu);
  gpu_write_gp0(500u << 16 | 16u);
  gpu_write_gp0(1u << 16 | 16u);
}

TEST_F(ModDeviceServices, LoadImageSendsTheImageWordsAndSetsTheDirection) {
  struct Case {
    int32_t x, y, width, height;
    uint32_t words;
    uint32_t direction;
  } cases[] = {{100, 200, 16, 1, 8, 0}, {300, 10, 8, 4, 16, 2}, {7, 7, 3, 3, 5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    fill_ram(kSource, c.words, uint32_t(c.width));
    ASSERT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.width, c.height, kSource), 1);
    const uint16_t *pixels = reinterpret_cast<const uint16_t *>(memory_get_ram_ptr() + (kSource & 0x1FFFFFu));
    for (int32_t row = 0; row < c.height; ++row)
      for (int32_t col = 0; col < c.width; ++col)
        ASSERT_EQ(gpu_vram_peek(uint32_t(c.x + col), uint32_t(c.y + row)), pixels[row * c.width + col])
            << col << "," << row;
    EXPECT_EQ(dma_direction(), c.direction);
    fill_marker();
    EXPECT_NE(gpu_vram_peek(16, 500), 0u) << "the GPU took the next command as a command";
    gpu_write_gp0(0x02000000u);
    gpu_write_gp0(500u << 16 | 16u);
    gpu_write_gp0(1u << 16 | 16u);
  }
}

TEST_F(ModDeviceServices, LoadImageRefusalsTouchNothing) {
  const uint32_t ram_end = 0x80000000u + memory_get_ram_bytes();
  struct Case {
    const char *what;
    int32_t x, y, w, h;
    uint32_t source;
  } cases[] = {
      {"x 1024", 1024, 0, 4, 4, kSource},     {"y 512", 0, 512, 4, 4, kSource},
      {"width 0", 0, 0, 0, 4, kSource},       {"width 1025", 0, 0, 1025, 1, kSource},
      {"height 513", 0, 0, 1, 513, kSource},  {"negative x", -1, 0, 4, 4, kSource},
      {"unaligned", 0, 0, 4, 4, kSource + 2}, {"KSEG2", 0, 0, 4, 4, 0xC0000000u},
      {"too few RAM bytes", 0, 0, 4, 4, ram_end - 4},
  };
  fill_ram(kSource, 16, 0x44);
  const uint32_t status = gpu_read_gpustat();
  std::vector<uint16_t> before(1024 * 512);
  for (uint32_t i = 0; i < before.size(); ++i) before[i] = gpu_vram_peek(i % 1024, i / 1024);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, c.source), 0);
  }
  EXPECT_EQ(gpu_read_gpustat(), status);
  size_t changed = 0;
  for (uint32_t i = 0; i < before.size(); ++i) changed += gpu_vram_peek(i % 1024, i / 1024) != before[i];
  EXPECT_EQ(changed, 0u);
}

TEST_F(ModDeviceServices, QueriesPassThrough) {
  EXPECT_EQ(psx_mod_spu_sample_bank_epoch(), spu_sample_bank_epoch());
  EXPECT_EQ(psx_mod_spu_private_voice_active(), 0u);
  EXPECT_EQ(psx_mod_spu_bind_voice_bank(24, 0), 0) << "voice out of range";
  std::vector<uint8_t> adpcm(32, 0);
  adpcm[17] = 0x01;  // end flag of the second block
  ASSERT_EQ(psx_mod_spu_sample_bank(3, adpcm.data(), uint32_t(adpcm.size())), 1);
  EXPECT_EQ(psx_mod_spu_sample_bank(3, adpcm.data(), uint32_t(adpcm.size())), 1) << "identical again";
  adpcm[4] = 9;
  EXPECT_EQ(psx_mod_spu_sample_bank(3, adpcm.data(), uint32_t(adpcm.size())), 0) << "different data";
}

}  // namespace
