// Match datagrams: decode -> encode -> decode gives the same record. The
// input's checksum is made valid first so that mutated bodies get decoded;
// every accepted datagram is encoded again from its record alone (with the
// epoch tag for rollback-control kinds that carried one) and must decode to
// an identical record. HELLO is the one exception by design: its encoder
// always sends the current wire version, so the version byte is compared
// against that.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/le_bytes.h"
#include "net/proto.h"

namespace {

// Encodes `m` again; returns the length or -1.
int encode_again(const tnet_msg &m, uint8_t *b, size_t cap) {
  const uint32_t g = TNET_PROTO_MAGIC, s = m.session_id;
  const uint8_t seat = m.sender_seat;
  int n = -1;
  switch (m.kind) {
    case TNET_MSG_HELLO: return tnet_proto_encode_hello(b, cap, g, s, seat, m.seat_count, m.input_delay);
    case TNET_MSG_READY: return tnet_proto_encode_ready(b, cap, g, s, seat);
    case TNET_MSG_START: return tnet_proto_encode_start(b, cap, g, s, m.start_tick);
    case TNET_MSG_INPUT:
      if (m.ack_count)
        return tnet_proto_encode_input_acks(b, cap, g, s, seat, m.wire_epoch, m.ack_tick, m.rows, m.row_count, m.acks,
                                            m.ack_count);
      return tnet_proto_encode_input(b, cap, g, s, seat, m.wire_epoch, m.ack_tick, m.rows, m.row_count);
    case TNET_MSG_DELAY_SYNC: return tnet_proto_encode_delay_sync(b, cap, g, s, m.new_delay, m.apply_tick);
    case TNET_MSG_INPUT_CONFIRM:
      return tnet_proto_encode_input_confirm(b, cap, g, s, seat, m.wire_epoch, m.confirm_tick, m.input_hash);
    case TNET_MSG_BYE: return tnet_proto_encode_bye(b, cap, g, s, seat);
    case TNET_MSG_STATE_BEGIN:
      return tnet_proto_encode_state_begin(b, cap, g, s, seat, m.state_kind, m.state_slot, m.transfer_id, m.state_size,
                                           m.state_digest);
    case TNET_MSG_STATE_CHUNK:
      return tnet_proto_encode_state_chunk(b, cap, g, s, seat, m.transfer_id, m.chunk_offset, m.data, m.data_length);
    case TNET_MSG_STATE_ACK: return tnet_proto_encode_state_ack(b, cap, g, s, seat, m.transfer_id, m.acked_bytes);
    case TNET_MSG_STATE_PROBE:
      return tnet_proto_encode_state_probe_ex(b, cap, g, s, seat, m.state_kind, m.state_slot, m.state_size,
                                              m.state_digest, m.answered_mask);
    case TNET_MSG_STATE_PROBE_REPLY:
      return tnet_proto_encode_state_probe_reply(b, cap, g, s, seat, m.state_kind, m.state_slot, m.has_state,
                                                 m.state_size, m.state_digest);
    case TNET_MSG_SIO_MULTI_XFER:
      return tnet_proto_encode_sio_multi_xfer(b, cap, g, s, seat, m.sio_first, m.sio_second, m.sio_third, m.sio_fourth);
    case TNET_MSG_STATE_PROBE_DONE:
      return tnet_proto_encode_state_probe_done(b, cap, g, s, seat, m.state_kind, m.state_slot, m.state_size,
                                                m.state_digest);
    case TNET_MSG_RB_SYNC:
      n = tnet_proto_encode_rb_sync(b, cap, g, s, seat, m.rb_epoch_id, m.mismatch_tick, m.load_tick, m.target_tick,
                                    m.rb_slot, m.sync_kind, m.sync_flags);
      break;
    case TNET_MSG_RB_SEAL_ROWS:
      n = tnet_proto_encode_rb_seal_rows(b, cap, g, s, seat, m.rb_epoch_id, m.seal_base, m.target_tick, m.rb_slot,
                                         m.row_offset, m.seal_rows, m.seal_row_count);
      break;
    case TNET_MSG_RB_BASELINE:
      n = tnet_proto_encode_rb_baseline(b, cap, g, s, seat, m.rb_epoch_id, m.load_tick, m.core_digest, m.ready,
                                        m.av_digest, m.aux_digest);
      break;
    case TNET_MSG_RB_POST:
      n = tnet_proto_encode_rb_post(b, cap, g, s, seat, m.rb_epoch_id, m.tip_tick, m.post_digest, m.post_av_digest,
                                    m.post_flag);
      break;
    case TNET_MSG_RB_FRAME_COMMIT:
      n = tnet_proto_encode_rb_frame_commit(b, cap, g, s, seat, m.commit_tick, m.commit_digest);
      break;
    case TNET_MSG_RB_RESOLVED: n = tnet_proto_encode_rb_resolved(b, cap, g, s, seat, m.resolved_tick); break;
    case TNET_MSG_MODSET: return tnet_proto_encode_modset(b, cap, g, s, seat, m.modset_text);
    case TNET_MSG_MODSET_ACK:
      return tnet_proto_encode_modset_ack(b, cap, g, s, seat, m.modset_ack_status, m.modset_ack_text);
    default: return -1;
  }
  // Rollback control: an epoch of 0 reads the same tagged or not.
  if (n < 0 || m.wire_epoch == 0) return n;
  return tnet_proto_tag_rb_epoch(b, static_cast<size_t>(n), cap, m.wire_epoch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 14) return 0;
  std::vector<uint8_t> wire(data, data + size);
  le_bytes::put32(wire.data() + size - 4, tnet_proto_checksum(wire.data(), size - 4));
  static tnet_msg first, second;
  if (tnet_proto_decode(wire.data(), size, TNET_PROTO_MAGIC, &first) != 0) return 0;
  if (first.kind == TNET_MSG_HELLO) first.wire_version = TNET_PROTO_WIRE_VERSION;
  static uint8_t again[TNET_PROTO_MAX_DATAGRAM];
  const int n = encode_again(first, again, sizeof again);
  if (n < 14) std::abort();  // every accepted record can be sent again
  // Exact-size heap copy for the second decode, so a read past its end shows.
  const std::vector<uint8_t> resent(again, again + n);
  if (tnet_proto_decode(resent.data(), resent.size(), TNET_PROTO_MAGIC, &second) != 0) std::abort();
  if (std::memcmp(&first, &second, sizeof first) != 0) std::abort();
  return 0;
}
