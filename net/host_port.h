// Router port opening for a hosted room: binds the room's UDP socket, then
// finds the public endpoint at which it can be reached, making the home
// router forward the port where it allows: UPnP (SSDP discovery, the WAN
// connection service, AddPortMapping, GetExternalIPAddress), then NAT-PMP
// toward the default gateway, then STUN from the room socket itself. Each
// way falls through to the next; the outcome is one endpoint text (or none:
// the lobby server relays the match), the way that worked and a sentence
// for the player. The room socket also answers host probes
// ("DOVRA_HOSTPROBE1 <token>") while the state lives.
//
// A non-blocking stage machine advanced by tnet_host_port_pump; only
// tnet_host_port_unmap_release waits (about 600 ms at most).
//
// Trust: LAN senders are not believed blindly. An SSDP answer counts only
// when its LOCATION names the address it came from; NAT-PMP answers only
// from the gateway's port 5351 and, for a mapping, naming the room port; a
// STUN answer only from the STUN server. The UPnP and the NAT-PMP mapping
// are remembered separately and the unmapping deletes each that exists.
// Host probes are answered at most 16 a second per source.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  TNET_HP_STAGE_SSDP = 0,
  TNET_HP_STAGE_DESCRIPTION = 1,
  TNET_HP_STAGE_ADD_MAPPING = 2,
  TNET_HP_STAGE_EXTERNAL_IP = 3,
  TNET_HP_STAGE_NATPMP_ADDRESS = 4,
  TNET_HP_STAGE_NATPMP_MAPPING = 5,
  TNET_HP_STAGE_STUN = 6,
  TNET_HP_STAGE_DONE = 7,
  TNET_HP_PROBE_MAX = 251,        // longest host probe answered
  TNET_HP_PROBE_BUDGET = 16,      // probes answered per second and source
  TNET_HP_FIRST_ROOM_PORT = 7777,
  TNET_HP_ROOM_PORT_TRIES = 32,
};

// The status of a port opening, copied out whole.
struct tnet_host_port_report {
  int32_t done;
  char endpoint[64];
  char method[12];  // "upnp", "nat-pmp", "stun", "env" or ""
  char stage[32];   // "upnp", "nat-pmp", "stun" or "done"
  char message[200];
  uint16_t port;
  uint32_t probe_answers;
};

struct tnet_host_port;

// 0 with the state in *slot; -1 for a null slot or no memory; -2 when no
// room port could be bound (port 0 searches 7777..7808). `stun_server`
// "host:port" (null or empty: the default server setting, port 19302).
// `TNET_HOST_RELAY_NO_ROUTER=1...` turns the router ways off;
// `TNET_HOST_RELAY_ENDPOINT` (not empty) is advertised as it is.
int tnet_host_port_open(tnet_host_port** slot, uint16_t port, const char* stun_server, int router);
void tnet_host_port_pump(tnet_host_port* hp);
void tnet_host_port_status(const tnet_host_port* hp, tnet_host_port_report* out);
// Frees the state; router mappings stay (they expire with their lease).
void tnet_host_port_release(tnet_host_port** slot);
// Deletes the router mappings made, then frees the state.
void tnet_host_port_unmap_release(tnet_host_port** slot);

// What the stage machine holds, for tests and the room page: the stage
// code, the UPnP mapped port (0 none) and the NAT-PMP mapped port (0 none).
int tnet_host_port_stage(const tnet_host_port* hp);
uint16_t tnet_host_port_upnp_mapped(const tnet_host_port* hp);
uint16_t tnet_host_port_natpmp_mapped(const tnet_host_port* hp);

// The host probe answer for datagram `data`: its length written to `out`
// (capacity at least len + 4), 0 when the datagram is not an answerable
// probe (shorter than 18, not "DOVRA_HOSTPROBE1 ", longer than 251).
size_t tnet_host_port_probe_answer(const void* data, size_t len, char* out, size_t cap);

}  // extern "C"
