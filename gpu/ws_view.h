// Native-wide view and host background column streaming: what the rest of
// widescreen asks of it.
#pragma once

#include <cstdint>

extern "C" {

// A view is configured (set manually or from a guest camera address).
int ws_view_configured(void);
// The view is switched on.
int ws_view_enabled(void);
// Fills the five view values (left reveal, right reveal, shift, left pad,
// right pad) when the view was sampled in this or the previous frame.
int ws_view_sampled(int32_t out[5]);
// The five view values of the packet being executed, when a layer holds it.
int ws_view_layer_for_packet(uint32_t address, int32_t out[5]);
uint64_t ws_view_layer_generations(void);
// Generation of the host background arena's contents.
extern uint32_t g_bg2d_host_generation;

}  // extern "C"
