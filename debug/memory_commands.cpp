// Execution control and guest memory commands: registers, memory read as
// bytes or words, byte writes, the watch slots and the one-shot dirty break.
// The server never stops the guest for a client: the stepping commands are
// refusals that point at the rings.
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/server_commands.h"
#include "debug/watch_commands.h"
#include "host/menu_host.h"
#include "mods/game_options.h"

namespace {

constexpr int kWatchSlots = 8;

struct WatchSlot {
  uint32_t addr;
  uint8_t byte;
  uint32_t active;
};
WatchSlot s_watch_slots[kWatchSlots];

uint32_t s_dirty_break_active = 0;
uint32_t s_dirty_break_lo = 0;
uint32_t s_dirty_break_hi = 0;
uint64_t s_dirty_break_hits = 0;
uint32_t s_dirty_break_target = 0;
uint32_t s_dirty_break_ra = 0, s_dirty_break_a0 = 0, s_dirty_break_a1 = 0, s_dirty_break_a2 = 0, s_dirty_break_a3 = 0,
         s_dirty_break_sp = 0;
uint32_t s_dirty_break_frame = 0;

const char kHexDigits[] = "0123456789abcdef";

// Reads the required hexadecimal argument `key`; answers "missing <key>"
// when it is absent.
bool required_hex(const DebugRequest &req, const char *key, uint32_t &out) {
  if (json_arg_hex(req, key, out)) return true;
  send_error(req.id, (std::string("missing ") + key).c_str());
  return false;
}

void hex_word(std::string &out, uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\"0x%08X\"", v);
  out += buf;
}

}  // namespace

void memory_commands_start() { std::memset(s_watch_slots, 0, sizeof s_watch_slots); }

void handle_get_registers(const DebugRequest &req) {
  const CPUState *cpu = debug_server_cpu();
  if (!cpu) {
    send_error(req.id, "no cpu");
    return;
  }
  std::string line;
  line.reserve(1024);
  char head[96];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", req.id,
                static_cast<unsigned long long>(s_frame_count));
  line += head;
  for (int i = 0; i < 32; ++i) {
    if (i) line += ',';
    hex_word(line, cpu->gpr[i]);
  }
  line += ']';
  const std::pair<const char *, uint32_t> rest[] = {{"hi", cpu->hi},
                                                    {"lo", cpu->lo},
                                                    {"cop0_sr", cpu->cop0[12]},
                                                    {"cop0_cause", cpu->cop0[13]},
                                                    {"cop0_epc", cpu->cop0[14]},
                                                    {"i_stat", i_stat},
                                                    {"i_mask", i_mask},
                                                    {"pc", cpu->pc}};
  for (const auto &[name, value] : rest) {
    line += ",\"";
    line += name;
    line += "\":";
    hex_word(line, value);
  }
  line += '}';
  debug_server_send_text(line.data(), line.size());
}

void handle_read_ram(const DebugRequest &req) {
  uint32_t addr;
  if (!required_hex(req, "addr", addr)) return;
  int64_t len = json_arg_int(req, "len", 1);
  if (len < 2) len = 1;
  if (len > g_psx_ram_size) len = g_psx_ram_size;
  // Kept between requests: a whole-RAM read reuses its buffer.
  static std::string line;
  line.clear();
  try {
    line.reserve(static_cast<size_t>(2 * len + 256));
  } catch (const std::bad_alloc &) {
    send_error(req.id, "alloc failed");
    return;
  }
  char head[128];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", req.id, addr,
                static_cast<int>(len));
  line += head;
  const size_t at = line.size();
  line.resize(at + static_cast<size_t>(2 * len));
  char *out = line.data() + at;
  for (int64_t i = 0; i < len; ++i) {
    const uint32_t b = psx_read_byte(addr + static_cast<uint32_t>(i)) & 0xFFu;
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 15];
  }
  line += "\"}";
  debug_server_send_text(line.data(), line.size());
}

void handle_write_ram(const DebugRequest &req) {
  uint32_t addr, val;
  if (!required_hex(req, "addr", addr) || !required_hex(req, "val", val)) return;
  psx_host_write_byte(addr, val & 0xFFu);
  send_ok(req.id);
}

void handle_mem_words(const DebugRequest &req) {
  uint32_t addr;
  if (!required_hex(req, "addr", addr)) return;
  int64_t count = json_arg_int(req, "count", 16);
  if (count < 2) count = 1;
  if (count > 256) count = 256;
  std::string line;
  line.reserve(static_cast<size_t>(32 * count + 256));
  char head[96];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", req.id, addr);
  line += head;
  for (int64_t i = 0; i < count; ++i) {
    if (i) line += ',';
    hex_word(line, psx_read_word(addr + 4u * static_cast<uint32_t>(i)));
  }
  line += "]}";
  debug_server_send_text(line.data(), line.size());
}

void handle_watch(const DebugRequest &req) {
  uint32_t addr;
  if (!required_hex(req, "addr", addr)) return;
  for (int i = 0; i < kWatchSlots; ++i) {
    if (s_watch_slots[i].active) continue;
    s_watch_slots[i] = {addr, static_cast<uint8_t>(psx_read_byte(addr)), 1};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", req.id, i, addr);
    return;
  }
  send_error(req.id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(const DebugRequest &req) {
  uint32_t addr;
  if (!required_hex(req, "addr", addr)) return;
  for (WatchSlot &w : s_watch_slots) {
    if (w.active && w.addr == addr) {
      w.active = 0;
      send_ok(req.id);
      return;
    }
  }
  send_error(req.id, "watchpoint not found");
}

void handle_dirty_break_range(const DebugRequest &req) {
  uint32_t lo, hi;
  if (!required_hex(req, "lo", lo) || !required_hex(req, "hi", hi)) return;
  if (hi <= lo) {
    send_error(req.id, "invalid range");
    return;
  }
  s_dirty_break_lo = lo;
  s_dirty_break_hi = hi;
  s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = s_dirty_break_a2 = s_dirty_break_a3 =
      s_dirty_break_sp = s_dirty_break_frame = 0;
  s_dirty_break_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", req.id, lo, hi);
}

void handle_dirty_break_clear(const DebugRequest &req) {
  s_dirty_break_active = 0;
  send_ok(req.id);
}

void handle_dirty_break_state(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"frame\":%u,\"paused\":false}",
      req.id, s_dirty_break_active ? "true" : "false", s_dirty_break_lo, s_dirty_break_hi,
      static_cast<unsigned long long>(s_dirty_break_hits), s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0,
      s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame);
}

void handle_pause(const DebugRequest &req) {
  send_error(req.id,
             "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
             "synthesizing a snapshot");
}

void handle_continue(const DebugRequest &req) {
  send_error(req.id, "continue is removed (pause is removed; nothing to resume)");
}

void handle_step(const DebugRequest &req) {
  send_error(req.id,
             "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
             "synchronously");
}

void handle_run_to_frame(const DebugRequest &req) {
  send_error(req.id,
             "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

extern "C" int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState *cpu) {
  if (s_cyc_watch_armed) debug_cyc_watch_step(target);
  if (!s_dirty_break_active || target < s_dirty_break_lo || target >= s_dirty_break_hi) return 0;
  s_dirty_break_active = 0;
  ++s_dirty_break_hits;
  s_dirty_break_target = target;
  s_dirty_break_ra = cpu ? cpu->gpr[31] : 0;
  s_dirty_break_a0 = cpu ? cpu->gpr[4] : 0;
  s_dirty_break_a1 = cpu ? cpu->gpr[5] : 0;
  s_dirty_break_a2 = cpu ? cpu->gpr[6] : 0;
  s_dirty_break_a3 = cpu ? cpu->gpr[7] : 0;
  s_dirty_break_sp = cpu ? cpu->gpr[29] : 0;
  s_dirty_break_frame = static_cast<uint32_t>(s_frame_count);
  return 1;
}

// The persistent game options: the table, the file and each option's value
// in guest RAM now.
void handle_game_options(const DebugRequest &req) {
  static char state[3072];
  game_options_debug_json(state, sizeof state);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", req.id, state);
}

// The in-game menu host: provider, pause, capture and the snapshot's values.
void handle_menu_host(const DebugRequest &req) {
  char state[768];
  psx_debug_menu_host_json(state, sizeof state);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", req.id, state);
}
