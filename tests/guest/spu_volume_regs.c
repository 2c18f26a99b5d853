/* Volume registers of the sound processor read back as stored.
 * With the SPU on and voice 0 given a pitch (so the voice volumes sweep),
 * each case stores a value to a volume register, reads it back at once and
 * again after some thirty output samples, while a sweep would have moved.
 * Arguments at 0x80001400: case count, then per case the register offset
 * from 0x1F801C00 (low 16 bits) and the value stored (high 16 bits).
 * Mailbox per case: (read at once) | (read later) << 16. Status 0. */
#include "mailbox.h"
#include "spu_square.h"

#define ARGS ((volatile unsigned int*)0x80001400u)

int main(void) {
  spucnt_wait(0x0000);
  spucnt_wait(0xC000); /* on, unmuted */
  VOICE(0, 0x4u) = 0x1000; /* a pitch: the voice volumes step */
  const unsigned int count = ARGS[0];
  for (unsigned int i = 0; i < count && i < KVMB_MAX_RESULTS; ++i) {
    const unsigned int off = ARGS[1 + i] & 0xFFFFu;
    const unsigned short value = (unsigned short)(ARGS[1 + i] >> 16);
    SPU(off) = value;
    const unsigned int now = SPU(off);
    for (volatile int spin = 0; spin < 4000; ++spin) {
    }
    kvmb_result(now | ((unsigned int)SPU(off) << 16));
  }
  return 0;
}
