// The guest address of the last compiled block entered. Compiled code writes
// it where its generator emits block-entry stores; the guest cycle profile
// reads it. The translators of this build emit no such stores, so it stays 0.
#include <cstdint>

extern "C" {
uint32_t g_psx_last_block = 0;
}
