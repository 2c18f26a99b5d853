// Instruction cache model: tags, held words and refill costs; isolated-cache
// stores; lockstep shadow copies; the snapshot section.
#include "core/icache.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/env.h"
#include "core/le_bytes.h"
#include "core/lockstep.h"

extern "C" {

uint32_t g_psx_icache_tv[1024];
uint32_t g_psx_icache_data[1024];
uint8_t g_psx_icache_held[1024];
int32_t g_psx_icache_active = -1;
PsxHistogramFn g_input_instruction_histogram_callback = nullptr;
int32_t g_input_instruction_histogram_active = 0;

}  // extern "C"

namespace {

constexpr uint32_t kSlots = 1024;
constexpr uint32_t kSectionBytes = kSlots * 4 * 2 + kSlots;
constexpr uint32_t kOldSectionBytes = kSlots * 4;

uint8_t *icache_ram = nullptr;
uint32_t icache_ram_bytes = 0;
int environment_enabled = -1;

struct Contents {
  uint32_t tags[kSlots];
  uint32_t data[kSlots];
  uint8_t held[kSlots];
};
int shadow_state = 0;  // 0 idle, 1 recorded, 2 replaying
Contents recorded_copy;
Contents suspended_copy;

int env_reading() {
  if (environment_enabled < 0) {
    environment_enabled = env_flag_unless_starts_zero("PSX_ICACHE") ? 1 : 0;
  }
  return environment_enabled;
}

bool model_on() {
  if (g_psx_icache_active < 0) g_psx_icache_active = env_reading();
  return g_psx_icache_active != 0;
}

// A lockstep replay that does not run on the recorded contents leaves the
// live cache alone.
bool replay_blocks() { return g_ls_replay_active && shadow_state != 2; }

void save_contents(Contents &c) {
  std::memcpy(c.tags, g_psx_icache_tv, sizeof c.tags);
  std::memcpy(c.data, g_psx_icache_data, sizeof c.data);
  std::memcpy(c.held, g_psx_icache_held, sizeof c.held);
}

void load_contents(const Contents &c) {
  std::memcpy(g_psx_icache_tv, c.tags, sizeof c.tags);
  std::memcpy(g_psx_icache_data, c.data, sizeof c.data);
  std::memcpy(g_psx_icache_held, c.held, sizeof c.held);
}

uint32_t icache_ram_word(uint32_t phys) {
  const uint32_t off = phys % icache_ram_bytes & ~3u;
  const uint8_t *p = icache_ram + off;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Ends the running load shadow and commits the refill cost with the open
// batch.
void commit_miss(CPUState *cpu, uint32_t cost) {
  if (cpu) {
    uint8_t s = cpu->shadow_reg <= 32 ? cpu->shadow_reg : 32;
    cpu->load_shadow[s] = 0;
    cpu->shadow_reg = 0;
  }
  const uint32_t total = g_psx_cyc_batch + cost;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (g_event_step_conservative || g_ls_replay_active) {
    psx_advance_cycles_slow(total);
    return;
  }
  psx_cycle_count += total;
  if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
    psx_devices_service_to_now();
}

}  // namespace

extern "C" {

void psx_icache_reset(void) {
  for (uint32_t i = 0; i < kSlots; ++i) g_psx_icache_tv[i] = 1;
  std::memset(g_psx_icache_data, 0, sizeof g_psx_icache_data);
  std::memset(g_psx_icache_held, 0, sizeof g_psx_icache_held);
  g_psx_icache_active = env_reading();
}

int psx_icache_enabled(void) { return env_reading(); }

void psx_icache_attach_ram(uint8_t *ram, uint32_t size) {
  icache_ram = ram;
  icache_ram_bytes = size;
}

void psx_icache_fetch_miss(CPUState *cpu, uint32_t pc) {
  if (replay_blocks() || !model_on()) return;
  const uint32_t slot = (pc >> 2) & 0x3FF;
  if (g_psx_icache_tv[slot] == pc) return;
  if (pc > 0x9FFFFFFFu) {
    commit_miss(cpu, 4);
    return;
  }
  const uint32_t k = (pc >> 2) & 3;
  const uint32_t base = pc & ~0xFu;
  const uint32_t s0 = slot & ~3u;
  const bool from_ram = (base & 0x1FFFFFF0u) < 0x00800000u && icache_ram && icache_ram_bytes;
  for (uint32_t j = 0; j < 4; ++j) {
    if (j < k) {
      g_psx_icache_tv[s0 + j] = base + 4 * j + 2;
      continue;
    }
    g_psx_icache_tv[s0 + j] = base + 4 * j;
    if (from_ram) {
      g_psx_icache_data[s0 + j] = icache_ram_word((base + 4 * j) & 0x1FFFFFFFu);
      g_psx_icache_held[s0 + j] = 1;
    } else {
      g_psx_icache_held[s0 + j] = 0;
    }
  }
  commit_miss(cpu, 7 - k);
}

void psx_icache_fetch(CPUState *cpu, uint32_t pc) {
  if (g_psx_cpu_step_boundary_callback) psx_cpu_step_boundary_fn(cpu, pc);
  if (g_input_instruction_histogram_active && g_input_instruction_histogram_callback)
    g_input_instruction_histogram_callback(pc);
  psx_icache_fetch_miss(cpu, pc);
}

void psx_icache_fetch_fn(CPUState *cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value) {
  if (replay_blocks() || (cache_ctrl & 7) == 0 || !(cache_ctrl & 0x800u) || !model_on()) return;
  const uint32_t s0 = ((address >> 4) & 0xFF) * 4;
  const uint32_t v = (cache_ctrl & 4) ? value << (8 * (address & 3)) : 0;
  const uint32_t base = address & ~0xFu;
  for (uint32_t j = 0; j < 4; ++j) {
    g_psx_icache_held[s0 + j] = 0;
    g_psx_icache_tv[s0 + j] = base + 4 * j + (((v >> j) & 1) ? 0 : 2);
  }
}

void psx_icache_isolated_store(uint32_t address, uint32_t cache_ctrl) {
  if ((cache_ctrl & 0x804u) != 0x804u || replay_blocks()) return;
  const uint32_t s0 = ((address >> 4) & 0xFF) * 4;
  for (uint32_t j = 0; j < 4; ++j) g_psx_icache_tv[s0 + j] = 2;
}

void psx_icache_rederive_data(void) {
  for (uint32_t i = 0; i < kSlots; ++i) {
    const uint32_t tag = g_psx_icache_tv[i];
    if (icache_ram && icache_ram_bytes && !(tag & 3) && tag <= 0x9FFFFFFFu && (tag & 0x1FFFFFFCu) < 0x00800000u) {
      g_psx_icache_data[i] = icache_ram_word(tag & 0x1FFFFFFCu);
      g_psx_icache_held[i] = 1;
    } else {
      g_psx_icache_held[i] = 0;
    }
  }
}

int psx_icache_shadow_record_begin(void) {
  if (shadow_state != 0) return 0;
  save_contents(recorded_copy);
  shadow_state = 1;
  return 1;
}

int psx_icache_shadow_replay_begin(void) {
  if (shadow_state != 1) return 0;
  save_contents(suspended_copy);
  load_contents(recorded_copy);
  shadow_state = 2;
  return 1;
}

void psx_icache_shadow_replay_end(void) {
  if (shadow_state != 2) return;
  load_contents(suspended_copy);
  shadow_state = 0;
}

void psx_icache_shadow_abort(void) {
  if (shadow_state == 2) psx_icache_shadow_replay_end();
  else shadow_state = 0;
}

uint32_t psx_icache_snapshot_bytes(void) { return kSectionBytes; }

void psx_icache_snapshot_write(uint8_t *buffer) {
  if (!buffer) return;
  for (uint32_t i = 0; i < kSlots; ++i) {
    le_bytes::put32(buffer + 4 * i, g_psx_icache_tv[i]);
    le_bytes::put32(buffer + kOldSectionBytes + 4 * i, g_psx_icache_data[i]);
  }
  std::memcpy(buffer + 2 * kOldSectionBytes, g_psx_icache_held, kSlots);
}

int psx_icache_snapshot_validate(const uint8_t *buffer, int length) {
  if (!buffer) return 0;
  if (length == static_cast<int>(kOldSectionBytes)) return 1;
  if (length != static_cast<int>(kSectionBytes)) return 0;
  for (uint32_t i = 0; i < kSlots; ++i)
    if (buffer[2 * kOldSectionBytes + i] > 1) return 0;
  return 1;
}

int psx_icache_snapshot_read(const uint8_t *buffer, int length) {
  if (!psx_icache_snapshot_validate(buffer, length)) return 0;
  for (uint32_t i = 0; i < kSlots; ++i) g_psx_icache_tv[i] = le_bytes::get32(buffer + 4 * i);
  if (length == static_cast<int>(kOldSectionBytes)) {
    psx_icache_rederive_data();
    return 1;
  }
  for (uint32_t i = 0; i < kSlots; ++i) g_psx_icache_data[i] = le_bytes::get32(buffer + kOldSectionBytes + 4 * i);
  std::memcpy(g_psx_icache_held, buffer + 2 * kOldSectionBytes, kSlots);
  return 1;
}

int psx_cpu_step_boundary_enabled(int force) {
  return g_psx_cpu_step_boundary_callback && (force || !g_ls_replay_active);
}

void psx_cpu_step_boundary_fn(CPUState *cpu, uint32_t pc) {
  if (!g_psx_cpu_step_boundary_callback || g_ls_replay_active) return;
  psx_cyc_batch_flush();
  g_psx_cpu_step_boundary_callback(cpu, pc, psx_get_cycle_count());
}

void input_instruction_histogram_sample(uint32_t pc) {
  if (g_input_instruction_histogram_callback) g_input_instruction_histogram_callback(pc);
}

void psx_icache_reset_env_cache_for_tests(void) {
  environment_enabled = -1;
  g_psx_icache_active = -1;
}

}  // extern "C"
