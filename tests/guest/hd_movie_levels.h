/* The synthetic movie of hd_movie_stream: frame k is a grid of
 * HD_MOVIE_COLS x HD_MOVIE_ROWS grey blocks whose levels (24..119) are
 * spread by a hash of the frame and the block, so frames lie far apart.
 * Shared by the guest program and the host tests. */
#ifndef KELVANTOR_GUEST_HD_MOVIE_LEVELS_H
#define KELVANTOR_GUEST_HD_MOVIE_LEVELS_H

#define HD_MOVIE_FRAMES 12u
#define HD_MOVIE_COLS 10u
#define HD_MOVIE_ROWS 6u

static inline unsigned int hd_movie_level(unsigned int k, unsigned int bx, unsigned int by) {
  unsigned int c = (k * 131u + bx * 17u + by * 1009u + 7u) * 2654435761u;
  c ^= c >> 15;
  c *= 2246822519u;
  c ^= c >> 13;
  return 24u + (c >> 8) % 96u;
}

#endif
