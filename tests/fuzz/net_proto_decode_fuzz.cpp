// Match datagrams: the decoder on the input as received, and again with its
// last four bytes replaced by the checksum of the rest, so that mutations
// reach the per-kind field checks instead of stopping at the checksum. A
// refused datagram leaves the record all zero; an accepted one has every
// count within its array and zero-terminated texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/le_bytes.h"
#include "net/proto.h"

namespace {

bool record_zero(const tnet_msg &m) {
  const auto *p = reinterpret_cast<const uint8_t *>(&m);
  for (size_t i = 0; i < sizeof m; ++i)
    if (p[i]) return false;
  return true;
}

void check(const uint8_t *data, size_t size) {
  static tnet_msg out;
  std::memset(&out, 0x5C, sizeof out);
  if (tnet_proto_decode(data, size, TNET_PROTO_MAGIC, &out) != 0) {
    if (!record_zero(out)) std::abort();
    return;
  }
  if (out.row_count > TNET_PROTO_INPUT_ROWS_MAX || out.ack_count > TNET_PROTO_ACKS_MAX) std::abort();
  if (out.kind == TNET_MSG_INPUT && (out.row_count == 0 || (out.ack_count != 0 && out.ack_count < TNET_PROTO_ACKS_MIN)))
    std::abort();
  for (int i = 0; i < out.row_count; ++i)
    if (out.rows[i].length > TNET_INPUT_PAYLOAD_MAX || out.rows[i].valid != 1) std::abort();
  if (out.data_length > TNET_PROTO_CHUNK_MAX || out.seal_row_count > TNET_PROTO_SEAL_ROWS_MAX) std::abort();
  if (out.modset_length > TNET_PROTO_MODSET_TEXT_MAX || out.modset_text[out.modset_length] != 0) std::abort();
  if (out.modset_ack_length > TNET_PROTO_MODSET_ACK_TEXT_MAX || out.modset_ack_text[out.modset_ack_length] != 0)
    std::abort();
  if (out.kind != le_bytes::get16(data + 4)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(data, size);
  if (size >= 14) {
    // An exact-size heap copy, so that a read past the end is caught.
    std::vector<uint8_t> resealed(data, data + size);
    le_bytes::put32(resealed.data() + size - 4, tnet_proto_checksum(resealed.data(), size - 4));
    check(resealed.data(), size);
  }
  return 0;
}
