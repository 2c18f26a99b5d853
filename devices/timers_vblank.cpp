// VBlank present. Outside netplay the host frame callback runs inside the
// tick; during netplay the tick only arms a pending present, which the next
// interrupt check outside exception handling runs, except at two code
// locations of the title where host work must not interrupt the guest.
#include "devices/timers_vblank.h"

#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/services.h"
#include "core/trace_hooks.h"
#include "devices/sio.h"
#include "gpu/gpu_display24.h"

extern "C" {

int32_t g_doff_min_this = 2147483647, g_doff_max_this = -2147483647, g_doff_cnt_this = 0;
int32_t g_doff_min_last = 2147483647, g_doff_max_last = -2147483647, g_doff_cnt_last = 0;

}  // extern "C"

namespace {

GpuVblankCallback s_vblank_callback = nullptr;
uint8_t s_present_pending = 0;
uint8_t s_flushing_present = 0;
uint8_t s_present_skipped = 0;

// Guest code locations of the title at which a deferred present must wait.
bool present_blocked_at(uint32_t pc) { return pc == 0x8006CD54u || pc == 0x800768C8u; }

}  // namespace

extern "C" {

void gpu_set_vblank_callback(GpuVblankCallback fn) { s_vblank_callback = fn; }

void gpu_vblank_note_draw_offset_y(int32_t y) {
  if (y < g_doff_min_this) g_doff_min_this = y;
  if (y > g_doff_max_this) g_doff_max_this = y;
  ++g_doff_cnt_this;
}

void gpu_vblank_tick_finish(uint32_t lcf) {
  gpu_timeline_note(1, lcf, 0);
  s_present_skipped = static_cast<uint8_t>(gpu_depth24_present_hold_tick() ? 1 : 0);
  if (g_doff_cnt_this) {
    g_doff_min_last = g_doff_min_this;
    g_doff_max_last = g_doff_max_this;
    g_doff_cnt_last = g_doff_cnt_this;
  }
  g_doff_min_this = 2147483647;
  g_doff_max_this = -2147483647;
  g_doff_cnt_this = 0;
  psx_svc_mod_on_vblank();
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  if (!s_vblank_callback) return;
  if (psx_svc_netplay_active()) s_present_pending = 1;
  else s_vblank_callback();
}

void gpu_vblank_flush_present(void) {
  if (s_flushing_present || !s_present_pending || psx_get_in_exception()) return;
  if (psx_svc_netplay_active()) {
    if (sio_hold_present_for_card()) return;
    const uint32_t resume = psx_compiled_irq_resume_pc();
    const uint32_t pc = resume ? resume : psx_last_irq_check_pc();
    if (present_blocked_at(pc)) return;
    if (pc == 0 && present_blocked_at(psx_svc_netplay_rb_sticky_bb_pc())) return;
  }
  s_flushing_present = 1;
  if (!s_vblank_callback) {
    s_present_pending = 0;
  } else {
    do {
      s_present_pending = 0;
      if (GpuVblankCallback fn = s_vblank_callback) fn();
    } while (s_present_pending && s_vblank_callback);
  }
  s_flushing_present = 0;
}

void gpu_vblank_arm_deferred_present(void) {
  if (!s_present_pending) s_present_pending = 1;
}

int gpu_vblank_present_pending(void) { return s_present_pending; }

void gpu_vblank_clear_deferred_present(void) {
  s_present_pending = 0;
  s_flushing_present = 0;
}

void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

int gpu_vblank_present_skipped(void) { return s_present_skipped; }

}  // extern "C"
