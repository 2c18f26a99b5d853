// Native-wide view and host background column streaming. No view can be
// configured yet: every query answers "no view".
#include "gpu/ws_view.h"

extern "C" {

uint32_t g_bg2d_host_generation = 0;

int ws_view_configured(void) { return 0; }
int ws_view_enabled(void) { return 0; }
int ws_view_sampled(int32_t*) { return 0; }
int ws_view_layer_for_packet(uint32_t, int32_t*) { return 0; }
uint64_t ws_view_layer_generations(void) { return 0; }

}  // extern "C"
