// The datagram transport of one game session: whole datagrams of at most 1200
// bytes over one of four paths, hiding from the session whether a peer is
// reached directly, through the host's relay, or through ICE.
//   kind 1, direct UDP: one peer, configured or learned while listening;
//   kind 1, LAN hub: the host relays every guest's datagrams to the others;
//   kind 2, single ICE agent: through send_fn / recv_fn on `context`;
//   kind 3, ICE hub: one agent per guest seat, read in rotation.
// The transport is embedded in the session and lives on its thread. The
// link simulator (net/link_sim.h) is created from the environment by the
// first receive after a start and sits between the raw receive and the
// caller (the ICE hub reads without it).
//
// The LAN hub checks what it relays: it decodes every datagram (magic,
// trailer, session id, set by tnet_transport_set_session) before it learns a
// seat's address, relays or delivers it, and learns each seat's address once
// until the next start. It drops a datagram that names a seat other than the
// one whose address it came from, one naming a learned seat from another
// address, one naming seat 0 (the hub's own), and any START (only the hub
// itself, the host, starts a match). START and DELAY_SYNC teach no address:
// their byte 10 is not a seat.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" {

struct tnet_link_sim;

enum {
  TNET_TRANSPORT_NONE = 0,
  TNET_TRANSPORT_UDP = 1,      // direct UDP or LAN hub
  TNET_TRANSPORT_ICE = 2,      // one ICE agent
  TNET_TRANSPORT_ICE_HUB = 3,  // one ICE agent per guest seat
  TNET_TRANSPORT_SEATS = 8,
  TNET_TRANSPORT_DATAGRAM_MAX = 1200,
  TNET_TRANSPORT_RECVBUF = 262144,
};

// ICE path functions. send: the length sent or -1. recv: 0 when one datagram
// was written to buf (its length in *out_len), non-zero when none is waiting.
typedef int32_t (*tnet_transport_send_fn)(void *context, const void *data, size_t length);
typedef int32_t (*tnet_transport_recv_fn)(void *context, void *buf, size_t cap, size_t *out_len);

struct tnet_transport {
  uint32_t kind;                                       // TNET_TRANSPORT_*
  int32_t socket;                                      // UDP socket, -1 when none
  struct sockaddr_in peer_addr;                        // the direct peer
  struct sockaddr_in pending_addr;                     // source of the last datagram delivered while listening
  uint32_t peer_known;                                 // direct: peer_addr valid; hubs: some seat has been heard
  uint32_t pending_known;                              // pending_addr valid
  uint32_t listening;                                  // direct without a configured peer
  uint32_t hub;                                        // LAN hub or ICE hub
  uint32_t seat_known[TNET_TRANSPORT_SEATS];           // hubs: this seat has been heard
  struct sockaddr_in seat_addr[TNET_TRANSPORT_SEATS];  // LAN hub: each seat's learned source
  tnet_transport_send_fn send_fn;                      // ICE kinds
  tnet_transport_recv_fn recv_fn;
  void *context;                           // the single ICE agent
  void *hub_agents[TNET_TRANSPORT_SEATS];  // ICE hub agents by seat (never seat 0)
  uint32_t hub_next;                       // seat where the next ICE-hub receive starts
  struct tnet_link_sim *sim;               // the link simulator, or null
  uint32_t sim_checked;                    // the environment has been read for the simulator
  // The session the LAN hub checks datagrams against.
  uint32_t session_magic;
  uint32_t session_id;
  uint32_t session_known;  // tnet_transport_set_session was called
  // UDP: datagrams read from the socket in one call and not yet handed out
  // (made when the socket is bound, freed with it).
  struct tnet_udp_batch *batch;
};

// 1 when a UDP transport holds datagrams already read from its socket (a
// wait on the socket would not see them).
int tnet_transport_has_buffered(const tnet_transport *t);

// Zeroes everything: kind none, socket -1, no session.
void tnet_transport_init(tnet_transport *t);

// Closes a UDP socket, sets kind none, clears addresses, flags, functions and
// agents (which belong to the session), destroys the link simulator and
// clears sim_checked. The session set by tnet_transport_set_session stays.
void tnet_transport_shutdown(tnet_transport *t);

// The magic and session id the LAN hub decodes against (the session sets it
// when it starts a transport; it survives starts and shutdowns). Until it is
// set a LAN hub delivers nothing. Null-safe.
void tnet_transport_set_session(tnet_transport *t, uint32_t magic, uint32_t session_id);

// Direct UDP bound to `bind` ("host:port", empty host = any address). A
// non-empty `peer` ("host:port", resolved now) becomes the peer; a null or
// empty one listens: the peer is learned from the first datagram the session
// accepts (tnet_transport_accept_pending_peer). Any bind, parse or resolve
// failure: -1 with the socket closed and kind none.
int tnet_transport_start_lan(tnet_transport *t, const char *bind, const char *peer);

// The LAN hub bound to `bind`: no peer, relays between guest seats.
int tnet_transport_start_lan_hub(tnet_transport *t, const char *bind);

// The ICE hub over `agents[1..7]` (entry 0 ignored). -1 when a function or
// the array is missing or all seven agents are null; the transport is reset
// first either way.
int tnet_transport_start_ice_hub(tnet_transport *t, tnet_transport_send_fn send_fn, tnet_transport_recv_fn recv_fn,
                                 void *const agents[TNET_TRANSPORT_SEATS]);

// The single-ICE path: resets the transport, then kind 2 over `agent` with
// the agent's send and receive functions. -1 when an argument is missing.
int tnet_transport_start_ice(tnet_transport *t, tnet_transport_send_fn send_fn, tnet_transport_recv_fn recv_fn,
                             void *agent);

// Sends one datagram: the sent length; on hubs the last successful send's
// length, or 0 when no known seat took it; -1 with no path, no peer yet
// (listening) or bad arguments.
int tnet_transport_send(tnet_transport *t, const void *data, size_t length);

// Receives one datagram into buf: its length, 0 when none is waiting, -1 on
// an error or bad arguments.
int tnet_transport_recv(tnet_transport *t, void *buf, size_t cap);

// Direct UDP, listening, no peer yet and a pending address: that address
// becomes the peer. The session calls it after each datagram that decoded
// with its magic and session id, so only a genuine peer is adopted.
void tnet_transport_accept_pending_peer(tnet_transport *t);

// Installs a simulator made by tnet_link_sim_create in place of the one the
// environment would give (the transport owns it from now on and destroys it
// at shutdown; the environment is then not read). Any simulator already
// there is destroyed. Call it after a start: starts reset the transport.
// Null-safe on the transport (the simulator is then destroyed).
void tnet_transport_attach_sim(tnet_transport *t, struct tnet_link_sim *sim);

}  // extern "C"
