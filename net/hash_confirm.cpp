// Hash confirmation (per-tick local and peer digests, the resolved-through
// tick, multi-seat collection, mismatch peeking, gap healing) and the
// baseline quorum of one episode epoch.
#include "net/hash_confirm.h"

#include <cstring>

namespace {

constexpr uint32_t kRingMask = TNET_HC_RING - 1;
constexpr uint32_t kLastTick = 0xFFFFFFFFu;

bool hc_holds(const tnet_hc_entry &e, uint32_t tick) { return e.present && e.tick == tick; }

// The next tick to confirm; false when the tracker is resolved through the
// last tick and there is none.
bool hc_next_tick(const tnet_hc &hc, uint32_t *next) {
  if (!hc.primed) {
    *next = 0;
    return true;
  }
  if (hc.resolved_through == kLastTick) return false;
  *next = hc.resolved_through + 1;
  return true;
}

bool hc_qualifies(const tnet_hc &hc, uint32_t tick) {
  const uint32_t slot = tick & kRingMask;
  const tnet_hc_entry &l = hc.local[slot];
  const tnet_hc_entry &p = hc.peer[slot];
  return hc_holds(l, tick) && hc_holds(p, tick) && l.digest == p.digest && !hc.collect[slot].disagree;
}

void hc_advance(tnet_hc &hc) {
  uint32_t n = 0;
  if (!hc_next_tick(hc, &n) || !hc_qualifies(hc, n)) return;
  // Every qualifying tick holds its own ring entry, so this walks at most
  // one ring's worth of ticks.
  while (n + 1 != 0 && hc_qualifies(hc, n + 1)) ++n;
  hc.resolved_through = n;
  hc.primed = 1;
}

void hc_clear_keep_mask(tnet_hc &hc) {
  const uint32_t mask = hc.peer_mask;
  std::memset(&hc, 0, sizeof hc);
  hc.peer_mask = mask;
}

uint32_t quorum_reporting(const tnet_rb_quorum &q) { return q.expected & q.arrived & 0xFFu; }

int lowest_seat(uint32_t mask) {
  for (int s = 0; s < 8; ++s)
    if (mask & (1u << s)) return s;
  return -1;
}

}  // namespace

extern "C" {

void tnet_hc_reset(tnet_hc *hc) {
  if (hc) hc_clear_keep_mask(*hc);
}

void tnet_hc_prime_after(tnet_hc *hc, uint32_t tick) {
  if (!hc) return;
  hc_clear_keep_mask(*hc);
  hc->resolved_through = tick;
  hc->primed = 1;
}

void tnet_hc_set_peer_mask(tnet_hc *hc, uint32_t mask) {
  if (hc) hc->peer_mask = mask & 0xFFu;
}

uint32_t tnet_hc_peer_mask(const tnet_hc *hc) { return hc ? hc->peer_mask & 0xFFu : 0; }

void tnet_hc_note_local(tnet_hc *hc, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  hc->local[tick & kRingMask] = tnet_hc_entry{tick, digest, 1};
  hc_advance(*hc);
}

void tnet_hc_note_peer(tnet_hc *hc, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  const uint32_t slot = tick & kRingMask;
  hc->peer[slot] = tnet_hc_entry{tick, digest, 1};
  hc->collect[slot].disagree = 0;
  hc_advance(*hc);
}

void tnet_hc_note_peer_from(tnet_hc *hc, int seat, uint32_t tick, uint32_t digest) {
  if (!hc || seat < 0 || seat > 7) return;
  const uint32_t mask = hc->peer_mask & 0xFFu;
  if (mask == 0) {
    tnet_hc_note_peer(hc, tick, digest);
    return;
  }
  if (!(mask & (1u << seat))) return;
  const uint32_t slot = tick & kRingMask;
  tnet_hc_collect &c = hc->collect[slot];
  if (c.tick != tick || c.arrived == 0) {
    c.tick = tick;
    c.arrived = 0;
    c.disagree = 0;
    if (hc->peer[slot].tick != tick) hc->peer[slot].present = 0;
  }
  c.seat_digest[seat] = digest;
  c.arrived = static_cast<uint8_t>(c.arrived | (1u << seat));
  if ((c.arrived & mask) != mask) return;
  const uint32_t combined = c.seat_digest[lowest_seat(mask)];
  uint8_t differs = 0;
  for (int s = 0; s < 8; ++s)
    if ((mask & (1u << s)) && c.seat_digest[s] != combined) differs = 1;
  c.disagree = differs;
  hc->peer[slot] = tnet_hc_entry{tick, combined, 1};
  hc_advance(*hc);
}

uint32_t tnet_hc_resolved_through(const tnet_hc *hc) { return hc && hc->primed ? hc->resolved_through : 0; }

bool tnet_hc_confirm_through(const tnet_hc *hc, uint32_t tick) {
  return hc && hc->primed && hc->resolved_through >= tick;
}

int tnet_hc_local_digest(const tnet_hc *hc, uint32_t tick, uint32_t *out) {
  if (!hc || !hc_holds(hc->local[tick & kRingMask], tick)) return 0;
  if (out) *out = hc->local[tick & kRingMask].digest;
  return 1;
}

int tnet_hc_peer_digest(const tnet_hc *hc, uint32_t tick, uint32_t *out) {
  if (!hc || !hc_holds(hc->peer[tick & kRingMask], tick)) return 0;
  if (out) *out = hc->peer[tick & kRingMask].digest;
  return 1;
}

int tnet_hc_peek_mismatch(const tnet_hc *hc, uint32_t *out_tick, uint32_t *out_local, uint32_t *out_peer) {
  uint32_t n = 0;
  if (!hc || !hc_next_tick(*hc, &n)) return 0;
  const uint32_t slot = n & kRingMask;
  const tnet_hc_entry &l = hc->local[slot];
  const tnet_hc_entry &p = hc->peer[slot];
  if (!hc_holds(l, n) || !hc_holds(p, n)) return 0;
  const tnet_hc_collect &c = hc->collect[slot];
  if (l.digest == p.digest && !c.disagree) return 0;
  uint32_t peer = p.digest;
  if (c.disagree) {
    const uint32_t mask = hc->peer_mask & 0xFFu;
    for (int s = 0; s < 8; ++s) {
      if ((mask & (1u << s)) && c.seat_digest[s] != l.digest) {
        peer = c.seat_digest[s];
        break;
      }
    }
  }
  if (out_tick) *out_tick = n;
  if (out_local) *out_local = l.digest;
  if (out_peer) *out_peer = peer;
  return 1;
}

int tnet_hc_heal_stale_gap(tnet_hc *hc) {
  // Not primed yet, the next tick is 0: a lost peer digest of the very first
  // tick would otherwise keep the tracker from ever confirming anything.
  uint32_t next = 0;
  if (!hc || !hc_next_tick(*hc, &next)) return 0;
  if (hc_holds(hc->local[next & kRingMask], next) || hc_holds(hc->peer[next & kRingMask], next)) return 0;
  bool found = false;
  uint32_t highest = 0;
  for (uint32_t slot = 0; slot < TNET_HC_RING; ++slot) {
    const tnet_hc_entry &l = hc->local[slot];
    const tnet_hc_entry &p = hc->peer[slot];
    if (!l.present || !p.present || l.tick != p.tick || l.tick < next) continue;
    if (l.digest != p.digest || hc->collect[slot].disagree) return 0;
    if (!found || l.tick > highest) highest = l.tick;
    found = true;
  }
  if (!found) return 0;
  hc->resolved_through = highest;
  hc->primed = 1;
  return 1;
}

void tnet_rb_quorum_reset(tnet_rb_quorum *q, uint32_t expected_mask, uint32_t epoch) {
  if (!q) return;
  std::memset(q, 0, sizeof *q);
  q->expected = expected_mask & 0xFFu;
  q->epoch = epoch;
}

int tnet_rb_quorum_note(tnet_rb_quorum *q, int seat, uint32_t epoch, const uint32_t parts[TNET_RB_QUORUM_PARTS],
                        bool ready) {
  if (!q || seat < 0 || seat > 7 || epoch != q->epoch || !(q->expected & (1u << seat))) return 0;
  for (int i = 0; i < TNET_RB_QUORUM_PARTS; ++i) q->parts[seat][i] = parts ? parts[i] : 0;
  q->arrived |= 1u << seat;
  if (ready) q->ready |= 1u << seat;
  return 1;
}

uint32_t tnet_rb_quorum_missing(const tnet_rb_quorum *q) { return q ? q->expected & ~q->arrived & 0xFFu : 0; }

uint32_t tnet_rb_quorum_not_ready(const tnet_rb_quorum *q) { return q ? q->expected & ~q->ready & 0xFFu : 0; }

bool tnet_rb_quorum_complete(const tnet_rb_quorum *q) { return q && tnet_rb_quorum_missing(q) == 0; }

bool tnet_rb_quorum_all_ready(const tnet_rb_quorum *q) { return q && tnet_rb_quorum_not_ready(q) == 0; }

bool tnet_rb_quorum_view(const tnet_rb_quorum *q, const uint32_t local_parts[TNET_RB_QUORUM_PARTS],
                         uint32_t out_parts[TNET_RB_QUORUM_PARTS], int *out_differing) {
  if (out_differing) *out_differing = -1;
  if (out_parts) std::memset(out_parts, 0, sizeof(uint32_t) * TNET_RB_QUORUM_PARTS);
  if (!q) return false;
  const uint32_t reporting = quorum_reporting(*q);
  const int ref = lowest_seat(reporting);
  if (ref < 0) return false;
  int differing = -1;
  for (int i = 0; i < TNET_RB_QUORUM_PARTS && differing < 0; ++i) {
    for (int s = ref + 1; s < 8; ++s) {
      if ((reporting & (1u << s)) && q->parts[s][i] != q->parts[ref][i]) {
        differing = s;
        break;
      }
    }
  }
  if (out_parts) {
    for (int i = 0; i < TNET_RB_QUORUM_PARTS; ++i) {
      uint32_t value = q->parts[ref][i];
      if (local_parts) {
        bool all_agree = true;
        for (int s = ref + 1; s < 8; ++s)
          if ((reporting & (1u << s)) && q->parts[s][i] != q->parts[ref][i]) all_agree = false;
        if (!all_agree) {
          for (int s = 7; s >= ref; --s) {
            if ((reporting & (1u << s)) && q->parts[s][i] != local_parts[i]) {
              value = q->parts[s][i];
              break;
            }
          }
        }
      }
      out_parts[i] = value;
    }
  }
  if (out_differing) *out_differing = differing;
  return differing < 0;
}

int tnet_rb_quorum_sole_seat(uint32_t mask) {
  if (mask == 0 || (mask & ~0xFFu) || (mask & (mask - 1))) return -1;
  return lowest_seat(mask);
}

}  // extern "C"
