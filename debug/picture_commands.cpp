// Picture commands: screenshots of the display, of VRAM, of the backend's
// high-resolution and native-wide surfaces and of the on-screen text; the
// present-path shot; the capture mark; and the present image ring and
// display ring read-backs. Every picture goes to a name the client gives
// under the screenshot folder (debug/client_files.h) and is written with the
// project's PNG writer under a temporary name in the target folder and
// renamed when whole, so a failed command leaves nothing at the client's
// path.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/frame_counter.h"
#include "debug/client_files.h"
#include "debug/gpu_timeline.h"
#include "debug/picture_rings.h"
#include "debug/server_commands.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "host/frame_diag.h"
#include "host/host_frame.h"
#include "host/png_write.h"
#include "host/sw_present.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"
#include "ui_ingame/host_osd.h"

namespace {

constexpr size_t kPathMax = 512;
constexpr const char *kAllocFailed = "alloc failed";
constexpr const char *kCannotOpen = "cannot open file";
constexpr const char *kEncodeFailed = "png encode failed";

uint8_t s_capture_frozen = 0;
uint64_t s_capture_mark_frame = 0;
uint64_t s_capture_mark_count = 0;
char s_capture_wide_path[kPathMax] = "";
int32_t s_capture_wide_ok = 0;

// RGB8 buffer of n pixels; null when it cannot be had.
std::unique_ptr<uint8_t[]> rgb_buffer(size_t pixels) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[pixels * 3]);
}

template <class T>
std::unique_ptr<T[]> zeroed(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// Writes the PNG through a temporary file to a resolved path; null on
// success, else the error text ("png encode failed" for a picture the format
// cannot hold, "cannot open file" when the file cannot be written, or
// `write_error` for both).
const char *write_png(const std::string &path, const uint8_t *rgb, unsigned w, unsigned h,
                      const char *write_error = nullptr) {
  if (!rgb || w == 0 || h == 0 || w > 65535 || h > 65535) return write_error ? write_error : kEncodeFailed;
  if (!png_write_rgb24(path, rgb, int(w), int(h), size_t(w) * 3)) return write_error ? write_error : kCannotOpen;
  client_file_written(path);
  return nullptr;
}

// 32-bit backend pixels (red 16-23, green 8-15, blue 0-7) to RGB8.
void argb_to_rgb(const uint32_t *px, size_t n, uint8_t *rgb) {
  for (size_t i = 0; i < n; ++i) {
    rgb[i * 3] = static_cast<uint8_t>(px[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
  }
}

// Brings the CPU copy of VRAM up to date from the active GPU backend.
void sync_cpu_copies() {
  if (gr_backend() == 1) gl_renderer_sync_cpu();
  if (gr_backend() == 2) vk_renderer_sync_cpu();
}

// The client's file name (`def` when the request names none).
std::string path_arg(const DebugRequest &req, const char *def) {
  std::string path;
  if (!json_get_str(req, "path", path, kPathMax)) path = def ? def : "";
  return path;
}

// The host file for the client's name; empty after answering a refusal.
std::string write_target(const DebugRequest &req, const std::string &name) {
  return client_file_path(req, name, ClientFileUse::write);
}

// The frame argument of the ring read-backs: -1 when absent, not a number or
// negative.
int64_t ring_frame_arg(const DebugRequest &req) {
  const int64_t f = json_arg_int(req, "frame", -1);
  return f < 0 ? -1 : f;
}

// Decodes the display rectangle of `info` from `vram` into RGB8.
void decode_display(const uint16_t *vram, const GpuDisplayInfo &info, unsigned w, unsigned h, uint8_t *rgb) {
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      uint8_t *p = rgb + (size_t(y) * w + x) * 3;
      gpu_display_pixel_rgb_in(vram, &info, int(x), int(y), p, p + 1, p + 2);
    }
}

void reply_picture(const DebugRequest &req, const std::string &path, unsigned w, unsigned h) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", req.id,
                        json_escape(path).c_str(), w, h);
}

void screenshot_file(const DebugRequest &req, const char *def) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const std::string name = path_arg(req, def);
  const std::string file = write_target(req, name);
  if (file.empty()) return;
  if (info.disabled || info.width <= 0 || info.height <= 0) return send_error(req.id, "display disabled");
  if (!info.depth24) sync_cpu_copies();
  const unsigned w = unsigned(std::min(info.width, 640)), h = unsigned(std::min(info.height, 512));
  auto rgb = rgb_buffer(size_t(w) * h);
  if (!rgb) return send_error(req.id, kAllocFailed);
  decode_display(gpu_get_vram(), info, w, h, rgb.get());
  if (const char *err = write_png(file, rgb.get(), w, h)) return send_error(req.id, err);
  reply_picture(req, name, w, h);
}

}  // namespace

// The native-wide composite of the displayed frame; null on success.
const char *write_wide_png(const char *path, unsigned *out_w, unsigned *out_h) {
  gl_renderer_sync_cpu();
  if (!gr_wide_supported()) return "active backend has no wide compositor";
  const int extra = ws_nw_extra();
  if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled || info.width <= 0 || info.height <= 0) return "display disabled";
  const int s = std::max(1, gr_scale());
  const int vp = gpu_ws_netplay_local_viewport_width();
  int src_x = info.display_x, w = s * (extra + info.width);
  if (vp >= 1) {
    src_x = gpu_ws_netplay_local_viewport_base_x();
    w = s * vp;
  }
  const int h = s * info.height;
  auto px = zeroed<uint32_t>(size_t(w) * size_t(h));
  if (!px) return kAllocFailed;
  if (gr_render_wide_display(px.get(), w * 4, src_x, info.display_y, info.height) < 1)
    return "no wide surface for displayed buffer";
  // A hardware renderer's surface holds its 5-bit channels unwidened; the
  // picture shows them as the presenters do (the software one's are already).
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) px[i] = color_surface_argb_shown(px[i]);
  auto rgb = rgb_buffer(size_t(w) * size_t(h));
  if (!rgb) return kAllocFailed;
  argb_to_rgb(px.get(), size_t(w) * size_t(h), rgb.get());
  if (const char *err = write_png(path ? path : "", rgb.get(), unsigned(w), unsigned(h))) return err;
  if (out_w) *out_w = unsigned(w);
  if (out_h) *out_h = unsigned(h);
  return nullptr;
}

extern "C" int debug_server_capture_frozen(void) { return s_capture_frozen; }

extern "C" void debug_server_capture_mark(void) {
  if (s_capture_frozen) return;
  s_capture_mark_frame = s_frame_count;
  ++s_capture_mark_count;
  std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                static_cast<unsigned long long>(s_capture_mark_frame));
  std::string why;
  const std::string file = client_file_resolve(s_capture_wide_path, ClientFileUse::write, why);
  s_capture_wide_ok = !file.empty() && write_wide_png(file.c_str(), nullptr, nullptr) == nullptr ? 1 : 0;
  s_capture_frozen = 1;
  gpu_gp0_ring_set_frozen(1);
  gl_renderer_render_thread_sync("capture_mark");
  present_image_ring_set_frozen(1);
  gpu_timeline_set_frozen(1);
}

void picture_commands_reset_for_tests() {
  s_capture_frozen = 0;
  s_capture_mark_frame = s_capture_mark_count = 0;
  s_capture_wide_path[0] = '\0';
  s_capture_wide_ok = 0;
  gpu_gp0_ring_set_frozen(0);
  present_image_ring_set_frozen(0);
  gpu_timeline_set_frozen(0);
}

void handle_screenshot_file(const DebugRequest &req) { screenshot_file(req, "psx_screenshot.png"); }

void handle_dump_buffer(const DebugRequest &req) {
  const int64_t y = json_arg_int(req, "y", 0);
  const std::string name = path_arg(req, "psx_buffer.png");
  const std::string file = write_target(req, name);
  if (file.empty()) return;
  sync_cpu_copies();
  GpuDisplayInfo info{};
  info.display_x = 0;
  info.display_y = int32_t(y);
  info.width = 512;
  info.height = 240;
  auto rgb = rgb_buffer(512 * 240);
  if (!rgb) return send_error(req.id, kAllocFailed);
  decode_display(gpu_get_vram(), info, 512, 240, rgb.get());
  if (const char *err = write_png(file, rgb.get(), 512, 240)) return send_error(req.id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", req.id, json_escape(name).c_str(), int(y));
}

void handle_screenshot_hires(const DebugRequest &req) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const std::string name = path_arg(req, "psx_screenshot_hires.png");
  const std::string file = write_target(req, name);
  if (file.empty()) return;
  if (info.disabled || info.width <= 0 || info.height <= 0) return send_error(req.id, "display disabled");
  if (info.depth24) return send_error(req.id, "24bpp scanout (unsupported)");
  int s = std::max(1, gr_scale());
  const int w = std::min(info.width, 640), h = std::min(info.height, 512);
  const size_t cap = size_t(s) * w * size_t(s) * h;
  auto px = zeroed<uint32_t>(cap);
  if (!px) return send_error(req.id, kAllocFailed);
  bool have = false;
  if (gr_backend() == 1 && gr_scale() > 1) {
    int ow = 0, oh = 0;
    have = gl_renderer_read_display_hires(info.display_x, info.display_y, w, h, px.get(), int(cap), &ow, &oh) > 0 &&
           ow == s * w && oh == s * h;
  }
  if (!have) {
    const int got = gr_render_display_hires(px.get(), s * w * 4, info.display_x, info.display_y, w, h);
    if (size_t(std::max(got, 0)) < cap) {
      s = 1;
      if (gr_render_display(px.get(), w * 4, info.display_x, info.display_y, w, h) < w * h)
        return send_error(req.id, "no display surface");
    }
  }
  const unsigned ow = unsigned(s * w), oh = unsigned(s * h);
  auto rgb = rgb_buffer(size_t(ow) * oh);
  if (!rgb) return send_error(req.id, kAllocFailed);
  argb_to_rgb(px.get(), size_t(ow) * oh, rgb.get());
  if (const char *err = write_png(file, rgb.get(), ow, oh)) return send_error(req.id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", req.id,
                        json_escape(name).c_str(), ow, oh, s);
}

void handle_present_shot(const DebugRequest &req) {
  const std::string path = path_arg(req, "psx_present_shot.png");
  const uint32_t seq = present_shot_seq();
  // The presenter writes the shot under the screenshot folder at the next
  // present; the name is checked (and taken as written) now.
  const std::string file = path.empty() ? std::string() : write_target(req, path);
  if (!path.empty() && file.empty()) return;
  if (path.empty() || host_frame_headless() || gr_backend() == 2 || !present_shot_request(path.c_str()))
    return send_error(req.id,
                      "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
  client_file_written(file);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", req.id,
                        json_escape(path).c_str(), int(seq));
}

void handle_present_shot_seq(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", req.id, int(present_shot_seq()),
                        present_shot_ok());
}

void handle_wide_shot(const DebugRequest &req) {
  const std::string path = path_arg(req, "psx_wide.png");
  const std::string file = write_target(req, path);
  if (file.empty()) return;
  unsigned w = 0, h = 0;
  if (const char *err = write_wide_png(file.c_str(), &w, &h)) return send_error(req.id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", req.id,
                        json_escape(path).c_str(), int(w), int(h));
}

void handle_screenshot(const DebugRequest &req) {
  if (gr_wide_supported() && ws_nw_extra() > 0) return handle_wide_shot(req);
  screenshot_file(req, "psx_screenshot.png");
}

void handle_wide_full(const DebugRequest &req) {
  const std::string name = path_arg(req, "psx_wide_full.png");
  const std::string file = write_target(req, name);
  if (file.empty()) return;
  gl_renderer_sync_cpu();
  const int base_x = int(json_arg_int(req, "base_x", 0));
  uint64_t alpha = 0;
  const bool want_alpha = json_arg_num(req, "alpha", alpha) && alpha != 0;
  constexpr uint32_t kCap = 4194304;
  auto px = zeroed<uint32_t>(kCap);
  if (!px) return send_error(req.id, kAllocFailed);
  int w = 0, h = 0;
  if (gr_wide_dump_full(px.get(), kCap, &w, &h, base_x) < 1 || w < 1 || h < 1 || size_t(w) * h > kCap)
    return send_error(req.id, "no wide surface (SW backend? native-wide engaged?)");
  auto rgb = rgb_buffer(size_t(w) * h);
  if (!rgb) return send_error(req.id, kAllocFailed);
  if (want_alpha) {
    for (size_t i = 0; i < size_t(w) * h; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = uint8_t(px[i] >> 24);
  } else {
    argb_to_rgb(px.get(), size_t(w) * h, rgb.get());
  }
  if (const char *err = write_png(file, rgb.get(), unsigned(w), unsigned(h))) return send_error(req.id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", req.id,
                        json_escape(name).c_str(), w, h);
}

void handle_screenshot_wide_hires(const DebugRequest &req) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const std::string name = path_arg(req, "psx_screenshot_wide_hires.png");
  const std::string file = write_target(req, name);
  if (file.empty()) return;
  if (info.disabled || info.height <= 0) return send_error(req.id, "display disabled");
  const int s = std::max(1, gr_scale());
  const int base_x = int(json_arg_int(req, "base_x", info.display_x));
  const int64_t pw = ws_nw_present_width();
  const int64_t need = int64_t(s) * s * std::max<int64_t>(pw, 0) * (int64_t(info.display_y) + info.height);
  const uint32_t cap = need >= 67108865 && need <= 268435455 ? uint32_t(need) : 67108864u;
  // The 256 MiB buffer is only worth having once a wide surface exists.
  if (!gr_wide_supported() || ws_nw_extra() < 1)
    return send_error(req.id, "no wide surface (native-wide not engaged?)");
  auto px = std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[cap]);
  if (!px) return send_error(req.id, kAllocFailed);
  int w = 0, h = 0;
  if (gr_wide_dump_full(px.get(), cap, &w, &h, base_x) < 1 || w < 1 || h < 1)
    return send_error(req.id, "no wide surface (native-wide not engaged?)");
  const int top = std::max(0, s * info.display_y);
  const int rows = top + s * info.height <= h ? s * info.height : h - top;
  if (rows < 1) return send_error(req.id, "display band outside the surface");
  auto rgb = rgb_buffer(size_t(w) * rows);
  if (!rgb) return send_error(req.id, kAllocFailed);
  argb_to_rgb(px.get() + size_t(top) * w, size_t(w) * rows, rgb.get());
  px.reset();
  if (const char *err = write_png(file, rgb.get(), unsigned(w), unsigned(rows))) return send_error(req.id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", req.id,
                        json_escape(name).c_str(), w, rows, s);
}

void handle_host_osd_shot(const DebugRequest &req) {
  const std::string path = path_arg(req, nullptr);
  if (path.empty()) return send_error(req.id, "need path");
  const std::string file = write_target(req, path);
  if (file.empty()) return;
  const uint32_t *px = nullptr;
  int32_t w = 0, h = 0;
  if (!host_osd_image(&px, &w, &h) || !px || w <= 0 || h <= 0) return send_error(req.id, "no host OSD text image");
  auto rgb = rgb_buffer(size_t(w) * h);
  if (!rgb) return send_error(req.id, kAllocFailed);
  argb_to_rgb(px, size_t(w) * h, rgb.get());
  if (const char *err = write_png(file, rgb.get(), unsigned(w), unsigned(h), "png write failed"))
    return send_error(req.id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", req.id, w, h);
}

void handle_capture_mark(const DebugRequest &req) {
  std::string op = "status";
  json_get_str(req, "op", op, 16);
  if (op == "mark") {
    debug_server_capture_mark();
  } else if (op == "release") {
    s_capture_frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
  } else if (op != "status") {
    return send_error(req.id, "op must be status|mark|release");
  }
  gl_renderer_render_thread_sync("display_ring");
  uint32_t d_lo = 0, d_hi = 0, g_lo = 0, g_hi = 0;
  display_ring_span(&d_lo, &d_hi);
  gpu_gp0_ring_frame_span(&g_lo, &g_hi);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
      "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
      req.id, int(s_capture_frozen), static_cast<unsigned long long>(s_capture_mark_frame),
      static_cast<unsigned long long>(s_capture_mark_count), json_escape(s_capture_wide_path).c_str(),
      s_capture_wide_ok, d_lo, d_hi, g_lo, g_hi, static_cast<unsigned long long>(s_frame_count));
}

void handle_present_image_ring_stats(const DebugRequest &req) {
  gl_renderer_render_thread_sync("present_image_ring");
  unsigned lo = 0, hi = 0, n = 0, slo = 0, shi = 0;
  present_image_ring_span(&lo, &hi, &n);
  present_image_ring_sequence_span(&slo, &shi);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,\"newest_sequence\":%u,"
      "\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
      req.id, lo, hi, int(n), slo, shi, present_image_ring_frozen(), kPresentImageSlots, kPresentImageHeight);
}

void handle_present_image_ring_get(const DebugRequest &req) {
  gl_renderer_render_thread_sync("present_image_ring");
  int64_t frame = json_arg_int(req, "frame", -1);
  const int64_t sequence = json_arg_int(req, "sequence", -1);
  std::string path;
  if ((frame < 0 && sequence < 0) || !json_get_str(req, "path", path, kPathMax))
    return send_error(req.id, "need frame or sequence and path");
  const std::string file = write_target(req, path);
  if (file.empty()) return;
  uint8_t *rgb = nullptr;
  unsigned w = 0, h = 0, tag = 0;
  int found = 0;
  if (sequence >= 0) {
    found = sequence <= INT_MAX && present_image_ring_get_sequence_rgb(int(sequence), &rgb, &w, &h, &tag);
  } else {
    frame = std::max<int64_t>(frame, 0);
    tag = unsigned(frame);
    found = frame <= INT_MAX && present_image_ring_get_rgb(int(frame), &rgb, &w, &h);
  }
  if (!found) return send_error(req.id, "image not in presented-image ring");
  const char *err = write_png(file, rgb, w, h, "png write failed");
  std::free(rgb);
  if (err) return send_error(req.id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", req.id, tag,
                        int(sequence), int(w), int(h));
}

void handle_display_ring_stats(const DebugRequest &req) {
  gl_renderer_render_thread_sync("display_ring");
  uint32_t lo = 0, hi = 0;
  const int valid = display_ring_span(&lo, &hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                        req.id, kDisplayRingSlots, valid, lo, hi);
}

namespace {

// The checks both display-ring read-backs share; false after answering.
// `path` is the client's name and `file` the host file it names.
bool display_ring_lookup(const DebugRequest &req, int64_t &frame, std::string &path, std::string &file,
                         DisplayRingView &view) {
  gl_renderer_render_thread_sync("display_ring");
  frame = ring_frame_arg(req);
  if (frame < 0) return send_error(req.id, "missing frame"), false;
  if (!json_get_str(req, "path", path, kPathMax)) return send_error(req.id, "missing path"), false;
  file = write_target(req, path);
  if (file.empty()) return false;
  if (!display_ring_started()) return send_error(req.id, "display ring not started"), false;
  if (!display_ring_find(uint32_t(frame), &view)) return send_error(req.id, "frame not in display ring"), false;
  return true;
}

}  // namespace

void handle_display_ring_get(const DebugRequest &req) {
  int64_t frame = 0;
  std::string path, file;
  DisplayRingView view{};
  if (!display_ring_lookup(req, frame, path, file, view)) return;
  const unsigned w = unsigned(std::clamp(view.info.width, 0, 640)), h = unsigned(std::clamp(view.info.height, 0, 512));
  auto rgb = rgb_buffer(size_t(w) * h);
  if (!rgb) return send_error(req.id, kAllocFailed);
  decode_display(view.pixels, view.info, w, h, rgb.get());
  if (const char *err = write_png(file, rgb.get(), w, h)) return send_error(req.id, err);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", req.id,
      int(frame), json_escape(path).c_str(), w, h, view.info.depth24 ? 1 : 0);
}

void handle_display_ring_aux(const DebugRequest &req) {
  int64_t frame = 0;
  std::string path, file;
  DisplayRingView view{};
  if (!display_ring_lookup(req, frame, path, file, view)) return;
  constexpr size_t kWords = size_t(kVramWidth) * kVramHeight;
  std::string bytes(kWords * 2, '\0');
  for (size_t i = 0; i < kWords; ++i) {
    bytes[i * 2] = char(view.pixels[i] & 0xFF);
    bytes[i * 2 + 1] = char(view.pixels[i] >> 8);
  }
  if (!psx::atomic_write_file(file, bytes)) return send_error(req.id, kCannotOpen);
  client_file_written(file);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", req.id, int(frame),
                        json_escape(path).c_str(), unsigned(kWords));
}
