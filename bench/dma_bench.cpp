// Device-service and DMA costs on the host: one second of idle guest time
// charged as compiled code charges it (the root counters, VBlank and DMA
// deadlines decide how often the devices run), and a 4096-entry ordering
// table cleared by DMA 6 and walked by DMA 2 once per frame.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/timers.h"
#include "devices/timers_vblank.h"
#include "gpu/gpu.h"

namespace {

constexpr uint32_t kSecond = 33868800;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void boot(const std::string &bios) {
  psx_video_timing_set_pal(0);
  memory_init(bios.c_str());
  psx_cycles_reset_for_boot();
  interrupts_init();
  gpu_init();
  dma_init();
  timers_init();
}

uint64_t s_frames = 0;
void count_frame() { ++s_frames; }

}  // namespace

int main() {
  const std::string bios = "/tmp/kelvantor_dma_bench_bios_" + std::to_string(getpid());
  {
    FILE *f = std::fopen(bios.c_str(), "wb");
    if (!f) return 1;
    std::vector<uint8_t> zeros(524288, 0);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  }
  boot(bios);
  gpu_set_vblank_callback(count_frame);

  // Idle second: counter 2 free running at the system clock / 8 with its
  // target interrupt, counter 1 on HBlank; guest code charges 64 cycles at a
  // time.
  timers_write(0x1F801128u, 0x4000);
  timers_write(0x1F801124u, 0x0258);
  timers_write(0x1F801114u, 0x0100);
  uint64_t services = g_plp_svc_calls;
  g_plp_cycle_diag = 1;
  auto t0 = std::chrono::steady_clock::now();
  for (uint32_t c = 0; c < kSecond; c += 64) psx_advance_cycles(64);
  psx_devices_service_to_now();
  double idle = seconds_since(t0);
  services = g_plp_svc_calls - services;
  g_plp_cycle_diag = 0;
  std::printf("idle guest second: %.3f ms host, %llu device services (%.0f ns each), %llu frames\n",
              idle * 1e3, static_cast<unsigned long long>(services), services ? idle * 1e9 / services : 0.0,
              static_cast<unsigned long long>(s_frames));

  // Ordering-table frames.
  boot(bios);
  constexpr uint32_t kEntries = 4096;
  constexpr uint32_t kTable = 0x100000;
  constexpr int kFrames = 600;
  dma_write(0x1F8010F0u, 0x08000800u);
  const uint64_t cycles0 = psx_cycle_count;
  t0 = std::chrono::steady_clock::now();
  for (int frame = 0; frame < kFrames; ++frame) {
    dma_write(0x1F8010E0u, kTable + 4 * (kEntries - 1));
    dma_write(0x1F8010E4u, kEntries);
    dma_write(0x1F8010E8u, 0x11000002u);
    dma_write(0x1F8010A0u, kTable + 4 * (kEntries - 1));
    dma_write(0x1F8010A4u, 0);
    dma_write(0x1F8010A8u, 0x01000401u);
  }
  const double walks = seconds_since(t0);
  const uint64_t guest = psx_cycle_count - cycles0;
  std::printf("4096-entry ordering table, clear + walk: %.1f us per frame (%d frames, %.2f guest ms each)\n",
              walks * 1e6 / kFrames, kFrames, guest * 1e3 / kSecond / kFrames);
  std::remove(bios.c_str());
  return 0;
}
