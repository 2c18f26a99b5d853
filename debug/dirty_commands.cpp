// Dirty-RAM diagnostics commands: the interpreter's counters, per-PC table
// and page bitmaps, the last unsupported block, the three one-record logs
// compiled code fills, their dump files and the instruction-log window.
// Every reply ends with a newline of its own, so an empty line follows it.
#include <cstdio>
#include <string>

#include "core/dirty_ram.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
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

void block_record(std::string &out, const PsxDirtyBlockLog &b) {
  debug_reply_appendf(out,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",",
                      ull(b.seq), b.target, b.ra, b.a0, b.a1, b.a2, b.a3);
}

// The log commands' shared frame: header, at most one record, footer.
struct LogReply {
  const char *lo_key;
  const char *hi_key;
  size_t buffer;
  size_t limit;
};

bool log_begin(const DebugRequest &req, std::string &out, const LogReply &r, uint64_t total, uint32_t &lo,
               uint32_t &hi) {
  if (!debug_reply_reserve(out, r.buffer, req.id)) return false;
  lo = 0;
  hi = 0xFFFFFFFFu;
  optional_hex(req, r.lo_key, lo);
  optional_hex(req, r.hi_key, hi);
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"%s\":\"0x%08X\",\"%s\":\"0x%08X\"",
                      req.id, ull(total), ull(total ? 1 : 0), r.lo_key, lo, r.hi_key, hi);
  return true;
}

void log_end(std::string &out, bool emitted) {
  debug_reply_appendf(out, "],\"emitted\":%d}\n", emitted ? 1 : 0);
  send_reply(out);
}

// Writes `[`, the record when there is one, `]` and a newline to `path`;
// answers the file reply or "open failed".
template <typename Record>
void dump_file(const DebugRequest &req, const char *fallback, bool have, Record record) {
  std::string path;
  if (!json_get_str(req, "path", path, 512)) path = fallback;
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (!f) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", req.id);
    return;
  }
  std::string body = "[";
  if (have) record(body);
  body += "]\n";
  const bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
  if (std::fclose(f) != 0 || !ok) {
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
  const uint64_t total = g_dirty_ram_block_log_seq;
  std::string out;
  uint32_t lo, hi;
  if (!log_begin(req, out, kBlock, total, lo, hi)) return;
  out += ",\"entries\":[";
  const PsxDirtyBlockLog &b = g_dirty_ram_block_log;
  const bool emit = total && b.target >= lo && b.target < hi && out.size() <= kBlock.limit;
  if (emit) {
    block_record(out, b);
    debug_reply_appendf(out, "\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}",
                        b.sp, b.t0, b.t1, b.t2, b.frame);
  }
  log_end(out, emit);
}

void handle_dirty_flow_log(const DebugRequest &req) {
  static const LogReply kFlow{"target_lo", "target_hi", 2u << 20, 2096896};
  const uint64_t total = g_dirty_ram_flow_log_seq;
  std::string out;
  uint32_t lo, hi;
  if (!log_begin(req, out, kFlow, total, lo, hi)) return;
  out += ",\"entries\":[";
  const PsxDirtyFlowLog &r = g_dirty_ram_flow_log;
  const bool emit = total && r.target >= lo && r.target < hi && out.size() <= kFlow.limit;
  if (emit)
    debug_reply_appendf(out,
                        "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                        ull(r.seq), r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
  log_end(out, emit);
}

namespace {

// The instruction record's members from "seq" through "t2" (shared by the
// reply and the dump file).
void insn_head(std::string &out, const PsxDirtyInsnLog &r) {
  debug_reply_appendf(
      out,
      "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
      "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",",
      ull(r.seq), r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0);
  debug_reply_appendf(out,
                      "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
                      "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                      "\"t2\":\"0x%08X\"",
                      r.sp, r.ra, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2);
}

}  // namespace

void handle_dirty_insn_log(const DebugRequest &req) {
  static const LogReply kInsn{"pc_lo", "pc_hi", 16u << 20, 16776448};
  const uint64_t total = g_dirty_ram_insn_log_seq;
  std::string out;
  uint32_t lo, hi;
  if (!log_begin(req, out, kInsn, total, lo, hi)) return;
  const bool changed_only = json_arg_int(req, "changed_only", 0) != 0;
  debug_reply_appendf(out, ",\"changed_only\":%d,\"entries\":[", changed_only ? 1 : 0);
  const PsxDirtyInsnLog &r = g_dirty_ram_insn_log;
  const bool emit =
      total && r.pc >= lo && r.pc < hi && (!changed_only || r.before_s0 != r.after_s0) && out.size() <= kInsn.limit;
  if (emit) {
    insn_head(out, r);
    debug_reply_appendf(out,
                        ",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\","
                        "\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,"
                        "\"transferred\":%u}",
                        r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode, r.frame,
                        static_cast<unsigned>(r.transferred));
  }
  log_end(out, emit);
}

void handle_dirty_insn_dump_file(const DebugRequest &req) {
  dump_file(req, "dirty_insn_log.json", g_dirty_ram_insn_log_seq != 0, [](std::string &body) {
    const PsxDirtyInsnLog &r = g_dirty_ram_insn_log;
    insn_head(body, r);
    debug_reply_appendf(body, ",\"frame\":%u,\"transferred\":%u}", r.frame, static_cast<unsigned>(r.transferred));
  });
}

void handle_dirty_block_dump_file(const DebugRequest &req) {
  dump_file(req, "dirty_block_log.json", g_dirty_ram_block_log_seq != 0, [](std::string &body) {
    const PsxDirtyBlockLog &b = g_dirty_ram_block_log;
    block_record(body, b);
    debug_reply_appendf(body, "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                        b.t0, b.t1, b.t2, b.sp, b.frame);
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
