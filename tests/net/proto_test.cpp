// The match datagram codec: checksum and byte-exact vectors, round trips of
// every kind from seeded field values (and of the rollback-control kinds
// after tagging), the decoder's refusals, encoder argument rules, and every
// encoder at every capacity up to its need against a guard page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "net/proto.h"
#include "support/guard_page.h"

namespace {

constexpr uint32_t kProtoMagic = TNET_PROTO_MAGIC;
constexpr uint32_t kProtoSession = 0x0BADCAFEu;

using WireBytes = std::vector<uint8_t>;

// Random field values from a fixed seed; only the engine's raw output is used,
// which the standard fixes, so every run draws the same values.
struct FieldDraw {
  std::mt19937 engine{20261217u};
  uint32_t u32() { return engine(); }
  uint16_t u16() { return static_cast<uint16_t>(engine()); }
  uint8_t u8() { return static_cast<uint8_t>(engine()); }
  uint32_t below(uint32_t n) { return engine() % n; }
};

std::unique_ptr<tnet_msg> blank_msg() { return std::make_unique<tnet_msg>(); }

// Byte offset of the first difference, or -1 (the record has no padding, so
// every byte is a field byte).
long first_difference(const tnet_msg &a, const tnet_msg &b) {
  const auto *pa = reinterpret_cast<const uint8_t *>(&a);
  const auto *pb = reinterpret_cast<const uint8_t *>(&b);
  for (size_t i = 0; i < sizeof(tnet_msg); ++i)
    if (pa[i] != pb[i]) return static_cast<long>(i);
  return -1;
}

bool msg_all_zero(const tnet_msg &m) {
  const auto *p = reinterpret_cast<const uint8_t *>(&m);
  for (size_t i = 0; i < sizeof m; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Decodes into a record first filled with a non-zero pattern.
int decode_over_junk(const WireBytes &wire, tnet_msg &out, uint32_t magic = kProtoMagic) {
  std::memset(&out, 0xA5, sizeof out);
  return tnet_proto_decode(wire.data(), wire.size(), magic, &out);
}

// Hand-built datagrams, well formed or not: header, then whatever body the
// caller appends, then (by sealed()) the checksum over all of it.
class Dgram {
 public:
  explicit Dgram(uint16_t kind, uint32_t magic = kProtoMagic) {
    u32(magic);
    u16(kind);
    u32(kProtoSession);
  }
  Dgram &u8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Dgram &u16(uint16_t v) {
    b_.resize(b_.size() + 2);
    le_bytes::put16(b_.data() + b_.size() - 2, v);
    return *this;
  }
  Dgram &u32(uint32_t v) {
    b_.resize(b_.size() + 4);
    le_bytes::put32(b_.data() + b_.size() - 4, v);
    return *this;
  }
  Dgram &fill(size_t n, uint8_t v = 0x41) {
    b_.insert(b_.end(), n, v);
    return *this;
  }
  WireBytes sealed() const {
    WireBytes out = b_;
    out.resize(out.size() + 4);
    le_bytes::put32(out.data() + out.size() - 4, tnet_proto_checksum(b_.data(), b_.size()));
    return out;
  }

 private:
  WireBytes b_;
};

// INPUT body up to the rows: seat, row count, epoch, ack tick.
Dgram input_head(uint8_t rows) { return std::move(Dgram(TNET_MSG_INPUT).u8(1).u8(rows).u16(7).u32(99)); }

WireBytes encoded_wire(const std::function<int(uint8_t *, size_t)> &encode) {
  WireBytes buf(TNET_PROTO_MAX_DATAGRAM);
  const int n = encode(buf.data(), buf.size());
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

WireBytes hello_wire() {
  return encoded_wire([](uint8_t *b, size_t c) { return tnet_proto_encode_hello(b, c, kProtoMagic, 1, 0, 2, 3); });
}

TEST(ProtoChecksum, GoldenValues) {
  EXPECT_EQ(tnet_proto_checksum(nullptr, 0), 0x811C9DC5u);
  EXPECT_EQ(tnet_proto_checksum("", 0), 0x811C9DC5u);
  EXPECT_EQ(tnet_proto_checksum("abc", 3), 0x1A47E90Bu);
  // Lengths that are not a multiple of four take the tail path: one-byte
  // steps must agree with the four-byte ones.
  const char *text = "kelvantor netplay";
  uint32_t h = 0x811C9DC5u;
  for (size_t n = 0; n <= std::strlen(text); ++n) {
    EXPECT_EQ(tnet_proto_checksum(text, n), h) << n;
    if (text[n]) h = (h ^ static_cast<uint8_t>(text[n])) * 0x01000193u;
  }
}

TEST(ProtoChecksum, RollbackControlKindsAreTwentyToTwentyFive) {
  for (int kind = -1; kind <= 30; ++kind) EXPECT_EQ(tnet_proto_is_rb_control(kind), kind >= 20 && kind <= 25) << kind;
}

TEST(ProtoGolden, HelloMatchesByteForByte) {
  const WireBytes want = {0x54, 0x45, 0x4E, 0x54, 0x01, 0x00, 0x01, 0x00, 0x00,
                          0x00, 0x00, 0x02, 0x03, 0x02, 0xCF, 0x81, 0x22, 0x1D};
  EXPECT_EQ(hello_wire(), want);
  auto m = blank_msg();
  ASSERT_EQ(tnet_proto_decode(want.data(), want.size(), kProtoMagic, m.get()), 0);
  EXPECT_EQ(m->kind, TNET_MSG_HELLO);
  EXPECT_EQ(m->session_id, 1u);
  EXPECT_EQ(m->seat_count, 2);
  EXPECT_EQ(m->input_delay, 3);
  EXPECT_EQ(m->wire_version, TNET_PROTO_WIRE_VERSION);
}

// ---- Round trips ------------------------------------------------------------

// Draws the fields of one kind, encodes them into `buf` and states the record
// the decoder must give back.
struct RoundTripCase {
  const char *name;
  int (*make)(FieldDraw &d, uint8_t *buf, tnet_msg &want);
};

// Kind, session id and sender seat.
void draw_head(FieldDraw &d, tnet_msg &w, uint16_t kind) {
  w.kind = kind;
  w.session_id = d.u32();
  w.sender_seat = d.u8();
}

// State kind, slot, size and digest: the fields the probe kinds share.
void draw_probe_fields(FieldDraw &d, tnet_msg &w) {
  w.state_kind = d.u8();
  w.state_slot = d.u8();
  w.state_size = d.u32();
  w.state_digest = d.u32();
}

tnet_input_frame draw_row(FieldDraw &d) {
  tnet_input_frame r{};
  r.tick = d.u32();
  r.length = static_cast<uint16_t>(d.below(TNET_INPUT_PAYLOAD_MAX + 1));
  for (int i = 0; i < r.length; ++i) r.payload[i] = d.u8();
  r.valid = 1;
  return r;
}

int make_input(FieldDraw &d, uint8_t *buf, tnet_msg &w, bool with_acks) {
  draw_head(d, w, TNET_MSG_INPUT);
  w.wire_epoch = d.u16();
  w.ack_tick = d.u32();
  w.row_count = static_cast<uint8_t>(1 + d.below(TNET_PROTO_INPUT_ROWS_MAX));
  for (int i = 0; i < w.row_count; ++i) w.rows[i] = draw_row(d);
  if (!with_acks)
    return tnet_proto_encode_input(buf, TNET_PROTO_MAX_DATAGRAM, kProtoMagic, w.session_id, w.sender_seat, w.wire_epoch,
                                   w.ack_tick, w.rows, w.row_count);
  w.ack_count = static_cast<uint8_t>(TNET_PROTO_ACKS_MIN + d.below(TNET_PROTO_ACKS_MAX - TNET_PROTO_ACKS_MIN + 1));
  for (int s = 0; s < w.ack_count; ++s) w.acks[s] = d.u32();
  return tnet_proto_encode_input_acks(buf, TNET_PROTO_MAX_DATAGRAM, kProtoMagic, w.session_id, w.sender_seat,
                                      w.wire_epoch, w.ack_tick, w.rows, w.row_count, w.acks, w.ack_count);
}

// Text of n bytes without a zero byte.
void draw_text(FieldDraw &d, char *text, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) text[i] = static_cast<char>(1 + d.below(255));
  text[n] = 0;
}

constexpr size_t kProtoCap = TNET_PROTO_MAX_DATAGRAM;

const RoundTripCase kRoundTrips[] = {
    {"HELLO",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_HELLO);
       w.seat_count = d.u8();
       w.input_delay = d.u8();
       w.wire_version = TNET_PROTO_WIRE_VERSION;
       return tnet_proto_encode_hello(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.seat_count,
                                      w.input_delay);
     }},
    {"READY",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_READY);
       return tnet_proto_encode_ready(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat);
     }},
    {"START",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       w.kind = TNET_MSG_START;
       w.session_id = d.u32();
       w.start_tick = d.u32();
       return tnet_proto_encode_start(b, kProtoCap, kProtoMagic, w.session_id, w.start_tick);
     }},
    {"INPUT", [](FieldDraw &d, uint8_t *b, tnet_msg &w) { return make_input(d, b, w, false); }},
    {"INPUT with acks", [](FieldDraw &d, uint8_t *b, tnet_msg &w) { return make_input(d, b, w, true); }},
    {"DELAY_SYNC",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       w.kind = TNET_MSG_DELAY_SYNC;
       w.session_id = d.u32();
       w.new_delay = d.u8();
       w.apply_tick = d.u32();
       return tnet_proto_encode_delay_sync(b, kProtoCap, kProtoMagic, w.session_id, w.new_delay, w.apply_tick);
     }},
    {"INPUT_CONFIRM",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_INPUT_CONFIRM);
       w.wire_epoch = d.u16();
       w.confirm_tick = d.u32();
       w.input_hash = d.u32();
       return tnet_proto_encode_input_confirm(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.wire_epoch,
                                              w.confirm_tick, w.input_hash);
     }},
    {"BYE",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_BYE);
       return tnet_proto_encode_bye(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat);
     }},
    {"STATE_BEGIN",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_STATE_BEGIN);
       w.state_kind = d.u8();
       w.state_slot = d.u8();
       w.transfer_id = d.u32();
       w.state_size = d.u32();
       w.state_digest = d.u32();
       return tnet_proto_encode_state_begin(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.state_kind,
                                            w.state_slot, w.transfer_id, w.state_size, w.state_digest);
     }},
    {"STATE_CHUNK",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_STATE_CHUNK);
       w.transfer_id = d.u32();
       w.chunk_offset = d.u32();
       w.data_length = static_cast<uint16_t>(1 + d.below(TNET_PROTO_CHUNK_MAX));
       for (int i = 0; i < w.data_length; ++i) w.data[i] = d.u8();
       return tnet_proto_encode_state_chunk(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.transfer_id,
                                            w.chunk_offset, w.data, w.data_length);
     }},
    {"STATE_ACK",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_STATE_ACK);
       w.transfer_id = d.u32();
       w.acked_bytes = d.u32();
       return tnet_proto_encode_state_ack(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.transfer_id,
                                          w.acked_bytes);
     }},
    {"STATE_PROBE",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_STATE_PROBE);
       draw_probe_fields(d, w);
       return tnet_proto_encode_state_probe(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.state_kind,
                                            w.state_slot, w.state_size, w.state_digest);
     }},
    {"STATE_PROBE with mask",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_STATE_PROBE);
       draw_probe_fields(d, w);
       w.answered_mask = d.u8();
       return tnet_proto_encode_state_probe_ex(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.state_kind,
                                               w.state_slot, w.state_size, w.state_digest, w.answered_mask);
     }},
    {"STATE_PROBE_REPLY",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_STATE_PROBE_REPLY);
       draw_probe_fields(d, w);
       const uint8_t has = d.u8() & 0x03;  // 0 or any nonzero
       w.has_state = has ? 1 : 0;
       return tnet_proto_encode_state_probe_reply(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.state_kind,
                                                  w.state_slot, has, w.state_size, w.state_digest);
     }},
    {"SIO_MULTI_XFER",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_SIO_MULTI_XFER);
       w.sio_first = d.u8();
       w.sio_second = d.u32();
       w.sio_third = d.u16();
       w.sio_fourth = d.u16();
       return tnet_proto_encode_sio_multi_xfer(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.sio_first,
                                               w.sio_second, w.sio_third, w.sio_fourth);
     }},
    {"STATE_PROBE_DONE",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_STATE_PROBE_DONE);
       draw_probe_fields(d, w);
       return tnet_proto_encode_state_probe_done(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.state_kind,
                                                 w.state_slot, w.state_size, w.state_digest);
     }},
    {"RB_SYNC",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_RB_SYNC);
       w.rb_epoch_id = d.u32();
       w.mismatch_tick = d.u32();
       w.load_tick = d.u32();
       w.target_tick = d.u32();
       w.rb_slot = d.u8();
       w.sync_kind = d.u8();
       w.sync_flags = d.u8();
       return tnet_proto_encode_rb_sync(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.rb_epoch_id,
                                        w.mismatch_tick, w.load_tick, w.target_tick, w.rb_slot, w.sync_kind,
                                        w.sync_flags);
     }},
    {"RB_SEAL_ROWS",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_RB_SEAL_ROWS);
       w.rb_epoch_id = d.u32();
       w.seal_base = d.u32();
       w.target_tick = d.u32();
       w.rb_slot = d.u8();
       w.row_offset = d.u32();
       w.seal_row_count = static_cast<uint16_t>(d.below(TNET_PROTO_SEAL_ROWS_MAX + 1));
       for (int i = 0; i < w.seal_row_count; ++i) {
         tnet_seal_row &r = w.seal_rows[i];
         r.buttons = d.u16();
         r.stick_x = static_cast<int8_t>(d.u8());
         r.stick_y = static_cast<int8_t>(d.u8());
         r.pad_mode = d.u8();
         r.invented = d.u8();
         r.valid = d.u8();
         r.extra_axis[0] = d.u8();
         r.extra_axis[1] = d.u8();
       }
       return tnet_proto_encode_rb_seal_rows(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.rb_epoch_id,
                                             w.seal_base, w.target_tick, w.rb_slot, w.row_offset, w.seal_rows,
                                             w.seal_row_count);
     }},
    {"RB_BASELINE",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_RB_BASELINE);
       w.rb_epoch_id = d.u32();
       w.load_tick = d.u32();
       w.core_digest = d.u32();
       w.ready = d.u32();
       w.av_digest = d.u32();
       w.aux_digest = d.u32();
       return tnet_proto_encode_rb_baseline(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.rb_epoch_id,
                                            w.load_tick, w.core_digest, w.ready, w.av_digest, w.aux_digest);
     }},
    {"RB_POST",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_RB_POST);
       w.rb_epoch_id = d.u32();
       w.tip_tick = d.u32();
       w.post_digest = d.u32();
       w.post_av_digest = d.u32();
       const uint8_t flag = d.u8() & 0x06;  // 0 or any nonzero
       w.post_flag = flag ? 1 : 0;
       return tnet_proto_encode_rb_post(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.rb_epoch_id,
                                        w.tip_tick, w.post_digest, w.post_av_digest, flag);
     }},
    {"RB_FRAME_COMMIT",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_RB_FRAME_COMMIT);
       w.commit_tick = d.u32();
       w.commit_digest = d.u32();
       return tnet_proto_encode_rb_frame_commit(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.commit_tick,
                                                w.commit_digest);
     }},
    {"RB_RESOLVED",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_RB_RESOLVED);
       w.resolved_tick = d.u32();
       return tnet_proto_encode_rb_resolved(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.resolved_tick);
     }},
    {"MODSET",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_MODSET);
       w.modset_length = static_cast<uint16_t>(d.below(TNET_PROTO_MODSET_TEXT_MAX + 1));
       draw_text(d, w.modset_text, w.modset_length);
       return tnet_proto_encode_modset(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.modset_text);
     }},
    {"MODSET_ACK",
     [](FieldDraw &d, uint8_t *b, tnet_msg &w) {
       draw_head(d, w, TNET_MSG_MODSET_ACK);
       w.modset_ack_status = d.u8();
       w.modset_ack_length = static_cast<uint16_t>(d.below(TNET_PROTO_MODSET_ACK_TEXT_MAX + 1));
       draw_text(d, w.modset_ack_text, w.modset_ack_length);
       return tnet_proto_encode_modset_ack(b, kProtoCap, kProtoMagic, w.session_id, w.sender_seat, w.modset_ack_status,
                                           w.modset_ack_text);
     }},
};

TEST(ProtoRoundTrip, EveryKindGivesBackEveryField) {
  FieldDraw d;
  std::vector<int> kinds_seen;
  for (const RoundTripCase &c : kRoundTrips) {
    for (int round = 0; round < 60; ++round) {
      auto want = blank_msg();
      auto got = blank_msg();
      WireBytes wire(TNET_PROTO_MAX_DATAGRAM + 2);
      const int n = c.make(d, wire.data(), *want);
      ASSERT_GE(n, 14) << c.name;
      wire.resize(static_cast<size_t>(n));
      ASSERT_EQ(decode_over_junk(wire, *got), 0) << c.name << " round " << round;
      ASSERT_EQ(first_difference(*got, *want), -1) << c.name << " round " << round;
      if (round == 0) kinds_seen.push_back(want->kind);
    }
  }
  // Every kind that exists was drawn.
  for (int kind : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27})
    EXPECT_NE(std::find(kinds_seen.begin(), kinds_seen.end(), kind), kinds_seen.end()) << kind;
}

TEST(ProtoRoundTrip, RollbackControlKindsCarryTheTaggedEpoch) {
  FieldDraw d;
  int tagged = 0;
  for (const RoundTripCase &c : kRoundTrips) {
    for (int round = 0; round < 30; ++round) {
      auto want = blank_msg();
      auto got = blank_msg();
      WireBytes wire(TNET_PROTO_MAX_DATAGRAM + 2);
      const int n = c.make(d, wire.data(), *want);
      if (!tnet_proto_is_rb_control(want->kind)) break;
      want->wire_epoch = static_cast<uint16_t>(1 + d.below(0xFFFF));
      const int t = tnet_proto_tag_rb_epoch(wire.data(), static_cast<size_t>(n), wire.size(), want->wire_epoch);
      ASSERT_EQ(t, n + 2) << c.name;
      wire.resize(static_cast<size_t>(t));
      EXPECT_EQ(le_bytes::get16(wire.data() + n - 4), want->wire_epoch) << c.name;
      ASSERT_EQ(decode_over_junk(wire, *got), 0) << c.name << " round " << round;
      ASSERT_EQ(first_difference(*got, *want), -1) << c.name << " round " << round;
      ++tagged;
    }
  }
  EXPECT_EQ(tagged, 6 * 30);
}

// ---- Decoder edges ------------------------------------------------------------

WireBytes wire_prefix(const WireBytes &b, size_t n) { return WireBytes(b.begin(), b.begin() + static_cast<long>(n)); }

WireBytes resolved_wire() {
  return encoded_wire(
      [](uint8_t *b, size_t c) { return tnet_proto_encode_rb_resolved(b, c, kProtoMagic, kProtoSession, 1, 500); });
}

// RB_RESOLVED with `extra` bytes between its fields and the checksum.
WireBytes resolved_with_extra(size_t extra) {
  return Dgram(TNET_MSG_RB_RESOLVED).u8(1).u8(0).u32(500).fill(extra, 0x22).sealed();
}

// Minimum body per kind, as the wire table gives it.
struct KindMinimum {
  uint16_t kind;
  size_t body;
};
constexpr KindMinimum kMinimums[] = {{1, 4},   {2, 4},   {3, 4},   {4, 8},   {5, 8},   {6, 12},  {7, 4},   {8, 16},
                                     {9, 16},  {10, 12}, {11, 12}, {12, 12}, {13, 10}, {14, 12}, {20, 20}, {21, 20},
                                     {22, 26}, {23, 18}, {24, 10}, {25, 6},  {26, 4},  {27, 4}};

struct Refusal {
  std::string name;
  WireBytes wire;
  uint32_t magic = kProtoMagic;
};

std::vector<Refusal> refusal_rows() {
  std::vector<Refusal> rows;
  const WireBytes hello = hello_wire();
  for (size_t n = 0; n <= 13; ++n) rows.push_back({"hello cut to " + std::to_string(n), wire_prefix(hello, n)});
  rows.push_back({"wrong magic", hello, kProtoMagic ^ 0x01000000u});
  rows.push_back({"other magic, own checksum", Dgram(TNET_MSG_HELLO, 0x544E4555u).u8(0).u8(2).u8(3).u8(2).sealed()});
  {
    WireBytes b = hello;
    b.push_back(0);  // the checksum now sits one byte early
    rows.push_back({"checksum not at the end", b});
  }
  for (uint16_t kind : {0, 15, 16, 17, 18, 19, 28, 255, 0xFFFF})
    rows.push_back({"kind " + std::to_string(kind), Dgram(kind).fill(64, 0).sealed()});
  for (const KindMinimum &k : kMinimums)
    rows.push_back({"kind " + std::to_string(k.kind) + " body one short", Dgram(k.kind).fill(k.body - 1, 0).sealed()});

  // INPUT.
  rows.push_back({"INPUT 0 rows", input_head(0).sealed()});
  {
    Dgram g = input_head(22);
    for (int i = 0; i < 22; ++i) g.u32(static_cast<uint32_t>(i)).u16(0);
    rows.push_back({"INPUT 22 rows", g.sealed()});
  }
  rows.push_back({"INPUT payload 33", input_head(1).u32(5).u16(33).fill(33).sealed()});
  rows.push_back({"INPUT payload past the end", input_head(1).u32(5).u16(10).fill(9).sealed()});
  rows.push_back({"INPUT second row head cut", input_head(2).u32(5).u16(1).fill(1).fill(5).sealed()});
  rows.push_back({"INPUT fewer rows than counted", input_head(3).u32(5).u16(0).u32(6).u16(0).sealed()});
  auto with_acks = [](uint8_t n, size_t values_bytes) {
    return input_head(1).u32(5).u16(2).fill(2).u8(n).fill(values_bytes, 0x10).sealed();
  };
  rows.push_back({"INPUT ack extension of 2", with_acks(2, 8)});
  rows.push_back({"INPUT ack extension of 9", with_acks(9, 36)});
  rows.push_back({"INPUT ack extension one byte short", with_acks(3, 11)});
  rows.push_back({"INPUT ack extension one byte long", with_acks(3, 13)});
  rows.push_back({"INPUT lone count byte", with_acks(3, 0)});
  rows.push_back({"INPUT one stray byte", input_head(1).u32(5).u16(0).u8(0).sealed()});

  // STATE_CHUNK.
  auto chunk = [](uint16_t length, size_t present) {
    return Dgram(TNET_MSG_STATE_CHUNK).u8(1).fill(3, 0).u32(7).u32(0).u16(length).u16(0).fill(present).sealed();
  };
  rows.push_back({"STATE_CHUNK length 0", chunk(0, 4)});
  rows.push_back({"STATE_CHUNK length 1121", chunk(1121, 1121)});
  rows.push_back({"STATE_CHUNK data past the end", chunk(10, 9)});

  // RB_SEAL_ROWS.
  auto seal = [](uint16_t count, size_t row_bytes) {
    return Dgram(TNET_MSG_RB_SEAL_ROWS).u8(1).u8(0).u16(count).u32(3).u32(10).u32(40).u32(0).fill(row_bytes).sealed();
  };
  rows.push_back({"RB_SEAL_ROWS 25 rows", seal(25, 25 * 9)});
  rows.push_back({"RB_SEAL_ROWS rows past the end", seal(2, 17)});
  rows.push_back({"RB_SEAL_ROWS one extra byte", seal(1, 10)});
  rows.push_back({"RB_SEAL_ROWS three extra bytes", seal(1, 12)});

  // Epoch remainder of the rollback-control kinds.
  rows.push_back({"RB_RESOLVED one extra byte", resolved_with_extra(1)});
  rows.push_back({"RB_RESOLVED three extra bytes", resolved_with_extra(3)});
  rows.push_back({"RB_SYNC one extra byte", Dgram(TNET_MSG_RB_SYNC).fill(20, 0).fill(1).sealed()});
  rows.push_back({"RB_BASELINE four extra bytes", Dgram(TNET_MSG_RB_BASELINE).fill(26, 0).fill(4).sealed()});

  // Texts.
  auto text = [](uint16_t kind, uint16_t length, size_t present, uint8_t byte = 'm') {
    return Dgram(kind).u8(1).u8(0).u16(length).fill(present, byte).sealed();
  };
  rows.push_back({"MODSET length 1024", text(TNET_MSG_MODSET, 1024, 1024)});
  rows.push_back({"MODSET text past the end", text(TNET_MSG_MODSET, 5, 4)});
  rows.push_back(
      {"MODSET text with a zero byte", Dgram(TNET_MSG_MODSET).u8(1).u8(0).u16(3).u8('a').u8(0).u8('b').sealed()});
  rows.push_back({"MODSET_ACK length 96", text(TNET_MSG_MODSET_ACK, 96, 96)});
  rows.push_back({"MODSET_ACK text past the end", text(TNET_MSG_MODSET_ACK, 2, 1)});
  return rows;
}

TEST(ProtoDecode, RefusedDatagramsLeaveTheRecordZero) {
  auto out = blank_msg();
  for (const Refusal &r : refusal_rows()) {
    EXPECT_EQ(decode_over_junk(r.wire, *out, r.magic), -1) << r.name;
    EXPECT_TRUE(msg_all_zero(*out)) << r.name;
  }
  // Null data: refused, record cleared; a null record is refused without harm.
  std::memset(out.get(), 0xA5, sizeof *out);
  EXPECT_EQ(tnet_proto_decode(nullptr, 18, kProtoMagic, out.get()), -1);
  EXPECT_TRUE(msg_all_zero(*out));
  const WireBytes hello = hello_wire();
  EXPECT_EQ(tnet_proto_decode(hello.data(), hello.size(), kProtoMagic, nullptr), -1);
}

// The same malformed shapes shifted by one byte are accepted: each row above
// fails for its own reason, not because the fixtures are broken.
TEST(ProtoDecode, NeighboursOfTheRefusalsAreAccepted) {
  struct Accept {
    const char *name;
    WireBytes wire;
    std::function<bool(const tnet_msg &)> check;
  };
  auto with_acks = [](uint8_t n) { return input_head(1).u32(5).u16(2).fill(2).u8(n).fill(4u * n, 0x10).sealed(); };
  auto chunk = [](uint16_t length) {
    return Dgram(TNET_MSG_STATE_CHUNK).u8(1).fill(3, 0).u32(7).u32(0).u16(length).u16(0).fill(length).sealed();
  };
  auto seal = [](uint16_t count) {
    return Dgram(TNET_MSG_RB_SEAL_ROWS).u8(1).u8(0).u16(count).u32(3).u32(10).u32(40).u32(0).fill(9u * count).sealed();
  };
  WireBytes tagged = resolved_wire();
  const size_t untagged = tagged.size();
  tagged.resize(untagged + 2);
  ASSERT_EQ(tnet_proto_tag_rb_epoch(tagged.data(), untagged, tagged.size(), 0xBEEF), static_cast<int>(untagged + 2));
  std::vector<Accept> rows;
  rows.push_back({"READY with trailing bytes", Dgram(TNET_MSG_READY).u8(4).fill(3, 0).fill(9, 0x77).sealed(),
                  [](const tnet_msg &m) { return m.sender_seat == 4; }});
  rows.push_back({"HELLO of another version", Dgram(TNET_MSG_HELLO).u8(0).u8(2).u8(3).u8(3).sealed(),
                  [](const tnet_msg &m) { return m.wire_version == 3; }});
  rows.push_back({"RB_POST flag byte 5 reads 1",
                  Dgram(TNET_MSG_RB_POST).u8(1).u8(5).u32(2).u32(3).u32(4).u32(5).sealed(),
                  [](const tnet_msg &m) { return m.post_flag == 1 && m.post_av_digest == 5; }});
  rows.push_back({"STATE_PROBE_REPLY has-state byte 0x80 reads 1",
                  Dgram(TNET_MSG_STATE_PROBE_REPLY).u8(1).u8(2).u8(3).u8(0x80).u32(4).u32(5).sealed(),
                  [](const tnet_msg &m) { return m.has_state == 1 && m.state_slot == 3 && m.answered_mask == 0; }});
  rows.push_back(
      {"INPUT 21 rows",
       [] {
         Dgram g = input_head(21);
         for (int i = 0; i < 21; ++i) g.u32(static_cast<uint32_t>(i)).u16(32).fill(32);
         return g.sealed();
       }(),
       [](const tnet_msg &m) { return m.row_count == 21 && m.rows[20].tick == 20 && m.rows[20].length == 32; }});
  rows.push_back({"INPUT ack extension of 3", with_acks(3), [](const tnet_msg &m) { return m.ack_count == 3; }});
  rows.push_back({"INPUT ack extension of 8", with_acks(8),
                  [](const tnet_msg &m) { return m.ack_count == 8 && m.acks[7] == 0x10101010u; }});
  rows.push_back({"STATE_CHUNK length 1", chunk(1), [](const tnet_msg &m) { return m.data_length == 1; }});
  rows.push_back({"STATE_CHUNK length 1120", chunk(1120), [](const tnet_msg &m) { return m.data_length == 1120; }});
  rows.push_back({"RB_SEAL_ROWS 24 rows", seal(24), [](const tnet_msg &m) { return m.seal_row_count == 24; }});
  rows.push_back({"RB_SEAL_ROWS 0 rows", seal(0), [](const tnet_msg &m) { return m.seal_row_count == 0; }});
  rows.push_back({"RB_RESOLVED untagged", resolved_wire(),
                  [](const tnet_msg &m) { return m.wire_epoch == 0 && m.resolved_tick == 500; }});
  rows.push_back({"RB_RESOLVED tagged", tagged,
                  [](const tnet_msg &m) { return m.wire_epoch == 0xBEEF && m.resolved_tick == 500; }});
  rows.push_back({"RB_RESOLVED two hand-made epoch bytes", resolved_with_extra(2),
                  [](const tnet_msg &m) { return m.wire_epoch == 0x2222; }});
  rows.push_back({"MODSET length 1023", Dgram(TNET_MSG_MODSET).u8(1).u8(0).u16(1023).fill(1023, 'm').sealed(),
                  [](const tnet_msg &m) {
                    return m.modset_length == 1023 && m.modset_text[1022] == 'm' && !m.modset_text[1023];
                  }});
  rows.push_back({"MODSET_ACK length 95", Dgram(TNET_MSG_MODSET_ACK).u8(1).u8(9).u16(95).fill(95, 'k').sealed(),
                  [](const tnet_msg &m) {
                    return m.modset_ack_length == 95 && m.modset_ack_status == 9 && !m.modset_ack_text[95];
                  }});
  auto out = blank_msg();
  for (const Accept &a : rows) {
    ASSERT_EQ(decode_over_junk(a.wire, *out), 0) << a.name;
    EXPECT_TRUE(a.check(*out)) << a.name;
  }
}

// Any single changed byte is caught: by the magic, or else by the checksum.
void expect_every_flip_refused(const WireBytes &good, const std::vector<uint8_t> &masks) {
  auto out = blank_msg();
  ASSERT_EQ(decode_over_junk(good, *out), 0);
  WireBytes bad = good;
  int refused = 0, tried = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t mask : masks) {
      bad[i] = static_cast<uint8_t>(good[i] ^ mask);
      ++tried;
      if (tnet_proto_decode(bad.data(), bad.size(), kProtoMagic, out.get()) == -1 && msg_all_zero(*out)) ++refused;
      else ADD_FAILURE() << "byte " << i << " ^ " << int(mask) << " accepted or left fields";
    }
    bad[i] = good[i];
  }
  EXPECT_EQ(refused, tried);
}

TEST(ProtoDecode, EverySingleFlippedByteIsRefused) {
  FieldDraw d;
  WireBytes data(TNET_PROTO_CHUNK_MAX);
  for (uint8_t &b : data) b = d.u8();
  std::vector<uint8_t> every_mask;
  for (int m = 1; m < 256; ++m) every_mask.push_back(static_cast<uint8_t>(m));
  // A short chunk with every possible change of every byte; the longest chunk
  // with every byte inverted and each single bit flipped.
  const WireBytes small = encoded_wire([&](uint8_t *b, size_t c) {
    return tnet_proto_encode_state_chunk(b, c, kProtoMagic, kProtoSession, 2, 77, 4096, data.data(), 40);
  });
  expect_every_flip_refused(small, every_mask);
  const WireBytes full = encoded_wire([&](uint8_t *b, size_t c) {
    return tnet_proto_encode_state_chunk(b, c, kProtoMagic, kProtoSession, 2, 77, 0, data.data(), data.size());
  });
  ASSERT_EQ(full.size(), 1150u);
  expect_every_flip_refused(full, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF});
  expect_every_flip_refused(hello_wire(), every_mask);
}

// ---- Encoders: argument rules and the epoch tag ---------------------------------

TEST(ProtoEncode, ArgumentRules) {
  tnet_input_frame rows[22] = {};
  for (int i = 0; i < 22; ++i) rows[i].tick = static_cast<uint32_t>(i);
  tnet_input_frame long_row[1] = {};
  long_row[0].length = 33;
  const uint32_t acks[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t data[1121] = {};
  const tnet_seal_row seals[25] = {};
  uint8_t b[TNET_PROTO_MAX_DATAGRAM];
  struct Case {
    const char *name;
    std::function<int()> call;
    int want;
  };
  const Case cases[] = {
      {"INPUT 0 rows", [&] { return tnet_proto_encode_input(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 0); }, -1},
      {"INPUT 21 rows", [&] { return tnet_proto_encode_input(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 21); },
       22 + 21 * 6},
      {"INPUT 22 rows", [&] { return tnet_proto_encode_input(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 22); }, -1},
      {"INPUT null rows", [&] { return tnet_proto_encode_input(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, nullptr, 1); },
       -1},
      {"INPUT payload 33", [&] { return tnet_proto_encode_input(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, long_row, 1); },
       -1},
      {"INPUT null buffer",
       [&] { return tnet_proto_encode_input(nullptr, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 1); }, -1},
      {"acks of 2",
       [&] { return tnet_proto_encode_input_acks(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 1, acks, 2); }, -1},
      {"acks of 3",
       [&] { return tnet_proto_encode_input_acks(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 1, acks, 3); }, 41},
      {"acks of 8",
       [&] { return tnet_proto_encode_input_acks(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 1, acks, 8); }, 61},
      {"acks of 9",
       [&] { return tnet_proto_encode_input_acks(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 1, acks, 9); }, -1},
      {"null acks",
       [&] { return tnet_proto_encode_input_acks(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 1, nullptr, 3); }, -1},
      {"acks with bad rows",
       [&] { return tnet_proto_encode_input_acks(b, kProtoCap, kProtoMagic, 1, 0, 0, 0, rows, 0, acks, 3); }, -1},
      {"chunk 0", [&] { return tnet_proto_encode_state_chunk(b, kProtoCap, kProtoMagic, 1, 0, 1, 0, data, 0); }, -1},
      {"chunk 1", [&] { return tnet_proto_encode_state_chunk(b, kProtoCap, kProtoMagic, 1, 0, 1, 0, data, 1); }, 31},
      {"chunk 1120", [&] { return tnet_proto_encode_state_chunk(b, kProtoCap, kProtoMagic, 1, 0, 1, 0, data, 1120); },
       1150},
      {"chunk 1121", [&] { return tnet_proto_encode_state_chunk(b, kProtoCap, kProtoMagic, 1, 0, 1, 0, data, 1121); },
       -1},
      {"chunk null data",
       [&] { return tnet_proto_encode_state_chunk(b, kProtoCap, kProtoMagic, 1, 0, 1, 0, nullptr, 5); }, -1},
      {"seal rows null with 3",
       [&] { return tnet_proto_encode_rb_seal_rows(b, kProtoCap, kProtoMagic, 1, 0, 1, 2, 3, 0, 0, nullptr, 3); }, -1},
      {"seal rows null with 0",
       [&] { return tnet_proto_encode_rb_seal_rows(b, kProtoCap, kProtoMagic, 1, 0, 1, 2, 3, 0, 0, nullptr, 0); }, 34},
      {"seal rows 25 cut to 24",
       [&] { return tnet_proto_encode_rb_seal_rows(b, kProtoCap, kProtoMagic, 1, 0, 1, 2, 3, 0, 0, seals, 25); },
       34 + 9 * 24},
      {"seal rows 1000 cut to 24",
       [&] { return tnet_proto_encode_rb_seal_rows(b, kProtoCap, kProtoMagic, 1, 0, 1, 2, 3, 0, 0, seals, 1000); },
       34 + 9 * 24},
      {"modset null text", [&] { return tnet_proto_encode_modset(b, kProtoCap, kProtoMagic, 1, 0, nullptr); }, 18},
      {"modset ack null text",
       [&] { return tnet_proto_encode_modset_ack(b, kProtoCap, kProtoMagic, 1, 0, 3, nullptr); }, 18},
      {"hello null buffer", [&] { return tnet_proto_encode_hello(nullptr, kProtoCap, kProtoMagic, 1, 0, 2, 3); }, -1},
      {"resolved null buffer", [&] { return tnet_proto_encode_rb_resolved(nullptr, kProtoCap, kProtoMagic, 1, 0, 3); },
       -1},
  };
  for (const Case &c : cases) EXPECT_EQ(c.call(), c.want) << c.name;
}

TEST(ProtoEncode, LongTextsAreCutAndStillDecode) {
  const std::string long_text(2000, 'x');
  struct Case {
    const char *name;
    int length;
    size_t text_length;
    std::function<int(uint8_t *)> call;
    std::function<std::string(const tnet_msg &)> text;
  };
  const Case cases[] = {
      {"MODSET 2000", 18 + 1023, 1023,
       [&](uint8_t *b) { return tnet_proto_encode_modset(b, kProtoCap, kProtoMagic, 1, 2, long_text.c_str()); },
       [](const tnet_msg &m) { return std::string(m.modset_text); }},
      {"MODSET_ACK 2000", 18 + 95, 95,
       [&](uint8_t *b) { return tnet_proto_encode_modset_ack(b, kProtoCap, kProtoMagic, 1, 2, 7, long_text.c_str()); },
       [](const tnet_msg &m) { return std::string(m.modset_ack_text); }},
      {"MODSET ends at its terminator", 18 + 4, 4,
       [](uint8_t *b) { return tnet_proto_encode_modset(b, kProtoCap, kProtoMagic, 1, 2, "xxxx\0yy"); },
       [](const tnet_msg &m) { return std::string(m.modset_text); }},
  };
  auto out = blank_msg();
  for (const Case &c : cases) {
    WireBytes b(kProtoCap);
    const int n = c.call(b.data());
    ASSERT_EQ(n, c.length) << c.name;
    b.resize(static_cast<size_t>(n));
    ASSERT_EQ(decode_over_junk(b, *out), 0) << c.name;
    EXPECT_EQ(c.text(*out), std::string(c.text_length, 'x')) << c.name;
  }
}

TEST(ProtoEncode, EpochTagRules) {
  WireBytes b = resolved_wire();
  const size_t n = b.size();
  b.resize(n + 2);
  EXPECT_EQ(tnet_proto_tag_rb_epoch(b.data(), 13, b.size(), 1), -1);
  EXPECT_EQ(tnet_proto_tag_rb_epoch(b.data(), n, n + 1, 1), -1);
  EXPECT_EQ(tnet_proto_tag_rb_epoch(nullptr, n, n + 2, 1), -1);
  ASSERT_EQ(tnet_proto_tag_rb_epoch(b.data(), n, n + 2, 0x1234), static_cast<int>(n + 2));
  EXPECT_EQ(le_bytes::get16(b.data() + n - 4), 0x1234);
  EXPECT_EQ(le_bytes::get32(b.data() + n - 2), tnet_proto_checksum(b.data(), n - 2));
  // The smallest length the tag takes: a bare header and checksum.
  WireBytes bare = Dgram(TNET_MSG_RB_RESOLVED).sealed();
  bare.resize(16);
  EXPECT_EQ(tnet_proto_tag_rb_epoch(bare.data(), 14, 16, 5), 16);
}

// ---- Capacities against a guard page ---------------------------------------------

TEST(ProtoEncode, NoEncoderWritesPastItsCapacity) {
  tnet_input_frame rows[21] = {};
  for (int i = 0; i < 21; ++i) {
    rows[i].tick = 100u + static_cast<uint32_t>(i);
    rows[i].length = 32;
    std::memset(rows[i].payload, i, 32);
  }
  tnet_input_frame empty_row[1] = {};
  const uint32_t acks[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  uint8_t data[TNET_PROTO_CHUNK_MAX];
  std::memset(data, 0x5A, sizeof data);
  tnet_seal_row seals[24] = {};
  const std::string long_text(2000, 't');
  struct Case {
    const char *name;
    size_t need;
    int length;
    std::function<int(uint8_t *, size_t)> call;
  };
  const Case cases[] = {
      {"hello", 20, 18, [](uint8_t *b, size_t c) { return tnet_proto_encode_hello(b, c, kProtoMagic, 1, 0, 2, 3); }},
      {"ready", 18, 18, [](uint8_t *b, size_t c) { return tnet_proto_encode_ready(b, c, kProtoMagic, 1, 0); }},
      {"start", 20, 18, [](uint8_t *b, size_t c) { return tnet_proto_encode_start(b, c, kProtoMagic, 1, 0); }},
      {"input, one empty row", 32, 28,
       [&](uint8_t *b, size_t c) { return tnet_proto_encode_input(b, c, kProtoMagic, 1, 0, 2, 3, empty_row, 1); }},
      {"input, 21 full rows", 820, 820,
       [&](uint8_t *b, size_t c) { return tnet_proto_encode_input(b, c, kProtoMagic, 1, 0, 2, 3, rows, 21); }},
      {"input acks, one empty row", 41, 41,
       [&](uint8_t *b, size_t c) {
         return tnet_proto_encode_input_acks(b, c, kProtoMagic, 1, 0, 2, 3, empty_row, 1, acks, 3);
       }},
      {"input acks, 21 full rows", 853, 853,
       [&](uint8_t *b, size_t c) {
         return tnet_proto_encode_input_acks(b, c, kProtoMagic, 1, 0, 2, 3, rows, 21, acks, 8);
       }},
      {"delay sync", 24, 22,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_delay_sync(b, c, kProtoMagic, 1, 4, 9); }},
      {"input confirm", 28, 26,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_input_confirm(b, c, kProtoMagic, 1, 0, 2, 3, 4); }},
      {"bye", 18, 18, [](uint8_t *b, size_t c) { return tnet_proto_encode_bye(b, c, kProtoMagic, 1, 0); }},
      {"state begin", 32, 30,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_state_begin(b, c, kProtoMagic, 1, 0, 1, 2, 3, 4, 5); }},
      {"state chunk 1", 31, 31,
       [&](uint8_t *b, size_t c) { return tnet_proto_encode_state_chunk(b, c, kProtoMagic, 1, 0, 1, 0, data, 1); }},
      {"state chunk 1120", 1150, 1150,
       [&](uint8_t *b, size_t c) { return tnet_proto_encode_state_chunk(b, c, kProtoMagic, 1, 0, 1, 0, data, 1120); }},
      {"state ack", 26, 26,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_state_ack(b, c, kProtoMagic, 1, 0, 1, 2); }},
      {"state probe", 28, 26,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_state_probe(b, c, kProtoMagic, 1, 0, 1, 2, 3, 4); }},
      {"state probe ex", 28, 26,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_state_probe_ex(b, c, kProtoMagic, 1, 0, 1, 2, 3, 4, 5); }},
      {"state probe reply", 28, 26,
       [](uint8_t *b, size_t c) {
         return tnet_proto_encode_state_probe_reply(b, c, kProtoMagic, 1, 0, 1, 2, 1, 3, 4);
       }},
      {"state probe done", 28, 26,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_state_probe_done(b, c, kProtoMagic, 1, 0, 1, 2, 3, 4); }},
      {"sio multi xfer", 24, 24,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_sio_multi_xfer(b, c, kProtoMagic, 1, 0, 1, 2, 3, 4); }},
      {"rb sync", 36, 34,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_rb_sync(b, c, kProtoMagic, 1, 0, 1, 2, 3, 4, 5, 1, 0); }},
      {"rb seal rows 0", 34, 34,
       [&](uint8_t *b, size_t c) {
         return tnet_proto_encode_rb_seal_rows(b, c, kProtoMagic, 1, 0, 1, 2, 3, 0, 0, seals, 0);
       }},
      {"rb seal rows 24", 250, 250,
       [&](uint8_t *b, size_t c) {
         return tnet_proto_encode_rb_seal_rows(b, c, kProtoMagic, 1, 0, 1, 2, 3, 0, 0, seals, 24);
       }},
      {"rb baseline", 40, 40,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_rb_baseline(b, c, kProtoMagic, 1, 0, 1, 2, 3, 1, 4, 5); }},
      {"rb post", 32, 32,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_rb_post(b, c, kProtoMagic, 1, 0, 1, 2, 3, 4, 1); }},
      {"rb frame commit", 24, 24,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_rb_frame_commit(b, c, kProtoMagic, 1, 0, 1, 2); }},
      {"rb resolved", 20, 20,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_rb_resolved(b, c, kProtoMagic, 1, 0, 1); }},
      {"modset cut text", 1041, 1041,
       [&](uint8_t *b, size_t c) { return tnet_proto_encode_modset(b, c, kProtoMagic, 1, 0, long_text.c_str()); }},
      {"modset empty", 18, 18,
       [](uint8_t *b, size_t c) { return tnet_proto_encode_modset(b, c, kProtoMagic, 1, 0, ""); }},
      {"modset ack cut text", 113, 113,
       [&](uint8_t *b, size_t c) {
         return tnet_proto_encode_modset_ack(b, c, kProtoMagic, 1, 0, 1, long_text.c_str());
       }},
  };
  kelvantor::test::GuardPage guard(2048);
  ASSERT_TRUE(guard.ok());
  auto out = blank_msg();
  for (const Case &c : cases) {
    for (size_t cap = 0; cap <= c.need + 1; ++cap) {
      uint8_t *buf = guard.ending_at_guard(cap);
      std::memset(buf, 0xCC, cap);
      const int n = c.call(buf, cap);
      if (cap < c.need) {
        EXPECT_EQ(n, -1) << c.name << " capacity " << cap;
        continue;
      }
      ASSERT_EQ(n, c.length) << c.name << " capacity " << cap;
      for (size_t i = static_cast<size_t>(n); i < cap; ++i) EXPECT_EQ(buf[i], 0xCC) << c.name << " byte " << i;
      EXPECT_EQ(tnet_proto_decode(buf, static_cast<size_t>(n), kProtoMagic, out.get()), 0) << c.name;
    }
  }
  // The epoch tag at every capacity around its need.
  const WireBytes resolved = resolved_wire();
  for (size_t cap = resolved.size(); cap <= resolved.size() + 3; ++cap) {
    uint8_t *buf = guard.ending_at_guard(cap);
    std::memcpy(buf, resolved.data(), resolved.size());
    const int n = tnet_proto_tag_rb_epoch(buf, resolved.size(), cap, 3);
    EXPECT_EQ(n, cap < resolved.size() + 2 ? -1 : static_cast<int>(resolved.size() + 2)) << cap;
  }
}

}  // namespace
