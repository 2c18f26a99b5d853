// Match datagrams into a running session's receive loop. Each input is a
// list of datagrams, each [u8 flags][u16 length, little-endian][bytes]; flag
// bit 0 rewrites the magic, the session id and the trailer so that the
// datagram gets past the codec's checks and reaches the per-kind handling.
// A fresh guest session (seat 1 of two, delay 4, redundancy 3) dials this
// target's socket, is started by a START from it and put at tick 200; then
// the datagrams go to it over loopback and it is pumped. Afterwards every
// frame in the host seat's ring must be inside the window the session keeps
// while running: at most 64 ticks behind the simulation tick and at most
// delay + redundancy + 8 ahead of it (delay 20, the largest, when a
// DELAY_SYNC may have changed it), and no local frame beyond the local tip.
// State-transfer slots hold no more than they announced (a complete one
// matches its checksum) and every queue stays within its bound.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/le_bytes.h"
#include "net/os.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"

namespace {

constexpr uint32_t kFuzzSession = 0xF022u;
constexpr uint32_t kFuzzSim = 200;
constexpr uint32_t kFuzzDelay = 4;
constexpr uint32_t kFuzzRedundancy = 3;

void fuzz_sample(uint32_t tick, tnet_input_frame *out, void *) {
  out->length = 1;
  out->payload[0] = static_cast<uint8_t>(tick);
}
void fuzz_publish(uint32_t, const tnet_input_frame *, uint32_t, void *) {}

// The target's own socket on loopback, made once.
struct FuzzPeer {
  tnet_socket fd = -1;
  std::string endpoint;
  FuzzPeer() {
    sockaddr_in a{};
    if (tnet_os_resolve_sockaddr("127.0.0.1", 0, &a) != 0) std::abort();
    fd = tnet_os_socket_create_dgram();
    if (fd < 0 || tnet_os_bind(fd, &a) != 0 || tnet_os_set_nonblocking(fd) != 0) std::abort();
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) std::abort();
    endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
};

void fuzz_drain(const FuzzPeer &peer) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  while (tnet_os_recvfrom(peer.fd, buf, sizeof buf, nullptr, nullptr) > 0) {
  }
}

void fuzz_check_transfers(const tnet_session *s) {
  for (const tnet_sess_rx_slot &slot : s->rx) {
    if (!slot.active) {
      if (slot.data) std::abort();
      continue;
    }
    if (!slot.data || slot.size == 0 || slot.size > TNET_STATE_BLOB_MAX || slot.received > slot.size) std::abort();
    if (slot.complete && tnet_checksum(slot.data, slot.size) != slot.checksum) std::abort();
  }
  if (s->tx_active) std::abort();  // a guest here never sends
  const uint32_t counts[] = {s->sync_count, s->seal_count,     s->baseline_count,
                             s->post_count, s->resolved_count, s->sio_count};
  for (uint32_t n : counts)
    if (n > TNET_SESS_RBQ) std::abort();
  if (s->commit_count > TNET_SESS_COMMITS) std::abort();
  for (uint32_t i = 0; i < s->seal_count; ++i)
    if (s->seal_q[(s->seal_read + i) % TNET_SESS_RBQ].count > TNET_PROTO_SEAL_ROWS_MAX) std::abort();
}

void fuzz_check_ring(const tnet_ring &ring, uint32_t low, uint32_t high) {
  for (const tnet_input_frame &f : ring.slot) {
    if (!f.valid) continue;
    if (f.tick < low || f.tick > high || f.length > TNET_INPUT_PAYLOAD_MAX) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FuzzPeer peer;
  tnet_session_config cfg{};
  cfg.seat_count = 2;
  cfg.local_seat = 1;
  cfg.input_delay = kFuzzDelay;
  cfg.input_redundancy = kFuzzRedundancy;
  cfg.session_id = kFuzzSession;
  cfg.magic = TNET_PROTO_MAGIC;
  tnet_session_host host{};
  host.sample_local = fuzz_sample;
  host.publish = fuzz_publish;
  tnet_session *s = tnet_session_create(&cfg, &host);
  if (!s || tnet_session_start_lan(s, "127.0.0.1:0", peer.endpoint.c_str()) != 0) std::abort();
  // The session speaks first (its HELLO teaches this socket its address).
  tnet_session_pump(s);
  sockaddr_in to{};
  {
    uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
    int n = 0;
    for (int i = 0; i < 1000 && n <= 0; ++i) {
      tnet_os_poll_recv(peer.fd, 10);
      n = tnet_os_recvfrom(peer.fd, buf, sizeof buf, &to, nullptr);
    }
    if (n <= 0) std::abort();
    const int len = tnet_proto_encode_start(buf, sizeof buf, TNET_PROTO_MAGIC, kFuzzSession, 0);
    tnet_os_sendto(peer.fd, buf, static_cast<size_t>(len), &to);
    for (int i = 0; i < 1000 && !tnet_session_is_running(s); ++i) {
      tnet_session_wait_recv(s, 10);
      tnet_session_pump(s);
    }
    if (!tnet_session_is_running(s)) std::abort();
  }
  tnet_session_set_sim_tick(s, kFuzzSim);
  bool delay_may_change = false;
  size_t at = 0;
  int sent = 0;
  while (at + 3 <= size && sent < 256) {
    const uint8_t flags = data[at];
    size_t len = le_bytes::get16(data + at + 1);
    at += 3;
    if (len > size - at) len = size - at;
    if (len > TNET_PROTO_MAX_DATAGRAM) len = TNET_PROTO_MAX_DATAGRAM;
    uint8_t dgram[TNET_PROTO_MAX_DATAGRAM];
    std::memcpy(dgram, data + at, len);
    at += len;
    if ((flags & 1) && len >= 14) {
      le_bytes::put32(dgram, TNET_PROTO_MAGIC);
      le_bytes::put32(dgram + 6, kFuzzSession);
      le_bytes::put32(dgram + len - 4, tnet_proto_checksum(dgram, len - 4));
    }
    if (len >= 6 && le_bytes::get16(dgram + 4) == TNET_MSG_DELAY_SYNC) delay_may_change = true;
    if (len > 0) tnet_os_sendto(peer.fd, dgram, len, &to);
    ++sent;
    // Pumping every eight datagrams keeps the socket's queue short.
    if ((sent & 7) == 0) tnet_session_pump(s);
  }
  tnet_session_pump(s);
  tnet_session_pump(s);
  const uint32_t sim = tnet_session_sim_tick(s);
  const uint32_t delay = delay_may_change ? TNET_SESS_DELAY_MAX : kFuzzDelay;
  if (sim != kFuzzSim) std::abort();
  if (!delay_may_change && tnet_session_committed_delay(s) != kFuzzDelay) std::abort();
  fuzz_check_ring(s->seat_rings[0], sim - 64, sim + delay + kFuzzRedundancy + 8);
  for (uint32_t seat = 2; seat < TNET_SESS_SEATS; ++seat) fuzz_check_ring(s->seat_rings[seat], 1, 0);
  fuzz_check_transfers(s);
  fuzz_drain(peer);
  tnet_session_destroy(s);
  return 0;
}
