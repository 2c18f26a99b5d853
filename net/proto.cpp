#include "net/proto.h"

#include <cstring>

#include "core/le_bytes.h"

using le_bytes::get16;
using le_bytes::get32;
using le_bytes::put16;
using le_bytes::put32;

namespace {

constexpr uint32_t kProtoFnvBasis = 0x811C9DC5u;
constexpr uint32_t kProtoFnvPrime = 0x01000193u;
constexpr size_t kProtoTrailer = 4;  // checksum
constexpr size_t kMinDatagram = TNET_PROTO_HEADER + kProtoTrailer;
constexpr size_t kInputRowHead = 6;  // tick u32, payload length u16
constexpr size_t kInputRowsAt = 18;
constexpr size_t kInputCapacityFloor = 32;
constexpr size_t kChunkDataAt = 26;
constexpr size_t kSealRowsAt = 30;
constexpr size_t kModsetTextAt = 14;

// Minimum body bytes (offset 10 up to the checksum) per kind; 0 = no such kind.
constexpr uint8_t kMinBody[28] = {
    0,  4,  4,  4,  8,  8, 12, 4, 16, 16, 12, 12, 12, 10,  // 0..13
    12, 0,  0,  0,  0,  0,                                 // 14..19
    20, 20, 26, 18, 10, 6, 4,  4,                          // 20..27
};

uint32_t proto_fnv(const uint8_t *p, size_t n) {
  uint32_t h = kProtoFnvBasis;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    h = (h ^ p[i]) * kProtoFnvPrime;
    h = (h ^ p[i + 1]) * kProtoFnvPrime;
    h = (h ^ p[i + 2]) * kProtoFnvPrime;
    h = (h ^ p[i + 3]) * kProtoFnvPrime;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * kProtoFnvPrime;
  return h;
}

// Clears the datagram's `len` bytes and writes the header; false when the
// buffer is missing or the capacity is below `need`.
bool proto_open(uint8_t *buf, size_t cap, size_t need, size_t len, uint32_t magic, uint16_t kind, uint32_t session) {
  if (!buf || cap < need || cap < len) return false;
  std::memset(buf, 0, len);
  put32(buf, magic);
  put16(buf + 4, kind);
  put32(buf + 6, session);
  return true;
}

int proto_close(uint8_t *buf, size_t len) {
  put32(buf + len - kProtoTrailer, proto_fnv(buf, len - kProtoTrailer));
  return static_cast<int>(len);
}

// Sender seat, state kind, slot, a byte, then size and digest at 14 and 18:
// the shared body of STATE_PROBE, STATE_PROBE_REPLY and STATE_PROBE_DONE.
int proto_probe_like(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint16_t kind, uint8_t seat,
                     uint8_t state_kind, uint8_t slot, uint8_t byte13, uint32_t size, uint32_t digest) {
  if (!proto_open(buf, cap, 28, 26, magic, kind, session)) return -1;
  buf[10] = seat;
  buf[11] = state_kind;
  buf[12] = slot;
  buf[13] = byte13;
  put32(buf + 14, size);
  put32(buf + 18, digest);
  return proto_close(buf, 26);
}

// Sender seat then zeros up to 14: READY and BYE.
int proto_seat_only(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint16_t kind, uint8_t seat) {
  if (!proto_open(buf, cap, 18, 18, magic, kind, session)) return -1;
  buf[10] = seat;
  return proto_close(buf, 18);
}

// Wire length of `count` INPUT rows, or 0 when an argument is refused.
size_t proto_input_length(const tnet_input_frame *rows, int count) {
  if (!rows || count < 1 || count > TNET_PROTO_INPUT_ROWS_MAX) return 0;
  size_t len = kInputRowsAt + kProtoTrailer;
  for (int i = 0; i < count; ++i) {
    if (rows[i].length > TNET_INPUT_PAYLOAD_MAX) return 0;
    len += kInputRowHead + rows[i].length;
  }
  return len;
}

// Writes INPUT with `extension` bytes of room in front of the checksum.
bool proto_input_body(uint8_t *buf, size_t cap, size_t need, size_t len, uint32_t magic, uint32_t session, uint8_t seat,
                      uint16_t epoch, uint32_t ack_tick, const tnet_input_frame *rows, int count) {
  if (!proto_open(buf, cap, need, len, magic, TNET_MSG_INPUT, session)) return false;
  buf[10] = seat;
  buf[11] = static_cast<uint8_t>(count);
  put16(buf + 12, epoch);
  put32(buf + 14, ack_tick);
  uint8_t *p = buf + kInputRowsAt;
  for (int i = 0; i < count; ++i) {
    put32(p, rows[i].tick);
    put16(p + 4, rows[i].length);
    std::memcpy(p + kInputRowHead, rows[i].payload, rows[i].length);
    p += kInputRowHead + rows[i].length;
  }
  return true;
}

int proto_text(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint16_t kind, uint8_t seat, uint8_t status,
               const char *text, size_t most) {
  const size_t n = text ? strnlen(text, most) : 0;
  const size_t len = kModsetTextAt + n + kProtoTrailer;
  if (!proto_open(buf, cap, len, len, magic, kind, session)) return -1;
  buf[10] = seat;
  buf[11] = status;
  put16(buf + 12, static_cast<uint16_t>(n));
  if (n) std::memcpy(buf + kModsetTextAt, text, n);
  return proto_close(buf, len);
}

// ---- Decoding ---------------------------------------------------------------
// Each unpacker gets the whole datagram and `end`, the offset of the
// checksum, and returns the offset where its fields end, or 0 to refuse.

size_t unpack_input(const uint8_t *d, size_t end, tnet_msg *m) {
  m->row_count = d[11];
  m->wire_epoch = get16(d + 12);
  m->ack_tick = get32(d + 14);
  if (m->row_count < 1 || m->row_count > TNET_PROTO_INPUT_ROWS_MAX) return 0;
  size_t p = kInputRowsAt;
  for (int i = 0; i < m->row_count; ++i) {
    if (end - p < kInputRowHead) return 0;
    tnet_input_frame &r = m->rows[i];
    r.tick = get32(d + p);
    r.length = get16(d + p + 4);
    p += kInputRowHead;
    if (r.length > TNET_INPUT_PAYLOAD_MAX || end - p < r.length) return 0;
    std::memcpy(r.payload, d + p, r.length);
    r.valid = 1;
    p += r.length;
  }
  if (p == end) return p;
  const uint8_t n = d[p];
  if (n < TNET_PROTO_ACKS_MIN || n > TNET_PROTO_ACKS_MAX || end - p != 1 + 4u * n) return 0;
  m->ack_count = n;
  for (int s = 0; s < n; ++s) m->acks[s] = get32(d + p + 1 + 4 * s);
  return end;
}

size_t unpack_chunk(const uint8_t *d, size_t end, tnet_msg *m) {
  m->transfer_id = get32(d + 14);
  m->chunk_offset = get32(d + 18);
  m->data_length = get16(d + 22);
  if (m->data_length < 1 || m->data_length > TNET_PROTO_CHUNK_MAX) return 0;
  if (end - kChunkDataAt < m->data_length) return 0;
  std::memcpy(m->data, d + kChunkDataAt, m->data_length);
  return kChunkDataAt + m->data_length;
}

size_t unpack_seal_rows(const uint8_t *d, size_t end, tnet_msg *m) {
  m->rb_slot = d[11];
  m->seal_row_count = get16(d + 12);
  m->rb_epoch_id = get32(d + 14);
  m->seal_base = get32(d + 18);
  m->target_tick = get32(d + 22);
  m->row_offset = get32(d + 26);
  if (m->seal_row_count > TNET_PROTO_SEAL_ROWS_MAX) return 0;
  const size_t rows_end = kSealRowsAt + size_t{TNET_PROTO_SEAL_ROW_BYTES} * m->seal_row_count;
  if (rows_end > end) return 0;
  for (int i = 0; i < m->seal_row_count; ++i) {
    const uint8_t *p = d + kSealRowsAt + TNET_PROTO_SEAL_ROW_BYTES * i;
    tnet_seal_row &r = m->seal_rows[i];
    r.buttons = get16(p);
    r.stick_x = static_cast<int8_t>(p[2]);
    r.stick_y = static_cast<int8_t>(p[3]);
    r.pad_mode = p[4];
    r.invented = p[5];
    r.valid = p[6];
    r.extra_axis[0] = p[7];
    r.extra_axis[1] = p[8];
  }
  return rows_end;
}

// A text holds no zero byte: senders stop at the terminator, and the record's
// text is read up to its terminator.
size_t unpack_text(const uint8_t *d, size_t end, size_t most, uint16_t *length, char *text) {
  *length = get16(d + 12);
  if (*length > most || end - kModsetTextAt < *length) return 0;
  if (std::memchr(d + kModsetTextAt, 0, *length)) return 0;
  std::memcpy(text, d + kModsetTextAt, *length);
  return kModsetTextAt + *length;
}

// Unpacks the kind's fields (the body is at least the kind's minimum).
size_t unpack_body(const uint8_t *d, size_t end, tnet_msg *m) {
  switch (m->kind) {
    case TNET_MSG_HELLO:
      m->seat_count = d[11];
      m->input_delay = d[12];
      m->wire_version = d[13];
      return 14;
    case TNET_MSG_READY:
    case TNET_MSG_BYE: return 14;
    case TNET_MSG_START: m->start_tick = get32(d + 10); return 14;
    case TNET_MSG_INPUT: return unpack_input(d, end, m);
    case TNET_MSG_DELAY_SYNC:
      m->new_delay = d[10];
      m->apply_tick = get32(d + 14);
      return 18;
    case TNET_MSG_INPUT_CONFIRM:
      m->wire_epoch = get16(d + 11);
      m->confirm_tick = get32(d + 14);
      m->input_hash = get32(d + 18);
      return 22;
    case TNET_MSG_STATE_BEGIN:
      m->state_kind = d[11];
      m->state_slot = d[12];
      m->transfer_id = get32(d + 14);
      m->state_size = get32(d + 18);
      m->state_digest = get32(d + 22);
      return 26;
    case TNET_MSG_STATE_CHUNK: return unpack_chunk(d, end, m);
    case TNET_MSG_STATE_ACK:
      m->transfer_id = get32(d + 14);
      m->acked_bytes = get32(d + 18);
      return 22;
    case TNET_MSG_STATE_PROBE:
    case TNET_MSG_STATE_PROBE_REPLY:
    case TNET_MSG_STATE_PROBE_DONE:
      m->state_kind = d[11];
      m->state_slot = d[12];
      if (m->kind == TNET_MSG_STATE_PROBE) m->answered_mask = d[13];
      if (m->kind == TNET_MSG_STATE_PROBE_REPLY) m->has_state = d[13] ? 1 : 0;
      m->state_size = get32(d + 14);
      m->state_digest = get32(d + 18);
      return 22;
    case TNET_MSG_SIO_MULTI_XFER:
      m->sio_first = d[11];
      m->sio_second = get32(d + 12);
      m->sio_third = get16(d + 16);
      m->sio_fourth = get16(d + 18);
      return 20;
    case TNET_MSG_RB_SYNC:
      m->rb_slot = d[11];
      m->sync_kind = d[12];
      m->sync_flags = d[13];
      m->rb_epoch_id = get32(d + 14);
      m->mismatch_tick = get32(d + 18);
      m->load_tick = get32(d + 22);
      m->target_tick = get32(d + 26);
      return 30;
    case TNET_MSG_RB_SEAL_ROWS: return unpack_seal_rows(d, end, m);
    case TNET_MSG_RB_BASELINE:
      m->rb_epoch_id = get32(d + 12);
      m->load_tick = get32(d + 16);
      m->core_digest = get32(d + 20);
      m->ready = get32(d + 24);
      m->av_digest = get32(d + 28);
      m->aux_digest = get32(d + 32);
      return 36;
    case TNET_MSG_RB_POST:
      m->post_flag = d[11] ? 1 : 0;
      m->rb_epoch_id = get32(d + 12);
      m->tip_tick = get32(d + 16);
      m->post_digest = get32(d + 20);
      m->post_av_digest = get32(d + 24);
      return 28;
    case TNET_MSG_RB_FRAME_COMMIT:
      m->commit_tick = get32(d + 12);
      m->commit_digest = get32(d + 16);
      return 20;
    case TNET_MSG_RB_RESOLVED: m->resolved_tick = get32(d + 12); return 16;
    case TNET_MSG_MODSET: return unpack_text(d, end, TNET_PROTO_MODSET_TEXT_MAX, &m->modset_length, m->modset_text);
    case TNET_MSG_MODSET_ACK:
      m->modset_ack_status = d[11];
      return unpack_text(d, end, TNET_PROTO_MODSET_ACK_TEXT_MAX, &m->modset_ack_length, m->modset_ack_text);
    default: return 0;
  }
}

int proto_decode(const uint8_t *d, size_t length, uint32_t magic, tnet_msg *m) {
  if (!d || length < kMinDatagram) return -1;
  if (get32(d) != magic) return -1;
  m->kind = get16(d + 4);
  m->session_id = get32(d + 6);
  const size_t end = length - kProtoTrailer;
  if (proto_fnv(d, end) != get32(d + end)) return -1;
  if (m->kind >= sizeof kMinBody || kMinBody[m->kind] == 0) return -1;
  if (end - TNET_PROTO_HEADER < kMinBody[m->kind]) return -1;
  // Every kind but START and DELAY_SYNC leads with the sender's seat.
  if (m->kind != TNET_MSG_START && m->kind != TNET_MSG_DELAY_SYNC) m->sender_seat = d[TNET_PROTO_HEADER];
  const size_t parsed = unpack_body(d, end, m);
  if (parsed == 0) return -1;
  if (tnet_proto_is_rb_control(m->kind)) {
    if (end - parsed == 2) {
      m->wire_epoch = get16(d + parsed);
    } else if (end != parsed) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t tnet_proto_checksum(const void *data, size_t size) {
  if (!data) return kProtoFnvBasis;
  return proto_fnv(static_cast<const uint8_t *>(data), size);
}

bool tnet_proto_is_rb_control(int kind) { return kind >= TNET_MSG_RB_SYNC && kind <= TNET_MSG_RB_RESOLVED; }

int tnet_proto_encode_hello(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                            uint8_t seat_count, uint8_t input_delay) {
  if (!proto_open(buf, cap, 20, 18, magic, TNET_MSG_HELLO, session)) return -1;
  buf[10] = seat;
  buf[11] = seat_count;
  buf[12] = input_delay;
  buf[13] = TNET_PROTO_WIRE_VERSION;
  return proto_close(buf, 18);
}

int tnet_proto_encode_ready(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat) {
  return proto_seat_only(buf, cap, magic, session, TNET_MSG_READY, seat);
}

int tnet_proto_encode_start(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint32_t start_tick) {
  if (!proto_open(buf, cap, 20, 18, magic, TNET_MSG_START, session)) return -1;
  put32(buf + 10, start_tick);
  return proto_close(buf, 18);
}

int tnet_proto_encode_input(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                            uint16_t wire_epoch, uint32_t ack_tick, const tnet_input_frame *rows, int row_count) {
  const size_t len = proto_input_length(rows, row_count);
  if (len == 0) return -1;
  const size_t need = len > kInputCapacityFloor ? len : kInputCapacityFloor;
  if (!proto_input_body(buf, cap, need, len, magic, session, seat, wire_epoch, ack_tick, rows, row_count)) return -1;
  return proto_close(buf, len);
}

int tnet_proto_encode_input_acks(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 uint16_t wire_epoch, uint32_t ack_tick, const tnet_input_frame *rows, int row_count,
                                 const uint32_t *acks, int ack_count) {
  if (!acks || ack_count < TNET_PROTO_ACKS_MIN || ack_count > TNET_PROTO_ACKS_MAX) return -1;
  const size_t input_len = proto_input_length(rows, row_count);
  if (input_len == 0) return -1;
  const size_t len = input_len + 1 + 4 * static_cast<size_t>(ack_count);
  if (!proto_input_body(buf, cap, len, len, magic, session, seat, wire_epoch, ack_tick, rows, row_count)) return -1;
  uint8_t *p = buf + input_len - kProtoTrailer;
  *p++ = static_cast<uint8_t>(ack_count);
  for (int s = 0; s < ack_count; ++s, p += 4) put32(p, acks[s]);
  return proto_close(buf, len);
}

int tnet_proto_encode_delay_sync(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t new_delay,
                                 uint32_t apply_tick) {
  if (!proto_open(buf, cap, 24, 22, magic, TNET_MSG_DELAY_SYNC, session)) return -1;
  buf[10] = new_delay;
  put32(buf + 14, apply_tick);
  return proto_close(buf, 22);
}

int tnet_proto_encode_input_confirm(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                    uint16_t wire_epoch, uint32_t tick, uint32_t input_hash) {
  if (!proto_open(buf, cap, 28, 26, magic, TNET_MSG_INPUT_CONFIRM, session)) return -1;
  buf[10] = seat;
  put16(buf + 11, wire_epoch);
  put32(buf + 14, tick);
  put32(buf + 18, input_hash);
  return proto_close(buf, 26);
}

int tnet_proto_encode_bye(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat) {
  return proto_seat_only(buf, cap, magic, session, TNET_MSG_BYE, seat);
}

int tnet_proto_encode_state_begin(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint8_t state_kind, uint8_t slot, uint32_t transfer_id, uint32_t size,
                                  uint32_t checksum) {
  if (!proto_open(buf, cap, 32, 30, magic, TNET_MSG_STATE_BEGIN, session)) return -1;
  buf[10] = seat;
  buf[11] = state_kind;
  buf[12] = slot;
  put32(buf + 14, transfer_id);
  put32(buf + 18, size);
  put32(buf + 22, checksum);
  return proto_close(buf, 30);
}

int tnet_proto_encode_state_chunk(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t transfer_id, uint32_t offset, const void *data, size_t length) {
  if (!data || length < 1 || length > TNET_PROTO_CHUNK_MAX) return -1;
  const size_t len = kChunkDataAt + length + kProtoTrailer;
  if (!proto_open(buf, cap, len, len, magic, TNET_MSG_STATE_CHUNK, session)) return -1;
  buf[10] = seat;
  put32(buf + 14, transfer_id);
  put32(buf + 18, offset);
  put16(buf + 22, static_cast<uint16_t>(length));
  std::memcpy(buf + kChunkDataAt, data, length);
  return proto_close(buf, len);
}

int tnet_proto_encode_state_ack(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                uint32_t transfer_id, uint32_t bytes_received) {
  if (!proto_open(buf, cap, 26, 26, magic, TNET_MSG_STATE_ACK, session)) return -1;
  buf[10] = seat;
  put32(buf + 14, transfer_id);
  put32(buf + 18, bytes_received);
  return proto_close(buf, 26);
}

int tnet_proto_encode_state_probe(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint8_t state_kind, uint8_t slot, uint32_t size, uint32_t digest) {
  return proto_probe_like(buf, cap, magic, session, TNET_MSG_STATE_PROBE, seat, state_kind, slot, 0, size, digest);
}

int tnet_proto_encode_state_probe_ex(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                     uint8_t state_kind, uint8_t slot, uint32_t size, uint32_t digest,
                                     uint8_t answered_mask) {
  return proto_probe_like(buf, cap, magic, session, TNET_MSG_STATE_PROBE, seat, state_kind, slot, answered_mask, size,
                          digest);
}

int tnet_proto_encode_state_probe_reply(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                        uint8_t state_kind, uint8_t slot, uint8_t has_state, uint32_t size,
                                        uint32_t digest) {
  return proto_probe_like(buf, cap, magic, session, TNET_MSG_STATE_PROBE_REPLY, seat, state_kind, slot,
                          has_state ? 1 : 0, size, digest);
}

int tnet_proto_encode_state_probe_done(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                       uint8_t state_kind, uint8_t slot, uint32_t size, uint32_t digest) {
  return proto_probe_like(buf, cap, magic, session, TNET_MSG_STATE_PROBE_DONE, seat, state_kind, slot, 0, size, digest);
}

int tnet_proto_encode_sio_multi_xfer(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                     uint8_t first, uint32_t second, uint16_t third, uint16_t fourth) {
  if (!proto_open(buf, cap, 24, 24, magic, TNET_MSG_SIO_MULTI_XFER, session)) return -1;
  buf[10] = seat;
  buf[11] = first;
  put32(buf + 12, second);
  put16(buf + 16, third);
  put16(buf + 18, fourth);
  return proto_close(buf, 24);
}

int tnet_proto_encode_rb_sync(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                              uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                              uint8_t slot, uint8_t sync_kind, uint8_t flags) {
  if (!proto_open(buf, cap, 36, 34, magic, TNET_MSG_RB_SYNC, session)) return -1;
  buf[10] = seat;
  buf[11] = slot;
  buf[12] = sync_kind;
  buf[13] = flags;
  put32(buf + 14, epoch_id);
  put32(buf + 18, mismatch_tick);
  put32(buf + 22, load_tick);
  put32(buf + 26, target_tick);
  return proto_close(buf, 34);
}

int tnet_proto_encode_rb_seal_rows(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                   uint32_t epoch_id, uint32_t seal_base, uint32_t target_tick, uint8_t slot,
                                   uint32_t row_offset, const tnet_seal_row *rows, uint32_t row_count) {
  if (!rows && row_count != 0) return -1;
  if (row_count > TNET_PROTO_SEAL_ROWS_MAX) row_count = TNET_PROTO_SEAL_ROWS_MAX;
  const size_t len = kSealRowsAt + size_t{TNET_PROTO_SEAL_ROW_BYTES} * row_count + kProtoTrailer;
  if (!proto_open(buf, cap, len, len, magic, TNET_MSG_RB_SEAL_ROWS, session)) return -1;
  buf[10] = seat;
  buf[11] = slot;
  put16(buf + 12, static_cast<uint16_t>(row_count));
  put32(buf + 14, epoch_id);
  put32(buf + 18, seal_base);
  put32(buf + 22, target_tick);
  put32(buf + 26, row_offset);
  for (uint32_t i = 0; i < row_count; ++i) {
    uint8_t *p = buf + kSealRowsAt + TNET_PROTO_SEAL_ROW_BYTES * i;
    const tnet_seal_row &r = rows[i];
    put16(p, r.buttons);
    p[2] = static_cast<uint8_t>(r.stick_x);
    p[3] = static_cast<uint8_t>(r.stick_y);
    p[4] = r.pad_mode;
    p[5] = r.invented;
    p[6] = r.valid;
    p[7] = r.extra_axis[0];
    p[8] = r.extra_axis[1];
  }
  return proto_close(buf, len);
}

int tnet_proto_encode_rb_baseline(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t core_digest, uint32_t ready,
                                  uint32_t av_digest, uint32_t aux_digest) {
  if (!proto_open(buf, cap, 40, 40, magic, TNET_MSG_RB_BASELINE, session)) return -1;
  buf[10] = seat;
  put32(buf + 12, epoch_id);
  put32(buf + 16, load_tick);
  put32(buf + 20, core_digest);
  put32(buf + 24, ready);
  put32(buf + 28, av_digest);
  put32(buf + 32, aux_digest);
  return proto_close(buf, 40);
}

int tnet_proto_encode_rb_post(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t post_digest, uint32_t post_av_digest,
                              uint8_t flag) {
  if (!proto_open(buf, cap, 32, 32, magic, TNET_MSG_RB_POST, session)) return -1;
  buf[10] = seat;
  buf[11] = flag ? 1 : 0;
  put32(buf + 12, epoch_id);
  put32(buf + 16, tip_tick);
  put32(buf + 20, post_digest);
  put32(buf + 24, post_av_digest);
  return proto_close(buf, 32);
}

int tnet_proto_encode_rb_frame_commit(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                      uint32_t tick, uint32_t state_digest) {
  if (!proto_open(buf, cap, 24, 24, magic, TNET_MSG_RB_FRAME_COMMIT, session)) return -1;
  buf[10] = seat;
  put32(buf + 12, tick);
  put32(buf + 16, state_digest);
  return proto_close(buf, 24);
}

int tnet_proto_encode_rb_resolved(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t resolved_tick) {
  if (!proto_open(buf, cap, 20, 20, magic, TNET_MSG_RB_RESOLVED, session)) return -1;
  buf[10] = seat;
  put32(buf + 12, resolved_tick);
  return proto_close(buf, 20);
}

int tnet_proto_encode_modset(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                             const char *text) {
  return proto_text(buf, cap, magic, session, TNET_MSG_MODSET, seat, 0, text, TNET_PROTO_MODSET_TEXT_MAX);
}

int tnet_proto_encode_modset_ack(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 uint8_t status, const char *text) {
  return proto_text(buf, cap, magic, session, TNET_MSG_MODSET_ACK, seat, status, text, TNET_PROTO_MODSET_ACK_TEXT_MAX);
}

int tnet_proto_tag_rb_epoch(uint8_t *buf, size_t length, size_t cap, uint16_t wire_epoch) {
  if (!buf || length < kMinDatagram || cap < length + 2) return -1;
  put16(buf + length - kProtoTrailer, wire_epoch);
  return proto_close(buf, length + 2);
}

int tnet_proto_decode(const void *data, size_t length, uint32_t magic, tnet_msg *out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  if (proto_decode(static_cast<const uint8_t *>(data), length, magic, out) == 0) return 0;
  std::memset(out, 0, sizeof *out);
  return -1;
}

}  // extern "C"
