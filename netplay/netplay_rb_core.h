// The rollback core's start, shutdown and cold reset, and the host callbacks
// it hands the network library's rollback-episode record. Main (emulator)
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct tnet_rb_session;
struct tnet_rb_config;
struct tnet_pad_frame;

extern "C" {

// Starts the core for the bound match: the 40-deep snapshot ring and the
// rollback-episode record (a previous core is shut down first).
void psx_netplay_rb_start(void);
// Destroys both and resets the core; safe at any time, also twice.
void psx_netplay_rb_shutdown(void);
// Before the guest (re)boots: forgets per-boot state, keeps the ring and the
// record.
void psx_netplay_rb_cold_reset(void);

// Media keyframes of a rollback episode. A peer offers the size and checksum
// of its keyframe: 1 when this machine already holds those bytes (the
// transfer is not needed), else 0. A finished keyframe transfer (bytes may
// be null): 1 when it was taken for an episode, 0 outside one.
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum);
int psx_netplay_rb_media_kf_on_ready(const uint8_t *bytes, size_t size);

}  // extern "C"

namespace np_rb {

// The tick a load was asked for, applied at the next safe point.
struct PendingLoad {
  bool valid = false;
  uint32_t tick = 0;
};
PendingLoad pending_load();
tnet_rb_session *rb_session();
// The configuration the record is created with, from the binding.
tnet_rb_config rb_config();

// The host callbacks.
bool host_save_state(void *user, uint32_t tick);
bool host_load_state(void *user, uint32_t tick);
bool host_advance_sim(void *user, uint32_t tick);
uint32_t host_state_digest(void *user, uint32_t tick);
bool host_hash_confirm_through(void *user, uint32_t tick);
bool host_get_input_row(void *user, int seat, uint32_t tick, tnet_pad_frame *out);

}  // namespace np_rb
