// Mutated whole-machine snapshots and CD-ROM sections. At start-up a machine
// is brought up on a zero BIOS with its devices in a busy state (a GPU
// upload in flight, CD-ROM parameters and a queued response), and genuine
// snapshots of it are taken: raw and compressed. Byte 0 of an input picks
// the base (bit 0: compressed; bit 1: the CD-ROM section alone; bit 7: the
// rest of the input is the bytes themselves); otherwise the rest is a list
// of patches (u24 offset, u8 value) on the base, so mutations reach every
// check. A refused snapshot must change nothing (digest compared); an
// accepted one must leave a machine that saves again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_snapshot.h"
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
#include "state/state_digest.h"

namespace {

CPUState s_cpu{};
std::vector<uint8_t> s_raw, s_packed, s_cdrom;
uint32_t s_bios = 0;
unsigned s_runs = 0;

std::vector<uint8_t> take(bool raw) {
  uint8_t *data = nullptr;
  size_t size = 0;
  const int ok = raw ? boot_state_save_buffer_raw(&s_cpu, s_bios, 0x80010000u, &data, &size)
                     : boot_state_save_buffer(&s_cpu, s_bios, 0x80010000u, &data, &size);
  if (!ok) {
    std::fprintf(stderr, "boot_state fuzz: cannot take a genuine snapshot\n");
    std::abort();
  }
  std::vector<uint8_t> out(data, data + size);
  std::free(data);
  return out;
}

void bring_up() {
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
  s_bios = memory_get_bios_checksum();
  // Busy devices: a VRAM upload half sent, CD-ROM parameters and a command.
  for (uint32_t w : {0xA0000000u, (20u << 16) | 40u, (3u << 16) | 5u, 0x12345678u}) gpu_write_gp0(w);
  cdrom_write(0x1F801800u, 0);
  cdrom_write(0x1F801802u, 0x12);
  cdrom_write(0x1F801802u, 0x34);
  cdrom_write(0x1F801801u, 0x01);  // Getstat
  s_cpu.pc = 0x80010000u;
  s_cpu.gpr[29] = 0x801FFF00u;
  s_raw = take(true);
  s_packed = take(false);
  s_cdrom.resize(cdrom_snapshot_bytes());
  cdrom_snapshot_write(s_cdrom.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (s_raw.empty()) bring_up();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> input;
  if (mode & 0x80) {
    input.assign(data + 1, data + size);
  } else {
    input = (mode & 2) ? s_cdrom : ((mode & 1) ? s_packed : s_raw);
    for (size_t i = 1; i + 4 <= size; i += 4) {
      const uint32_t offset = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
      if (!input.empty()) input[offset % input.size()] = data[i + 3];
    }
  }
  const bool check_digest = (++s_runs % 16) == 1;
  const std::string before = check_digest ? psx_state_digest_hex(&s_cpu) : std::string();
  const CPUState cpu_before = s_cpu;
  int ok;
  if (mode & 2) {
    ok = cdrom_snapshot_read(input.data(), uint32_t(input.size()));
    if (ok) cdrom_snapshot_read(s_cdrom.data(), uint32_t(s_cdrom.size()));
  } else {
    ok = boot_state_load_buffer_quiet(input.data(), input.size(), s_bios, 0x80010000u, &s_cpu);
  }
  if (!ok) {
    if (std::memcmp(&cpu_before, &s_cpu, sizeof s_cpu) != 0 ||
        (check_digest && psx_state_digest_hex(&s_cpu) != before)) {
      std::fprintf(stderr, "boot_state fuzz: a refused input changed the machine\n");
      std::abort();
    }
    return 0;
  }
  if (!(mode & 2)) {
    // Accepted: the machine saves again and goes back to the genuine state.
    (void)take(true);
    if (!boot_state_load_buffer_quiet(s_raw.data(), s_raw.size(), s_bios, 0x80010000u, &s_cpu)) std::abort();
  }
  return 0;
}
