// Turbo loads: speed divisor, instant rate, warm routes and the post-restore
// boost of the CD-ROM controller.
#include "cdrom/cdrom_turbo.h"

#include <cstdio>
#include <cstdlib>

#include "cdrom/cdrom_audio.h"
#include "cdrom/cdrom_internal.h"
#include "core/env.h"
#include "devices/dma.h"

namespace cdrom_internal {

int32_t g_game_divisor = 1;

namespace {

constexpr int kMaxRoutes = 16;
constexpr int kMaxRouteLbas = 64;
constexpr int32_t kMaxRate = 4096;
constexpr uint32_t kDelayFloor = 500;
constexpr int32_t kBoostVblanks = 180;
constexpr uint32_t kBoostCap = 4096;

struct WarmRoute {
  int32_t arm_lba;
  int32_t lbas[kMaxRouteLbas];
  int32_t count;
  int32_t rate;
};

WarmRoute s_warm_routes[kMaxRoutes];
int32_t s_warm_routes_count = 0;

struct WarmTracker {
  uint8_t configured;
  int32_t enabled;
  uint8_t armed;
  int32_t armed_lba;
  uint8_t active;
  int32_t active_index;
  int32_t next;
  int32_t last_lba;
  uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};

WarmTracker s_warm;
int32_t s_savestate_cd_boost_vblanks = 0;

void clear_tracker() {
  s_warm.armed = 0;
  s_warm.armed_lba = -1;
  s_warm.active = 0;
  s_warm.active_index = -1;
  s_warm.next = 0;
  s_warm.last_lba = -1;
}

int32_t clamp_rate(int32_t r) { return r < 1 ? 1 : (r > kMaxRate ? kMaxRate : r); }

uint32_t per_frame_delay(int32_t rate) {
  const uint32_t v = kFrameCycles / uint32_t(clamp_rate(rate));
  return v < kDelayFloor ? kDelayFloor : v;
}

bool probe_on() {
  static const bool on = env_flag_starts_with_one("PSX_POST_LOAD_PROBE");
  return on;
}

bool non_xa_read() { return cd.reading && !xa.stream_active && !(cd.mode_reg & 0x40); }

// Cuts every pending delay to the boost cap from now.
void apply_boost_caps(bool log) {
  const uint64_t t = now();
  const uint64_t limit = t + kBoostCap;
  if (cd.pending.active && cd.pending.due > limit) {
    if (log)
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", cd.pending.cmd,
                   int(cd.pending.due - t > 0x7FFFFFFF ? 0x7FFFFFFF : cd.pending.due - t), int(kBoostCap));
    cd.pending.due = limit;
  }
  if (non_xa_read() && cd.read_delay > int32_t(kBoostCap)) {
    if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", cd.read_delay, int(kBoostCap));
    cd.read_delay = int32_t(kBoostCap);
    cd.timing_next_due = limit;
  }
  if (cd.irq_present_due != 0 && cd.irq_present_due > limit) cd.irq_present_due = limit;
}

}  // namespace

uint32_t scaled_delay(uint32_t cycles) {
  if (xa.stream_active) return cycles;
  const int32_t d = g_disc_speed_divisor;
  uint32_t v = cycles;
  if (d > 0) v = cycles / uint32_t(d);
  else if (d == 0) v = kFrameCycles / uint32_t(clamp_rate(g_instant_max_per_frame));
  return v < kDelayFloor ? kDelayFloor : v;
}

uint32_t data_read_delay(uint32_t cycles) {
  if (xa.stream_active || (cd.mode_reg & 0x48)) return cycles;
  if (s_warm.active) return per_frame_delay(s_warm_routes[s_warm.active_index].rate);
  return scaled_delay(cycles);
}

bool warm_route_active() { return s_warm.active != 0; }

void warm_route_disarm() { clear_tracker(); }

bool guest_behind() { return cd.pending_dataready || (cd.irq_flag != 0 && !dma_cdrom_transfer_active()); }

bool warm_route_waiting() { return s_warm.active && guest_behind(); }

void warm_route_note_sector() {
  if (s_warm.active) ++s_warm.sectors;
}

void note_consumer_wait(uint32_t cycles) {
  ++s_warm.consumer_waits;
  s_warm.consumer_wait_cycles += cycles;
}

void consumer_wait_stats(uint64_t *waits, uint64_t *cycles) {
  if (waits) *waits = s_warm.consumer_waits;
  if (cycles) *cycles = s_warm.consumer_wait_cycles;
}

void warm_route_on_setloc(int32_t lba) {
  if (!s_warm.configured || !s_warm.enabled) return;
  for (int i = 0; i < s_warm_routes_count; ++i) {
    if (s_warm_routes[i].arm_lba != lba) continue;
    clear_tracker();
    s_warm.armed = 1;
    s_warm.armed_lba = lba;
    s_warm.last_lba = lba;
    return;
  }
  if (s_warm.active) {
    const WarmRoute &r = s_warm_routes[s_warm.active_index];
    if (lba == s_warm.last_lba) return;
    if (s_warm.next < r.count && r.lbas[s_warm.next] == lba) {
      s_warm.last_lba = lba;
      ++s_warm.next;
      return;
    }
    clear_tracker();
    ++s_warm.mismatches;
    return;
  }
  if (!s_warm.armed) return;
  for (int i = 0; i < s_warm_routes_count; ++i) {
    const WarmRoute &r = s_warm_routes[i];
    if (r.arm_lba != s_warm.armed_lba || r.lbas[0] != lba) continue;
    clear_tracker();
    s_warm.active = 1;
    s_warm.active_index = i;
    s_warm.next = 1;
    s_warm.last_lba = lba;
    ++s_warm.matches;
    return;
  }
  clear_tracker();
  ++s_warm.mismatches;
}

void turbo_reset() {
  g_disc_speed_divisor = 1;
  s_warm_routes_count = 0;
  s_warm = WarmTracker{};
  clear_tracker();
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

int cdrom_get_speed(void) { return g_disc_speed_divisor; }
void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor < 0 ? 1 : divisor; }
int cdrom_get_game_speed(void) { return g_game_divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor < 0 ? 1 : divisor; }
void cdrom_notify_game_started(void) { g_disc_speed_divisor = g_game_divisor; }

int cdrom_set_instant_rate(int rate) {
  const int v = rate < 2 ? 1 : rate;
  g_instant_max_per_frame = clamp_rate(v);
  return v;
}

int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

int cdrom_register_warm_route(int32_t arm_lba, const int32_t *lbas, int count, int rate) {
  if (s_warm_routes_count >= kMaxRoutes || count < 1 || count > kMaxRouteLbas || arm_lba < 0 || !lbas) return 0;
  WarmRoute &r = s_warm_routes[s_warm_routes_count++];
  r = WarmRoute{};
  r.arm_lba = arm_lba;
  for (int i = 0; i < count; ++i) r.lbas[i] = lbas[i];
  r.count = count;
  r.rate = clamp_rate(rate);
  s_warm.configured = 1;
  s_warm.enabled = 1;
  clear_tracker();
  return 1;
}

int cdrom_warm_route_set_enabled(int enabled) {
  s_warm.enabled = enabled ? 1 : 0;
  if (!enabled) clear_tracker();
  return s_warm.enabled;
}

void cdrom_warm_route_stats_json(char *buffer, int size) {
  if (!buffer || size <= 0) return;
  const WarmRoute *r =
      s_warm.active ? &s_warm_routes[s_warm.active_index] : (s_warm_routes_count > 0 ? &s_warm_routes[0] : nullptr);
  std::snprintf(buffer, size_t(size),
                "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                int(s_warm.configured), s_warm.enabled, int(s_warm.armed), int(s_warm.active), s_warm_routes_count,
                s_warm.active ? s_warm.active_index : -1, r ? r->arm_lba : -1, r ? r->count : 0, s_warm.next,
                r ? r->rate : 0, static_cast<unsigned long long>(s_warm.matches),
                static_cast<unsigned long long>(s_warm.mismatches), static_cast<unsigned long long>(s_warm.sectors),
                static_cast<unsigned long long>(s_warm.consumer_waits),
                static_cast<unsigned long long>(s_warm.consumer_wait_cycles));
}

void cdrom_accelerate_after_savestate(void) {
  s_savestate_cd_boost_vblanks = kBoostVblanks;
  const bool log = probe_on();
  apply_boost_caps(log);
  if (log)
    std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, int(kBoostCap));
}

void cdrom_savestate_boost_vblank(void) {
  if (s_savestate_cd_boost_vblanks <= 0) return;
  apply_boost_caps(false);
  --s_savestate_cd_boost_vblanks;
}

int cdrom_savestate_cd_wait_active(void) {
  if (s_savestate_cd_boost_vblanks <= 0) return 0;
  return (cd.pending.active && cd.pending.due > now()) || non_xa_read() ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

void cdrom_resync_deadlines_after_restore(void) {
  if (cd.reading && cd.read_delay > 0) cd.timing_next_due = now() + uint64_t(cd.read_delay);
  else if (!cd.reading) cd.timing_next_due = 0;
  cd.lid = LidState{};
  cd.lid_irq_pending = 0;
}

}  // extern "C"
