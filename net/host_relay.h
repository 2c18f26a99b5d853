// Host relay and host probe: the lobby client's object that tells the lobby
// server where a room's host can be reached and whether a joining player
// reaches it directly.
//
// Port-opening mode (hosting player): opens the room port through router
// port opening (net/host_port.h), retries every 5 s while the port is in
// use, and announces the public endpoint once with
// {"op":"set_host_endpoint","host_endpoint":"..."}.
// Probe mode (joining player): sends "DOVRA_HOSTPROBE1 <token>" to the
// host's endpoint (6 tries, 400 ms apart) and reports
// {"op":"path_report","path":"direct"|"fail"}, probing again 45 s after
// "direct" and 20 s after "fail".
//
// Messages leave through the caller's send function. One thread, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/host_port.h"

extern "C" {

struct tnet_host_relay_status_rec {
  int32_t mode;  // 0 idle, 1 port opening, 2 probe
  tnet_host_port_report port;
  char announced[64];
  int32_t probe_running;
  char probe_target[64];
  char last_path[8];  // "direct", "fail" or ""
  uint32_t path_reports;
};

// 0 when the message was accepted.
typedef int (*tnet_host_relay_send_fn)(const char* message, void* user);

struct tnet_host_relay_input {
  int32_t active;
  int32_t port_opening;  // non-zero: port-opening mode; 0: probe mode
  uint16_t room_port;
  const char* probe_target;
  const char* stun_server;
  tnet_host_relay_send_fn send;
  void* user;
};

struct tnet_host_relay;
struct tnet_host_probe;

tnet_host_relay* tnet_host_relay_create(void);
void tnet_host_relay_update(tnet_host_relay* relay, const tnet_host_relay_input* in);
void tnet_host_relay_status(const tnet_host_relay* relay, tnet_host_relay_status_rec* out);
// Frees the port opening (mappings stay) and the probe.
void tnet_host_relay_release_port(tnet_host_relay* relay);
// Deletes router mappings, frees everything, clears the status; the relay
// stays usable.
void tnet_host_relay_leave(tnet_host_relay* relay);
void tnet_host_relay_destroy(tnet_host_relay** relay);
// In probe mode with no probe running and a path reported: probe again now.
void tnet_host_relay_path_cleared(tnet_host_relay* relay);

// 0 with a probe of `target` ("host:port", port non-zero; `attempts` 0 or
// less: 6), -1 when it does not parse or resolve or no socket binds.
int tnet_host_probe_open(tnet_host_probe** out, const char* target, int attempts);
// 1 answered; -1 every attempt sent and timed out; 0 otherwise.
int tnet_host_probe_pump(tnet_host_probe* probe);
void tnet_host_probe_close(tnet_host_probe** probe);

}  // extern "C"
