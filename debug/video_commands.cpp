// Live video settings: internal resolution and supersampling, dynamic
// resolution (with a check that VRAM stays the same across scale steps),
// aspects, window size, native widescreen, scanlines, the OpenGL shading and
// post-processing switches, the post shader, texture LOD, bloom and the HD
// texture pack. Each command calls the owner's setter and answers with the
// values read back, so a client sees what was really applied.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/gte_projection.h"
#include "debug/client_files.h"
#include "debug/server_commands.h"
#include "framegen/video_telemetry.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "host/dynres_host.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "host/video_settings.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_wide.h"
#include "textures/gpu_hd_textures.h"

namespace {

const char *backend_name() {
  switch (gr_backend()) {
    case 1: return "opengl";
    case 2: return "vulkan";
    default: return "software";
  }
}

// The argument of the switch family: set when present, numeric and >= 0.
bool switch_arg(const DebugRequest &req, const char *key, int &out) {
  const int64_t v = json_arg_int(req, key, -1);
  if (v < 0) return false;
  out = int(std::min<int64_t>(v, 0x7FFFFFFF));
  return true;
}

void reply_mode(const DebugRequest &req, const char *member, int value) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", req.id, member, value);
}

// A fragment command: the owner writes members into `size` bytes.
template <class Fn>
void reply_fragment(const DebugRequest &req, size_t size, Fn fill, const char *empty = nullptr) {
  std::string buf(size, '\0');
  const int n = fill(buf.data(), int(size));
  buf.resize(n > 0 ? std::min(size_t(n), std::strlen(buf.c_str())) : 0);
  if (buf.empty() && empty) buf = empty;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", req.id, buf.c_str());
}

int clamp_int(int64_t v) { return int(std::clamp<int64_t>(v, -0x7FFFFFFF - 1, 0x7FFFFFFF)); }

}  // namespace

// --- The switch family -------------------------------------------------------

void handle_post_aa(const DebugRequest &req) {
  int v;
  if (switch_arg(req, "mode", v)) gl_renderer_set_post_aa(v);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", req.id,
                        gl_renderer_post_aa(), static_cast<unsigned long long>(gl_renderer_post_aa_passes()), 0.0);
}

void handle_accurate_blending(const DebugRequest &req) {
  int v;
  if (switch_arg(req, "on", v)) gl_renderer_set_accurate_blending(v);
  reply_mode(req, "on", gl_renderer_accurate_blending());
}

void handle_texture_filter(const DebugRequest &req) {
  int v;
  if (switch_arg(req, "mode", v)) gr_set_texture_filter(v);
  reply_mode(req, "mode", gr_texture_filter());
}

void handle_dithering(const DebugRequest &req) {
  int v;
  if (switch_arg(req, "mode", v)) gl_renderer_set_dithering(v);
  reply_mode(req, "mode", gl_renderer_dithering());
}

void handle_gl_ws_ablate(const DebugRequest &req) {
  int v;
  if (switch_arg(req, "mode", v)) gl_renderer_set_ws_ablate(v);
  reply_mode(req, "mode", gl_renderer_get_ws_ablate());
}

void handle_gl_wide_fast(const DebugRequest &req) {
  int v;
  if (switch_arg(req, "on", v)) gl_renderer_set_wide_fast(v);
  reply_mode(req, "on", gl_renderer_get_wide_fast());
}

void handle_gl_texwin_batch(const DebugRequest &req) {
  int v;
  if (switch_arg(req, "on", v)) gl_renderer_set_texture_window_batching(v);
  reply_mode(req, "on", gl_renderer_get_texture_window_batching());
}

// --- Resolution ----------------------------------------------------------------

void handle_video_info(const DebugRequest &req) {
  int dyn = 0, level = 0, floor = 0, ceiling = 0;
  psx_dynres_summary(&dyn, &level, &floor, &ceiling);
  uint32_t preset = 0, ref_lines = 0, req_scale = 0, hidpi = 0, wp = 0, hp = 0, wx = 0, hx = 0;
  psx_video_resolution_info(&preset, &ref_lines, &req_scale, &hidpi, &wp, &hp, &wx, &hx);
  GpuDisplayInfo disp{};
  gpu_get_display_info(&disp);
  GlScaleInfo gl{};
  const int have_gl = gr_backend() == 1 && gl_renderer_scale_info(&gl) ? 1 : 0;
  if (!have_gl) gl = GlScaleInfo{};
  const int eff = gr_scale();
  const unsigned lines = unsigned(std::max(1, eff)) * unsigned(std::max(0, disp.height));
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
      "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
      "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
      "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
      "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
      "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
      "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
      "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
      req.id, dyn, level, dyn ? floor : 0, have_gl ? gl.alloc_scale : 0, backend_name(), int(preset),
      int(ref_lines), int(req_scale), eff, gr_texture_filter(), lines, have_gl, gl.gl_max_dim, gl.gl_max_scale,
      gl_renderer_get_swap_interval(), gl.gl_clamp_reason, gl.gl_alloc_retries, gl.gl_budget_mib, gl.fbo_w,
      gl.fbo_h, int(hidpi), int(wp), int(hp), int(wx), int(hx), unsigned(disp.display_x), unsigned(disp.display_y),
      unsigned(disp.width), unsigned(disp.height), gl.hr_scale, gl.windowed, gl.hires_window_x, gl.hires_window_w,
      gl.hires_fbo_w, gl.hires_fbo_h, gl.hires_window_grows, gl.hires_window_tiles, gl.hires_window_mib);
}

void handle_video_set(const DebugRequest &req) {
  const int64_t ir = json_arg_int(req, "internal_resolution", INT64_MIN);
  const int64_t ss = json_arg_int(req, "supersample", INT64_MIN);
  if (ir == INT64_MIN && ss == INT64_MIN)
    return send_error(req.id, "video_set needs internal_resolution and/or supersample");
  if (ir != INT64_MIN && !(ir == 1 || ir == -1 || ir == -2 || (ir >= 2 && ir <= 8640)))
    return send_error(req.id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
  if (ss != INT64_MIN && (ss < 1000 || ss > 4000))
    return send_error(req.id, "invalid supersample (1000..4000 thousandths)");
  PsxHostVideoSettings v{};
  psx_video_current(&v);
  if (ir != INT64_MIN) v.internal_resolution = int32_t(ir);
  if (ss != INT64_MIN) v.supersample = int32_t(ss);
  const unsigned restart = psx_video_apply_live(&v);
  int32_t code = 0, applied_ss = 0, live = 0, failed = 0;
  psx_video_resolution_applied(&code, &applied_ss, &live, &failed);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
      "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,\"restart_pending\":%d}\n",
      req.id, restart, v.internal_resolution, v.supersample, code, applied_ss, live, failed);
}

void handle_display_timing(const DebugRequest &req) {
  reply_fragment(req, 4096, [](char *b, int n) { return psx_display_timing_json(b, n); });
}

void handle_dynres(const DebugRequest &req) {
  reply_fragment(req, 2048, [](char *b, int n) { return psx_dynres_status_json(b, n); });
}

void handle_dynres_force(const DebugRequest &req) {
  const int64_t scale = json_arg_int(req, "scale", -1);
  if (scale < 0) return send_error(req.id, "need scale (0 releases)");
  const int level = psx_dynres_force(clamp_int(scale));
  if (level < 0) return send_error(req.id, "dynamic resolution is not on");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", req.id, level, scale != 0 ? 1 : 0);
}

// FNV-1a over every VRAM pixel, low byte then high byte, once the CPU copy
// has been made current.
uint64_t debug_vram_hash() {
  gl_renderer_sync_cpu();
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t y = 0; y < uint32_t(kVramHeight); ++y)
    for (uint32_t x = 0; x < uint32_t(kVramWidth); ++x) {
      const uint16_t px = gpu_vram_peek(x, y);
      h = (h ^ (px & 0xFF)) * 0x100000001B3ull;
      h = (h ^ (px >> 8)) * 0x100000001B3ull;
    }
  return h;
}

void handle_dynres_check(const DebugRequest &req) {
  std::string seq;
  if (!json_get_str(req, "seq", seq, 256)) return send_error(req.id, "need seq");
  DynresStats st{};
  gl_renderer_dynres_stats(&st);
  if (st.ceiling <= 1) return send_error(req.id, "runtime scale steps are not available");
  const int start = st.level;
  const uint64_t hash0 = debug_vram_hash();
  int mismatches = 0;
  std::string steps = "[";
  for (size_t pos = 0; pos <= seq.size() && steps.size() <= 3935;) {
    size_t comma = seq.find(',', pos);
    if (comma == std::string::npos) comma = seq.size();
    const int to = std::atoi(seq.substr(pos, comma - pos).c_str());
    const int ok = gl_renderer_step_internal_scale_now(to) ? 1 : 0;
    gl_renderer_dynres_stats(&st);
    const bool same = debug_vram_hash() == hash0;
    if (!same) ++mismatches;
    char item[160];
    std::snprintf(item, sizeof item, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                  steps.size() > 1 ? "," : "", to, ok, st.level, same ? 1 : 0, st.last_ms, st.rects);
    steps += item;
    pos = comma + 1;
  }
  steps += "]";
  // Always back to where the check started, also after a failed step.
  gl_renderer_step_internal_scale_now(start);
  if (debug_vram_hash() != hash0) ++mismatches;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}", req.id,
      static_cast<unsigned long long>(hash0), mismatches, start, steps.c_str());
}

// --- Texture pack --------------------------------------------------------------

namespace {

int64_t hd_flag(const DebugRequest &req, const char *key) {
  const int64_t v = json_arg_int(req, key, INT64_MIN);
  return v == INT64_MIN ? -1 : v;
}

}  // namespace

void handle_hd_textures(const DebugRequest &req) {
  GpuHdTextureDiag d{};
  gpu_hd_textures_get_diag(&d);
  const bool has_rep = req.args.is_object() && req.args.contains("replacements");
  const bool has_dump = req.args.is_object() && req.args.contains("dump");
  const int64_t rep = hd_flag(req, "replacements"), dump = hd_flag(req, "dump");
  const bool reload = json_arg_int(req, "reload", 0) != 0;
  if (has_rep || has_dump || reload) {
    if (rep < -1 || rep > 1 || dump < -1 || dump > 1)
      return send_error(req.id, "replacements and dump must be 0 or 1");
    const std::string root = d.root ? d.root : "";
    if (root.empty()) return send_error(req.id, "no texture pack is configured; enable the mod and click Play");
    char err[512] = "";
    if (rep >= 0) {
      if (!gpu_hd_textures_configure(root.c_str(), int(rep), dump >= 0 ? int(dump) : gpu_hd_textures_dump_enabled(),
                                     err, sizeof err))
        return send_error(req.id, err);
    } else {
      if (dump >= 0) gpu_hd_textures_set_dump_enabled(int(dump));
      if (reload && !gpu_hd_textures_reload(err, sizeof err)) return send_error(req.id, err);
    }
    gpu_hd_textures_get_diag(&d);
  }
  const auto tf = [](uint32_t v) { return v ? "true" : "false"; };
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
      "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
      "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
      "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
      "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
      "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
      req.id, json_escape_upper(d.root, 8191).c_str(), tf(d.active), tf(d.replacements), tf(d.dump), int(d.format),
      backend_name(), tf(gr_backend() == 1), u(d.replacement_count), u(d.draw_queries), u(d.matched_draws),
      u(d.ready_draws), u(d.applied_draws), u(d.dumped_textures), u(d.pending_dump_sources),
      u(d.composition_hits), u(d.composition_builds), u(d.composition_pixels), u(d.gl_uploads), u(d.gl_evictions),
      u(d.decoded_images), u(d.decode_evictions), u(d.decoded_bytes), json_escape_upper(d.diagnostic, 4095).c_str());
}

// --- Aspects, window and widescreen -----------------------------------------

void handle_ws_aspect(const DebugRequest &req) {
  const int64_t num = json_arg_int(req, "num", 0), den = json_arg_int(req, "den", 0);
  if (num <= 0 || den <= 0 || num > 0x7FFFFFFF || den > 0x7FFFFFFF)
    return send_error(req.id, "need num>0 den>0 (4 3 = squash off)");
  gte_set_display_aspect(int32_t(num), int32_t(den));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", req.id, int(num), int(den));
}

void handle_display_aspect(const DebugRequest &req) {
  const int num = clamp_int(json_arg_int(req, "num", -1)), den = clamp_int(json_arg_int(req, "den", -1));
  const int adaptive = json_arg_int(req, "adaptive", 0) != 0 ? 1 : 0;
  if (!psx_debug_display_aspect(num, den, adaptive))
    return send_error(req.id, "invalid display aspect (4:3 or wider, terms 1..99)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", req.id, num, den, adaptive);
}

void handle_perf(const DebugRequest &req) {
  const int32_t window = clamp_int(json_arg_int(req, "window_ms", 0));
  const int32_t reset = clamp_int(json_arg_int(req, "reset", 0));
  reply_fragment(req, 512,
                 [&](char *b, int n) { return psx_video_telemetry_cadence_json(window, reset, b, size_t(n)); });
}

void handle_window_size(const DebugRequest &req) {
  const int w = clamp_int(json_arg_int(req, "w", -1)), h = clamp_int(json_arg_int(req, "h", -1));
  if (!psx_debug_window_size(w, h)) return send_error(req.id, "need a window and 64<=w,h<=16384");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", req.id, w, h);
}

void handle_ws_nw(const DebugRequest &req) {
  int v;
  if (switch_arg(req, "on", v)) psx_ws_set_native_wide(v != 0);
  if (switch_arg(req, "projection_correction", v)) psx_mod_set_native_wide_projection_correction(v != 0);
  WsDebugInfo ws{};
  gpu_ws_get_debug(&ws);
  uint64_t corrected = 0;
  const int correction = gpu_ws_native_wide_projection_correction(&corrected);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
      "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
      req.id, psx_ws_get_native_wide(), ws.mode, ws.nw_extra, correction ? 1 : 0,
      static_cast<unsigned long long>(corrected),
      static_cast<unsigned long long>(gpu_ws_native_wide_nclip_rescues()),
      static_cast<unsigned long long>(gl_renderer_wide_triangle_recovery_count()));
}

void handle_scanline(const DebugRequest &req) {
  const int64_t on = json_arg_int(req, "on", -1), pct = json_arg_int(req, "pct", -1);
  float strength = 0.0f;
  const int cur = psx_video_get_scanlines(&strength);
  const int want = on >= 0 ? (on != 0) : cur;
  psx_video_set_scanlines(want, pct >= 0 && pct <= 100 ? float(pct) / 100.0f : -1.0f);
  const int now = psx_video_get_scanlines(&strength);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", req.id, now,
                        int(std::lround(strength * 100.0f)));
}

// --- OpenGL post-processing ----------------------------------------------------

void handle_post_shader(const DebugRequest &req) {
  std::string path;
  if (json_get_str(req, "path", path, 512)) {
    // An empty path switches the shader off; any other names a file under
    // the screenshot folder.
    std::string file;
    if (!path.empty()) {
      file = client_file_path(req, path, ClientFileUse::read);
      if (file.empty()) return;
    }
    gl_renderer_set_post_shader(file.c_str());
  }
  char buf[1536];
  const int n = gl_renderer_post_shader_debug(buf, int(sizeof buf));
  if (n <= 0 || size_t(n) >= sizeof buf) return send_error(req.id, "post shader diagnostics exceed response capacity");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", req.id, gl_renderer_post_shader_loaded(), buf);
}

void handle_texture_lod(const DebugRequest &req) {
  const int64_t mode = json_arg_int(req, "mode", -1), aniso = json_arg_int(req, "aniso", -1);
  if (mode >= 0 || aniso >= 0)
    gl_renderer_set_texture_lod(mode >= 0 ? int(mode != 0) : gl_renderer_texture_lod(),
                                aniso >= 0 ? clamp_int(aniso) : gl_renderer_anisotropy());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", req.id, gl_renderer_texture_lod(),
                        gl_renderer_anisotropy());
}

namespace {

// A decimal argument read as the text after the colon that follows the
// quoted key: a value that is not a number reads as 0; -1 when absent.
float bloom_arg(const DebugRequest &req, const char *key) {
  if (!req.args.is_object() || !req.args.contains(key)) return -1.0f;
  const auto &v = req.args[key];
  if (v.is_number()) return v.get<float>();
  if (v.is_string()) return std::strtof(v.get<std::string>().c_str(), nullptr);
  return 0.0f;
}

}  // namespace

void handle_bloom(const DebugRequest &req) {
  const float strength = bloom_arg(req, "strength"), threshold = bloom_arg(req, "threshold");
  (void)json_arg_int(req, "time", -1);  // accepted; the timings are not measured
  GlBloomDebug b{};
  gl_renderer_bloom_debug(nullptr, &b, strength, threshold);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,\"us_mean\":%.1f,"
      "\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
      req.id, double(b.strength), double(b.threshold), static_cast<unsigned long long>(b.runs), 0ull, 0.0, 0ull, 0.0,
      static_cast<unsigned long long>(b.reused));
}
