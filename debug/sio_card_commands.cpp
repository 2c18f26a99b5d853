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
#include "core/memory.h"
#include "debug/server_commands.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "host/frame_counter.h"

namespace {

using ull = unsigned long long;

constexpr uint32_t kCardBytes = 128 * 1024;

void send_error(const DebugRequest &req, const char *text) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", req.id, text);
}

// A path as JSON string text: control bytes as \u00XX, quote and backslash
// escaped, cut before the escaped text reaches `limit` bytes.
std::string escape_path(const char *path, size_t limit) {
  std::string out;
  if (!path) return out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; ++p) {
    char piece[8];
    if (*p < 0x20)
      std::snprintf(piece, sizeof piece, "\\u00%02X", *p);
    else if (*p == '"' || *p == '\\')
      std::snprintf(piece, sizeof piece, "\\%c", *p);
    else
      std::snprintf(piece, sizeof piece, "%c", *p);
    if (out.size() + std::string(piece).size() >= limit) break;
    out += piece;
  }
  return out;
}

uint32_t peek(uint32_t address) {
  uint32_t word = 0;
  return psx_peek_word(address, &word) ? word : 0;
}

}  // namespace

void handle_mc_status(const DebugRequest &req) {
  std::string text = "{\"id\":" + std::to_string(req.id) + ",\"ok\":true";
  for (int slot = 0; slot < 2; ++slot) {
    const char *path = nullptr;
    uint8_t header[2] = {0, 0};
    int32_t present = 0, dirty = 0;
    memcard_debug_info(slot, &path, header, &present, &dirty);
    char magic[3];
    for (int i = 0; i < 2; ++i) magic[i] = (header[i] >= 0x20 && header[i] <= 0x7E) ? char(header[i]) : '?';
    magic[2] = 0;
    char piece[160];
    std::snprintf(piece, sizeof piece, ",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"", slot,
                  present ? "true" : "false", dirty ? "true" : "false");
    text += piece;
    text += escape_path(path, 1024);
    // The magic's characters are printable but may be a quote or backslash.
    std::snprintf(piece, sizeof piece, "\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\",\"flush_result\":%d}",
                  escape_path(magic, 16).c_str(), header[0], header[1], memcard_last_flush_result(slot));
    text += piece;
  }
  text += "}";
  debug_server_send_line(text.c_str());
}

void handle_card_buffer_dump(const DebugRequest &req) {
  const int64_t slot = json_arg_int(req, "slot", 0);
  const uint32_t offset = uint32_t(json_arg_int(req, "offset", 0));
  const int64_t len_arg = json_arg_int(req, "len", 256);
  if (uint64_t(slot) > 1) return send_error(req, "bad slot");
  if (offset > kCardBytes) return send_error(req, "bad offset");
  if (len_arg < 1) return send_error(req, "bad len");
  const uint32_t len = uint32_t(std::min<int64_t>({len_arg, int64_t(kCardBytes), int64_t(kCardBytes - offset)}));
  uint8_t *bytes = static_cast<uint8_t *>(std::malloc(std::max<uint32_t>(len, 1)));
  if (!bytes) return send_error(req, "alloc failed");
  const uint32_t copied = len ? memcard_debug_read_buffer(int(slot), offset, len, bytes) : 0;
  if (copied == 0) {
    std::free(bytes);
    return send_error(req, "slot empty or read failed");
  }
  char *out = static_cast<char *>(std::malloc(size_t(copied) * 2 + 256));
  if (!out) {
    std::free(bytes);
    return send_error(req, "oom");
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
  if (!cpu) return send_error(req, "no cpu ptr");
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
    debug_server_send_fmt("%s{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":"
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
  send_error(req, "evcb ring not allocated");
}

void handle_evcb_walk_stats(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
                        "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}",
                        req.id);
}

void handle_sio_burst_stats(const DebugRequest &req) {
  uint64_t r[10] = {};
  sio_get_burst_stats(r);
  const char *reason = r[8] == 1 ? "idle" : r[8] == 2 ? "mode_clear" : r[8] == 3 ? "capped" : "n/a";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
                        "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
                        "\"last_break_reason\":\"%s\"}\n",
                        req.id, ull(r[0]), ull(r[1]), ull(r[2]), ull(r[3]), ull(r[4]), ull(r[5]), ull(r[6]), ull(r[7]),
                        reason);
}

void handle_chain_trace(const DebugRequest &req) {
  char *out = static_cast<char *>(std::malloc(128 * 1024));
  if (!out) return send_error(req, "oom");
  std::snprintf(out, 128 * 1024, "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", req.id);
  debug_server_send_line(out);
  std::free(out);
}

void handle_sio_pc_trace(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", req.id);
}

void handle_sio_pc_window(const DebugRequest &req) {
  const int64_t byte_seq = json_arg_int(req, "byte_seq", -1);
  if (byte_seq < 0) return send_error(req, "missing byte_seq");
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
  if (!out) return send_error(req, "oom");
  std::snprintf(out, 2 * 1024 * 1024, "{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}",
                req.id, int(count), filtered ? 1 : 0);
  debug_server_send_line(out);
  std::free(out);
}

void handle_card_mgr_trace(const DebugRequest &req) {
  char *out = static_cast<char *>(std::malloc(256));
  if (!out) return send_error(req, "oom");
  std::snprintf(out, 256, "{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", req.id);
  debug_server_send_line(out);
  std::free(out);
}

void handle_card_mgr_clear(const DebugRequest &req) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", req.id); }
