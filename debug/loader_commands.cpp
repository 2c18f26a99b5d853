// Debug commands of the compiled-code loader, its shadow comparison and
// diagnostic rings, data shards, lockstep verification, dispatch statistics
// and the timing shortcuts (idle skip, vsync query, warm CD routes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom_turbo.h"
#include "core/bounded_text.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/hash.h"
#include "core/irq_delivery.h"
#include "core/idle_skip.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/site_tables.h"
#include "core/vsync_query.h"
#include "debug/client_files.h"
#include "debug/debug_server.h"
#include "debug/recorders.h"
#include "debug/server_commands.h"
#include "debug/server_transport.h"
#include "modules/data_shards.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_shadow.h"
#include "ui_ingame/disc_tray.h"
#include "ui_ingame/game_menu.h"

extern "C" uint64_t g_dispatch_static_hits;

namespace {

// A text of the given capacity filled by a bounded writer; cut at the
// capacity when the writer's full length does not fit.
std::string bounded(int (*writer)(char *, int), int capacity) {
  std::string s(size_t(capacity), '\0');
  const int n = writer(s.data(), capacity);
  s.resize(std::strlen(s.c_str()));
  (void)n;
  return s;
}

// Integer switch: 0 or 1, else -1 (leave the state).
int toggle_arg(const DebugRequest &req, const char *key) {
  const int64_t v = json_arg_int(req, key, -1);
  return v == 0 || v == 1 ? int(v) : -1;
}

// Writes bytes through a temporary name in the same folder and a rename.
bool write_replacing(const std::string &path, const uint8_t *data, size_t size) {
  const std::string tmp = path + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

int lockstep_window(const DebugRequest &req, void (*set_window)(uint32_t, uint32_t), void (*set_record_only)(int)) {
  const int64_t record_only = json_arg_int(req, "record_only", -1);
  if (int32_t(record_only) >= 0) set_record_only(int(record_only));
  const int32_t lo = int32_t(json_arg_int(req, "lo", -1));
  const int32_t hi = int32_t(json_arg_int(req, "hi", -1));
  if (lo >= 0 && hi >= 0) set_window(uint32_t(lo), uint32_t(hi));
  return 0;
}

}  // namespace

void handle_data_shards(const DebugRequest &req) {
  const int on = toggle_arg(req, "enable");
  if (on >= 0) ds_set_enabled(on);
  char members[1024];
  ds_stats_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", req.id, members);
}

void handle_lockstep(const DebugRequest &req) {
  lockstep_window(req, ls_set_window, ls_set_record_only);
  const std::string j = bounded(ls_get_diverge_json, 4096);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep\":%s}", req.id, j.c_str());
}

void handle_lockstep_func(const DebugRequest &req) {
  lockstep_window(req, ls_func_set_window, ls_func_set_record_only);
  const std::string j = bounded(ls_get_func_json, 8192);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep_func\":%s}", req.id, j.c_str());
}

void handle_overlay_diff_on(const DebugRequest &req) {
  overlay_loader_set_diff_mode(1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", req.id, overlay_loader_get_diff_mode());
}

void handle_overlay_diff_off(const DebugRequest &req) {
  overlay_loader_set_diff_mode(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", req.id, overlay_loader_get_diff_mode());
}

void handle_overlay_shadow_dump(const DebugRequest &req) {
  const std::string j = bounded(overlay_loader_dump_shadow, 256 * 1024);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}", req.id, j.c_str());
}

void handle_overlay_shadow_detail(const DebugRequest &req) {
  const std::string j = bounded(overlay_loader_dump_shadow_detail, 8192);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}", req.id, j.c_str());
}

void handle_overlay_native_ring(const DebugRequest &req) {
  const std::string j = bounded(overlay_loader_dump_native_ring, 2 * 1024 * 1024);
  std::string reply;
  try {
    reply.reserve(j.size() + 128);
  } catch (...) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", req.id);
    return;
  }
  char head[64];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"ring\":", req.id);
  reply = head;
  reply += j;
  reply += "}";
  debug_server_send_text(reply.c_str(), reply.size());
}

void handle_overlay_fp_dump(const DebugRequest &req) {
  std::string path;
  if (!json_get_str(req, "path", path, 512)) path = "overlay_fp.json";
  const std::string file = client_file_path(req, path, ClientFileUse::write);
  if (file.empty()) return;
  const int n = overlay_loader_write_fp_file(file.c_str());
  client_file_written(file);
  std::string escaped;
  for (char c : path) {
    if (c == '"' || c == '\\') escaped += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) escaped += c;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", req.id, escaped.c_str(), n);
}

void handle_overlay_native_on(const DebugRequest &req) {
  overlay_loader_set_native_exec(1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", req.id, overlay_loader_get_native_exec());
}

void handle_overlay_native_off(const DebugRequest &req) {
  overlay_loader_set_native_exec(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", req.id, overlay_loader_get_native_exec());
}

void handle_overlay_native_block(const DebugRequest &req) {
  if (json_arg_int(req, "clear", 0) != 0) overlay_loader_native_block_clear();
  uint32_t addr = 0;
  if (json_arg_hex(req, "addr", addr)) overlay_loader_native_block_add(addr & 0x1FFFFFFFu);
  uint32_t list[64];
  const int n = overlay_loader_native_block_list(list, 64);
  char buf[1200];
  BoundedText t{buf, int(sizeof buf)};
  buf[0] = '\0';
  t.put("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", req.id, n,
        static_cast<unsigned long long>(overlay_loader_native_block_hits()));
  for (int i = 0; i < n && i < 64; ++i) t.put("%s\"0x%08X\"", i ? "," : "", unsigned(list[i]));
  t.put("]}");
  debug_server_send_line(buf);
}

void handle_overlay_irq_suppress_on(const DebugRequest &req) {
  overlay_loader_set_irq_suppress(1, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", req.id);
}

void handle_overlay_irq_suppress_off(const DebugRequest &req) {
  uint64_t suppressed = 0;
  overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
  overlay_loader_set_irq_suppress(0, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", req.id,
                        static_cast<unsigned long long>(suppressed));
}

void handle_overlay_irq_ratelimit(const DebugRequest &req) {
  int64_t n = json_arg_int(req, "n", 1);
  if (n < 2) n = 1;
  if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  overlay_loader_set_irq_suppress(1, uint32_t(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", req.id, int(n));
}

void handle_overlay_native_event_granularity(const DebugRequest &req) {
  std::string mode;
  if (!json_get_str(req, "mode", mode, 32)) {
    send_error(req.id, "missing mode (conservative|normal)");
    return;
  }
  g_event_step_conservative = mode == "conservative" ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", req.id,
                        g_event_step_conservative ? "conservative" : "normal");
}

void handle_overlay_static_entries(const DebugRequest &req) {
  send_error(req.id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void handle_overlay_cps_probe(const DebugRequest &req) {
  uint32_t addr = 0;
  if (json_arg_hex(req, "addr", addr)) overlay_loader_cps_probe_set(addr);
  uint32_t probe = 0, found = 0;
  uint64_t count = 0;
  int32_t cand = 0, ranges = 0, matched = 0, outcome = 0, in_range = 0;
  overlay_loader_cps_probe_get(&probe, &count, &found, &cand, &ranges, &matched, &outcome, &in_range);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
      "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
      req.id, unsigned(probe), static_cast<unsigned long long>(count), unsigned(found), cand, ranges, in_range,
      matched, outcome);
}

void handle_overlay_rescan(const DebugRequest &req) {
  overlay_loader_rescan();
  send_ok(req.id);
}

void handle_overlay_dump(const DebugRequest &req) {
  uint64_t lo = 0;
  const uint64_t start_page = json_arg_num(req, "lo", lo) ? (lo >> 12) : 152;
  std::string dir;
  if (!json_get_str(req, "dir", dir, 512)) dir = "overlays";
  if (client_file_path(req, dir, ClientFileUse::folder).empty()) return;
  const uint64_t pages = uint64_t(dirty_ram_get_bitmap_word_count()) * 32;
  const uint64_t ram_pages = memory_get_ram_bytes() >> 12;
  auto dirty = [](uint64_t p) { return (dirty_ram_get_bitmap_word(uint32_t(p >> 5)) >> (p & 31)) & 1u; };
  std::vector<char> buf(64 * 1024);
  BoundedText t{buf.data(), int(buf.size())};
  buf[0] = '\0';
  t.put("{\"id\":%d,\"ok\":true,\"regions\":[", req.id);
  bool first = true;
  const uint64_t end = pages < ram_pages ? pages : ram_pages;
  for (uint64_t p = start_page; p < end;) {
    if (!dirty(p)) {
      ++p;
      continue;
    }
    uint64_t q = p;
    while (q < end && dirty(q)) ++q;
    const uint32_t addr = uint32_t(p << 12);
    const uint32_t size = uint32_t((q - p) << 12);
    const uint8_t *bytes = memory_get_ram_ptr() + addr;
    const uint32_t crc = crc32_compute(bytes, size);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", unsigned(crc));
    // A region file of the same name (and so, most likely, the same bytes)
    // that this run did not write is left alone.
    std::string why;
    const std::string file = client_file_resolve(dir + "/" + name, ClientFileUse::write, why);
    if (!file.empty() && write_replacing(file, bytes, size)) client_file_written(file);
    char entry[160];
    const int n = std::snprintf(entry, sizeof entry, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                                first ? "" : ",", unsigned(addr), unsigned(size), unsigned(crc), name);
    if (n > 0 && t.left() > n + 3) {
      t.put("%s", entry);
      first = false;
    }
    p = q;
  }
  t.put("]}");
  debug_server_send_line(buf.data());
}

void handle_idle_skip(const DebugRequest &req) {
  const int on = toggle_arg(req, "enable");
  if (on >= 0) g_idle_skip_enabled = on;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
                        "\"last_quantum\":%u}",
                        req.id, int(g_idle_skip_enabled), static_cast<unsigned long long>(g_idle_skip_count),
                        static_cast<unsigned long long>(g_idle_skip_cycles), unsigned(g_idle_skip_last_pc),
                        unsigned(g_idle_skip_last_quantum));
}

void handle_vsync_query_hle(const DebugRequest &req) {
  const int enable = toggle_arg(req, "enable"), horizon = toggle_arg(req, "horizon"), extra = toggle_arg(req, "extra");
  if (enable >= 0) psx_vsync_query_hle_set_enabled(enable);
  if (horizon >= 0) psx_vsync_query_hle_set_horizon_enabled(horizon);
  if (extra >= 0) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
  char members[512] = {};
  psx_vsync_query_hle_stats_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", req.id, members);
}

void handle_warm_cd_route(const DebugRequest &req) {
  const int enable = toggle_arg(req, "enable");
  if (enable >= 0) cdrom_warm_route_set_enabled(enable);
  char members[512] = {};
  cdrom_warm_route_stats_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", req.id, members);
}

void handle_dispatch_stats(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                        "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                        req.id, static_cast<unsigned long long>(g_dispatch_static_hits),
                        static_cast<unsigned long long>(crash_trace_unknown_seq_get()),
                        crash_trace_unknown_unique_count(),
                        static_cast<unsigned long long>(psx_segment_miss_total()),
                        unsigned(psx_segment_miss_unique()));
}

void handle_segment_misses(const DebugRequest &req) {
  constexpr size_t kReply = 512 * 1024;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kReply]);
  if (!buf) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", req.id);
    return;
  }
  BoundedText t{buf.get(), int(kReply)};
  buf[0] = '\0';
  const uint64_t total = psx_segment_miss_total();
  t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", req.id, static_cast<unsigned long long>(total),
        unsigned(psx_segment_miss_unique()));
  const int64_t tail = json_arg_int(req, "tail", 0);
  if (tail <= 0) {
    uint32_t addrs[200], homes[200], kinds[200];
    uint64_t counts[200];
    const int n = psx_segment_miss_summary(addrs, homes, counts, kinds, 200);
    t.put("\"summary\":[");
    for (int i = 0; i < n && i < 200 && t.used <= 524175; ++i)
      t.put("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "",
            unsigned(addrs[i]), unsigned(homes[i]), static_cast<unsigned long long>(counts[i]),
            psx_segment_miss_kind_name(int(kinds[i])));
  } else {
    uint64_t count = total < 4096 ? total : 4096;
    if (uint64_t(tail) < count) count = uint64_t(tail);
    t.put("\"tail\":%d,\"entries\":[", int(count));
    for (uint64_t k = 0; k < count && t.used <= 524127; ++k) {
      PsxSegmentMissRecord r{};
      psx_segment_miss_get(&r, uint32_t(total - count + k));
      t.put("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,"
            "\"kind\":\"%s\"}",
            k ? "," : "", static_cast<unsigned long long>(r.seq), unsigned(r.target), unsigned(r.home),
            unsigned(r.c1), unsigned(r.c2), unsigned(r.c3), psx_segment_miss_kind_name(int(r.kind)));
    }
  }
  t.put("]}");
  debug_server_send_line(buf.get());
}

void handle_dispatch_check(const DebugRequest &req) {
  uint64_t addr = 0;
  json_arg_num(req, "addr", addr);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}", req.id,
                        unsigned(addr), uint32_t(addr) == 0 ? "true" : "false", 0ull);
}

void handle_dispatch_tail(const DebugRequest &req) {
  std::string ignored;
  json_get_str(req, "count", ignored, 32);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", req.id, 0ull, 0);
  debug_server_send_line("]}");
}

// --- Loader status, candidate lists and the runtime disc menu ---

void handle_overlay_loader_status(const DebugRequest &req) {
  OverlayLoaderStatus st{};
  overlay_loader_status_snapshot(&st);
  std::string out;
  out.reserve(4096);
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,"
                      "\"last_crc\":\"0x%08X\",\"file_found\":%d,",
                      req.id, st.active, st.registered, st.regions_checked, st.last_crc, st.file_found);
  out += "\"cache_dir\":\"" + json_escaped_field(st.cache_dir, 768) + "\",\"game_id\":\"" +
         json_escaped_field(st.game_id, 64) + "\",\"last_msg\":\"" + json_escaped_field(overlay_loader_last_msg(), 512) + "\"";
  if (st.checked_count > 0) {
    out += ",\"checked\":[";
    for (int i = 0; i < st.checked_count; ++i) debug_reply_appendf(out, "%s\"0x%08X\"", i ? "," : "", st.checked[i]);
    out += "]";
  }
  using ull = unsigned long long;
  debug_reply_appendf(out,
                      ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,"
                      "\"unregistered_funcs\":%u,\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,"
                      "\"stale_blocked\":%llu,",
                      int(st.modules), st.modules, unsigned(st.invalidations), unsigned(st.revalidations), 0u,
                      ull(st.dispatch_native), ull(st.dispatch_interp), ull(st.stale_blocked));
  debug_reply_appendf(out, "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
                      st.last_write_pc, st.last_write_addr, st.last_write_size);
  debug_reply_appendf(out,
                      ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
                      "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,"
                      "\"last_reval_crc\":\"0x%08X\",",
                      st.registered, unsigned(st.self_mod), unsigned(st.candidates), st.modules, st.last_crc,
                      unsigned(st.rehashes), unsigned(st.rehash_misses), st.last_crc);
  debug_reply_appendf(out,
                      "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
                      "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
                      "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
                      ull(st.gen_fastpath), st.range_links, st.range_index_overflow, st.lazy_manifests,
                      st.lazy_manifest_overflow, ull(st.candidate_overflow), ull(st.pair_aliases),
                      ull(st.segment_alias_interp), ull(st.segment_native));
  uint64_t irq[6] = {};
  psx_interrupt_delivery_diag(irq);
  debug_reply_appendf(out,
                      ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,"
                      "\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
                      ull(irq[0]), ull(irq[1]), ull(irq[2]), ull(irq[3]), ull(irq[4]), ull(irq[5]));
  uint64_t ci[6] = {};
  overlay_loader_get_ci_skip_diag(&ci[0], &ci[1], &ci[2], &ci[3], &ci[4], &ci[5]);
  debug_reply_appendf(out,
                      ",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
                      "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d",
                      ull(ci[0]), ull(ci[1]), ull(ci[2]), ull(ci[3]), ull(ci[4]), ull(ci[5]), int(g_call_unit_depth));
  // The loader keeps no warm image in this build.
  out += ",\"image_warm_loaded\":0,\"image_warm_pending\":0}";
  debug_server_send_text(out.data(), out.size());
}

void handle_overlay_candidates(const DebugRequest &req) {
  uint32_t pc = 0;
  const bool at = json_arg_hex(req, "pc", pc);
  const bool lazy = json_arg_int(req, "lazy", 0) != 0;
  const size_t rows = 1 + size_t(overlay_loader_candidate_count());
  // Room for every row with its margin.
  const size_t capacity = (at && lazy ? 65536 : rows) * 320 + 1024;
  std::string body;
  if (!debug_reply_reserve(body, capacity, req.id)) return;
  body.assign(capacity, '\0');
  int n = 0;
  if (!at)
    n = overlay_loader_dump_candidates(body.data(), int(capacity));
  else if (!lazy)
    n = overlay_loader_dump_candidates_at(pc, body.data(), int(capacity));
  else
    n = overlay_loader_dump_lazy_at(pc, body.data(), int(capacity));
  body.resize(std::min(size_t(n), capacity - 1));
  std::string out;
  if (!debug_reply_reserve(out, body.size() + 64, req.id)) return;
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"candidates\":", req.id);
  out += body;
  out += "}";
  debug_server_send_text(out.data(), out.size());
}

void handle_runtime_menu(const DebugRequest &req) {
  std::string op;
  const bool has_op = json_get_str(req, "op", op, 32);
  bool ok = true;
  if (!has_op || op == "status") {
  } else if (op == "open") {
    ok = psx_runtime_menu_open() != 0;
  } else if (op == "close") {
    psx_runtime_menu_close();
  } else if (op == "select") {
    ok = psx_runtime_menu_select_disc(int(json_arg_int(req, "n", 0))) != 0;
  } else if (op == "insert") {
    ok = psx_runtime_menu_insert() != 0;
  } else if (op == "input") {
    const int64_t button = json_arg_int(req, "button", -1);
    if (button >= 0 && button <= 6) psx_runtime_menu_input(int(button), 0);
  } else {
    ok = false;
  }
  const DiscTrayLogEntry *ring = nullptr;
  const int64_t events = psx_disc_tray_log(&ring);
  const int last = events > 0 && ring ? ring[(events - 1) % DISC_TRAY_LOG_SIZE].result : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,\"last_result\":%d}",
      req.id, ok ? "true" : "false", psx_runtime_menu_is_open() ? "true" : "false", psx_runtime_menu_selected_disc(),
      psx_disc_tray_mounted_disc(), static_cast<unsigned long long>(events), last);
}
