// Input exchange and delay-mode admission of the game session.
//
// Every seat samples its pad for wire tick T + D (D = the current input
// delay) while it simulates tick T, sends its recent inputs redundantly in
// INPUT datagrams (the "bundle") and confirms with INPUT_CONFIRM the hash of
// every complete input row it holds. Tick T is admitted only when every
// active seat's input for T is present and every other active seat has
// confirmed the same row hash. The rollback layer reads the same rings
// through the peek, tip and tick operations and bypasses admission.
//
// A row is one frame per seat in seat order; an inactive seat contributes a
// neutral frame (tick set, length 0, valid). Row hash: FNV-1a-32 over the
// tick (u32 little-endian) followed, per seat, by one byte min(length, 32),
// one zero byte and that many payload bytes. The pair of length bytes is the
// frame's u16 length in little-endian order, which is the same bytes for
// every length the codec accepts (at most 32).
//
// Nothing here allocates: rows, hashes and datagrams are built on the stack.
#include <cstring>

#include "core/le_bytes.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"

namespace {

constexpr uint32_t kInxSlotMask = TNET_SESS_SLOTS - 1;
constexpr uint32_t kInxPayloadMax = TNET_INPUT_PAYLOAD_MAX;
constexpr uint32_t kInxRowsMax = TNET_PROTO_INPUT_ROWS_MAX;
// An unchanged bundle is repeated after this long while admission stalls
// (the peers may lack it) ...
constexpr uint64_t kInxBundleRepeatMs = 8;
// ... and otherwise only as a keep-alive: while ticks are admitted every new
// tip sends a bundle, and each bundle reaches back to what the peers
// acknowledged, so repeating it sooner only costs bandwidth.
constexpr uint64_t kInxBundleKeepAliveMs = 250;
constexpr uint64_t kInxConfirmRepeatMs = 3;
// Recorded confirmations are repeated only once admission has stalled this
// long: a confirmation already on its way ends a shorter stall by itself.
constexpr uint64_t kInxConfirmStallMs = 8;
constexpr uint64_t kInxNoResend = ~uint64_t(0);
constexpr uint64_t kInxDelaySyncRepeatMs = 50;
// A bundle never reaches further back than this many ticks.
constexpr uint32_t kInxReachBack = 64;
constexpr uint32_t kInxRowHashBytes = 4 + TNET_SESS_SEATS * (2 + TNET_INPUT_PAYLOAD_MAX);

uint64_t inx_since(uint64_t now, uint64_t then) { return now >= then ? now - then : 0; }

// The frame a ring holds for exactly `tick`, or null.
const tnet_input_frame *inx_held(const tnet_ring &ring, uint32_t tick) {
  const tnet_input_frame &f = ring.slot[tick & kInxSlotMask];
  return f.valid && f.tick == tick ? &f : nullptr;
}

tnet_input_frame inx_neutral(uint32_t tick) {
  tnet_input_frame f{};
  f.tick = tick;
  f.valid = 1;
  return f;
}

// A clean frame for `tick`: length clamped to 32, bytes past it zero, valid.
tnet_input_frame inx_clean(uint32_t tick, const uint8_t *bytes, uint32_t length) {
  tnet_input_frame f{};
  f.tick = tick;
  f.length = static_cast<uint16_t>(length > kInxPayloadMax ? kInxPayloadMax : length);
  if (bytes && f.length) std::memcpy(f.payload, bytes, f.length);
  f.valid = 1;
  return f;
}

bool inx_running(const tnet_session *s) { return s->state == TNET_SESSION_RUNNING; }

bool inx_remote_seat(const tnet_session *s, uint32_t seat) {
  return seat < s->config.seat_count && seat != s->config.local_seat;
}

// One fresh local sample taken at simulation tick `sim`, not yet placed.
tnet_input_frame inx_sample(tnet_session *s, uint32_t sim) {
  tnet_input_frame raw{};
  if (s->host.sample_local) s->host.sample_local(sim, &raw, s->host.user);
  return inx_clean(0, raw.payload, raw.length);
}

// Stores `sample` for each of the `count` ticks from `first` on that the
// local ring lacks.
void inx_fill_local(tnet_session *s, uint32_t first, uint32_t count, tnet_input_frame sample) {
  for (uint32_t i = 0; i < count; ++i) {
    if (inx_held(s->local_ring, first + i)) continue;
    sample.tick = first + i;
    tnet_ring_store(&s->local_ring, &sample);
  }
}

bool inx_local_missing(const tnet_session *s, uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!inx_held(s->local_ring, first + i)) return true;
  return false;
}

// ---- Rows and their hash ----------------------------------------------------

// The row of `tick`; false when an active seat's frame is missing.
bool inx_build_row(const tnet_session *s, uint32_t tick, tnet_input_frame row[TNET_SESS_SEATS]) {
  for (uint32_t seat = 0; seat < s->config.seat_count && seat < TNET_SESS_SEATS; ++seat) {
    const tnet_input_frame *f = nullptr;
    if (seat == s->config.local_seat) {
      f = inx_held(s->local_ring, tick);
    } else if (tnet_sess_seat_active(s, seat)) {
      f = inx_held(s->seat_rings[seat], tick);
    } else {
      row[seat] = inx_neutral(tick);
      continue;
    }
    if (!f) return false;
    row[seat] = *f;
  }
  return true;
}

uint32_t inx_row_hash(uint32_t tick, const tnet_input_frame *row, uint32_t seats) {
  uint8_t bytes[kInxRowHashBytes];
  le_bytes::put32(bytes, tick);
  size_t n = 4;
  for (uint32_t seat = 0; seat < seats && seat < TNET_SESS_SEATS; ++seat) {
    const uint32_t len = row[seat].length > kInxPayloadMax ? kInxPayloadMax : row[seat].length;
    bytes[n++] = static_cast<uint8_t>(len);
    bytes[n++] = 0;
    std::memcpy(bytes + n, row[seat].payload, len);
    n += len;
  }
  return tnet_proto_checksum(bytes, n);
}

void inx_set_desync(tnet_session *s, uint32_t tick, uint32_t local_hash, uint32_t remote_hash) {
  s->desync = 1;
  s->desync_tick = tick;
  s->desync_local_hash = local_hash;
  s->desync_remote_hash = remote_hash;
}

// ---- Sending ----------------------------------------------------------------

void inx_send_confirm(tnet_session *s, uint32_t tick, uint32_t hash, uint64_t now) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  const int len = tnet_proto_encode_input_confirm(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                                  s->rb_epoch, tick, hash);
  tnet_sess_send(s, buf, len);
  s->confirm_sent_ms[tick & kInxSlotMask] = tnet_sess_stamp(now);
}

void inx_send_delay_sync(tnet_session *s, uint64_t now) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  const int len = tnet_proto_encode_delay_sync(buf, sizeof buf, s->config.magic, s->config.session_id,
                                               s->pending_delay, s->pending_delay_tick);
  tnet_sess_send(s, buf, len);
  s->last_delay_sync_ms = tnet_sess_stamp(now);
}

// First tick the bundle of `tip` carries: the redundancy window, extended
// back to what the peers have not acknowledged, never more than 64 ticks.
uint32_t inx_bundle_start(const tnet_session *s, uint32_t tip) {
  const uint32_t redundancy = s->config.input_redundancy ? s->config.input_redundancy : 1;
  const uint64_t width = s->delay < redundancy ? redundancy : uint64_t(s->delay) + 1;
  uint64_t start = uint64_t(tip) + 1 >= width ? uint64_t(tip) + 1 - width : 0;
  const bool far = uint64_t(tip) + 1 >= kInxReachBack + 1;  // tip - 63 exists
  uint64_t candidate = start;
  if (s->config.seat_count == 2) {
    if (s->peer_ack_tick < tip) {
      candidate = uint64_t(s->peer_ack_tick) + 1;
      if (uint64_t(s->peer_ack_tick) + kInxReachBack + 1 <= tip && far) candidate = tip - (kInxReachBack - 1);
    }
  } else {
    uint64_t lowest = uint64_t(tip) + 1;
    for (uint32_t seat = 0; seat < s->config.seat_count && seat < TNET_SESS_SEATS; ++seat) {
      if (!tnet_sess_seat_remote_active(s, seat)) continue;
      // The report "nothing contiguous yet" (0xFFFFFFFF) wraps to 0 here.
      const uint64_t want = s->seat_ack_valid[seat] ? uint32_t(s->seat_ack_tick[seat] + 1) : 0;
      if (want < lowest) lowest = want;
    }
    candidate = lowest;
    if (lowest + kInxReachBack <= tip && far) candidate = tip - (kInxReachBack - 1);
  }
  return static_cast<uint32_t>(candidate < start ? candidate : start);
}

void inx_send_rows(tnet_session *s, uint32_t header, const tnet_input_frame *rows, int count) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  int len;
  if (s->config.seat_count >= TNET_PROTO_ACKS_MIN) {
    len = tnet_proto_encode_input_acks(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                       s->rb_epoch, header, rows, count, s->contig_tick, s->config.seat_count);
  } else {
    len = tnet_proto_encode_input(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, s->rb_epoch,
                                  header, rows, count);
  }
  if (len < 0) return;
  tnet_sess_send(s, buf, len);
  ++s->input_sent;
}

void inx_bundle(tnet_session *s, uint64_t now, bool even_busy) {
  if (s->is_observer || !inx_running(s) || (s->busy && !even_busy) || s->input_send_suppress) return;
  const uint32_t tip = s->sim_tick + s->delay;
  if (s->bundle_sent && s->last_bundle_tip == tip) {
    const uint64_t every = s->stall_run ? kInxBundleRepeatMs : kInxBundleKeepAliveMs;
    if (inx_since(now, s->last_bundle_ms) < every) return;
  }
  const uint32_t start = inx_bundle_start(s, tip);
  const uint32_t next_seat = (uint32_t(s->config.local_seat) + 1) % s->config.seat_count;
  const uint32_t header = tnet_ring_highest_valid(&s->seat_rings[next_seat]);
  tnet_input_frame batch[TNET_PROTO_INPUT_ROWS_MAX];
  int count = 0;
  bool sent = false;
  for (uint32_t t = start, left = tip - start + 1; left; ++t, --left) {
    const tnet_input_frame *f = inx_held(s->local_ring, t);
    if (!f) continue;
    batch[count++] = *f;
    if (count == TNET_PROTO_INPUT_ROWS_MAX) {
      inx_send_rows(s, header, batch, count);
      count = 0;
      sent = true;
    }
  }
  if (count) {
    inx_send_rows(s, header, batch, count);
    sent = true;
  }
  if (sent) {
    s->last_bundle_ms = tnet_sess_stamp(now);
    s->last_bundle_tip = tip;
    s->bundle_sent = 1;
  }
}

// ---- Confirmations ----------------------------------------------------------

bool inx_local_confirmed(const tnet_session *s, uint32_t tick) {
  const uint32_t slot = tick & kInxSlotMask;
  return s->confirm_valid[slot] && s->confirm_tick[slot] == tick;
}

// Records the local hash of `tick` once its row is complete and checks it
// against the peers' confirmations; sends INPUT_CONFIRM for a new record,
// and again (more than 3 ms after the last send) when the tick is at or
// after `resend_from`. False when the row is incomplete or a peer confirmed
// another hash (the desync record is set, and our hash still goes out: a
// peer whose confirmation arrived first learns of the mismatch only from
// ours, and would otherwise wait for it for ever).
bool inx_prepare_confirm(tnet_session *s, uint32_t tick, uint64_t now, uint64_t resend_from) {
  tnet_input_frame row[TNET_SESS_SEATS];
  if (!inx_build_row(s, tick, row)) return false;
  const uint32_t hash = inx_row_hash(tick, row, s->config.seat_count);
  const uint32_t slot = tick & kInxSlotMask;
  const bool fresh = !inx_local_confirmed(s, tick) || s->confirm_hash[slot] != hash;
  s->confirm_tick[slot] = tick;
  s->confirm_hash[slot] = hash;
  s->confirm_valid[slot] = 1;
  bool differs = false;
  for (uint32_t seat = 0; seat < s->config.seat_count && seat < TNET_SESS_SEATS && !differs; ++seat) {
    if (!tnet_sess_seat_remote_active(s, seat)) continue;
    if (s->peer_confirm_valid[slot][seat] && s->peer_confirm_tick[slot][seat] == tick &&
        s->peer_confirm_hash[slot][seat] != hash) {
      inx_set_desync(s, tick, hash, s->peer_confirm_hash[slot][seat]);
      differs = true;
    }
  }
  const bool due = inx_since(now, s->confirm_sent_ms[slot]) > kInxConfirmRepeatMs;
  if (fresh || (due && (differs || tick >= resend_from))) inx_send_confirm(s, tick, hash, now);
  return !differs;
}

// The local slot holds `tick` and every remote active seat confirmed it with
// the same hash.
bool inx_confirms_agree(const tnet_session *s, uint32_t tick) {
  if (!inx_local_confirmed(s, tick)) return false;
  const uint32_t slot = tick & kInxSlotMask;
  for (uint32_t seat = 0; seat < s->config.seat_count && seat < TNET_SESS_SEATS; ++seat) {
    if (!tnet_sess_seat_remote_active(s, seat)) continue;
    if (!s->peer_confirm_valid[slot][seat] || s->peer_confirm_tick[slot][seat] != tick ||
        s->peer_confirm_hash[slot][seat] != s->confirm_hash[slot])
      return false;
  }
  return true;
}

// The first tick whose confirmation a peer may still wait for: every remote
// active seat has admitted the ticks before its input tip minus the delay
// (it samples tick T + delay while at T). The larger of the current and a
// pending delay keeps the guess low while a delay change is under way; a
// seat with no frames yet asks for everything.
uint64_t inx_peers_need_from(const tnet_session *s) {
  uint32_t lead = s->delay;
  if (s->delay_change_pending && s->pending_delay > lead) lead = s->pending_delay;
  uint64_t lowest = kInxNoResend;
  for (uint32_t seat = 0; seat < s->config.seat_count && seat < TNET_SESS_SEATS; ++seat) {
    if (!tnet_sess_seat_remote_active(s, seat)) continue;
    uint32_t tip = 0;
    const uint64_t open = tnet_session_remote_tip(s, seat, &tip) && tip > lead ? tip - lead : 0;
    if (open < lowest) lowest = open;
  }
  return lowest;
}

// Keeps the confirmations of the ticks around `tick` going: rows that became
// complete get their first INPUT_CONFIRM; recorded ones of ticks from
// `resend_from` on are repeated (see tnet_session_try_admit).
void inx_confirm_upkeep(tnet_session *s, uint32_t tick, uint64_t now, uint64_t resend_from) {
  const uint32_t span = uint32_t(s->delay) + s->config.input_redundancy;
  const uint32_t k = (span < 8 ? 8 : span > 56 ? 56 : span) + 8;
  const uint32_t first = tick >= k ? tick - k : 0;
  const uint64_t top = uint64_t(tick) + s->delay;
  const uint32_t last = top > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(top);
  for (uint32_t t = first;; ++t) {
    const uint32_t slot = t & kInxSlotMask;
    if (inx_local_confirmed(s, t)) {
      if (t >= resend_from && inx_since(now, s->confirm_sent_ms[slot]) > kInxConfirmRepeatMs)
        inx_send_confirm(s, t, s->confirm_hash[slot], now);
    } else {
      inx_prepare_confirm(s, t, now, resend_from);
    }
    if (t == last) break;
  }
}

// ---- Admission bookkeeping ----------------------------------------------------

uint32_t inx_clamp_ms(uint64_t ms) { return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms); }

int inx_stall(tnet_session *s, uint32_t code, uint64_t now) {
  s->last_admit_code = code;
  if (s->stall_run == 0) ++s->stall_episodes;
  ++s->stall_run;
  if (s->stall_start_ms == 0) s->stall_start_ms = tnet_sess_stamp(now);
  s->stall_ms = inx_clamp_ms(inx_since(now, s->stall_start_ms));
  if (s->stall_ms > s->max_stall_ms) s->max_stall_ms = s->stall_ms;
  return 0;
}

void inx_note_admission(tnet_session *s, uint64_t now) {
  s->stall_ms = s->stall_start_ms ? inx_clamp_ms(inx_since(now, s->stall_start_ms)) : 0;
  if (s->stall_ms > s->max_stall_ms) s->max_stall_ms = s->stall_ms;
  s->stall_start_ms = 0;
  s->last_admit_code = TNET_ADMIT_OK;
  s->stall_run = 0;
  ++s->admitted;
}

void inx_set_delay(tnet_session *s, uint8_t delay) {
  s->delay = delay;
  s->config.input_delay = delay;
}

void inx_clear_pending_delay(tnet_session *s) {
  s->delay_change_pending = 0;
  s->pending_delay = 0;
  s->pending_delay_tick = 0;
}

void inx_schedule_delay(tnet_session *s, uint8_t delay, uint32_t tick) {
  s->delay_change_pending = 1;
  s->pending_delay = delay;
  s->pending_delay_tick = tick;
}

// A pending change whose tick has been reached takes effect.
void inx_apply_due_delay(tnet_session *s) {
  if (!s->delay_change_pending || s->sim_tick < s->pending_delay_tick) return;
  inx_set_delay(s, s->pending_delay);
  inx_clear_pending_delay(s);
}

// Local frames for the admission of `tick`: the wire tick tick + delay, and
// any tick between that a delay increase left without a frame, all from one
// sample taken at `tick`. With delay 0 the frame is the tick's own.
void inx_sample_tip(tnet_session *s, uint32_t tick) {
  const uint32_t first = s->delay ? tick + 1 : tick;
  const uint32_t count = s->delay ? s->delay : 1;
  if (inx_local_missing(s, first, count)) inx_fill_local(s, first, count, inx_sample(s, tick));
}

}  // namespace

extern "C" {

// ---- Shared with the session's receive loop and pump ---------------------------

void tnet_sess_send_bundle(tnet_session *s, uint64_t now) {
  if (s) inx_bundle(s, now, false);
}

void tnet_sess_seed_delay_prefix(tnet_session *s) {
  if (!s || s->delay == 0) return;
  for (uint32_t t = 0; t < s->delay; ++t) {
    if (inx_held(s->local_ring, t)) continue;
    const tnet_input_frame f = inx_neutral(t);
    tnet_ring_store(&s->local_ring, &f);
  }
}

void tnet_sess_pump_confirms(tnet_session *s, uint64_t now) {
  // Confirmations otherwise go out only from tnet_session_try_admit. A caller
  // that holds back its admission attempts while it waits for the peers (the
  // starvation latch does, until the peer's inputs lead by the delay) would
  // never repeat a lost one, and the peer that waits for it stops sending new
  // inputs: both sides stall for good. So while an admission wait lasts, the
  // pump keeps the confirmation upkeep going with the same limits.
  if (!s || !inx_running(s) || s->busy || s->desync || s->stall_run == 0) return;
  if (s->last_admit_code < TNET_ADMIT_WAIT_LOCAL_INPUT || s->last_admit_code > TNET_ADMIT_WAIT_CONFIRM) return;
  if (inx_since(now, s->stall_start_ms) < kInxConfirmStallMs) return;
  inx_confirm_upkeep(s, s->sim_tick, now, inx_peers_need_from(s));
}

void tnet_sess_pump_delay_sync(tnet_session *s, uint64_t now) {
  if (!s || !s->delay_change_pending || !inx_running(s)) return;
  if (s->last_delay_sync_ms != 0 && inx_since(now, s->last_delay_sync_ms) < kInxDelaySyncRepeatMs) return;
  inx_send_delay_sync(s, now);
}

void tnet_sess_on_input(tnet_session *s, const tnet_msg *msg, uint64_t now) {
  if (!s || !msg || msg->wire_epoch != s->rb_epoch) return;
  const uint32_t seat = msg->sender_seat;
  if (!inx_remote_seat(s, seat) || seat >= TNET_SESS_SEATS) return;
  tnet_ring &ring = s->seat_rings[seat];
  const bool running = inx_running(s);
  const uint64_t sim = s->sim_tick;
  const uint64_t margin = uint64_t(s->config.input_redundancy) + 8;
  const uint64_t low = sim >= margin ? sim - margin : 0;
  const uint64_t high = sim + s->delay + margin;
  // The newest tick held (an empty ring counts as holding 0), looked up only
  // when a frame falls behind the window.
  uint32_t newest = 0;
  bool newest_known = false;
  const uint32_t rows = msg->row_count <= kInxRowsMax ? msg->row_count : kInxRowsMax;
  for (uint32_t i = 0; i < rows; ++i) {
    const tnet_input_frame &in = msg->rows[i];
    const uint32_t t = in.tick;
    if (running) {
      if (t > high) continue;
      // Behind the window only a frame newer than anything held, and never
      // more than 64 ticks behind once the match is past its first 64.
      if (t < low) {
        if (sim > kInxReachBack && sim - t > kInxReachBack) continue;
        if (!newest_known) newest = tnet_ring_highest_valid(&ring);
        newest_known = true;
        if (t <= newest) continue;
      }
    }
    if (inx_held(ring, t)) continue;  // a held tick is never replaced
    const tnet_input_frame f = inx_clean(t, in.payload, in.length);
    tnet_ring_store(&ring, &f);
    if (newest_known && t > newest) newest = t;
    s->arrival_tick[seat][t & kInxSlotMask] = t;
    s->arrival_ms[seat][t & kInxSlotMask] = tnet_sess_stamp(now);
  }
  const uint32_t seats = s->config.seat_count;
  if (seats >= 3) {
    uint32_t c = s->contig_tick[seat];
    for (uint32_t step = 0; step < TNET_SESS_SLOTS && inx_held(ring, c + 1); ++step) ++c;
    s->contig_tick[seat] = c;
  }
  if (seats == 2) {
    if (msg->ack_tick > s->peer_ack_tick) s->peer_ack_tick = msg->ack_tick;
  } else if (msg->ack_count == seats && tnet_sess_seat_active(s, seat) && s->config.local_seat < seats) {
    const uint32_t e = msg->acks[s->config.local_seat];
    const uint32_t held = s->seat_ack_tick[seat];
    if (!s->seat_ack_valid[seat] || (e != TNET_SESS_NONE && (held == TNET_SESS_NONE || e > held))) {
      s->seat_ack_tick[seat] = e;
      s->seat_ack_valid[seat] = 1;
    }
  }
}

void tnet_sess_on_input_confirm(tnet_session *s, const tnet_msg *msg) {
  if (!s || !msg || msg->wire_epoch != s->rb_epoch) return;
  const uint32_t seat = msg->sender_seat;
  // Our own seat's confirmation can only be ours: one naming it is not taken.
  if (!inx_remote_seat(s, seat) || seat >= TNET_SESS_SEATS) return;
  const uint32_t tick = msg->confirm_tick;
  const uint32_t slot = tick & kInxSlotMask;
  s->peer_confirm_tick[slot][seat] = tick;
  s->peer_confirm_hash[slot][seat] = msg->input_hash;
  s->peer_confirm_valid[slot][seat] = 1;
  if (tnet_sess_seat_active(s, seat) && inx_local_confirmed(s, tick) && s->confirm_hash[slot] != msg->input_hash)
    inx_set_desync(s, tick, s->confirm_hash[slot], msg->input_hash);
}

void tnet_sess_on_delay_sync(tnet_session *s, const tnet_msg *msg) {
  if (!s || !msg) return;
  const uint8_t delay = msg->new_delay;
  if (delay < TNET_SESS_DELAY_MIN || delay > TNET_SESS_DELAY_MAX) return;
  if (!inx_running(s) || s->sim_tick >= msg->apply_tick) {
    inx_set_delay(s, delay);
    inx_clear_pending_delay(s);
  } else {
    inx_schedule_delay(s, delay, msg->apply_tick);
  }
}

// ---- Admission ----------------------------------------------------------------

int tnet_session_try_admit(tnet_session *s, uint32_t tick) {
  if (!s) return 0;
  const uint64_t now = tnet_sess_now(s);
  if (!inx_running(s)) return inx_stall(s, TNET_ADMIT_NOT_RUNNING, now);
  if (s->busy) return inx_stall(s, TNET_ADMIT_STATE_XFER, now);
  if (tick != s->sim_tick) return inx_stall(s, TNET_ADMIT_SIM_MISMATCH, now);
  if (s->desync) return inx_stall(s, TNET_ADMIT_DESYNC, now);
  // Recorded confirmations are repeated only while a peer may be waiting for
  // one that was lost: after this admission has stalled for a while, and only
  // for ticks some peer has not admitted yet. (Repeating every recorded one
  // on every attempt costs a datagram per tick of the window per attempt.)
  // A peer stuck on a lost confirmation stops sending new inputs, so this
  // side stalls within delay + 1 ticks and repeats it.
  const bool stalled = s->stall_run != 0 && inx_since(now, s->stall_start_ms) >= kInxConfirmStallMs;
  const uint64_t resend_from = stalled ? inx_peers_need_from(s) : kInxNoResend;
  if (!s->is_observer) {
    inx_sample_tip(s, tick);
    inx_bundle(s, now, false);
  }
  inx_confirm_upkeep(s, tick, now, resend_from);
  if (!s->is_observer && !inx_held(s->local_ring, tick)) {
    inx_bundle(s, now, false);
    return inx_stall(s, TNET_ADMIT_WAIT_LOCAL_INPUT, now);
  }
  for (uint32_t seat = 0; seat < s->config.seat_count && seat < TNET_SESS_SEATS; ++seat) {
    if (!tnet_sess_seat_remote_active(s, seat) || inx_held(s->seat_rings[seat], tick)) continue;
    inx_bundle(s, now, false);
    return inx_stall(s, TNET_ADMIT_WAIT_REMOTE_INPUT, now);
  }
  tnet_input_frame row[TNET_SESS_SEATS];
  if (!inx_build_row(s, tick, row)) return inx_stall(s, TNET_ADMIT_WAIT_REMOTE_INPUT, now);
  const uint32_t hash = inx_row_hash(tick, row, s->config.seat_count);
  const bool prepared = inx_prepare_confirm(s, tick, now, resend_from);
  if (prepared && !s->desync) {
    const uint32_t recorded = s->confirm_hash[tick & kInxSlotMask];
    if (hash == recorded && inx_confirms_agree(s, tick)) {
      if (s->host.publish) s->host.publish(tick, row, s->config.seat_count, s->host.user);
      inx_note_admission(s, now);
      return 1;
    }
    if (hash == recorded) {
      inx_prepare_confirm(s, tick, now, resend_from);
      inx_bundle(s, now, false);
      return inx_stall(s, TNET_ADMIT_WAIT_CONFIRM, now);
    }
    inx_set_desync(s, tick, hash, recorded);
    return inx_stall(s, TNET_ADMIT_DESYNC, now);
  }
  return inx_stall(s, s->desync ? TNET_ADMIT_DESYNC : TNET_ADMIT_WAIT_CONFIRM, now);
}

void tnet_session_advance(tnet_session *s) {
  if (!s) return;
  ++s->sim_tick;
  inx_apply_due_delay(s);
}

void tnet_session_set_sim_tick(tnet_session *s, uint32_t tick) {
  if (!s) return;
  s->sim_tick = tick;
  inx_apply_due_delay(s);
}

uint32_t tnet_session_sim_tick(const tnet_session *s) { return s ? s->sim_tick : 0; }

uint32_t tnet_session_committed_delay(const tnet_session *s) { return s ? s->delay : 0; }

int tnet_session_request_delay_change(tnet_session *s, uint32_t new_delay) {
  if (!s || !inx_running(s)) return 0;
  const uint8_t delay = static_cast<uint8_t>(
      new_delay < TNET_SESS_DELAY_MIN ? TNET_SESS_DELAY_MIN : new_delay > TNET_SESS_DELAY_MAX ? TNET_SESS_DELAY_MAX
                                                                                               : new_delay);
  const uint32_t change_tick = s->sim_tick + 2u * s->delay + 8u;
  if (!s->delay_change_pending) {
    if (delay == s->delay) return 0;
    inx_schedule_delay(s, delay, change_tick);
  } else if (s->sim_tick >= s->pending_delay_tick || delay != s->pending_delay) {
    // Asking for the current delay while another is pending schedules the
    // current one, which cancels the change on every seat.
    inx_schedule_delay(s, delay, change_tick);
  }
  inx_send_delay_sync(s, tnet_sess_now(s));
  return 1;
}

int tnet_session_input_desync(const tnet_session *s, uint32_t *tick, uint32_t *local_hash, uint32_t *remote_hash) {
  if (!s || !s->desync) return 0;
  if (tick) *tick = s->desync_tick;
  if (local_hash) *local_hash = s->desync_local_hash;
  if (remote_hash) *remote_hash = s->desync_remote_hash;
  return 1;
}

int tnet_session_prepare_local_tip(tnet_session *s, uint32_t tick) {
  if (!s || !inx_running(s) || tick != s->sim_tick) return 0;
  const uint32_t count = uint32_t(s->delay) + 1;
  if (inx_local_missing(s, tick, count)) {
    const tnet_input_frame sample = s->host.sample_local ? inx_sample(s, tick) : inx_neutral(0);
    inx_fill_local(s, tick, count, sample);
  }
  inx_bundle(s, tnet_sess_now(s), false);
  return 1;
}

void tnet_session_prime_delay_inputs(tnet_session *s, const void *bytes, uint32_t length) {
  if (!s || !bytes || !inx_running(s) || length < 1 || length > TNET_INPUT_PAYLOAD_MAX) return;
  for (uint32_t i = 0; i < s->delay; ++i) {
    const tnet_input_frame f = inx_clean(s->sim_tick + i, static_cast<const uint8_t *>(bytes), length);
    tnet_ring_store(&s->local_ring, &f);
  }
  s->last_bundle_ms = 0;
  s->bundle_sent = 0;
  s->input_send_suppress = 0;
  inx_bundle(s, tnet_sess_now(s), true);
}

int tnet_session_peek_input(const tnet_session *s, uint32_t seat, uint32_t tick, tnet_input_frame *out) {
  if (!s || !out) return 0;
  if (seat == s->config.local_seat) return tnet_ring_get(&s->local_ring, tick, out);
  if (seat >= s->config.seat_count || seat >= TNET_SESS_SEATS) return 0;
  return tnet_ring_get(&s->seat_rings[seat], tick, out);
}

int tnet_session_peek_remote_input(const tnet_session *s, uint32_t seat, uint32_t tick, tnet_input_frame *out) {
  if (!s || !inx_remote_seat(s, seat) || seat >= TNET_SESS_SEATS) return 0;
  if (!tnet_sess_seat_active(s, seat)) {
    if (out) *out = inx_neutral(tick);
    return 1;
  }
  return tnet_ring_get(&s->seat_rings[seat], tick, out);
}

int tnet_session_remote_tip(const tnet_session *s, uint32_t seat, uint32_t *out) {
  if (!s || !tnet_sess_seat_remote_active(s, seat)) return 0;
  bool any = false;
  uint32_t best = 0;
  for (const tnet_input_frame &f : s->seat_rings[seat].slot) {
    if (!f.valid) continue;
    if (!any || f.tick > best) best = f.tick;
    any = true;
  }
  if (!any) return 0;
  if (out) *out = best;
  return 1;
}

uint32_t tnet_session_remote_arrival_age_ms(const tnet_session *s, uint32_t seat, uint32_t tick) {
  if (!s || !inx_remote_seat(s, seat) || seat >= TNET_SESS_SEATS) return TNET_SESS_NONE;
  const uint32_t slot = tick & kInxSlotMask;
  const uint64_t at = s->arrival_ms[seat][slot];
  if (at == 0 || s->arrival_tick[seat][slot] != tick) return TNET_SESS_NONE;
  const uint64_t age = inx_since(tnet_sess_now(s), at);
  return age >= TNET_SESS_NONE ? TNET_SESS_NONE - 1 : static_cast<uint32_t>(age);
}

void tnet_session_clear_remote_inputs(tnet_session *s) {
  if (!s) return;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) {
    if (seat != s->config.local_seat) tnet_ring_clear(&s->seat_rings[seat]);
    s->contig_tick[seat] = TNET_SESS_NONE;
    s->seat_ack_valid[seat] = 0;
  }
  s->peer_ack_tick = 0;
}

void tnet_session_hard_resync(tnet_session *s) {
  if (!s) return;
  tnet_ring_clear(&s->local_ring);
  for (tnet_ring &ring : s->seat_rings) tnet_ring_clear(&ring);
  std::memset(s->confirm_tick, 0, sizeof s->confirm_tick);
  std::memset(s->confirm_hash, 0, sizeof s->confirm_hash);
  std::memset(s->confirm_valid, 0, sizeof s->confirm_valid);
  std::memset(s->peer_confirm_tick, 0, sizeof s->peer_confirm_tick);
  std::memset(s->peer_confirm_hash, 0, sizeof s->peer_confirm_hash);
  std::memset(s->peer_confirm_valid, 0, sizeof s->peer_confirm_valid);
  std::memset(s->confirm_sent_ms, 0, sizeof s->confirm_sent_ms);
  s->desync = 0;
  s->desync_tick = 0;
  s->desync_local_hash = 0;
  s->desync_remote_hash = 0;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) {
    s->contig_tick[seat] = TNET_SESS_NONE;
    s->seat_ack_valid[seat] = 0;
  }
  s->bundle_sent = 0;
  s->sim_tick = 0;
  s->peer_ack_tick = 0;
  s->rb_epoch = static_cast<uint16_t>(s->rb_epoch + 1);
  tnet_sess_clear_rb_queues(s);
  s->rb_last_take_from = -1;
  s->input_send_suppress = 1;
  inx_clear_pending_delay(s);
}

void tnet_session_set_input_send_suppress(tnet_session *s, int flag) {
  if (s) s->input_send_suppress = flag ? 1 : 0;
}

void tnet_session_set_rb_peer_slot(tnet_session *s, int32_t seat) {
  if (s) s->rb_peer_slot = seat < 0 ? -1 : seat;
}

const char *tnet_admit_stall_name(uint32_t code) {
  static const char *const names[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                                      "desync", "wait_local_input", "wait_remote_input", "wait_confirm"};
  return code < sizeof names / sizeof names[0] ? names[code] : "unknown";
}

}  // extern "C"
