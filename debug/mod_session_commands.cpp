// Mod, plugin and function-override commands, and the session adapters:
// each asks the owning part for its record or JSON text and wraps it in the
// reply envelope. Only `mod_cmd` (plugin code) and `turbo_loads` (the
// turbo-loads switch) change anything.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/resident_pack.h"
#include "core/frame_counter.h"
#include "core/json_out.h"
#include "core/process.h"
#include "debug/debug_server.h"
#include "debug/debug_util.h"
#include "debug/fntrace.h"
#include "debug/reply_buffer.h"
#include "debug/server_commands.h"
#include "devices/sio.h"
#include "host/frame_steps.h"
#include "mods/func_override.h"
#include "mods/mod_commands.h"
#include "netplay/netplay.h"
#include "netplay/netplay_diag.h"
#include "netplay/netplay_frame.h"
#include "render_gl/gl_perf.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_wide.h"
#include "render_vk/vk_renderer.h"
#include "ui_ingame/text_xlate.h"

namespace {

// A label for a JSON string: quote and backslash escaped, control bytes as
// \u00XX; cut before the character whose escaped form passes `limit`.
std::string label_escape(const char *text, size_t n, size_t limit) {
  std::string out;
  json_out::escape_append(out, std::string_view(text, strnlen(text, n)), json_out::HexCase::upper, limit);
  return out;
}

// Asks `write` (non-zero when the text fitted) to fill growing buffers;
// false when even the largest did not hold it or could not be had.
template <typename Write>
bool grow_fill(const size_t *sizes, size_t count, std::string &out, Write write) {
  for (size_t i = 0; i < count; ++i) {
    char *buf = static_cast<char *>(std::malloc(sizes[i]));
    if (!buf) return false;
    buf[0] = 0;
    if (write(buf, sizes[i]) != 0) {
      buf[sizes[i] - 1] = 0;
      out.assign(buf);
      std::free(buf);
      return true;
    }
    std::free(buf);
  }
  return false;
}

}  // namespace

// --- Mod, plugin and function-override commands ---

void handle_mod_counters(const DebugRequest &req) {
  uint64_t overflow = 0;
  std::vector<KelvantorV4::ModCounterRecord> list = KelvantorV4::mod_counters_snapshot(&overflow);
  if (list.size() > 128) list.resize(128);
  ReplyBuffer out(list.size() * 160 + 256);
  if (!out.buf) {
    send_error(req.id, "alloc failed");
    return;
  }
  out.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", req.id, static_cast<ull>(s_frame_count));
  for (size_t i = 0; i < list.size(); ++i) {
    std::string name;
    for (const char ch : list[i].name) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
      if (name.size() >= 94) break;
      name += ch;
    }
    out.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name.c_str(),
            static_cast<ull>(list[i].count), static_cast<ull>(list[i].last));
  }
  char tail[64];
  const int n = std::snprintf(tail, sizeof tail, "],\"overflow\":%llu}", static_cast<ull>(overflow));
  if (out.len + static_cast<size_t>(n) < out.cap) out.add("%s", tail);
  debug_server_send_line(out.buf);
}

void handle_mod_cmd(const DebugRequest &req) {
  std::string name, args;
  if (!json_get_str(req, "name", name, 64)) {
    send_error(req.id, "name required");
    return;
  }
  json_get_str(req, "args", args, 1024);
  char reply[1024];
  const int32_t result = KelvantorV4::mod_run_command(name.c_str(), args.c_str(), reply, sizeof reply);
  if (result == -1) {
    send_error(req.id, "unknown mod command");
    return;
  }
  std::string escaped;
  for (const char *p = reply; *p && escaped.size() < 2045; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += static_cast<char>(c);
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c >= 0x20 && c != 0x7F) {
      escaped += static_cast<char>(c);
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}\n", req.id, result, escaped.c_str());
}

void handle_func_override(const DebugRequest &req) {
  constexpr size_t kBuffer = 16384, kLimit = 16128;
  const int32_t count = func_override_count();
  std::string out =
      "{\"id\":" + std::to_string(req.id) + ",\"ok\":true,\"count\":" + std::to_string(count) + ",\"overrides\":[";
  bool first = true;
  for (int32_t i = 0; i < count; ++i) {
    char name[64];
    uint32_t phys = 0, guarded = 0;
    uint64_t calls = 0, misses = 0;
    int32_t credit = 0;
    if (!func_override_get_ex(i, name, sizeof name, &phys, &calls, &misses, &guarded, &credit)) break;
    char credit_text[16];
    if (credit < 0) std::snprintf(credit_text, sizeof credit_text, "\"self\"");
    else std::snprintf(credit_text, sizeof credit_text, "%d", credit);
    char entry[384];
    std::snprintf(entry, sizeof entry,
                  "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%d,"
                  "\"credit\":%s}",
                  first ? "" : ",", name, phys, static_cast<ull>(calls), static_cast<ull>(misses),
                  static_cast<int>(guarded), credit_text);
    if (out.size() + std::strlen(entry) >= kLimit) break;
    out += entry;
    first = false;
  }
  out += "]}";
  if (out.size() < kBuffer) send_reply(out);
}

// Accepted; appends nothing.
void handle_synth_recurse(const DebugRequest &) {}

// --- Session status and timing commands ---

void handle_xlate(const DebugRequest &req) {
  std::string sub = "stats";
  json_get_str(req, "sub", sub, 32);
  constexpr int kCap = 1 << 20;
  char *buf = static_cast<char *>(std::malloc(kCap));
  if (!buf) {
    send_error(req.id, "alloc failed");
    return;
  }
  buf[0] = 0;
  text_xlate_debug_json(sub.c_str(), buf, kCap);
  buf[kCap - 1] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", req.id, buf[0] ? buf : "null");
  std::free(buf);
}

// The Vulkan presenter's last frame timings ("[]" before any present).
void handle_vk_perf(const DebugRequest &req) {
  const int64_t count = json_arg_int(req, "count", 60);
  constexpr size_t kCap = 49152;
  char *buf = static_cast<char *>(std::malloc(kCap));
  if (!buf) {
    send_error(req.id, "alloc failed");
    return;
  }
  buf[0] = 0;
  vk_perf_json(buf, kCap, count < 0 ? 0 : count > 256 ? 256 : static_cast<int>(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", req.id, buf[0] ? buf : "[]");
  std::free(buf);
}

void handle_host_launch_timings(const DebugRequest &req) {
  int64_t count = json_arg_int(req, "count", 256);
  count = count < 1 ? 1 : count > 256 ? 256 : count;
  std::vector<HostLaunchTimingSlot> slots;
  try {
    slots.resize(256);
  } catch (const std::bad_alloc &) {
    send_error(req.id, "alloc failed");
    return;
  }
  uint64_t total = 0, overwritten = 0;
  const unsigned got = psx_process_launch_timing_snapshot(slots.data(), 256, &total, &overwritten);
  const unsigned n = got < static_cast<unsigned>(count) ? got : static_cast<unsigned>(count);
  std::string out;
  if (!debug_reply_reserve(out, size_t(n) * 1536 + 512, req.id)) return;
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":"
                      "256,\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                      req.id, static_cast<ull>(total), static_cast<ull>(total > 256 ? total - 256 : 0));
  for (unsigned k = 0; k < n; ++k) {
    const HostLaunchTimingSlot &s = slots[got - n + k];
    const KelvantorV4::HostLaunchTimingRecord &r = s.record;
    const std::string package = label_escape(r.name, sizeof r.name, 384);
    const std::string feature = label_escape(r.detail, sizeof r.detail, 384);
    debug_reply_appendf(out, "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",", k ? "," : "",
                        static_cast<ull>(s.sequence), static_cast<ull>(r.seq), static_cast<ull>(r.parent_seq),
                        host_launch_timing_stage_name(r.stage));
    debug_reply_appendf(out, "\"start_us\":%llu,\"duration_us\":%llu,\"ok\":%u,", static_cast<ull>(r.start_us),
                        static_cast<ull>(r.duration_us), r.success ? 1u : 0u);
    out += "\"package\":\"" + package + "\",\"feature\":\"" + feature + "\"";
    debug_reply_appendf(out, ",\"labels_truncated\":%u}", r.truncated ? 1u : 0u);
  }
  out += "]}";
  send_reply(out);
}

void handle_resident_status(const DebugRequest &req) {
  static const size_t kSizes[] = {4096, 16384, 65536, 262144, 1 << 20, 4 << 20};
  std::string packs;
  if (!grow_fill(kSizes, 6, packs, [](char *buf, size_t size) { return psx_resident_status_json(buf, size); })) {
    send_error(req.id, "resident status too large");
    return;
  }
  std::string out;
  if (!debug_reply_reserve(out, packs.size() + 64, req.id)) return;
  out = "{\"id\":" + std::to_string(req.id) + ",\"ok\":true,\"packs\":" + packs + "}";
  send_reply(out);
}

void handle_resident_events(const DebugRequest &req) {
  int64_t lo = json_arg_int(req, "frame_lo", 0);
  if (lo < 0) lo = 0;
  const int64_t hi = json_arg_int(req, "frame_hi", -1);
  const int64_t count = json_arg_int(req, "count", 4096);
  if (count <= 0) {
    send_error(req.id, "count must be positive");
    return;
  }
  const uint64_t hi_bound = hi < 0 ? ~0ull : static_cast<uint64_t>(hi);
  const uint32_t max = count > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(count);
  static const size_t kSizes[] = {65536, 262144, 1 << 20, 4 << 20, 16 << 20};
  std::string events;
  if (!grow_fill(kSizes, 5, events, [&](char *buf, size_t size) {
        return psx_resident_events_json(buf, size, static_cast<uint64_t>(lo), hi_bound, max);
      })) {
    send_error(req.id, "resident events too large");
    return;
  }
  std::string out;
  if (!debug_reply_reserve(out, events.size() + 64, req.id)) return;
  out = "{\"id\":" + std::to_string(req.id) + ",\"ok\":true," + (events.empty() ? "}" : events.substr(1));
  send_reply(out);
}

void handle_netplay_status(const DebugRequest &req) {
  const int active = psx_netplay_active() ? 1 : 0;
  const int rollback = active && psx_netplay_rollback_mode() ? 1 : 0;
  // Without a session the admission report says "inactive" at tick 0.
  char stall[64] = "inactive";
  uint32_t tick = 0;
  int32_t lead = 0;
  if (active) psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
  uint32_t desync_tick = 0, local_hash = 0, remote_hash = 0;
  const int desync = active && psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash) ? 1 : 0;
  if (!desync) desync_tick = local_hash = remote_hash = 0;
  char architecture[32] = "off";
  int seats = 0, players = 0;
  if (active) psx_netplay_diag_snapshot(architecture, sizeof architecture, &seats, &players);
  char out[768];
  std::snprintf(out, sizeof out,
                "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                req.id, active, psx_netplay_is_host() ? 1 : 0, rollback, active ? architecture : "off",
                seats, players, tick, psx_netplay_resolved_through(), stall, lead, desync, desync_tick, local_hash,
                remote_hash);
  debug_server_send_line(out);
}

void handle_frame_perf(const DebugRequest &req) {
  double all[18], wide[18], narrow[18];
  const int samples = gl_renderer_perf_aggregate(-1, all);
  if (samples <= 0) {
    send_error(req.id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    return;
  }
  gl_renderer_perf_aggregate(1, wide);
  gl_renderer_perf_aggregate(0, narrow);
  uint64_t diag[9] = {};
  gl_renderer_batch_diag(diag);
  auto per_prim = [](const double *r) { return r[9] > 0 ? r[5] * 1000.0 / r[9] : 0.0; };
  std::string out;
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
                      "\"ws_ablate\":%d,\"batch_diag\":[",
                      req.id, samples, static_cast<int>(wide[0]), static_cast<int>(narrow[0]),
                      gl_renderer_perf_tex_frac(), gl_renderer_get_ws_ablate());
  for (int i = 0; i < 9; ++i) debug_reply_appendf(out, "%s%llu", i ? "," : "", static_cast<ull>(diag[i]));
  debug_reply_appendf(out,
                      "],\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
                      "\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,",
                      all[1], all[2], all[3], all[4], all[5], all[6]);
  debug_reply_appendf(out, "\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f},", all[7],
                      all[8], all[9]);
  debug_reply_appendf(out,
                      "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                      "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,",
                      static_cast<int>(wide[0]), wide[1], wide[3], wide[5], wide[6], wide[7], wide[9], per_prim(wide));
  const double canon = wide[5] - wide[10] > 0 ? wide[5] - wide[10] : 0.0;
  const double pass_us = wide[12] > 0 ? wide[10] * 1000.0 / wide[12] : 0.0;
  debug_reply_appendf(out,
                      "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,"
                      "\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,",
                      wide[10], wide[11], canon, wide[12], pass_us);
  debug_reply_appendf(out,
                      "\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,"
                      "\"fbo_creates_avg\":%.2f},",
                      wide[13], wide[14], wide[15], wide[16], wide[17]);
  debug_reply_appendf(out,
                      "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.1f,\"emu_cpu_ms_avg\":%.1f,\"scene_gpu_ms_avg\":%.1f,"
                      "\"scene_gpu_ms_max\":%.1f,\"present_gpu_ms_avg\":%.1f,",
                      static_cast<int>(narrow[0]), narrow[1], narrow[3], narrow[5], narrow[6], narrow[7]);
  debug_reply_appendf(out, "\"prims_avg\":%.1f,\"per_prim_us\":%.1f,\"cpu_flush_ms_avg\":%.1f,\"batches_avg\":%.1f}}",
                      narrow[9], per_prim(narrow), narrow[13], narrow[15]);
  send_reply(out);
}

void handle_pace_state(const DebugRequest &req) {
  uint64_t v[16] = {};
  sio_get_pace_state(v);
  const char *owner = v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown";
  // Serial byte timing is on exactly when the port is cycle-paced.
  const int timing_active = v[0] != 0 ? 1 : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,\"shift_active\":"
      "%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%llu,\"bus_owner\":"
      "\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
      "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
      "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
      req.id, v[0] ? "cycle_paced" : "access_legacy", static_cast<ull>(v[1]), timing_active, static_cast<ull>(v[2]),
      static_cast<ull>(v[3]), static_cast<ull>(v[4]), static_cast<ull>(v[5]), static_cast<ull>(v[6]), owner,
      static_cast<ull>(v[8]), static_cast<ull>(v[9]), static_cast<ull>(v[10]), static_cast<ull>(v[11]),
      static_cast<ull>(v[12]), static_cast<ull>(v[13]), static_cast<ull>(v[14]), static_cast<ull>(v[15]));
}

void handle_turbo_loads(const DebugRequest &req) {
  const int64_t n = json_arg_int(req, "n", -1);
  if (n == 0 || n == 1) g_turbo_loads_enabled = static_cast<int32_t>(n);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}\n", req.id,
      g_turbo_loads_enabled ? 1 : 0, cdrom_load_in_progress() ? 1 : 0, fntrace_is_game_started() ? 1 : 0,
      static_cast<ull>(g_turbo_loads_frames));
}

void handle_load_transitions(const DebugRequest &req) {
  int64_t count = json_arg_int(req, "count", 128);
  count = count < 1 ? 1 : count > 512 ? 512 : count;
  const uint64_t total = load_transition_total();
  const uint64_t n = total < static_cast<uint64_t>(count) ? total : static_cast<uint64_t>(count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", req.id, static_cast<ull>(total));
  bool first = true;
  for (uint64_t k = total - n; k < total; ++k) {
    LoadTransition t{};
    if (!load_transition_get(k, &t)) continue;
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
        "\"load_run\":%u}",
        first ? "" : ",", static_cast<ull>(k), t.frame, t.host_ms, t.read_active, t.load, t.turbo, t.window_reads);
    first = false;
  }
  debug_server_send_fmt("]}\n");
}
