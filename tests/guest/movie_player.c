/* The demo title's movie player (tools/demo/game/movie.c) on whatever
 * cdrom:\DATA\INTRO.MOV the disc holds, with a recording stand-in for the
 * game's drawing: every primitive the player adds is kept, not drawn.
 * Mailbox: movie_open's result; when it opened, the movie_frame calls until
 * one returned 1 (at most 4096), the primitives added, the last primitive's
 * OT slot, word count and its nine words, and what one more movie_frame call
 * after the end returns. */
#include "game.h"
#include "mailbox.h"

static uint32_t s_prim[16];
static unsigned s_added, s_words, s_slot;

void *gfx_alloc(int words) { return words <= 15 ? s_prim : 0; }
void gfx_add(void *prim, int words, int z) {
  (void)prim;
  ++s_added;
  s_words = (unsigned)words;
  s_slot = (unsigned)z;
}

int main(void) {
  const int opened = movie_open();
  kvmb_result((unsigned)opened);
  if (opened != 0) return 0;
  unsigned calls = 0;
  while (calls < 4096) {
    ++calls;
    if (movie_frame()) break;
  }
  kvmb_result(calls);
  kvmb_result(s_added);
  kvmb_result(s_slot);
  kvmb_result(s_words);
  for (int i = 1; i <= 9; ++i) kvmb_result(s_prim[i]);
  kvmb_result((unsigned)movie_frame());
  movie_close();
  return 0;
}
