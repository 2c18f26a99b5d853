// The match datagram codec: every datagram two peers of a match exchange
// (handshake, pad inputs, input-delay changes, confirmations, whole-state
// transfers, rollback episode control, mod sets) has this one binary format.
// Pure functions without state: one encoder per kind writing a complete
// datagram into a caller buffer, the checksum, the epoch tag of the
// rollback-control kinds, and one decoder that checks a received datagram and
// unpacks it into a tnet_msg. Nothing here sends, receives or allocates; any
// thread may call these on its own buffers.
//
// Wire format, little-endian throughout, no padding besides the reserved
// bytes (always written zero):
//   0  u32 magic (TNET_PROTO_MAGIC in every match the emulator starts)
//   4  u16 kind (1..14, 20..27)
//   6  u32 session id (compared by the session, not by the decoder)
//   10 body of the kind
//      [u16 wire epoch: kinds 20..25 after tnet_proto_tag_rb_epoch]
//   .. u32 FNV-1a-32 of every byte in front of it
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "net/input_hist.h"

extern "C" {

enum {
  TNET_PROTO_MAGIC = 0x544E4554,   // "TENT" on the wire: 54 45 4E 54
  TNET_PROTO_WIRE_VERSION = 2,     // HELLO's version; peers with another do not link
  TNET_PROTO_MAX_DATAGRAM = 1200,  // sender buffers and receive reads
  TNET_PROTO_HEADER = 10,
  TNET_PROTO_INPUT_ROWS_MAX = 21,
  TNET_PROTO_ACKS_MIN = 3,  // ack extension: seat counts 3..8
  TNET_PROTO_ACKS_MAX = 8,
  TNET_PROTO_CHUNK_MAX = 1120,    // STATE_CHUNK data bytes
  TNET_PROTO_SEAL_ROWS_MAX = 24,  // rows per RB_SEAL_ROWS
  TNET_PROTO_SEAL_ROW_BYTES = 9,
  TNET_PROTO_MODSET_TEXT_MAX = 1023,
  TNET_PROTO_MODSET_ACK_TEXT_MAX = 95,
};

// Datagram kinds. 15..19 and everything above 27 do not exist.
enum {
  TNET_MSG_HELLO = 1,
  TNET_MSG_READY = 2,
  TNET_MSG_START = 3,
  TNET_MSG_INPUT = 4,
  TNET_MSG_DELAY_SYNC = 5,
  TNET_MSG_INPUT_CONFIRM = 6,
  TNET_MSG_BYE = 7,
  TNET_MSG_STATE_BEGIN = 8,
  TNET_MSG_STATE_CHUNK = 9,
  TNET_MSG_STATE_ACK = 10,
  TNET_MSG_STATE_PROBE = 11,
  TNET_MSG_STATE_PROBE_REPLY = 12,
  TNET_MSG_SIO_MULTI_XFER = 13,
  TNET_MSG_STATE_PROBE_DONE = 14,
  TNET_MSG_RB_SYNC = 20,
  TNET_MSG_RB_SEAL_ROWS = 21,
  TNET_MSG_RB_BASELINE = 22,
  TNET_MSG_RB_POST = 23,
  TNET_MSG_RB_FRAME_COMMIT = 24,
  TNET_MSG_RB_RESOLVED = 25,
  TNET_MSG_MODSET = 26,
  TNET_MSG_MODSET_ACK = 27,
};

// One sealed row of RB_SEAL_ROWS as the codec moves it: a u16 and seven
// bytes, 9 bytes on the wire in field order. The fields are pad frame
// (tnet_pad_frame) bytes 4-5, then 6, 7, 10, 8, 9, 11, 12; the rollback side
// converts frames to rows and back.
struct tnet_seal_row {
  uint16_t buttons;       // frame bytes 4-5
  int8_t stick_x;         // frame byte 6
  int8_t stick_y;         // frame byte 7
  uint8_t pad_mode;       // frame byte 10
  uint8_t invented;       // frame byte 8
  uint8_t valid;          // frame byte 9
  uint8_t extra_axis[2];  // frame bytes 11, 12
  uint8_t unused;         // explicit tail padding, not on the wire
};
static_assert(sizeof(tnet_seal_row) == 10, "seal row size");
static_assert(offsetof(tnet_seal_row, buttons) == 0, "seal row buttons");
static_assert(offsetof(tnet_seal_row, stick_x) == 2, "seal row stick x");
static_assert(offsetof(tnet_seal_row, stick_y) == 3, "seal row stick y");
static_assert(offsetof(tnet_seal_row, pad_mode) == 4, "seal row mode");
static_assert(offsetof(tnet_seal_row, invented) == 5, "seal row invented");
static_assert(offsetof(tnet_seal_row, valid) == 6, "seal row valid");
static_assert(offsetof(tnet_seal_row, extra_axis) == 7, "seal row axes");

// A decoded datagram. The decoder clears the whole record first; a field the
// kind does not carry stays 0. The record has no hidden padding, so two
// decodes of equal datagrams compare equal with memcmp.
struct tnet_msg {
  uint32_t session_id;
  uint16_t kind;
  uint16_t wire_epoch;  // INPUT, INPUT_CONFIRM or the epoch tag of 20..25
  uint8_t sender_seat;  // every kind but DELAY_SYNC and START
  // HELLO
  uint8_t seat_count;
  uint8_t input_delay;
  uint8_t wire_version;
  // START
  uint32_t start_tick;
  // INPUT: rows come back with valid = 1 and payload bytes past their length
  // zero. ack_count is 0 without the ack extension, else 3..8 values in acks.
  uint8_t row_count;
  uint8_t ack_count;
  // DELAY_SYNC
  uint8_t new_delay;
  // State transfer: STATE_BEGIN, STATE_CHUNK, STATE_ACK, STATE_PROBE,
  // STATE_PROBE_REPLY, STATE_PROBE_DONE.
  uint8_t state_kind;
  uint32_t ack_tick;
  uint32_t acks[TNET_PROTO_ACKS_MAX];
  tnet_input_frame rows[TNET_PROTO_INPUT_ROWS_MAX];
  uint32_t apply_tick;  // DELAY_SYNC
  // INPUT_CONFIRM
  uint32_t confirm_tick;
  uint32_t input_hash;
  uint8_t state_slot;
  uint8_t answered_mask;  // STATE_PROBE
  uint8_t has_state;      // STATE_PROBE_REPLY: any nonzero wire byte reads 1
  uint8_t sio_first;      // SIO_MULTI_XFER's four values
  uint32_t transfer_id;
  uint32_t state_size;    // blob size (BEGIN) or size (PROBE kinds)
  uint32_t state_digest;  // blob checksum (BEGIN) or digest (PROBE kinds)
  uint32_t chunk_offset;
  uint32_t acked_bytes;  // STATE_ACK: received contiguously from offset 0
  uint16_t data_length;  // STATE_CHUNK, 1..1120
  uint16_t sio_third;
  uint8_t data[TNET_PROTO_CHUNK_MAX];
  uint32_t sio_second;
  uint16_t sio_fourth;
  // Rollback control (20..25).
  uint8_t rb_slot;       // RB_SYNC, RB_SEAL_ROWS
  uint8_t sync_kind;     // RB_SYNC
  uint32_t rb_epoch_id;  // RB_SYNC, RB_SEAL_ROWS, RB_BASELINE, RB_POST
  uint32_t mismatch_tick;
  uint32_t load_tick;    // RB_SYNC, RB_BASELINE
  uint32_t target_tick;  // RB_SYNC, RB_SEAL_ROWS
  uint32_t tip_tick;     // RB_POST
  uint32_t seal_base;
  uint32_t row_offset;
  uint16_t seal_row_count;  // 0..24
  uint8_t sync_flags;       // RB_SYNC
  uint8_t post_flag;        // RB_POST: any nonzero wire byte reads 1
  tnet_seal_row seal_rows[TNET_PROTO_SEAL_ROWS_MAX];
  uint32_t core_digest;  // RB_BASELINE
  uint32_t av_digest;
  uint32_t aux_digest;
  uint32_t ready;
  uint32_t post_digest;  // RB_POST
  uint32_t post_av_digest;
  uint32_t commit_tick;  // RB_FRAME_COMMIT
  uint32_t commit_digest;
  uint32_t resolved_tick;  // RB_RESOLVED
  // MODSET / MODSET_ACK: the text bytes, zero-terminated after `length`; a
  // datagram whose text holds a zero byte is refused.
  uint16_t modset_length;
  uint16_t modset_ack_length;
  uint8_t modset_ack_status;
  char modset_text[TNET_PROTO_MODSET_TEXT_MAX + 1];
  char modset_ack_text[TNET_PROTO_MODSET_ACK_TEXT_MAX + 1];
  uint8_t unused[3];
};
static_assert(std::has_unique_object_representations_v<tnet_msg>, "tnet_msg has no hidden padding");

// FNV-1a-32 (basis 0x811C9DC5, prime 0x01000193, one byte at a time) of the
// range; 0x811C9DC5 for an empty range. The network library has no other:
// datagram checksums, input hashes and blob checksums all come from here.
uint32_t tnet_proto_checksum(const void *data, size_t size);

// True for the rollback-control kinds 20..25 (not MODSET / MODSET_ACK).
bool tnet_proto_is_rb_control(int kind);

// Every encoder writes a whole datagram into buffer[0..capacity) and returns
// its length, or -1 for a null buffer, a bad argument or a capacity below
// the figure given (which for some kinds is two bytes above the length);
// nothing is written past the capacity, and on -1 the buffer contents are
// undefined. Common leading arguments: buffer, capacity, magic, session id.

// 18 bytes; needs 20. The version byte is always TNET_PROTO_WIRE_VERSION.
int tnet_proto_encode_hello(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                            uint8_t seat_count, uint8_t input_delay);
// 18; needs 18.
int tnet_proto_encode_ready(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat);
// 18; needs 20.
int tnet_proto_encode_start(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint32_t start_tick);
// 22 + the rows (6 + length bytes each); needs at least 32. Rows are ring
// records (their valid byte is not sent); fails for a null row array, a
// count outside 1..21 or a payload length above 32.
int tnet_proto_encode_input(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                            uint16_t wire_epoch, uint32_t ack_tick, const tnet_input_frame *rows, int row_count);
// As INPUT, followed by the ack extension: n (3..8) and acks[0..n). Length
// and capacity needed: INPUT length + 1 + 4n.
int tnet_proto_encode_input_acks(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 uint16_t wire_epoch, uint32_t ack_tick, const tnet_input_frame *rows, int row_count,
                                 const uint32_t *acks, int ack_count);
// 22; needs 24.
int tnet_proto_encode_delay_sync(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t new_delay,
                                 uint32_t apply_tick);
// 26; needs 28.
int tnet_proto_encode_input_confirm(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                    uint16_t wire_epoch, uint32_t tick, uint32_t input_hash);
// 18; needs 18.
int tnet_proto_encode_bye(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat);
// 30; needs 32.
int tnet_proto_encode_state_begin(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint8_t state_kind, uint8_t slot, uint32_t transfer_id, uint32_t size,
                                  uint32_t checksum);
// 30 + length; needs as much. Fails for null data or a length outside 1..1120.
int tnet_proto_encode_state_chunk(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t transfer_id, uint32_t offset, const void *data, size_t length);
// 26; needs 26.
int tnet_proto_encode_state_ack(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                uint32_t transfer_id, uint32_t bytes_received);
// 26; needs 28. Answered-seat mask 0.
int tnet_proto_encode_state_probe(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint8_t state_kind, uint8_t slot, uint32_t size, uint32_t digest);
// 26; needs 28.
int tnet_proto_encode_state_probe_ex(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                     uint8_t state_kind, uint8_t slot, uint32_t size, uint32_t digest,
                                     uint8_t answered_mask);
// 26; needs 28. Any nonzero has-state sends 1.
int tnet_proto_encode_state_probe_reply(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                        uint8_t state_kind, uint8_t slot, uint8_t has_state, uint32_t size,
                                        uint32_t digest);
// 26; needs 28.
int tnet_proto_encode_state_probe_done(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                       uint8_t state_kind, uint8_t slot, uint32_t size, uint32_t digest);
// 24; needs 24.
int tnet_proto_encode_sio_multi_xfer(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                     uint8_t first, uint32_t second, uint16_t third, uint16_t fourth);
// 34; needs 36.
int tnet_proto_encode_rb_sync(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                              uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                              uint8_t slot, uint8_t sync_kind, uint8_t flags);
// 34 + 9 x rows; needs as much. A count above 24 is cut to 24; a null row
// array with a nonzero count fails.
int tnet_proto_encode_rb_seal_rows(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                   uint32_t epoch_id, uint32_t seal_base, uint32_t target_tick, uint8_t slot,
                                   uint32_t row_offset, const tnet_seal_row *rows, uint32_t row_count);
// 40; needs 40.
int tnet_proto_encode_rb_baseline(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t core_digest, uint32_t ready,
                                  uint32_t av_digest, uint32_t aux_digest);
// 32; needs 32. Any nonzero flag sends 1.
int tnet_proto_encode_rb_post(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t post_digest, uint32_t post_av_digest,
                              uint8_t flag);
// 24; needs 24.
int tnet_proto_encode_rb_frame_commit(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                      uint32_t tick, uint32_t state_digest);
// 20; needs 20.
int tnet_proto_encode_rb_resolved(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t resolved_tick);
// 18 + text length; needs as much. The text ends at its terminator or after
// 1023 bytes; null sends an empty text.
int tnet_proto_encode_modset(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                             const char *text);
// As MODSET with a status byte; the text is cut at 95 bytes.
int tnet_proto_encode_modset_ack(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 uint8_t status, const char *text);

// Tags an encoded rollback-control datagram of `length` bytes with the
// sender's wire epoch: the epoch goes where the checksum began and a new
// checksum follows it. Returns length + 2, or -1 for a null buffer, a length
// below 14 or a capacity below length + 2.
int tnet_proto_tag_rb_epoch(uint8_t *buf, size_t length, size_t cap, uint16_t wire_epoch);

// 0 when data[0..length) is a valid datagram of the given magic, with `out`
// holding it; -1 otherwise, with `out` (when given) all zero. Reads nothing
// past `length`. The session id is not checked here.
int tnet_proto_decode(const void *data, size_t length, uint32_t magic, tnet_msg *out);

}  // extern "C"
