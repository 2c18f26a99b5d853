// Guest cycle profile. The hook runs on the emulation thread from the device
// service and the commands run there too: no locks. The ring is allocated
// when the profile is installed with a non-zero period.
#include "debug/guest_cycle_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/cycles.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "debug/client_files.h"
#include "debug/debug_server.h"
#include "debug/lazy_ring.h"
#include "debug/server_commands.h"
#include "modules/overlay_loader.h"

using kelvantor::debug::lazy_ring;

extern "C" uint32_t g_psx_last_block;

namespace {

constexpr uint32_t kMask = kGuestCycleProfileCapacity - 1;
constexpr uint32_t kTableSlots = 16384;

std::atomic<GuestCycleSample *> s_gcp{nullptr};
uint64_t s_total = 0;
uint32_t s_period = 0;

const GuestCycleSample *sample_at(uint64_t n) {
  GuestCycleSample *ring = s_gcp.load(std::memory_order_relaxed);
  if (!ring || n >= s_total || s_total - n > kGuestCycleProfileCapacity) return nullptr;
  return &ring[n & kMask];
}

uint32_t key_of(const GuestCycleSample &s, char key) {
  switch (key) {
    case 'r': return s.ra;
    case 'n': return s.native;
    case 'b': return s.block;
    case 'd': return s.disp;
    default: return s.fn;
  }
}

}  // namespace

void guest_cycle_profile_reset_for_tests() {
  s_total = 0;
  s_period = 0;
  psx_cycle_sample_period = 0;
  psx_cycle_sample_hook = nullptr;
}

extern "C" {

void guest_cycle_profile_install(void) {
  uint32_t period = static_cast<uint32_t>(env_ull_prefix_or("PSX_GCP_PERIOD", 4096, 0));
  s_period = period;
  if (period != 0 && !lazy_ring(s_gcp, kGuestCycleProfileCapacity)) period = 0;
  psx_cycle_sample_period = period;
  psx_cycle_sample_hook = gcp_record;
}

void gcp_record(uint64_t cycle, uint32_t weight) {
  GuestCycleSample *ring = s_gcp.load(std::memory_order_relaxed);
  if (!ring) return;
  GuestCycleSample &s = ring[s_total & kMask];
  s.cycle = cycle;
  s.frame = static_cast<uint32_t>(s_frame_count);
  s.block = g_psx_last_block;
  s.fn = g_psx_last_fn_entry;
  s.ra = debug_cpu_ptr ? debug_guest_ra() : 0;
  s.native = overlay_loader_native_inprogress();
  s.disp = g_debug_current_func_addr;
  s.weight = weight;
  s.phase = static_cast<uint8_t>(psx_exec_phase());
  s.flags = psx_get_in_exception() ? 1 : 0;
  ++s_total;
}

uint32_t guest_cycle_profile_period(void) { return s_period; }
uint64_t guest_cycle_profile_total(void) { return s_total; }
uint32_t guest_cycle_profile_capacity(void) { return kGuestCycleProfileCapacity; }
uint64_t guest_cycle_profile_oldest(void) {
  return s_total > kGuestCycleProfileCapacity ? s_total - kGuestCycleProfileCapacity : 0;
}

int guest_cycle_profile_get(uint64_t n, GuestCycleSample *out) {
  const GuestCycleSample *s = sample_at(n);
  if (!s || !out) return 0;
  *out = *s;
  return 1;
}

int guest_cycle_profile_write_csv(const char *path, uint32_t frame_lo, uint32_t frame_hi, uint64_t *rows,
                                  uint64_t *weight) {
  std::FILE *f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return 0;
  uint64_t n_rows = 0, n_weight = 0;
  std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
  for (uint64_t n = guest_cycle_profile_oldest(); n < s_total; ++n) {
    const GuestCycleSample *s = sample_at(n);
    if (!s || s->frame < frame_lo || s->frame > frame_hi) continue;
    std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", static_cast<unsigned long long>(n),
                 static_cast<unsigned long long>(s->cycle), s->frame, s->weight, s->phase, s->flags, s->block, s->fn,
                 s->ra, s->native, s->disp);
    ++n_rows;
    n_weight += s->weight;
  }
  std::fclose(f);
  if (rows) *rows = n_rows;
  if (weight) *weight = n_weight;
  return 1;
}

void starvation_watchdog_heartbeat(void) {}
void starvation_ring_reset(void) {}
void starvation_ring_dump(void) {}
uint64_t starvation_ring_total(void) { return 0; }
int starvation_ring_get(uint64_t, void *) { return 0; }

}  // extern "C"

void handle_gcp_ring(const DebugRequest &req) {
  const int64_t lo_arg = json_arg_int(req, "frame_lo", 0);
  const int64_t hi_arg = json_arg_int(req, "frame_hi", -1);
  const uint32_t frame_lo = lo_arg < 0 ? 0 : static_cast<uint32_t>(lo_arg);
  const uint32_t frame_hi = hi_arg < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(hi_arg);
  std::string path, key;
  json_get_str(req, "path", path, 512);
  json_get_str(req, "key", key, 16);
  const int64_t top = std::clamp<int64_t>(json_arg_int(req, "top", 32), 1, 256);

  GuestCycleSample oldest{}, newest{};
  if (s_total) {
    guest_cycle_profile_get(guest_cycle_profile_oldest(), &oldest);
    guest_cycle_profile_get(s_total - 1, &newest);
  }
  char head[512];
  std::snprintf(head, sizeof head,
                "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                req.id, s_period, static_cast<unsigned long long>(s_total), kGuestCycleProfileCapacity, oldest.frame,
                newest.frame, static_cast<unsigned long long>(oldest.cycle),
                static_cast<unsigned long long>(newest.cycle));
  if (!path.empty()) {
    const std::string file = client_file_path(req, path, ClientFileUse::write);
    if (file.empty()) return;
    uint64_t rows = 0, weight = 0;
    const int wrote = guest_cycle_profile_write_csv(file.c_str(), frame_lo, frame_hi, &rows, &weight);
    client_file_written(file);
    if (!wrote) {
      send_error(req.id, "cannot open path");
      return;
    }
    debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", head, static_cast<unsigned long long>(rows),
                          static_cast<unsigned long long>(weight));
    return;
  }
  if (key.empty()) {
    debug_server_send_fmt("{%s}", head);
    return;
  }
  std::unique_ptr<uint32_t[]> addr(new (std::nothrow) uint32_t[kTableSlots]());
  std::unique_ptr<uint64_t[]> wsum(new (std::nothrow) uint64_t[kTableSlots]());
  std::unique_ptr<uint8_t[]> used(new (std::nothrow) uint8_t[kTableSlots]());
  std::string out;
  if (!addr || !wsum || !used) {
    send_error(req.id, "oom");
    return;
  }
  if (!debug_reply_reserve(out, static_cast<size_t>(top) * 96 + 1024, req.id)) return;
  uint64_t rows = 0, total_weight = 0, drops = 0;
  for (uint64_t n = guest_cycle_profile_oldest(); n < s_total; ++n) {
    const GuestCycleSample *s = sample_at(n);
    if (!s || s->frame < frame_lo || s->frame > frame_hi) continue;
    ++rows;
    total_weight += s->weight;
    const uint32_t v = key_of(*s, key[0]);
    const uint32_t h = (v >> 2) * 14769u;
    bool placed = false;
    for (uint32_t k = 0; k < 64 && !placed; ++k) {
      const uint32_t slot = (h + k) & (kTableSlots - 1);
      if (used[slot] && addr[slot] == v) {
        wsum[slot] += s->weight;
        placed = true;
      } else if (!used[slot]) {
        used[slot] = 1;
        addr[slot] = v;
        wsum[slot] = s->weight;
        placed = true;
      }
    }
    if (!placed) drops += s->weight;
  }
  debug_reply_appendf(out, "{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", head,
                      json_escape(key).c_str(), static_cast<unsigned long long>(rows),
                      static_cast<unsigned long long>(total_weight), static_cast<unsigned long long>(drops));
  for (int64_t i = 0; i < top; ++i) {
    int best = -1;
    for (uint32_t k = 0; k < kTableSlots; ++k)
      if (used[k] && (best < 0 || wsum[k] > wsum[best])) best = static_cast<int>(k);
    if (best < 0) break;
    debug_reply_appendf(out, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", i ? "," : "", addr[best],
                        static_cast<unsigned long long>(wsum[best]),
                        total_weight ? static_cast<double>(wsum[best]) / static_cast<double>(total_weight) : 0.0);
    used[best] = 0;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void handle_starv_ring(const DebugRequest &req) {
  // The ring holds nothing in this build; the arguments are read for their
  // bounds only.
  (void)std::clamp<int64_t>(json_arg_int(req, "count", 128), 1, 2048);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[]}", req.id,
                        static_cast<unsigned long long>(starvation_ring_total()), 0);
}
