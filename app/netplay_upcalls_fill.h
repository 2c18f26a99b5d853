// Fills the session layer's table of higher-layer calls (netplay/netplay_upcalls.h):
// the title's netplay profile, the software-GPU switch and the lobby client.
#pragma once

void app_fill_netplay_upcalls();
