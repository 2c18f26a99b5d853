/* The device churn program for 2,400 frames instead of 480: long enough for
 * a power-on replay of 2,000 frames with its partial copy at 1,800. */
#define FRAMES 2400u
#include "state_churn.c"
