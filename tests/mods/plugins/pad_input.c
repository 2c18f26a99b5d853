/* The plugin "test.pad", preloaded into the real program: its activation
 * callback installs a controller source on player 1's port that, a second
 * into the game, holds Cross for 11 frames; its frame callback then removes it and, a while later,
 * holds Cross again under a transform that swaps Cross and Circle, offers a
 * descriptor that must be rejected (allowed_types 0x2 with initial_type 0)
 * while the swap stays, and at last installs a transform answering a type it
 * does not allow. Each step is reported on standard error. */
#include <stdint.h>
#include <stdio.h>

#include "mods/kelvantor_plugin.h"

/* The mod input records as the program reads them. */
typedef struct {
  uint32_t struct_size, buttons, lx, ly, rx, ry, analog;
} SourceState;
typedef struct {
  uint32_t struct_size, port, buttons, lx, ly, rx, ry, type, host_flags, left_trigger, right_trigger;
} PadFrame;
typedef struct {
  uint32_t struct_size, buttons, type, lx, ly, rx, ry, negcon_i, negcon_ii, negcon_l;
} PadOutput;
typedef int (*TransformFn)(const PadFrame *, PadOutput *);
typedef struct {
  uint32_t struct_size, allowed_types, initial_type, reserved;
  TransformFn callback;
} TransformDesc;

int psx_mod_set_controller_source(uint32_t port, int (*fn)(SourceState *));
int psx_mod_set_pad_transform(uint32_t port, const TransformDesc *desc);

enum { kCross = 1u << 14, kCircle = 1u << 13 };

static unsigned held, frames, armed, removed_at;

/* Neutral until the guest has had time to start reading its pad; then Cross
 * on every sample. */
static int hold_cross(SourceState *s) {
  if (!armed) return 0;
  s->struct_size = 28;
  s->buttons = 0xFFFFu & ~(uint32_t)kCross;
  s->lx = s->ly = s->rx = s->ry = 0x80;
  s->analog = 0;
  ++held;
  return 1;
}

static int swap_cross_circle(const PadFrame *in, PadOutput *out) {
  uint32_t b = in->buttons | kCross | kCircle;
  if (!(in->buttons & kCross)) b &= ~(uint32_t)kCircle;
  if (!(in->buttons & kCircle)) b &= ~(uint32_t)kCross;
  out->buttons = b;
  out->type = in->type;
  return 1;
}

static int wrong_type(const PadFrame *in, PadOutput *out) {
  (void)in;
  out->buttons = 0xFFFFu & ~(uint32_t)kCircle;
  out->type = 1; /* analog, which its descriptor does not allow */
  return 1;
}

static void on_activation(void) {
  fprintf(stderr, "pad plugin: source %d\n", psx_mod_set_controller_source(0, hold_cross));
}

static void on_vblank(void) {
  if (!psx_mod_game_started()) return;
  if (++frames == 60) armed = 1;
  if (held >= 11 && !removed_at) {
    removed_at = frames;
    fprintf(stderr, "pad plugin: removed %d after %u samples\n", psx_mod_set_controller_source(0, 0), held);
  }
  if (!removed_at) return;
  if (frames == removed_at + 40) {
    const TransformDesc swap = {24, 0x3, 0, 0, swap_cross_circle};
    fprintf(stderr, "pad plugin: swap %d\n", psx_mod_set_pad_transform(0, &swap));
    fprintf(stderr, "pad plugin: source again %d\n", psx_mod_set_controller_source(0, hold_cross));
  } else if (frames == removed_at + 60) {
    const TransformDesc bad = {24, 0x2, 0, 0, wrong_type};
    fprintf(stderr, "pad plugin: rejected descriptor %d\n", psx_mod_set_pad_transform(0, &bad));
  } else if (frames == removed_at + 80) {
    const TransformDesc digital_only = {24, 0x1, 0, 0, wrong_type};
    fprintf(stderr, "pad plugin: wrong type %d\n", psx_mod_set_pad_transform(0, &digital_only));
  }
}

__attribute__((constructor)) static void register_pad(void) {
  int ok = psx_mod_register_activation_plugin("test.pad", on_activation);
  ok &= psx_mod_register_vblank_plugin("test.pad", on_vblank);
  fprintf(stderr, "pad plugin: registered %d\n", ok);
}
