// GPU timeline listing and GPU inspection commands. They read the GPU's
// state without changing it: GPUSTAT is composed without counting a status
// poll, so a debug read can never raise the poll fallback's VBlank. The GP0
// and GP1 history rings keep nothing in this build; their commands answer
// empty results.
#include <algorithm>
#include <cstdarg>
#include <new>
#include <cstdio>
#include <string>

#include "debug/debug_util.h"
#include "debug/gpu_timeline.h"
#include "debug/server_commands.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display24.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"

namespace {

constexpr size_t kTimelineReply = 327936;
constexpr size_t kTimelineStop = 327807;
constexpr unsigned kTimelineMaxEvents = 4096;

// printf-style append without the 255-byte cut of the shared appender.
__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) out.append(buf, std::min(size_t(n), sizeof buf - 1));
}

}  // namespace

void handle_gpu_timeline(const DebugRequest &req) {
  const uint64_t total = gpu_timeline_total();
  const uint64_t oldest = total >= kGpuTimelineCapacity ? total - kGpuTimelineCapacity : 0;
  GpuTimelineEvent e{};
  uint32_t newest_frame = 0, oldest_frame = 0;
  if (total && gpu_timeline_get(total - 1, &e)) newest_frame = e.frame;
  const int64_t to = json_arg_int(req, "to", newest_frame);
  const int64_t from = std::max<int64_t>(json_arg_int(req, "from", to - 7), 0);
  if (to < from) return send_error(req.id, "to < from");
  std::string out;
  try {
    out.reserve(kTimelineReply);
  } catch (const std::bad_alloc &) {
    return send_error(req.id, "alloc failed");
  }
  if (total && gpu_timeline_get(oldest, &e)) oldest_frame = e.frame;
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", req.id, ull(total),
                      oldest_frame, newest_frame);
  unsigned emitted = 0;
  for (uint64_t n = oldest; n < total && emitted < kTimelineMaxEvents && out.size() <= kTimelineStop; ++n) {
    if (!gpu_timeline_get(n, &e)) continue;
    if (int64_t(e.frame) < from || int64_t(e.frame) > to) continue;
    appendf(out, "%s[%llu,%llu,%u,\"%s\",%u,%u]", emitted ? "," : "", ull(n), ull(e.cycle), e.frame,
                        gpu_timeline_kind_name(e.kind), e.arg, e.value);
    ++emitted;
  }
  appendf(out, "],\"truncated\":%s}", emitted == kTimelineMaxEvents ? "true" : "false");
  debug_server_send_text(out.data(), out.size());
}

void handle_gpu_state(const DebugRequest &req) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  int x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
  uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  int area[6] = {};
  gpu_get_draw_area(area);
  int32_t split = 0, left_age = 0, right_age = 0;
  gpu_vertical_split_debug(&split, &left_age, &right_age);
  WsDebugInfo ws{};
  gpu_ws_get_debug(&ws);
  std::string out;
  appendf(out,
                      "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
                      "\"screen_offset_y\":%d,\"screen_height\":%d,\"screen_origin_y\":%d,",
                      req.id, info.display_x, info.display_y, info.width, info.height, info.screen_offset_y,
                      info.screen_height, info.screen_origin_y);
  appendf(out, "\"d24_crop\":%d,\"d24_rgb_limit\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,",
                      gpu_depth24_crop_to_picture(), gpu_depth24_rgb_limit(info.display_x, info.width),
                      info.depth24 ? 24 : 15, info.depth24, info.disabled);
  appendf(out,
                      "\"h_display\":[%d,%d],\"v_display\":[%d,%d],\"hres1\":%d,\"hres2\":%d,\"gpustat\":\"0x%08X\",",
                      x1, x2, y1, y2, hres1, hres2, gpu_compose_gpustat());
  appendf(out,
                      "\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,"
                      "\"gp0_copy\":%llu,",
                      ull(gpu_get_gp0_count()), ull(nop), ull(fill), ull(draw), ull(env), ull(copy));
  appendf(out, "\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],", area[0], area[1], area[2],
                      area[3], area[4], area[5]);
  appendf(out, "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},", split, left_age,
                      right_age);
  appendf(out,
                      "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,"
                      "\"x_margin\":%d,\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,",
                      ws.configured, ws.active, ws.game_mode, ws.present_native_43, ws.x_margin, ws.activation_margin,
                      ws.xnum, ws.xden, ws.mode, ws.nw_extra);
  appendf(out,
                      "\"view_anchor\":%d,\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,"
                      "\"view_padding\":[%d,%d],\"bg2d_generations\":%llu,\"cur_frame\":%llu,",
                      ws.view_enabled, ws.view_left_reveal, ws.view_right_reveal, ws.view_shift, ws.view_pad_left,
                      ws.view_pad_right, ull(ws.view_layer_generations), ull(ws.frame));
  appendf(out,
                      "\"last_tag_frame\":%d,\"last_3d_frame\":%d,\"gte_verts\":%d,\"last_world3d_frame\":%d,"
                      "\"ovh_prims\":%d,\"last_ovh_frame\":%u,",
                      ws.last_tag_frame, ws.last_3d_frame, ws.gte_prev_verts, ws.sust_world3d_frame, ws.ovh_prev,
                      unsigned(ws.sust_ovh_frame));
  appendf(out,
                      "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,"
                      "\"transforms\":%llu},",
                      ws.auto_ui_configured, ws.auto_ui_in_place, ws.auto_ui_dense, unsigned(ws.prepass_rank),
                      ull(ws.prepass_candidates), ull(ws.prepass_transforms));
  appendf(out,
                      "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
                      "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
                      "\"queue_reject\":%llu,",
                      ull(ws.aspect_cone[0]), ull(ws.aspect_cone[1]), ull(ws.aspect_cone[2]), ull(ws.aspect_cone[3]),
                      ull(ws.aspect_cone[4]), ull(ws.aspect_cone[5]), ull(ws.aspect_cone[6]),
                      ull(ws.aspect_cone[7]));
  appendf(out, "\"queue_highwater\":[%u,%u,%u]},", unsigned(ws.queue_high_water[0]),
                      unsigned(ws.queue_high_water[1]), 0u);
  appendf(out,
                      "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},",
                      ull(ws.view_angle_calls), ull(ws.view_angle_identity), unsigned(ws.view_angle_max_vanilla),
                      unsigned(ws.view_angle_max_widened));
  appendf(out,
                      "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,"
                      "\"x\":[%d,%d],",
                      ws.bdx_veto, unsigned(ws.bdx_frame), unsigned(ws.bdx_rects), ws.bdx_last_positive,
                      ws.bdx_covered, ws.bdx_min_x0, ws.bdx_max_x1);
  appendf(out,
                      "\"reveal\":%u,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%d,"
                      "\"evaluations\":%llu,\"short_frames\":%llu}}}",
                      unsigned(ws.bdx_m), unsigned(ws.bdx_coverage_pct), unsigned(ws.bdx_left_pct),
                      unsigned(ws.bdx_right_pct), ws.bdx_margin_gap, ull(ws.bdx_evaluations), ull(ws.bdx_positives));
  debug_server_send_text(out.data(), out.size());
}

void handle_gpu_opcodes(const DebugRequest &req) {
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"opcodes\":{", req.id);
  bool first = true;
  for (uint32_t op = 0; op < 256; ++op) {
    const uint32_t n = gpu_get_opcode_count(op);
    if (!n) continue;
    appendf(out, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
    first = false;
  }
  out += "}}";
  debug_server_send_text(out.data(), out.size());
}

void handle_vram_peek(const DebugRequest &req) {
  const int64_t x = json_arg_int(req, "x", 0), y = json_arg_int(req, "y", 0);
  const int w = int(std::clamp<int64_t>(json_arg_int(req, "w", 8), 1, 128));
  const int h = int(std::clamp<int64_t>(json_arg_int(req, "h", 1), 1, 128));
  if (gr_backend() == 1) gl_renderer_sync_cpu();
  if (gr_backend() == 2) vk_renderer_sync_cpu();
  std::string hex;
  hex.reserve(size_t(w) * h * 4);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) {
      const int64_t px = x + i, py = y + r;
      const bool inside = px >= 0 && py >= 0 && px < kVramWidth && py < kVramHeight;
      char b[8];
      std::snprintf(b, sizeof b, "%04x", inside ? gpu_vram_peek(uint32_t(px), uint32_t(py)) : 0u);
      hex += b;
    }
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", req.id, int(x),
                      int(y), w, h);
  out += hex;
  out += "\"}";
  debug_server_send_text(out.data(), out.size());
}

void handle_capture_quads(const DebugRequest &req) {
  gpu_arm_shaded_quad_capture();
  send_ok(req.id);
}

void handle_get_quads(const DebugRequest &req) {
  const ShadedQuadCapture *q = nullptr;
  const int n = std::clamp(gpu_get_shaded_quad_capture(&q), 0, kShadedQuadCaptures);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", req.id, n);
  for (int i = 0; q && i < n && out.size() < 7936; ++i) {
    const ShadedQuadCapture &c = q[i];
    appendf(out, "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],", i ? "," : "", c.x[0], c.y[0], c.x[1], c.y[1],
                        c.x[2], c.y[2], c.x[3], c.y[3]);
    appendf(out, "\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", c.color[0], c.color[1],
                        c.color[2], c.color[3]);
  }
  out += "]}";
  debug_server_send_text(out.data(), out.size());
}

void handle_gpu_ring_stats(const DebugRequest &req) {
  uint32_t lo = 0, hi = 0;
  gpu_gp0_ring_frame_span(&lo, &hi);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}",
      req.id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), lo, hi);
}

void handle_gpu_frame_dump(const DebugRequest &req) {
  const int64_t frame = json_arg_int(req, "frame", -1);
  if (frame < 0) return send_error(req.id, "missing frame");
  // The history ring keeps no records in this build, so nothing is listed.
  const uint32_t n = gpu_gp0_ring_dump_frame(uint32_t(frame), nullptr, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[]}", req.id,
                        uint32_t(frame), int(n), gpu_gp0_ring_max_words());
}

void handle_gp1_dump(const DebugRequest &req) {
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  if (!listening) return send_error(req.id, "gp1 trace not initialized");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", req.id);
}
