// A machine brought up on a zero BIOS with its devices busy (a GPU upload in
// flight, CD-ROM parameters and a queued response), and genuine snapshots of
// it: what the snapshot readers' fuzz targets mutate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "state/boot_state.h"

namespace busy_machine {

constexpr uint32_t kEntry = 0x80010000u;

// A snapshot of `cpu` (raw or compressed); aborts when none can be taken.
inline std::vector<uint8_t> take(CPUState *cpu, uint32_t bios, bool raw) {
  uint8_t *data = nullptr;
  size_t size = 0;
  const int ok = raw ? boot_state_save_buffer_raw(cpu, bios, kEntry, &data, &size)
                     : boot_state_save_buffer(cpu, bios, kEntry, &data, &size);
  if (!ok) {
    std::fprintf(stderr, "fuzz: cannot take a genuine snapshot\n");
    std::abort();
  }
  std::vector<uint8_t> out(data, data + size);
  std::free(data);
  return out;
}

// Brings the machine up busy, `cpu` at the entry point; the BIOS checksum.
inline uint32_t bring_up(CPUState *cpu) {
  const char *work = std::getenv("KELVANTOR_FUZZ_WORK");
  const std::string bios = std::string(work && *work ? work : "/tmp") + "/zero_bios.bin";
  if (FILE *f = std::fopen(bios.c_str(), "wb")) {
    static const std::vector<uint8_t> zeros(512 * 1024);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  }
  memory_init(bios.c_str());
  psx_cycle_count = 1000000;
  gr_set_backend(0);
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  spu_init();
  cdrom_init("");
  // Busy devices: a VRAM upload half sent, CD-ROM parameters and a command.
  for (uint32_t w : {0xA0000000u, (20u << 16) | 40u, (3u << 16) | 5u, 0x12345678u}) gpu_write_gp0(w);
  cdrom_write(0x1F801800u, 0);
  cdrom_write(0x1F801802u, 0x12);
  cdrom_write(0x1F801802u, 0x34);
  cdrom_write(0x1F801801u, 0x01);  // Getstat
  cpu->pc = kEntry;
  cpu->gpr[29] = 0x801FFF00u;
  return memory_get_bios_checksum();
}

// The input's patches (u24 offset, u8 value) applied to a copy of `base`.
inline std::vector<uint8_t> patched(const std::vector<uint8_t> &base, const uint8_t *data, size_t size) {
  std::vector<uint8_t> out = base;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t offset = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
    if (!out.empty()) out[offset % out.size()] = data[i + 3];
  }
  return out;
}

}  // namespace busy_machine
