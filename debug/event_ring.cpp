// The event ring: an always-on record of interrupt, DMA and device-event
// activity, each stamped with the guest cycle, the last store's PC, the
// compiled function, the interrupt registers and the execution mode. The
// 65,536 records are allocated on the first record.
#include "debug/event_ring.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/cycles.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "debug/client_files.h"
#include "debug/debug_server.h"
#include "debug/debug_util.h"
#include "debug/machine_trace_hooks.h"
#include "debug/server_commands.h"
#include "modules/overlay_loader.h"

namespace {

constexpr uint64_t kRecords = 65536;
constexpr int kLine = 512;

struct EventRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t pc, func, ovl, istat, imask, aux;
  uint16_t kind;
  uint8_t mode;
  uint8_t detail;
};

std::unique_ptr<EventRecord[], FreeDeleter> s_event_ring;
uint64_t s_event_seq = 0;

const char *kind_name(uint16_t kind) {
  static const char *const kinds[] = {"IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                      "DMA_DONE",    "MODE",     "DMA_SCHED",   "ENQ",          "DEQ"};
  return kind >= 1 && kind <= 10 ? kinds[kind - 1] : "NONE";
}

const char *mode_name(uint8_t mode) {
  static const char *const modes[] = {"STATIC", "NATIVE_OVERLAY", "INTERP"};
  return mode >= 1 && mode <= 3 ? modes[mode - 1] : "UNKNOWN";
}

int format_record(char *out, const EventRecord &r) {
  return std::snprintf(
      out, kLine,
      "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
      "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
      static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), kind_name(r.kind),
      mode_name(r.mode), r.pc, r.func, r.ovl, r.istat, r.imask, r.detail, r.aux);
}

const EventRecord &record_of(uint64_t seq) { return s_event_ring[seq % kRecords]; }

}  // namespace

extern "C" {

void debug_event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux) {
  if (!s_event_ring) {
    s_event_ring.reset(static_cast<EventRecord *>(std::calloc(kRecords, sizeof(EventRecord))));
    if (!s_event_ring) return;
  }
  EventRecord &r = s_event_ring[s_event_seq % kRecords];
  r.seq = s_event_seq++;
  r.cycle = psx_get_cycle_count();
  r.pc = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.ovl = overlay_loader_get_inprogress();
  r.istat = i_stat;
  r.imask = i_mask;
  r.aux = aux;
  r.kind = static_cast<uint16_t>(kind);
  r.detail = static_cast<uint8_t>(detail);
  r.mode = r.ovl ? 2 : g_dirty_interp_active ? 3 : 1;
}

void event_ring_clear(void) {
  s_event_seq = 0;
  if (s_event_ring) std::memset(s_event_ring.get(), 0, kRecords * sizeof(EventRecord));
}

uint64_t event_ring_total(void) { return s_event_seq; }

int event_ring_dump_stream(std::FILE *f) {
  if (!f) return -1;
  const uint64_t total = s_event_seq;
  const uint64_t count = total < kRecords ? total : kRecords;
  std::fputc('[', f);
  char line[kLine];
  for (uint64_t seq = total - count; seq < total; ++seq) {
    format_record(line, record_of(seq));
    std::fprintf(f, "%s%s", seq == total - count ? "" : ",\n", line);
  }
  std::fputs("]\n", f);
  return std::ferror(f) ? -1 : static_cast<int>(count);
}

int event_ring_dump_file(const char *path) {
  std::FILE *f = std::fopen(path ? path : "event_ring.json", "w");
  if (!f) return -1;
  const int n = event_ring_dump_stream(f);
  if (std::fclose(f) != 0) return -1;
  return n;
}

int event_ring_dump_json(char *buf, int size, int n) {
  if (!buf || size <= 0) return 0;
  if (n <= 0) n = 256;
  const uint64_t total = s_event_seq;
  const uint64_t retained = total < kRecords ? total : kRecords;
  const uint64_t want = static_cast<uint64_t>(n) < retained ? static_cast<uint64_t>(n) : retained;
  int len = std::snprintf(buf, static_cast<size_t>(size), "{\"total\":%llu,\"events\":[",
                          static_cast<unsigned long long>(total));
  char line[kLine];
  bool first = true;
  for (uint64_t seq = total - want; seq < total && len < size - 600; ++seq) {
    format_record(line, record_of(seq));
    len += std::snprintf(buf + len, static_cast<size_t>(size - len), "%s%s", first ? "" : ",", line);
    first = false;
  }
  len += std::snprintf(buf + len, static_cast<size_t>(size > len ? size - len : 0), "]}");
  return len;
}

}  // extern "C"

void handle_event_ring_dump(const DebugRequest &req) {
  std::string path = "event_ring.json";
  json_get_str(req, "path", path, 256);
  const std::string file = client_file_path(req, path, ClientFileUse::write);
  if (file.empty()) return;
  const int n = event_ring_dump_file(file.c_str());
  client_file_written(file);
  if (n < 0) {
    send_error(req.id, "event_ring file open failed");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", req.id, json_escape(path).c_str(),
                        n);
}

void handle_event_ring_tail(const DebugRequest &req) {
  int64_t n = json_arg_int(req, "n", 64);
  if (n < 2) n = 1;
  if (n > 4000) n = 4000;
  std::string buf;
  try {
    buf.resize(static_cast<size_t>(n) * 256 + 512);
  } catch (const std::bad_alloc &) {
    send_error(req.id, "alloc failed");
    return;
  }
  const int head = std::snprintf(buf.data(), buf.size(), "{\"id\":%d,\"ok\":true,\"ring\":", req.id);
  const int body =
      event_ring_dump_json(buf.data() + head, static_cast<int>(buf.size()) - head - 2, static_cast<int>(n));
  buf.resize(static_cast<size_t>(head + body));
  buf += '}';
  debug_server_send_text(buf.data(), buf.size());
}

void handle_event_ring_clear(const DebugRequest &req) {
  event_ring_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", req.id);
}
