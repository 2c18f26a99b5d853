// The netplay gates of the session boot, run between installing the VBlank
// callback and preparing the CPU when a match is to start: the disc must be
// valid for online play, a listen address must be given, the input player
// and seat count are settled, the local seat must hold a pad, and the netplay
// session must start. A gate that fails refuses the start (exit status 1);
// a match from the lobby returns there instead where the seat or the start
// fails.
#pragma once

#include <string>
#include <vector>

#include "netplay/netplay_config.h"

struct NetplayGateInputs {
  std::string disc;  // the chosen disc; empty: none
  std::vector<std::string> roster;
  std::string expected_serial;
  uint32_t expected_crc = 0;
  bool has_crc = false;
  int players = 1;
  std::string device[2];  // the players' device strings
  int pad_mode[2] = {1, 1};
  bool from_lobby = false;
};

// 0 when the match may run (the session started) or, from the lobby, ended
// already with a request to return there; else the exit status after the
// refusal was recorded and printed. `cfg` receives the settled input player
// and seat count.
int session_netplay_gates(PsxNetplayConfig &cfg, const NetplayGateInputs &in);

// The input player a match settles on: the configured one when 0 or 1, else
// player 1 with a device, else the local slot's player with a device, else
// the one player with a device, else 0.
int netplay_settle_input_player(int configured, int local_slot, const bool has_device[2]);
// The seat device kind of a device string and pad mode: 0 pad, 1 PS1 Mouse,
// 2 neGcon, 3 GunCon.
int netplay_seat_kind(const std::string &device, int pad_mode);

// ---- The match's run: soft exit, admission barrier, local sample ----------

#include <cstdint>

#include "netplay/netplay_pad.h"

// The match came from the lobby: a soft exit returns there instead of ending
// the process. The sentence of the last soft exit ("" for none) is handed to
// the lobby after the return.
extern bool g_netplay_from_lobby;
extern std::string g_netplay_exit_reason_text;

// Holds guest execution on the interpreter tier for the match (unless held,
// or PSX_NETPLAY_NO_OVERLAY_PIN begins with "1"); the release is safe when
// not held.
void netplay_overlay_pin();
void netplay_overlay_unpin();

// What the admission barrier calls. The session's own functions by default;
// a test drives the barrier over a session of its own on a clock of its own.
struct NetplayBarrierOps {
  int (*active)();  // netplay runs
  uint64_t (*now_ms)();
  int (*running)();           // the session's handshake is done
  int (*in_state_barrier)();  // a coordinated state transfer holds the match
  void (*wait_info)(char *text, size_t size, uint32_t *tick, int32_t *lead);
  void (*pump)();
  void (*touch_liveness)();
  int32_t (*liveness_ms)();  // the silence limit while running (0: none)
  bool (*peer_disconnected)(uint64_t limit_ms);
  int (*load_failed)();  // a coordinated load failed to apply (taken once)
  int (*content_mismatch_expired)(uint64_t now_ms);  // held long enough to end the match
  int (*content_mismatch)();                         // the peers' content differs
  bool (*input_desync)(uint32_t *tick, uint32_t *local, uint32_t *remote);
  int (*needs_local_sample)();
  void (*stage_local)(const PsxNetPad *pad);
  int (*poll_admit)();
  int64_t (*wait_recv)(int32_t ms);
  void (*soft_exit)(const char *reason);
  int (*windowed)();  // a window's events reach the barrier
  void (*link_diag)(char *text, size_t size);  // why the link is not up yet
};
// Replaces the operations (null: the session's own); returns the old table.
const NetplayBarrierOps *netplay_barrier_set_ops(const NetplayBarrierOps *ops);

// The admission barrier: loops until the netplay core admits the next tick
// (1), or a soft exit asked for a return to the lobby (0). `pad_word` is the
// local player's buttons for this tick, or -1 when the barrier samples the
// local pad itself. Nothing (1) when netplay is not active. Each pass pumps
// the lobby client; with a window, each event is offered to the host's input
// sink first, and a quit (or a close of the window) soft-exits with
// "sdl_window_close", the Escape key with "netplay_barrier_escape". With
// PSX_NETPLAY_TIMING the barrier keeps its statistics (netplay_present.h) on
// the frame clock's counter.
int netplay_barrier_admit(int32_t pad_word);
// The boot barrier before the guest first runs: 1 when the match is armed,
// 0 when it ended with a request to return to the lobby.
int netplay_boot_barrier(bool rematch);

// The admit-stall limit of a PSX_NET_ADMIT_STALL_MS text: a decimal number
// from 2000 to 600000, else 20000 (null too).
uint32_t netplay_admit_stall_limit_parse(const char *text);

// PSX_NET_TEST_INPUT_SEED's scripted pad for `tick`: released before `from`,
// 0xBFFF from then on with `hold`, otherwise a seeded pattern that changes
// every 8 ticks. Sticks centred, analog, connected.
PsxNetPad netplay_test_input_pad(uint32_t seed, uint32_t from, bool hold, uint32_t tick);
// The barrier's local sample for `tick` (see netplay_barrier_admit): the
// scripted test pad, else a given pad word shaped by player 1's pad mode,
// else a headless run's pad at rest, else the local player's own device;
// during the first 64 ticks always at rest.
// When a mod's netplay input is active, this peer plays (not a spectator)
// and its local slot is 0 or 1, the sample then passes through that port's
// mod pad transform, with the host's extra pad words (open gamepad,
// triggers) when the barrier captured the device itself.
struct NetplaySampleSeat {
  bool mod_input_active = false;
  bool spectator = false;
  int local_slot = -1;
};
PsxNetPad netplay_barrier_sample(int32_t pad_word, uint32_t tick, const NetplaySampleSeat &seat);
// The same for the session's own seat.
PsxNetPad netplay_barrier_sample(int32_t pad_word, uint32_t tick);
// A given pad word in pad mode `mode` (1 analog: the left stick follows the
// d-pad; else the sticks rest): type 2 for a wheel, 1 in mode 1, else 0.
PsxNetPad netplay_pad_word_sample(uint16_t buttons, uint32_t mode, bool wheel);

struct sockaddr_in;
// Parses "host:port" split at the last colon into an IPv4 address (port in
// network order): host at most 127 characters ("" and "0.0.0.0" any
// address, a dotted address as is, else the first IPv4 answer of a name
// lookup), port a decimal 0..65535 with nothing after it. 0 or -1.
int netplay_hostport_addr(const char *text, sockaddr_in *out);

// What opening the listen address of a failed start found: 0 the bind
// works (and the peer parses), 1 the bind failed, 2 the bind text does not
// parse, 3 no socket, 4 the peer does not parse or has port 0; -1 not
// probed. The canonical address text when one was made, the system error.
struct NetplayStartProbe {
  int result = -1;
  int error = 0;
  char message[128] = {};
  char canonical[32] = {};
};
NetplayStartProbe netplay_probe_listen(const char *bind, const char *peer);
