// Function-entry trace and the game-start latch. Everything here runs on the
// emulation thread (compiled code calls the hook there, debug commands run at
// the safe point), so no locks are taken.
#include "debug/fntrace.h"

#include <strings.h>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_turbo.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/memory.h"
#include "core/site_tables.h"
#include "core/trace_hooks.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/machine_trace_hooks.h"
#include "debug/parity_trace.h"
#include "mods/mod_runtime.h"
#include "state/savestate.h"
#include "ui_ingame/text_xlate.h"

extern "C" {

extern int32_t g_psx_bail_flattened;

uint64_t g_fntrace_seq = 0;
DispTailEntry g_disp_tail[kDispTailSize] = {};
uint64_t g_disp_tail_seq = 0;
SpDomainEntry g_spdom_ring[kSpDomainSize] = {};
uint64_t g_spdom_seq = 0;
FntraceGameEntryHook g_fntrace_game_entry_hook = nullptr;

}  // extern "C"

namespace {

// The large ring is allocated on the first arm: a run that never arms the
// trace never pays for it.
FnTraceEntry *s_fntrace_ring = nullptr;
bool s_ring_failed = false;

uint32_t s_arm_targets[32] = {};
uint32_t s_arm_count = 0;
uint8_t s_arm_record_all = 0;

int s_game_started = 0;
uint32_t s_game_entry_phys = 0;

uint32_t s_spdom_prev_sp = 0;
int32_t s_last_flat = 0;

FntraceGameEntrySteps s_steps = fntrace_game_entry_steps_default();

void ensure_ring() {
  if (s_fntrace_ring || s_ring_failed) return;
  s_fntrace_ring = static_cast<FnTraceEntry *>(std::calloc(kFntraceRingSize, sizeof(FnTraceEntry)));
  if (!s_fntrace_ring) s_ring_failed = true;
}

// PSX_FNTRACE_ALL is read once, on the first armed test.
int s_boot_all = -1;

int boot_all() {
  if (s_boot_all < 0) {
    s_boot_all = env_flag_set_not_zero("PSX_FNTRACE_ALL") ? 1 : 0;
    if (s_boot_all) ensure_ring();
  }
  return s_boot_all;
}

bool armed_match(uint32_t target) {
  if (boot_all() == 1 || s_arm_record_all) return true;
  for (uint32_t i = 0; i < s_arm_count; ++i)
    if (s_arm_targets[i] == target) return true;
  return false;
}

// What the interpreter's loop watches for the latch: the entry while the
// game has not started.
void publish_start_watch() { g_psx_game_start_watch = s_game_started ? 0 : s_game_entry_phys; }

void mark_started(CPUState *cpu) {
  s_game_started = 1;
  publish_start_watch();
  if (g_fntrace_game_entry_hook) g_fntrace_game_entry_hook();
  if (s_steps.clear_image_baseline) s_steps.clear_image_baseline();
  if (s_steps.note_game_entry) s_steps.note_game_entry();
  if (s_steps.pc_table_game_load) s_steps.pc_table_game_load();
  if (s_steps.cdrom_notice) s_steps.cdrom_notice();
  if (s_steps.boot_capture) s_steps.boot_capture(cpu);
}

// Current thread: the guest word at the address kernel word 0x108 holds, read
// without side effects.
uint32_t current_thread() {
  const uint32_t p = psx_peek_word_untraced(0x108);
  if (p == 0) return 0;
  return psx_peek_word_untraced(p & 0x1FFFFFFFu);
}

bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; }

}  // namespace

extern "C" {

FntraceGameEntrySteps fntrace_game_entry_steps_default(void) {
  return FntraceGameEntrySteps{dirty_ram_clear_image_baseline, memory_note_game_entry, dirty_ram_pc_table_game_load,
                               cdrom_notify_game_started, boot_state_trigger_capture};
}

FntraceGameEntrySteps fntrace_game_entry_steps_set(const FntraceGameEntrySteps &steps) {
  const FntraceGameEntrySteps old = s_steps;
  s_steps = steps;
  return old;
}

void debug_fntrace_record(CPUState *cpu, uint32_t target) {
  mod_runtime_on_dispatch(target);
  const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];

  DispTailEntry &t = g_disp_tail[g_disp_tail_seq % kDispTailSize];
  t.target = target;
  t.ra = ra;
  t.sp = sp;
  t.cycle = psx_get_cycle_count();
  ++g_disp_tail_seq;

  if ((sp ^ s_spdom_prev_sp) >= 0x10000u) {
    if (s_spdom_prev_sp != 0) {
      SpDomainEntry &e = g_spdom_ring[g_spdom_seq % kSpDomainSize];
      e = SpDomainEntry{g_spdom_seq,      psx_get_cycle_count(),
                        s_spdom_prev_sp,  sp,
                        target,           ra,
                        current_thread(), static_cast<uint32_t>(s_frame_count)};
      ++g_spdom_seq;
    }
    s_spdom_prev_sp = sp;
  }

  text_xlate_on_dispatch(cpu, target);
  if (parity_trace_is_armed()) parity_trace_record(0, target, ra, sp, target, parity_rw_cb, cpu);

  if (g_psx_bail_flattened != s_last_flat) {
    s_last_flat = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, sp, target, ra);
  }
  if (!s_game_started && s_game_entry_phys != 0) fntrace_maybe_mark_game_started(cpu, target);

  const bool was_frozen = g_insn_log_frozen != 0;
  if ((target & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;

  if (!armed_match(target) || was_frozen || !s_fntrace_ring) return;
  FnTraceEntry &e = s_fntrace_ring[g_fntrace_seq % kFntraceRingSize];
  e = FnTraceEntry{static_cast<uint32_t>(s_frame_count),
                   target,
                   ra,
                   cpu->gpr[4],
                   cpu->gpr[5],
                   cpu->gpr[6],
                   cpu->gpr[7],
                   cpu->gpr[19],
                   sp};
  ++g_fntrace_seq;
}

void fntrace_arm(int target) {
  if (target == -1) {
    ensure_ring();
    s_arm_record_all = 1;
    return;
  }
  if (target == 0) {
    fntrace_arm_clear();
    return;
  }
  const uint32_t v = static_cast<uint32_t>(target);
  for (uint32_t i = 0; i < s_arm_count; ++i)
    if (s_arm_targets[i] == v) return;
  if (s_arm_count >= 32) return;
  ensure_ring();
  s_arm_targets[s_arm_count++] = v;
}

void fntrace_arm_clear(void) {
  s_arm_count = 0;
  s_arm_record_all = 0;
  std::memset(s_arm_targets, 0, sizeof(s_arm_targets));
}

uint32_t fntrace_arm_count(void) { return s_arm_count; }
uint32_t fntrace_arm_get(uint32_t index) { return index < s_arm_count ? s_arm_targets[index] : 0; }

void fntrace_arm_from_env(const char *name) {
  const char *v = name ? std::getenv(name) : nullptr;
  if (!v || !*v) return;
  const char *p = v;
  while (*p) {
    while (*p && is_separator(*p)) ++p;
    if (!*p) break;
    if (strncasecmp(p, "all", 3) == 0 && (p[3] == '\0' || is_separator(p[3]))) {
      fntrace_arm(-1);
      p += 3;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
      while (*p && !is_separator(*p)) ++p;
      continue;
    }
    char *end = nullptr;
    const unsigned long long n = std::strtoull(p, &end, 0);
    fntrace_arm(static_cast<int>(static_cast<uint32_t>(n)));
    p = (end && end > p) ? end : p + 1;
  }
}

void fntrace_clear(void) { g_fntrace_seq = 0; }

void fntrace_forget_env_for_tests(void) { s_boot_all = -1; }

const FnTraceEntry *fntrace_entry_at(uint64_t seq) {
  return s_fntrace_ring ? &s_fntrace_ring[seq % kFntraceRingSize] : nullptr;
}

int fntrace_ring_allocated(void) { return s_fntrace_ring ? 1 : 0; }

int debug_fntrace_is_game_started(void) { return s_game_started; }

void fntrace_set_game_range(uint32_t entry_pc) {
  s_game_entry_phys = entry_pc & 0x1FFFFFFFu;
  s_game_started = 0;
  publish_start_watch();
}

uint32_t fntrace_game_entry_phys(void) { return s_game_entry_phys; }

int fntrace_restore_game_started(int flag) {
  s_game_started = flag != 0 ? 1 : 0;
  publish_start_watch();
  return s_game_started;
}

uint32_t fntrace_snapshot_bytes(void) { return 4; }

void fntrace_snapshot_write(uint8_t *buffer) {
  if (!buffer) return;
  const uint32_t v = s_game_started ? 1u : 0u;
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(v >> (8 * i));
}

int fntrace_snapshot_validate(const uint8_t *buffer, int length) {
  if (!buffer || length != 4) return 0;
  return (buffer[1] | buffer[2] | buffer[3]) == 0 && buffer[0] <= 1 ? 1 : 0;
}

int fntrace_snapshot_read(const uint8_t *buffer, int length) {
  if (!fntrace_snapshot_validate(buffer, length)) return 0;
  const int started = buffer[0];
  if (started && !s_game_started && s_steps.pc_table_game_load) s_steps.pc_table_game_load();
  fntrace_restore_game_started(started);
  return 1;
}

void fntrace_mark_game_started(void) {
  if (!s_game_started) mark_started(debug_cpu_ptr);
}

void fntrace_reset_game_started(void) {
  s_game_started = 0;
  publish_start_watch();
}

void debug_fntrace_maybe_mark_game_started(CPUState *cpu, uint32_t target) {
  if (s_game_started || s_game_entry_phys == 0) return;
  // Interpreted code reaches the game's entry here, not through
  // fntrace_record: the mod plan's writes wait for that moment.
  mod_runtime_on_dispatch(target);
  if ((target & 0x1FFFFFFFu) == s_game_entry_phys) {
    mark_started(cpu);
    return;
  }
  if (dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok() &&
      !s_game_started)
    mark_started(cpu);
}

}  // extern "C"
