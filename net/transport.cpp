// The datagram transport of a game session (see transport.h).
#include "net/transport.h"

#include <cstring>
#include <new>

#include "net/link_sim.h"
#include "net/os.h"
#include "net/proto.h"

// Datagrams read from a UDP socket in one call, handed out one by one.
enum { kUdpBatchSlots = 32 };
struct tnet_udp_batch {
  uint8_t data[kUdpBatchSlots][TNET_TRANSPORT_DATAGRAM_MAX];
  int len[kUdpBatchSlots];
  struct sockaddr_in from[kUdpBatchSlots];
  int count = 0;
  int next = 0;
};

namespace {

// Datagrams read and refused in one receive before it answers "nothing
// waiting": a sender flooding the socket cannot hold the caller forever.
constexpr int kTransportReadBudget = 4096;
// A match datagram: header (10) plus a seat byte or more plus the trailer.
constexpr size_t kTransportMinDatagram = 14;

bool transport_same_addr(const struct sockaddr_in &a, const struct sockaddr_in &b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void transport_reset(tnet_transport *t) {
  if (t->kind == TNET_TRANSPORT_UDP) tnet_os_socket_destroy(&t->socket);
  tnet_link_sim_destroy(t->sim);
  delete t->batch;
  uint32_t magic = t->session_magic, id = t->session_id, known = t->session_known;
  std::memset(t, 0, sizeof *t);
  t->socket = -1;
  t->session_magic = magic;
  t->session_id = id;
  t->session_known = known;
}

// Binds a fresh non-blocking UDP socket to "host:port" and makes the
// transport kind 1; any failure leaves it reset (kind none, socket -1).
int lan_bind_socket(tnet_transport *t, const char *bind) {
  transport_reset(t);
  char host[256];
  uint16_t port = 0;
  struct sockaddr_in addr;
  if (!bind || tnet_os_parse_hostport(bind, host, sizeof host, &port) != 0) return -1;
  if (tnet_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
  tnet_socket s = tnet_os_socket_create_dgram();
  if (!tnet_os_socket_valid(s)) return -1;
  if (tnet_os_setsockopt_reuseaddr(s, 1) != 0 || tnet_os_setsockopt_recvbuf(s, TNET_TRANSPORT_RECVBUF) != 0 ||
      tnet_os_bind(s, &addr) != 0 || tnet_os_set_nonblocking(s) != 0) {
    tnet_os_socket_destroy(&s);
    return -1;
  }
  t->batch = new (std::nothrow) tnet_udp_batch();
  if (!t->batch) {
    tnet_os_socket_destroy(&s);
    return -1;
  }
  t->socket = s;
  t->kind = TNET_TRANSPORT_UDP;
  return 0;
}

// The LAN hub's gate for one datagram from `src`: decodes it against the
// session, learns the sender seat's address the first time, relays it to
// every other known seat and answers true when it is to be delivered.
//
// Deliberately stricter than "byte 10 is the sender": the seat is taken only
// from a datagram that decodes with this session's magic, trailer and id, and
// a seat's address is learned once, so a forged or stray datagram can neither
// redirect a seat's traffic nor speak for a seat from another address. START
// is the host's alone, and the hub is the host, so a START arriving here is
// a guest's and is dropped; seat 0 is the hub's own seat for the same reason.
bool transport_hub_admit(tnet_transport *t, const uint8_t *data, size_t length, const struct sockaddr_in &src) {
  if (!t->session_known || length < kTransportMinDatagram) return false;
  tnet_msg msg;
  if (tnet_proto_decode(data, length, t->session_magic, &msg) != 0) return false;
  if (msg.session_id != t->session_id || msg.kind == TNET_MSG_START) return false;
  // DELAY_SYNC carries no seat: it teaches nothing and is relayed as it is.
  if (msg.kind != TNET_MSG_DELAY_SYNC) {
    const uint32_t seat = msg.sender_seat;
    for (uint32_t k = 0; k < TNET_TRANSPORT_SEATS; ++k) {
      if (t->seat_known[k] && k != seat && transport_same_addr(t->seat_addr[k], src)) return false;
    }
    if (seat == 0) return false;
    if (seat < TNET_TRANSPORT_SEATS) {
      if (t->seat_known[seat]) {
        if (!transport_same_addr(t->seat_addr[seat], src)) return false;
      } else {
        t->seat_addr[seat] = src;
        t->seat_known[seat] = 1;
        t->peer_known = 1;
      }
    }
  }
  for (uint32_t k = 0; k < TNET_TRANSPORT_SEATS; ++k) {
    if (t->seat_known[k] && !transport_same_addr(t->seat_addr[k], src)) {
      (void)tnet_os_sendto(t->socket, data, length, &t->seat_addr[k]);
    }
  }
  return true;
}

// The next datagram of the socket: from the batch read earlier, else from a
// fresh batch read in one system call (a pump drains dozens of datagrams;
// one call each would cost more than the session's own work on them).
int transport_udp_next(tnet_transport *t, uint8_t *buf, size_t cap, struct sockaddr_in *src, int *would_block) {
  *would_block = 0;
  tnet_udp_batch *b = t->batch;
  if (!b) return tnet_os_recvfrom(t->socket, buf, cap, src, would_block);
  if (b->next >= b->count) {
    b->next = b->count = 0;
    const int n = tnet_os_recv_batch(t->socket, b->data[0], TNET_TRANSPORT_DATAGRAM_MAX, b->len, b->from,
                                     kUdpBatchSlots, would_block);
    if (n < 0) return -1;
    b->count = n;
  }
  const int k = b->next++;
  const size_t len = static_cast<size_t>(b->len[k]) < cap ? static_cast<size_t>(b->len[k]) : cap;
  std::memcpy(buf, b->data[k], len);
  *src = b->from[k];
  return static_cast<int>(len);
}

// One datagram from a UDP socket: its length with the source, 0 when none
// is waiting, -1 on a socket error.
int transport_udp_read(tnet_transport *t, uint8_t *buf, size_t cap, struct sockaddr_in *from, int *from_known) {
  for (int budget = 0; budget < kTransportReadBudget; ++budget) {
    struct sockaddr_in src;
    std::memset(&src, 0, sizeof src);
    int would_block = 0;
    int n = transport_udp_next(t, buf, cap, &src, &would_block);
    if (n < 0) return would_block ? 0 : -1;
    if (n == 0) continue;  // an empty datagram is no match datagram
    if (t->hub) {
      if (!transport_hub_admit(t, buf, static_cast<size_t>(n), src)) continue;
    } else if (t->peer_known && !transport_same_addr(src, t->peer_addr)) {
      continue;  // a stranger on a link with a known peer
    }
    *from = src;
    *from_known = 1;
    return n;
  }
  return 0;
}

// One datagram of the single ICE agent.
int transport_ice_read(tnet_transport *t, uint8_t *buf, size_t cap) {
  if (!t->recv_fn) return -1;
  size_t len = 0;
  if (t->recv_fn(t->context, buf, cap, &len) != 0) return 0;
  if (len > cap) return -1;  // the agent broke its contract: nothing trustworthy in buf
  return static_cast<int>(len);
}

// One datagram of the ICE hub, visiting the agents in rotation from hub_next
// so a busy guest cannot starve the others; relayed to every other agent.
int transport_ice_hub_read(tnet_transport *t, uint8_t *buf, size_t cap) {
  if (!t->recv_fn) return -1;
  for (uint32_t i = 0; i < TNET_TRANSPORT_SEATS; ++i) {
    const uint32_t seat = (t->hub_next + i) % TNET_TRANSPORT_SEATS;
    void *agent = t->hub_agents[seat];
    if (seat == 0 || !agent) continue;
    for (int budget = 0; budget < kTransportReadBudget; ++budget) {
      size_t len = 0;
      if (t->recv_fn(agent, buf, cap, &len) != 0) break;
      if (len > cap) return -1;
      if (len < kTransportMinDatagram) continue;
      t->seat_known[seat] = 1;
      t->peer_known = 1;
      if (t->send_fn) {
        for (uint32_t k = 1; k < TNET_TRANSPORT_SEATS; ++k) {
          if (k != seat && t->hub_agents[k]) (void)t->send_fn(t->hub_agents[k], buf, len);
        }
      }
      t->hub_next = (seat + 1) % TNET_TRANSPORT_SEATS;
      return static_cast<int>(len);
    }
  }
  return 0;
}

int transport_raw_read(tnet_transport *t, uint8_t *buf, size_t cap, struct sockaddr_in *from, int *from_known) {
  *from_known = 0;
  switch (t->kind) {
    case TNET_TRANSPORT_UDP: return t->socket < 0 ? -1 : transport_udp_read(t, buf, cap, from, from_known);
    case TNET_TRANSPORT_ICE: return transport_ice_read(t, buf, cap);
    default: return -1;
  }
}

// A listening direct link remembers the source of each delivered datagram;
// the session adopts it once the datagram proved to be its peer's.
void transport_note_source(tnet_transport *t, const struct sockaddr_in &from, int from_known) {
  if (from_known && t->kind == TNET_TRANSPORT_UDP && !t->hub && t->listening && !t->peer_known) {
    t->pending_addr = from;
    t->pending_known = 1;
  }
}

// Receive through the link simulator: every datagram waiting is offered to
// its hold queue; what comes out is the earliest one due.
int transport_sim_recv(tnet_transport *t, uint8_t *buf, size_t cap) {
  tnet_link_sim_report(t->sim);
  uint8_t scratch[TNET_TRANSPORT_DATAGRAM_MAX];
  struct sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  int from_known = 0;
  for (int budget = 0;; ++budget) {
    int n = budget < kTransportReadBudget ? transport_raw_read(t, scratch, sizeof scratch, &from, &from_known) : 0;
    if (n <= 0) {
      int d = tnet_link_sim_due(t->sim, buf, cap, &from, &from_known);
      if (d > 0) {
        transport_note_source(t, from, from_known);
        return d;
      }
      return n < 0 ? -1 : 0;
    }
    int held = tnet_link_sim_hold(t->sim, scratch, static_cast<size_t>(n), from_known ? &from : nullptr);
    if (held == TNET_LINK_SIM_HELD || held == TNET_LINK_SIM_DROPPED) continue;
    // Queue full: this one goes out undelayed when it fits the caller.
    if (static_cast<size_t>(n) <= cap) {
      std::memcpy(buf, scratch, static_cast<size_t>(n));
      transport_note_source(t, from, from_known);
      return n;
    }
    int d = tnet_link_sim_due(t->sim, buf, cap, &from, &from_known);
    if (d > 0) transport_note_source(t, from, from_known);
    return d;
  }
}

}  // namespace

extern "C" {

int tnet_transport_has_buffered(const tnet_transport *t) {
  return t && t->kind == TNET_TRANSPORT_UDP && t->batch && t->batch->next < t->batch->count ? 1 : 0;
}

void tnet_transport_init(tnet_transport *t) {
  if (!t) return;
  std::memset(t, 0, sizeof *t);
  t->socket = -1;
}

void tnet_transport_shutdown(tnet_transport *t) {
  if (t) transport_reset(t);
}

void tnet_transport_set_session(tnet_transport *t, uint32_t magic, uint32_t session_id) {
  if (!t) return;
  t->session_magic = magic;
  t->session_id = session_id;
  t->session_known = 1;
}

int tnet_transport_start_lan(tnet_transport *t, const char *bind, const char *peer) {
  if (!t) return -1;
  if (lan_bind_socket(t, bind) != 0) return -1;
  if (peer && *peer) {
    char host[256];
    uint16_t port = 0;
    if (tnet_os_parse_hostport(peer, host, sizeof host, &port) != 0 ||
        tnet_os_resolve_sockaddr(host, port, &t->peer_addr) != 0) {
      transport_reset(t);
      return -1;
    }
    t->peer_known = 1;
  } else {
    t->listening = 1;
  }
  return 0;
}

int tnet_transport_start_lan_hub(tnet_transport *t, const char *bind) {
  if (!t) return -1;
  if (lan_bind_socket(t, bind) != 0) return -1;
  t->hub = 1;
  return 0;
}

int tnet_transport_start_ice_hub(tnet_transport *t, tnet_transport_send_fn send_fn, tnet_transport_recv_fn recv_fn,
                                 void *const agents[TNET_TRANSPORT_SEATS]) {
  if (!t) return -1;
  transport_reset(t);
  if (!send_fn || !recv_fn || !agents) return -1;
  bool any = false;
  for (uint32_t k = 1; k < TNET_TRANSPORT_SEATS; ++k) any = any || agents[k] != nullptr;
  if (!any) return -1;
  for (uint32_t k = 1; k < TNET_TRANSPORT_SEATS; ++k) t->hub_agents[k] = agents[k];
  t->kind = TNET_TRANSPORT_ICE_HUB;
  t->send_fn = send_fn;
  t->recv_fn = recv_fn;
  t->hub = 1;
  return 0;
}

int tnet_transport_start_ice(tnet_transport *t, tnet_transport_send_fn send_fn, tnet_transport_recv_fn recv_fn,
                             void *agent) {
  if (!t) return -1;
  transport_reset(t);
  if (!send_fn || !recv_fn || !agent) return -1;
  t->kind = TNET_TRANSPORT_ICE;
  t->send_fn = send_fn;
  t->recv_fn = recv_fn;
  t->context = agent;
  return 0;
}

int tnet_transport_send(tnet_transport *t, const void *data, size_t length) {
  if (!t || !data || length == 0 || length > TNET_TRANSPORT_DATAGRAM_MAX) return -1;
  switch (t->kind) {
    case TNET_TRANSPORT_UDP: {
      if (t->socket < 0) return -1;
      if (!t->hub) return t->peer_known ? tnet_os_sendto(t->socket, data, length, &t->peer_addr) : -1;
      int last = 0;
      for (uint32_t k = 1; k < TNET_TRANSPORT_SEATS; ++k) {
        if (!t->seat_known[k]) continue;
        int r = tnet_os_sendto(t->socket, data, length, &t->seat_addr[k]);
        if (r >= 0) last = r;
      }
      return last;
    }
    case TNET_TRANSPORT_ICE: return t->send_fn ? t->send_fn(t->context, data, length) : -1;
    case TNET_TRANSPORT_ICE_HUB: {
      if (!t->send_fn) return -1;
      int last = 0;
      for (uint32_t k = 1; k < TNET_TRANSPORT_SEATS; ++k) {
        if (!t->hub_agents[k]) continue;
        int r = t->send_fn(t->hub_agents[k], data, length);
        if (r >= 0) last = r;
      }
      return last;
    }
    default: return -1;
  }
}

int tnet_transport_recv(tnet_transport *t, void *buf, size_t cap) {
  if (!t || !buf || cap == 0) return -1;
  auto *out = static_cast<uint8_t *>(buf);
  if (t->kind == TNET_TRANSPORT_ICE_HUB) return transport_ice_hub_read(t, out, cap);
  if (t->kind == TNET_TRANSPORT_NONE) return -1;
  if (!t->sim_checked) {
    t->sim = tnet_link_sim_create_from_env();
    t->sim_checked = 1;
  }
  if (t->sim) return transport_sim_recv(t, out, cap);
  struct sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  int from_known = 0;
  int n = transport_raw_read(t, out, cap, &from, &from_known);
  if (n > 0) transport_note_source(t, from, from_known);
  return n;
}

void tnet_transport_accept_pending_peer(tnet_transport *t) {
  if (!t || t->kind != TNET_TRANSPORT_UDP || t->hub || !t->listening || t->peer_known || !t->pending_known) return;
  t->peer_addr = t->pending_addr;
  t->peer_known = 1;
  t->pending_known = 0;
}

void tnet_transport_attach_sim(tnet_transport *t, struct tnet_link_sim *sim) {
  if (!t) {
    tnet_link_sim_destroy(sim);
    return;
  }
  if (t->sim != sim) tnet_link_sim_destroy(t->sim);
  t->sim = sim;
  t->sim_checked = 1;
}

}  // extern "C"
