/* The drawing core: two 320x240 buffers at y 0 and 256, one shown while the
 * other is drawn. Each buffer has its own ordering table and primitive pool;
 * a frame clears the table by DMA6, collects primitives, sends the table by
 * DMA2 in linked-list mode, waits for the GPU to finish and shows the new
 * picture at the next vertical blank. */
#include "game.h"
#include "gpu.h"

#define POOL_WORDS 16384
/* Vertical blanks come every ~100k spins of the wait loop; past this many
 * the flip goes ahead without one (no VBlank callback running). */
#define VBLANK_SPIN_LIMIT 1000000

/* Drawn first in every frame: the drawing area and offset of the back
 * buffer, the default draw mode, and a clear to black. */
typedef struct {
  uint32_t tag;
  uint32_t mode, area_tl, area_br, offset;
  uint32_t fill, fill_xy, fill_wh;
} FrameStart;

static uint32_t s_ot[2][OT_LEN];
static uint32_t s_pool[2][POOL_WORDS];
static uint32_t s_overflow[16];
static FrameStart s_start[2];
static int s_used;
static int s_back;

int gfx_back_buffer(void) { return s_back; }

void gfx_init(void) {
  GPU_GP1 = 0x00000000u;                               /* reset */
  GPU_GP1 = 0x01000000u;                               /* command buffer reset */
  GPU_GP1 = 0x08000001u;                               /* 320 wide, NTSC, 15-bit */
  GPU_GP1 = 0x06000000u | 608u | (608u + 2560u) << 12; /* horizontal range */
  GPU_GP1 = 0x07000000u | 16u | 256u << 10;            /* 240 lines */
  GPU_GP1 = 0x05000000u;                               /* show buffer 0 */
  gpu_dma_enable();
  gpu_fill(0, 0, SCREEN_W, SCREEN_H, 0);
  gpu_fill(0, VRAM_BUF_Y(1), SCREEN_W, SCREEN_H, 0);
  GPU_GP1 = 0x03000000u; /* display on */
  for (int i = 0; i < 2; i++) {
    const uint32_t y = (uint32_t)VRAM_BUF_Y(i);
    FrameStart *s = &s_start[i];
    s->mode = gpu_draw_mode(gpu_texpage(VRAM_SCENE_TEX_X, 0, GPU_BLEND_HALF, GPU_TEX_8BIT), 1);
    s->area_tl = 0xE3000000u | (y << 10);
    s->area_br = 0xE4000000u | ((y + SCREEN_H - 1u) << 10) | (SCREEN_W - 1u);
    s->offset = 0xE5000000u | (y << 11);
    s->fill = 0x02000000u;
    s->fill_xy = gpu_xy(0, (int)y);
    s->fill_wh = gpu_xy(SCREEN_W, SCREEN_H);
  }
  s_back = 1;
  s_used = 0;
  gpu_ot_clear(s_ot[s_back], OT_LEN);
}

void gfx_begin_frame(void) {
  gpu_ot_clear(s_ot[s_back], OT_LEN);
  s_used = 0;
  gfx_add(&s_start[s_back], GPU_WORDS(FrameStart), OT_LEN - 1);
}

void *gfx_alloc(int words) {
  if (words < 0 || s_used + words + 1 > POOL_WORDS) return s_overflow;
  uint32_t *p = &s_pool[s_back][s_used];
  s_used += words + 1;
  return p;
}

void gfx_add(void *prim, int words, int z) {
  uint32_t *p = (uint32_t *)prim;
  if (p == s_overflow || words < 0 || words > 255) return;
  if (z < 0) z = 0;
  if (z > OT_LEN - 1) z = OT_LEN - 1;
  uint32_t *slot = &s_ot[s_back][z];
  p[0] = ((uint32_t)words << 24) | (*slot & 0xFFFFFFu);
  *slot = (*slot & 0xFF000000u) | ((uint32_t)p & 0xFFFFFFu);
}

void gfx_end_frame(void) {
  gpu_ot_send(s_ot[s_back], OT_LEN);
  gpu_wait_idle();
  const uint32_t seen = g_vblank_count;
  for (int spins = 0; spins < VBLANK_SPIN_LIMIT && g_vblank_count == seen; spins++) {
  }
  GPU_GP1 = 0x05000000u | ((uint32_t)VRAM_BUF_Y(s_back) << 10);
  s_back ^= 1;
}
