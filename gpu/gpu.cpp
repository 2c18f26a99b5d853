// GPU core: register file, GP1 control port, GPUSTAT/GPUREAD, display state
// and the CPU-side VRAM image.
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/trace_hooks.h"
#include "devices/source_gpu_runtime.h"
#include "devices/timers_vblank.h"
#include "gpu/gpu_display24.h"
#include "gpu/gpu_internal.h"
#include "gpu/gr_backend.h"
#include "gpu/vram_dirty.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_scene.h"

namespace gpu_core {

uint16_t vram[kVramWidth * kVramHeight];

// Register file.
int32_t texpage_x = 0;
int32_t texpage_y = 0;
int32_t semi_transparency = 0;
int32_t texpage_colors = 0;
int32_t dither_enabled = 0;
int32_t draw_to_display = 0;
int32_t set_mask_bit = 0;
int32_t check_mask_bit = 0;
int32_t interlace_field = 0;
int32_t reverse_flag = 0;
int32_t texture_disable = 0;
int32_t hres1 = 0;
int32_t hres2 = 0;
int32_t vres = 0;
int32_t video_mode = 0;
int32_t display_depth = 0;
int32_t vertical_interlace = 0;
int32_t display_disabled = 1;
int32_t irq1_flag = 0;
int32_t dma_direction = 0;
int32_t lcf = 0;
int32_t display_area_x = 0;
int32_t display_area_y = 0;
int32_t h_display_x1 = 512;
int32_t h_display_x2 = 3072;
int32_t v_display_y1 = 16;
int32_t v_display_y2 = 256;
int32_t draw_area_left = 0;
int32_t draw_area_top = 0;
int32_t draw_area_right = 0;
int32_t draw_area_bottom = 0;
int32_t draw_offset_x = 0;
int32_t draw_offset_y = 0;
int32_t texture_window_value = 0;
int32_t gpuread_latch = 0;
int32_t gpuread_data_last = 0;
int32_t gpustat_poll_count = 0;
int32_t s_power_on_video_mode = 0;

// Recent display starts (distinct X values, oldest first).
int32_t ws_fb_base[4] = {0, 0, 0, 0};
int32_t ws_fb_n = 0;

// Poll hack switch, read once.
int32_t s_pollhack = -1;
uint32_t s_pollhack_fired = 0;

}  // namespace gpu_core

using namespace gpu_core;

namespace {

void apply_video_timing(int pal) { psx_video_timing_set_pal(pal); }

void raise_vblank() { psx_irq_raise(0, 0); }

[[noreturn]] void gpu_halt_unknown_gp1(uint32_t command, uint32_t word) {
  char message[96];
  std::snprintf(message, sizeof(message), "GPU GP1 unknown command 0x%02X (word 0x%08X)", command, word);
  psx_fatal_halt(message);
}

void note_display_start(int32_t x) {
  for (int i = 0; i < ws_fb_n; ++i)
    if (ws_fb_base[i] == x) return;
  if (ws_fb_n == 4) {
    std::memmove(ws_fb_base, ws_fb_base + 1, 3 * sizeof(ws_fb_base[0]));
    ws_fb_n = 3;
  }
  ws_fb_base[ws_fb_n++] = x;
}

void gp1_info(uint32_t nibble) {
  uint32_t last = uint32_t(gpuread_data_last);
  uint32_t value;
  switch (nibble) {
    case 2: value = (last & 0xFFF00000u) | (uint32_t(texture_window_value) & 0xFFFFFu); break;
    case 3: value = (last & 0xFFF00000u) | uint32_t(draw_area_left | (draw_area_top << 10)); break;
    case 4: value = (last & 0xFFF00000u) | uint32_t(draw_area_right | (draw_area_bottom << 10)); break;
    case 5:
      value = (last & 0xFFC00000u) | (uint32_t(draw_offset_x) & 0x7FFu) | ((uint32_t(draw_offset_y) << 11) & 0x3FF800u);
      break;
    case 7: value = 2; break;
    case 8: value = 0; break;
    default: return;
  }
  gpuread_latch = int32_t(value);
  gpuread_data_last = int32_t(value);
}

bool pollhack_enabled() {
  if (s_pollhack < 0) {
    s_pollhack = env_flag_exactly_one("PSX_POLLHACK_VBLANK") ? 1 : 0;
  }
  return s_pollhack == 1;
}

// A GPUSTAT or GPUREAD read ahead of the devices (psx_devices_read_lag):
// the register file, the latch and the VRAM read move only at GP0 and GP1
// writes and at device events, and the interlace line bit follows the clock
// from the last VBlank. The comparison models (timed command queue, GPU
// runtime, raster clock) and the poll fallback's VBlank want the devices at
// now.
bool read_needs_devices_at_now() {
  return source_gpu_queue_enabled || source_gpu_runtime_active() || interrupts_raster_model_active() ||
         pollhack_enabled();
}

// The status word `lag` cycles after the devices' clock.
uint32_t compose_gpustat(uint32_t lag) {
  const bool reading = vram_read_active();
  uint32_t s = uint32_t(texpage_x & 15) | uint32_t(texpage_y & 1) << 4 | uint32_t(semi_transparency & 3) << 5 |
               uint32_t(texpage_colors & 3) << 7 | uint32_t(dither_enabled & 1) << 9 |
               uint32_t(draw_to_display & 1) << 10 | uint32_t(set_mask_bit & 1) << 11 |
               uint32_t(check_mask_bit & 1) << 12 | uint32_t(interlace_field & 1) << 13 |
               uint32_t(reverse_flag & 1) << 14 | uint32_t(texture_disable & 1) << 15 | uint32_t(hres2 & 1) << 16 |
               uint32_t(hres1 & 3) << 17 | uint32_t(vres & 1) << 19 | uint32_t(video_mode & 1) << 20 |
               uint32_t(display_depth & 1) << 21 | uint32_t(vertical_interlace & 1) << 22 |
               uint32_t(display_disabled & 1) << 23 | uint32_t(irq1_flag & 1) << 24 |
               uint32_t(dma_direction >= 1 && dma_direction <= 3) << 25 | 1u << 26 | uint32_t(reading) << 27 |
               1u << 28 | uint32_t(dma_direction & 3) << 29 | uint32_t(lcf & 1) << 31;
  if ((vertical_interlace & 1) && (vres & 1)) {
    const int64_t lines = video_mode ? 314 : 263;
    const int64_t y1 = std::min<int64_t>(v_display_y1, lines), y2 = std::min<int64_t>(v_display_y2, lines);
    const int64_t visible = v_display_y1 < y2 ? y2 - y1 : 0;
    const int64_t since = int64_t(interrupts_get_cycles_since_vblank()) + lag;
    const int64_t frame = int64_t(g_psx_vblank_cycles);
    if (lines * since < (lines - visible) * frame) s &= 0x7FFFFFFFu;
  }
  uint32_t raster = 0;
  if (interrupts_raster_gpu_status(&raster)) s = (s & 0x7FFFDFFFu) | raster;
  if (source_gpu_queue_enabled && !source_gpu_runtime_active()) {
    const int collector = gp0_state == 2 ? 0 : gp0_state;
    const uint32_t queued = uint32_t(gpu_queue.count);
    const bool busy = collector != 0 || queued != 0;
    s &= ~(0xFu << 25);
    if (queued == 0 && gpu_queue.credit >= 0 && gp0_state == 0) s |= 1u << 26;
    if (!busy) s |= 1u << 28;
    if (reading) s |= 1u << 27;
    if ((dma_direction == 1 && queued < 16) || (dma_direction == 2 && !busy) || (dma_direction == 3 && reading))
      s |= 1u << 25;
  }
  if (source_gpu_runtime_active()) s = (s & ~(0xFu << 25)) | source_gpu_runtime_status_bits();
  return s;
}

void gp1_unknown_accepted(uint32_t command) {
  static bool said = false;
  if (!said) {
    said = true;
    std::printf("kelvantor: GPU GP1 command 0x%02X accepted without effect\n", command);
  }
}

}  // namespace

extern "C" {

void gpu_init(void) {
  const char* model = std::getenv("PSX_GPU_DMA_MODEL");
  source_gpu_queue_enabled = 0;
  source_gpu_config = 0;
  if (model && model[0]) {
    int config = 0;
    if (std::strcmp(model, "octoshock-2.2.2-vram-upload") == 0) config = 1;
    else if (std::strcmp(model, "octoshock-2.2.2-bounded-linked-list") == 0) config = 2;
    else if (std::strcmp(model, "octoshock-2.2.2-bounded-quad") == 0) config = 3;
    const char* route = std::getenv("PSX_INPUT_ROUTE_FILE");
    if (config == 0 || !route || !route[0]) psx_fatal_halt("invalid source GPU configuration");
    source_gpu_config = config;
    source_gpu_queue_enabled = 1;
  }
  gpu_source_init();
  gpu_reset_state(1);
  video_mode = s_power_on_video_mode;
  apply_video_timing(video_mode);
}

void gpu_set_power_on_video_mode(int pal) {
  s_power_on_video_mode = pal != 0 ? 1 : 0;
  video_mode = s_power_on_video_mode;
  apply_video_timing(video_mode);
}

void gpu_reset_state(int hard) {
  gpu_ws_reset_presentation(0);
  if (hard) {
    std::memset(vram, 0, sizeof(vram));
    gpu_vram_dirty_mark_all();
  }
  gr_init(vram);
  gpu_queue_reset();
  gp0_reset_collector();
  texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
  dither_enabled = 0;
  gr_set_dither(0);
  draw_to_display = set_mask_bit = check_mask_bit = 0;
  interlace_field = reverse_flag = 0;
  // GP1(00h) clears the draw mode (E1h) but not GP1(09h)'s permission.
  texture_disable = hard ? 0 : texture_disable & 2;
  draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
  draw_offset_x = draw_offset_y = 0;
  texture_window_value = 0;
  ws_split_trace_reset();
  hres1 = hres2 = vres = video_mode = 0;
  apply_video_timing(0);
  display_depth = vertical_interlace = irq1_flag = dma_direction = lcf = 0;
  display_area_x = display_area_y = 0;
  display_disabled = 1;
  h_display_x1 = 512;
  h_display_x2 = 3072;
  v_display_y1 = 16;
  v_display_y2 = 256;
  gpuread_latch = gpuread_data_last = 0;
  gpustat_poll_count = 0;
  gpu_depth24_reset();
  gr_display_mode_changed();
}

void gpu_write_gp1(uint32_t word) {
  const uint32_t command = (word >> 24) & 0x3F;
  source_gpu_runtime_gp1(word);
  interrupts_raster_gp1(word);
  if (command == 0x01) gpu_queue_reset();  // GP1(00) resets it with the rest
  switch (command) {
    case 0x00: gpu_reset_state(0); break;
    case 0x01: gp0_abort_command(); break;
    case 0x02: irq1_flag = 0; break;
    case 0x03:
      // Blanking a shown picture clears the revealed margins of every
      // recent display start.
      if ((word & 1) && !display_disabled && ws_clear_reveal && ws_mode == 2)
        for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
      display_disabled = int32_t(word & 1);
      break;
    case 0x04: dma_direction = int32_t(word & 3); break;
    case 0x05:
      display_area_x = int32_t(word & 0x3FF);
      display_area_y = int32_t((word >> 10) & 0x1FF);
      note_display_start(display_area_x);
      gpu_timeline_note(2, uint32_t(display_area_x), uint32_t(display_area_y));
      break;
    case 0x06:
      h_display_x1 = int32_t(word & 0xFFF);
      h_display_x2 = int32_t((word >> 12) & 0xFFF);
      break;
    case 0x07: {
      const int32_t y1 = int32_t(word & 0x3FF);
      const int32_t y2 = int32_t((word >> 10) & 0x3FF);
      gpu_depth24_on_display_height(y2 > y1 ? y2 - y1 : 0, display_depth & 1);
      v_display_y1 = y1;
      v_display_y2 = y2;
      break;
    }
    case 0x08:
      hres1 = int32_t(word & 3);
      vres = int32_t((word >> 2) & 1);
      video_mode = int32_t((word >> 3) & 1);
      apply_video_timing(video_mode);
      if (int32_t((word >> 4) & 1) != (display_depth & 1)) gpu_depth24_on_depth_change();
      display_depth = int32_t((word >> 4) & 1);
      vertical_interlace = int32_t((word >> 5) & 1);
      if (!vertical_interlace) interlace_field = 0;
      hres2 = int32_t((word >> 6) & 1);
      reverse_flag = int32_t((word >> 7) & 1);
      gr_display_mode_changed();
      break;
    case 0x09:
      // Permission for GP0(E1h) bit 11 to disable textures (bit 1 of
      // texture_disable); the bit already set stays until the next E1h.
      texture_disable = (texture_disable & ~2) | int32_t(word & 1) << 1;
      break;
    case 0x20:
      // The old GPU's variant of GP1(09h): accepted, changes nothing here.
      gp1_unknown_accepted(command);
      break;
    default:
      if (command >= 0x10 && command <= 0x1F) {
        gp1_info(word & 0xF);
        break;
      }
      // The console takes the remaining numbers without effect; the
      // comparison profiles, which run console test programs, do as it does.
      if (source_gpu_config != 0) {
        gp1_unknown_accepted(command);
        break;
      }
      gpu_halt_unknown_gp1(command, word);
  }
}

uint32_t gpu_read_gpustat(void) {
  if (psx_devices_read_lag() && read_needs_devices_at_now()) psx_devices_read_catch_up();
  if (++gpustat_poll_count >= 1000) {
    gpustat_poll_count = 0;
    if (pollhack_enabled()) {
      ++s_pollhack_fired;
      lcf ^= 1;
      raise_vblank();
      event_ring_record_aux(10, 16, 0xFFFFFFFFu);
    }
  }
  return compose_gpustat(psx_devices_read_lag());
}

// The status word as the guest would read it now, without counting a poll:
// a debug read must never raise the poll fallback's VBlank.
uint32_t gpu_compose_gpustat(void) { return compose_gpustat(0); }

uint32_t gpu_read_gpuread(void) {
  if (psx_devices_read_lag() && read_needs_devices_at_now()) psx_devices_read_catch_up();
  source_gpu_runtime_read();
  if (!vram_read_active()) return uint32_t(gpuread_latch);
  return vram_read_next_word();
}

// Per-field state of a VBlank edge; the present steps follow in
// gpu_vblank_tick_finish.
void gpu_vblank_tick(void) {
  lcf ^= 1;
  if (vertical_interlace & 1) interlace_field = (lcf & 1) ^ 1;
  ws_split_vblank_age();
  gpustat_poll_count = 0;
  gpu_vblank_tick_finish(uint32_t(lcf & 1));
}

int gpu_video_standard_is_pal(void) { return video_mode & 1; }
int gpu_display_is_interlaced(void) { return vertical_interlace & 1; }
int gpu_display_is_depth24(void) { return display_depth & 1; }

int gpu_display_dot_divider(void) {
  static const int kDividers[4] = {10, 8, 5, 4};
  return (hres2 & 1) ? 7 : kDividers[hres1 & 3];
}

void gpu_get_display_info(GpuDisplayInfo* out) {
  if (!out) return;
  static const int kWidths[4] = {256, 320, 512, 640};
  const int divider = gpu_display_dot_divider();
  const int width_default = (hres2 & 1) ? 368 : kWidths[hres1 & 3];
  int width = width_default;
  if (h_display_x2 > h_display_x1) {
    width = ((h_display_x2 - h_display_x1) / divider + 2) & ~3;
    if (width == 0) width = 4;
  }
  width = std::min(width, 640);

  const bool pal = video_mode != 0;
  const int first = pal ? 20 : 16, limit = pal ? 308 : 256;
  int screen = pal ? 288 : 240;
  int visible = 0, origin = 0, clip = 0, offset = 0;
  const int y1 = v_display_y1, y2 = v_display_y2;
  if (y2 > y1) {
    const int top = std::max(y1, first);
    const int bottom = std::min(std::max(y2, first), limit);
    if (bottom > top) {
      visible = bottom - top;
      origin = top - first;
      clip = y1 <= first ? first - y1 : 0;
      const int16_t sum = int16_t(top + bottom - (pal ? 326 : 272));
      offset = sum / 2;
    }
  } else {
    screen = 240;
    visible = 240;
  }
  if (vres & 1) {
    visible *= 2;
    screen *= 2;
    origin *= 2;
    clip *= 2;
    offset <<= 1;
  }
  out->display_x = display_area_x;
  out->display_y = display_area_y;
  out->width = width;
  out->screen_offset_y = offset;
  out->depth24 = display_depth & 1;
  out->disabled = display_disabled;
  if (!(display_depth & 1)) {
    out->height = std::min(visible, 512);
    out->screen_height = out->height;
    out->screen_origin_y = 0;
    out->clip_top = 0;
  } else {
    const int height = origin >= screen ? 0 : std::min(screen - std::min(origin, screen), visible);
    out->height = height;
    if (gpu_depth24_crop_to_picture() && height != 0) {
      out->screen_height = height;
      out->screen_origin_y = 0;
    } else {
      out->screen_height = screen;
      out->screen_origin_y = std::min(origin, screen);
    }
    out->clip_top = clip;
  }
}

void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* h1, int* h2) {
  if (x1) *x1 = h_display_x1;
  if (x2) *x2 = h_display_x2;
  if (y1) *y1 = v_display_y1;
  if (y2) *y2 = v_display_y2;
  if (h1) *h1 = hres1;
  if (h2) *h2 = hres2;
}

void gpu_get_draw_area(int* out6) {
  if (!out6) return;
  out6[0] = draw_area_left;
  out6[1] = draw_area_top;
  out6[2] = draw_area_right;
  out6[3] = draw_area_bottom;
  out6[4] = draw_offset_x;
  out6[5] = draw_offset_y;
}

int gpu_raster_skipped_row(void) {
  if ((vres & 1) && (vertical_interlace & 1) && !(draw_to_display & 1)) return (lcf + display_area_y) & 1;
  return -1;
}

void gpu_observer_video_state(uint32_t* out5) {
  if (!out5) return;
  out5[0] = uint32_t(hres1 | vres << 2 | video_mode << 3 | display_depth << 4 | vertical_interlace << 5 | hres2 << 6);
  out5[1] = uint32_t(v_display_y1);
  out5[2] = uint32_t(v_display_y2);
  out5[3] = uint32_t(interlace_field);
  out5[4] = uint32_t(lcf);
}

uint16_t* gpu_get_vram(void) { return vram; }
uint16_t* gpu_get_vram_ptr(void) { return vram; }
uint32_t gpu_get_vram_bytes(void) { return uint32_t(sizeof(vram)); }

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
  if (x < uint32_t(kVramWidth) && y < uint32_t(kVramHeight)) return gr_vram_read(int(x), int(y));
  return 0;
}

int gpu_display_start_list(int32_t out[4]) {
  for (int i = 0; i < ws_fb_n; ++i) out[i] = ws_fb_base[i];
  return ws_fb_n;
}

uint32_t gpu_pollhack_fire_count(void) { return s_pollhack_fired; }

}  // extern "C"
