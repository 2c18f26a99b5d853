/* The VBlank-wait program over 600 frames (for the idle-skip benchmark). */
#define FRAMES 600u
#include "idle_vblank_wait.c"
