// The netplay gates of the session boot, run between installing the VBlank
// callback and preparing the CPU when a match is to start: the disc must be
// valid for online play, a listen address must be given, the input player
// and seat count are settled, the local seat must hold a pad, and the netplay
// session must start. A gate that fails refuses the start (exit status 1).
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

// 0 when the match may run (the session started), else the exit status
// after the refusal was recorded and printed. `cfg` receives the settled
// input player and seat count.
int session_netplay_gates(PsxNetplayConfig &cfg, const NetplayGateInputs &in);

// The input player a match settles on: the configured one when 0 or 1, else
// player 1 with a device, else the local slot's player with a device, else
// the one player with a device, else 0.
int netplay_settle_input_player(int configured, int local_slot, const bool has_device[2]);
// The seat device kind of a device string and pad mode: 0 pad, 1 PS1 Mouse,
// 2 neGcon, 3 GunCon.
int netplay_seat_kind(const std::string &device, int pad_mode);
