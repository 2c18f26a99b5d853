/* The intro movie: cdrom:\DATA\INTRO.MOV (the format is described in
 * tools/mdec/movie_file.h) read whole into RAM and checked at open, then one
 * picture decoded by the MDEC whenever the previous one has been on screen
 * for its display frames. The decoder's 15-bit output goes column by column
 * (16 pixels wide, the picture's height) by DMA 1 into RAM and by GP0(A0h)
 * and DMA 2 into VRAM at (VRAM_MOVIE_X, VRAM_MOVIE_Y); every frame a raw
 * textured quad at OT slot 0 shows the picture, twice the size when it fits,
 * in the middle of the back buffer. The pixels carry bit 15, so black is not
 * transparent. */
#include "bios.h"
#include "game.h"
#include "kvlib.h"
#include "mdec.h"

#define MOVIE_PATH "cdrom:\\DATA\\INTRO.MOV;1"
#define MOVIE_HEADER_BYTES 32u
#define MOVIE_MAX_BYTES (320u * 1024u)
#define MOVIE_MAX_FRAMES 1024u
#define MOVIE_TABLE_WORDS 66u
#define MOVIE_MAX_W 256u /* one 15-bit texture page */
#define MOVIE_MAX_H 240u

#define GPU_GP0 (*(volatile uint32_t *)0x1F801810u)
#define GPU_GP1 (*(volatile uint32_t *)0x1F801814u)
#define GPU_DMA 2

static uint32_t s_file[MOVIE_MAX_BYTES / 4];
static uint32_t s_column[16u * MOVIE_MAX_H / 2u]; /* one column of macroblocks */

static struct {
  int open;
  unsigned frames, width, height, hold;
  unsigned next;      /* the next picture to decode */
  unsigned hold_left; /* display frames the current picture still stays */
} s_movie;

static uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint32_t xy(unsigned x, unsigned y) { return y << 16 | (x & 0xFFFFu); }

/* Checks everything the player relies on before it feeds a word to the
 * decoder: the header's fields, the size, the CRC, the table commands and
 * every frame's decode command. 0 when the file is usable. */
static int movie_check(uint32_t bytes) {
  const uint8_t *b = (const uint8_t *)s_file;
  if (b[0] != 'K' || b[1] != 'V' || b[2] != 'M' || b[3] != 'V' || get16(b + 4) != 1) return -1;
  const unsigned frames = get16(b + 6), w = get16(b + 8), h = get16(b + 10);
  const unsigned hold = get16(b + 14);
  if (frames == 0 || frames > MOVIE_MAX_FRAMES || get16(b + 12) != 15 || hold < 1 || hold > 4) return -1;
  if (w == 0 || w > MOVIE_MAX_W || w % 16 || h == 0 || h > MOVIE_MAX_H || h % 16) return -1;
  if (get32(b + 24) != bytes || bytes < MOVIE_HEADER_BYTES + 8u * frames) return -1;
  if (kv_crc32(b + MOVIE_HEADER_BYTES, bytes - MOVIE_HEADER_BYTES) != get32(b + 28)) return -1;

  const uint32_t tables = get32(b + 16);
  if (get32(b + 20) != MOVIE_TABLE_WORDS || tables % 4 || tables > bytes - 4u * MOVIE_TABLE_WORDS) return -1;
  if (s_file[tables / 4] != MDEC_CMD_QUANT_COLOUR || s_file[tables / 4 + 33] != MDEC_CMD_SCALE) return -1;
  for (unsigned f = 0; f < frames; ++f) {
    const uint32_t at = get32(b + MOVIE_HEADER_BYTES + 8 * f), words = get32(b + MOVIE_HEADER_BYTES + 8 * f + 4);
    if (at % 4 || words < 2 || words > 0x10000u || at > bytes || words > (bytes - at) / 4) return -1;
    if (s_file[at / 4] != (MDEC_CMD_DECODE15_BIT15 | (words - 1))) return -1;
  }
  s_movie.frames = frames;
  s_movie.width = w;
  s_movie.height = h;
  s_movie.hold = hold;
  return 0;
}

int movie_open(void) {
  s_movie.open = 0;
  const int fd = bios_file_open(MOVIE_PATH, 1);
  if (fd < 0) return -1;
  uint8_t *b = (uint8_t *)s_file;
  int ok = bios_file_read(fd, b, MOVIE_HEADER_BYTES) == (int)MOVIE_HEADER_BYTES;
  const uint32_t bytes = ok ? get32(b + 24) : 0;
  ok = ok && bytes > MOVIE_HEADER_BYTES && bytes <= MOVIE_MAX_BYTES && bytes % 4 == 0;
  ok = ok && bios_file_read(fd, b + MOVIE_HEADER_BYTES, bytes - MOVIE_HEADER_BYTES) ==
                 (int)(bytes - MOVIE_HEADER_BYTES);
  bios_file_close(fd);
  if (!ok || movie_check(bytes) != 0) return -1;

  mdec_reset();
  if (!mdec_in_wait(&s_file[get32(b + 16) / 4], MOVIE_TABLE_WORDS)) return -1;
  MDEC_DMA_DPCR |= (0x8u | 3u) << (4 * GPU_DMA);
  s_movie.next = 0;
  s_movie.hold_left = 0;
  s_movie.open = 1;
  return 0;
}

/* Copies `words` words at `src` into the VRAM rectangle at (x, y), w x h. */
static int upload(unsigned x, unsigned y, unsigned w, unsigned h, const uint32_t *src, unsigned words) {
  const uint32_t direction = GPU_GP1 >> 29 & 3u;
  for (int spins = 0; !(GPU_GP1 & 0x04000000u); ++spins)
    if (spins > MDEC_DMA_SPIN_LIMIT) return 0;
  GPU_GP1 = 0x04000000u;
  GPU_GP0 = 0xA0000000u;
  GPU_GP0 = xy(x, y);
  GPU_GP0 = xy(w, h);
  GPU_GP1 = 0x04000002u; /* DMA: CPU to GP0 */
  MDEC_DMA_MADR(GPU_DMA) = (uint32_t)src;
  MDEC_DMA_BCR(GPU_DMA) = (words / 16u) << 16 | 16u;
  MDEC_DMA_CHCR(GPU_DMA) = 0x01000201u;
  const int done = mdec_dma_done(GPU_DMA);
  GPU_GP1 = 0x04000000u | direction;
  return done;
}

/* Decodes picture `f` into the movie's VRAM area. */
static int decode(unsigned f) {
  const uint8_t *b = (const uint8_t *)s_file;
  const uint32_t at = get32(b + MOVIE_HEADER_BYTES + 8 * f), words = get32(b + MOVIE_HEADER_BYTES + 8 * f + 4);
  const unsigned column_words = 8u * s_movie.height;
  mdec_in_start(&s_file[at / 4], words);
  for (unsigned c = 0; c < s_movie.width / 16u; ++c) {
    mdec_out_start(s_column, column_words);
    if (!mdec_dma_done(1)) return 0;
    if (!upload(VRAM_MOVIE_X + 16u * c, VRAM_MOVIE_Y, 16, s_movie.height, s_column, column_words)) return 0;
  }
  GPU_GP0 = 0x01000000u; /* the texture cache may hold the last picture */
  return mdec_dma_done(0);
}

/* The picture as one raw textured quad in front of everything else. */
static void show(void) {
  const unsigned w = s_movie.width, h = s_movie.height;
  const unsigned scale = 2 * w <= SCREEN_W && 2 * h <= SCREEN_H ? 2 : 1;
  const unsigned x0 = (SCREEN_W - scale * w) / 2, y0 = (SCREEN_H - scale * h) / 2;
  const unsigned x1 = x0 + scale * w, y1 = y0 + scale * h;
  const unsigned u0 = VRAM_MOVIE_X % 64u, v0 = VRAM_MOVIE_Y % 256u, u1 = u0 + w, v1 = v0 + h;
  /* 15-bit texture page holding the picture */
  const uint32_t page = VRAM_MOVIE_X / 64u | (VRAM_MOVIE_Y / 256u) << 4 | 2u << 7;
  uint32_t *p = gfx_alloc(9);
  if (!p) return;
  p[1] = 0x2D808080u;
  p[2] = xy(x0, y0);
  p[3] = v0 << 8 | u0;
  p[4] = xy(x1, y0);
  p[5] = page << 16 | v0 << 8 | (u1 > 255u ? 255u : u1);
  p[6] = xy(x0, y1);
  p[7] = (v1 > 255u ? 255u : v1) << 8 | u0;
  p[8] = xy(x1, y1);
  p[9] = (v1 > 255u ? 255u : v1) << 8 | (u1 > 255u ? 255u : u1);
  gfx_add(p, 9, 0);
}

int movie_frame(void) {
  if (!s_movie.open) return 1;
  if (s_movie.hold_left == 0) {
    if (s_movie.next >= s_movie.frames || !decode(s_movie.next)) {
      movie_close();
      return 1;
    }
    ++s_movie.next;
    s_movie.hold_left = s_movie.hold;
  }
  show();
  --s_movie.hold_left;
  return s_movie.next == s_movie.frames && s_movie.hold_left == 0;
}

void movie_close(void) {
  if (s_movie.open) MDEC_REG_CTRL = 0x80000000u; /* stop the decoder */
  s_movie.open = 0;
}
