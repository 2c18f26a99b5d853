// Dirty-RAM diagnostics commands: the interpreter's counters, per-PC table
// and page bitmaps, the last unsupported block, the three one-record logs
// compiled code fills, their dump files and the instruction-log window.
// Every reply ends with a newline of its own, so an empty line follows it.
#include <cstdio>
#include <string>

#include "core/dirty_ram.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/json_out.h"
#include "debug/client_files.h"
#include "debug/debug_util.h"
#include "debug/server_commands.h"

namespace {

// Reads an optional hexadecimal argument into `out` (unchanged when absent).
void optional_hex(const DebugRequest &req, const char *key, uint32_t &out) {
  uint32_t v = 0;
  if (json_arg_hex(req, key, v)) out = v;
}

void bitmap_words(std::string &out, uint32_t (*word)(uint32_t), uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i && out.size() >= 65472) break;
    debug_reply_appendf(out, "%s\"0x%08X\"", i ? "," : "", word(i));
  }
}

using TextJson = json_out::Writer<json_out::StringSink>;

// Opens the block record and writes its members from "seq" through "a3"
// (shared by the reply and the dump file).
void block_record(TextJson &j, const PsxDirtyBlockLog &b) {
  j.begin_object().field("seq", b.seq).hex_field("target", b.target).hex_field("ra", b.ra).hex_field("a0", b.a0);
  j.hex_field("a1", b.a1).hex_field("a2", b.a2).hex_field("a3", b.a3);
}

// The log commands' shared frame: header, at most one record, footer.
struct LogReply {
  const char *lo_key;
  const char *hi_key;
  size_t buffer;
  size_t limit;
};

// Answers a log command: the header with the asked window [lo, hi), the
// members `window` adds after it, and the entries: the record, written by
// `record`, when `window` keeps it (its answer for lo and hi), there is one,
// and the reply is still within its limit.
template <typename Window, typename Record>
void log_reply(const DebugRequest &req, const LogReply &r, uint64_t total, Window window, Record record) {
  std::string out;
  if (!debug_reply_reserve(out, r.buffer, req.id)) return;
  json_out::StringSink sink{out};
  TextJson j(sink);
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  optional_hex(req, r.lo_key, lo);
  optional_hex(req, r.hi_key, hi);
  j.begin_object().field("id", req.id).field("ok", true).field("total", total).field("available", total ? 1u : 0u);
  j.hex_field(r.lo_key, lo).hex_field(r.hi_key, hi);
  const bool kept = window(j, lo, hi) && total;
  j.key("entries").begin_array();
  const bool emit = kept && out.size() <= r.limit;
  if (emit) record(j);
  j.end_array().field("emitted", emit ? 1 : 0).end_object();
  out += "\n";
  send_reply(out);
}

// Writes `[`, the record when there is one, `]` and a newline to `path`;
// answers the file reply or "open failed".
template <typename Record>
void dump_file(const DebugRequest &req, const char *fallback, bool have, Record record) {
  std::string path;
  if (!json_get_str(req, "path", path, 512)) path = fallback;
  const std::string file = client_file_path(req, path, ClientFileUse::write);
  if (file.empty()) return;
  std::FILE *f = std::fopen(file.c_str(), "w");
  if (!f) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", req.id);
    return;
  }
  std::string body;
  json_out::StringSink sink{body};
  TextJson j(sink);
  j.begin_array();
  if (have) record(j);
  j.end_array();
  body += "\n";
  const bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
  const bool closed = std::fclose(f) == 0;
  client_file_written(file);
  if (!closed || !ok) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"write failed\"}\n", req.id);
    return;
  }
  std::string reply;
  debug_reply_appendf(reply, "{\"id\":%d,\"ok\":true,\"file\":\"", req.id);
  reply += json_escape(path);
  debug_reply_appendf(reply, "\",\"entries\":%d}\n", have ? 1 : 0);
  send_reply(reply);
}

}  // namespace

void handle_dirty_ram_stats(const DebugRequest &req) {
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  optional_hex(req, "lo", lo);
  if (json_arg_hex(req, "hi", hi)) hi &= 0x1FFFFFFFu;
  int64_t skip = json_arg_int(req, "skip", 0);
  if (skip < 0) skip = 0;
  std::string out;
  if (!debug_reply_reserve(out, 64 * 1024, req.id)) return;
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,"
                      "\"guard_yields\":%llu,\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                      req.id, ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts),
                      ull(g_dirty_ram_guard_yields), ull(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
  int matching = 0, emitted = 0;
  for (uint32_t i = 0; g_dirty_ram_pc_table && i < PSX_PC_TABLE_ENTRIES; ++i) {
    const PcStatEntry &e = g_dirty_ram_pc_table[i];
    const uint32_t phys = e.pc & 0x1FFFFFFFu;
    if (!e.pc || !e.hits || phys < lo || phys >= hi) continue;
    if (matching++ < skip || out.size() > 63487) continue;
    debug_reply_appendf(out,
                        "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                        "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                        emitted ? "," : "", e.pc, ull(e.hits), ull(e.insns), ull(e.entries), e.unit_crc,
                        static_cast<unsigned>(e.unit_valid), e.last_caller_ra);
    ++emitted;
  }
  const int skipped = matching < skip ? matching : static_cast<int>(skip);
  debug_reply_appendf(out,
                      "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[",
                      matching, skipped, emitted);
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  bitmap_words(out, dirty_ram_get_bitmap_word, words);
  uint64_t mismatches = 0;
  uint32_t last[5] = {};
  dirty_ram_text_exact_mismatch_stats(&mismatches, last);
  debug_reply_appendf(out,
                      "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                      "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,",
                      ull(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(), ull(mismatches), last[0],
                      last[1]);
  debug_reply_appendf(out,
                      "\"text_exact_last_mismatch\":\"0x%08X\",\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,"
                      "\"text_modified_bitmap_words\":[",
                      last[2], last[3], last[4]);
  bitmap_words(out, dirty_ram_text_modified_bitmap_word, words);
  out += "],\"text_diverged_bitmap_words\":[";
  bitmap_words(out, dirty_ram_text_diverged_bitmap_word, words);
  out += "]}\n";
  send_reply(out);
}

void handle_dirty_ram_unsupported(const DebugRequest &req) {
  std::string out;
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
                      "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                      "\"last_insn\":\"0x%08X\",\"reason\":\"",
                      req.id, ull(g_dirty_ram_aborts), ull(g_dirty_ram_unsupported_midblock),
                      g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                      g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
                      g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn);
  out += json_escape(g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "");
  out += "\"}\n";
  send_reply(out);
}

void handle_dirty_block_log(const DebugRequest &req) {
  static const LogReply kBlock{"target_lo", "target_hi", 4u << 20, 4194048};
  const PsxDirtyBlockLog &b = g_dirty_ram_block_log;
  log_reply(
      req, kBlock, g_dirty_ram_block_log_seq,
      [&](TextJson &, uint32_t lo, uint32_t hi) { return b.target >= lo && b.target < hi; },
      [&](TextJson &j) {
        block_record(j, b);
        j.hex_field("sp", b.sp).hex_field("t0", b.t0).hex_field("t1", b.t1).hex_field("t2", b.t2);
        j.field("frame", b.frame).end_object();
      });
}

void handle_dirty_flow_log(const DebugRequest &req) {
  static const LogReply kFlow{"target_lo", "target_hi", 2u << 20, 2096896};
  const PsxDirtyFlowLog &r = g_dirty_ram_flow_log;
  log_reply(
      req, kFlow, g_dirty_ram_flow_log_seq,
      [&](TextJson &, uint32_t lo, uint32_t hi) { return r.target >= lo && r.target < hi; },
      [&](TextJson &j) {
        j.begin_object().field("seq", r.seq).hex_field("pc", r.pc).hex_field("target", r.target);
        j.hex_field("ra", r.ra).hex_field("a0", r.a0).hex_field("a1", r.a1).hex_field("a2", r.a2);
        j.hex_field("a3", r.a3).hex_field("sp", r.sp).field("frame", r.frame).end_object();
      });
}

namespace {

// The instruction record's members from "seq" through "t2" (shared by the
// reply and the dump file).
void insn_head(TextJson &j, const PsxDirtyInsnLog &r) {
  j.begin_object().field("seq", r.seq).hex_field("pc", r.pc).hex_field("insn", r.insn);
  j.hex_field("next_pc", r.next_pc).hex_field("target", r.target).hex_field("before_s0", r.before_s0);
  j.hex_field("after_s0", r.after_s0).hex_field("sp", r.sp).hex_field("ra", r.ra).hex_field("v0", r.v0);
  j.hex_field("v1", r.v1).hex_field("a0", r.a0).hex_field("a1", r.a1).hex_field("a2", r.a2).hex_field("a3", r.a3);
  j.hex_field("t0", r.t0).hex_field("t1", r.t1).hex_field("t2", r.t2);
}

}  // namespace

void handle_dirty_insn_log(const DebugRequest &req) {
  static const LogReply kInsn{"pc_lo", "pc_hi", 16u << 20, 16776448};
  const PsxDirtyInsnLog &r = g_dirty_ram_insn_log;
  const bool changed_only = json_arg_int(req, "changed_only", 0) != 0;
  log_reply(
      req, kInsn, g_dirty_ram_insn_log_seq,
      [&](TextJson &j, uint32_t lo, uint32_t hi) {
        j.field("changed_only", changed_only ? 1 : 0);
        return r.pc >= lo && r.pc < hi && (!changed_only || r.before_s0 != r.after_s0);
      },
      [&](TextJson &j) {
        insn_head(j, r);
        j.hex_field("at", r.at).hex_field("k0", r.k0).hex_field("k1", r.k1).hex_field("current_tcb", r.current_tcb);
        j.hex_field("task_ptr", r.task_ptr).hex_field("task_mode", r.task_mode);
        j.hex_field("task_submode", r.task_submode).field("frame", r.frame);
        j.field("transferred", static_cast<unsigned>(r.transferred)).end_object();
      });
}

void handle_dirty_insn_dump_file(const DebugRequest &req) {
  dump_file(req, "dirty_insn_log.json", g_dirty_ram_insn_log_seq != 0, [](TextJson &j) {
    const PsxDirtyInsnLog &r = g_dirty_ram_insn_log;
    insn_head(j, r);
    j.field("frame", r.frame).field("transferred", static_cast<unsigned>(r.transferred)).end_object();
  });
}

void handle_dirty_block_dump_file(const DebugRequest &req) {
  dump_file(req, "dirty_block_log.json", g_dirty_ram_block_log_seq != 0, [](TextJson &j) {
    const PsxDirtyBlockLog &b = g_dirty_ram_block_log;
    block_record(j, b);
    j.hex_field("t0", b.t0).hex_field("t1", b.t1).hex_field("t2", b.t2).hex_field("sp", b.sp);
    j.field("frame", b.frame).end_object();
  });
}

void handle_dirty_insn_gate(const DebugRequest &req) {
  optional_hex(req, "lo", g_insn_gate_lo);
  optional_hex(req, "hi", g_insn_gate_hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", req.id,
                        g_insn_gate_lo, g_insn_gate_hi);
}

void debug_server_freeze_dump_dirty_block_emit(DebugFragmentSink sink, void *ctx, uint32_t max) {
  if (!sink) return;
  sink("[", 1, ctx);
  const uint64_t count = g_dirty_ram_block_log_seq;
  const PsxDirtyBlockLog &b = g_dirty_ram_block_log;
  if (max >= 1 && count && b.seq == count - 1) {
    char line[400];
    const int n =
        std::snprintf(line, sizeof line,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                      "\"frame\":%u}",
                      ull(b.seq), b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.t0, b.t1, b.sp, b.frame);
    if (n > 0 && static_cast<size_t>(n) < sizeof line) sink(line, static_cast<size_t>(n), ctx);
  }
  sink("]", 1, ctx);
}

extern "C" void debug_server_freeze_dump_dirty_block_json(std::FILE *f, uint32_t max) {
  if (f) debug_server_freeze_dump_dirty_block_emit(debug_fragment_sink_file, f, max);
}
