// A look inside presentation: the OpenGL render and present threads, frame
// generation and interpolation, the coherence and present rings of the
// renderer and the host, direct reads of the renderer's VRAM surface and its
// full comparison with the CPU copy, HD movie and texture uploads, and the
// save-state and rewind overlays as pictures. The rings belong to their
// owners; these commands only select, format and bound what they return.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/client_files.h"
#include "debug/server_commands.h"
#include "framegen/frame_gen.h"
#include "gpu/gr_backend.h"
#include "host/png_write.h"
#include "host/present_ring.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "state/rewind.h"
#include "textures/gpu_hd_textures.h"
#include "ui_ingame/host_menu_overlay.h"
#include "ui_ingame/savestate_menu.h"

namespace {

template <class Size>
void reply_renderer_fragment(const DebugRequest &req, size_t size, int (*fill)(char *, Size), const char *empty) {
  std::string buf(size, '\0');
  const int n = fill(buf.data(), Size(size));
  buf.resize(n > 0 ? std::strlen(buf.c_str()) : 0);
  if (buf.empty() && empty) buf = empty;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", req.id, buf.c_str());
}

// The count argument of a ring listing, clamped to 1..cap.
uint64_t ring_count(const DebugRequest &req, int64_t def, int64_t cap) {
  return uint64_t(std::clamp<int64_t>(json_arg_int(req, "n", def), 1, cap));
}

// A ring listing built in one buffer of `cap` bytes: entries stop once the
// text reaches `bound`.
struct Listing {
  std::string text;
  size_t bound;
  bool first = true;
  bool open(size_t cap, size_t bnd, int32_t id) {
    bound = bnd;
    try {
      text.reserve(cap);
    } catch (const std::bad_alloc &) {
      send_error(id, "alloc failed");
      return false;
    }
    return true;
  }
  bool full() const { return text.size() >= bound; }
  // Walks event numbers max(0, total - n) .. total - 1 oldest first, while
  // the text stays below the bound; get answers false for a number the ring
  // no longer holds, emit appends one entry.
  template <class Entry, class Get, class Emit>
  void walk(uint64_t total, uint64_t n, Get get, Emit emit) {
    for (uint64_t k = total > n ? total - n : 0; k < total && !full(); ++k) {
      Entry e{};
      if (get(k, &e)) emit(k, e);
    }
  }
  void close_and_send() {
    text += "]}";
    debug_server_send_text(text.data(), text.size());
  }
  const char *sep() {
    const char *s = first ? "" : ",";
    first = false;
    return s;
  }
};

const char *coh_kind_name(uint8_t k) {
  static const char *const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                      "pack", "ensure", "present", "upload",   "peek", "diff"};
  return k < sizeof names / sizeof *names ? names[k] : "?";
}

const char *gl_path_name(uint8_t k) {
  static const char *const names[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
  return k < sizeof names / sizeof *names ? names[k] : "?";
}

const char *present_kind_name(uint8_t k) {
  static const char *const names[] = {"blank", "native43", "wide", "canonical"};
  return k < sizeof names / sizeof *names ? names[k] : "?";
}

// One record of the renderer's coherence ring as its accessor copies it.
struct CohEvent {
  uint32_t frame;
  uint8_t kind, pad0;
  int16_t x0, y0, x1, y1;
  uint8_t pad1[2];
};
static_assert(sizeof(CohEvent) == 16, "coherence records are 16 bytes");

// The GL pipeline's VRAM surface is only read on the OpenGL backend.
bool gl_raster_path() { return gr_backend() == 1 && gl_renderer_pipeline_ready(); }

}  // namespace

void handle_render_thread(const DebugRequest &req) {
  reply_renderer_fragment(req, 4096, gl_renderer_render_thread_json, "\"active\":0");
}

void handle_frame_gen(const DebugRequest &req) {
  reply_renderer_fragment(req, 4096, gl_renderer_frame_gen_json, "\"enabled\":0");
}

void handle_fmv_hd(const DebugRequest &req) {
  reply_renderer_fragment(req, 512, gl_renderer_fmv_hd_debug_json, nullptr);
}

void handle_gl_interp(const DebugRequest &req) {
  uint32_t enabled = 0, suspended = 0, valid = 0, flip_period = 0;
  double host_hz = 0, target_hz = 0;
  uint64_t swaps = 0, captures = 0, duplicates = 0;
  int32_t source = 0;
  gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
  gl_renderer_interpolation_source_diag(&source, &flip_period, &captures, &duplicates);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_hz\":%.3f,"
      "\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,\"duplicates\":%llu}",
      req.id, int(enabled), int(suspended), int(valid), host_hz, target_hz, static_cast<unsigned long long>(swaps),
      source ? "flip" : "vblank", flip_period, static_cast<unsigned long long>(captures),
      static_cast<unsigned long long>(duplicates));
}

void handle_gl_coh_ring(const DebugRequest &req) {
  const uint64_t n = ring_count(req, 200, 8192);
  const int64_t frame_min = json_arg_int(req, "frame_min", -1);
  const uint64_t total = gl_renderer_coh_total();
  Listing l;
  if (!l.open(n * 64 + 64, n * 64 - 64, req.id)) return;
  debug_reply_appendf(l.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", req.id,
                      static_cast<unsigned long long>(total));
  l.walk<CohEvent>(total, n, gl_renderer_coh_get, [&](uint64_t k, const CohEvent &e) {
    if (frame_min >= 0 && int64_t(e.frame) < frame_min) return;
    debug_reply_appendf(l.text, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", l.sep(), static_cast<unsigned long long>(k),
                        e.frame, coh_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
  });
  l.close_and_send();
}

void handle_gl_present_ring(const DebugRequest &req) {
  const uint64_t n = ring_count(req, 300, 4096);
  const uint64_t total = gl_renderer_pres_total();
  Listing l;
  if (!l.open(n * 112 + 96, n * 112 - 64, req.id)) return;
  debug_reply_appendf(l.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", req.id,
                      static_cast<unsigned long long>(total), unsigned(SDL_GetTicks()));
  l.walk<PresRecord>(total, n, gl_renderer_pres_get, [&](uint64_t k, const PresRecord &r) {
    debug_reply_appendf(l.text, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                        l.sep(), static_cast<unsigned long long>(k), r.frame, gl_path_name(r.kind), r.ticks,
                        r.src_x, r.src_y, r.src_w, r.src_h, r.dst_x, r.dst_y, r.dst_w, r.dst_h, r.out_r, r.out_g,
                        r.out_b, r.gl_error, r.src_r, r.src_g, r.src_b, r.src_sampled);
  });
  l.close_and_send();
}

void handle_present_ring(const DebugRequest &req) {
  const uint64_t n = ring_count(req, 300, 4096);
  const uint64_t total = present_ring_total();
  Listing l;
  if (!l.open(n * 128 + 96, n * 128 - 32, req.id)) return;
  debug_reply_appendf(l.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", req.id,
                      static_cast<unsigned long long>(total));
  l.walk<PresentRingEntry>(total, n, present_ring_get, [&](uint64_t k, const PresentRingEntry &e) {
    debug_reply_appendf(l.text, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", l.sep(),
                        static_cast<unsigned long long>(k), e.frame, present_kind_name(e.kind), e.present_width,
                        e.display_width, e.display_height, e.ws_game_mode, e.ws_present_native43, e.wide_fallback,
                        long(e.frames_since_ws_tag), e.wide_margin, e.gte_prev_verts, e.ovh_prev, e.backdrop_active);
  });
  l.close_and_send();
}

void handle_gl_fbo_peek(const DebugRequest &req) {
  const int x = int(std::clamp<int64_t>(json_arg_int(req, "x", 0), INT32_MIN, INT32_MAX));
  const int y = int(std::clamp<int64_t>(json_arg_int(req, "y", 0), INT32_MIN, INT32_MAX));
  const int w = int(std::clamp<int64_t>(json_arg_int(req, "w", 8), 1, 128));
  const int h = int(std::clamp<int64_t>(json_arg_int(req, "h", 1), 1, 128));
  uint16_t px[128 * 128];
  if (!gl_raster_path() || x < 0 || y < 0 || x + w > 1024 || y + h > 512 || !gl_renderer_fbo_peek(x, y, w, h, px))
    return send_error(req.id, "GL pipeline inactive or rect out of range");
  int dirty = 0, up[5] = {}, pack[5] = {};
  gl_renderer_diag(&dirty, up, pack);
  std::string hex;
  try {
    hex.reserve(size_t(w) * h * 4 + 1);
  } catch (const std::bad_alloc &) {
    return send_error(req.id, "alloc failed");
  }
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < w * h; ++i)
    for (int s = 12; s >= 0; s -= 4) hex += digits[(px[i] >> s) & 15];
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
      "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
      req.id, x, y, w, h, dirty, up[0], up[1], up[2], up[3], up[4], pack[0], pack[1], pack[2], pack[3], pack[4],
      hex.c_str());
}

void handle_gl_vram_diff(const DebugRequest &req) {
  uint32_t count = 0;
  int box[4] = {1024, 512, -1, -1};
  int pos[8][2] = {};
  uint16_t val[8][2] = {};
  if (!gl_raster_path() || !gl_renderer_vram_diff(&count, box, pos, val))
    return send_error(req.id, "GL pipeline inactive");
  int dirty = 0, up[5] = {}, pack[5] = {};
  gl_renderer_diag(&dirty, up, pack);
  char samples[512] = "";
  size_t used = 0;
  for (uint32_t i = 0; i < std::min<uint32_t>(count, 8) && used < sizeof samples; ++i) {
    const int n = std::snprintf(samples + used, sizeof samples - used, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]",
                                i ? "," : "", pos[i][0], pos[i][1], val[i][0], val[i][1]);
    if (n < 0 || used + size_t(n) >= sizeof samples) break;
    used += size_t(n);
  }
  samples[used] = 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[%s]}",
      req.id, count, box[0], box[1], box[2], box[3], dirty, samples);
}

void handle_hd_uploads(const DebugRequest &req) {
  static char buf[16384];
  const int x = int(std::clamp<int64_t>(json_arg_int(req, "x", 0), INT32_MIN, INT32_MAX));
  const int y = int(std::clamp<int64_t>(json_arg_int(req, "y", 0), INT32_MIN, INT32_MAX));
  buf[0] = 0;
  const int count = gpu_hd_textures_debug_uploads_at(x, y, buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", req.id, std::max(0, count), buf);
}

void handle_overlay_status(const DebugRequest &req) {
  int open = 0, row = 0, unavailable = 0;
  psx_savestate_menu_get_state(&open, &row, &unavailable);
  const auto tf = [](int v) { return v ? "true" : "false"; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,\"rewind_open\":%s,"
      "\"rewind_blocked\":%s}",
      req.id, tf(open), row, tf(unavailable), tf(psx_rewind_is_open()), tf(psx_rewind_title_blocked()));
}

void handle_overlay_image(const DebugRequest &req) {
  std::string panel, path;
  if (!json_get_str(req, "panel", panel, 32) || !json_get_str(req, "path", path, 1024))
    return send_error(req.id, "panel and path required");
  const uint32_t *px = nullptr;
  int32_t w = 0, h = 0;
  bool have;
  if (panel == "save_states")
    have = psx_savestate_menu_overlay_image(&px, &w, &h);
  else if (panel == "rewind")
    have = psx_rewind_overlay_image(&px, &w, &h);
  else
    return send_error(req.id, "panel must be save_states or rewind");
  const std::string file = client_file_path(req, path, ClientFileUse::write);
  if (file.empty()) return;
  if (!have || !px || w <= 0 || h <= 0 || w > 2048 || h > 2048) return send_error(req.id, "overlay is not open");
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 3]);
  if (!rgb) return send_error(req.id, "overlay allocation failed");
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
    rgb[i * 3] = uint8_t(px[i] >> 16);
    rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(px[i]);
  }
  // Written under a temporary name and renamed when whole.
  if (!png_write_rgb24(file, rgb.get(), w, h, size_t(w) * 3)) return send_error(req.id, "overlay PNG write failed");
  client_file_written(file);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", req.id, w, h);
}
