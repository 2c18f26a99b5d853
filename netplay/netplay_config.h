// Netplay start settings as process entry fills them from the environment and
// the command line.
#pragma once

#include <cstdint>

extern "C" {

struct PsxNetplayConfig {
  int32_t enabled;
  int32_t local_slot;
  int32_t input_player;  // -1: the session picks
  char bind_address[64];
  char peer_address[64];
  int32_t input_delay;
  uint32_t session_id;
  // From a launcher's match hand-off (0 when started from the command line).
  int32_t seat_count;
  int32_t player_count;
  int32_t prediction;
  int32_t force_input_relay;
  int32_t force_turn;
  int32_t rollback;
  int32_t spectator;
  int32_t spectator_slot;
  int32_t guest_memcard;
  int32_t host_spectates;
  int32_t host_relay;
  int32_t ice_hub;
  uint32_t occupied_mask;  // seats in use (0: all)
  int32_t port_map_count;  // entries of port_map in use (0: none)
  int32_t port_map[9];     // the room seat of each wire seat, -1 unused
};

// Netplay off, seat 0 sending player 0's input, no addresses, delay 0.
void psx_netplay_config_defaults(PsxNetplayConfig *cfg);
// Environment overrides of the netplay settings. The netplay session is not
// part of this build, so no variable switches it on.
void psx_netplay_apply_env(PsxNetplayConfig *cfg);

}  // extern "C"
