// The lobby client's connection internals shared by its files beyond
// psx_lobby_client_internal.h: the URL splitter, the frame reader, direct
// writes and the message builder the operations write with. All on the
// lobby's calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lobby/psx_lobby_client_internal.h"

// The built-in lobby endpoint (a build setting; no outside host is named).
#ifndef KELVANTOR_LOBBY_DEFAULT_URL
#define KELVANTOR_LOBBY_DEFAULT_URL "ws://127.0.0.1:8765/"
#endif

// Splits a lobby URL: "ws://" skipped, "wss://" refused, other text taken
// as having no scheme. `host` (cut to its size), `port` (8765 when none) and
// `path` ("/" when none) are written on success. 0, or -1 for a null URL or
// "wss://". parse_ws_url (psx_lobby_client_internal.h) is this into g_lc.
int lobby_split_ws_url(const char *url, char *host, size_t host_size, int *port, char *path, size_t path_size);

// Parses the buffered frames (server texts go to handle_server_json).
void drain_ws_pending();
// Writes one text frame now when the WebSocket is open (signals bypass the
// queue): 0 sent; -1 not open, or the write failed (which disconnects).
int lobby_write_now(const char *text);
// Refreshes the stored disc fingerprint from the launcher bridge's.
void lobby_sync_disc_fp();
// Queues a text and flushes at once: 0 queued (and written when open); -1
// when it was dropped or the flush lost the connection.
int lobby_queue_and_flush(const char *text);

// A message under construction in a caller's buffer. Every append checks
// room; once one does not fit the message is marked failed and stays so.
struct LobbyMsg {
  char *buf;
  size_t cap;
  size_t len;
  bool ok;
  LobbyMsg(char *b, size_t c) : buf(b), cap(c), len(0), ok(b && c) {
    if (ok) buf[0] = '\0';
  }
  LobbyMsg &raw(const char *s);
  LobbyMsg &num(long long v);
  LobbyMsg &boolean(int v) { return raw(v ? "true" : "false"); }
  // A quoted, escaped string of output size n.
  LobbyMsg &str(const char *s, size_t n);
};

// ---- the pump's side steps ------------------------------------------------
// Automatch probe reply, host relay update and ICE hub update: pump steps 1
// to 3; host advertisement, LAN beacon and listener, round-trip probes and
// the TURN request: step 8.
void lobby_automatch_probe_pump();
void lobby_host_relay_pump();
void lobby_ice_hub_pump();
void lobby_side_pump();
// Teardown for connect and disconnect: the host relay left, the ICE hub
// destroyed, both LAN beacon objects and the list's probes closed.
void lobby_host_relay_leave();
void lobby_ice_hub_destroy();
void lobby_lan_beacon_close_all();
void lobby_list_rtt_close();
// Host advertisement (psx_lobby_advertise.cpp): the step itself, its state
// (0 idle, 1 pending, 2 done), the LAN beacon publisher's step, the STUN
// search for the host's public endpoint (0 with it in `out`, else the last
// discovery error) and the public-endpoint rule (a.b.c.d:port, not private,
// loopback, link-local or above 223).
void lobby_host_adv_pump();
int lobby_host_adv_state();
void lobby_lan_beacon_pump();
int lobby_host_stun_public(char *out, size_t size);
bool endpoint_is_public_ipv4(const char *text);
// The direct round-trip probe closed around a STUN search (it may hold the
// bind port) and reopened after it.
void lobby_rtt_direct_close();
void lobby_rtt_direct_reopen();
// A refused TURN answer: the round-trip probes ask again only after a pause.
void lobby_turn_refused();
// Test seam: `fn` stands in for the ICE hub when the hand-over takes a
// player's completed agent (null restores the hub).
struct tnet_ice_agent;
typedef struct tnet_ice_agent *(*LobbyIceTakeFn)(const char *player_id);
void lobby_ice_set_take_for_test(LobbyIceTakeFn fn);
// Asks the next list for a fresh measurement of every room; cleared by
// lobby_list_rtt_take_fresh or a disconnect (lobby_list_rtt_close).
void lobby_list_rtt_ask_fresh();

// ---- messages the side activities send (psx_lobby_ops.cpp) ---------------
// A signal to one member (the ICE hub's): written at once when the
// WebSocket is open, else queued. 0, or -1 outside a room or on a failed
// write.
int host_ice_send_signal(const char *to_player_id, int type, int flag, const char *text);
// {"op":"set_host_endpoint",...}, queued and flushed; -1 when not connected.
int lobby_send_host_endpoint(const char *endpoint);
// {"op":"path_report",...}, queued for the next pump; -1 when not connected.
int lobby_queue_path_report(const char *path);

// Test and fuzz seam: the client takes `fd` as a connection whose upgrade
// request carried `key` (upgrade pending), as if a connect worker had
// delivered it. 0, or -1 (fd closed).
int lobby_conn_adopt_for_test(int fd, const char *key);
// Test seam: received texts go to `sink` instead of handle_server_json
// (null restores the handler).
void lobby_set_text_sink_for_test(void (*sink)(const char *text));
