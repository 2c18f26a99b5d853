// Netplay start settings as process entry fills them from the environment and
// the command line.
#pragma once

#include <cstdint>

extern "C" {

struct PsxNetplayConfig {
  int32_t enabled;
  int32_t local_slot;
  int32_t input_player;
  char bind_address[64];
  char peer_address[64];
  int32_t input_delay;
  uint32_t session_id;
};

// Netplay off, seat 0 sending player 0's input, no addresses, delay 0.
void psx_netplay_config_defaults(PsxNetplayConfig *cfg);
// Environment overrides of the netplay settings. The netplay session is not
// part of this build, so no variable switches it on.
void psx_netplay_apply_env(PsxNetplayConfig *cfg);

}  // extern "C"
