// LAN room beacon: a hosting player's lobby client announces its open room
// once a second with a small text datagram to the IPv4 broadcast address on
// UDP port 48777; listeners on the same port keep the rooms heard in the
// last five seconds and look a room up by id to get the host's private
// endpoint.
//
// ANNOUNCE datagram (ASCII, lines ended by "\n", at most 511 bytes):
//   "TNETBC1", "ANNOUNCE", room id, host endpoint, name, game, version,
//   "pw=%d players=%d max=%d started=%d".
// The host endpoint is always a private IPv4 address with a port
// (10/8, 172.16/12, 192.168/16); anything else is neither sent nor kept.
//
// Results are 0 or -1 (or a count); nothing logs. One object per caller,
// used on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  TNET_LAN_BEACON_PORT = 48777,
  TNET_LAN_BEACON_INTERVAL_MS = 1000,
  TNET_LAN_BEACON_TTL_MS = 5000,
  TNET_LAN_BEACON_ROOMS = 32,
};

struct tnet_lan_room {
  char room_id[40];
  char host_endpoint[64];
  char name[64];
  char game[32];
  char version[64];
  int32_t password;
  int32_t players;
  int32_t max_players;
  int32_t started;
};

struct tnet_lan_beacon;

// A publisher: non-blocking UDP socket with broadcast allowed, bound to any
// address and an ephemeral port; it sends to `port` (0 = 48777).
int tnet_lan_beacon_publish_open(tnet_lan_beacon** out, uint16_t port);
// A listener: the same with address reuse, bound to any address on `port`.
int tnet_lan_beacon_listen_open(tnet_lan_beacon** out, uint16_t port);
void tnet_lan_beacon_close(tnet_lan_beacon** ptr);

// Installs the room (texts cut to their fields; game, version and numbers
// zero) and makes the next tick send at once. An empty id or an endpoint
// that fails the check clears the room and gives -1; -1 on a listener.
int tnet_lan_beacon_publish_set(tnet_lan_beacon* pub, const char* room_id, const char* endpoint,
                                const char* name);
int tnet_lan_beacon_publish_set_room(tnet_lan_beacon* pub, const tnet_lan_room* room);
// Sends the announce when it is due (every 1000 ms); 0 when nothing was due
// or no room is set, -1 on a listener, a bad socket or a failed send.
int tnet_lan_beacon_publish_tick(tnet_lan_beacon* pub);
// The announce text of `room` in `buf` (size at least 32): its length, or -1.
int tnet_lan_beacon_format_announce(const tnet_lan_room* room, char* buf, size_t size);

// Receives and injects every waiting datagram: the number accepted.
int tnet_lan_beacon_listen_pump(tnet_lan_beacon* listener);
// 1 when the datagram is a valid announce (stored), 0 when ignored.
int tnet_lan_beacon_listen_inject(tnet_lan_beacon* listener, const void* data, size_t len);
// The endpoint of a room heard within 5000 ms, cut to `cap` - 1 characters.
bool tnet_lan_beacon_lookup(const tnet_lan_beacon* listener, const char* room_id, char* out, size_t cap);
// Rooms heard within the last 5000 ms.
int tnet_lan_beacon_count(const tnet_lan_beacon* listener);
// The index-th present room in table order: 1 with `out` filled, else 0.
int tnet_lan_beacon_get(const tnet_lan_beacon* listener, int index, tnet_lan_room* out);

// The endpoint rule of both sides: "a.b.c.d:port", octets at most 255, port
// 1..65535, nothing after the port, and a private address.
bool tnet_lan_beacon_endpoint_ok(const char* endpoint);

}  // extern "C"
