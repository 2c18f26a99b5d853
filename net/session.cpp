// The game session's object, lifecycle and handshake: creation and
// destruction, the start operations, the pump in its order of work, the
// HELLO / READY / START / BYE exchange and the receive loop that checks every
// datagram and routes it by kind. The input exchange lives in
// net/session_input.cpp, statistics and liveness in net/session_stats.cpp,
// the ICE starts, adoptions and the relay fallback in net/session_ice.cpp.
//
// Nothing here allocates after creation: datagrams are built and read in
// 1200-byte buffers on the stack.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/le_bytes.h"
#include "net/os.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "net/transport.h"

namespace {

constexpr uint64_t kSessHelloEveryMs = 100;  // HELLO and READY repeat in hello / ready
constexpr uint64_t kSessKeepAliveMs = 250;   // HELLO while running with inputs held back
constexpr int kSessRecvBudget = 64;          // datagrams per receive pass
constexpr int kSessRecvBudgetXfer = 512;     // ... while a state transfer runs
constexpr int kSessXferPasses = 3;           // extra receive-and-drive passes per pump
constexpr int kSessByeRepeats = 3;
constexpr size_t kSessTagRoom = 2;     // the rollback epoch tag
constexpr size_t kSessMinTagged = 14;  // header and trailer

// The HELLO delay mismatch line prints once per process.
std::atomic<bool> g_sess_delay_mismatch_said{false};

// True when `interval` has passed since `last` (0 = never, so at once). A
// clock that went back counts as due, so a stamp from a larger clock cannot
// silence the repetition.
bool sess_due(uint64_t now, uint64_t last, uint64_t interval) {
  return last == 0 || now < last || now - last >= interval;
}

void sess_send_hello(tnet_session *s) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_sess_send(s, buf,
                 tnet_proto_encode_hello(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                         s->config.seat_count, s->delay));
}

void sess_send_ready(tnet_session *s) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_sess_send(s, buf, tnet_proto_encode_ready(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot));
}

void sess_send_start(tnet_session *s) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_sess_send(s, buf, tnet_proto_encode_start(buf, sizeof buf, s->config.magic, s->config.session_id, 0));
}

// Every active seat is ready (inactive seats count as ready).
bool sess_all_ready(const tnet_session *s) {
  for (uint32_t seat = 0; seat < s->config.seat_count; ++seat) {
    if (tnet_sess_seat_active(s, seat) && !s->ready[seat]) return false;
  }
  return true;
}

void sess_enter_running(tnet_session *s, uint32_t start_tick, uint64_t now) {
  s->sim_tick = start_tick;
  s->state = TNET_SESSION_RUNNING;
  tnet_sess_seed_delay_prefix(s);
  tnet_sess_send_bundle(s, now);
}

// HELLO while in hello, READY while in hello or ready; the host starts the
// match once every active seat is ready.
void sess_handshake(tnet_session *s, uint64_t now) {
  if (s->state != TNET_SESSION_HELLO && s->state != TNET_SESSION_READY) return;
  if (s->state == TNET_SESSION_HELLO && sess_due(now, s->last_hello_ms, kSessHelloEveryMs)) {
    sess_send_hello(s);
    s->last_hello_ms = tnet_sess_stamp(now);
  }
  s->ready_pass = 1;
  if (sess_due(now, s->last_ready_ms, kSessHelloEveryMs)) {
    sess_send_ready(s);
    s->last_ready_ms = tnet_sess_stamp(now);
  }
  if (!s->is_observer) s->ready[s->config.local_seat] = 1;
  // A peer of another wire version is never linked: while one is known the
  // host does not start.
  if (s->is_host && !s->start_sent && s->peer_wire_version == 0 && sess_all_ready(s)) {
    sess_send_start(s);
    s->start_sent = 1;
    sess_enter_running(s, 0, now);
  }
}

void sess_on_hello(tnet_session *s, const tnet_msg *m, uint32_t sender) {
  if (m->seat_count != s->config.seat_count) return;
  if (m->wire_version != TNET_PROTO_WIRE_VERSION) {
    if (s->peer_wire_version == 0) {
      std::fprintf(stderr,
                   "tarvic-net: peer slot %u speaks wire version %u, this build %u \xE2\x80\x94 not linking (update "
                   "both to the same build)\n",
                   sender, unsigned(m->wire_version), unsigned(TNET_PROTO_WIRE_VERSION));
      s->peer_wire_version = m->wire_version ? m->wire_version : 255;
    }
    return;
  }
  if (s->state == TNET_SESSION_HELLO) s->state = TNET_SESSION_READY;
  if (s->config.local_seat == 0 || sender != 0) return;
  const uint8_t d = m->input_delay;
  if (d < TNET_SESS_DELAY_MIN || d > TNET_SESS_DELAY_MAX || d == s->delay) return;
  if (s->state != TNET_SESSION_RUNNING || s->sim_tick == 0) {
    s->delay = d;
    s->config.input_delay = d;
    // Seeded at running tick 0 as well: a raised delay without it would leave
    // the local ticks old..new-1 without frames (an admission that samples
    // only tick + delay would stall on them with code 5 for ever); seeded,
    // the whole new prefix is neutral, as after START.
    tnet_sess_seed_delay_prefix(s);
    return;
  }
  // Once ticks have run, their local frames were sampled for the old delay; a
  // late HELLO never changes it.
  if (!g_sess_delay_mismatch_said.exchange(true)) {
    std::fprintf(stderr, "tarvic-net: HELLO delay mismatch local=%u peer=%u after RUNNING \xE2\x80\x94 not adopting\n",
                 unsigned(s->delay), unsigned(d));
  }
}

void sess_on_ready(tnet_session *s, uint32_t seat) {
  if (seat < s->config.seat_count) s->ready[seat] = 1;
  // A guest whose START was lost keeps sending READY: answer each one.
  if (s->is_host && s->start_sent && s->state == TNET_SESSION_RUNNING && tnet_sess_seat_active(s, seat)) {
    sess_send_start(s);
  }
}

void sess_on_start(tnet_session *s, const tnet_msg *m, uint64_t now) {
  // Only the host starts a match; a peer of another wire version is never
  // linked.
  if (s->state == TNET_SESSION_RUNNING || s->is_host || s->peer_wire_version != 0) return;
  sess_enter_running(s, m->start_tick, now);
}

void sess_on_bye(tnet_session *s, uint32_t seat) {
  if (seat == s->wire_slot) return;
  s->bye_seen = 1;
  if (seat < TNET_SESS_SEATS) s->gone_mask |= 1u << seat;
}

// The epoch a datagram must carry: INPUT and INPUT_CONFIRM in their bodies,
// the rollback-control kinds in their tag.
bool sess_epoch_kind(uint16_t kind) {
  return kind == TNET_MSG_INPUT || kind == TNET_MSG_INPUT_CONFIRM || tnet_proto_is_rb_control(kind);
}

void sess_route(tnet_session *s, const tnet_msg *m, uint32_t sender, uint64_t now) {
  switch (m->kind) {
    case TNET_MSG_HELLO: sess_on_hello(s, m, sender); break;
    case TNET_MSG_READY: sess_on_ready(s, sender); break;
    case TNET_MSG_START: sess_on_start(s, m, now); break;
    case TNET_MSG_INPUT: tnet_sess_on_input(s, m, now); break;
    case TNET_MSG_DELAY_SYNC: tnet_sess_on_delay_sync(s, m); break;
    case TNET_MSG_INPUT_CONFIRM: tnet_sess_on_input_confirm(s, m); break;
    case TNET_MSG_BYE: sess_on_bye(s, sender); break;
    case TNET_MSG_STATE_BEGIN:
    case TNET_MSG_STATE_CHUNK:
    case TNET_MSG_STATE_ACK:
    case TNET_MSG_STATE_PROBE:
    case TNET_MSG_STATE_PROBE_REPLY:
    case TNET_MSG_STATE_PROBE_DONE:
      if (s->rb_peer_slot < 0 || sender == static_cast<uint32_t>(s->rb_peer_slot))
        tnet_sess_on_state(s, m, sender, now);
      break;
    case TNET_MSG_SIO_MULTI_XFER:
    case TNET_MSG_RB_SYNC:
    case TNET_MSG_RB_SEAL_ROWS:
    case TNET_MSG_RB_BASELINE:
    case TNET_MSG_RB_POST:
    case TNET_MSG_RB_FRAME_COMMIT:
    case TNET_MSG_RB_RESOLVED:
    case TNET_MSG_MODSET:
    case TNET_MSG_MODSET_ACK: tnet_sess_on_queued(s, m, sender); break;
    default: break;
  }
}

// Reads up to the budget of datagrams; every one must decode with the
// session's magic and id (and, for the epoch-carrying kinds, the current
// epoch) before it counts for anything or teaches an address.
void sess_receive(tnet_session *s) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_msg msg;
  const int budget = tnet_sess_xfer_any(s) ? kSessRecvBudgetXfer : kSessRecvBudget;
  for (int i = 0; i < budget; ++i) {
    const int n = tnet_transport_recv(&s->transport, buf, sizeof buf);
    if (n <= 0) break;
    if (tnet_proto_decode(buf, static_cast<size_t>(n), s->config.magic, &msg) != 0) continue;
    if (msg.session_id != s->config.session_id) continue;
    if (sess_epoch_kind(msg.kind) && msg.wire_epoch != s->rb_epoch) continue;
    const uint32_t sender = msg.kind == TNET_MSG_START        ? 0u
                            : msg.kind == TNET_MSG_DELAY_SYNC ? uint32_t{TNET_SESS_NONE}
                                                              : uint32_t{msg.sender_seat};
    tnet_transport_accept_pending_peer(&s->transport);
    const uint64_t now = tnet_sess_now(s);
    s->last_rx_ms = tnet_sess_stamp(now);
    if (sender < TNET_SESS_SEATS && sender != s->wire_slot) s->seat_rx_ms[sender] = tnet_sess_stamp(now);
    ++s->rx_count;
    sess_route(s, &msg, sender, now);
  }
}

// Starts a UDP transport on a fresh record and installs it only when the
// start succeeded, so a refused start leaves the session as it was.
int sess_start_udp(tnet_session *s, const char *bind, const char *peer, bool hub) {
  tnet_transport fresh;
  tnet_transport_init(&fresh);
  tnet_transport_set_session(&fresh, s->config.magic, s->config.session_id);
  const int rc = hub ? tnet_transport_start_lan_hub(&fresh, bind) : tnet_transport_start_lan(&fresh, bind, peer);
  if (rc != 0) {
    tnet_transport_shutdown(&fresh);
    return -1;
  }
  tnet_transport_shutdown(&s->transport);
  s->transport = fresh;
  s->state = TNET_SESSION_HELLO;
  return 0;
}

}  // namespace

extern "C" {

uint64_t tnet_sess_now(const tnet_session *s) {
  if (s && s->host.now_ms) return s->host.now_ms(s->host.user);
  const int64_t t = tnet_os_monotonic_ms();
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

uint32_t tnet_sess_active_mask(const tnet_session *s) {
  if (!s) return 0;
  if (s->config.active_mask) return s->config.active_mask;
  return s->config.seat_count >= 32 ? 255u : (1u << s->config.seat_count) - 1u;
}

int tnet_sess_seat_active(const tnet_session *s, uint32_t seat) {
  if (!s || seat >= s->config.seat_count || seat >= TNET_SESS_SEATS) return 0;
  return (tnet_sess_active_mask(s) >> seat) & 1u;
}

int tnet_sess_seat_remote_active(const tnet_session *s, uint32_t seat) {
  return s && seat != s->config.local_seat && tnet_sess_seat_active(s, seat);
}

int tnet_sess_send(tnet_session *s, const uint8_t *dgram, int length) {
  if (!s || !dgram || length <= 0 || length > TNET_PROTO_MAX_DATAGRAM) return -1;
  const size_t len = static_cast<size_t>(length);
  if (len >= kSessMinTagged && tnet_proto_is_rb_control(le_bytes::get16(dgram + 4)) &&
      len + kSessTagRoom <= TNET_PROTO_MAX_DATAGRAM) {
    uint8_t tagged[TNET_PROTO_MAX_DATAGRAM];
    std::memcpy(tagged, dgram, len);
    const int n = tnet_proto_tag_rb_epoch(tagged, len, sizeof tagged, s->rb_epoch);
    if (n < 0) return -1;
    return tnet_transport_send(&s->transport, tagged, static_cast<size_t>(n));
  }
  return tnet_transport_send(&s->transport, dgram, len);
}

void tnet_sess_reset_log_latches(void) { g_sess_delay_mismatch_said.store(false); }

tnet_session *tnet_session_create(const tnet_session_config *config, const tnet_session_host *host) {
  if (!config || !host || !host->sample_local || !host->publish) return nullptr;
  if (config->seat_count < 2 || config->seat_count > TNET_SESS_SEATS) return nullptr;
  if (config->local_seat > config->seat_count) return nullptr;
  const bool observer = config->local_seat >= config->seat_count;
  if (observer && config->wire_slot != 0 && config->wire_slot < config->seat_count) return nullptr;
  auto *s = static_cast<tnet_session *>(std::calloc(1, sizeof(tnet_session)));
  if (!s) return nullptr;
  s->config = *config;
  s->host = *host;
  s->delay = config->input_delay;
  s->wire_slot = config->wire_slot ? config->wire_slot : config->local_seat;
  s->is_host = config->local_seat == 0;
  s->is_observer = observer;
  for (uint32_t &t : s->contig_tick) t = TNET_SESS_NONE;
  s->rb_peer_slot = -1;
  s->taken_slot = -1;
  s->rb_last_take_from = -1;
  const int64_t created = tnet_os_monotonic_ms();
  s->created_ms = created > 0 ? static_cast<uint64_t>(created) : 0;
  tnet_transport_init(&s->transport);
  tnet_transport_set_session(&s->transport, config->magic, config->session_id);
  tnet_ring_clear(&s->local_ring);
  for (tnet_ring &r : s->seat_rings) tnet_ring_clear(&r);
  s->state = TNET_SESSION_IDLE;
  return s;
}

void tnet_session_destroy(tnet_session *s) {
  if (!s) return;
  tnet_sess_free_transfers(s);
  tnet_sess_ice_release(s);
  tnet_transport_shutdown(&s->transport);
  std::free(s);
}

int tnet_session_start_lan(tnet_session *s, const char *bind, const char *peer) {
  if (!s) return -1;
  if (sess_start_udp(s, bind, peer, false) != 0) return -1;
  s->last_hello_ms = 0;
  return 0;
}

int tnet_session_start_lan_hub(tnet_session *s, const char *bind) {
  if (!s) return -1;
  return sess_start_udp(s, bind, nullptr, true);
}

void tnet_session_pump(tnet_session *s) {
  if (!s) return;
  tnet_sess_pump_ice(s);
  sess_receive(s);
  const uint64_t now = tnet_sess_now(s);
  sess_handshake(s, now);
  if (s->probe_active) tnet_sess_pump_probe(s, now);
  if (tnet_sess_xfer_any(s)) {
    // A transfer is not paced by the caller's pump rate: receive and drive
    // again while something is still incomplete.
    tnet_sess_drive_transfers(s, now);
    for (int pass = 0; pass < kSessXferPasses && tnet_sess_xfer_incomplete(s); ++pass) {
      sess_receive(s);
      tnet_sess_drive_transfers(s, tnet_sess_now(s));
    }
    if (tnet_sess_xfer_incomplete(s)) sess_receive(s);
  }
  const bool running = s->state == TNET_SESSION_RUNNING;
  if (running && (s->input_send_suppress || s->busy) && sess_due(now, s->last_hello_ms, kSessKeepAliveMs)) {
    sess_send_hello(s);
    s->last_hello_ms = tnet_sess_stamp(now);
  }
  tnet_sess_send_bundle(s, now);
  tnet_sess_pump_confirms(s, now);
  tnet_sess_pump_delay_sync(s, now);
}

int tnet_session_wait_recv(tnet_session *s, int32_t timeout_ms) {
  if (!s) return 0;
  if (s->transport.kind == TNET_TRANSPORT_UDP && tnet_os_socket_valid(s->transport.socket)) {
    if (tnet_transport_has_buffered(&s->transport)) return 1;
    return tnet_os_poll_recv(s->transport.socket, timeout_ms < 0 ? 0 : timeout_ms) == 1 ? 1 : 0;
  }
  if (timeout_ms > 0) tnet_os_sleep_micros(static_cast<uint64_t>(timeout_ms) * 1000u);
  return 0;
}

int tnet_session_send_bye(tnet_session *s) {
  if (!s || s->transport.kind == TNET_TRANSPORT_NONE) return -1;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  const int n = tnet_proto_encode_bye(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot);
  if (n < 0) return -1;
  for (int i = 0; i < kSessByeRepeats; ++i) tnet_sess_send(s, buf, n);
  return 0;
}

const char *tnet_version_string(void) { return "0.1.0"; }

uint32_t tnet_checksum(const void *data, size_t size) { return tnet_proto_checksum(data, size); }

}  // extern "C"
