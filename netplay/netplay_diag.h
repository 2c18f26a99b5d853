// The one-line summary of a match's link that the admission barrier prints
// while the link is not up.
#pragma once

#include <cstddef>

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

extern "C" {
// The last match's summary: the architecture text ("off" before any) and
// the two counts; 1 once a match configured it.
int psx_netplay_diag_snapshot(char *text, size_t size, int *max_players, int *player_count);
}
