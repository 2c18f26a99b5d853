/* The demo title's sound and level code (tools/demo/game/audio.c, level.c)
 * on the open BIOS, booted from a disc holding the title's instrument bank,
 * a CD audio track and level files good and damaged.
 * 0x80001408 marks the phases for the host: 1 CD audio playing, 2 the tune
 * playing, 3 the Cross tone held, 4 the tone released, 5 levels read.
 * Frames are timed by root counter 2 (system clock / 8), one per 1/60 s.
 * Mailbox: for LEVEL1.BIN .. LEVEL9.BIN and the numbers 0 and 10: what
 * level_load answered, then the CRC-32 of the whole Level it filled in (on
 * success) or 1 when the caller's Level was left as it was (on failure). */
#include "game.h"
#include "kvlib.h"
#include "mailbox.h"

#define MARK (*(volatile unsigned int *)0x80001408u)
#define T2_COUNT (*(volatile unsigned int *)0x1F801120u)
#define T2_MODE (*(volatile unsigned int *)0x1F801124u)
#define FRAME_TICKS (33868800u / 8u / 60u)

static void play_frames(unsigned frames) {
  unsigned last = T2_COUNT & 0xFFFFu;
  for (unsigned f = 0; f < frames; ++f) {
    unsigned elapsed = 0;
    while (elapsed < FRAME_TICKS) {
      const unsigned now = T2_COUNT & 0xFFFFu;
      elapsed += (now - last) & 0xFFFFu;
      last = now;
    }
    audio_frame();
  }
}

static Level level;

static int untouched(void) {
  const unsigned char *p = (const unsigned char *)&level;
  for (unsigned i = 0; i < sizeof level; ++i)
    if (p[i] != 0xA5) return 0;
  return 1;
}

int main(void) {
  T2_MODE = 0x0200; /* system clock / 8, free running */
  audio_init();
  MARK = 1;
  audio_cd_play(2);
  play_frames(40);
  audio_cd_play(0);
  MARK = 2;
  play_frames(64); /* eight steps of the tune */
  MARK = 3;
  audio_tone(1);
  audio_tone(1); /* held: no second key on */
  play_frames(12);
  audio_tone(0);
  MARK = 4;
  play_frames(6);
  MARK = 5;
  static const int numbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10};
  for (unsigned i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
    memset(&level, 0xA5, sizeof level);
    const int r = level_load(numbers[i], &level);
    kvmb_result((unsigned)r);
    kvmb_result(r == 0 ? kv_crc32(&level, sizeof level) : (unsigned)untouched());
  }
  return 0;
}
