// Mutated state of the cycle-faithful GPU service model: byte 0 picks the
// layout (service record, raster section, "SGR1" tail, source-texture part)
// and whether the rest of the input is the layout itself or (offset, value)
// patches on a genuine one. A refused buffer must leave the model and the
// caches exactly as they were; an accepted one must read back as given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "devices/source_gpu_runtime.h"
#include "gpu/gpu.h"
#include "gpu/sw_source.h"

namespace {

void genuine_state() {
  source_gpu_runtime_reset_for_test();
  psx_cycle_count = 0;
  gpu_init();
  source_gpu_runtime_init();
  const uint32_t words[] = {0xE1000105u, 0x02102030u, 0, 0x00100010u, 0x2C808080u, 0, 0x78000000u, 0x00100010u,
                            0x00080010u, 0x00100000u, 0x00001000u};
  for (uint32_t w : words) {
    psx_cycle_count += 40;
    source_gpu_runtime_advance();
    gpu_write_gp0(w);
  }
}

std::vector<uint8_t> layout(int kind) {
  std::vector<uint8_t> b;
  switch (kind) {
    case 0:
      b.resize(source_gpu_service_wire_bytes());
      source_gpu_service_wire_write(b.data());
      break;
    case 1:
      b.resize(source_gpu_raster_wire_bytes());
      source_gpu_raster_wire_write(b.data());
      break;
    case 2:
      b.resize(source_gpu_runtime_snapshot_bytes());
      source_gpu_runtime_snapshot_write(b.data());
      break;
    default:
      b.resize(sw_source_texture_snapshot_bytes());
      sw_source_texture_snapshot_write(b.data());
      break;
  }
  return b;
}

// Everything a reader may change.
std::vector<uint8_t> whole() {
  std::vector<uint8_t> a = layout(2), b = layout(3);
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int read_layout(int kind, const std::vector<uint8_t>& in) {
  const uint32_t n = uint32_t(in.size());
  switch (kind) {
    case 0:
      return source_gpu_service_wire_read(in.data(), n);
    case 1:
      return source_gpu_raster_wire_read(in.data(), n);
    case 2:
      return source_gpu_runtime_snapshot_read(in.data(), n, 1);
    default:
      return sw_source_texture_snapshot_read(in.data(), n, 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] & 3, raw = (data[0] >> 2) & 1;
  genuine_state();
  const std::vector<uint8_t> before = whole();
  std::vector<uint8_t> input;
  if (raw) {
    input.assign(data + 1, data + size);
  } else {
    input = layout(kind);
    for (size_t i = 1; i + 2 < size; i += 3) {
      const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % input.size();
      input[at] = data[i + 2];
    }
  }
  if (input.empty()) input.push_back(0);
  const int checked = kind == 2 ? source_gpu_runtime_snapshot_read(input.data(), uint32_t(input.size()), 0) : -1;
  if (checked == 1 && whole() != before) std::abort();  // a check alone changed the model
  const int loaded = read_layout(kind, input);
  if (checked >= 0 && checked != loaded) std::abort();
  if (!loaded) {
    if (whole() != before) std::abort();  // a refused buffer changed the model
    return 0;
  }
  if (layout(kind) != input) std::abort();
  source_gpu_runtime_reset_for_test();
  return 0;
}
