// What a player or tester learns about a running match without a debugger:
// the link summary the admission barrier prints while the link is not up,
// the configuration summary the debug server reports, and the JSON-lines
// file of the link state ("saves/netplay/net_diag.jsonl", PSX_NET_DIAG).
// All of it only reads the match. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct tnet_session_stats;
struct PsxNetplayConfig;

// "ice=<state> path=<path> local=<candidate> remote=<candidate> rx=<count>
// recv_drops=<count> rx_age_ms=<ms>" from one statistics record: the ICE
// state by name ("?" beyond the known ones), "-" for an empty path or
// candidate. Cut to `size`; nothing is written without a buffer.
void netplay_link_diag_text(const tnet_session_stats &stats, char *out, size_t size);

// At a match's start: the configuration summary the debug server reports
// ("ice_host_relay", "server_relay", "host_relay" above two seats, else
// "p2p"; the seats; the room's player count, else the seats).
void np_diag_capture(const PsxNetplayConfig &cfg, int seats);

// The NAT class of a selected ICE path: "lan" unless the match runs over a
// single ICE agent; then "pending" for an empty text or "pending", "failed",
// "turn" for "relay", "stun" for "srflx" and "prflx", "host", else "unknown".
const char *np_diag_ice_nat(const char *path, bool single_ice);

// The ICE path a record names: "lan" without a single ICE agent; "failed" in
// the failed state; else the selected path when known, "unknown" once
// connected or completed, "pending" before.
const char *np_diag_ice_path(uint32_t ice_state, const char *selected, bool single_ice);

// An unsigned decimal number from its leading digits ("12x" is 12; a text
// that starts with anything else, a sign or a space included, is 0), `fallback`
// for a null or empty text; saturates at INT32_MAX.
int32_t np_diag_unsigned(const char *text, int32_t fallback);
// The same for the environment variable `name` (unset or empty: `fallback`).
int32_t env_u(const char *name, int32_t fallback);

// Milliseconds between records at PSX_NET_DIAG_HZ = `hz_text` (null: unset):
// 1000 / H with H 2 by default, 0 counted as 1 and 30 or more as 30.
uint32_t np_diag_interval_ms(const char *hz_text);

// What one record says about the match besides the session's statistics.
struct NpDiagMatch {
  const char *match_kind = "unknown";  // "hosted_lobby", "direct_ip"
  const char *lobby_endpoint = "";
  const char *room_id = "";
  int32_t lobby_host = 0;
  int32_t slot = 0;
  uint32_t session_id = 0;
  int32_t input_delay = 0;
  int32_t force_input_relay = 0;
  const char *transport = "none";  // "none", "ice_hub", "ice", "lan"
  bool single_ice = false;
  const char *bind = "";
  const char *peer = "";
  int32_t turn_configured = 0;
  const char *stun_host = "";
  uint32_t stun_port = 0;
  const char *turn_host = "";
  uint32_t turn_port = 0;
  uint32_t frames_finished = 0;
};

// The first line of a file: {"type":"summary",...} and its line end.
void np_diag_summary_line(const NpDiagMatch &m, const tnet_session_stats &st, uint64_t t_ms, std::string &out);
// One status line: {"t_ms":...,"input_sends":...} and its line end.
void np_diag_status_line(const NpDiagMatch &m, const tnet_session_stats &st, uint64_t t_ms, std::string &out);
// Whether a single-ICE match may write its summary yet: the ICE state is
// failed, connected or completed, or the selected path is known.
bool np_diag_summary_ready(const tnet_session_stats &st, bool single_ice);

// Closes the diagnostics file (match start and shutdown); the next record
// opens it afresh.
void np_diag_close();
// Reads PSX_NET_DIAG and PSX_NET_DIAG_HZ again at the next record (the
// process reads them once; tests change them).
void np_diag_reread_switches();

extern "C" {
// Writes the diagnostics file when it is due (PSX_NET_DIAG on and an enabled
// session): the summary first, then one status line per interval.
void psx_netplay_diag_tick(void);
// The last match's summary: the architecture text ("off" before any) and
// the two counts; 1 once a match configured it.
int psx_netplay_diag_snapshot(char *text, size_t size, int *max_players, int *player_count);
}
