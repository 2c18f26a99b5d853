// Instruction-log freeze and register watches: the freeze address and its
// hit count (the interpreter's entry counts hits and freezes the instruction
// log, which also stops the function-entry trace), the freeze target and the
// register snapshots compiled code leaves in exported variables, the
// call/return watch ring the interpreter fills for calls made from a window
// of call sites, and the interpreter/native crossing probe.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/exec_probes.h"
#include "core/interp_dispatch.h"
#include "debug/debug_util.h"
#include "debug/fntrace.h"
#include "debug/reply_buffer.h"
#include "debug/server_commands.h"

extern "C" {

// Written only by compiled code; zeros otherwise.
uint32_t g_insn_freeze_on_target = 0;
uint32_t g_freeze_snap_valid = 0, g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32] = {};
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
uint32_t g_s3_smear_valid = 0, g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0,
         g_s3_smear_tgt = 0, g_s3_smear_frame = 0;
uint32_t g_ra_load_watch = 0;
uint32_t g_ra_load_snap_valid = 0, g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0,
         g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32] = {};

}  // extern "C"

namespace {

const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

void add_regs(ReplyBuffer &out, const uint32_t *gpr) {
  out.add("\"regs\":{");
  for (int i = 0; i < 32; ++i) out.add("%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
  out.add("}");
}

void send_buffer(const DebugRequest &req, ReplyBuffer &out) {
  if (!out.buf) {
    send_error(req.id, "oom");
    return;
  }
  debug_server_send_line(out.buf);
}

// "disarm" given as a non-zero number or true.
bool disarm_asked(const DebugRequest &req) {
  if (!req.args.is_object() || !req.args.contains("disarm")) return false;
  const auto &v = req.args["disarm"];
  if (v.is_boolean()) return v.get<bool>();
  return json_arg_int(req, "disarm", 0) != 0;
}

}  // namespace

void handle_insn_freeze(const DebugRequest &req) {
  uint32_t addr = 0;
  if (json_arg_hex(req, "addr", addr)) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
  g_insn_freeze_nth = static_cast<uint32_t>(json_arg_int(req, "nth", 1));
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", req.id, g_insn_freeze_addr,
                        g_insn_freeze_nth);
}

void handle_insn_freeze_status(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}\n",
      req.id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen ? 1 : 0,
      static_cast<ull>(g_dirty_ram_insn_log_seq));
}

void handle_insn_freeze_target(const DebugRequest &req) {
  uint32_t target = 0;
  if (json_arg_hex(req, "target", target)) g_insn_freeze_on_target = target;
  g_insn_log_frozen = 0;
  g_freeze_snap_valid = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", req.id, g_insn_freeze_on_target);
}

void handle_insn_freeze_snapshot(const DebugRequest &req) {
  ReplyBuffer out(2048);
  out.add("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\",\"target\":"
          "\"0x%08X\",",
          req.id, static_cast<int>(g_freeze_snap_valid), g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
          g_insn_freeze_on_target);
  add_regs(out, g_freeze_snap_gpr);
  out.add("}\n");
  send_buffer(req, out);
}

void handle_s3_smear_watch(const DebugRequest &req) {
  uint32_t lo = 0;
  if (json_arg_hex(req, "lo", lo)) {
    uint32_t hi = 0, excl = 0;
    json_arg_hex(req, "hi", hi);
    json_arg_hex(req, "excl", excl);
    g_s3_smear_lo = lo;
    g_s3_smear_hi = hi;
    g_s3_smear_excl = excl;
    g_s3_smear_valid = 0;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
      "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
      "\"frame\":%u}\n",
      req.id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl,
      static_cast<int>(g_s3_smear_valid), g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new,
      g_s3_smear_tgt, g_s3_smear_frame);
}

void handle_ra_load_watch(const DebugRequest &req) {
  uint32_t value = 0;
  if (json_arg_hex(req, "value", value)) {
    g_ra_load_watch = value;
    g_ra_load_snap_valid = 0;
  }
  ReplyBuffer out(2048);
  out.add("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
          "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",",
          req.id, g_ra_load_watch, static_cast<int>(g_ra_load_snap_valid), g_ra_load_snap_pc, g_ra_load_snap_insn,
          g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr);
  add_regs(out, g_ra_load_snap_gpr);
  out.add("}\n");
  send_buffer(req, out);
}

void handle_callret_watch(const DebugRequest &req) {
  const char *armed_text = g_callret_lo < g_callret_hi ? "true" : "false";
  if (disarm_asked(req)) {
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n",
                          req.id);
    return;
  }
  uint32_t lo = 0, hi = 0;
  if (json_arg_hex(req, "lo", lo)) {
    if (json_arg_hex(req, "hi", hi)) {
      g_callret_lo = lo;
      g_callret_hi = hi;
      g_callret_seq = 0;
      if (lo < hi)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":true}\n", req.id,
                              lo, hi);
      else
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":false,\"note\":\"empty window (hi <= "
            "lo) - NOT recording\"}\n",
            req.id, lo, hi);
      return;
    }
    if (lo != 0) {
      debug_server_send_fmt(
          "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
          "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n",
          req.id, armed_text, g_callret_lo, g_callret_hi);
      return;
    }
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed "
        "(legacy lo=0 spelling; prefer disarm=true)\"}\n",
        req.id);
    return;
  }
  const uint64_t total = g_callret_seq;
  const uint32_t n = total < PSX_CALLRET_RING ? static_cast<uint32_t>(total) : PSX_CALLRET_RING;
  ReplyBuffer out(size_t(n) * 512 + 512);
  if (!out.buf) {
    send_error(req.id, "oom");
    return;
  }
  out.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
          req.id, armed_text, g_callret_lo, g_callret_hi, static_cast<ull>(total));
  for (uint32_t k = 0; k < n; ++k) {
    if (out.len >= size_t(n) * 512 - 88) break;
    const PsxCallretEntry &e = g_callret_ring[(total - n + k) % PSX_CALLRET_RING];
    out.add("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\",\"ra_b\":"
            "\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\",\"sp_a\":"
            "\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,\"esc\":%u,"
            "\"in_exc\":%u,\"dstatic\":0,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
            k ? "," : "", static_cast<ull>(e.cycle), static_cast<uint32_t>(e.frame), e.site_pc, e.target, e.code, e.sp,
            e.ra, e.r16, e.r19, e.pc_field, e.ret_ra, e.ret_sp, e.ret_r16, e.ret_r19, e.ret_r2, e.bail, e.rfe_pending,
            e.escape_reason, e.in_exception, static_cast<uint32_t>(e.blocks_delta),
            static_cast<uint32_t>(e.exception_entries_delta), e.func);
  }
  out.add("]}\n");
  debug_server_send_line(out.buf);
}

void handle_xprobe(const DebugRequest &req) {
  static char buf[56000];
  buf[0] = 0;
  dirty_ram_xprobe_json(buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", req.id, buf[0] ? buf : "{}");
}

void handle_xprobe_arm(const DebugRequest &req) {
  const int frame_trip = static_cast<int>(json_arg_int(req, "frame_trip", 0));
  const int stk_kb = static_cast<int>(json_arg_int(req, "stk_kb", 0));
  const int warmup = static_cast<int>(json_arg_int(req, "warmup", 0));
  dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", req.id, frame_trip,
                        stk_kb, warmup);
}

void handle_xprobe_watch(const DebugRequest &req) {
  std::string targets;
  if (json_get_str(req, "targets", targets, 512)) dirty_ram_xprobe_watch_set(targets.c_str());
  const int count = dirty_ram_xprobe_watch_count();
  std::string list;
  for (int i = 0; i < count && list.size() < 744; ++i) {
    uint32_t t = 0;
    if (!dirty_ram_xprobe_watch_get(i, &t)) break;
    char item[16];
    std::snprintf(item, sizeof item, "%s\"0x%08X\"", list.empty() ? "" : ",", t);
    list += item;
  }
  if (count == 0)
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched dump "
        "will be empty regardless of what the game calls; pass targets=0x... to watch\"}",
        req.id);
  else
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]}", req.id, count, list.c_str());
}
