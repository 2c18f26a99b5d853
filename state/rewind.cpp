// Rewind: the snapshot history, the browser's navigation and slide, the
// panel image and the jump back at the safe point.
#include "state/rewind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_turbo.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/irq_delivery.h"
#include "core/process.h"
#include "core/scheduler.h"
#include "core/services.h"
#include "devices/mdec.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "mods/mod_snapshot.h"
#include "net/snap_ring.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "ui_ingame/font8x8.h"
#include "ui_ingame/host_keymap.h"

namespace {

constexpr int kThumbPixels = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
constexpr int kEntryWords = 1 + kThumbPixels;  // tick, then the pixels
constexpr uint32_t kBackground = 0xE0101218u;

// Configuration.
int s_decided = -1;  // -1 undecided, then 0 or 1
int s_pref_enabled = -1;
int s_pref_depth = -1, s_pref_interval = -1;
uint32_t s_depth = 50, s_interval = 15, s_fmv_interval = 4;
uint32_t s_rewind_bios = 0, s_rewind_entry = 0;
bool s_rewind_configured = false;

// History.
rbe_snap_ring *s_ring = nullptr;
std::vector<uint32_t> s_thumbs;  // depth entries of kEntryWords
std::vector<uint32_t> s_ticks;
int s_count = 0, s_selection = 0;

// Timing.
uint32_t s_frame = 0;
int64_t s_last_capture = -1;
bool s_due = false;

// Browser.
bool s_open = false;
int s_anim = 0;
uint32_t s_anim_start = 0;
float s_slide = 0.0f;
bool s_jump = false;
uint32_t s_jump_tick = 0;
bool s_prev[4] = {};
int s_repeat_dir = 0;
uint32_t s_next_repeat = 0;
std::vector<uint32_t> s_panel;
bool s_panel_valid = false;
bool s_blocked = false;
// The emulation thread (the one that configured rewind): only it rebuilds
// the panel; presenters elsewhere get the last one built.
std::thread::id s_emulation_thread;

int snap(int v, const int *allowed, int n) {
  int best = allowed[0];
  for (int i = 1; i < n; ++i)
    if (std::abs(allowed[i] - v) < std::abs(best - v)) best = allowed[i];
  return best;
}
int snap_depth(int v) {
  static const int kAllowed[] = {50, 100, 150, 200};
  return snap(v, kAllowed, 4);
}
int snap_interval(int v) {
  static const int kAllowed[] = {1, 4, 8, 12, 15};
  return snap(v, kAllowed, 5);
}

void apply_preferences() {
  s_interval = uint32_t(snap_interval(s_pref_interval > 0 ? s_pref_interval : 15));
  long v = 0;
  if (env_long_prefix("PSX_REWIND_INTERVAL", &v))
    s_interval = uint32_t(snap_interval(v == 0 ? 1 : (v < 0 || v > 60) ? 60 : int(v)));
  s_depth = uint32_t(snap_depth(s_pref_depth > 0 ? s_pref_depth : 50));
  if (env_long_prefix("PSX_REWIND_DEPTH", &v))
    s_depth = uint32_t(snap_depth((v >= 0 && v <= 4) ? 4 : (v < 0 || v > 200) ? 200 : int(v)));
}

bool env_rewind_set() { return env_flag_nonempty("PSX_REWIND"); }

bool wanted() {
  if (s_decided < 0) {
    const char *v = std::getenv("PSX_REWIND");
    s_decided = (v && *v) ? (v[0] != '0') : (s_pref_enabled == 1);
    apply_preferences();
    long f = 0;
    s_fmv_interval = env_long_prefix("PSX_REWIND_FMV_INTERVAL", &f) ? uint32_t(f == 0              ? 1
                                                                               : (f < 0 || f > 16) ? 16
                                                                                                   : f)
                                                                    : 4;
  }
  return s_decided == 1;
}

void invalidate() { s_panel_valid = false; }

void update_rewind_pending() { g_psx_rewind_pending = (s_rewind_configured && (s_due || s_jump)) ? 1u : 0u; }

void free_history() {
  if (s_ring) rbe_snap_ring_destroy(s_ring);
  s_ring = nullptr;
  s_thumbs.clear();
  s_thumbs.shrink_to_fit();
  s_ticks.clear();
  s_ticks.shrink_to_fit();
  s_count = s_selection = 0;
}

bool movie_playing() { return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active(); }

void render_thumb(uint32_t *out) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled) {
    std::fill(out, out + kThumbPixels, 0u);
    return;
  }
  savestate_render_thumb(out);
}

void capture(CPUState *cpu, uint32_t hint) {
  const uint32_t pc = savestate_snapshot_pc(cpu, hint);
  if (!pc) return;
  CPUState copy = *cpu;
  copy.pc = pc;
  if (!psx_capture_ring_save(s_ring, s_frame, &copy, s_rewind_bios, s_rewind_entry)) return;
  std::vector<uint32_t> thumb(kThumbPixels);
  render_thumb(thumb.data());
  int index = -1;
  for (int i = 0; i < s_count; ++i)
    if (s_ticks[size_t(i)] == s_frame) index = i;
  if (index < 0) {
    if (s_count == int(s_depth)) {
      std::memmove(s_thumbs.data(), s_thumbs.data() + kEntryWords, size_t(s_count - 1) * kEntryWords * 4);
      std::memmove(s_ticks.data(), s_ticks.data() + 1, size_t(s_count - 1) * 4);
      --s_count;
    }
    index = s_count++;
    s_ticks[size_t(index)] = s_frame;
    s_selection = index;
  }
  uint32_t *entry = s_thumbs.data() + size_t(index) * kEntryWords;
  entry[0] = s_frame;
  std::memcpy(entry + 1, thumb.data(), size_t(kThumbPixels) * 4);
  invalidate();
  s_last_capture = s_frame;
  s_due = false;
  update_rewind_pending();
}

void close_browser() {
  if (s_open) {
    s_open = false;
    s_anim = -1;
    s_anim_start = 0;
  }
}

void jump(CPUState *cpu, uint32_t hint) {
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
  const uint32_t tick = s_jump_tick;
  s_jump = false;
  update_rewind_pending();
  s_open = false;
  s_anim = -1;
  s_anim_start = 0;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "kelvantor: rewind load needs HLE scheduler\n");
    return;
  }
  uint64_t size = 0;
  const void *snapshot = rbe_snap_ring_peek(s_ring, tick, &size);
  if (!snapshot) return;
  uint8_t *rollback = nullptr;
  size_t rollback_size = 0;
  if (!boot_state_save_buffer_raw(cpu, s_rewind_bios, s_rewind_entry, &rollback, &rollback_size)) return;
  if (!boot_state_load_buffer_checked(static_cast<const uint8_t *>(snapshot), size_t(size), s_rewind_bios,
                                      s_rewind_entry, cpu, savestate_resume_pc_ok)) {
    boot_state_load_buffer_quiet(rollback, rollback_size, s_rewind_bios, s_rewind_entry, cpu);
    std::free(rollback);
    return;
  }
  std::free(rollback);
  rbe_snap_ring_drop_after(s_ring, tick);
  int kept = 0;
  for (int i = 0; i < s_count; ++i) {
    if (s_ticks[size_t(i)] > tick) continue;
    if (kept != i) {
      s_ticks[size_t(kept)] = s_ticks[size_t(i)];
      std::memcpy(s_thumbs.data() + size_t(kept) * kEntryWords, s_thumbs.data() + size_t(i) * kEntryWords,
                  size_t(kEntryWords) * 4);
    }
    ++kept;
  }
  s_count = kept;
  if (s_selection >= s_count) s_selection = s_count > 0 ? s_count - 1 : 0;
  invalidate();
  s_frame = tick;
  s_last_capture = tick;
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  psx_frontend_on_savestate_loaded();
  psx_process_osd_push("Rewind loaded", 1200);
  psx_scheduler_resume_at(cpu->pc);
}

// --- Panel drawing ---

void put(int x, int y, uint32_t c) {
  if (x >= 0 && x < REWIND_PANEL_W && y >= 0 && y < REWIND_PANEL_H) s_panel[size_t(y) * REWIND_PANEL_W + x] = c;
}

void fill(int x0, int y0, int w, int h, uint32_t c) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) put(x, y, c);
}

void text(int x, int y, const char *s, uint32_t c) {
  for (; *s; ++s, x += 8) {
    int ch = std::toupper(static_cast<unsigned char>(*s));
    if (ch < 32 || ch > 90) ch = '?';
    const uint8_t *g = KelvantorV4::ui_font::glyph8x8(static_cast<unsigned char>(ch));
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 8; ++b)
        if (g[r] & (1u << b)) put(x + b, y + r, c);
  }
}

void glyph_dpad(int x) {
  fill(x + 7, 156, 5, 15, 0xFFD7DCE6u);
  fill(x + 2, 161, 15, 5, 0xFFD7DCE6u);
}

void glyph_cross(int x) {
  for (int i = 0; i <= 10; ++i) {
    fill(x + 3 + i, 157 + i, 2, 2, 0xFF5FA8FFu);
    fill(x + 13 - i, 157 + i, 2, 2, 0xFF5FA8FFu);
  }
}

void glyph_circle(int x) {
  const int cx = x + 9, cy = 163;
  for (int dy = -8; dy <= 8; ++dy)
    for (int dx = -8; dx <= 8; ++dx) {
      const int d = dx * dx + dy * dy;
      if (d <= 25) put(cx + dx, cy + dy, kBackground);
      else if (d <= 64) put(cx + dx, cy + dy, 0xFFFF6B6Bu);
    }
}

void draw_entry(int i) {
  const bool selected = i == s_selection;
  const int w = selected ? 120 : 96, h = selected ? 90 : 72, y = selected ? 20 : 28;
  const int frame = selected ? 3 : 1;
  const uint32_t frame_colour = selected ? 0xFFFFD24Du : 0xFF3A3A3Au;
  const int x = (i - s_selection) * 106 + (i <= s_selection ? 260 : 284);
  if (x >= REWIND_PANEL_W || x + w < 0) return;
  fill(x - frame, y - frame, w + 2 * frame, h + 2 * frame, frame_colour);
  const uint32_t *thumb = s_thumbs.data() + size_t(i) * kEntryWords + 1;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) put(x + c, y + r, thumb[size_t((r * 96) / h) * 128 + size_t((c * 128) / w)]);
}

void draw_panel() {
  s_panel.assign(size_t(REWIND_PANEL_W) * REWIND_PANEL_H, kBackground);
  text(12, 8, "REWIND", 0xFFFFD24Du);
  char line[64];
  if (s_count > 0) {
    std::snprintf(line, sizeof line, "%d / %u   F%u", s_selection + 1, unsigned(s_count), s_ticks[size_t(s_selection)]);
    text(120, 8, line, 0xFFE8E8E8u);
  } else {
    text(120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
  }
  for (int i = 0; i < s_count; ++i) draw_entry(i);
  glyph_dpad(12);
  text(36, 159, "SEEK", 0xFFE2E5EBu);
  glyph_cross(116);
  text(140, 159, "LOAD", 0xFFE2E5EBu);
  glyph_circle(216);
  text(240, 159, "CLOSE", 0xFFE2E5EBu);
  char key[64] = "";
  const char *label = host_keymap_label(HOST_KEY_REWIND, key, sizeof key);
  std::snprintf(line, sizeof line, "%s MENU", label && *label ? label : "F8");
  text(512, 159, line, 0xFFAAAAAAu);
  s_panel_valid = true;
}

}  // namespace

extern "C" {

void psx_rewind_set_enabled(int on) {
  s_pref_enabled = on ? 1 : 0;
  if (s_decided >= 0 && !env_rewind_set()) s_decided = s_pref_enabled;
}

void psx_rewind_set_depth(int n) {
  s_pref_depth = snap_depth(n);
  if (s_decided >= 0) apply_preferences();
}

void psx_rewind_set_interval(int n) {
  s_pref_interval = snap_interval(n);
  if (s_decided >= 0) apply_preferences();
}

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
  if (!wanted()) return;
  free_history();
  s_rewind_configured = false;
  s_rewind_bios = bios_checksum;
  s_rewind_entry = entry_pc;
  s_ring = rbe_snap_ring_create(s_depth);
  bool ok = s_ring != nullptr;
  if (ok) {
    try {
      s_thumbs.assign(size_t(s_depth) * kEntryWords, 0u);
      s_ticks.assign(s_depth, 0u);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    free_history();
    std::fprintf(stderr, "kelvantor: rewind alloc failed — disabled\n");
    s_decided = 0;
    return;
  }
  s_rewind_configured = true;
  s_emulation_thread = std::this_thread::get_id();
  s_frame = 0;
  s_last_capture = -1;
  s_count = s_selection = 0;
  s_due = false;
  update_rewind_pending();
  std::fprintf(stderr, "kelvantor: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s_interval,
               s_fmv_interval, s_depth, double(s_depth) * s_interval / 60.0);
}

void psx_rewind_shutdown(void) {
  free_history();
  s_rewind_configured = false;
  s_open = false;
  s_slide = 0.0f;
  s_anim = 0;
  s_jump = false;
  s_due = false;
  update_rewind_pending();
  s_panel.clear();
  s_panel_valid = false;
}

int psx_rewind_discard_history(void) {
  if (!s_rewind_configured) return 0;
  const int held = s_ring ? int(rbe_snap_ring_count(s_ring)) : 0;
  if (s_ring) rbe_snap_ring_clear(s_ring);
  s_count = s_selection = 0;
  s_jump = false;
  update_rewind_pending();
  s_last_capture = -1;
  invalidate();
  return held;
}

void psx_rewind_set_title_blocked(int on) {
  s_blocked = on != 0;
  if (on) {
    s_due = false;
    update_rewind_pending();
    close_browser();
  }
}
int psx_rewind_title_blocked(void) { return s_blocked ? 1 : 0; }

int psx_rewind_enabled(void) { return wanted() && s_ring && s_rewind_configured ? 1 : 0; }
int psx_rewind_is_open(void) { return s_open ? 1 : 0; }
int psx_rewind_snap_count(void) { return s_count; }

int psx_rewind_needs_present_slide(float *slide) {
  if (slide) *slide = s_slide;
  return (s_open || s_anim != 0 || s_slide > 0.01f) ? 1 : 0;
}
int psx_rewind_needs_present(void) { return psx_rewind_needs_present_slide(nullptr); }
float psx_rewind_slide(void) { return s_slide; }

void psx_rewind_note_frame(void) {
  if (!wanted() || !s_rewind_configured || s_open || psx_svc_netplay_active() || s_blocked) return;
  ++s_frame;
  const uint32_t every = movie_playing() ? std::min(s_interval, s_fmv_interval) : s_interval;
  if (s_last_capture < 0 || int64_t(s_frame) - s_last_capture >= int64_t(every)) s_due = true;
  update_rewind_pending();
}

void psx_rewind_poll(CPUState *cpu, uint32_t hint) {
  if (!cpu || !wanted() || !s_rewind_configured || !s_ring || !psx_mod_snapshot_ready()) return;
  if (s_jump) {
    jump(cpu, hint);
    return;
  }
  if (s_due && !s_open && !psx_svc_netplay_active() && !s_blocked) capture(cpu, hint);
}

bool psx_rewind_toggle(void) {
  if (!wanted() || !s_rewind_configured) {
    psx_process_osd_push("Rewind is off — enable it in Settings", 1800);
    return false;
  }
  if (psx_svc_netplay_active()) {
    psx_process_osd_push("Rewind off during netplay", 1500);
    return false;
  }
  if (s_blocked && !s_open) {
    psx_process_osd_push("Rewind is off in this mode", 1500);
    return false;
  }
  if (s_open) {
    close_browser();
    return true;
  }
  s_open = true;
  s_anim = 1;
  s_anim_start = 0;
  for (bool &p : s_prev) p = true;
  s_repeat_dir = 0;
  s_selection = s_count > 0 ? s_count - 1 : 0;
  invalidate();
  psx_process_osd_push(s_count > 0 ? "Rewind" : "Rewind (no snaps yet)", 1200);
  return true;
}

void psx_rewind_move(int delta) {
  if (!s_open || s_count == 0) return;
  s_selection = std::clamp(s_selection + delta, 0, s_count - 1);
  invalidate();
}

void psx_rewind_accept(void) {
  if (!s_open || s_count == 0) return;
  s_jump = true;
  update_rewind_pending();
  s_jump_tick = s_ticks[size_t(s_selection)];
  close_browser();
}

void psx_rewind_cancel(void) { close_browser(); }

void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms) {
  if (!s_open) return;
  const bool held[4] = {left != 0, right != 0, accept != 0, cancel != 0};
  bool edge[4];
  for (int i = 0; i < 4; ++i) {
    edge[i] = held[i] && !s_prev[i];
    s_prev[i] = held[i];
  }
  if (edge[3]) {
    psx_rewind_cancel();
    return;
  }
  if (edge[2]) {
    if (s_count > 0) psx_rewind_accept();
    return;
  }
  if (edge[0] || edge[1]) {
    const int dir = edge[0] ? -1 : 1;
    psx_rewind_move(dir);
    s_repeat_dir = dir;
    s_next_repeat = now_ms + 280;
    return;
  }
  const int dir = held[0] ? -1 : held[1] ? 1 : 0;
  if (dir == 0) {
    s_repeat_dir = 0;
    return;
  }
  if (dir == s_repeat_dir && int32_t(now_ms - s_next_repeat) >= 0) {
    psx_rewind_move(dir);
    s_next_repeat = now_ms + 70;
  }
}

int psx_rewind_present_tick(uint32_t now_ms) {
  const int before = s_anim;
  if (!s_panel_valid && s_slide > 0.01f && std::this_thread::get_id() == s_emulation_thread) draw_panel();
  if (s_anim == 0) return before;
  if (now_ms == 0) now_ms = 1;
  if (s_anim_start == 0) s_anim_start = now_ms;
  const float p = std::min(float(now_ms - s_anim_start) / 180.0f, 1.0f);
  const float s = 1.0f - (1.0f - p) * (1.0f - p);
  s_slide = s_anim > 0 ? s : 1.0f - s;
  if (s_anim > 0 && s_slide >= 0.999f) {
    s_slide = 1.0f;
    s_anim = 0;
  } else if (s_anim < 0 && s_slide <= 0.001f) {
    s_slide = 0.0f;
    s_anim = 0;
  }
  return before;
}

bool psx_rewind_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (s_slide <= 0.01f) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
  }
  if ((!s_panel_valid || s_panel.empty()) && std::this_thread::get_id() == s_emulation_thread) draw_panel();
  if (s_panel.empty()) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
  }
  if (pixels) *pixels = s_panel.data();
  if (width) *width = REWIND_PANEL_W;
  if (height) *height = REWIND_PANEL_H;
  return true;
}

}  // extern "C"

namespace KelvantorV4::rewind_test {
int tick_at(int index) { return index >= 0 && index < s_count ? int(s_ticks[size_t(index)]) : -1; }
int selection() { return s_selection; }
uint32_t frame_counter() { return s_frame; }
int64_t last_capture() { return s_last_capture; }
uint32_t interval() { return s_interval; }
uint32_t fmv_interval() { return s_fmv_interval; }
uint32_t depth() { return s_depth; }
void reset() {
  psx_rewind_shutdown();
  s_decided = -1;
  s_pref_enabled = s_pref_depth = s_pref_interval = -1;
  s_blocked = false;
  s_frame = 0;
  s_last_capture = -1;
  s_prev[0] = s_prev[1] = s_prev[2] = s_prev[3] = false;
  s_repeat_dir = 0;
}
}  // namespace KelvantorV4::rewind_test
