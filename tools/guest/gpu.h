/* The GPU from guest C: its two ports, the DMA channels that feed it
 * (2: GPU, 6: ordering-table clear), the drawing primitives as structs with
 * their packet tag, and VRAM uploads by DMA block mode. */
#ifndef KELVANTOR_GUEST_GPU_H
#define KELVANTOR_GUEST_GPU_H

#include <stdint.h>

#define GPU_GP0 (*(volatile uint32_t *)0x1F801810u)
#define GPU_GP1 (*(volatile uint32_t *)0x1F801814u)
#define GPU_STAT GPU_GP1
#define GPU_STAT_CMD_READY (1u << 26)
#define GPU_STAT_DMA_READY (1u << 28)

#define GPU_DMA_MADR(ch) (*(volatile uint32_t *)(0x1F801080u + (ch)*0x10u))
#define GPU_DMA_BCR(ch) (*(volatile uint32_t *)(0x1F801084u + (ch)*0x10u))
#define GPU_DMA_CHCR(ch) (*(volatile uint32_t *)(0x1F801088u + (ch)*0x10u))
#define GPU_DMA_DPCR (*(volatile uint32_t *)0x1F8010F0u)
#define GPU_DMA_BUSY 0x01000000u

/* ---- Command words ------------------------------------------------------ */
#define GPU_CODE_F3 0x20u
#define GPU_CODE_FT3 0x24u
#define GPU_CODE_F4 0x28u
#define GPU_CODE_FT4 0x2Cu
#define GPU_CODE_G3 0x30u
#define GPU_CODE_GT3 0x34u
#define GPU_CODE_G4 0x38u
#define GPU_CODE_GT4 0x3Cu
#define GPU_CODE_TILE 0x60u
#define GPU_CODE_SPRT 0x64u
#define GPU_SEMI_TRANS 0x02u /* command bit: blend with the picture below */
#define GPU_RAW_TEXTURE 0x01u /* command bit: texels not scaled by the colour */

/* Texture colour depths of a texture page. */
#define GPU_TEX_4BIT 0
#define GPU_TEX_8BIT 1
#define GPU_TEX_15BIT 2
/* Blending of semi-transparent pixels: B/2+F/2, B+F, B-F, B+F/4. */
#define GPU_BLEND_HALF 0
#define GPU_BLEND_ADD 1
#define GPU_BLEND_SUB 2
#define GPU_BLEND_QUARTER 3

static inline uint32_t gpu_xy(int x, int y) { return ((uint32_t)y << 16) | ((uint32_t)x & 0xFFFFu); }
static inline uint32_t gpu_rgb(int r, int g, int b) {
  return ((uint32_t)b << 16) | ((uint32_t)g << 8) | (uint32_t)r;
}
/* 8-bit-per-channel colour of a 15-bit VRAM colour. */
static inline uint32_t gpu_rgb_of15(uint16_t c) {
  return gpu_rgb((c & 31) << 3, ((c >> 5) & 31) << 3, ((c >> 10) & 31) << 3);
}
/* The texture-page attribute: page at VRAM (x, y) (x a multiple of 64, y of
 * 256), blending and colour depth. */
static inline uint16_t gpu_texpage(int x, int y, int blend, int depth) {
  return (uint16_t)((x >> 6) | ((y >> 8) << 4) | (blend << 5) | (depth << 7));
}
/* The CLUT attribute of a palette at VRAM (x, y), x a multiple of 16. */
static inline uint16_t gpu_clut(int x, int y) { return (uint16_t)((y << 6) | (x >> 4)); }

/* ---- Primitives: tag word, then the GP0 packet ------------------------- */
typedef struct {
  uint8_t u, v;
  uint16_t attr; /* CLUT on the first texture word, texture page on the second */
} GpuUV;

/* Corners of the packets: position; colour (Gouraud: the first corner's
 * colour word holds the command); texture coordinates. */
typedef struct {
  uint32_t rgb, xy;
} GpuVertexG;
typedef struct {
  uint32_t xy;
  GpuUV uv;
} GpuVertexT;
typedef struct {
  uint32_t rgb, xy;
  GpuUV uv;
} GpuVertexGT;

typedef struct {
  uint32_t tag, code, xy[3];
} PolyF3;
typedef struct {
  uint32_t tag, code, xy[4];
} PolyF4;
typedef struct {
  uint32_t tag;
  GpuVertexG v[3];
} PolyG3;
typedef struct {
  uint32_t tag;
  GpuVertexG v[4];
} PolyG4;
typedef struct {
  uint32_t tag, code;
  GpuVertexT v[3];
} PolyFT3;
typedef struct {
  uint32_t tag, code;
  GpuVertexT v[4];
} PolyFT4;
typedef struct {
  uint32_t tag;
  GpuVertexGT v[3];
} PolyGT3;
typedef struct {
  uint32_t tag;
  GpuVertexGT v[4];
} PolyGT4;
typedef struct {
  uint32_t tag, code;
  GpuVertexT at;
  uint32_t wh;
} GpuSprite;
typedef struct {
  uint32_t tag, code, xy, wh;
} GpuTile;

/* Words of a primitive after its tag. */
#define GPU_WORDS(type) ((int)(sizeof(type) / 4u) - 1)

static inline uint32_t gpu_code(uint32_t code, uint32_t rgb) { return (code << 24) | (rgb & 0xFFFFFFu); }
static inline uint32_t gpu_draw_mode(uint16_t texpage, int dither) {
  return 0xE1000000u | (texpage & 0x1FFu) | (dither ? 0x200u : 0u) | 0x400u;
}
static inline void gpu_set_uv(GpuUV *t, int u, int v, uint16_t attr) {
  t->u = (uint8_t)u;
  t->v = (uint8_t)v;
  t->attr = attr;
}

/* ---- Ports and DMA ------------------------------------------------------ */
static inline void gpu_wait_idle(void) {
  while ((GPU_STAT & (GPU_STAT_CMD_READY | GPU_STAT_DMA_READY)) != (GPU_STAT_CMD_READY | GPU_STAT_DMA_READY)) {
  }
}

static inline void gpu_dma_wait(int ch) {
  while (GPU_DMA_CHCR(ch) & GPU_DMA_BUSY) {
  }
}

/* Turns on DMA channels 2 and 6 (priority 3) and CPU-to-GP0 DMA. */
static inline void gpu_dma_enable(void) {
  GPU_DMA_DPCR |= (0xBu << 8) | (0xBu << 24);
  GPU_GP1 = 0x04000002u;
}

/* Clears an ordering table of `len` slots by DMA6: ot[i] links to ot[i-1],
 * ot[0] ends the list. */
static inline void gpu_ot_clear(uint32_t *ot, int len) {
  GPU_DMA_MADR(6) = (uint32_t)&ot[len - 1];
  GPU_DMA_BCR(6) = (uint32_t)len;
  GPU_DMA_CHCR(6) = 0x11000002u;
  gpu_dma_wait(6);
}

/* Sends an ordering table from its last slot down by DMA2 in linked-list
 * mode and waits for the transfer. */
static inline void gpu_ot_send(uint32_t *ot, int len) {
  gpu_wait_idle();
  GPU_DMA_MADR(2) = (uint32_t)&ot[len - 1] & 0xFFFFFFu;
  GPU_DMA_BCR(2) = 0;
  GPU_DMA_CHCR(2) = 0x01000401u;
  gpu_dma_wait(2);
}

/* Copies w x h halfwords (w * h even, data word aligned) to VRAM (x, y) by
 * DMA2 in block mode. */
static inline void gpu_upload(int x, int y, int w, int h, const void *data) {
  const uint32_t words = (uint32_t)(w * h) / 2u;
  uint32_t block = 16;
  while (words % block) block >>= 1;
  gpu_wait_idle();
  GPU_GP0 = 0x01000000u; /* flush the texture cache */
  GPU_GP0 = 0xA0000000u;
  GPU_GP0 = gpu_xy(x, y);
  GPU_GP0 = gpu_xy(w, h);
  GPU_DMA_MADR(2) = (uint32_t)data & 0xFFFFFFu;
  GPU_DMA_BCR(2) = ((words / block) << 16) | block;
  GPU_DMA_CHCR(2) = 0x01000201u;
  gpu_dma_wait(2);
  gpu_wait_idle();
}

/* Fills a VRAM rectangle (x, w multiples of 16) with a colour. */
static inline void gpu_fill(int x, int y, int w, int h, uint32_t rgb) {
  gpu_wait_idle();
  GPU_GP0 = 0x02000000u | (rgb & 0xFFFFFFu);
  GPU_GP0 = gpu_xy(x, y);
  GPU_GP0 = gpu_xy(w, h);
}

#endif
