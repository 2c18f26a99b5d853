// Debug-server hooks the serial port calls, with the card read summary and
// the card data-write tracker and their commands.
#include "debug/sio_hooks.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/interpreter.h"
#include "debug/debug_util.h"
#include "debug/machine_trace_hooks.h"
#include "debug/pad_input.h"
#include "debug/reply_buffer.h"
#include "debug/server_commands.h"
#include "devices/sio.h"

namespace {

// The first 32 completed card sector reads since start-up or the last reset.
struct CardReadRecord {
  uint64_t seq, cycle;
  uint32_t slot;
  uint8_t cmd;
  uint16_t sector;
  uint8_t checksum;
  uint32_t data_idx;
  uint32_t func, store_pc, dest_ram;
  uint8_t peek[16];
};
constexpr uint32_t kReadSummaryCap = 32;
CardReadRecord s_reads[kReadSummaryCap];
uint32_t s_read_count = 0;

// The store that first writes the last card data byte read back to RAM.
struct CardWriteRecord {
  uint64_t seq, cycle;
  uint32_t addr, value, width;
  uint8_t mc_state;
  int32_t mc_idx, slot;
  uint32_t store_pc, func;
};
constexpr uint32_t kDataWriteCap = 4096;
CardWriteRecord *s_writes = nullptr;  // allocated on the first record
uint64_t s_write_total = 0;
bool s_write_armed = false;
uint8_t s_armed_byte = 0, s_armed_state = 0;
int32_t s_armed_idx = 0, s_armed_slot = 0;

}  // namespace

extern "C" {

// --- SIO traffic hooks: writes record nothing ---
// The poll asks the update model with the pad's current mode.
uint16_t debug_pad_update_poll(int port, uint16_t buttons) {
  return static_cast<uint16_t>(debug_server_update_poll_mode(port, buttons, sio_get_pad_analog(port)));
}
void debug_card_data_writes_arm(uint8_t byte, uint8_t card_state, int32_t data_index, int32_t slot) {
  s_armed_byte = byte;
  s_armed_state = card_state;
  s_armed_idx = data_index;
  s_armed_slot = slot;
  g_card_write_probe_byte = byte;
  if (!s_write_armed) {
    s_write_armed = true;
    debug_write_probes_refresh();
  }
}

int card_data_writes_armed(void) { return s_write_armed ? 1 : 0; }

void debug_card_data_writes_check(uint32_t offset, uint32_t value, uint32_t size) {
  if (!s_write_armed || uint8_t(value) != s_armed_byte) return;
  if (!s_writes) {
    s_writes = static_cast<CardWriteRecord *>(std::calloc(kDataWriteCap, sizeof(CardWriteRecord)));
    if (!s_writes) return;
  }
  s_writes[s_write_total % kDataWriteCap] = CardWriteRecord{
      s_write_total,         psx_cycle_count,          offset, value, size, s_armed_state, s_armed_idx, s_armed_slot,
      g_debug_last_store_pc, g_debug_current_func_addr};
  ++s_write_total;
  s_write_armed = false;
  g_card_write_probe_byte = -1;
  debug_write_probes_refresh();
}

void card_data_writes_reset(void) {
  s_write_total = 0;
  s_write_armed = false;
  g_card_write_probe_byte = -1;
  debug_write_probes_refresh();
  if (s_writes) std::memset(s_writes, 0, kDataWriteCap * sizeof(CardWriteRecord));
}

void debug_card_read_summary_record(int32_t slot, uint8_t command, uint16_t sector, uint8_t checksum,
                                    int32_t data_index, const uint8_t *data) {
  if (s_read_count >= kReadSummaryCap) return;
  CardReadRecord &r = s_reads[s_read_count];
  r = CardReadRecord{s_read_count,         psx_cycle_count,           uint32_t(slot),        command, sector, checksum,
                     uint32_t(data_index), g_debug_current_func_addr, g_debug_last_store_pc, 0,       {}};
  if (data) std::memcpy(r.peek, data, sizeof r.peek);
  ++s_read_count;
}

void card_read_summary_set_dest(uint64_t seq, uint32_t dest) {
  if (seq < s_read_count) s_reads[seq].dest_ram = dest;
}

void card_read_summary_reset(void) {
  s_read_count = 0;
  std::memset(s_reads, 0, sizeof s_reads);
}

}  // extern "C"

void handle_card_read_summary(const DebugRequest &req) {
  ReplyBuffer out(16 * 1024);
  if (!out.buf) return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", req.id);
  out.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", req.id, s_read_count, int(kReadSummaryCap));
  for (uint32_t i = 0; i < s_read_count && out.len <= 15871; ++i) {
    const CardReadRecord &r = s_reads[i];
    char peek[33];
    for (int b = 0; b < 16; ++b) std::snprintf(peek + 2 * b, 3, "%02X", r.peek[b]);
    out.add(
        "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
        "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
        "\"data_peek\":\"%s\"}",
        i ? "," : "", ull(r.seq), ull(r.cycle), r.slot, unsigned(r.cmd), unsigned(r.sector), unsigned(r.checksum),
        r.data_idx, r.func, r.store_pc, r.dest_ram, peek);
  }
  out.add("]}");
  debug_server_send_line(out.buf);
}

void handle_card_read_summary_reset(const DebugRequest &req) {
  card_read_summary_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", req.id);
}

void handle_card_data_writes(const DebugRequest &req) {
  const uint64_t avail = std::min<uint64_t>(s_write_total, kDataWriteCap);
  const int64_t count = std::min<int64_t>(std::max<int64_t>(json_arg_int(req, "count", 64), 1), int64_t(avail));
  ReplyBuffer out(64 * 1024);
  if (!out.buf) return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", req.id);
  out.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", req.id,
          ull(s_write_total), unsigned(avail), int(count));
  for (int64_t i = 0; i < count && out.len < 65024; ++i) {
    const CardWriteRecord &r = s_writes[(s_write_total - count + i) % kDataWriteCap];
    out.add(
        "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
        "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
        i ? "," : "", ull(r.seq), ull(r.cycle), r.addr, r.value, r.width, unsigned(r.mc_state), unsigned(r.mc_idx),
        unsigned(r.slot), r.store_pc, r.func);
  }
  out.add("]}");
  debug_server_send_line(out.buf);
}

void handle_card_data_writes_reset(const DebugRequest &req) {
  card_data_writes_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", req.id);
}
