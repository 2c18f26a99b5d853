// The player's master volume for the host audio output, 0..100.
#pragma once

extern "C" {
int host_volume_get(void);
// Clamps to 0..100.
void host_volume_set(int volume);
}
