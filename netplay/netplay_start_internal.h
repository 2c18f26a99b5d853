// What the start, the pump and admission share inside the session layer.
// Main thread only.
#pragma once

#include <cstdint>

#include "netplay/netplay_config.h"
#include "netplay/netplay_pad.h"

struct tnet_input_frame;
struct tnet_ice_agent;
struct tnet_session_ice_seat;

// The host callbacks handed to the session.
void np_host_sample_local(uint32_t tick, tnet_input_frame *out, void *user);
void np_host_publish(uint32_t tick, const tnet_input_frame *rows, uint32_t count, void *user);
// A wire input as a pad: the neutral pad (buttons 0xFFFF, sticks 0x80, type
// 1, connected) unless the frame is valid and holds at least 8 bytes; a type
// above 3 becomes 0; normalised.
void np_decode_input(const tnet_input_frame *frame, PsxNetPad *out);

// The test seam PSX_NET_TEST_CORRUPT=tick:seat:mask, read once (announced on
// standard error): the buttons of that seat as applied at that tick, XORed
// with the mask. Other seats and ticks pass unchanged.
void np_corrupt_seam_read();
uint16_t np_corrupt_buttons(int seat, uint32_t tick, uint16_t buttons);
void np_corrupt_seam_reset_for_tests();

// Takes the agents of the host's ICE hub (or the guest's one agent) from the
// stash; false with the refusal printed, the stash emptied and the reason
// left as the lobby's last error.
bool np_ice_hub_acquire(const PsxNetplayConfig &cfg, int seats, int local, tnet_session_ice_seat *pairs,
                        uint32_t *count, tnet_ice_agent **guest);

// The start and shutdown behind psx_netplay_start and psx_netplay_shutdown.
extern "C" int np_netplay_start(PsxNetplayConfig *cfg);
extern "C" void np_netplay_shutdown();

// One pump of the session, its lobby, the frame commits and the content gate.
void np_pump_session();
