// The whole-machine state digest over memories and snapshot sections.
#include "state/state_digest.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cdrom/cdrom_snapshot.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/hash.h"
#include "core/interrupts.h"
#include "core/interrupt_snapshot.h"
#include "core/memory.h"
#include "core/precise_slice.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gr_backend.h"
#include "state/boot_state.h"

namespace {

void feed(PsxSha256Ctx &ctx, uint32_t tag, const void *data, uint64_t length) {
  psx_sha256_update(&ctx, &tag, 4);
  psx_sha256_update(&ctx, &length, 8);
  psx_sha256_update(&ctx, data, length);
}

template <typename Write>
void feed_section(PsxSha256Ctx &ctx, uint32_t tag, uint32_t bytes, Write write) {
  std::vector<uint8_t> buffer(bytes);
  write(buffer.data());
  feed(ctx, tag, buffer.data(), bytes);
}

}  // namespace

extern "C" void psx_state_digest_irq_record(uint8_t out[PSX_DIGEST_IRQ_RECORD_BYTES]) {
  const uint32_t words[3] = {i_stat, i_mask, interrupts_get_cycles_since_vblank()};
  std::memcpy(out, words, sizeof words);
}

extern "C" void psx_state_digest_timer_record(uint8_t out[PSX_DIGEST_TIMER_RECORD_BYTES]) {
  uint16_t values[3], targets[3];
  uint32_t modes[3], phases[3], remainders[3];
  timers_get_snapshot(values, modes, targets, phases, remainders);
  std::memcpy(out, values, 6);
  std::memcpy(out + 6, modes, 12);
  std::memcpy(out + 18, targets, 6);
  std::memcpy(out + 24, phases, 12);
  std::memcpy(out + 36, remainders, 12);
}

extern "C" int psx_state_digest(const CPUState *cpu, uint32_t parts, uint8_t out[32]) {
  if (!out || ((parts & PSX_DIGEST_CPU) && !cpu)) return 0;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  if (parts & PSX_DIGEST_RAM) feed(ctx, 0x100 | BS_SEC_RAM, memory_get_ram_ptr(), memory_get_ram_bytes());
  if (parts & PSX_DIGEST_SCRATCHPAD) feed(ctx, 0x100 | BS_SEC_SCRATCHPAD, memory_get_scratchpad_ptr(), 1024);
  if (parts & PSX_DIGEST_VRAM) {
    std::vector<uint16_t> vram(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, vram.data());
    feed(ctx, 0x100 | BS_SEC_VRAM, vram.data(), vram.size() * 2);
  }
  if (parts & PSX_DIGEST_SPU_RAM) feed(ctx, 0x100 | BS_SEC_SPU_RAM, spu_get_ram_ptr(), spu_get_ram_bytes());
  if (parts & PSX_DIGEST_CPU) {
    uint8_t section[592];
    boot_state_encode_cpu(cpu, dirty_ram_checkpoint_pc(cpu->pc), section);
    feed(ctx, 0x100 | BS_SEC_CPU, section, sizeof section);
  }
  if (parts & PSX_DIGEST_DEVICES) {
    feed_section(ctx, BS_SEC_IRQ, PSX_DIGEST_IRQ_RECORD_BYTES, psx_state_digest_irq_record);
    feed_section(ctx, BS_SEC_TIMERS, PSX_DIGEST_TIMER_RECORD_BYTES, psx_state_digest_timer_record);
    feed_section(ctx, BS_SEC_GPU, gpu_snapshot_bytes(), gpu_snapshot_write);
    feed_section(ctx, BS_SEC_SPU, spu_snapshot_bytes(), [](uint8_t *d) { spu_snapshot_write(d); });
    feed_section(ctx, BS_SEC_CDROM, cdrom_snapshot_bytes(), cdrom_snapshot_write);
    feed_section(ctx, BS_SEC_DMA, dma_snapshot_bytes(), [](uint8_t *d) { dma_snapshot_write(d); });
    feed_section(ctx, BS_SEC_SIO, sio_snapshot_bytes(), sio_snapshot_write);
    feed_section(ctx, BS_SEC_MDEC, mdec_snapshot_bytes(), mdec_snapshot_write);
    feed_section(ctx, BS_SEC_CD_AUDIO, spu_cd_snapshot_bytes(), spu_cd_snapshot_write);
    // The SIO progress marks (bytes 20 to 31) are taken afresh after every
    // restore by design, so they are left out. A handler-exit cooldown that
    // has already passed (bytes 32 to 39) acts as none (the next check drops
    // it, a restore clears it), so it counts as none.
    feed_section(ctx, BS_SEC_IRQ_TIMING, interrupts_timing_wire_bytes(), [](uint8_t *d) {
      interrupts_timing_wire_write(d);
      std::memset(d + 20, 0, 12);
      uint64_t cooldown_until;
      std::memcpy(&cooldown_until, d + 32, 8);
      if (cooldown_until <= psx_get_cycle_count()) std::memset(d + 32, 0, 8);
    });
  }
  psx_sha256_final(&ctx, out);
  return 1;
}

std::string psx_state_digest_hex(const CPUState *cpu, uint32_t parts) {
  uint8_t d[32];
  if (!psx_state_digest(cpu, parts, d)) return {};
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 64);
}
