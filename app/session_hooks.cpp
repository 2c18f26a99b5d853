#include "app/session_hooks.h"

#include <bit>

#include "core/memory.h"

namespace {
constexpr uint64_t kWindowMask = (1ull << 60) - 1;
}

extern "C" {

void turbo_loads_gate_reset(TurboLoadsGate *gate) {
  if (gate) *gate = TurboLoadsGate{0, 0, 0};
}

int turbo_loads_gate_allowed(int enabled, int netplay, int resimulating, int route_armed) {
  return enabled != 0 && netplay == 0 && resimulating == 0 && route_armed == 0;
}

int turbo_loads_gate_step(TurboLoadsGate *gate, int read, int loading, int hold_frames) {
  if (!gate) return 0;
  gate->window = ((gate->window << 1) | (read ? 1u : 0u)) & kWindowMask;
  if (!gate->engaged) {
    if (turbo_loads_gate_window_reads(gate) < 40) return 0;
    gate->engaged = 1;
  }
  if (read || loading) {
    gate->hold = hold_frames;
    return 1;
  }
  if (gate->hold-- <= 0) {
    turbo_loads_gate_reset(gate);
    return 0;
  }
  return 1;
}

int turbo_loads_gate_window_reads(const TurboLoadsGate *gate) {
  return gate ? std::popcount(gate->window & kWindowMask) : 0;
}

}  // extern "C"

uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size) {
  const uint8_t *ram = memory_get_ram_ptr();
  const uint32_t bytes = memory_get_ram_bytes();
  if (!ram || !bytes || size == 0) return 0;
  uint32_t value = 0;
  for (uint32_t i = 0; i < size && i < 4; ++i)
    value |= static_cast<uint32_t>(ram[(address + i) & (bytes - 1)]) << (8 * i);
  return value;
}
