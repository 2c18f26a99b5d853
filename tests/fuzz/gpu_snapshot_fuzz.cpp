// Mutated GPU snapshot sections. Every input is read into a GPU in one of a
// few genuine states (queue model off or on; idle, mid upload, mid polyline,
// mid read, collecting): byte 0 picks the state; then either the rest of the
// input is the section itself, or it is a list of (offset, value) patches on
// the state's own section, so mutations reach every range check. A refused
// section must leave the GPU exactly as it was; an accepted one must run on
// without fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_snapshot.h"

namespace {

void send(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

void set_state(int queue, int kind) {
  if (queue) {
    setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list", 1);
    setenv("PSX_INPUT_ROUTE_FILE", "input-route.json", 1);
  } else {
    unsetenv("PSX_GPU_DMA_MODEL");
  }
  psx_cycle_count = 100000;
  gpu_init();
  send({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE1000000u | 0x212u});
  switch (kind) {
    case 1:
      send({0xA0000000u, (20u << 16) | 40u, (3u << 16) | 5u, 0x12345678u});
      break;
    case 2:
      send({0x58FF0000u, (5u << 16) | 5u, 0x0000FF00u, (9u << 16) | 30u});
      break;
    case 3:
      send({0xC0000000u, 0, (2u << 16) | 6u});
      gpu_read_gpuread();
      break;
    case 4:
      send({0x3C000000u, 0, 0x7F000000u, 0x00FF00FFu});
      break;
    default:
      send({0x20FF00FFu, 0, (40u << 16) | 40u, (40u << 16) | 0u, 0xE1000000u});
      break;
  }
}

std::vector<uint8_t> section() {
  std::vector<uint8_t> b(gpu_snapshot_bytes());
  gpu_snapshot_write(b.data());
  return b;
}

// The restored GPU runs on: words, reads, queue service.
void run_on() {
  psx_cycle_count = gpu_core::gpu_queue.clock + 1000;
  for (int i = 0; i < 24; ++i) {
    if (gpu_core::gpu_queue.count >= 16) gpu_queue_service();
    if (gpu_core::gpu_queue.count >= 16) break;
    gpu_write_gp0(i % 3 == 2 ? 0x55555555u : 0);
    gpu_read_gpuread();
    psx_cycle_count += 100;
  }
  gpu_queue_service();
  gpu_queue_cycles_to_event();
  gpu_dma_walk_ready();
  gpu_dma_source_ll_ready();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int queue = data[0] & 1, kind = (data[0] >> 1) % 5, raw = (data[0] >> 4) & 1;
  set_state(queue, kind);
  const std::vector<uint8_t> before = section();
  std::vector<uint8_t> input;
  if (raw) {
    input.assign(data + 1, data + size);
  } else {
    input = before;
    for (size_t i = 1; i + 2 < size; i += 3) {
      const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % input.size();
      input[at] = data[i + 2];
    }
  }
  const int valid = gpu_snapshot_validate(input.data(), uint32_t(input.size()));
  const int loaded = gpu_snapshot_read(input.data(), uint32_t(input.size()));
  if (valid != loaded) std::abort();
  if (!loaded) {
    if (section() != before) std::abort();  // a refused section changed the GPU
    return 0;
  }
  // An accepted section reads back as given (a legacy present word comes
  // back in today's form, so the presentation words are left out).
  std::vector<uint8_t> now = section();
  gpu_snapshot_mask_present_helpers(now.data(), uint32_t(now.size()));
  gpu_snapshot_mask_present_helpers(input.data(), uint32_t(input.size()));
  if (now != input) std::abort();
  if (gpu_core::gpu_queue.clock < (uint64_t(1) << 62)) run_on();
  return 0;
}
