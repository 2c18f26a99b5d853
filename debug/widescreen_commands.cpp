// Widescreen diagnostics commands: aspect-cone site counters, the cull
// margin, HUD and background tag statistics, the backdrop hooks and their
// ring, the automatic UI groups, backdrop stretching and its debug gate, the
// far-depth handling and dome expansion of the GTE, the drawing-command
// census and the fresh-column fix of the column-streaming title. The state
// belongs to the GPU widescreen hooks, the GTE and the renderers; these
// handlers read and tune it through their accessors.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/frame_counter.h"
#include "core/gte_projection.h"
#include "debug/client_files.h"
#include "debug/server_commands.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_interp.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_view.h"

namespace {

constexpr int64_t kAbsentMarker = -123456789;
constexpr size_t kRingReply = 65536;
constexpr size_t kUiGroupsReply = 524288;

// Integer argument where -123456789 also counts as absent.
bool optional_int(const DebugRequest &req, const char *key, int32_t &out) {
  const int64_t v = json_arg_int(req, key, kAbsentMarker);
  if (v == kAbsentMarker) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Whether the argument is present and reads as a number (json_arg_int gives
// the default otherwise; two defaults tell absence from a real value).
bool numeric_int(const DebugRequest &req, const char *key, int64_t &out) {
  const int64_t a = json_arg_int(req, key, INT64_MIN);
  const int64_t b = json_arg_int(req, key, INT64_MAX);
  if (a != b) return false;
  out = a;
  return true;
}

// Sends `{"id":N,"ok":true,` + body + `}` built by a writer into a buffer of
// `size` bytes allocated for this reply only.
template <typename Writer>
void send_large(const DebugRequest &req, size_t size, Writer write) {
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
  if (!buf) {
    send_error(req.id, "alloc failed");
    return;
  }
  const int head = std::snprintf(buf.get(), size, "{\"id\":%d,\"ok\":true,", req.id);
  const size_t room = size - static_cast<size_t>(head) - 4;
  size_t body = write(buf.get() + head, room);
  if (body >= room) body = room - 1;
  size_t len = static_cast<size_t>(head) + body;
  buf[len++] = '}';
  debug_server_send_text(buf.get(), len);
}

void tag_record(char *out, size_t size, const uint64_t c[6], const uint32_t frames[2]) {
  std::snprintf(out, size,
                "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[1]),
                static_cast<unsigned long long>(c[2]), static_cast<unsigned long long>(c[3]),
                static_cast<unsigned long long>(c[4]), frames[0], frames[1]);
}

const char *margin_mode(int32_t m) {
  if (m == -2) return "adaptive";
  if (m < 0) return "whole-row";
  return m == 0 ? "off" : "widen-cols";
}

int widescreen_active() { return ws_wider_than_43() && !gpu_ws_present_native_43() ? 1 : 0; }

}  // namespace

void handle_ws_aspect_cone_site(const DebugRequest &req) {
  uint32_t address = 0;
  if (!json_arg_hex(req, "address", address)) {
    send_error(req.id, "missing address");
    return;
  }
  uint64_t c[9] = {};
  if (!gpu_ws_get_aspect_cone_site_debug(address, c)) {
    send_error(req.id, "aspect-cone site not configured");
    return;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
      "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
      "\"queue_reject\":%llu}",
      req.id, static_cast<uint32_t>(c[0]), static_cast<unsigned long long>(c[1]), static_cast<unsigned long long>(c[2]),
      static_cast<unsigned long long>(c[3]), static_cast<unsigned long long>(c[4]),
      static_cast<unsigned long long>(c[5]), static_cast<unsigned long long>(c[6]),
      static_cast<unsigned long long>(c[7]), static_cast<unsigned long long>(c[8]));
}

void handle_ws_margin(const DebugRequest &req) {
  int64_t value = 0;
  if (!numeric_int(req, "value", value) || value < -1 || value > INT32_MAX) {
    send_error(req.id, "missing value (>=0 to force, -1 to clear)");
    return;
  }
  gpu_ws_set_margin_override(static_cast<int32_t>(value));
  const int32_t x = psx_ws_x_margin();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", req.id,
      static_cast<int32_t>(value), x, x < 1 ? 0 : psx_ws_activation_margin(), widescreen_active());
}

void handle_ws_hud_mode(const DebugRequest &req) {
  int64_t v = 0;
  if (!numeric_int(req, "tag_rects", v) || v < 0) {
    send_error(req.id, "missing tag_rects (0|1)");
    return;
  }
  gpu_ws_set_nw_hud_tag_rects(v != 0 ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", req.id, ws_nw_hud_tag_rects);
}

void handle_ws_tag_stats(const DebugRequest &req) {
  uint64_t hud[6], bg[6], roles_a[6], roles_b[6];
  uint32_t hud_frames[2], bg_frames[2];
  const uint32_t zero_frames[2] = {0, 0};
  gpu_ws_get_tag_stats(hud, bg);
  gpu_ws_get_tag_frames(hud_frames, bg_frames);
  gpu_ws_get_role_stats(roles_a, roles_b);
  char a[256], b[256], c[256], d[256];
  tag_record(a, sizeof a, hud, hud_frames);
  tag_record(b, sizeof b, bg, bg_frames);
  tag_record(c, sizeof c, roles_a, zero_frames);
  tag_record(d, sizeof d, roles_b, zero_frames);
  std::string out;
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"frame\":%llu,", req.id,
                      static_cast<unsigned long long>(s_frame_count));
  out += "\"hud\":";
  out += a;
  out += ",\"background\":";
  out += b;
  out += ",\"hud_roles\":";
  out += c;
  out += ",\"world_roles\":";
  out += d;
  out += "}";
  debug_server_send_text(out.data(), out.size());
}

void handle_ws_backdrop_ring(const DebugRequest &req) {
  send_large(req, kRingReply, [](char *at, size_t room) {
    const int32_t n = psx_ws_backdrop_ring_json(at, static_cast<int32_t>(room));
    return n > 0 ? static_cast<size_t>(n) : 0;
  });
}

void handle_ws_ui_groups(const DebugRequest &req) {
  send_large(req, kUiGroupsReply, [](char *at, size_t room) {
    const uint32_t n = psx_ws_ui_groups_json(at, static_cast<uint32_t>(room));
    return static_cast<size_t>(n);
  });
}

void handle_ws_backdrop_margin(const DebugRequest &req) {
  int32_t m = 0;
  if (optional_int(req, "m", m)) g_ws_bd_margin = m;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", req.id, g_ws_bd_margin,
                        margin_mode(g_ws_bd_margin));
}

void handle_ws_backdrop_stretch(const DebugRequest &req) {
  const int64_t on = json_arg_int(req, "on", -1), pct = json_arg_int(req, "pct", -1);
  const int64_t thresh = json_arg_int(req, "thresh", -1), mode = json_arg_int(req, "mode", -1);
  if (on >= 0) g_ws_bd_stretch_on = static_cast<int32_t>(on);
  if (pct >= 0) g_ws_bd_stretch_pct = static_cast<int32_t>(pct);
  if (thresh >= 0) g_ws_bd_phase_thresh = static_cast<int32_t>(thresh);
  if (mode >= 0) g_ws_bd_phase_mode = static_cast<int32_t>(mode);
  WsGateReport g{};
  ws_dbg_gate_report(&g);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%u,\"prims\":%u,"
      "\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
      "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
      req.id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode, g.applied, g.prims,
      g.wide_cur, g.base, g.wide_w, g.off, g_ws_backdrop_lo, g_ws_backdrop_hi, g.src_lo, g.src_hi);
}

void handle_ws_dbg_stretch(const DebugRequest &req) {
  const int64_t mode = json_arg_int(req, "mode", -1), pct = json_arg_int(req, "pct", -1);
  uint32_t lo = 0, hi = 0, clut = 0;
  if (mode >= 0) {
    g_dbg_mode = static_cast<int32_t>(mode);
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = 1;
  }
  if (pct >= 0) g_ws_bd_stretch_pct = static_cast<int32_t>(pct);
  if (json_arg_hex(req, "lo", lo)) g_dbg_lo = lo & 0x1FFFFFFFu;
  if (json_arg_hex(req, "hi", hi)) g_dbg_hi = hi & 0x1FFFFFFFu;
  if (json_arg_hex(req, "clut", clut)) g_dbg_clut = clut & 0xFFFFu;
  WsGateReport g{};
  ws_dbg_gate_report(&g);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
      "\"matched\":%u,\"matched_tagged\":%u,\"applied\":%u}",
      req.id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut & 0xFFFFu, g.matched,
      g.matched_tagged, g.applied);
}

void handle_ws_far_threshold(const DebugRequest &req) {
  int32_t t = 0;
  if (optional_int(req, "t", t)) gte_ws_set_far_threshold(t);
  int32_t mn = 0, mx = 0, n = 0, far = 0;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", req.id,
      gte_ws_get_far_threshold(), mn, mx, static_cast<uint32_t>(n), static_cast<uint32_t>(far));
}

void handle_ws_dome(const DebugRequest &req) {
  const int32_t on = static_cast<int32_t>(json_arg_int(req, "on", 1));
  const int32_t num = static_cast<int32_t>(json_arg_int(req, "num", 16));
  const int32_t den = static_cast<int32_t>(json_arg_int(req, "den", 9));
  gte_ws_set_dome_expand(on != 0, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", req.id, on != 0 ? 1 : 0, num, den);
}

void handle_ws_dome_probe(const DebugRequest &req) {
  const int64_t on = json_arg_int(req, "on", -1), thr = json_arg_int(req, "thr", -1);
  if (on >= 0) gte_dome_probe(on != 0, thr > 0 && thr <= INT32_MAX ? static_cast<int32_t>(thr) : 0);
  constexpr int kRecords = 48;
  uint32_t site[kRecords], count[kRecords], largest[kRecords];
  const int n = gte_dome_probe_dump(site, count, largest, kRecords);
  // Largest count first; equal counts keep their order.
  for (int i = 1; i < n; ++i) {
    const uint32_t s = site[i], c = count[i], l = largest[i];
    int j = i - 1;
    for (; j >= 0 && count[j] < c; --j) {
      site[j + 1] = site[j];
      count[j + 1] = count[j];
      largest[j + 1] = largest[j];
    }
    site[j + 1] = s;
    count[j + 1] = c;
    largest[j + 1] = l;
  }
  char buf[4096];
  int len = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", req.id, n);
  for (int i = 0; i < n && len < 4016; ++i)
    len +=
        std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}",
                      i ? "," : "", site[i], count[i], static_cast<int32_t>(largest[i]));
  len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "]}");
  debug_server_send_text(buf, static_cast<size_t>(len));
}

void handle_ws_census(const DebugRequest &req) {
  std::string action;
  if (json_get_str(req, "action", action, 16) && (action == "on" || action == "off")) {
    gpu_ws_census_set(action == "on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", req.id, action == "on" ? 1 : 0,
                          static_cast<unsigned long long>(gpu_ws_census_seq()));
    return;
  }
  int64_t start = 0, end = 0;
  if (!numeric_int(req, "end", end) || !numeric_int(req, "start", start) || start < 0 || end < 0) {
    send_error(req.id, "missing start/end (or action on|off)");
    return;
  }
  std::string path;
  if (!json_get_str(req, "out", path, 256) || path.empty()) path = "psx_census.csv";
  const uint32_t first = start > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(start);
  const uint32_t last = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
  const std::string file = client_file_path(req, path, ClientFileUse::write);
  if (file.empty()) return;
  const int32_t rows = gpu_ws_census_dump(first, last, file.c_str());
  client_file_written(file);
  if (rows < 0) {
    send_error(req.id, "census dump: cannot open file");
    return;
  }
  std::string out;
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"", req.id, rows);
  out += json_escape(path);
  debug_reply_appendf(out, "\",\"seq\":%llu}", static_cast<unsigned long long>(gpu_ws_census_seq()));
  debug_server_send_text(out.data(), out.size());
}

void handle_zelk_freshfix(const DebugRequest &req) {
  const int64_t on = json_arg_int(req, "on", -1), validate = json_arg_int(req, "validate", 0);
  if (on >= 0) gpu_ws_zelk_set_freshfix(on != 0 ? 1 : 0);
  int32_t total = 0, bad = -1;
  if (validate > 0) {
    uint32_t mismatches = 0;
    total = static_cast<int32_t>(gpu_ws_zelk_validate(&mismatches));
    bad = static_cast<int32_t>(mismatches);
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,\"validate_bad\":%d}",
      req.id, gpu_ws_zelk_freshfix_get(), static_cast<long>(gpu_ws_zelk_refill_cols()), total, bad);
}
