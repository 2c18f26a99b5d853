/* The demo title's start-up, frame loop and state machine.
 *
 * Start-up sets up the heap, the game's VBlank callback in the kernel's
 * interrupt chain, the pad service and the root counter that times a frame,
 * then the rest of the game. Each frame: read the pad, run the state's
 * update and draw handlers (a table indexed by the state), send the frame,
 * then idle until the VBlank callback has counted the next vertical blank.
 * The game runs on its own without input: boot, movie, title screen, level
 * 1, a save and a load of the memory card, then level 2. */
#include "bios.h"
#include "game.h"
#include "kvlib.h"

#ifndef DEMO_REPORTS
#define DEMO_REPORTS 0
#endif

/* The only difference between the title's two builds: how many "vblanks"
 * reports the game prints before it ends by itself (0 = never). Kept in
 * .data so both builds lay out their code and data the same way. */
__attribute__((section(".data"))) volatile uint32_t g_demo_reports = DEMO_REPORTS;

volatile uint32_t g_vblank_count;
uint32_t g_frame;

#define I_STAT (*(volatile uint32_t *)0x1F801070u)

/* Root counter 2 on the system clock / 8 times each frame's work. */
#define FRAME_TIMER 0xF2000002u
#define TIMER_TICKS_PER_MS 4234u /* 33.8688 MHz / 8 */

#define VBLANKS_PER_REPORT 60u
#define TITLE_FRAMES 90u
#define PLAY_SAVE_FRAME 120u
#define PLAY_LOAD_FRAME 180u
#define PLAY_NEXT_LEVEL_FRAME 300u
#define LEVEL_COUNT 2

#define SQUARE_SIZE 32
#define SQUARE_STEP 2
#define SQUARE_COLOR 0x021Fu
#define STICK_DEAD_ZONE 40
#define HUD_VALUE_X (8 + 8 * 8) /* right of the HUD's labels, up to 7 characters */

enum GameState {
  ST_BOOT,
  ST_MOVIE,
  ST_TITLE,
  ST_LOADING,
  ST_PLAY,
  ST_PAUSE,
  ST_SAVE,
  ST_LOAD,
  ST_NEXT_LEVEL,
  ST_COUNT
};

/* What the game saves on the memory card: exactly one 128-byte block. */
typedef struct {
  char magic[4]; /* "KVSB" */
  uint32_t level;
  uint32_t score;
  uint32_t frame;
  uint32_t play_frame;
  int16_t square_x, square_y;
  uint16_t angle[LEVEL_MAX_OBJECTS];
  uint32_t check; /* kv_crc32 of every byte before it */
  uint32_t reserved;
} SaveBlock;
typedef char save_block_is_one_card_block[sizeof(SaveBlock) == SAVE_BLOCK_BYTES ? 1 : -1];

static struct {
  enum GameState state;
  uint32_t state_frames; /* frames spent in the current state */
  uint32_t play_frame;   /* frames played since level 1 began */
  int level;             /* 1-based; 0 before the first level */
  int level_ok;
  uint32_t score;
  int square_x, square_y;
  uint16_t angle[LEVEL_MAX_OBJECTS];
  uint32_t movie_frames;
  int movie_open;
  uint32_t draw_us; /* the previous frame's work, from the root counter
                     * (up to 15 ms: the counter wraps at 0xFFFF ticks) */
  uint32_t reports;
  uint32_t next_report;
} G;

static Level g_level;
static SaveBlock g_save;

/* ---- Interrupts --------------------------------------------------------- */

static uint32_t on_interrupt(void) {
  if (I_STAT & 1u) g_vblank_count++;
  return 0; /* not handled: the kernel's own handlers still see it */
}

static struct kv_int_chain_entry g_vblank_entry = {0, 0, (void *)on_interrupt, 0};

static void wait_vblank_after(uint32_t seen) {
  while (g_vblank_count == seen) {
  }
}

/* ---- Small helpers -------------------------------------------------------- */

/* Appends the decimal digits of v to *p; returns the new end. */
static char *put_uint(char *p, uint32_t v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10u);
    v /= 10u;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
}

static char *put_text(char *p, const char *s) {
  while (*s) *p++ = *s++;
  return p;
}

/* "<label><value><unit>" into buf. */
static const char *labelled(char *buf, const char *label, uint32_t v, const char *unit) {
  char *p = put_text(buf, label);
  p = put_uint(p, v);
  p = put_text(p, unit);
  *p = 0;
  return buf;
}

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

static void tone_from_pad(void) {
  if (g_pad[0].pressed & PAD_CROSS) {
    audio_tone(1);
    bios_printf("tone on\n");
  }
  if (g_pad[0].released & PAD_CROSS) {
    audio_tone(0);
    bios_printf("tone off\n");
  }
}

static void move_square(void) {
  const PadState *p = &g_pad[0];
  int dx = 0, dy = 0;
  if ((p->held & PAD_LEFT) || p->lx < -STICK_DEAD_ZONE) dx -= SQUARE_STEP;
  if ((p->held & PAD_RIGHT) || p->lx > STICK_DEAD_ZONE) dx += SQUARE_STEP;
  if ((p->held & PAD_UP) || p->ly < -STICK_DEAD_ZONE) dy -= SQUARE_STEP;
  if ((p->held & PAD_DOWN) || p->ly > STICK_DEAD_ZONE) dy += SQUARE_STEP;
  G.square_x = clamp(G.square_x + dx, 0, SCREEN_W - SQUARE_SIZE);
  G.square_y = clamp(G.square_y + dy, 0, SCREEN_H - SQUARE_SIZE);
}

static void fill_save(SaveBlock *b) {
  memset(b, 0, sizeof *b);
  memcpy(b->magic, "KVSB", 4);
  b->level = (uint32_t)G.level;
  b->score = G.score;
  b->frame = g_frame;
  b->play_frame = G.play_frame;
  b->square_x = (int16_t)G.square_x;
  b->square_y = (int16_t)G.square_y;
  memcpy(b->angle, G.angle, sizeof b->angle);
  b->check = kv_crc32(b, (unsigned)((const char *)&b->check - (const char *)b));
}

static int save_is_valid(const SaveBlock *b) {
  return memcmp(b->magic, "KVSB", 4) == 0 &&
         b->check == kv_crc32(b, (unsigned)((const char *)&b->check - (const char *)b));
}

/* ---- State changes -------------------------------------------------------- */

static void set_state(enum GameState s);

/* What happens once when a state begins. */
static void enter_state(enum GameState s) {
  switch (s) {
  case ST_BOOT:
    break;
  case ST_MOVIE:
    G.movie_frames = 0;
    G.movie_open = movie_open() == 0;
    if (!G.movie_open) {
      bios_printf("movie: not played\n");
      set_state(ST_TITLE);
    }
    break;
  case ST_TITLE:
    audio_cd_play(2);
    break;
  case ST_LOADING:
    audio_cd_play(0);
    G.level_ok = level_load(G.level, &g_level) == 0;
    if (G.level_ok) {
      g_level.name[sizeof g_level.name - 1] = 0;
      bios_printf("level %d: %s, %d objects\n", G.level, g_level.name, (int)g_level.count);
      scene_set_level(&g_level);
    } else {
      bios_printf("level %d: read failed\n", G.level);
    }
    break;
  case ST_PLAY:
    break;
  case ST_PAUSE:
    audio_tone(0);
    break;
  case ST_SAVE:
    fill_save(&g_save);
    if (card_save(&g_save, SAVE_BLOCK_BYTES) == 0)
      bios_printf("card: saved block %08x\n", kv_crc32(&g_save, SAVE_BLOCK_BYTES));
    else
      bios_printf("card: save failed\n");
    break;
  case ST_LOAD: {
    static SaveBlock loaded;
    memset(&loaded, 0, sizeof loaded);
    if (card_load(&loaded, SAVE_BLOCK_BYTES) == 0) {
      bios_printf("card: loaded block %08x\n", kv_crc32(&loaded, SAVE_BLOCK_BYTES));
      if (save_is_valid(&loaded) && (int)loaded.level == G.level) G.score = loaded.score;
    } else {
      bios_printf("card: load failed\n");
    }
    break;
  }
  case ST_NEXT_LEVEL:
    if (G.level < LEVEL_COUNT) G.level++;
    break;
  case ST_COUNT:
    break;
  }
}

static void set_state(enum GameState s) {
  G.state = s;
  G.state_frames = 0;
  enter_state(s);
}

/* ---- Per-state handlers ----------------------------------------------------- */

static void draw_none(void) {}

static void update_boot(void) { set_state(ST_MOVIE); }

static void update_movie(void) {}

static void draw_movie(void) {
  /* The movie's picture goes straight into the back buffer: nothing else
   * is drawn over it. */
  if (!G.movie_open) return;
  G.movie_frames++;
  if (movie_frame()) {
    movie_close();
    G.movie_open = 0;
    bios_printf("movie: played %d frames\n", (int)G.movie_frames);
    set_state(ST_TITLE);
  }
}

static void update_title(void) {
  move_square();
  if (G.state_frames >= TITLE_FRAMES || (g_pad[0].pressed & PAD_START)) {
    G.level = 1;
    set_state(ST_LOADING);
  }
}

static void draw_title(void) {
  hud_text(SCREEN_W / 2 - 9 * 8 / 2, 80, "KELVANTOR");
  hud_label_centred(96, HUD_LABEL_DEMO_TITLE);
  if ((G.state_frames / 20u) % 2u == 0) hud_label_centred(160, HUD_LABEL_PRESS_START);
  hud_square(G.square_x, G.square_y, SQUARE_SIZE, SQUARE_COLOR);
}

static void update_loading(void) { set_state(ST_PLAY); }

static void draw_loading(void) { hud_text(SCREEN_W / 2 - 7 * 8 / 2, SCREEN_H / 2 - 4, "LOADING"); }

static void update_play(void) {
  if (g_pad[0].pressed & PAD_START) {
    set_state(ST_PAUSE);
    return;
  }
  scene_update(&g_pad[0]);
  move_square();
  G.play_frame++;
  G.score += 1u + (g_pad[0].held ? 1u : 0u);
  for (uint32_t i = 0; i < g_level.count && i < LEVEL_MAX_OBJECTS; i++)
    G.angle[i] = (uint16_t)((G.angle[i] + g_level.obj[i].spin) & 0xFFFu);
  if (G.play_frame == PLAY_SAVE_FRAME)
    set_state(ST_SAVE);
  else if (G.play_frame == PLAY_LOAD_FRAME)
    set_state(ST_LOAD);
  else if (G.play_frame == PLAY_NEXT_LEVEL_FRAME)
    set_state(ST_NEXT_LEVEL);
}

static void draw_play_hud(void) {
  char line[40];
  hud_text(8, 8, G.level_ok ? g_level.name : "NO LEVEL");
  /* Labels may be translated: the numbers keep their own column. */
  hud_label(8, 20, HUD_LABEL_SCORE);
  hud_text(HUD_VALUE_X, 20, labelled(line, "", G.score, ""));
  hud_label(8, 32, HUD_LABEL_FRAME);
  hud_text(HUD_VALUE_X, 32, labelled(line, "", g_frame, ""));
  hud_text(200, 8, labelled(line, "CPU ", G.draw_us, " US"));
  hud_text(200, 20, labelled(line, "POLYS ", scene_polys_drawn(), ""));
  hud_square(G.square_x, G.square_y, SQUARE_SIZE, SQUARE_COLOR);
}

static void draw_play(void) {
  scene_draw();
  draw_play_hud();
}

static void update_pause(void) {
  if (g_pad[0].pressed & PAD_START) set_state(ST_PLAY);
}

static void draw_pause(void) {
  draw_play();
  hud_label_centred(SCREEN_H / 2 - 4, HUD_LABEL_PAUSED);
}

/* Saving and loading take one frame each, with the play field shown. */
static void update_back_to_play(void) { set_state(ST_PLAY); }

static void update_next_level(void) { set_state(ST_LOADING); }

typedef struct {
  void (*update)(void);
  void (*draw)(void);
} StateHandlers;

static const StateHandlers g_handlers[ST_COUNT] = {
    [ST_BOOT] = {update_boot, draw_none},
    [ST_MOVIE] = {update_movie, draw_movie},
    [ST_TITLE] = {update_title, draw_title},
    [ST_LOADING] = {update_loading, draw_loading},
    [ST_PLAY] = {update_play, draw_play},
    [ST_PAUSE] = {update_pause, draw_pause},
    [ST_SAVE] = {update_back_to_play, draw_play},
    [ST_LOAD] = {update_back_to_play, draw_play},
    [ST_NEXT_LEVEL] = {update_next_level, draw_play},
};

/* ---- Reports ------------------------------------------------------------------ */

static void report_vblanks(void) {
  while (g_vblank_count >= G.next_report) {
    bios_printf("vblanks %u\n", G.next_report);
    G.next_report += VBLANKS_PER_REPORT;
    G.reports++;
    if (g_demo_reports && G.reports >= g_demo_reports) {
      bios_printf("demo finished\n");
      bios_exit(0);
    }
  }
}

/* ---- Start-up ------------------------------------------------------------------ */

extern char __bss_end[];
#define HEAP_END 0x801F0000u /* the stack grows down from 0x801FFF00 */

static void start_up(void) {
  const uint32_t heap = ((uint32_t)__bss_end + 15u) & ~15u;
  bios_init_heap((void *)heap, HEAP_END - heap);

  bios_enq_int_rp(0, &g_vblank_entry);
  bios_start_rcnt(0xF2000003u); /* the vertical blank's interrupt line */
  bios_set_rcnt(FRAME_TIMER, 0xFFFFu, 0x0001u);

  pad_init();
  gfx_init();
  hud_init();
  scene_init();
  audio_init();
  G.square_x = (SCREEN_W - SQUARE_SIZE) / 2;
  G.square_y = SCREEN_H - SQUARE_SIZE - 24;
  G.next_report = VBLANKS_PER_REPORT;
  kv_exit_critical();
}

int main(void) {
  bios_printf("Hello from the Kelvantor demo title\n");
  start_up();
  set_state(ST_BOOT);
  for (;;) {
    const uint32_t vblank_seen = g_vblank_count;
    const uint32_t t0 = bios_get_rcnt(FRAME_TIMER);
    pad_update();
    tone_from_pad();
    gfx_begin_frame();
    const StateHandlers *h = &g_handlers[G.state];
    h->update();
    /* The update may have changed the state: draw the one now current. */
    g_handlers[G.state].draw();
    audio_frame();
    /* The frame's own work, before the wait for the GPU and the blank. */
    const uint32_t ticks = (bios_get_rcnt(FRAME_TIMER) - t0) & 0xFFFFu;
    G.draw_us = ticks * 1000u / TIMER_TICKS_PER_MS;
    gfx_end_frame();
    g_frame++;
    G.state_frames++;
    wait_vblank_after(vblank_seen);
    report_vblanks();
  }
}
