// Render passes, stereo pairs and the OpenXR state kept for mods: their
// statistics in a fixed key order, the image dumps a client arms, the
// renderer's force-refuse switch, and the OpenXR entry points (which never
// start output here: enabling is refused, disabling resets the state). The
// counters belong to the render-pass service, the stereo pair renderer and
// the OpenXR layer; these commands only read and format them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/interp_dispatch.h"
#include "debug/client_files.h"
#include "debug/debug_util.h"
#include "debug/server_commands.h"
#include "framegen/openxr_bridge.h"
#include "framegen/render_pass_transaction.h"
#include "framegen/render_stereo.h"
#include "host/pad_ext.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/gl_stereo_captures.h"

namespace {

constexpr size_t kDumpPathMax = 400;        // at most 399 characters
constexpr size_t kCaptureListBytes = 32768;  // the capture list of stereo_stats
constexpr size_t kAbortDetailBytes = 1152;

std::string text_of(const char *text) { return json_escape(text ? text : ""); }

void append_last_failure(std::string &out, const RenderPassAttempt &f) {
  if (!f.reason[0]) {
    out += "\"last_failure\":null";
    return;
  }
  const PassBeginDiag &g = f.gl;
  debug_reply_appendf(out,
                      "\"last_failure\":{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,"
                      "\"status\":%u,\"alpha_q16\":%u,\"struct_size\":%u,"
                      "\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},",
                      text_of(f.reason).c_str(), ull(f.attempt), ull(f.plan), ull(f.guest_cycle), f.status,
                      f.alpha_q16, f.struct_size, f.rect[0], f.rect[1], f.rect[2], f.rect[3]);
  debug_reply_appendf(out, "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,", text_of(g.reason).c_str(),
                      text_of(g.resource).c_str(), uint32_t(g.status));
  debug_reply_appendf(out,
                      "\"active\":%d,\"open_gen\":%d,\"generation\":%d,\"valid\":%d,\"promoted\":%d,"
                      "\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,"
                      "\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,",
                      g.active, g.open_gen, g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale,
                      g.source_path, g.wide, g.requested_w, g.requested_h, g.capture_w, g.capture_h);
  debug_reply_appendf(out,
                      "\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
                      "\"gl_error_before\":%u,\"gl_error\":%u}}",
                      g.generation_rect[0], g.generation_rect[1], g.generation_rect[2], g.generation_rect[3],
                      uint32_t(g.fbo_status), uint32_t(g.gl_error_before), uint32_t(g.gl_error));
}

// The OpenXR statistics members (no braces), in their fixed order.
std::string openxr_stats_members() {
  PSXOpenXRStats s{};
  psx_openxr_stats(&s);
  std::string out;
  debug_reply_appendf(out,
                      "\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
                      "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,",
                      s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result);
  const std::string runtime(s.runtime, strnlen(s.runtime, sizeof s.runtime));
  debug_reply_appendf(out, "\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\",\"last_failure_result\":%d,",
                      s.stage ? json_escape(s.stage).c_str() : "off", json_escape(runtime).c_str(),
                      text_of(s.last_failure).c_str(), s.last_failure_result);
  debug_reply_appendf(out,
                      "\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,\"failures\":%llu,"
                      "\"session_generation\":%llu,\"submitted_session_generation\":%llu,\"predicted_time\":%llu,",
                      ull(s.view_flags), ull(s.waits), ull(s.submitted), ull(s.empty), ull(s.failures),
                      ull(s.session_generation), ull(s.submitted_session_generation), ull(s.predicted_time));
  debug_reply_appendf(out,
                      "\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,"
                      "\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,"
                      "\"swapchain_format\":%lld,",
                      double(s.ipd_m), double(s.origin_up_dot), s.origin_inversion_streak, s.origin_ambiguous,
                      s.units_per_meter, ull(s.gl_version), ull(s.min_gl_version), ull(s.max_gl_version),
                      static_cast<long long>(s.swapchain_format));
  debug_reply_appendf(out,
                      "\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,"
                      "\"native_submitted\":%llu,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,"
                      "\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu,\"submitted_surfaces\":%u,"
                      "\"surface_uploads\":%llu,\"surface_failures\":%llu",
                      s.submitted_layer, ull(s.quad_submitted), s.submitted_source, ull(s.native_submitted),
                      ull(s.submitted_native_frame), s.quad_distance_m, s.quad_width_m, s.quad_height_m,
                      ull(s.losses), s.submitted_surfaces, ull(s.surface_uploads), ull(s.surface_failures));
  return out;
}

void send_openxr_stats(int32_t id) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, openxr_stats_members().c_str());
}

// The dump folder argument: true with the path, else the error is sent.
bool dump_path(const DebugRequest &req, std::string &path) {
  if (json_get_str(req, "path", path, kDumpPathMax) && !path.empty()) return true;
  send_error(req.id, "missing path");
  return false;
}

// A dump folder that leads out of the screenshot folder through a symbolic
// link is refused before the renderer is armed; true when it may be armed.
bool dump_folder_inside(const DebugRequest &req, const std::string &path) {
  std::string why;
  if (!client_file_resolve(path, ClientFileUse::folder, why).empty()) return true;
  if (why != kClientFileLinkOut) return true;  // the renderer's own refusal follows
  send_error(req.id, why.c_str());
  return false;
}

// Dump folders are taken below the screenshot folder only (relative, no
// ".."), as the renderer's dumps write them.
constexpr char kDumpFolderRefused[] = "dump folder refused: a relative folder under the screenshot folder, without ..";

}  // namespace

void handle_render_pass_stats(const DebugRequest &req) {
  RenderPassStats s{};
  render_pass_get_stats(&s);
  PassDiag d{};
  gl_renderer_pass_diag(&d);
  RenderPassPlanDiag a{};
  gl_renderer_pass_plan_diag(&a);
  uint64_t image_bytes = 0;
  const uint32_t image_textures = gl_renderer_pass_image_textures(&image_bytes);
  uint32_t span[8] = {};
  dirty_ram_span_last_failure(span);

  std::string out;
  if (!debug_reply_reserve(out, 4096, req.id)) return;
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,"
                      "\"passes\":%llu,\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,"
                      "\"nesting_repairs\":%llu,",
                      req.id, ull(s.plans), ull(s.planned), ull(s.wanted), ull(s.refused), ull(s.passes),
                      ull(s.aborted), ull(s.discarded), ull(s.watchdog), ull(s.vram_leaks), ull(s.nesting_repairs));
  debug_reply_appendf(out,
                      "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
                      "\"verify_checks\":%llu,\"verify_mismatch\":%llu,",
                      ull(s.device_reads), s.last_device_read, s.last_device_read_width, ull(s.verify_checks),
                      ull(s.verify_mismatch));
  debug_reply_appendf(out,
                      "\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},",
                      ull(s.dropped[0]), ull(s.dropped[1]), ull(s.dropped[2]), ull(s.dropped[3]), ull(s.dropped[4]),
                      ull(s.dropped[5]));
  debug_reply_appendf(out,
                      "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
                      "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,",
                      s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
                      ull(s.guest_cycles_last));
  debug_reply_appendf(out,
                      "\"disabled\":%d,\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,"
                      "\"expired\":%llu,\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,",
                      s.disabled, ull(d.promotions), ull(d.pass_presents), ull(d.blended_presents), ull(d.expired),
                      ull(d.late_presents), ull(d.unmatched_flips), ull(d.early_presents));
  debug_reply_appendf(out,
                      "\"cost_us\":%llu,\"cost_rewarms\":%llu,\"frame_images\":%u,\"journaled\":%llu,"
                      "\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,",
                      ull(d.cost_us), ull(d.cost_rewarms), d.frame_images, ull(gl_renderer_pass_journaled()),
                      image_textures, ull(image_bytes), uint32_t(psx_mod_render_pass_status()),
                      ull(gl_renderer_pass_backups_reused()));
  debug_reply_appendf(out,
                      "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,"
                      "\"begin_refused\":%llu,\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,"
                      "\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%u,",
                      ull(s.pass_attempts), ull(s.argument_refused), ull(s.status_refused), ull(s.begin_refused),
                      ull(s.checkpoint_refused), ull(s.spans), ull(s.span_failures), ull(s.local_views),
                      ull(s.local_attempts), uint32_t(psx_mod_render_local_view_status()));
  debug_reply_appendf(out,
                      "\"admission\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,"
                      "\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,"
                      "\"frame_ms\":%.3f,\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u},",
                      ull(a.plans), ull(a.frame), ull(a.zero_credit_refusals), a.idle_ms, a.present_ms,
                      a.prior_pass_ms, a.present_reserve_ms, a.spare_ms, a.frame_ms, a.cost_ms, a.budget_ms, a.wanted,
                      a.planned);
  append_last_failure(out, s.last_failure);
  out += ",\"last_abort_detail\":\"";
  out += json_escape_upper(s.last_abort_detail, kAbortDetailBytes);
  debug_reply_appendf(out,
                      "\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\","
                      "\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
                      span[0], span[1], span[2], span[3], span[4], span[5], ull(span[6]));
  debug_server_send_text(out.data(), out.size());
}

void handle_stereo_stats(const DebugRequest &req) {
  StereoCaptureRecord captures[kStereoCaptureMax];
  const uint32_t n = gl_renderer_stereo_captures(captures, kStereoCaptureMax);
  std::string list = "[";
  for (uint32_t i = 0; i < n; ++i) {
    const StereoCaptureRecord &c = captures[i];
    char item[320];
    const int len = std::snprintf(
        item, sizeof item,
        "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,\"right_eye\":1,"
        "\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
        i ? "," : "", ull(c.pair_id), ull(c.guest_cycle), c.width, c.height, c.views[0][0], c.views[0][1],
        c.views[0][2], c.views[1][0], c.views[1][1], c.views[1][2]);
    if (len < 0 || list.size() + size_t(len) + 2 > kCaptureListBytes)
      return send_error(req.id, "capture metadata response overflow");
    list.append(item, size_t(len));
  }
  list += "]";

  StereoPairStats s{};
  render_stereo_get_stats(&s);
  StereoPairDiag p{};
  gl_renderer_stereo_diag(&p);
  std::string out;
  if (!debug_reply_reserve(out, 2048 + list.size(), req.id)) return;
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,"
                      "\"shed\":%llu,\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,",
                      req.id, ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed),
                      uint32_t(psx_mod_render_stereo_status()), ull(s.last_pair_id), ull(s.last_guest_cycle));
  debug_reply_appendf(out,
                      "\"eye_cycles\":[%llu,%llu],\"eye_hashes\":[\"%016llx\",\"%016llx\"],"
                      "\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,",
                      ull(s.eye_cycles[0]), ull(s.eye_cycles[1]), ull(s.eye_hashes[0]), ull(s.eye_hashes[1]),
                      s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1],
                      s.eye_view[1][2], s.last_eye);
  debug_reply_appendf(out,
                      "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,"
                      "\"last_failed_reason\":\"%s\",\"retained_pair_id\":%llu,",
                      text_of(s.last_failure).c_str(), ull(s.last_failed_attempt), s.last_failed_eye,
                      text_of(s.last_failed_reason).c_str(), ull(s.retained_pair_id));
  debug_reply_appendf(out,
                      "\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,\"shed_streak_max\":%llu,"
                      "\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,\"budget_source\":%u,",
                      s.shedding, ull(s.shed_streak), s.shed_streak_ms, ull(s.shed_streak_max), ull(s.stale_frames),
                      ull(s.budget_resets), s.budget_ms, s.budget_source);
  debug_reply_appendf(out,
                      "\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
                      "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,",
                      ull(s.checkpoint_saves), ull(s.checkpoint_reuses), ull(s.checkpoint_ram_bytes),
                      ull(s.last_pair_age_ms), s.last_pair_ms, s.avg_pair_ms);
  debug_reply_appendf(out,
                      "\"published\":{\"valid\":%d,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,"
                      "\"staged_mask\":%d,\"mode\":%d,\"presents\":%llu},\"captures\":",
                      p.valid, ull(p.pair_id), ull(p.guest_cycle), p.width, p.height, p.staged_mask, p.mode,
                      ull(p.presents));
  out += list;
  out += "}";
  debug_server_send_text(out.data(), out.size());
}

void handle_stereo_dump(const DebugRequest &req) {
  std::string path;
  if (!dump_path(req, path)) return;
  const int64_t count = json_arg_int(req, "count", 1);
  if (count < 1 || count > int64_t(kStereoCaptureMax)) return send_error(req.id, "count must be 1..100");
  if (!dump_folder_inside(req, path)) return;
  if (!gl_renderer_stereo_dump_arm(path.c_str(), int(count))) return send_error(req.id, kDumpFolderRefused);
  gl_renderer_stereo_captures_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", req.id, int(count));
}

void handle_render_pass_dump(const DebugRequest &req) {
  std::string path;
  if (!dump_path(req, path)) return;
  const int64_t wide = json_arg_int(req, "count", 1);
  const int count = wide < INT32_MIN ? INT32_MIN : wide > INT32_MAX ? INT32_MAX : int(wide);
  // A count of 0 or less disarms (the renderer answers 0 then).
  if (count > 0 && !dump_folder_inside(req, path)) return;
  if (!gl_renderer_pass_dump_arm(path.c_str(), count) && count > 0) return send_error(req.id, kDumpFolderRefused);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", req.id, count);
}

void handle_render_pass_refuse(const DebugRequest &req) {
  const int on = gl_renderer_pass_force_refuse(json_arg_int(req, "on", 1) != 0 ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", req.id, on,
                        uint32_t(psx_mod_render_pass_status()));
}

void handle_openxr_stats(const DebugRequest &req) { send_openxr_stats(req.id); }

void handle_openxr_control(const DebugRequest &req) {
  if (json_arg_int(req, "recenter", 0) != 0) psx_mod_openxr_recenter();
  const int64_t enable = json_arg_int(req, "enable", -1);
  if (enable >= 0 && !psx_mod_openxr_enable(enable != 0 ? 1 : 0))
    return send_error(req.id, "OpenXR enable refused (not compiled or rendering)");
  send_openxr_stats(req.id);
}

void handle_openxr_views(const DebugRequest &req) {
  PSXOpenXRStats s{};
  psx_openxr_stats(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
      "\"submitted_predicted_time\":%llu,\"eyes\":[",
      req.id, ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle),
      ull(s.submitted_predicted_time));
  for (int eye = 0; eye < 2; ++eye) {
    const PSXVRPose &pose = s.eye_pose[eye];
    const PSXVRFov &fov = s.eye_fov[eye];
    const PSXVRView &v = s.eye_view[eye];
    std::string item;
    debug_reply_appendf(item,
                        "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],",
                        eye ? "," : "", eye, double(pose.position_m[0]), double(pose.position_m[1]),
                        double(pose.position_m[2]), double(pose.orientation_xyzw[0]),
                        double(pose.orientation_xyzw[1]), double(pose.orientation_xyzw[2]),
                        double(pose.orientation_xyzw[3]));
    debug_reply_appendf(item, "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[", double(fov.left),
                        double(fov.right), double(fov.up), double(fov.down));
    for (int i = 0; i < 9; ++i) debug_reply_appendf(item, "%s%d", i ? "," : "", v.rotation_q12[i]);
    debug_reply_appendf(item, "],\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}", v.translation[0],
                        v.translation[1], v.translation[2], v.projection_q16[0], v.projection_q16[1],
                        v.projection_q16[2], v.projection_q16[3]);
    debug_server_send_line(item.c_str());
  }
  debug_server_send_line("]}");
}

void handle_openxr_input(const DebugRequest &req) {
  PSXOpenXRInput in{};
  psx_openxr_input_snapshot(&in);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
      "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
      "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
      "\"p1_source\":%d}",
      req.id, ull(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1], double(in.stick[0][0]),
      double(in.stick[0][1]), double(in.stick[1][0]), double(in.stick[1][1]), double(in.trigger[0]),
      double(in.trigger[1]), double(in.squeeze[0]), double(in.squeeze[1]), in.trigger_active[0],
      in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0], in.buttons[1],
      in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0) ? 1 : 0);
}

void handle_openxr_hands(const DebugRequest &req) {
  PSXOpenXRHands h{};
  h.size = sizeof h;
  if (!psx_mod_openxr_hands(&h)) return send_error(req.id, "hand snapshot unavailable");
  char buf[4096];
  int len = std::snprintf(
      buf, sizeof buf,
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
      "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
      "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
      req.id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), h.age_ms,
      h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2], h.origin_orientation_xyzw[0],
      h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
  for (int hand = 0; hand < 2; ++hand)
    for (int k = 0; k < 2; ++k) {
      const PSXOpenXRHandPose &p = h.hands[hand][k];
      if (len < 0 || size_t(len) >= sizeof buf) break;
      len += std::snprintf(buf + len, sizeof buf - size_t(len),
                           "%s%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                           "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}%s",
                           hand && !k ? "," : "", k ? "," : "[", p.active, p.flags, double(p.position_m[0]),
                           double(p.position_m[1]), double(p.position_m[2]), double(p.orientation_xyzw[0]),
                           double(p.orientation_xyzw[1]), double(p.orientation_xyzw[2]),
                           double(p.orientation_xyzw[3]), k ? "]" : "");
    }
  if (len >= 0 && size_t(len) < sizeof buf)
    len += std::snprintf(buf + len, sizeof buf - size_t(len), "]}");
  debug_server_send_line(buf);
}
