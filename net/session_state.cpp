// State transfer of the game session: one blob of up to 8 MiB at a time
// between the host and the guests, and the probe that lets the host skip a
// transfer the guests already hold.
//
// The sender keeps, per receiver, the bytes acknowledged contiguously from 0
// and a timer; it sends chunks from a cursor up to a window beyond the
// slowest receiver's acknowledgement, and on a time-out goes back to that
// receiver's acknowledgement. The receiver keeps a bit per chunk, so chunks
// that overtook a lost one need not be sent again, and acknowledges the
// contiguous count. It acknowledges the whole size only once the blob's
// FNV-1a-32 matches the announced checksum; a blob that arrived whole but
// wrong (a bit flipped on the way under a recomputed datagram checksum) is
// forgotten and acknowledged as 0, which the sender takes as that receiver's
// restart. So the sender never reports complete before every receiver
// checked the bytes.
//
// Chunks sit at multiples of 1120 and carry exactly min(1120, size - offset)
// bytes; anything else is dropped. Kind 5 travels from a guest to the host,
// every other kind only from seat 0 to the guests. A receive slot is
// allocated only after these checks passed, one per sending seat.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "net/transport.h"

namespace {

constexpr uint32_t kXfChunk = TNET_SESS_CHUNK;
constexpr uint32_t kXfBlobMax = TNET_SESS_BLOB_MAX;
constexpr uint32_t kXfLastChunk = (kXfBlobMax + kXfChunk - 1) / kXfChunk - 1;  // 7489
constexpr uint8_t kXfKinds = 7;
constexpr uint32_t kXfUdpWindow = 262144;
constexpr uint32_t kXfUdpChunks = 128;
constexpr uint32_t kXfUdpTimeoutMs = 40;
constexpr uint32_t kXfIceWindowMin = 32768;
constexpr uint32_t kXfIceWindowMax = 262144;
constexpr uint32_t kXfIceChunksMin = 16;
constexpr uint32_t kXfIceChunksMax = 64;
constexpr uint32_t kXfIceTimeoutMs = 80;
constexpr uint32_t kXfIceTimeoutMax = 180;
constexpr uint32_t kXfIceTimeoutFloor = 40;
constexpr uint32_t kXfShrinkWindowFloor = 8192;
constexpr uint32_t kXfShrinkChunksFloor = 4;
constexpr uint32_t kXfGrowWindow = 8192;
constexpr uint32_t kXfGrowChunks = 2;
constexpr uint64_t kXfLogEveryMs = 500;
constexpr uint64_t kXfAckEveryMs = 3;      // UDP: acknowledgements more than this apart
constexpr uint64_t kXfDupAckEveryMs = 20;  // a finished transfer's re-acknowledgement
constexpr uint64_t kXfProbeEveryMs = 8;
constexpr uint64_t kXfHasEveryMs = 50;

uint64_t xf_since(uint64_t now, uint64_t then) { return now >= then ? now - then : 0; }

bool xf_ice(const tnet_session *s) {
  return s->transport.kind == TNET_TRANSPORT_ICE || s->transport.kind == TNET_TRANSPORT_ICE_HUB;
}

uint32_t xf_clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- Datagrams ------------------------------------------------------------------

void xf_send_begin(tnet_session *s) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_sess_send(s, buf,
                 tnet_proto_encode_state_begin(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                               s->tx_kind, s->tx_aux, s->tx_id, s->tx_size, s->tx_checksum));
}

void xf_send_chunk(tnet_session *s, uint32_t offset, uint32_t length) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_sess_send(s, buf,
                 tnet_proto_encode_state_chunk(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                               s->tx_id, offset, s->tx_data + offset, length));
}

void xf_send_ack(tnet_session *s, uint32_t id, uint32_t bytes) {
  tnet_sess_rx_slot *slot = nullptr;
  for (tnet_sess_rx_slot &r : s->rx)
    if (r.active && r.id == id) slot = &r;
  if (slot) slot->acked = bytes;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_sess_send(
      s, buf,
      tnet_proto_encode_state_ack(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, id, bytes));
}

void xf_send_probe(tnet_session *s) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_sess_send(s, buf,
                 tnet_proto_encode_state_probe_ex(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                                  s->probe_kind, s->probe_aux, s->probe_size, s->probe_digest,
                                                  static_cast<uint8_t>(s->probe_replied & 0xFF)));
}

void xf_send_probe_reply(tnet_session *s, uint32_t has) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_sess_send(s, buf,
                 tnet_proto_encode_state_probe_reply(
                     buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, s->probe_kind, s->probe_aux,
                     static_cast<uint8_t>(has ? 1 : 0), s->probe_size, s->probe_digest));
}

void xf_send_probe_done(tnet_session *s, uint8_t kind, uint8_t aux, uint32_t size, uint32_t digest) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_sess_send(s, buf,
                 tnet_proto_encode_state_probe_done(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                    s->wire_slot, kind, aux, size, digest));
}

// ---- Records ----------------------------------------------------------------------

// The seats a blob of `kind` goes to.
uint32_t xf_default_receivers(const tnet_session *s, uint8_t kind) {
  if (kind == TNET_STATE_KIND_GUEST) return 1u;
  if (s->rb_peer_slot >= 0) {
    const uint32_t only = static_cast<uint32_t>(s->rb_peer_slot);
    return tnet_sess_seat_remote_active(s, only) ? 1u << only : 0u;
  }
  uint32_t mask = 0;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat)
    if (tnet_sess_seat_remote_active(s, seat)) mask |= 1u << seat;
  return mask;
}

bool xf_is_receiver(const tnet_session *s, uint32_t seat) {
  return seat < TNET_SESS_SEATS && ((s->tx_receivers >> seat) & 1u);
}

// The smallest acknowledgement over the receivers (the size when none).
uint32_t xf_low(const tnet_session *s) {
  uint32_t low = s->tx_size;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat)
    if (xf_is_receiver(s, seat) && s->tx_acked[seat] < low) low = s->tx_acked[seat];
  return low;
}

uint32_t xf_done_mask(const tnet_session *s) {
  uint32_t mask = 0;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat)
    if (xf_is_receiver(s, seat) && s->tx_acked[seat] >= s->tx_size) mask |= 1u << seat;
  return mask;
}

void xf_clear_outgoing(tnet_session *s) {
  std::free(s->tx_data);
  s->tx_data = nullptr;
  s->tx_active = 0;
  s->tx_complete = 0;
  s->tx_kind = 0;
  s->tx_aux = 0;
  s->tx_id = 0;
  s->tx_size = 0;
  s->tx_checksum = 0;
  s->tx_receivers = 0;
  std::memset(s->tx_acked, 0, sizeof s->tx_acked);
  std::memset(s->tx_timer_ms, 0, sizeof s->tx_timer_ms);
  s->tx_cursor = 0;
  s->tx_begin_ms = 0;
  s->tx_log_ms = 0;
  s->tx_logged_acked = 0;
  s->tx_started_ms = 0;
  s->tx_window = 0;
  s->tx_chunks = 0;
  s->tx_timeout_ms = 0;
  if (s->taken_slot == TNET_STATE_TAKEN_OUTGOING) s->taken_slot = -1;
}

// Frees an incoming slot; a completed one marks its seat's last transfer done.
void xf_release_slot(tnet_session *s, uint32_t seat) {
  tnet_sess_rx_slot &slot = s->rx[seat];
  if (slot.active && slot.complete && s->rx_last[seat].id == slot.id) s->rx_last[seat].done = 1;
  std::free(slot.data);
  std::memset(&slot, 0, sizeof slot);
  if (s->taken_slot == static_cast<int32_t>(seat)) s->taken_slot = -1;
}

void xf_clear_probe(tnet_session *s) {
  s->probe_active = 0;
  s->probe_mine = 0;
  s->probe_mask = 0;
  s->probe_replied = 0;
  s->probe_has = 0;
  s->probe_reply_due = 0;
  s->probe_answer = 0;
  s->probe_kind = 0;
  s->probe_aux = 0;
  s->probe_size = 0;
  s->probe_digest = 0;
  s->probe_sent_ms = 0;
  s->probe_wait_done = 0;
}

bool xf_probe_unanswered(const tnet_session *s) {
  return s->probe_active && s->probe_mine && (s->probe_mask & ~s->probe_replied) != 0;
}

bool xf_busy(const tnet_session *s) {
  if (s->probe_active && s->probe_size != 0) {
    if (xf_probe_unanswered(s)) return true;
    if (!s->probe_mine && (s->probe_reply_due || s->probe_wait_done)) return true;
  }
  if (s->tx_active && !s->tx_complete) return true;
  for (const tnet_sess_rx_slot &slot : s->rx)
    if (slot.active && !slot.complete) return true;
  return false;
}

void xf_recompute_busy(tnet_session *s) { s->busy = xf_busy(s) ? 1u : 0u; }

bool xf_probe_matches(const tnet_session *s, const tnet_msg *m) {
  return m->state_kind == s->probe_kind && m->state_slot == s->probe_aux && m->state_size == s->probe_size &&
         m->state_digest == s->probe_digest;
}

// ---- Sender -------------------------------------------------------------------------

void xf_apply_window_settings(tnet_session *s) {
  if (xf_ice(s)) {
    s->tx_window = xf_clamp(s->learned_window, kXfIceWindowMin, kXfIceWindowMax);
    s->tx_chunks = xf_clamp(s->learned_chunks, kXfIceChunksMin, kXfIceChunksMax);
    s->tx_timeout_ms = kXfIceTimeoutMs;
  } else {
    s->tx_window = kXfUdpWindow;
    s->tx_chunks = kXfUdpChunks;
    s->tx_timeout_ms = kXfUdpTimeoutMs;
  }
}

void xf_check_complete(tnet_session *s) {
  if (!s->tx_active || s->tx_complete) return;
  if (xf_low(s) < s->tx_size) return;
  s->tx_complete = 1;
  if (xf_ice(s)) {
    if (s->tx_window > s->learned_window) s->learned_window = s->tx_window;
    if (s->tx_chunks > s->learned_chunks) s->learned_chunks = s->tx_chunks;
  }
}

void xf_progress_line(tnet_session *s, uint32_t low, uint64_t now) {
  if (low == s->tx_logged_acked && s->tx_log_ms != 0 && xf_since(now, s->tx_log_ms) < kXfLogEveryMs) return;
  const uint64_t elapsed = xf_since(now, s->tx_started_ms);
  const uint64_t rate = elapsed ? uint64_t(low) * 1000u / elapsed / 1024u : 0;
  char tail[64] = "";
  int receivers = 0;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) receivers += xf_is_receiver(s, seat) ? 1 : 0;
  if (receivers > 1) {
    const uint32_t done = xf_done_mask(s);
    std::snprintf(tail, sizeof tail, " rcv_done=%d/%d mask=0x%02x", __builtin_popcount(done), receivers,
                  s->tx_receivers);
  }
  std::fprintf(stderr, "tnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n", s->tx_id,
               unsigned(s->tx_kind), low, s->tx_size, static_cast<unsigned>(rate), s->tx_window, s->tx_chunks,
               s->tx_timeout_ms, xf_ice(s) ? " (ice)" : "", tail);
  s->tx_logged_acked = low;
  s->tx_log_ms = tnet_sess_stamp(now);
}

void xf_drive(tnet_session *s, uint64_t now) {
  if (!s->tx_active || s->tx_complete || !s->tx_data) return;
  if (s->tx_window == 0 || s->tx_chunks == 0) xf_apply_window_settings(s);
  const bool ice = xf_ice(s);
  const uint64_t base = ice ? kXfIceTimeoutMs : kXfUdpTimeoutMs;
  bool any_zero = false;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat)
    if (xf_is_receiver(s, seat) && s->tx_acked[seat] == 0) any_zero = true;
  if (any_zero && (s->tx_begin_ms == 0 || xf_since(now, s->tx_begin_ms) >= base)) {
    xf_send_begin(s);
    s->tx_begin_ms = tnet_sess_stamp(now);
  }
  const uint32_t low = xf_low(s);
  if (low < s->tx_size) {
    const uint64_t timeout = s->tx_timeout_ms ? s->tx_timeout_ms : base;
    bool loss = false;
    for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) {
      if (!xf_is_receiver(s, seat) || s->tx_acked[seat] >= s->tx_size) continue;
      const uint64_t since = s->tx_timer_ms[seat] ? s->tx_timer_ms[seat] : s->tx_started_ms;
      if (xf_since(now, since) < timeout) continue;
      const uint32_t acked = s->tx_acked[seat];
      if (s->tx_cursor > acked || acked == low) loss = true;
      if (s->tx_cursor > acked) s->tx_cursor = acked;
      s->tx_timer_ms[seat] = tnet_sess_stamp(now);
    }
    if (loss && ice) {
      s->tx_window = s->tx_window >= 2 * kXfShrinkWindowFloor ? s->tx_window / 2 : kXfShrinkWindowFloor;
      s->tx_chunks = s->tx_chunks >= 2 * kXfShrinkChunksFloor ? s->tx_chunks / 2 : kXfShrinkChunksFloor;
      s->tx_timeout_ms = s->tx_timeout_ms + 20 < kXfIceTimeoutMax ? s->tx_timeout_ms + 20 : kXfIceTimeoutMax;
      // Remembered for the next transfer; 0 means nothing learned yet.
      if (s->learned_window == 0 || s->tx_window < s->learned_window) s->learned_window = s->tx_window;
      if (s->learned_chunks == 0 || s->tx_chunks < s->learned_chunks) s->learned_chunks = s->tx_chunks;
    }
    if (s->tx_cursor < low) s->tx_cursor = low;
    const uint64_t reach = uint64_t(low) + s->tx_window;
    const uint32_t limit = reach < s->tx_size ? static_cast<uint32_t>(reach) : s->tx_size;
    for (uint32_t sent = 0; s->tx_cursor < limit && sent < s->tx_chunks; ++sent) {
      const uint32_t left = s->tx_size - s->tx_cursor;
      const uint32_t length = left < kXfChunk ? left : kXfChunk;
      xf_send_chunk(s, s->tx_cursor, length);
      s->tx_cursor += length;
    }
    xf_progress_line(s, low, now);
  }
  xf_check_complete(s);
}

void xf_on_ack(tnet_session *s, const tnet_msg *m, uint32_t seat, uint64_t now) {
  if (!s->tx_active || m->transfer_id != s->tx_id || !xf_is_receiver(s, seat)) return;
  const uint32_t value = m->acked_bytes < s->tx_size ? m->acked_bytes : s->tx_size;
  uint32_t &held = s->tx_acked[seat];
  if (value == 0) {
    // The receiver's check failed and it starts again: the one way an
    // acknowledgement goes down. A receiver that acknowledged everything has
    // checked the bytes; a late 0 from it is stale.
    if (held == 0 || held >= s->tx_size) return;
    held = 0;
    s->tx_timer_ms[seat] = tnet_sess_stamp(now);
    s->tx_cursor = 0;
    return;
  }
  if (value <= held) return;
  const uint32_t old_low = xf_low(s);
  held = value;
  s->tx_timer_ms[seat] = tnet_sess_stamp(now);
  if (xf_ice(s) && xf_low(s) > old_low) {
    s->tx_window = s->tx_window + kXfGrowWindow < kXfIceWindowMax ? s->tx_window + kXfGrowWindow : kXfIceWindowMax;
    s->tx_chunks = s->tx_chunks + kXfGrowChunks < kXfIceChunksMax ? s->tx_chunks + kXfGrowChunks : kXfIceChunksMax;
    s->tx_timeout_ms = s->tx_timeout_ms > kXfIceTimeoutFloor + 5 ? s->tx_timeout_ms - 5 : kXfIceTimeoutFloor;
  }
  xf_check_complete(s);
}

// ---- Receiver -----------------------------------------------------------------------

// What a slot acknowledges: the whole size only once checked.
uint32_t xf_slot_ack(const tnet_sess_rx_slot &slot) {
  if (slot.complete) return slot.size;
  return slot.received < slot.size ? slot.received : 0;
}

bool xf_role_fits(const tnet_session *s, uint8_t kind, uint32_t sender) {
  if (kind >= kXfKinds) return false;
  if (kind == TNET_STATE_KIND_GUEST) return s->is_host && sender != 0;
  return !s->is_host && sender == 0;
}

void xf_on_begin(tnet_session *s, const tnet_msg *m, uint32_t sender, uint64_t now) {
  if (sender >= TNET_SESS_SEATS || sender == s->wire_slot) return;
  if (!xf_role_fits(s, m->state_kind, sender)) return;
  if (m->state_size == 0 || m->state_size > kXfBlobMax || m->transfer_id == 0) return;
  const uint32_t id = m->transfer_id;
  tnet_sess_rx_last &last = s->rx_last[sender];
  tnet_sess_rx_slot &slot = s->rx[sender];
  if (last.id != 0) {
    const uint32_t mask = (id & last.id & 0x40000000u) ? 0xFFFFFFu : 0x3FFFFFFFu;
    const uint32_t d = (id - last.id) & mask;
    if (id == last.id) {
      if (m->state_size != last.size || m->state_digest != last.checksum || m->state_kind != last.kind ||
          m->state_slot != last.aux)
        return;
      if (last.done) {
        xf_send_ack(s, id, last.size);
      } else if (slot.active && slot.id == id) {
        xf_send_ack(s, id, xf_slot_ack(slot));
        slot.ack_ms = tnet_sess_stamp(now);
      }
      return;
    }
    if (d == 0 || d > mask / 2) return;
  }
  // A new transfer from this seat.
  if (s->probe_active && (!s->probe_mine || s->probe_mask == (1u << sender))) xf_clear_probe(s);
  if (s->tx_active && s->tx_receivers == (1u << sender)) xf_clear_outgoing(s);
  xf_release_slot(s, sender);
  auto *data = static_cast<uint8_t *>(std::calloc(m->state_size, 1));
  if (!data) {
    xf_recompute_busy(s);
    return;
  }
  slot.active = 1;
  slot.kind = m->state_kind;
  slot.aux = m->state_slot;
  slot.id = id;
  slot.size = m->state_size;
  slot.checksum = m->state_digest;
  slot.data = data;
  slot.start_ms = tnet_sess_stamp(now);
  s->busy = 1;
  last.id = id;
  last.size = m->state_size;
  last.checksum = m->state_digest;
  last.kind = m->state_kind;
  last.aux = m->state_slot;
  last.done = 0;
  last.dup_ack_ms = 0;
  xf_send_ack(s, id, 0);
  slot.ack_ms = tnet_sess_stamp(now);
}

bool xf_map_bit(const tnet_sess_rx_slot &slot, uint32_t chunk) { return (slot.map[chunk >> 3] >> (chunk & 7)) & 1u; }

// A slot that holds every byte: complete when the checksum passes, else
// forgotten and acknowledged as 0 so that the sender starts again.
void xf_slot_check(tnet_session *s, tnet_sess_rx_slot &slot, uint64_t now) {
  if (!slot.active || slot.complete || slot.received < slot.size) return;
  if (tnet_proto_checksum(slot.data, slot.size) == slot.checksum) {
    slot.complete = 1;
    xf_send_ack(s, slot.id, slot.size);
  } else {
    std::fprintf(stderr, "tnet_state: xfer_id=%u checksum mismatch after %u bytes, receiving again\n", slot.id,
                 slot.size);
    slot.received = 0;
    std::memset(slot.map, 0, sizeof slot.map);
    xf_send_ack(s, slot.id, 0);
  }
  slot.ack_ms = tnet_sess_stamp(now);
}

void xf_on_chunk(tnet_session *s, const tnet_msg *m, uint32_t sender, uint64_t now) {
  if (sender >= TNET_SESS_SEATS || sender == s->wire_slot) return;
  tnet_sess_rx_slot &slot = s->rx[sender];
  tnet_sess_rx_last &last = s->rx_last[sender];
  const uint32_t id = m->transfer_id;
  const bool live = slot.active && slot.data && slot.id == id;
  if (!live || slot.complete) {
    // A finished transfer (checked, perhaps released): its sender lacks the
    // final acknowledgement.
    const bool finished = (live && slot.complete) || (last.id == id && last.done);
    if (finished && (last.dup_ack_ms == 0 || xf_since(now, last.dup_ack_ms) >= kXfDupAckEveryMs)) {
      xf_send_ack(s, id, live ? slot.size : last.size);
      last.dup_ack_ms = tnet_sess_stamp(now);
    }
    return;
  }
  const uint32_t offset = m->chunk_offset;
  if (offset % kXfChunk != 0 || offset >= slot.size) return;
  const uint32_t left = slot.size - offset;
  if (m->data_length != (left < kXfChunk ? left : kXfChunk)) return;
  std::memcpy(slot.data + offset, m->data, m->data_length);
  const uint32_t chunk = offset / kXfChunk;
  slot.map[chunk >> 3] = static_cast<uint8_t>(slot.map[chunk >> 3] | (1u << (chunk & 7)));
  while (slot.received < slot.size) {
    const uint32_t c = slot.received / kXfChunk;
    if (c > kXfLastChunk || !xf_map_bit(slot, c)) break;
    const uint32_t rest = slot.size - slot.received;
    slot.received += rest < kXfChunk ? rest : kXfChunk;
  }
  if (slot.received >= slot.size) {
    xf_slot_check(s, slot, now);
    return;
  }
  if (xf_ice(s) || xf_since(now, slot.ack_ms) > kXfAckEveryMs) {
    xf_send_ack(s, id, slot.received);
    slot.ack_ms = tnet_sess_stamp(now);
  }
}

// ---- Probe ----------------------------------------------------------------------------

void xf_on_probe(tnet_session *s, const tnet_msg *m, uint32_t sender, uint64_t now) {
  if (s->is_host || sender >= TNET_SESS_SEATS || sender == s->wire_slot) return;
  if (s->wire_slot < 8 && ((m->answered_mask >> s->wire_slot) & 1u)) return;
  if (tnet_sess_xfer_any(s)) return;
  if (s->probe_active && !s->probe_mine && xf_probe_matches(s, m)) {
    if (!s->probe_reply_due) xf_send_probe_reply(s, s->probe_answer);
    return;
  }
  xf_clear_probe(s);
  s->probe_active = 1;
  s->probe_reply_due = 1;
  s->probe_kind = m->state_kind;
  s->probe_aux = m->state_slot;
  s->probe_size = m->state_size;
  s->probe_digest = m->state_digest;
  s->probe_sent_ms = tnet_sess_stamp(now);
  if (s->probe_size != 0) s->busy = 1;
}

void xf_on_probe_reply(tnet_session *s, const tnet_msg *m, uint32_t sender) {
  if (sender >= TNET_SESS_SEATS) return;
  const uint32_t bit = 1u << sender;
  if (s->probe_active && s->probe_mine && (s->probe_mask & bit)) {
    if (!xf_probe_matches(s, m)) return;
    s->probe_replied |= bit;
    if (m->has_state) s->probe_has |= bit;
    else s->probe_has &= ~bit;
    return;
  }
  // A late "has" for the probe we finished: its DONE was lost.
  if (m->has_state && s->probe_finished && m->state_kind == s->probe_fin_kind && m->state_slot == s->probe_fin_aux &&
      m->state_size == s->probe_fin_size && m->state_digest == s->probe_fin_digest)
    xf_send_probe_done(s, s->probe_fin_kind, s->probe_fin_aux, s->probe_fin_size, s->probe_fin_digest);
}

void xf_on_probe_done(tnet_session *s, const tnet_msg *m) {
  if (!s->probe_active || s->probe_mine || !s->probe_wait_done || !xf_probe_matches(s, m)) return;
  xf_clear_probe(s);
  xf_recompute_busy(s);
}

// ---- Taking and finishing ---------------------------------------------------------------

// The ready transfer: 8 for the outgoing one, else the lowest complete
// incoming seat, else -1.
int32_t xf_next_ready(const tnet_session *s) {
  if (s->tx_active && s->tx_complete && s->tx_data) return TNET_STATE_TAKEN_OUTGOING;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat)
    if (s->rx[seat].active && s->rx[seat].complete && s->rx[seat].data) return static_cast<int32_t>(seat);
  return -1;
}

void xf_release_all(tnet_session *s) {
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) xf_release_slot(s, seat);
  xf_clear_outgoing(s);
}

void xf_after_finish(tnet_session *s, int32_t hard_resync) {
  if (hard_resync) tnet_session_hard_resync(s);
  xf_recompute_busy(s);
}

}  // namespace

extern "C" {

// ---- Shared with the session's pump and receive loop -----------------------------------

int tnet_sess_xfer_any(const tnet_session *s) {
  if (!s) return 0;
  if (s->tx_active) return 1;
  for (const tnet_sess_rx_slot &slot : s->rx)
    if (slot.active) return 1;
  return 0;
}

int tnet_sess_xfer_incomplete(const tnet_session *s) {
  if (!s) return 0;
  if (s->tx_active && !s->tx_complete) return 1;
  for (const tnet_sess_rx_slot &slot : s->rx)
    if (slot.active && !slot.complete) return 1;
  return 0;
}

void tnet_sess_pump_probe(tnet_session *s, uint64_t now) {
  if (!s || !s->probe_active) return;
  if (xf_probe_unanswered(s) && xf_since(now, s->probe_sent_ms) >= kXfProbeEveryMs) {
    xf_send_probe(s);
    s->probe_sent_ms = tnet_sess_stamp(now);
  }
  if (!s->probe_mine && s->probe_wait_done && xf_since(now, s->probe_sent_ms) >= kXfHasEveryMs) {
    xf_send_probe_reply(s, 1);
    s->probe_sent_ms = tnet_sess_stamp(now);
  }
}

void tnet_sess_drive_transfers(tnet_session *s, uint64_t now) {
  if (!s) return;
  xf_drive(s, now);
  // The acknowledgement throttle holds back all but the first of a burst of
  // chunks; once the burst is over (the sender waits for it with a full
  // window) the held-back value goes out, so a transfer never waits for the
  // sender's time-out to learn of chunks that arrived.
  for (tnet_sess_rx_slot &slot : s->rx) {
    if (!slot.active || slot.complete || slot.received == slot.acked) continue;
    if (xf_since(now, slot.ack_ms) <= kXfAckEveryMs) continue;
    xf_send_ack(s, slot.id, slot.received);
    slot.ack_ms = tnet_sess_stamp(now);
  }
}

void tnet_sess_on_state(tnet_session *s, const tnet_msg *msg, uint32_t sender, uint64_t now) {
  if (!s || !msg) return;
  switch (msg->kind) {
    case TNET_MSG_STATE_BEGIN: xf_on_begin(s, msg, sender, now); break;
    case TNET_MSG_STATE_CHUNK: xf_on_chunk(s, msg, sender, now); break;
    case TNET_MSG_STATE_ACK: xf_on_ack(s, msg, sender, now); break;
    case TNET_MSG_STATE_PROBE: xf_on_probe(s, msg, sender, now); break;
    case TNET_MSG_STATE_PROBE_REPLY: xf_on_probe_reply(s, msg, sender); break;
    case TNET_MSG_STATE_PROBE_DONE: xf_on_probe_done(s, msg); break;
    default: break;
  }
}

void tnet_sess_free_transfers(tnet_session *s) {
  if (s) xf_release_all(s);
}

void tnet_sess_fill_xfer_stats(const tnet_session *s, tnet_session_stats *out) {
  if (!s || !out) return;
  int32_t first_in = -1;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) {
    if (!s->rx[seat].active) continue;
    if (first_in < 0) first_in = static_cast<int32_t>(seat);
    out->inbound_mask = static_cast<uint8_t>(out->inbound_mask | (1u << seat));
  }
  if (s->tx_active) {
    out->xfer_active = 1;
    out->xfer_kind = s->tx_kind;
    out->xfer_outgoing = 1;
    out->xfer_size = s->tx_size;
    out->xfer_done = xf_low(s);
    out->xfer_receivers = static_cast<int32_t>(s->tx_receivers);
    out->xfer_done_mask = static_cast<int32_t>(xf_done_mask(s));
  } else if (first_in >= 0) {
    const tnet_sess_rx_slot &slot = s->rx[first_in];
    out->xfer_active = 1;
    out->xfer_kind = slot.kind;
    out->xfer_size = slot.size;
    out->xfer_done = slot.received;
  } else if (s->probe_active) {
    out->xfer_active = 1;
    out->xfer_kind = s->probe_kind;
  }
  if (s->probe_active && s->probe_mine) {
    out->probe_mask = static_cast<int32_t>(s->probe_mask);
    out->probe_replied = s->probe_replied & s->probe_mask;
  }
}

// ---- Operations ---------------------------------------------------------------------------

int tnet_session_state_begin(tnet_session *s, uint8_t kind, uint8_t aux, const void *data, size_t size) {
  if (!s || !data || size == 0 || size > kXfBlobMax) return -1;
  if (s->state != TNET_SESSION_RUNNING || tnet_sess_xfer_any(s) || s->is_observer) return -1;
  if (kind >= kXfKinds || (kind == TNET_STATE_KIND_GUEST) == (s->is_host != 0)) return -1;
  const uint32_t receivers = xf_default_receivers(s, kind);
  if (receivers == 0) return -1;
  xf_clear_probe(s);
  xf_clear_outgoing(s);
  auto *copy = static_cast<uint8_t *>(std::malloc(size));
  if (!copy) {
    xf_recompute_busy(s);
    return -1;
  }
  std::memcpy(copy, data, size);
  const uint64_t now = tnet_sess_now(s);
  if (++s->xfer_counter == 0) ++s->xfer_counter;
  uint32_t id = s->xfer_counter;
  if (kind == TNET_STATE_KIND_GUEST)
    id = (s->xfer_counter & 0xFFFFFFu) | ((uint32_t(s->config.local_seat) - 1u) & 0x3Fu) << 24 | 0x40000000u;
  s->tx_active = 1;
  s->busy = 1;
  s->tx_kind = kind;
  s->tx_aux = aux;
  s->tx_receivers = receivers;
  s->tx_id = id;
  s->tx_size = static_cast<uint32_t>(size);
  s->tx_checksum = tnet_proto_checksum(copy, size);
  s->tx_data = copy;
  s->tx_cursor = 0;
  s->tx_started_ms = tnet_sess_stamp(now);
  xf_apply_window_settings(s);
  xf_send_begin(s);
  s->tx_begin_ms = tnet_sess_stamp(now);
  xf_drive(s, now);
  return 0;
}

int tnet_session_state_take_ready_from(tnet_session *s, int32_t *seat, uint8_t *kind, uint8_t *aux, uint8_t **data,
                                       size_t *size) {
  if (!s) return 0;
  const int32_t ready = xf_next_ready(s);
  if (ready < 0) return 0;
  if (ready == TNET_STATE_TAKEN_OUTGOING) {
    if (seat) *seat = s->config.local_seat;
    if (kind) *kind = s->tx_kind;
    if (aux) *aux = s->tx_aux;
    if (data) *data = s->tx_data;
    if (size) *size = s->tx_size;
  } else {
    const tnet_sess_rx_slot &slot = s->rx[ready];
    if (seat) *seat = ready;
    if (kind) *kind = slot.kind;
    if (aux) *aux = slot.aux;
    if (data) *data = slot.data;
    if (size) *size = slot.size;
  }
  s->taken_slot = ready;
  return 1;
}

int tnet_session_state_take_ready(tnet_session *s, uint8_t *kind, uint8_t *aux, uint8_t **data, size_t *size) {
  return tnet_session_state_take_ready_from(s, nullptr, kind, aux, data, size);
}

void tnet_session_state_finish(tnet_session *s, int32_t hard_resync) {
  if (!s) return;
  int32_t which = s->taken_slot;
  const bool named = (which == TNET_STATE_TAKEN_OUTGOING && s->tx_active) ||
                     (which >= 0 && which < int32_t{TNET_SESS_SEATS} && s->rx[which].active);
  if (!named) which = xf_next_ready(s);
  if (which == TNET_STATE_TAKEN_OUTGOING) xf_clear_outgoing(s);
  else if (which >= 0) xf_release_slot(s, static_cast<uint32_t>(which));
  else xf_release_all(s);
  s->taken_slot = -1;
  xf_after_finish(s, hard_resync);
}

void tnet_session_state_finish_from(tnet_session *s, int32_t seat, int32_t hard_resync) {
  if (!s) return;
  if (seat == -1) xf_release_all(s);
  else if (!s->is_observer && seat == static_cast<int32_t>(s->config.local_seat)) xf_clear_outgoing(s);
  else if (seat >= 0 && seat < int32_t{TNET_SESS_SEATS}) xf_release_slot(s, static_cast<uint32_t>(seat));
  xf_after_finish(s, hard_resync);
}

int tnet_session_state_busy(const tnet_session *s) { return s && xf_busy(s) ? 1 : 0; }

int tnet_session_state_drop_peer(tnet_session *s, uint32_t seat) {
  if (!s || seat >= TNET_SESS_SEATS) return 0;
  const uint32_t bit = 1u << seat;
  int removed = 0;
  if (s->tx_active && (s->tx_receivers & bit)) {
    s->tx_receivers &= ~bit;
    s->tx_acked[seat] = 0;
    s->tx_timer_ms[seat] = 0;
    xf_check_complete(s);
    removed = 1;
  }
  if (s->probe_active && s->probe_mine && (s->probe_mask & bit)) {
    s->probe_mask &= ~bit;
    s->probe_replied &= ~bit;
    s->probe_has &= ~bit;
    removed = 1;
  }
  return removed;
}

int tnet_session_state_progress(const tnet_session *s, uint32_t seat, uint32_t *acked, uint32_t *size) {
  if (!s || !s->tx_active || !xf_is_receiver(s, seat)) return 0;
  if (acked) *acked = s->tx_acked[seat];
  if (size) *size = s->tx_size;
  return 1;
}

uint32_t tnet_session_state_pending_receivers(const tnet_session *s) {
  if (!s || !s->tx_active) return 0;
  return s->tx_receivers & ~xf_done_mask(s);
}

uint32_t tnet_session_state_inbound_mask(const tnet_session *s) {
  if (!s) return 0;
  uint32_t mask = 0;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat)
    if (s->rx[seat].active) mask |= 1u << seat;
  return mask;
}

int tnet_session_state_probe(tnet_session *s, uint8_t kind, uint8_t aux, uint32_t size, uint32_t digest) {
  if (!s || !s->is_host || s->state != TNET_SESSION_RUNNING || tnet_sess_xfer_any(s)) return -1;
  if (xf_probe_unanswered(s)) return -1;
  if (kind >= kXfKinds || kind == TNET_STATE_KIND_GUEST || size > kXfBlobMax) return -1;
  const uint32_t receivers = xf_default_receivers(s, kind);
  if (receivers == 0) return -1;
  s->probe_finished = 0;
  xf_clear_probe(s);
  s->probe_active = 1;
  s->probe_mine = 1;
  s->probe_mask = receivers;
  s->probe_kind = kind;
  s->probe_aux = aux;
  s->probe_size = size;
  s->probe_digest = digest;
  if (size != 0) s->busy = 1;
  xf_send_probe(s);
  s->probe_sent_ms = tnet_sess_stamp(tnet_sess_now(s));
  return 0;
}

int tnet_session_state_probe_pending(const tnet_session *s, uint8_t *kind, uint8_t *aux, uint32_t *size,
                                     uint32_t *digest) {
  if (!s || !s->probe_active || s->probe_mine || !s->probe_reply_due) return 0;
  if (kind) *kind = s->probe_kind;
  if (aux) *aux = s->probe_aux;
  if (size) *size = s->probe_size;
  if (digest) *digest = s->probe_digest;
  return 1;
}

int tnet_session_state_probe_reply(tnet_session *s, int32_t has) {
  if (!tnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr)) return -1;
  const uint32_t answer = has ? 1u : 0u;
  xf_send_probe_reply(s, answer);
  s->probe_answer = answer;
  s->probe_reply_due = 0;
  const bool keeps_nothing = s->probe_kind == 1 || s->probe_kind == 4;
  if (s->probe_size != 0) {
    if (answer && keeps_nothing) {
      xf_clear_probe(s);
    } else if (answer) {
      s->probe_wait_done = 1;
      s->probe_sent_ms = tnet_sess_stamp(tnet_sess_now(s));
    }
  } else if (keeps_nothing) {
    xf_clear_probe(s);
  }
  xf_recompute_busy(s);
  return 0;
}

int tnet_session_state_probe_take_reply(const tnet_session *s, int32_t *all_have) {
  if (!s || !s->probe_active || !s->probe_mine || xf_probe_unanswered(s)) return 0;
  if (all_have) *all_have = (s->probe_has & s->probe_mask) == s->probe_mask ? 1 : 0;
  return 1;
}

int tnet_session_state_probe_take_reply_from(const tnet_session *s, uint32_t seat, int32_t *has) {
  if (!s || !s->probe_active || !s->probe_mine || seat >= TNET_SESS_SEATS) return 0;
  const uint32_t bit = 1u << seat;
  if (!(s->probe_mask & bit) || !(s->probe_replied & bit)) return 0;
  if (has) *has = (s->probe_has & bit) ? 1 : 0;
  return 1;
}

int tnet_session_state_probe_replies(const tnet_session *s, uint32_t *probed, uint32_t *replied, uint32_t *have) {
  if (!s || !s->probe_active || !s->probe_mine) return 0;
  if (probed) *probed = s->probe_mask;
  if (replied) *replied = s->probe_replied & s->probe_mask;
  if (have) *have = s->probe_has & s->probe_mask;
  return 1;
}

void tnet_session_state_probe_finish(tnet_session *s) {
  if (!s) return;
  if (s->probe_active && s->probe_mine && s->probe_size != 0 && (s->probe_replied & s->probe_mask) == s->probe_mask &&
      (s->probe_has & s->probe_mask) == s->probe_mask) {
    xf_send_probe_done(s, s->probe_kind, s->probe_aux, s->probe_size, s->probe_digest);
    s->probe_finished = 1;
    s->probe_fin_kind = s->probe_kind;
    s->probe_fin_aux = s->probe_aux;
    s->probe_fin_size = s->probe_size;
    s->probe_fin_digest = s->probe_digest;
  }
  xf_clear_probe(s);
  xf_recompute_busy(s);
}

}  // extern "C"
