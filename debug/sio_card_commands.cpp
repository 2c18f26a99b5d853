// Serial-port and memory-card commands of the debug server (see
// sio_card_commands.h). Guest memory is read with the side-effect-free peek,
// never through the bus.
#include "debug/sio_card_commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/json_out.h"
#include "core/memory.h"
#include "debug/debug_util.h"
#include "debug/server_commands.h"
#include "devices/memcard.h"
#include "devices/sio.h"

namespace {

constexpr uint32_t kCardBytes = 128 * 1024;

void send_sio_error(const DebugRequest &req, const char *text) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", req.id, text);
}

uint32_t peek(uint32_t address) {
  uint32_t word = 0;
  return psx_peek_word(address, &word) ? word : 0;
}

}  // namespace

std::string debug_escape_path(const char *path, size_t limit) {
  // Room for limit - 1 bytes, as in a field of `limit` with its NUL.
  std::string out;
  if (path) json_out::escape_append(out, path, json_out::HexCase::upper, limit ? limit - 1 : 0);
  return out;
}

void handle_mc_status(const DebugRequest &req) {
  std::string text;
  json_out::StringSink sink{text};
  json_out::Writer j(sink);
  j.begin_object().field("id", req.id).field("ok", true);
  for (int slot = 0; slot < 2; ++slot) {
    const char *path = nullptr;
    uint8_t header[2] = {0, 0};
    int32_t present = 0, dirty = 0;
    memcard_debug_info(slot, &path, header, &present, &dirty);
    char magic[3];
    for (int i = 0; i < 2; ++i) magic[i] = (header[i] >= 0x20 && header[i] <= 0x7E) ? char(header[i]) : '?';
    magic[2] = 0;
    char name[8], magic_hex[8];
    std::snprintf(name, sizeof name, "slot%d", slot);
    std::snprintf(magic_hex, sizeof magic_hex, "%02X%02X", header[0], header[1]);
    j.key(name).begin_object().field("present", present != 0).field("dirty", dirty != 0);
    j.key("path").raw_value("\"" + debug_escape_path(path, 1024) + "\"");
    // The magic's characters are printable but may be a quote or backslash.
    j.key("magic").raw_value("\"" + debug_escape_path(magic, 16) + "\"");
    j.field("magic_hex", magic_hex).field("flush_result", memcard_last_flush_result(slot)).end_object();
  }
  j.end_object();
  debug_server_send_line(text.c_str());
}

void handle_card_buffer_dump(const DebugRequest &req) {
  const int64_t slot = json_arg_int(req, "slot", 0);
  const uint32_t offset = uint32_t(json_arg_int(req, "offset", 0));
  const int64_t len_arg = json_arg_int(req, "len", 256);
  if (uint64_t(slot) > 1) return send_sio_error(req, "bad slot");
  if (offset > kCardBytes) return send_sio_error(req, "bad offset");
  if (len_arg < 1) return send_sio_error(req, "bad len");
  const uint32_t len = uint32_t(std::min<int64_t>({len_arg, int64_t(kCardBytes), int64_t(kCardBytes - offset)}));
  uint8_t *bytes = static_cast<uint8_t *>(std::malloc(std::max<uint32_t>(len, 1)));
  if (!bytes) return send_sio_error(req, "alloc failed");
  const uint32_t copied = len ? memcard_debug_read_buffer(int(slot), offset, len, bytes) : 0;
  if (copied == 0) {
    std::free(bytes);
    return send_sio_error(req, "slot empty or read failed");
  }
  char *out = static_cast<char *>(std::malloc(size_t(copied) * 2 + 256));
  if (!out) {
    std::free(bytes);
    return send_sio_error(req, "oom");
  }
  int n = std::snprintf(out, 256, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", req.id,
                        int(slot), int(offset), int(copied));
  static const char digits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < copied; ++i) {
    out[n++] = digits[bytes[i] >> 4];
    out[n++] = digits[bytes[i] & 15];
  }
  std::snprintf(out + n, 8, "\"}");
  debug_server_send_line(out);
  std::free(out);
  std::free(bytes);
}

void handle_evcb_snapshot(const DebugRequest &req) {
  const CPUState *cpu = debug_server_cpu();
  if (!cpu) return send_sio_error(req, "no cpu ptr");
  const uint32_t ram_bytes = memory_get_ram_bytes();
  const uint32_t base = peek(0x80000120u);
  const uint32_t total_bytes = peek(0x80000124u);
  const uint32_t entry_count = std::min<uint32_t>(total_bytes / 28, 32);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", req.id);
  debug_server_send_fmt(
      "{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\",\"evcb_base\":"
      "\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\","
      "\"counter_7514\":%u,\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
      base, total_bytes, entry_count, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], peek(0x80007514u),
      (peek(0x80007558u) >> 16) & 0xFFu, peek(0x800075C0u), unsigned(s_frame_count));
  const uint32_t table = base & (ram_bytes - 1) & 0x7FFFFFu;
  for (uint32_t i = 0; total_bytes >= 28 && i < entry_count; ++i) {
    uint32_t w[5] = {0, 0, 0, 0, 0};
    const uint64_t at = uint64_t(table) + 28ull * i;
    if (at + 28 <= ram_bytes)
      for (int k = 0; k < 5; ++k) w[k] = peek(0x80000000u + uint32_t(at) + 4u * k);
    debug_server_send_fmt(
        "%s{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":"
        "\"0x%08X\",\"fhandler\":\"0x%08X\"}",
        i ? "," : "", i, w[0], w[1], w[2], w[3], w[4]);
  }
  debug_server_send_fmt("]}");
  debug_server_send_fmt("}\n");
}

// The walk ring of event blocks is not kept in this system: nothing allocates
// it, so the dump answers that it is missing.
void handle_evcb_walk_dump(const DebugRequest &req) {
  (void)json_arg_int(req, "count", 0);
  send_sio_error(req, "evcb ring not allocated");
}

void handle_evcb_walk_stats(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
      "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}",
      req.id);
}

void handle_sio_burst_stats(const DebugRequest &req) {
  uint64_t r[10] = {};
  sio_get_burst_stats(r);
  const char *reason = r[8] == 1 ? "idle" : r[8] == 2 ? "mode_clear" : r[8] == 3 ? "capped" : "n/a";
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
      "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
      "\"last_break_reason\":\"%s\"}\n",
      req.id, ull(r[0]), ull(r[1]), ull(r[2]), ull(r[3]), ull(r[4]), ull(r[5]), ull(r[6]), ull(r[7]), reason);
}

void handle_chain_trace(const DebugRequest &req) {
  char *out = static_cast<char *>(std::malloc(128 * 1024));
  if (!out) return send_sio_error(req, "oom");
  std::snprintf(out, 128 * 1024, "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", req.id);
  debug_server_send_line(out);
  std::free(out);
}

void handle_sio_pc_trace(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", req.id);
}

void handle_sio_pc_window(const DebugRequest &req) {
  const int64_t byte_seq = json_arg_int(req, "byte_seq", -1);
  if (byte_seq < 0) return send_sio_error(req, "missing byte_seq");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}", req.id,
      int(byte_seq));
}

void handle_sio_ctrl_reg_trace(const DebugRequest &req) { handle_sio_pc_trace(req); }
void handle_sio_ctrl_reg_window(const DebugRequest &req) { handle_sio_pc_window(req); }
void handle_sio_ctrl_reg_clear(const DebugRequest &req) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", req.id); }

void handle_card_trace_dump(const DebugRequest &req) {
  const int64_t count = std::min<int64_t>(json_arg_int(req, "count", 200), 65536);
  std::string unused;
  const bool filtered = json_get_str(req, "addr_lo", unused, 32) || json_get_str(req, "addr_hi", unused, 32);
  char *out = static_cast<char *>(std::malloc(2 * 1024 * 1024));
  if (!out) return send_sio_error(req, "oom");
  std::snprintf(out, 2 * 1024 * 1024, "{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}",
                req.id, int(count), filtered ? 1 : 0);
  debug_server_send_line(out);
  std::free(out);
}

void handle_card_mgr_trace(const DebugRequest &req) {
  char *out = static_cast<char *>(std::malloc(256));
  if (!out) return send_sio_error(req, "oom");
  std::snprintf(out, 256, "{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", req.id);
  debug_server_send_line(out);
  std::free(out);
}

void handle_card_mgr_clear(const DebugRequest &req) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", req.id); }

// ---- Port state and the SIO rings -------------------------------------------

namespace {

uint32_t clamp_count(int64_t asked, uint64_t held, uint32_t cap) {
  const int64_t n = std::max<int64_t>(asked, 1);
  return uint32_t(std::min<int64_t>({n, int64_t(held), int64_t(cap)}));
}

void send_trace_entry(const SioTraceRecord &r) {
  debug_server_send_fmt(
      "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
      "\"slot0\":%d,\"slot1\":%d}",
      r.seq, r.sent, r.reply, r.mc_before, r.mc_after, r.dev_before, r.dev_after, r.ctrl, r.func, r.aborted_card,
      r.countdown, r.in_exception, r.ram_7514, r.sr, r.saved_mc_port0, r.saved_mc_port1);
}

const char *irq_source_name(uint8_t source) { return source == 1 ? "card" : source == 2 ? "pad" : "unknown"; }

void send_irq_entry(const SioIrqRecord &r) {
  debug_server_send_fmt(
      "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\",\"i_stat_after\":"
      "\"0x%08X\"}",
      r.seq, irq_source_name(r.source), unsigned(r.port), unsigned(r.delay), r.byte_seq, r.mc_state, r.active_device,
      r.ctrl & 0xFFFFu, r.func, r.ram_7514, r.istat_before, r.istat_after);
}

const char *txn_end_name(uint8_t reason) {
  static const char *const names[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                      "abort_slot", "abort_bad_cmd", "abort_other"};
  return reason < 7 ? names[reason] : "unknown";
}

const char *handoff_kind_name(uint8_t kind) {
  static const char *const names[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
  return kind <= 5 ? names[kind] : "?";
}

}  // namespace

void emit_card_txn_json(const SioCardTxn &t, bool live) {
  debug_server_send_fmt(
      "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
      "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
      "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
      t.seq, unsigned(t.port), t.command, t.sector < 0 ? 0xFFFFu : unsigned(t.sector), unsigned(t.bytes_seen),
      unsigned(t.acked_address_bytes), t.first_byte_seq, t.last_byte_seq, t.start_func, t.end_func,
      txn_end_name(t.end_reason), unsigned(t.end_state), live ? "true" : "false");
  const unsigned held = std::min<unsigned>(t.bytes_seen, 256);
  for (unsigned i = 0; i < held; ++i) {
    if (i) debug_server_send_fmt(",");
    debug_server_send_fmt("\"0x%02X\"", t.sent[i]);
  }
  debug_server_send_fmt("],\"rx\":[");
  for (unsigned i = 0; i < held; ++i) {
    if (i) debug_server_send_fmt(",");
    debug_server_send_fmt("\"0x%02X\"", t.replies[i]);
  }
  debug_server_send_fmt("]}");
}

void handle_sio_state(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\",\"pad_buttons\":"
      "\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,"
      "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\","
      "\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
      req.id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons_slot(0),
      int(sio_get_mc_probe_count()), int(sio_get_mc_ack_count()), int(sio_get_mc_cmd_count()),
      int(sio_get_mc_read_count()), int(sio_get_mc_read_done()), sio_get_mc_last_caller(),
      int(sio_get_mc_abort_count()), int(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl(),
      int(sio_get_mc_max_state()), int(sio_get_tx_writes()), int(sio_get_tx_gated()), sio_get_last_ctrl_on_tx());
}

void handle_sio_arm_audit(const DebugRequest &req) {
  uint32_t r[21] = {};
  sio_get_card_arm_audit(r);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", req.id,
                        sio_get_card_arm_countdown_after());
  static const char *const names[3] = {"card", "pad", "none"};
  for (int d = 0; d < 3; ++d) {
    const uint32_t *a = r + 7 * d;
    if (d) debug_server_send_fmt(",");
    debug_server_send_fmt(
        "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":"
        "\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
        names[d], a[0], a[1], a[2], a[3], a[4] & 0xFFFFu, a[5] & 0xFFFFu, a[6] & 0xFFFFu);
  }
  debug_server_send_fmt("}}\n");
}

void handle_sio_trace(const DebugRequest &req) {
  const SioTraceRecord *ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_trace(&ring, &index);
  const uint32_t count = clamp_count(json_arg_int(req, "count", 64), total, SIO_TRACE_CAP);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", req.id, total, int(count));
  if (total && ring) {
    const uint32_t start = (index + SIO_TRACE_CAP - count) % SIO_TRACE_CAP;
    for (uint32_t i = 0; i < count; ++i) {
      if (i) debug_server_send_fmt(",");
      send_trace_entry(ring[(start + i) % SIO_TRACE_CAP]);
    }
  }
  debug_server_send_fmt("]}\n");
}

void handle_sio_trace_window(const DebugRequest &req) {
  const int64_t seq = json_arg_int(req, "seq", -1);
  if (seq < 0) return send_sio_error(req, "missing seq");
  const int64_t before = std::max<int64_t>(json_arg_int(req, "before", 8), 0);
  const int64_t after = std::max<int64_t>(json_arg_int(req, "after", 16), 0);
  const SioTraceRecord *ring = nullptr;
  const uint32_t total = sio_get_trace(&ring, nullptr);
  const uint32_t oldest = total > SIO_TRACE_CAP ? total - SIO_TRACE_CAP : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", req.id, total,
                        oldest, int(seq));
  int emitted = 0;
  if (total && ring) {
    const int64_t first = std::max<int64_t>(oldest, before > seq ? 0 : seq - before);
    const int64_t last = std::min<int64_t>(seq + after, int64_t(total) - 1);
    for (int64_t p = first; p <= last; ++p) {
      const SioTraceRecord &r = ring[uint64_t(p) % SIO_TRACE_CAP];
      if (r.seq != uint32_t(p)) continue;
      if (emitted++) debug_server_send_fmt(",");
      send_trace_entry(r);
    }
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_card_txn_dump(const DebugRequest &req) {
  const int64_t slot = json_arg_int(req, "slot", -1);
  const SioCardTxn *ring = nullptr;
  uint32_t index = 0;
  int open = 0;
  const uint32_t closed = sio_get_card_txns(&ring, &index, &open);
  const uint32_t count = clamp_count(json_arg_int(req, "count", 16), closed, SIO_TXN_CAP);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,"
      "\"entries\":[",
      req.id, closed, open ? "true" : "false", int(slot), int(count));
  unsigned emitted = 0;
  auto emit = [&](const SioCardTxn &t, bool live) {
    if (slot >= 0 && int64_t(t.port) != slot) return;
    if (emitted++) debug_server_send_fmt(",");
    emit_card_txn_json(t, live);
  };
  if (ring) {
    const uint32_t start = (index + SIO_TXN_CAP - count) % SIO_TXN_CAP;
    for (uint32_t i = 0; i < count; ++i) emit(ring[(start + i) % SIO_TXN_CAP], false);
  }
  if (const SioCardTxn *live = sio_get_card_txn_live()) emit(*live, true);
  debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_sio_irq_dump(const DebugRequest &req) {
  const int64_t src = json_arg_int(req, "src", -1);
  const SioIrqRecord *ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &index);
  const uint32_t shown = clamp_count(json_arg_int(req, "count", 64), total, SIO_IRQ_CAP);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", req.id,
                        total, int(shown), int(src));
  unsigned emitted = 0;
  if (ring) {
    const uint32_t start = (index + SIO_IRQ_CAP - shown) % SIO_IRQ_CAP;
    for (uint32_t i = 0; i < shown; ++i) {
      const SioIrqRecord &r = ring[(start + i) % SIO_IRQ_CAP];
      if (src >= 0 && int64_t(r.source) != src) continue;
      if (emitted++) debug_server_send_fmt(",");
      send_irq_entry(r);
    }
  }
  debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_sio_irq_window(const DebugRequest &req) {
  const int64_t byte_seq = json_arg_int(req, "byte_seq", -1);
  if (byte_seq < 0) return send_sio_error(req, "missing byte_seq");
  const int64_t before = std::max<int64_t>(json_arg_int(req, "before", 8), 0);
  const int64_t after = std::max<int64_t>(json_arg_int(req, "after", 16), 0);
  const int64_t src = json_arg_int(req, "src", -1);
  const SioIrqRecord *ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &index);
  const uint32_t available = ring ? std::min<uint32_t>(total, SIO_IRQ_CAP) : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
      "\"entries\":[",
      req.id, total, available, int(byte_seq), int(src));
  const int64_t lo = before < byte_seq ? byte_seq - before : 0;
  const int64_t hi = byte_seq + after;
  unsigned emitted = 0;
  const uint32_t start = (index + SIO_IRQ_CAP - available) % SIO_IRQ_CAP;
  for (uint32_t i = 0; i < available; ++i) {
    const SioIrqRecord &r = ring[(start + i) % SIO_IRQ_CAP];
    if (int64_t(r.byte_seq) < lo || int64_t(r.byte_seq) > hi) continue;
    if (src >= 0 && int64_t(r.source) != src) continue;
    if (emitted++) debug_server_send_fmt(",");
    send_irq_entry(r);
  }
  debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_card_handoff(const DebugRequest &req) {
  uint32_t index = 0, total = 0;
  const SioCardHandoff *ring = sio_get_card_handoff(&index, &total);
  const uint32_t cap = sio_card_handoff_cap();
  const int64_t asked = json_arg_int(req, "count", 64);
  const uint32_t count = asked <= 0 ? 0 : uint32_t(std::min<int64_t>({int64_t(total), int64_t(cap), asked}));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", req.id,
                        sio_card_handoff_armed(), int(total), int(count));
  const uint32_t start = (index + cap - count) % cap;
  for (uint32_t i = 0; i < count; ++i) {
    const SioCardHandoff &r = ring[(start + i) % cap];
    if (i) debug_server_send_fmt(",");
    debug_server_send_fmt(
        "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":"
        "\"0x%08X\",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
        handoff_kind_name(r.kind), r.byte, r.imask & 0x7FFu, r.store_pc, r.func, r.ctrl & 0xFFFFu, r.stat & 0xFFFFu,
        r.mc_state, ull(r.cycle));
  }
  debug_server_send_fmt("]}\n");
}
