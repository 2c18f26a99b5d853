// The rollback core's messages through the game session, and the auxiliary
// mod-set and SIO records: one send operation and one bounded receive queue
// each. The session gives the values no meaning; it filters by sender (and,
// through the receive loop, by rollback epoch), removes duplicates, bounds the
// queues and records which seat sent the message taken last.
//
// Queue rules on receipt:
//   RB_SYNC        duplicates of a queued entry ignored; full: the new one dropped
//   RB_SEAL_ROWS   duplicates ignored; full: the oldest evicted when its epoch is
//                  older, else the new one dropped; a seat field that is not the
//                  sender's is dropped (no seat seals another's rows)
//   RB_BASELINE    a queued entry of the same sender, epoch and load updated;
//                  else as RB_SEAL_ROWS
//   RB_POST        the same keyed by sender, epoch and tip
//   RB_FRAME_COMMIT full: the oldest discarded
//   RB_RESOLVED    one entry per sender, raised to a later tick; full: dropped
//   SIO_MULTI_XFER full: the oldest overwritten
// RB_SYNC, RB_BASELINE and RB_POST come only from rb_peer_slot when it is set.
// Fixed rings; nothing here allocates.
#include <cstdio>
#include <cstring>

#include "net/proto.h"
#include "net/rb_episode.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "net/transport.h"

namespace {

constexpr uint32_t kQuQueue = TNET_SESS_RBQ;
constexpr uint32_t kQuCommits = TNET_SESS_COMMITS;
constexpr uint32_t kQuRowsMax = TNET_PROTO_SEAL_ROWS_MAX;
constexpr uint32_t kQuReportEvery = 64;
constexpr int kQuSioRepeats = 2;
constexpr size_t kQuFrameBytes = 13;  // frame bytes 0..12: the tick and the carried bytes

bool qu_running(const tnet_session *s) { return s && s->state == TNET_SESSION_RUNNING; }

// Signed distance of two epochs or ticks.
int32_t qu_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Index of the i-th queued entry (0 = oldest).
uint32_t qu_at(uint32_t read, uint32_t i, uint32_t size) { return (read + i) % size; }

template <class Entry>
Entry &qu_push(Entry *ring, uint32_t &write, uint32_t &count, uint32_t size) {
  Entry &e = ring[write];
  write = (write + 1) % size;
  ++count;
  return e;
}

void qu_pop(uint32_t &read, uint32_t &count, uint32_t size) {
  read = (read + 1) % size;
  --count;
}

void qu_count_drop(tnet_session *s, const char *name) {
  ++s->rb_ctrl_drops;
  if (s->rb_ctrl_drops == 1 || s->rb_ctrl_drops % kQuReportEvery == 0)
    std::fprintf(stderr,
                 "tarvic_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the host "
                 "is not draining rb_* messages between pumps\n",
                 name, int(kQuQueue), s->rb_ctrl_drops);
}

// Room for one more entry of a full queue keyed by epoch: the oldest goes
// when its epoch is older than the new one's. False (counted) otherwise.
template <class Entry>
bool qu_make_room(tnet_session *s, Entry *ring, uint32_t &read, uint32_t &count, uint32_t epoch, const char *name) {
  if (count < kQuQueue) return true;
  if (qu_diff(ring[read].epoch, epoch) < 0) {
    qu_pop(read, count, kQuQueue);
    return true;
  }
  qu_count_drop(s, name);
  return false;
}

bool qu_from_peer_slot(const tnet_session *s, uint32_t sender) {
  return s->rb_peer_slot < 0 || sender == static_cast<uint32_t>(s->rb_peer_slot);
}

void qu_on_sync(tnet_session *s, const tnet_msg *m, uint32_t sender) {
  if (!qu_from_peer_slot(s, sender)) return;
  for (uint32_t i = 0; i < s->sync_count; ++i) {
    const tnet_sess_sync_entry &e = s->sync_q[qu_at(s->sync_read, i, kQuQueue)];
    if (e.sender == sender && e.epoch == m->rb_epoch_id && e.mismatch == m->mismatch_tick && e.load == m->load_tick &&
        e.target == m->target_tick && e.seat == m->rb_slot && e.kind == m->sync_kind && e.flags == m->sync_flags)
      return;
  }
  if (s->sync_count >= kQuQueue) {
    qu_count_drop(s, "RB_SYNC");
    return;
  }
  tnet_sess_sync_entry &e = qu_push(s->sync_q, s->sync_write, s->sync_count, kQuQueue);
  e = tnet_sess_sync_entry{m->rb_epoch_id, m->mismatch_tick, m->load_tick,  m->target_tick,
                           m->rb_slot,     m->sync_kind,     m->sync_flags, static_cast<uint8_t>(sender)};
}

void qu_on_seal_rows(tnet_session *s, const tnet_msg *m, uint32_t sender) {
  // A seat seals its own rows only.
  if (m->rb_slot != sender) return;
  const uint16_t count = static_cast<uint16_t>(m->seal_row_count < kQuRowsMax ? m->seal_row_count : kQuRowsMax);
  for (uint32_t i = 0; i < s->seal_count; ++i) {
    const tnet_sess_seal_entry &e = s->seal_q[qu_at(s->seal_read, i, kQuQueue)];
    if (e.sender == sender && e.epoch == m->rb_epoch_id && e.base == m->seal_base && e.target == m->target_tick &&
        e.offset == m->row_offset && e.seat == m->rb_slot && e.count == count)
      return;
  }
  if (!qu_make_room(s, s->seal_q, s->seal_read, s->seal_count, m->rb_epoch_id, "RB_SEAL_ROWS")) return;
  tnet_sess_seal_entry &e = qu_push(s->seal_q, s->seal_write, s->seal_count, kQuQueue);
  e = tnet_sess_seal_entry{};
  e.epoch = m->rb_epoch_id;
  e.base = m->seal_base;
  e.target = m->target_tick;
  e.offset = m->row_offset;
  e.seat = m->rb_slot;
  e.count = count;
  std::memcpy(e.rows, m->seal_rows, count * sizeof(tnet_seal_row));
  e.sender = static_cast<uint8_t>(sender);
}

void qu_on_baseline(tnet_session *s, const tnet_msg *m, uint32_t sender) {
  if (!qu_from_peer_slot(s, sender)) return;
  for (uint32_t i = 0; i < s->baseline_count; ++i) {
    tnet_sess_baseline_entry &e = s->baseline_q[qu_at(s->baseline_read, i, kQuQueue)];
    if (e.sender == sender && e.epoch == m->rb_epoch_id && e.load == m->load_tick) {
      e.core = m->core_digest;
      e.av = m->av_digest;
      e.ext = m->aux_digest;
      e.ready = m->ready;
      return;
    }
  }
  if (!qu_make_room(s, s->baseline_q, s->baseline_read, s->baseline_count, m->rb_epoch_id, "RB_BASELINE")) return;
  tnet_sess_baseline_entry &e = qu_push(s->baseline_q, s->baseline_write, s->baseline_count, kQuQueue);
  e = tnet_sess_baseline_entry{m->rb_epoch_id,
                               m->load_tick,
                               m->core_digest,
                               m->av_digest,
                               m->aux_digest,
                               m->ready,
                               static_cast<uint8_t>(sender)};
}

void qu_on_post(tnet_session *s, const tnet_msg *m, uint32_t sender) {
  if (!qu_from_peer_slot(s, sender)) return;
  for (uint32_t i = 0; i < s->post_count; ++i) {
    tnet_sess_post_entry &e = s->post_q[qu_at(s->post_read, i, kQuQueue)];
    if (e.sender == sender && e.epoch == m->rb_epoch_id && e.tip == m->tip_tick) {
      e.digest = m->post_digest;
      e.av = m->post_av_digest;
      e.flag = m->post_flag;
      return;
    }
  }
  if (!qu_make_room(s, s->post_q, s->post_read, s->post_count, m->rb_epoch_id, "RB_POST")) return;
  tnet_sess_post_entry &e = qu_push(s->post_q, s->post_write, s->post_count, kQuQueue);
  e = tnet_sess_post_entry{m->rb_epoch_id,    m->tip_tick,  m->post_digest,
                           m->post_av_digest, m->post_flag, static_cast<uint8_t>(sender)};
}

void qu_on_frame_commit(tnet_session *s, const tnet_msg *m, uint32_t sender) {
  if (s->commit_count >= kQuCommits) qu_pop(s->commit_read, s->commit_count, kQuCommits);
  const uint32_t at = s->commit_write;
  s->commit_ticks[at] = m->commit_tick;
  s->commit_digests[at] = m->commit_digest;
  s->commit_senders[at] = static_cast<uint8_t>(sender);
  s->commit_write = (at + 1) % kQuCommits;
  ++s->commit_count;
}

void qu_on_resolved(tnet_session *s, const tnet_msg *m, uint32_t sender) {
  for (uint32_t i = 0; i < s->resolved_count; ++i) {
    tnet_sess_resolved_entry &e = s->resolved_q[qu_at(s->resolved_read, i, kQuQueue)];
    if (e.sender != sender) continue;
    if (qu_diff(m->resolved_tick, e.tick) > 0) e.tick = m->resolved_tick;
    return;
  }
  if (s->resolved_count >= kQuQueue) {
    qu_count_drop(s, "RB_RESOLVED");
    return;
  }
  qu_push(s->resolved_q, s->resolved_write, s->resolved_count, kQuQueue) =
      tnet_sess_resolved_entry{m->resolved_tick, static_cast<uint8_t>(sender)};
}

void qu_on_modset(tnet_session *s, const tnet_msg *m) {
  std::memset(s->modset_text, 0, sizeof s->modset_text);
  std::memcpy(s->modset_text, m->modset_text, m->modset_length < TNET_SESS_MODSET ? m->modset_length : 0);
  s->modset_text[TNET_SESS_MODSET - 1] = 0;
  s->modset_ready = 1;
}

void qu_on_modset_ack(tnet_session *s, const tnet_msg *m, uint32_t sender) {
  if (sender >= TNET_SESS_SEATS) return;
  char *dst = s->modset_acks[sender];
  std::memset(dst, 0, TNET_SESS_MODSET_ACK);
  std::memcpy(dst, m->modset_ack_text, m->modset_ack_length < TNET_SESS_MODSET_ACK ? m->modset_ack_length : 0);
  dst[TNET_SESS_MODSET_ACK - 1] = 0;
  s->modset_ack_status[sender] = m->modset_ack_status;
  s->modset_ack_mask |= 1u << sender;
}

void qu_on_sio(tnet_session *s, const tnet_msg *m) {
  if (s->sio_count >= kQuQueue) qu_pop(s->sio_read, s->sio_count, kQuQueue);
  qu_push(s->sio_q, s->sio_write, s->sio_count, kQuQueue) =
      tnet_sess_sio_entry{m->sio_second, m->sio_third, m->sio_fourth, m->sio_first};
}

// The common tail of the send operations: -1 unless running and encoded.
int qu_send(tnet_session *s, const uint8_t *buf, int length) {
  if (length < 0) return -1;
  tnet_sess_send(s, buf, length);
  return 0;
}

void qu_taken_from(tnet_session *s, uint8_t sender) { s->rb_last_take_from = sender; }

}  // namespace

extern "C" {

void tnet_sess_on_queued(tnet_session *s, const tnet_msg *msg, uint32_t sender) {
  if (!s || !msg || sender >= TNET_SESS_SEATS || sender == s->wire_slot) return;
  switch (msg->kind) {
    case TNET_MSG_RB_SYNC: qu_on_sync(s, msg, sender); break;
    case TNET_MSG_RB_SEAL_ROWS: qu_on_seal_rows(s, msg, sender); break;
    case TNET_MSG_RB_BASELINE: qu_on_baseline(s, msg, sender); break;
    case TNET_MSG_RB_POST: qu_on_post(s, msg, sender); break;
    case TNET_MSG_RB_FRAME_COMMIT: qu_on_frame_commit(s, msg, sender); break;
    case TNET_MSG_RB_RESOLVED: qu_on_resolved(s, msg, sender); break;
    case TNET_MSG_MODSET: qu_on_modset(s, msg); break;
    case TNET_MSG_MODSET_ACK: qu_on_modset_ack(s, msg, sender); break;
    case TNET_MSG_SIO_MULTI_XFER: qu_on_sio(s, msg); break;
    default: break;
  }
}

void tnet_sess_clear_rb_queues(tnet_session *s) {
  if (!s) return;
  s->commit_write = s->commit_read = s->commit_count = 0;
  s->sync_write = s->sync_read = s->sync_count = 0;
  s->seal_write = s->seal_read = s->seal_count = 0;
  s->baseline_write = s->baseline_read = s->baseline_count = 0;
  s->post_write = s->post_read = s->post_count = 0;
  s->resolved_write = s->resolved_read = s->resolved_count = 0;
}

// ---- Sending ----------------------------------------------------------------------

int tnet_session_send_rb_sync(tnet_session *s, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
                              uint8_t seat, uint8_t kind, uint8_t flags) {
  if (!qu_running(s)) return -1;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  return qu_send(s, buf,
                 tnet_proto_encode_rb_sync(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, epoch,
                                           mismatch, load, target, seat, kind, flags));
}

int tnet_session_send_rb_seal_rows(tnet_session *s, uint32_t epoch, uint32_t base, uint32_t target, uint8_t seat,
                                   uint32_t offset, const tnet_pad_frame *frames, uint16_t count) {
  if (!qu_running(s) || !frames) return -1;
  const uint32_t n = count < kQuRowsMax ? count : kQuRowsMax;
  tnet_seal_row rows[TNET_PROTO_SEAL_ROWS_MAX];
  for (uint32_t i = 0; i < n; ++i) tnet_rb_frame_to_seal_row(&frames[i], &rows[i]);
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  return qu_send(s, buf,
                 tnet_proto_encode_rb_seal_rows(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                                epoch, base, target, seat, offset, rows, n));
}

int tnet_session_send_rb_baseline(tnet_session *s, uint32_t epoch, uint32_t load, uint32_t core, uint32_t av,
                                  uint32_t ext, uint32_t ready) {
  if (!qu_running(s)) return -1;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  return qu_send(s, buf,
                 tnet_proto_encode_rb_baseline(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                               epoch, load, core, ready, av, ext));
}

int tnet_session_send_rb_post(tnet_session *s, uint32_t epoch, uint32_t tip, uint32_t digest, uint32_t av,
                              uint8_t flag) {
  if (!qu_running(s)) return -1;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  return qu_send(s, buf,
                 tnet_proto_encode_rb_post(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, epoch,
                                           tip, digest, av, flag ? 1 : 0));
}

int tnet_session_send_rb_frame_commit(tnet_session *s, uint32_t tick, uint32_t digest) {
  if (!qu_running(s)) return -1;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  return qu_send(s, buf,
                 tnet_proto_encode_rb_frame_commit(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                                   tick, digest));
}

int tnet_session_send_rb_resolved(tnet_session *s, uint32_t tick) {
  if (!qu_running(s)) return -1;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  return qu_send(
      s, buf,
      tnet_proto_encode_rb_resolved(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, tick));
}

// ---- Taking -------------------------------------------------------------------------

int tnet_session_take_rb_sync(tnet_session *s, uint32_t *epoch, uint32_t *mismatch, uint32_t *load, uint32_t *target,
                              uint8_t *seat, uint8_t *kind, uint8_t *flags) {
  if (!s || s->sync_count == 0) return 0;
  const tnet_sess_sync_entry e = s->sync_q[s->sync_read];
  qu_pop(s->sync_read, s->sync_count, kQuQueue);
  if (epoch) *epoch = e.epoch;
  if (mismatch) *mismatch = e.mismatch;
  if (load) *load = e.load;
  if (target) *target = e.target;
  if (seat) *seat = e.seat;
  if (kind) *kind = e.kind;
  if (flags) *flags = e.flags;
  qu_taken_from(s, e.sender);
  return 1;
}

int tnet_session_take_rb_seal_rows(tnet_session *s, uint32_t *epoch, uint32_t *base, uint32_t *target, uint8_t *seat,
                                   uint32_t *offset, tnet_pad_frame *frames, uint16_t *count) {
  if (!s || s->seal_count == 0) return 0;
  const tnet_sess_seal_entry &e = s->seal_q[s->seal_read];
  if (epoch) *epoch = e.epoch;
  if (base) *base = e.base;
  if (target) *target = e.target;
  if (seat) *seat = e.seat;
  if (offset) *offset = e.offset;
  if (count) *count = e.count;
  if (frames && e.count) {
    for (uint32_t i = 0; i < e.count && i < kQuRowsMax; ++i) {
      tnet_pad_frame f;
      tnet_rb_seal_row_to_frame(&e.rows[i], e.offset + i, &f);
      std::memcpy(&frames[i], &f, kQuFrameBytes);
    }
  }
  qu_taken_from(s, e.sender);
  qu_pop(s->seal_read, s->seal_count, kQuQueue);
  return 1;
}

int tnet_session_take_rb_baseline(tnet_session *s, uint32_t *epoch, uint32_t *load, uint32_t *core, uint32_t *av,
                                  uint32_t *ext, uint32_t *ready) {
  if (!s || s->baseline_count == 0) return 0;
  const tnet_sess_baseline_entry e = s->baseline_q[s->baseline_read];
  qu_pop(s->baseline_read, s->baseline_count, kQuQueue);
  if (epoch) *epoch = e.epoch;
  if (load) *load = e.load;
  if (core) *core = e.core;
  if (av) *av = e.av;
  if (ext) *ext = e.ext;
  if (ready) *ready = e.ready;
  qu_taken_from(s, e.sender);
  return 1;
}

int tnet_session_take_rb_post(tnet_session *s, uint32_t *epoch, uint32_t *tip, uint32_t *digest, uint32_t *av,
                              uint8_t *flag) {
  if (!s || s->post_count == 0) return 0;
  const tnet_sess_post_entry e = s->post_q[s->post_read];
  qu_pop(s->post_read, s->post_count, kQuQueue);
  if (epoch) *epoch = e.epoch;
  if (tip) *tip = e.tip;
  if (digest) *digest = e.digest;
  if (av) *av = e.av;
  if (flag) *flag = e.flag;
  qu_taken_from(s, e.sender);
  return 1;
}

int tnet_session_take_rb_frame_commit(tnet_session *s, uint32_t *tick, uint32_t *digest) {
  if (!s || s->commit_count == 0) return 0;
  const uint32_t at = s->commit_read;
  qu_pop(s->commit_read, s->commit_count, kQuCommits);
  if (tick) *tick = s->commit_ticks[at];
  if (digest) *digest = s->commit_digests[at];
  qu_taken_from(s, s->commit_senders[at]);
  return 1;
}

int tnet_session_take_rb_resolved(tnet_session *s, uint32_t *tick) {
  if (!s || s->resolved_count == 0) return 0;
  const tnet_sess_resolved_entry e = s->resolved_q[s->resolved_read];
  qu_pop(s->resolved_read, s->resolved_count, kQuQueue);
  if (tick) *tick = e.tick;
  qu_taken_from(s, e.sender);
  return 1;
}

int32_t tnet_session_rb_last_take_from(const tnet_session *s) { return s ? s->rb_last_take_from : -1; }

uint32_t tnet_session_rb_ctrl_dropped(const tnet_session *s) { return s ? s->rb_ctrl_drops : 0; }

// ---- Mod sets and SIO records ----------------------------------------------------------

int tnet_session_send_modset(tnet_session *s, const char *text) {
  if (!qu_running(s)) return -1;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  return qu_send(s, buf,
                 tnet_proto_encode_modset(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, text));
}

int tnet_session_take_modset(tnet_session *s, char *dst, uint32_t capacity) {
  if (!s || !s->modset_ready) return 0;
  s->modset_ready = 0;
  const size_t len = strnlen(s->modset_text, TNET_SESS_MODSET);
  if (!dst || len >= capacity) return 0;
  std::memcpy(dst, s->modset_text, len + 1);
  return 1;
}

int tnet_session_send_modset_ack(tnet_session *s, uint8_t status, const char *text) {
  if (!qu_running(s)) return -1;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  return qu_send(
      s, buf,
      tnet_proto_encode_modset_ack(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, status, text));
}

int tnet_session_take_modset_ack(tnet_session *s, uint8_t *status, char *dst, uint32_t capacity) {
  if (!s || s->modset_ack_mask == 0) return 0;
  uint32_t seat = 0;
  while (!((s->modset_ack_mask >> seat) & 1u)) ++seat;
  s->modset_ack_mask &= ~(1u << seat);
  s->rb_last_take_from = static_cast<int32_t>(seat);
  if (status) *status = s->modset_ack_status[seat];
  if (dst && capacity) {
    const size_t len = strnlen(s->modset_acks[seat], TNET_SESS_MODSET_ACK);
    const size_t n = len < capacity - 1 ? len : capacity - 1;
    std::memcpy(dst, s->modset_acks[seat], n);
    dst[n] = 0;
  }
  return 1;
}

int tnet_session_send_sio_multi_xfer(tnet_session *s, uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
  if (!s || s->transport.kind == TNET_TRANSPORT_NONE) return -1;
  if (s->state != TNET_SESSION_READY && s->state != TNET_SESSION_RUNNING) return -1;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  const int n = tnet_proto_encode_sio_multi_xfer(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                                 a, b, c, d);
  if (n < 0) return -1;
  for (int i = 0; i < kQuSioRepeats; ++i) tnet_sess_send(s, buf, n);
  return 0;
}

int tnet_session_poll_sio_multi_xfer(tnet_session *s, uint8_t *a, uint32_t *b, uint16_t *c, uint16_t *d) {
  if (!s || s->sio_count == 0) return 0;
  const tnet_sess_sio_entry e = s->sio_q[s->sio_read];
  qu_pop(s->sio_read, s->sio_count, kQuQueue);
  if (a) *a = e.a;
  if (b) *b = e.b;
  if (c) *c = e.c;
  if (d) *d = e.d;
  return 1;
}

uint32_t tnet_session_peer_wire_version_mismatch(const tnet_session *s) {
  if (!s || s->peer_wire_version == 0) return 0;
  return s->peer_wire_version == 255 ? 0xFFFFFFFFu : s->peer_wire_version;
}

}  // extern "C"
