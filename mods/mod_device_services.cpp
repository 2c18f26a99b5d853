// Device services for plugins: SPU sample banks, private voices and uploads
// into SPU RAM, CD-ROM reads completed from data a plugin holds in memory,
// and image uploads into VRAM. Everything that changes the machine refuses
// inside a host-output scope (the other netplay peers would not see it), and
// every address and length is checked before the machine is touched.
#include <cstdint>

#include "cdrom/cdrom.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_runtime.h"

namespace {

constexpr uint32_t kSpuTransferAddress = 0x1F801DA6u;
constexpr uint32_t kSpuControl = 0x1F801DAAu;
constexpr uint16_t kSpuTransferModeBits = 0x0030u;
constexpr uint16_t kSpuTransferDmaWrite = 0x0020u;

bool in_scope() { return mod_runtime_guest_changes_blocked(); }

// True when [source, source + bytes) of a guest address (KUSEG, KSEG0 or
// KSEG1) lies inside main RAM.
bool ram_block(uint32_t source, uint64_t bytes) {
  if (source > 0xBFFFFFFFu) return false;
  const uint32_t offset = source & 0x1FFFFFFFu;
  const uint64_t ram = memory_get_ram_bytes();
  return offset < ram && bytes <= ram - offset;
}

struct ResidentCopy {
  uint32_t address;
  const uint8_t *data;
  uint32_t bytes;
  uint32_t lba;
};

int copy_resident_sectors(void *context) {
  if (in_scope()) return 0;
  const auto *copy = static_cast<const ResidentCopy *>(context);
  return dma_host_cdrom_write(copy->address, copy->data, copy->bytes, int32_t(copy->lba));
}

}  // namespace

extern "C" {

// --- SPU ---

int psx_mod_spu_sample_bank(int bank, const void *adpcm, uint32_t length) {
  if (in_scope()) return 0;
  return spu_register_sample_bank(bank, adpcm, length);
}

uint32_t psx_mod_spu_sample_bank_epoch(void) { return spu_sample_bank_epoch(); }

int psx_mod_spu_bind_voice_bank(int voice, int bank) {
  if (in_scope()) return 0;
  return spu_bind_next_voice_bank(voice, bank);
}

int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t *registers, int loop_mode) {
  if (in_scope()) return 0;
  return spu_private_voice_play(voice, bank, registers, loop_mode);
}

void psx_mod_spu_private_voice_stop(uint32_t voice_mask) {
  if (in_scope()) return;
  spu_private_voice_stop(voice_mask);
}

int psx_mod_spu_private_voice_volume(int voice, int32_t left, int32_t right) {
  if (in_scope()) return 0;
  return spu_private_voice_volume(voice, uint16_t(left), uint16_t(right));
}

uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t source, uint32_t count, int finish) {
  if (in_scope() || (source & 3u) || (spu_address & 7u) || spu_address > 0x7FFFFu || count > 0x80000u ||
      (count & 3u) || !ram_block(source, count))
    return 0;
  spu_write(kSpuTransferAddress, uint16_t(spu_address / 8));
  const uint16_t control = spu_ctrl_read();
  spu_write(kSpuControl, uint16_t((control & ~kSpuTransferModeBits) | kSpuTransferDmaWrite));
  for (uint32_t i = 0; i < count; i += 4) spu_dma_write(psx_mod_read_word(source + i));
  if (finish) spu_write(kSpuControl, uint16_t(spu_ctrl_read() & ~kSpuTransferModeBits));
  return 1;
}

// --- Resident CD reads ---

int psx_mod_resident_cd_read(uint32_t address, const uint8_t *data, uint32_t lba, uint32_t count) {
  if (in_scope() || !data || (address & 3u) || count < 1 || count > 2097151u || lba > 0x7FFFFFFFu) return 0;
  const uint64_t bytes = uint64_t(count) * 2048;
  if (!ram_block(address, bytes)) return 0;
  ResidentCopy copy{address & 0x1FFFFFFFu, data, uint32_t(bytes), lba};
  return cdrom_resident_complete_read(int32_t(lba), int32_t(count), data + (bytes - 2048), copy_resident_sectors,
                                      &copy);
}

int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t *data) {
  if (in_scope() || !data || lba > 0x7FFFFFFFu) return 0;
  return cdrom_resident_feed_sector(int32_t(lba), data);
}

// --- VRAM upload ---

int psx_mod_psyq_load_image(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t source) {
  if (in_scope() || (source & 3u) || x < 0 || x >= 1024 || y < 0 || y >= 512 || width <= 0 || width > 1024 ||
      height <= 0 || height > 512)
    return 0;
  const uint32_t words = (uint32_t(width) * uint32_t(height) + 1) / 2;
  if (!ram_block(source & ~3u, uint64_t(words) * 4)) return 0;
  gpu_set_gp0_source(source);
  gpu_write_gp1(0x04000000u);
  gpu_write_gp0(0x01000000u);
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
  gpu_write_gp0(uint32_t(height) << 16 | uint32_t(width));
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t address = source + 4 * i;
    gpu_set_gp0_source(address);
    gpu_write_gp0(psx_mod_read_word(address));
  }
  gpu_set_gp0_source(0xFFFFFFFFu);
  if (width * height > 30) gpu_write_gp1(0x04000002u);
  return 1;
}

}  // extern "C"
