// Geometry precision commands: the precision-tracking (PGXP) and correction
// switches with their counters, the precise-triangle, tracked-store and
// word-miss recorders, shadow values, precise NCLIP tables, the OpenGL
// renderer's batch-break sites and the GTE register file. The GTE keeps no
// transform, interpolation, per-frame or latch recorders, so their commands
// answer fixed empty lists.
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/gte_projection.h"
#include "core/interpreter.h"
#include "core/pgxp.h"
#include "debug/debug_util.h"
#include "debug/server_commands.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_precise.h"
#include "render_gl/gl_renderer.h"

namespace {

// A reply buffer of its own for one command, freed when the reply leaves.
struct GeometryReply {
  std::unique_ptr<char[]> data;
  size_t size = 0, len = 0;
  explicit GeometryReply(size_t n) : data(new (std::nothrow) char[n]), size(data ? n : 0) {}
  explicit operator bool() const { return data != nullptr; }
  void put(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(data.get() + len, size - len, fmt, ap);
    va_end(ap);
    if (n > 0) len += static_cast<size_t>(n) < size - len ? static_cast<size_t>(n) : size - len - 1;
  }
  // Fast pieces for the large lists: literal text, decimal and 8-digit
  // upper-case hexadecimal numbers (the caller sizes the buffer).
  void text(const char *t) {
    const size_t n = std::strlen(t);
    if (len + n + 1 >= size) return;
    std::memcpy(data.get() + len, t, n);
    len += n;
  }
  void dec(int64_t v) {
    if (len + 24 >= size) return;
    len = static_cast<size_t>(std::to_chars(data.get() + len, data.get() + size - 1, v).ptr - data.get());
  }
  void hex8(uint32_t v) {
    if (len + 9 >= size) return;
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) data[len + 7 - i] = kDigits[(v >> (4 * i)) & 15];
    len += 8;
  }
  void send() const { debug_server_send_text(data.get(), len); }
};

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A hex text argument read with the hexadecimal reader; `def` when absent.
uint32_t hex_arg(const DebugRequest &req, const char *key, uint32_t def) {
  uint32_t v = def;
  return json_arg_hex(req, key, v) ? v : def;
}

// The tolerance text: after the key, blanks, quotes and colons are skipped
// and a decimal number starting with a digit, '.' or '-' is read.
bool tolerance_arg(const DebugRequest &req, float &out) {
  if (!req.args.is_object()) return false;
  const auto it = req.args.find("tolerance");
  if (it == req.args.end()) return false;
  std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '"' || text[i] == ':')) ++i;
  if (i >= text.size()) return false;
  const char c = text[i];
  if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  out = std::strtof(text.c_str() + i, nullptr);
  return true;
}

void pgxp_switch_members(std::string &out) {
  debug_reply_appendf(out,
                      "\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                      "\"preserve_projection\":%d,\"culling\":%d",
                      pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
                      pgxp_preserve_projection(), pgxp_culling());
}

// One precise-NCLIP table record.
void nclip_record(GeometryReply &b, bool first, const GteNclipStat &r) {
  b.put("%s[\"0x%08X\",%u,%u,%u,%u]", first ? "" : ",", r.key, r.count, r.third, r.fourth, r.last_frame);
}

// Walks a ring from its newest record back over the records it still holds
// and keeps up to `count` that `keep` accepts (newest first).
template <typename Record, typename Keep>
std::vector<const Record *> newest_matching(const Record *ring, uint32_t capacity, uint64_t total, int count,
                                            Keep keep) {
  std::vector<const Record *> kept;
  const uint64_t span = ring ? (total < capacity ? total : capacity) : 0;
  for (uint64_t k = 0; k < span && static_cast<int>(kept.size()) < count; ++k) {
    const Record &r = ring[(total - 1 - k) % capacity];
    if (keep(r)) kept.push_back(&r);
  }
  return kept;
}

constexpr const char *kMissReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};

// The GTE recorder commands' shared failure: their buffer could not be had.
bool recorder_buffer(const DebugRequest &req, size_t size) {
  std::unique_ptr<char[]> probe(new (std::nothrow) char[size]);
  if (!probe) {
    send_error(req.id, "oom");
    return false;
  }
  return true;
}

}  // namespace

void geometry_commands_start() {
  // The low word of the frame counter (the host is little-endian).
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frame counter low word");
  pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const uint32_t *>(&s_frame_count));
}

void handle_geom_correction(const DebugRequest &req) {
  uint64_t lookups = 0, hits = 0, unrec = 0, ambig = 0, tc[5] = {}, st[kPgxpStatCount] = {};
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
  pgxp_get_stats(st);
  std::string out;
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,"
                      "\"geometry_vertex_hits\":%u,\"perspective_triangles\":%u,",
                      req.id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(),
                      static_cast<uint32_t>(gte_geometry_correction_hits()), sw_perspective_triangle_count());
  debug_reply_appendf(out,
                      "\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,"
                      "\"no_depth\":%llu},",
                      ull(tc[0]), ull(tc[1]), ull(tc[2]), ull(tc[3]), ull(tc[4]));
  debug_reply_appendf(out, "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{",
                      static_cast<uint32_t>(lookups), static_cast<uint32_t>(unrec), static_cast<uint32_t>(ambig));
  pgxp_switch_members(out);
  static const char *const kNames[kPgxpStatCount] = {"lookups",
                                                     "dataflow_hit",
                                                     "fallback_hit",
                                                     "native",
                                                     "value_mismatch",
                                                     "trunc_reject",
                                                     "tolerance_reject",
                                                     "depth_only",
                                                     "w_valid",
                                                     "produced",
                                                     "swc2_stores",
                                                     "ppp_produced",
                                                     "ppp_window_fallback",
                                                     "tri_precise",
                                                     "tri_mixed",
                                                     "tri_native",
                                                     "rect_bypass",
                                                     "rect_partial",
                                                     "nclip_precise",
                                                     "nclip_disagree",
                                                     "nclip_corrected",
                                                     "lookups",
                                                     "hit",
                                                     "untracked",
                                                     "mismatch",
                                                     "partial",
                                                     "no_z"};
  for (int i = 0; i < kPgxpStatCount; ++i) {
    if (i == kPgxpStatWordLookups) out += ",\"word\":{";
    debug_reply_appendf(out, "%s\"%s\":%llu", i == kPgxpStatWordLookups ? "" : ",", kNames[i], ull(st[i]));
  }
  out += "}}}";
  debug_server_send_text(out.data(), out.size());
}

void handle_pgxp(const DebugRequest &req) {
  const int64_t geometry = json_arg_int(req, "geometry", -1);
  const int64_t texture = json_arg_int(req, "texture", -1);
  if (geometry >= 0) gte_geometry_correction_set(geometry != 0);
  if (texture >= 0) gpu_texture_correction_set(texture != 0);
  else if (geometry >= 0) gpu_texture_correction_set(gpu_texture_correction_enabled());
  const int64_t cpu = json_arg_int(req, "cpu_mode", -1), fallback = json_arg_int(req, "position_fallback", -1);
  const int64_t preserve = json_arg_int(req, "preserve_projection", -1), culling = json_arg_int(req, "culling", -1);
  if (cpu >= 0) pgxp_set_cpu_mode(cpu != 0);
  if (fallback >= 0) pgxp_set_position_fallback(fallback != 0);
  if (preserve >= 0) pgxp_set_preserve_projection(preserve != 0);
  if (culling >= 0) pgxp_set_culling(culling != 0);
  float tolerance = 0.0f;
  if (tolerance_arg(req, tolerance)) pgxp_set_tolerance(tolerance);
  std::string out;
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,", req.id);
  pgxp_switch_members(out);
  debug_reply_appendf(out,
                      ",\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%llu,\"depth_clears\":%llu,"
                      "\"seam_tris\":%llu,",
                      static_cast<unsigned>(pgxp_suppress_depth()), pgxp_active(), gl_renderer_get_pgxp_depth(),
                      ull(glr::s_depth_tris), ull(glr::s_depth_clears), ull(glr::s_seam_tris));
  const uint64_t *r = glr::s_depth_clear_reason;
  debug_reply_appendf(out,
                      "\"depth_clear_reasons\":{\"config\":%llu,\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,"
                      "\"present\":%llu}}",
                      ull(r[0]), ull(r[1]), ull(r[2]), ull(r[3]), ull(r[4]));
  debug_server_send_text(out.data(), out.size());
}

void handle_pgxp_tri_ring(const DebugRequest &req) {
  const int64_t frame = json_arg_int(req, "frame", -1), pass = json_arg_int(req, "pass", -1);
  const int64_t x0 = json_arg_int(req, "x0", -2048), y0 = json_arg_int(req, "y0", -2048);
  const int64_t x1 = json_arg_int(req, "x1", 2047), y1 = json_arg_int(req, "y1", 2047);
  const int count = static_cast<int>(clamp(json_arg_int(req, "count", 4096), 1, 16384));
  const bool box = req.args.is_object() && req.args.contains("x0");
  uint32_t capacity = 0;
  uint64_t total = 0;
  const PgxpTriangleRecord *ring = pgxp_tri_ring(&capacity, &total);
  const auto kept = newest_matching(ring, capacity, total, count, [&](const PgxpTriangleRecord &r) {
    if (frame >= 0 && r.frame != static_cast<uint64_t>(frame)) return false;
    if (pass >= 0 && r.in_checkpoint != pass) return false;
    if (!box) return true;
    for (const PgxpTriangleVertex &v : r.v)
      if (v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1) return true;
    return false;
  });
  GeometryReply b(static_cast<size_t>(count) * 400 + 256);
  if (!b) {
    send_error(req.id, "oom");
    return;
  }
  b.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", req.id, ull(total),
        static_cast<int>(kept.size()));
  for (size_t i = kept.size(); i-- > 0;) {
    const PgxpTriangleRecord &r = *kept[i];
    b.put("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
          i + 1 == kept.size() ? "" : ",", ull(r.sequence), r.frame, r.packet, unsigned(r.command),
          unsigned(r.in_checkpoint));
    for (int j = 0; j < 3; ++j) {
      const PgxpTriangleVertex &v = r.v[j];
      b.text(j ? ",[" : "[");
      b.dec(v.word_index);
      b.text(",\"0x");
      b.hex8(v.word);
      b.text("\",");
      const int64_t rest[6] = {v.x, v.y, v.x16, v.y16, v.found, v.depth};
      for (int k = 0; k < 6; ++k) {
        b.dec(rest[k]);
        b.text(k < 5 ? "," : "]");
      }
    }
    b.text("]}");
  }
  b.put("]}");
  b.send();
}

void handle_pgxp_store_ring(const DebugRequest &req) {
  uint32_t capacity = 0;
  uint64_t total = 0;
  const PgxpStoreRecord *ring = pgxp_store_ring(&capacity, &total);
  if (!ring) {
    send_error(req.id, "pgxp store ring not allocated (engine never armed)");
    return;
  }
  const uint32_t lo = hex_arg(req, "addr_lo", 0), hi = hex_arg(req, "addr_hi", 0xFFFFFFFFu);
  uint32_t pc = 0;
  const bool by_pc = json_arg_hex(req, "pc", pc);
  const int64_t frame = json_arg_int(req, "frame", -1);
  const int count = static_cast<int>(clamp(json_arg_int(req, "count", 1024), 1, 65536));
  const auto kept = newest_matching(ring, capacity, total, count, [&](const PgxpStoreRecord &r) {
    return (frame < 0 || r.frame == static_cast<uint64_t>(frame)) && r.address >= lo && r.address < hi &&
           (!by_pc || r.pc == pc);
  });
  GeometryReply b(static_cast<size_t>(count) * 200 + 256);
  if (!b) {
    send_error(req.id, "oom");
    return;
  }
  b.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", req.id, ull(total),
        static_cast<int>(kept.size()));
  for (size_t i = kept.size(); i-- > 0;) {
    const PgxpStoreRecord &r = *kept[i];
    b.put(
        "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\",\"reg\":%u,"
        "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
        i + 1 == kept.size() ? "" : ",", ull(r.sequence), r.frame, r.pc, r.address, r.value, unsigned(r.opcode),
        unsigned(r.source_register), unsigned(r.source_current), unsigned(r.source_flags),
        unsigned(r.destination_flags), r.destination_x, r.destination_y);
  }
  b.put("]}");
  b.send();
}

void handle_pgxp_shadow(const DebugRequest &req) {
  std::string space;
  json_get_str(req, "space", space, 16);
  int kind = 0;
  uint32_t key = 0, step = 4, limit = 0xFFFFFFFFu;
  if (space == "gpr" || space == "gte") {
    kind = space == "gpr" ? 1 : 2;
    limit = space == "gpr" ? 34 : 32;
    step = 1;
    const int64_t index = json_arg_int(req, "index", 0);
    key = index < 0 ? limit : static_cast<uint32_t>(clamp(index, 0, limit));
  } else {
    key = hex_arg(req, "addr", 0) & 0x1FFFFFFFu;
  }
  const int count = static_cast<int>(clamp(json_arg_int(req, "count", 1), 1, 256));
  static char buf[28800];
  size_t len = static_cast<size_t>(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"slots\":[", req.id));
  for (int i = 0; i < count && len < 28672; ++i, key += step) {
    if (key >= limit) break;
    int live = 0;
    uint32_t value = 0, flags = 0;
    int32_t x = 0, y = 0, z = 0;
    if (!pgxp_debug_shadow(kind, key, &live, &value, &flags, &x, &y, &z)) break;
    len += static_cast<size_t>(std::snprintf(
        buf + len, sizeof buf - len,
        "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
        i ? "," : "", key, live, value, flags & 0xFFFFu, x, y, static_cast<unsigned>(z) & 0xFFFFu));
  }
  len += static_cast<size_t>(std::snprintf(buf + len, sizeof buf - len, "]}"));
  debug_server_send_text(buf, len);
}

void handle_pgxp_miss_ring(const DebugRequest &req) {
  uint32_t capacity = 0;
  uint64_t total = 0;
  const PgxpWordMissRecord *ring = pgxp_word_miss_ring(&capacity, &total);
  const int64_t asked = json_arg_int(req, "count", 256);
  uint64_t n = asked < 0 ? 0 : static_cast<uint64_t>(asked);
  if (n > total) n = total;
  if (n > capacity) n = capacity;
  if (!ring) n = 0;
  GeometryReply b(static_cast<size_t>(n) * 160 + 256);
  if (!b) {
    send_error(req.id, "oom");
    return;
  }
  b.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", req.id, ull(total));
  for (uint64_t k = 0; k < n; ++k) {
    const PgxpWordMissRecord &r = ring[(total - n + k) % capacity];
    b.put(
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,\"live\":%u,"
        "\"reason\":\"%s\"}",
        k ? "," : "", ull(r.sequence), r.address, r.value, r.shadow_value, unsigned(r.shadow_flags),
        unsigned(r.shadow_current), r.reason < 5 ? kMissReasons[r.reason] : "?");
  }
  b.put("]}");
  b.send();
}

void handle_nclip_stats(const DebugRequest &req) {
  std::unique_ptr<GteNclipStat[]> funcs(new (std::nothrow) GteNclipStat[256]);
  std::unique_ptr<GteNclipStat[]> sites(new (std::nothrow) GteNclipStat[256]);
  if (!funcs || !sites) {
    send_error(req.id, "alloc failed");
    return;
  }
  const int nf = gte_nclip_func_stats(funcs.get(), 256), ns = gte_nclip_site_stats(sites.get(), 256);
  GeometryReply b(static_cast<size_t>(nf + ns) * 72 + 256);
  if (!b) {
    send_error(req.id, "alloc failed");
    return;
  }
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  b.put(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,\"disagreements\":%llu,"
      "\"funcs\":[",
      req.id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), ull(hits), ull(fallbacks), ull(disagreements));
  for (int i = 0; i < nf; ++i) nclip_record(b, i == 0, funcs[i]);
  b.put("],\"sites\":[");
  for (int i = 0; i < ns; ++i) nclip_record(b, i == 0, sites[i]);
  b.put("]}");
  // The reply shows the state before these changes.
  if (json_arg_int(req, "reset", 0) != 0) gte_nclip_stats_reset();
  const int64_t exact = json_arg_int(req, "exact", -1);
  if (exact >= 0) gte_nclip_exact_set_enabled(exact != 0);
  b.send();
}

void handle_batch_sites(const DebugRequest &req) {
  int32_t ids[2][128];
  uint64_t counts[2][128];
  int n[2];
  // The tables are stable only while the render thread does not draw.
  const bool threaded = gl_renderer_render_thread_active() != 0;
  if (threaded) gl_renderer_render_thread_sync("batch_sites");
  for (int kind = 0; kind < 2; ++kind) n[kind] = gl_renderer_batch_sites(kind, ids[kind], counts[kind], 128);
  char buf[8192];
  size_t len = static_cast<size_t>(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true", req.id));
  static const char *const kNames[2] = {"tex", "flat"};
  for (int kind = 0; kind < 2; ++kind) {
    len += static_cast<size_t>(std::snprintf(buf + len, sizeof buf - len, ",\"%s\":[", kNames[kind]));
    for (int i = 0; i < n[kind] && len < 8128; ++i)
      len += static_cast<size_t>(
          std::snprintf(buf + len, sizeof buf - len, "%s[%d,%llu]", i ? "," : "", ids[kind][i], ull(counts[kind][i])));
    len += static_cast<size_t>(std::snprintf(buf + len, sizeof buf - len, "]"));
  }
  len += static_cast<size_t>(std::snprintf(buf + len, sizeof buf - len, "}"));
  debug_server_send_text(buf, len);
}

void handle_gte_state(const DebugRequest &req) {
  const CPUState *cpu = debug_server_cpu();
  if (!cpu) {
    send_error(req.id, "no cpu");
    return;
  }
  std::string out;
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", req.id, 0ull);
  for (int i = 0; i < 32; ++i) debug_reply_appendf(out, "%s\"0x%08X\"", i ? "," : "", cpu->cp2_ctrl[i]);
  out += "],\"gte_data\":[";
  for (int i = 0; i < 32; ++i) debug_reply_appendf(out, "%s\"0x%08X\"", i ? "," : "", cpu->cp2_data[i]);
  out += "]}";
  debug_server_send_text(out.data(), out.size());
}

void handle_gte_ring_dump(const DebugRequest &req) {
  const int64_t count = clamp(json_arg_int(req, "count", 64), 1, 4096);
  if (!recorder_buffer(req, static_cast<size_t>(count) * 160 + 256)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", req.id,
                        ull(gte_rtp_ring_total()), 0, "");
}

void handle_gte_intpl_dump(const DebugRequest &req) {
  const int64_t count = clamp(json_arg_int(req, "count", 64), 1, 512);
  const int64_t offset = json_arg_int(req, "offset", 0);
  if (!recorder_buffer(req, static_cast<size_t>(count) * 160 + 256)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", req.id,
                        ull(gte_intpl_ring_total()), 0, offset > 0 ? static_cast<int>(clamp(offset, 0, INT32_MAX)) : 0,
                        "");
}

void handle_gte_frame_stats(const DebugRequest &req) {
  const int64_t frames = clamp(json_arg_int(req, "frames", 120), 1, 512);
  if (!recorder_buffer(req, static_cast<size_t>(frames) * 160 + 256)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", req.id, 0, "");
}

void handle_gte_latch_dump(const DebugRequest &req) {
  const int64_t count = clamp(json_arg_int(req, "count", 64), 1, 256);
  if (!recorder_buffer(req, static_cast<size_t>(count) * 160 + 256)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", req.id,
                        ull(gte_latch_total()), 0, "");
}
