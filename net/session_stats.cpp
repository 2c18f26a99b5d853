// The game session seen from outside: liveness queries (BYE, silence, the
// grace before the first datagram), the read-only accessors and the
// statistics record tnet_session_get_stats fills.
#include <cstring>

#include "net/os.h"
#include "net/session.h"
#include "net/session_internal.h"

namespace {

constexpr uint64_t kStatsGraceMs = 90000;           // before the first datagram
constexpr uint64_t kStatsGraceFactor = 60;          // x the caller's time-out ...
constexpr uint64_t kStatsGraceFactorFloor = 90004;  // ... when that is at least this

uint64_t stats_library_now() {
  const int64_t t = tnet_os_monotonic_ms();
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// Milliseconds from `stamp` to `now`; 0 when the stamp lies ahead.
uint64_t stats_age(uint64_t now, uint64_t stamp) { return now > stamp ? now - stamp : 0; }

// Never heard from anyone: disconnected only after the grace since creation,
// and only while the handshake waits (hello) or the match runs.
bool stats_grace_expired(const tnet_session *s, uint64_t timeout_ms) {
  if (s->state != TNET_SESSION_HELLO && s->state != TNET_SESSION_RUNNING) return false;
  uint64_t grace = kStatsGraceMs;
  if (timeout_ms <= UINT64_MAX / kStatsGraceFactor) {
    const uint64_t scaled = timeout_ms * kStatsGraceFactor;
    if (scaled >= kStatsGraceFactorFloor) grace = scaled;
  } else {
    grace = UINT64_MAX;
  }
  return stats_age(stats_library_now(), s->created_ms) > grace;
}

int64_t stats_seat_age(const tnet_session *s, uint32_t seat, uint64_t now) {
  if (seat >= TNET_SESS_SEATS || seat >= s->config.seat_count || seat == s->config.local_seat) return -1;
  const uint64_t stamp = s->seat_rx_ms[seat];
  if (stamp == 0) return -1;
  const uint64_t age = stats_age(now, stamp);
  return age > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(age);
}

}  // namespace

extern "C" {

void tnet_session_get_stats(const tnet_session *s, tnet_session_stats *out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!s) return;
  const uint64_t now = tnet_sess_now(s);
  out->sim_tick = s->sim_tick;
  out->delay = s->delay;
  out->local_seat = s->config.local_seat;
  out->seat_count = s->config.seat_count;
  out->running = s->state == TNET_SESSION_RUNNING;
  out->bye_seen = s->bye_seen;
  out->admit_code = s->last_admit_code;
  out->stall_run = s->stall_run;
  out->admitted = s->admitted;
  out->stall_episodes = s->stall_episodes;
  out->stall_ms = s->stall_ms;
  out->max_stall_ms = s->max_stall_ms;
  out->desync = s->desync;
  out->desync_tick = s->desync_tick;
  out->desync_local_hash = s->desync_local_hash;
  out->desync_remote_hash = s->desync_remote_hash;
  out->ice_state = static_cast<uint32_t>(tnet_session_ice_state(s));
  tnet_sess_fill_xfer_stats(s, out);
  out->gone_mask = s->gone_mask;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) out->seat_rx_age_ms[seat] = stats_seat_age(s, seat, now);
  out->rx_count = s->rx_count;
  out->input_sent = s->input_sent;
  out->since_rx_ms = s->last_rx_ms ? stats_age(now, s->last_rx_ms) : 0;
  if (s->stall_start_ms && s->last_admit_code != TNET_ADMIT_OK) {
    const uint64_t live = stats_age(now, s->stall_start_ms);
    out->stall_ms = live > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(live);
    if (out->stall_ms > out->max_stall_ms) out->max_stall_ms = out->stall_ms;
  }
  bool any_remote = false;
  uint32_t tip = 0;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) {
    if (!tnet_sess_seat_remote_active(s, seat)) continue;
    for (const tnet_input_frame &f : s->seat_rings[seat].slot) {
      if (!f.valid) continue;
      any_remote = true;
      if (f.tick > tip) tip = f.tick;
    }
  }
  out->remote_tip = tip;
  out->remote_lead = any_remote ? static_cast<int32_t>(tip - s->sim_tick) : 0;
  tnet_sess_fill_ice_stats(s, out);
}

int tnet_session_is_running(const tnet_session *s) { return s && s->state == TNET_SESSION_RUNNING; }

int tnet_session_local_slot(const tnet_session *s) { return s ? s->config.local_seat : -1; }

int tnet_session_is_observer(const tnet_session *s) { return s && s->is_observer; }

int tnet_session_peer_disconnected(const tnet_session *s, uint64_t timeout_ms) {
  if (!s) return 0;
  if (s->bye_seen) return 1;
  if (timeout_ms == 0) return 0;
  if (s->last_rx_ms) {
    const uint64_t now = stats_library_now();
    return now >= s->last_rx_ms && now - s->last_rx_ms >= timeout_ms;
  }
  return stats_grace_expired(s, timeout_ms);
}

int tnet_session_peer_slot_disconnected(const tnet_session *s, uint32_t seat, uint64_t timeout_ms) {
  if (!s || seat >= TNET_SESS_SEATS || !tnet_sess_seat_remote_active(s, seat)) return 0;
  if (s->gone_mask & (1u << seat)) return 1;
  if (timeout_ms == 0) return 0;
  if (s->seat_rx_ms[seat]) {
    const uint64_t now = tnet_sess_now(s);
    return now >= s->seat_rx_ms[seat] && now - s->seat_rx_ms[seat] >= timeout_ms;
  }
  return stats_grace_expired(s, timeout_ms);
}

uint32_t tnet_session_disconnected_peers(const tnet_session *s, uint64_t timeout_ms) {
  if (!s) return 0;
  uint32_t mask = 0;
  const uint32_t seats =
      s->config.seat_count < TNET_SESS_SEATS ? uint32_t{s->config.seat_count} : uint32_t{TNET_SESS_SEATS};
  for (uint32_t seat = 0; seat < seats; ++seat) {
    if (tnet_session_peer_slot_disconnected(s, seat, timeout_ms)) mask |= 1u << seat;
  }
  return mask;
}

int tnet_session_peer_gone(const tnet_session *s, uint32_t seat) {
  if (!s || seat >= TNET_SESS_SEATS || seat >= s->config.seat_count || seat == s->config.local_seat) return 0;
  return (s->gone_mask >> seat) & 1u;
}

uint32_t tnet_session_peer_gone_mask(const tnet_session *s) { return s ? s->gone_mask : 0; }

int64_t tnet_session_peer_rx_age_ms(const tnet_session *s, uint32_t seat) {
  return s ? stats_seat_age(s, seat, tnet_sess_now(s)) : -1;
}

void tnet_session_touch_peer_liveness(tnet_session *s) {
  if (!s) return;
  const uint64_t now = tnet_sess_stamp(tnet_sess_now(s));
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) {
    if (tnet_sess_seat_remote_active(s, seat) && !(s->gone_mask & (1u << seat))) s->seat_rx_ms[seat] = now;
  }
  if (!s->bye_seen) s->last_rx_ms = now;
}

}  // extern "C"
