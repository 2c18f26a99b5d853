// A scripted ICE adapter: the calls of net/ice_adapter.h answered by a test
// double whose connections the test steers event by event. Nothing runs on
// a thread of its own: the test fires the adapter's callbacks (state
// changes, local candidates, gathering done, datagrams) where the real loop
// thread would, so every run is the same. Two adapters can be wired to each
// other: what one sends reaches the other's receive callback at once.
//
// Every adapter made stays listed (destroyed ones marked) until
// scripted_reset, so a test can look at a connection its agent threw away.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ice_adapter.h"

struct scripted_adapter {
  // The settings it was made with.
  std::string stun_host, turn_host, turn_user, turn_pass, bind_address;
  uint16_t stun_port = 0, turn_port = 0, port_min = 0, port_max = 0;
  int controlling = 0;
  int relay_only = 0;
  tnet_ice_adapter_callbacks cb{};

  // What the agent did to it.
  bool destroyed = false;
  bool gather_started = false;
  bool remote_desc_set = false;
  std::string remote_desc;
  std::vector<std::string> remote_cands;
  bool remote_gathering_done = false;
  int set_controlling_calls = 0;
  std::vector<std::string> sent;

  // What it answers (the script sets these).
  std::atomic<int> state{TNET_ICE_ADAPTER_IDLE};  // fired events may come from a second thread
  bool has_turn = false;           // set at creation from the settings unless turn_unresolvable
  std::string local_desc;          // returned by local_description after gathering started
  bool gather_fails = false;
  std::string sel_local_line, sel_remote_line;  // selected pair; empty = none
  std::string sel_local_addr, sel_remote_addr;
  scripted_adapter *wire = nullptr;  // the peer's adapter: sends reach its on_recv
};

// Settings of the next creations.
struct scripted_knobs {
  bool create_fails = false;         // the next tnet_ice_adapter_create answers null
  int create_fails_after = -1;       // >= 0: that many more creations succeed, the next fails
  bool turn_unresolvable = false;    // adapters made come without their TURN server
  std::string local_desc_template;   // local description of new adapters ("" = credentials only)
};

scripted_knobs &scripted_settings();
// Every adapter made since the last reset, in order.
std::vector<scripted_adapter *> &scripted_all();
// The newest adapter, or null.
scripted_adapter *scripted_last();
// Frees every record (call with no agent alive) and resets the knobs.
void scripted_reset();

// Events, fired as the loop thread would fire them. Firing on a destroyed
// adapter is a test failure (no callback runs after destroy).
void scripted_state(scripted_adapter *a, int state);
void scripted_candidate(scripted_adapter *a, const char *line);
void scripted_gathering_done(scripted_adapter *a);
void scripted_recv(scripted_adapter *a, const void *data, size_t length);

// One step of a script.
struct scripted_event {
  enum Kind { kState, kCandidate, kGatheringDone, kRecv } kind;
  int state = 0;
  std::string text;  // candidate line or datagram bytes
};
void scripted_run(scripted_adapter *a, const std::vector<scripted_event> &script);

// Wires two adapters to each other and gives both the same selected pair
// (lines and addresses mirrored).
void scripted_wire(scripted_adapter *a, scripted_adapter *b, const char *a_line, const char *b_line,
                   const char *a_addr, const char *b_addr);
