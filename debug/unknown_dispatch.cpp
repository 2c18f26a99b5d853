// Unknown-dispatch recorder: every jump to a guest address with no code is
// kept in a ring (allocated on the first miss) and counted in a table of
// distinct targets. Runs on the emulation thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/frame_counter.h"
#include "debug/debug_server.h"
#include "debug/machine_trace_hooks.h"
#include "debug/recorders.h"
#include "debug/server_commands.h"

namespace {

struct UnknownDispatchEntry {
  uint64_t seq;
  uint32_t addr, phys, ra, a0, a1, frame;
};
struct UniqueSlot {
  uint32_t phys;
  uint64_t count;
};

constexpr uint32_t kRingSize = 65536;
constexpr uint32_t kUniqueSlots = 1024;
constexpr size_t kReplyBuffer = 2u << 20;

uint64_t s_unknown_seq = 0;
UnknownDispatchEntry *s_unknown_ring = nullptr;
UniqueSlot s_unknown_unique[kUniqueSlots] = {};
uint32_t s_unknown_unique_count = 0;

void count_unique(uint32_t phys) {
  const uint32_t start = (phys >> 2) & (kUniqueSlots - 1);
  for (uint32_t k = 0; k < kUniqueSlots; ++k) {
    UniqueSlot &s = s_unknown_unique[(start + k) & (kUniqueSlots - 1)];
    if (s.phys == phys) {
      ++s.count;
      return;
    }
    if (s.phys == 0) {
      s.phys = phys;
      s.count = 1;
      ++s_unknown_unique_count;
      return;
    }
  }
}

}  // namespace

extern "C" {

void debug_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  if (!s_unknown_ring) {
    s_unknown_ring = static_cast<UnknownDispatchEntry *>(std::calloc(kRingSize, sizeof(UnknownDispatchEntry)));
  }
  const uint64_t n = s_unknown_seq++;
  if (s_unknown_ring)
    s_unknown_ring[n % kRingSize] =
        UnknownDispatchEntry{n, addr, phys, ra, a0, a1, static_cast<uint32_t>(s_frame_count)};
  count_unique(phys);
}

uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

int crash_trace_unknown_get(uint64_t seq, uint32_t out[6]) {
  if (!s_unknown_ring || !out || seq >= s_unknown_seq || s_unknown_seq - seq > kRingSize) return 0;
  const UnknownDispatchEntry &e = s_unknown_ring[seq % kRingSize];
  const uint32_t words[6] = {e.addr, e.phys, e.ra, e.a0, e.a1, e.frame};
  for (int i = 0; i < 6; ++i) out[i] = words[i];
  return 1;
}
int crash_trace_unknown_unique_count(void) { return static_cast<int>(s_unknown_unique_count); }

}  // extern "C"

void handle_unknown_dispatch_log(const DebugRequest &req) {
  std::string out;
  if (!debug_reply_reserve(out, kReplyBuffer, req.id)) return;
  const uint64_t total = s_unknown_seq;
  const int64_t tail = json_arg_int(req, "tail", 0);
  if (tail > 0) {
    const uint64_t shown = std::min<uint64_t>({static_cast<uint64_t>(std::min<int64_t>(tail, kRingSize)), total});
    debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", req.id,
                        static_cast<unsigned long long>(total), static_cast<int>(s_unknown_unique_count),
                        static_cast<int>(shown));
    bool first = true;
    for (uint64_t s = total - shown; s < total && s_unknown_ring && out.size() < 2096897; ++s) {
      const UnknownDispatchEntry &e = s_unknown_ring[s % kRingSize];
      debug_reply_appendf(out,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                          "\"a1\":\"0x%08X\",\"frame\":%u}",
                          first ? "" : ",", static_cast<unsigned long long>(e.seq), e.addr, e.phys, e.ra, e.a0, e.a1,
                          e.frame);
      first = false;
    }
    out += "]}\n";
    debug_server_send_text(out.data(), out.size());
    return;
  }
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", req.id,
                      static_cast<unsigned long long>(total), static_cast<int>(s_unknown_unique_count));
  for (int i = 0; i < 200 && out.size() <= 2097024; ++i) {
    int best = -1;
    for (uint32_t k = 0; k < kUniqueSlots; ++k)
      if (s_unknown_unique[k].phys != 0 && s_unknown_unique[k].count > 0 &&
          (best < 0 || s_unknown_unique[k].count > s_unknown_unique[best].count))
        best = static_cast<int>(k);
    if (best < 0) break;
    debug_reply_appendf(out, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", s_unknown_unique[best].phys,
                        static_cast<unsigned long long>(s_unknown_unique[best].count));
    s_unknown_unique[best].count = 0;
  }
  // Rebuild the distinct table from the records still in the ring.
  for (UniqueSlot &s : s_unknown_unique) s = UniqueSlot{0, 0};
  s_unknown_unique_count = 0;
  const uint64_t kept = std::min<uint64_t>(total, kRingSize);
  for (uint64_t s = total - kept; s < total && s_unknown_ring; ++s) count_unique(s_unknown_ring[s % kRingSize].phys);
  out += "]}\n";
  debug_server_send_text(out.data(), out.size());
}
