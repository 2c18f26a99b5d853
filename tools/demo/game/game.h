/* The demo title's shared declarations: what one part of the game offers the
 * others. Each part lives in its own file of this folder. */
#ifndef KELVANTOR_DEMO_GAME_H
#define KELVANTOR_DEMO_GAME_H

#include <stdint.h>

/* ---- VRAM map (1024x512 halfwords) ------------------------------------
 * Display buffers: (0,0) and (0,256), 320x240 each, 15-bit.
 * The movie's pictures: from (VRAM_MOVIE_X, VRAM_MOVIE_Y), at most 256x240.
 * Scene texture pages: x 640..767 (4 pages of 64 halfwords), y 0..255.
 * HUD font: x 768..831, y 0..127 (4-bit texels), its CLUT at (320,480)
 * (right of buffer 1, whose rows 256..495 are drawn over every frame).
 * Scene CLUTs: x 320.., y 481..495.  Translated text glyphs, if any: x 832..895. */
#define VRAM_BUF_Y(i) ((i) ? 256 : 0)
#define VRAM_SCENE_TEX_X 640
#define VRAM_FONT_X 768
#define VRAM_FONT_Y 0
#define VRAM_FONT_CLUT_X 320
#define VRAM_FONT_CLUT_Y 480
#define VRAM_SCENE_CLUT_Y 481
#define SCREEN_W 320
#define SCREEN_H 240

/* ---- Frame, interrupts, timing (main.c) ------------------------------- */
/* Counted by the game's own VBlank callback in the kernel's interrupt chain. */
extern volatile uint32_t g_vblank_count;
/* Frames the game has drawn since boot. */
extern uint32_t g_frame;

/* ---- Pad (pad.c) ------------------------------------------------------ */
/* Button bits, 1 = held (the pad's own bytes are active-low). */
enum {
  PAD_SELECT = 0x0001, PAD_L3 = 0x0002, PAD_R3 = 0x0004, PAD_START = 0x0008,
  PAD_UP = 0x0010, PAD_RIGHT = 0x0020, PAD_DOWN = 0x0040, PAD_LEFT = 0x0080,
  PAD_L2 = 0x0100, PAD_R2 = 0x0200, PAD_L1 = 0x0400, PAD_R1 = 0x0800,
  PAD_TRIANGLE = 0x1000, PAD_CIRCLE = 0x2000, PAD_CROSS = 0x4000, PAD_SQUARE = 0x8000
};
typedef struct {
  uint8_t connected; /* 1 when the kernel's buffer says a pad answered */
  uint8_t id;        /* the pad's id byte: 0x41 digital, 0x73 analog */
  uint16_t held;     /* PAD_* bits held this frame */
  uint16_t pressed;  /* bits that went down this frame */
  uint16_t released; /* bits that went up this frame */
  int8_t lx, ly, rx, ry; /* analog sticks, -128..127 around the centre, 0 when digital */
} PadState;
extern PadState g_pad[2];
void pad_init(void);   /* InitPad/StartPad with the kernel's buffers */
void pad_update(void); /* decode the buffers once per frame */

/* ---- Drawing (gfx.c, scene.c, hud.c) ---------------------------------- */
#define OT_LEN 512 /* ordering-table slots; 0 is drawn last (front) */
void gfx_init(void);          /* GPU reset, display mode, DMA, buffers */
void gfx_begin_frame(void);   /* clear the back buffer's OT and primitive pool */
void *gfx_alloc(int words);   /* room for a primitive of `words` words after the tag */
void gfx_add(void *prim, int words, int z); /* link a primitive at OT slot z */
void gfx_end_frame(void);     /* send the OT by DMA, wait, flip at the next VBlank */
int gfx_back_buffer(void);    /* 0 or 1 */

typedef struct Level Level;
void scene_init(void);                /* textures, meshes, camera */
void scene_set_level(const Level *l); /* place the level's objects */
void scene_update(const PadState *p); /* d-pad / stick turn the object, camera moves */
void scene_draw(void);                /* GTE transform + primitives into the OT */
uint32_t scene_polys_drawn(void);     /* polygons sent last frame (after culling) */

void hud_init(void);                            /* font texture and CLUT upload */
void hud_text(int x, int y, const char *s);     /* 8x8 glyphs, front-most OT slot */
void hud_square(int x, int y, int size, uint16_t bgr15); /* the player's square */
/* The HUD's fixed phrases, drawn as whole pictures from a label strip that
 * hud_init renders with the font into VRAM (x VRAM_LABEL_X.., one 8-line
 * row of HUD_LABEL_TEXELS texels per label): a translation of the title
 * replaces a label's pixels there right after the upload. */
enum { HUD_LABEL_PRESS_START, HUD_LABEL_DEMO_TITLE, HUD_LABEL_PAUSED, HUD_LABEL_SCORE, HUD_LABEL_FRAME, HUD_LABEL_COUNT };
#define VRAM_LABEL_X 832
#define VRAM_LABEL_Y 0
#define HUD_LABEL_TEXELS 128
/* Draws label `label` with the left edge of its row at x: centred labels sit
 * in the middle of the row (hud_label_centred), the others at its left. */
void hud_label(int x, int y, int label);
void hud_label_centred(int y, int label); /* a centred label across the screen */

/* ---- Data (level.c) --------------------------------------------------- */
typedef struct {
  int16_t x, y, z; /* world position */
  uint8_t kind;    /* 0 cube, 1 pyramid, 2 slab */
  uint8_t spin;    /* degrees per frame, in 4096ths of a turn */
  uint8_t r, g, b, pad[2];
} LevelObject; /* 14 bytes: 13 of fields, one of alignment */
#define LEVEL_MAX_OBJECTS 48
struct Level {
  char magic[4];  /* "KVLV" */
  uint32_t count; /* objects used */
  char name[24];  /* shown on the HUD */
  uint16_t sky;   /* 15-bit backdrop colour */
  uint16_t pad;
  LevelObject obj[LEVEL_MAX_OBJECTS];
  uint32_t crc;   /* CRC-32 of every byte before it */
};
/* Reads cdrom:\DATA\LEVEL<n>.BIN through the BIOS file services and checks it;
 * 0 on success. */
int level_load(int n, Level *out);

/* ---- Sound (audio.c) -------------------------------------------------- */
void audio_init(void);     /* SPU on, samples uploaded, reverb set up */
void audio_frame(void);    /* the tune's sequencer, once per frame */
void audio_tone(int on);   /* the Cross tone on voice 0 */
void audio_cd_play(int track); /* CD-DA (or XA) from the disc; 0 stops */

/* ---- Movie (movie.c) -------------------------------------------------- */
/* cdrom:\DATA\INTRO.MOV (tools/mdec/movie_file.h) is decoded by the MDEC
 * into VRAM at (VRAM_MOVIE_X, VRAM_MOVIE_Y), outside the display buffers, and
 * movie_frame adds one textured quad at OT slot 0 that shows it scaled up in
 * the back buffer; the display stays 15-bit. */
#define VRAM_MOVIE_X 320
#define VRAM_MOVIE_Y 0
int movie_open(void);  /* 0 on success: reads the movie file */
int movie_frame(void); /* decodes and shows one frame; 1 once the last was shown */
void movie_close(void);

/* ---- Memory card (card.c) --------------------------------------------- */
#define SAVE_BLOCK_BYTES 128
/* Save and load one small block through the BIOS card services; 0 on success. */
int card_save(const void *block, int len);
int card_load(void *block, int len);

#endif
