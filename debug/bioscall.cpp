// BIOS-call recorder (each guest kernel call compiled code makes through the
// A0, B0 and C0 tables) and the commands that read it, the guest TTY and the
// active BIOS image description. Runs on the emulation thread.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/frame_counter.h"
#include "core/irq_delivery.h"
#include "core/json_out.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "debug/debug_server.h"
#include "debug/lazy_ring.h"
#include "debug/recorders.h"
#include "debug/server_commands.h"

using kelvantor::debug::lazy_ring;

namespace {

struct BiosCallEntry {
  uint64_t seq;
  uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
  uint8_t in_exc;
};
struct BiosCallSlot {
  uint32_t table, index;
  uint64_t count;
};

constexpr uint32_t kBioscallRingSize = 65536;
constexpr uint32_t kBioscallUniqueSlots = 2048;
constexpr size_t kBioscallReplyBuffer = 2u << 20;

uint64_t s_bioscall_seq = 0;
std::atomic<BiosCallEntry *> s_bioscall_ring{nullptr};
BiosCallSlot s_bioscall_unique[kBioscallUniqueSlots] = {};
uint32_t s_bioscall_unique_count = 0;

void count_unique_call(uint32_t table, uint32_t index) {
  const uint32_t start = ((table >> 2) ^ (index * 433u)) % kBioscallUniqueSlots;
  for (uint32_t k = 0; k < kBioscallUniqueSlots; ++k) {
    BiosCallSlot &s = s_bioscall_unique[(start + k) % kBioscallUniqueSlots];
    if (s.count != 0 && s.table == table && s.index == index) {
      ++s.count;
      return;
    }
    if (s.count == 0) {
      s = BiosCallSlot{table, index, 1};
      ++s_bioscall_unique_count;
      return;
    }
  }
}

}  // namespace

extern "C" {

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
  const uint64_t n = s_bioscall_seq++;
  if (BiosCallEntry *ring = lazy_ring(s_bioscall_ring, kBioscallRingSize))
    ring[n % kBioscallRingSize] = BiosCallEntry{n,
                                                table,
                                                index,
                                                func,
                                                a0,
                                                a1,
                                                a2,
                                                a3,
                                                ra,
                                                g_debug_current_func_addr,
                                                static_cast<uint32_t>(s_frame_count),
                                                static_cast<uint8_t>(psx_get_in_exception() ? 1 : 0)};
  count_unique_call(table, index);
}

uint64_t psx_bioscall_total(void) { return s_bioscall_seq; }

}  // extern "C"

void handle_bioscall_dump(const DebugRequest &req) {
  const int64_t tail = json_arg_int(req, "tail", 0);
  const int64_t index = json_arg_int(req, "index", -1);
  uint64_t table_arg = 0;
  const bool by_table = json_arg_num(req, "table", table_arg);
  const uint32_t table = static_cast<uint32_t>(table_arg);
  auto passes = [&](uint32_t t, uint32_t i) {
    return (index < 0 || i == static_cast<uint64_t>(index)) && (!by_table || t == table);
  };
  std::string out;
  if (!debug_reply_reserve(out, kBioscallReplyBuffer, req.id)) return;
  json_out::StringSink sink{out};
  json_out::Writer j(sink);
  const uint64_t total = s_bioscall_seq;
  if (tail > 0) {
    const uint64_t count = std::min<uint64_t>({static_cast<uint64_t>(tail), kBioscallRingSize, total});
    j.begin_object().field("id", req.id).field("ok", true).field("total", total).field("tail", static_cast<int>(count));
    j.key("entries").begin_array();
    const BiosCallEntry *ring = s_bioscall_ring.load();
    for (uint64_t s = total - count; ring && s < total && out.size() <= 2096640; ++s) {
      const BiosCallEntry &e = ring[s % kBioscallRingSize];
      if (!passes(e.table, e.index)) continue;
      j.begin_object().field("seq", e.seq).hex_field("table", e.table).field("index", e.index);
      j.hex_field("func", e.func).hex_field("a0", e.a0).hex_field("a1", e.a1).hex_field("a2", e.a2);
      j.hex_field("a3", e.a3).hex_field("ra", e.ra);
      j.hex_field("current_func", e.current_func).field("in_exc", e.in_exc).field("frame", e.frame).end_object();
    }
    j.end_array().end_object();
    out += "\n";
    debug_server_send_text(out.data(), out.size());
    return;
  }
  j.begin_object().field("id", req.id).field("ok", true).field("total", total);
  j.field("unique", static_cast<int>(s_bioscall_unique_count)).key("counts").begin_array();
  for (const BiosCallSlot &s : s_bioscall_unique) {
    if (out.size() > 2096896) break;
    if (s.count == 0 || !passes(s.table, s.index)) continue;
    j.begin_object().hex_field("table", s.table).field("index", s.index).field("count", s.count).end_object();
  }
  j.end_array().end_object();
  out += "\n";
  debug_server_send_text(out.data(), out.size());
}

void handle_guest_tty_dump(const DebugRequest &req) {
  const int64_t tail = json_arg_int(req, "tail", 4096);
  const uint64_t size = tail < 1 ? 0 : static_cast<uint64_t>(std::min<int64_t>(tail, 65536));
  std::vector<uint8_t> bytes;
  std::string out;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc &) {
    send_error(req.id, "oom");
    return;
  }
  uint64_t total = 0;
  const uint64_t got = psx_guest_tty_snapshot(size ? bytes.data() : nullptr, size, &total);
  if (!debug_reply_reserve(out, got * 2 + 128, req.id)) return;
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", req.id,
                      static_cast<unsigned long long>(total), static_cast<unsigned long long>(got));
  static const char kHex[] = "0123456789abcdef";
  for (uint64_t i = 0; i < got; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  out += "\"}\n";
  debug_server_send_text(out.data(), out.size());
}

void handle_bios_info(const DebugRequest &req) {
  const BiosImageInfo &b = psx_bios_image;
  const uint32_t loaded = memory_get_bios_checksum();
  std::string out;
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,",
                      req.id, json_escape(b.image_id ? b.image_id : "").c_str(),
                      json_escape(b.sha256 ? b.sha256 : "").c_str(), b.crc32, b.size);
  debug_reply_appendf(
      out,
      "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
      "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",",
      static_cast<int>(b.builtin), b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off, b.shell_entry_phys,
      b.deliver_event_ret);
  debug_reply_appendf(out, "\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n", b.image_wordsum,
                      loaded, b.image_wordsum == loaded ? 1 : 0);
  debug_server_send_text(out.data(), out.size());
}
