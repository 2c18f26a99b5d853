// Render-pass checkpoint: the machine state a pass can change, saved before
// the span and put back after it, and the hash that proves the restore.
#include "framegen/render_pass_checkpoint.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/cdrom_snapshot.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/mod_arena.h"
#include "core/pgxp.h"
#include "core/services.h"
#include "core/trace_hooks.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "framegen/render_pass_gl.h"
#include "gpu/gpu_snapshot.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_loader.h"

namespace {

RenderPassCheckpoint s_ck{};
uint8_t *s_ram_copy = nullptr;
uint32_t s_ram_copy_cap = 0;
uint8_t *s_dma_copy = nullptr;
uint32_t s_dma_copy_cap = 0;
const char *s_checkpoint_failure = nullptr;

// The basis the mod-arena hash starts from; hashes are only compared within a run.
constexpr uint64_t kHashBasis = 0x6B656C76616E6D61ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

// FNV-1a over 64-bit little-endian words where whole words exist, then bytes.
struct StateHasher {
  uint64_t h = kHashBasis;
  void bytes(const void *data, size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * kHashPrime;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * kHashPrime;
  }
  void word(uint64_t w) { bytes(&w, 8); }
  void u32(uint32_t v) { bytes(&v, 4); }
};

void take_nesting(RenderPassNesting *n) {
  std::memset(n, 0, sizeof *n);
  n->call_unit_depth = g_call_unit_depth;
  n->dma_exec_depth = g_dma_exec_depth;
  n->host_store_depth = g_host_store_depth;
  n->dma_cur_ch = g_dma_cur_ch;
  n->dma_cur_madr = g_dma_cur_madr;
  n->dma_cur_bcr = g_dma_cur_bcr;
  n->dma_initiator_pc = g_dma_initiator_pc;
  n->dirty_interp_active = g_dirty_interp_active;
  n->exec_phase = g_exec_phase;
  n->precise_mode = g_precise_mode;
  n->safe_resume_pc = g_dirty_safe_resume_pc;
  dirty_ram_ld_delay_save(n->ld_delay);
  overlay_loader_native_nesting(&n->native_depth, &n->native_in_progress);
  n->flush_hook = reinterpret_cast<void *>(g_overlay_flush_pending_cycles);
  psx_svc_mod_context_save(&n->mod_context);
  n->host_call_depth = psx_snapshot_host_call_depth();
  gte_render_pose_get(&n->pose);
  dirty_ram_span_get(&n->span_lo, &n->span_hi);
}

void put_nesting(const RenderPassNesting &n) {
  g_call_unit_depth = n.call_unit_depth;
  g_dma_exec_depth = n.dma_exec_depth;
  g_host_store_depth = n.host_store_depth;
  g_dma_cur_ch = n.dma_cur_ch;
  g_dma_cur_madr = n.dma_cur_madr;
  g_dma_cur_bcr = n.dma_cur_bcr;
  g_dma_initiator_pc = n.dma_initiator_pc;
  g_dirty_interp_active = n.dirty_interp_active;
  g_exec_phase = n.exec_phase;
  g_precise_mode = n.precise_mode;
  g_dirty_safe_resume_pc = n.safe_resume_pc;
  dirty_ram_ld_delay_restore(n.ld_delay);
  overlay_loader_set_native_nesting(n.native_depth, n.native_in_progress);
  g_overlay_flush_pending_cycles = reinterpret_cast<PsxOverlayFlushFn>(n.flush_hook);
  psx_svc_mod_context_restore(&n.mod_context);
  psx_snapshot_host_call_restore(n.host_call_depth);
  gte_render_pose_set(&n.pose);
  dirty_ram_span_set(n.span_lo, n.span_hi);
}

bool same_mod_context(const ModCallContext &a, const ModCallContext &b) {
  return a.entry_depth == b.entry_depth && a.replacement_depth == b.replacement_depth &&
         a.callback_plugin == b.callback_plugin && a.callback_cpu == b.callback_cpu;
}

// Appends one part to the description, joined by ", ".
struct Describer {
  char *text;
  uint32_t size;
  size_t used = 0;
  int parts = 0;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    ++parts;
    if (!text || size == 0) return;
    if (parts > 1 && used + 2 < size) {
      std::memcpy(text + used, ", ", 2);
      used += 2;
      text[used] = 0;
    }
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text + used, size - used, fmt, args);
    va_end(args);
    if (n > 0) used = std::min<size_t>(used + size_t(n), size - 1);
  }
};

// Writes a device section into a temporary buffer and hashes it.
template <typename WriteFn>
void hash_section(StateHasher &hasher, std::vector<uint8_t> &buffer, uint32_t size, WriteFn write) {
  if (size == 0) return;
  buffer.assign(size, 0);
  write(buffer.data());
  hasher.bytes(buffer.data(), size);
}

}  // namespace

extern "C" {

int render_pass_verification_enabled(void) {
  static const int on = env_flag_set_not_zero("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
  return on;
}

namespace {
int s_checkpoint_reused = 0;  // the last save kept the RAM copy it had
}  // namespace

const char *render_pass_checkpoint_failure(void) { return s_checkpoint_failure; }

int render_pass_checkpoint_reused(void) { return s_checkpoint_reused; }

int render_pass_checkpoint_save(CPUState *cpu, int reuse) {
  s_checkpoint_failure = nullptr;
  s_checkpoint_reused = 0;
  if (!cpu) {
    s_checkpoint_failure = "checkpoint_cpu";
    return 0;
  }
  const uint32_t dma_size = dma_snapshot_bytes();
  const uint32_t ram_size = memory_get_ram_bytes();
  if (reuse && s_ck.valid && s_ram_copy && s_dma_copy && s_ck.ram_size == ram_size && s_ck.dma_size == dma_size) {
    if (!gpu_pass_checkpoint_save()) {
      s_checkpoint_failure = "checkpoint_gpu";
      return 0;
    }
    gte_precision_checkpoint_begin();
    s_checkpoint_reused = 1;
    return 1;
  }
  if (s_ram_copy_cap < ram_size) {
    auto *grown = static_cast<uint8_t *>(std::realloc(s_ram_copy, ram_size));
    if (!grown) {
      s_checkpoint_failure = "checkpoint_ram";
      return 0;
    }
    s_ram_copy = grown;
    s_ram_copy_cap = ram_size;
  }
  if (!s_dma_copy || s_dma_copy_cap < dma_size) {
    auto *grown = static_cast<uint8_t *>(std::realloc(s_dma_copy, dma_size ? dma_size : 1));
    if (!grown) {
      s_checkpoint_failure = "checkpoint_dma";
      return 0;
    }
    s_dma_copy = grown;
    s_dma_copy_cap = dma_size ? dma_size : 1;
  }
  if (!gpu_pass_checkpoint_save()) {
    s_checkpoint_failure = "checkpoint_gpu";
    return 0;
  }
  s_ck.cpu = *cpu;
  s_ck.ram_size = ram_size;
  std::memcpy(s_ram_copy, memory_get_ram_ptr(), ram_size);
  std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), sizeof s_ck.scratchpad);
  std::memcpy(s_ck.icache_tags, g_psx_icache_tv, sizeof s_ck.icache_tags);
  s_ck.i_stat = i_stat;
  s_ck.i_mask = i_mask;
  s_ck.cycles_since_vblank = interrupts_get_cycles_since_vblank();
  timers_get_snapshot(s_ck.timer_values, s_ck.timer_modes, s_ck.timer_targets, s_ck.timer_phases,
                      s_ck.timer_remainders);
  s_ck.dma_size = dma_size;
  if (dma_size) dma_snapshot_write(s_dma_copy);
  s_ck.store_count = g_guest_store_count;
  s_ck.mmio_count = g_mmio_access_count;
  s_ck.last_store_pc = g_debug_last_store_pc;
  s_ck.current_func = g_debug_current_func_addr;
  s_ck.dispatch_depth = g_psx_dispatch_depth;
  s_ck.call_bail = g_psx_call_bail;
  take_nesting(&s_ck.nesting);
  s_ck.valid = 1;
  gte_precision_checkpoint_begin();
  return 1;
}

void render_pass_checkpoint_restore(CPUState *cpu) {
  if (!s_ck.valid) return;
  gpu_pass_checkpoint_restore();
  if (s_ck.dma_size) dma_snapshot_read(s_dma_copy, s_ck.dma_size);
  timers_set_snapshot(s_ck.timer_values, s_ck.timer_modes, s_ck.timer_targets, s_ck.timer_phases,
                      s_ck.timer_remainders);
  interrupts_set_cycles_since_vblank(s_ck.cycles_since_vblank);
  i_stat = s_ck.i_stat;
  i_mask = s_ck.i_mask;
  std::memcpy(memory_get_ram_ptr(), s_ram_copy, s_ck.ram_size);
  psx_kernel_bless_note_range(0, s_ck.ram_size);
  std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, sizeof s_ck.scratchpad);
  std::memcpy(g_psx_icache_tv, s_ck.icache_tags, sizeof s_ck.icache_tags);
  if (cpu) *cpu = s_ck.cpu;
  psx_irq_refresh_cause_ip2();
  g_guest_store_count = s_ck.store_count;
  g_mmio_access_count = s_ck.mmio_count;
  g_debug_last_store_pc = s_ck.last_store_pc;
  g_debug_current_func_addr = s_ck.current_func;
  g_psx_dispatch_depth = s_ck.dispatch_depth;
  g_psx_call_bail = s_ck.call_bail;
  put_nesting(s_ck.nesting);
  render_pass_mod_arenas_rollback();
  gte_precision_checkpoint_rollback();
}

uint64_t render_pass_state_hash(const CPUState *cpu) {
  StateHasher hasher;
  if (cpu) {
    hasher.bytes(cpu->gpr, sizeof cpu->gpr);
    hasher.u32(cpu->hi);
    hasher.u32(cpu->lo);
    hasher.bytes(cpu->cop0, sizeof cpu->cop0);
    hasher.bytes(cpu->cp2_data, sizeof cpu->cp2_data);
    hasher.bytes(cpu->cp2_ctrl, sizeof cpu->cp2_ctrl);
  }
  hasher.bytes(memory_get_ram_ptr(), memory_get_ram_bytes());
  hasher.bytes(memory_get_scratchpad_ptr(), 1024);
  hasher.word(render_pass_mod_arenas_hash());
  hasher.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
  hasher.u32(i_stat);
  hasher.u32(i_mask);
  hasher.u32(interrupts_get_cycles_since_vblank());
  hasher.word(psx_cycle_count);
  uint8_t scale[12];
  psx_guest_cycle_scale_snapshot(scale);
  hasher.bytes(scale, sizeof scale);
  uint16_t values[3], targets[3];
  uint32_t modes[3], phases[3], remainders[3];
  timers_get_snapshot(values, modes, targets, phases, remainders);
  hasher.bytes(values, sizeof values);
  hasher.bytes(modes, sizeof modes);
  hasher.bytes(targets, sizeof targets);
  hasher.bytes(phases, sizeof phases);
  hasher.bytes(remainders, sizeof remainders);
  static std::vector<uint8_t> buffer;
  hash_section(hasher, buffer, dma_snapshot_bytes(), [](uint8_t *b) { dma_snapshot_write(b); });
  hasher.word(gpu_pass_state_hash());
  hash_section(hasher, buffer, cdrom_snapshot_bytes(), [](uint8_t *b) { cdrom_snapshot_write(b); });
  hash_section(hasher, buffer, spu_snapshot_bytes(), [](uint8_t *b) { spu_snapshot_write(b); });
  hash_section(hasher, buffer, sio_snapshot_bytes(), [](uint8_t *b) { sio_snapshot_write(b); });
  hash_section(hasher, buffer, mdec_snapshot_bytes(), [](uint8_t *b) { mdec_snapshot_write(b); });
  return hasher.h;
}

int render_pass_nesting_balanced(void) {
  if (!s_ck.valid) return 1;
  RenderPassNesting now;
  take_nesting(&now);
  const RenderPassNesting &was = s_ck.nesting;
  return now.call_unit_depth == was.call_unit_depth && now.dma_exec_depth == was.dma_exec_depth &&
                 now.host_store_depth == was.host_store_depth && now.dirty_interp_active == was.dirty_interp_active &&
                 now.exec_phase == was.exec_phase && now.precise_mode == was.precise_mode &&
                 now.native_depth == was.native_depth && now.flush_hook == was.flush_hook &&
                 now.span_lo == was.span_lo && now.span_hi == was.span_hi &&
                 same_mod_context(now.mod_context, was.mod_context) && now.host_call_depth == was.host_call_depth
             ? 1
             : 0;
}

int render_pass_nesting_describe(int32_t saved_defer, char *text, uint32_t size) {
  if (text && size) text[0] = 0;
  if (!s_ck.valid) return 0;
  RenderPassNesting now;
  take_nesting(&now);
  const RenderPassNesting &was = s_ck.nesting;
  Describer d{text, size};
  if (g_psx_cyc_bb_defer != saved_defer) d.add("cycle deferral %+d", g_psx_cyc_bb_defer - saved_defer);
  if (now.call_unit_depth != was.call_unit_depth) d.add("call unit %+d", now.call_unit_depth - was.call_unit_depth);
  if (now.native_depth != was.native_depth) d.add("shard stack %+d", now.native_depth - was.native_depth);
  if (now.flush_hook != was.flush_hook) d.add("shard cycle hook");
  if (now.dma_exec_depth != was.dma_exec_depth) d.add("DMA depth %+d", now.dma_exec_depth - was.dma_exec_depth);
  if (now.host_store_depth != was.host_store_depth)
    d.add("host store depth %+d", now.host_store_depth - was.host_store_depth);
  if (now.dirty_interp_active != was.dirty_interp_active) d.add("interpreter flag");
  if (now.precise_mode != was.precise_mode) d.add("precise flag");
  if (now.exec_phase != was.exec_phase) d.add("exec phase %d->%d", now.exec_phase, was.exec_phase);
  if (std::memcmp(now.ld_delay, was.ld_delay, sizeof now.ld_delay) != 0) d.add("pending load");
  if (now.mod_context.entry_depth != was.mod_context.entry_depth ||
      now.mod_context.replacement_depth != was.mod_context.replacement_depth)
    d.add("mod entries %+d", (now.mod_context.entry_depth + now.mod_context.replacement_depth) -
                                 (was.mod_context.entry_depth + was.mod_context.replacement_depth));
  if (now.mod_context.callback_plugin != was.mod_context.callback_plugin) d.add("mod owner");
  if (now.mod_context.callback_cpu != was.mod_context.callback_cpu) d.add("mod completion context");
  if (now.host_call_depth != was.host_call_depth)
    d.add("host adapter depth %u->%u", was.host_call_depth, now.host_call_depth);
  if (now.span_lo != was.span_lo || now.span_hi != was.span_hi) d.add("guest span");
  return d.parts;
}

}  // extern "C"
