// The offline rollback self-check (see netplay_selfcheck.h). A window runs
// through the phases idle → armed to save → recording → armed to load →
// re-running; each re-run is preceded by a load of the window's snapshot:
// uncounted priming passes, then three counted ones. The first counted
// re-run is compared with the recording (restore drift), the second with the
// first (cold), the third with the second (warm, the verdict).
#include "netplay/netplay_selfcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "core/state_hooks.h"
#include "core/trace_hooks.h"
#include "devices/spu.h"
#include "devices/timers_vblank.h"
#include "gpu/gpu.h"
#include "modules/overlay_loader.h"
#include "netplay/netplay.h"
#include "netplay/netplay_digest.h"
#include "netplay/netplay_pad.h"
#include "netplay/netplay_rb.h"
#include "state/boot_state.h"
#include "state/savestate.h"

namespace np_selfcheck {
namespace {

constexpr uint32_t kMaxSpan = 120;
constexpr uint32_t kFirstWindow = 900;
constexpr uint32_t kArmFrames = 10;

// The pad bits the masher presses: Up, Down, Left, Right, Triangle, Circle,
// Cross, Square, L1, R1, L2, R2; Start on its own draw.
constexpr uint16_t kMashButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
constexpr uint16_t kStart = 0x0008;

enum Phase : int { kOff = 0, kIdle = 1, kArmSave = 2, kRecord = 3, kArmLoad = 4, kReplay = 5 };

// A reference row with the registers and clocks of the frame's end.
struct Ref {
  Row row;
  uint32_t gpr[32] = {};
  uint64_t cycles = 0;
  uint32_t csv = 0;
  uint32_t pc = 0;
};

struct State {
  Settings set;
  int phase = kOff;
  CPUState *cpu = nullptr;
  uint32_t bios = 0, entry = 0;
  uint32_t boundary = 0;
  uint32_t next_window = kFirstWindow;
  uint32_t window = 0;
  uint32_t snap_frame = 0;
  uint32_t snap_csv = 0;
  uint64_t snap_host_frame = 0;
  uint8_t *blob = nullptr;
  size_t blob_size = 0;
  uint32_t arm_deadline = 0;
  bool load_after_present = false;
  bool priming = false;
  uint32_t prime_left = 0;
  uint32_t pass = 0;
  uint32_t index = 0;
  uint32_t warm = 0, warm_first = 0;
  uint32_t cold = 0, cold_first = 0;
  uint32_t drift = 0, drift_first = 0;
  char drift_parts[129] = {};
  uint32_t passed = 0, failed = 0;
  Row staged;
  Row rec[kMaxSpan];
  Ref ref[kMaxSpan];
  Ref post_load;
  bool post_load_valid = false;
  Masher masher;
};

State &st() {
  static State *s = new State;
  return *s;
}

uint32_t env_u32(const char *name, uint32_t fallback, uint64_t most) {
  const char *v = env_value_nonempty(name);
  if (!v) return fallback;
  const unsigned long long n = std::strtoull(v, nullptr, 10);
  return static_cast<uint32_t>(n > most ? most : n);
}

// The guest runs its host polls at every safe point while a snapshot waits
// for one.
void sync_pending() {
  const State &s = st();
  g_psx_selfcheck_pending = (s.phase == kArmSave || (s.phase == kArmLoad && !s.load_after_present)) ? 1u : 0u;
}

void free_blob() {
  std::free(st().blob);
  st().blob = nullptr;
  st().blob_size = 0;
}

void capture_digests(Row &row) {
  State &s = st();
  CPUState copy{};
  if (s.cpu) psx_netplay_rb_cpu_for_present_digest(&copy, s.cpu);
  netplay_core_digest_parts(s.cpu ? &copy : nullptr, row.core);
  row.av = netplay_av_digest();
  row.aux = netplay_aux_digest();
  row.cd = netplay_cdrom_digest();
  row.spad = netplay_spad_digest();
  row.dma = netplay_dma_digest();
  netplay_sio_digest_parts(row.sio);
}

void apply_rows(const Row &row) {
  for (int port = 0; port < 8; ++port) {
    const Pad &p = row.pads[port];
    if (!p.valid) continue;
    PsxNetPad pad;
    pad.buttons = p.buttons;
    pad.sticks[0] = p.left_x;
    pad.sticks[1] = p.left_y;
    pad.sticks[2] = p.right_x;
    pad.sticks[3] = p.right_y;
    pad.type = p.type > 3 ? 0 : p.type;
    pad.connected = 1;
    psx_pad_apply_to_sio(port, &pad);
  }
}

void keep_ref(Ref &ref, const Row &row, const CPUState *cpu) {
  ref.row = row;
  if (cpu) {
    std::memcpy(ref.gpr, cpu->gpr, sizeof ref.gpr);
    ref.pc = cpu->pc;
  }
  ref.cycles = psx_get_cycle_count();
  ref.csv = interrupts_get_cycles_since_vblank();
}

void dump_gpr_diff(const uint32_t ref[32], const CPUState *cpu, const char *label) {
  char list[512] = "";
  size_t used = 0;
  int n = 0;
  for (int r = 0; cpu && r < 32 && n < 12; ++r) {
    if (ref[r] == cpu->gpr[r]) continue;
    const int w =
        std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", n ? " " : "", r, ref[r], cpu->gpr[r]);
    if (w > 0) used += size_t(w);
    ++n;
  }
  std::fprintf(stderr, "kelvantor: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)",
               n == 12 ? " ..." : "");
}

void enter_idle() {
  State &s = st();
  s.load_after_present = false;
  s.priming = false;
  s.phase = kIdle;
  s.next_window = s.boundary + s.set.interval;
  sync_pending();
}

void abort_window(const char *reason) {
  State &s = st();
  std::fprintf(stderr, "kelvantor: selfcheck win#%u aborted (%s)\n", s.window, reason);
  free_blob();
  overlay_loader_set_load_freeze(0);
  enter_idle();
}

void arm_load() {
  State &s = st();
  s.phase = kArmLoad;
  s.load_after_present = true;
  s.arm_deadline = s.boundary + kArmFrames;
  sync_pending();
}

void report() {
  State &s = st();
  char drift[200];
  if (s.drift)
    std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s.drift, s.set.span,
                  s.drift_first, s.drift_parts);
  else std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s.set.span);
  if (s.warm) {
    ++s.failed;
    std::fprintf(stderr,
                 "kelvantor: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                 "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                 s.window, s.warm, s.set.span, s.warm_first, s.cold, s.set.span, s.cold_first, drift, s.passed,
                 s.failed);
  } else {
    ++s.passed;
    std::fprintf(stderr,
                 "kelvantor: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                 "(pass=%u fail=%u)",
                 s.window, s.set.span - s.warm, s.set.span, s.cold, s.set.span, drift, s.passed, s.failed);
  }
  if (s.set.mash) std::fprintf(stderr, " mash_edges=%u", s.masher.edges);
  std::fprintf(stderr, "\n");
  overlay_loader_set_load_freeze(0);
}

void compare_counted(const Row &fresh) {
  State &s = st();
  const uint32_t idx = s.index;
  char parts[129];
  Ref &ref = s.ref[idx];
  if (s.pass == 1) {
    Row kept = fresh;
    std::memcpy(kept.pads, s.rec[idx].pads, sizeof kept.pads);
    keep_ref(ref, kept, s.cpu);
    if (diff_parts(s.rec[idx], fresh, parts, sizeof parts) && s.drift++ == 0) {
      s.drift_first = idx;
      std::snprintf(s.drift_parts, sizeof s.drift_parts, "%s", parts);
    }
    return;
  }
  if (s.pass == 2) {
    if (diff_parts(ref.row, fresh, parts, sizeof parts) && s.cold++ == 0) {
      s.cold_first = idx;
      std::fprintf(stderr, "kelvantor: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s.window, idx, parts,
                   ref.pc, s.cpu ? s.cpu->pc : 0u);
      char label[64];
      std::snprintf(label, sizeof label, "win#%u cold idx=%u", s.window, idx);
      dump_gpr_diff(ref.gpr, s.cpu, label);
    }
    Row kept = fresh;
    std::memcpy(kept.pads, s.rec[idx].pads, sizeof kept.pads);
    keep_ref(ref, kept, s.cpu);
    return;
  }
  if (!diff_parts(ref.row, fresh, parts, sizeof parts)) return;
  const uint64_t cyc = psx_get_cycle_count();
  const uint32_t csv = interrupts_get_cycles_since_vblank();
  std::fprintf(stderr,
               "kelvantor: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
               "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
               "host_f=%llu raw_pc=%08x/%08x\n",
               s.window, idx, parts, ref.row.core[NETPLAY_CORE_CORE], fresh.core[NETPLAY_CORE_CORE],
               ref.row.core[NETPLAY_CORE_RAM], fresh.core[NETPLAY_CORE_RAM], ref.row.core[NETPLAY_CORE_CPU],
               fresh.core[NETPLAY_CORE_CPU], ref.row.core[NETPLAY_CORE_CLK], fresh.core[NETPLAY_CORE_CLK], ref.row.av,
               fresh.av, ref.row.cd, fresh.cd, ref.row.sio[3], fresh.sio[3],
               static_cast<unsigned long long>(ref.cycles), static_cast<unsigned long long>(cyc),
               static_cast<long long>(cyc - ref.cycles), ref.csv, csv, static_cast<unsigned long long>(s_frame_count),
               ref.pc, s.cpu ? s.cpu->pc : 0u);
  if (s.warm++ == 0) {
    s.warm_first = idx;
    char label[64];
    std::snprintf(label, sizeof label, "win#%u idx=%u", s.window, idx);
    dump_gpr_diff(ref.gpr, s.cpu, label);
  }
}

void replay_frame() {
  State &s = st();
  if (s.index >= s.set.span) {
    enter_idle();
    return;
  }
  apply_rows(s.rec[s.index]);
  Row fresh;
  capture_digests(fresh);
  if (s.priming) {
    if (++s.index < s.set.span) return;
    if (s.prime_left > 0) --s.prime_left;
    if (s.prime_left == 0) {
      std::fprintf(stderr, "kelvantor: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                   s.window);
      s.priming = false;
      s.pass = 0;
    } else {
      std::fprintf(stderr, "kelvantor: selfcheck win#%u ambient-prime pass done (%u left)\n", s.window, s.prime_left);
    }
    arm_load();
    return;
  }
  compare_counted(fresh);
  if (++s.index < s.set.span) return;
  if (s.pass >= 3) {
    report();
    free_blob();
    enter_idle();
    return;
  }
  if (s.pass == 1 && s.set.fault) {
    const uint32_t at = s.set.span / 2;
    s.ref[at].row.core[NETPLAY_CORE_RAM] ^= 1u;
    std::fprintf(stderr, "kelvantor: selfcheck win#%u fault injected idx=%u\n", s.window, at);
  }
  arm_load();
}

void do_load(CPUState *cpu, const char *via) {
  State &s = st();
  if (!cpu) return abort_window("load with null cpu");
  if (!s.blob) return abort_window("no snap blob");
  s.load_after_present = false;
  std::fprintf(stderr,
               "kelvantor: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
               "irq_chk_pc=%08x idle_skip=%d\n",
               s.window, s.priming ? 0 : int(s.pass) + 1, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
               psx_last_irq_check_pc(), g_idle_skip_enabled ? 1 : 0);
  if (!boot_state_load_buffer(s.blob, s.blob_size, s.bios, s.entry, cpu)) return abort_window("snap load failed");
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  interrupts_set_cycles_since_vblank(s.snap_csv);
  s_frame_count = s.snap_host_frame;
  overlay_loader_clear_lazy_miss();
  spu_cd_audio_reset();
  psx_frontend_on_rb_snap_loaded();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  s.index = 0;
  s.cpu = cpu;
  g_psx_selfcheck_pending = 0;
  if (s.priming) {
    s.phase = kReplay;
    std::fprintf(stderr, "kelvantor: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s.window,
                 cpu->pc, s.set.span, via);
    psx_scheduler_resume_at(cpu->pc);
    return;
  }
  if (s.pass == 0) {
    s.warm = s.warm_first = s.cold = s.cold_first = s.drift = s.drift_first = 0;
    s.drift_parts[0] = 0;
    s.post_load_valid = false;
  }
  ++s.pass;
  s.phase = kReplay;
  Row now;
  capture_digests(now);
  const unsigned long long cyc = psx_get_cycle_count();
  if (s.pass == 1) {
    keep_ref(s.post_load, now, cpu);
    s.post_load_valid = true;
    std::fprintf(stderr,
                 "kelvantor: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                 "clk=%08x cyc=%llu host_f=%llu\n",
                 s.window, cpu->pc, s.set.span, now.core[NETPLAY_CORE_CORE], now.core[NETPLAY_CORE_RAM],
                 now.core[NETPLAY_CORE_CPU], now.core[NETPLAY_CORE_CLK], cyc,
                 static_cast<unsigned long long>(s_frame_count));
  } else if (s.post_load_valid) {
    const Ref &r = s.post_load;
    char parts[129];
    const int n = diff_parts(r.row, now, parts, sizeof parts);
    std::fprintf(stderr,
                 "kelvantor: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                 "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu\n",
                 s.window, int(s.pass), cpu->pc, s.set.span, n ? "MISMATCH" : "MATCH", n ? parts : "-",
                 r.row.core[NETPLAY_CORE_CORE], now.core[NETPLAY_CORE_CORE], r.row.core[NETPLAY_CORE_RAM],
                 now.core[NETPLAY_CORE_RAM], r.row.core[NETPLAY_CORE_CPU], now.core[NETPLAY_CORE_CPU],
                 r.row.core[NETPLAY_CORE_CLK], now.core[NETPLAY_CORE_CLK], static_cast<unsigned long long>(r.cycles),
                 cyc, static_cast<unsigned long long>(s.snap_host_frame),
                 static_cast<unsigned long long>(s_frame_count));
    char label[64];
    if (n) {
      std::snprintf(label, sizeof label, "win#%u post_load", s.window);
      dump_gpr_diff(r.gpr, cpu, label);
    } else if (std::memcmp(r.gpr, cpu->gpr, sizeof r.gpr) != 0) {
      std::snprintf(label, sizeof label, "win#%u post_load_gpr", s.window);
      dump_gpr_diff(r.gpr, cpu, label);
    }
    if (r.pc != cpu->pc)
      std::fprintf(stderr, "kelvantor: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s.window, r.pc, cpu->pc);
  }
  psx_scheduler_resume_at(cpu->pc);
}

// The window snapshot at a safe point: the first candidate PC that passes
// the resume-PC rule and at which the interrupt-resume context may be
// snapshotted.
void take_snapshot(CPUState *cpu, uint32_t hint) {
  State &s = st();
  const uint32_t candidates[] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
  uint32_t pc = 0;
  for (uint32_t c : candidates) {
    if (rb_resume_pc_ok(c) && psx_irq_resume_context_snapshot_safe_at(c)) {
      pc = c;
      break;
    }
  }
  if (!pc) return;
  CPUState copy = *cpu;
  copy.pc = pc;
  uint8_t *data = nullptr;
  size_t size = 0;
  if (!boot_state_save_buffer_raw(&copy, s.bios, s.entry, &data, &size) || !data) {
    std::free(data);
    return abort_window("snap save failed");
  }
  free_blob();
  s.blob = data;
  s.blob_size = size;
  s.snap_frame = s.boundary;
  s.snap_csv = interrupts_get_cycles_since_vblank();
  s.snap_host_frame = s_frame_count;
  s.phase = kRecord;
  sync_pending();
  std::fprintf(stderr,
               "kelvantor: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
               s.window, s.boundary, pc, size, s.set.span, s.snap_csv,
               static_cast<unsigned long long>(s.snap_host_frame), pc != hint ? " (picked)" : "");
}

}  // namespace

Settings read_settings() {
  Settings s;
  s.on = env_flag_set_not_zero("PSX_RB_SELFCHECK");
  s.interval = env_u32("PSX_RB_SELFCHECK_INTERVAL", 600, 1000000);
  if (s.interval <= 120) s.interval = 120;
  s.span = env_u32("PSX_RB_SELFCHECK_SPAN", 32, kMaxSpan);
  if (s.span < 5) s.span = 4;
  s.fault = env_u32("PSX_RB_SELFCHECK_FAULT", 0, 1) != 0;
  s.prime = env_u32("PSX_RB_SELFCHECK_PRIME", 1, 4);
  s.mash = env_u32("PSX_RB_SELFCHECK_MASH", 0, 1) != 0;
  s.mash_rate = env_u32("PSX_RB_SELFCHECK_MASH_RATE", 75, 100);
  if (s.mash_rate == 0) s.mash_rate = 1;
  s.mash_seed = env_u32("PSX_RB_SELFCHECK_MASH_SEED", 12648430u, 0xFFFFFFFFu);
  if (s.mash_seed == 0) s.mash_seed = 1;
  return s;
}

uint32_t mash_next(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  if (x == 0) return 0xA5A5A5A5u;
  return x ^ (x << 5);
}

uint16_t mash_step(Masher &m, int64_t frame, uint32_t rate) {
  if (m.last_frame == frame) return m.word;
  m.last_frame = frame;
  if (m.hold > 0) {
    --m.hold;
    return m.word;
  }
  const uint16_t before = m.word;
  const uint32_t r1 = mash_next(m.state);
  if (r1 % 100 < rate) {
    uint32_t r = mash_next(r1);
    const uint32_t n = r % 3 + 1;
    uint16_t pressed = 0;
    for (uint32_t i = 0; i < n; ++i) {
      r = mash_next(r);
      pressed |= kMashButtons[r % 12];
    }
    const uint32_t r3 = mash_next(r);
    if (r3 % 100 < 8) pressed |= kStart;
    m.word = static_cast<uint16_t>(~pressed);
    const uint32_t r4 = mash_next(r3);
    m.state = r4;
    m.hold = r4 % 3 + 1;
  } else {
    const uint32_t r2 = mash_next(r1);
    m.state = r2;
    m.word = 0xFFFF;
    m.hold = r2 % 3;
  }
  if (m.word != before) ++m.edges;
  return m.word;
}

int diff_parts(const Row &a, const Row &b, char *text, size_t size) {
  struct Part {
    const char *name;
    uint32_t x, y;
  };
  const Part parts[] = {{"cpu", a.core[NETPLAY_CORE_CPU], b.core[NETPLAY_CORE_CPU]},
                        {"clk", a.core[NETPLAY_CORE_CLK], b.core[NETPLAY_CORE_CLK]},
                        {"tim", a.core[NETPLAY_CORE_TIM], b.core[NETPLAY_CORE_TIM]},
                        {"ram", a.core[NETPLAY_CORE_RAM], b.core[NETPLAY_CORE_RAM]},
                        {"dirty", a.core[NETPLAY_CORE_DIRTY], b.core[NETPLAY_CORE_DIRTY]},
                        {"av", a.av, b.av},
                        {"aux", a.aux, b.aux},
                        {"cd", a.cd, b.cd},
                        {"spad", a.spad, b.spad},
                        {"dma", a.dma, b.dma},
                        {"sioR", a.sio[0], b.sio[0]},
                        {"sioP", a.sio[1], b.sio[1]},
                        {"sioM", a.sio[2], b.sio[2]},
                        {"sioT", a.sio[3], b.sio[3]}};
  int n = 0;
  size_t used = 0;
  if (text && size) text[0] = 0;
  for (const Part &p : parts) {
    if (p.x == p.y) continue;
    if (text && size > used) {
      const int w = std::snprintf(text + used, size - used, "%s%s", n ? "," : "", p.name);
      if (w > 0) used = std::min(size - 1, used + size_t(w));
    }
    ++n;
  }
  return n;
}

}  // namespace np_selfcheck

using namespace np_selfcheck;

extern "C" {

void psx_selfcheck_init(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc) {
  State &s = st();
  const Settings set = read_settings();
  if (!set.on) return;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "kelvantor: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
    return;
  }
  s.set = set;
  s.cpu = cpu;
  s.bios = bios_checksum;
  s.entry = entry_pc;
  s.masher = Masher{};
  s.masher.state = set.mash_seed;
  s.phase = kIdle;
  s.next_window = kFirstWindow;
  if (g_idle_skip_enabled) {
    g_idle_skip_enabled = 0;
    std::fprintf(stderr, "kelvantor: selfcheck \xE2\x80\x94 idle_skip forced off\n");
  }
  std::fprintf(stderr, "kelvantor: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
               set.interval, set.span, set.fault ? 1 : 0, set.prime, set.mash ? 1 : 0, set.mash_rate, set.mash_seed);
}

void psx_selfcheck_finish_frame(int veto) {
  State &s = st();
  if (s.phase == kOff) return;
  if (psx_netplay_active()) {
    std::fprintf(stderr, "kelvantor: selfcheck off (netplay active)\n");
    free_blob();
    overlay_loader_set_load_freeze(0);
    s.phase = kOff;
    sync_pending();
    return;
  }
  if (s.phase == kReplay) psx_scheduler_top_level_resume_clear();
  const uint32_t before = s.boundary++;
  switch (s.phase) {
    case kIdle:
      if (!veto && s.boundary >= s.next_window && fntrace_is_game_started() && !gpu_display_is_depth24() &&
          !savestate_pending()) {
        ++s.window;
        s.staged = Row{};
        overlay_loader_set_load_freeze(1);
        s.phase = kArmSave;
        s.arm_deadline = s.boundary + kArmFrames;
        sync_pending();
      }
      break;
    case kArmSave:
      s.staged = Row{};
      if (s.boundary > s.arm_deadline) abort_window("no BB-edge save opportunity");
      break;
    case kRecord: {
      if (savestate_pending()) {
        abort_window("user savestate during record");
        break;
      }
      const uint32_t index = before - s.snap_frame;
      if (index < s.set.span) {
        capture_digests(s.staged);
        s.rec[index] = s.staged;
      }
      s.staged = Row{};
      if (s.boundary - s.snap_frame >= s.set.span) {
        s.pass = 0;
        s.prime_left = s.set.prime;
        s.priming = s.set.prime != 0;
        arm_load();
      }
      break;
    }
    case kArmLoad:
      if (s.boundary > s.arm_deadline) abort_window("no BB-edge load opportunity");
      break;
    case kReplay:
      if (savestate_pending()) {
        abort_window("user savestate during replay");
        break;
      }
      replay_frame();
      break;
    default: break;
  }
}

void psx_selfcheck_poll(CPUState *cpu, uint32_t hint) {
  State &s = st();
  if ((s.phase != kArmSave && s.phase != kArmLoad) || !cpu || psx_netplay_active()) return;
  if (s.phase == kArmLoad) {
    if (!s.load_after_present) do_load(cpu, "poll");
    return;
  }
  take_snapshot(cpu, hint);
}

void psx_selfcheck_flush_load(void) {
  State &s = st();
  if (s.phase == kArmLoad && s.load_after_present && !psx_netplay_active()) do_load(s.cpu, "present");
}

void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t left_x, uint8_t left_y, uint8_t right_x,
                            uint8_t right_y, uint8_t type) {
  State &s = st();
  if ((s.phase != kArmSave && s.phase != kRecord) || port < 0 || port > 7) return;
  Pad &p = s.staged.pads[port];
  p.buttons = buttons;
  p.left_x = left_x;
  p.left_y = left_y;
  p.right_x = right_x;
  p.right_y = right_y;
  p.type = type;
  p.valid = 1;
}

int psx_selfcheck_mash_override(uint16_t *word) {
  State &s = st();
  if (!s.set.mash || s.phase < kIdle || s.phase > kRecord) return 0;
  const uint16_t w = mash_step(s.masher, s.boundary, s.set.mash_rate);
  if (word) *word = w;
  return 1;
}

int psx_selfcheck_enabled(void) { return st().phase != kOff ? 1 : 0; }
int psx_selfcheck_resim_active(void) { return st().phase >= kRecord ? 1 : 0; }
int psx_selfcheck_input_locked(void) { return st().phase >= kRecord ? 1 : 0; }
int psx_selfcheck_replay_input(void) { return st().phase >= kArmLoad ? 1 : 0; }
int psx_selfcheck_defer_present(void) { return st().phase >= kArmSave ? 1 : 0; }

}  // extern "C"
