// The renderer's table for render passes, and the neutral answers without it.
#include "framegen/render_pass_gl.h"

#include <cstring>

namespace {

RenderPassGlSide s_side{};
bool s_registered = false;

const RenderPassGlSide *side() { return s_registered ? &s_side : nullptr; }

}  // namespace

extern "C" {

int render_pass_gl_register(const RenderPassGlSide *table) {
  if (!table) {
    s_side = RenderPassGlSide{};
    s_registered = false;
    return 1;
  }
  if (table->struct_size < sizeof(RenderPassGlSide)) return 0;
  std::memcpy(&s_side, table, sizeof s_side);
  s_registered = true;
  return 1;
}

const RenderPassGlSide *render_pass_gl_registered(void) { return side(); }

int render_pass_gl_unavailable(int kind) {
  const RenderPassGlSide *t = side();
  return t && t->unavailable ? t->unavailable(kind) : 1;
}

int render_pass_gl_begin(int kind, int x, int y, int w, int h, int open_generation, int plan_period, int restored) {
  const RenderPassGlSide *t = side();
  return t && t->begin ? t->begin(kind, x, y, w, h, open_generation, plan_period, restored) : 0;
}

int render_pass_gl_end(int kind, int eye, uint32_t alpha_q16, int commit) {
  const RenderPassGlSide *t = side();
  return t && t->end ? t->end(kind, eye, alpha_q16, commit) : 0;
}

void render_pass_gl_begin_diag(PassBeginDiag *out) {
  if (!out) return;
  const RenderPassGlSide *t = side();
  if (t && t->begin_diag) {
    t->begin_diag(out);
    return;
  }
  *out = PassBeginDiag{};
  out->reason = "gl_inactive";
  out->status = 1;
}

uint64_t render_pass_gl_leaks(void) {
  const RenderPassGlSide *t = side();
  return t && t->leaks ? t->leaks() : 0;
}

int render_pass_gl_verify_vram(void) {
  const RenderPassGlSide *t = side();
  return t && t->verify_vram ? t->verify_vram() : 1;
}

void render_pass_gl_service_presents(void) {
  const RenderPassGlSide *t = side();
  if (t && t->service_presents) t->service_presents();
}

void render_pass_gl_note_cost(double ticks) {
  const RenderPassGlSide *t = side();
  if (t && t->note_cost) t->note_cost(ticks);
}

uint32_t render_pass_gl_plan(uint32_t period, uint32_t lead, uint32_t *phases, uint32_t capacity, uint32_t *wanted) {
  if (wanted) *wanted = 0;
  const RenderPassGlSide *t = side();
  return t && t->plan ? t->plan(period, lead, phases, capacity, wanted) : 0;
}

void render_pass_gl_set_flip_shown(int flag) {
  const RenderPassGlSide *t = side();
  if (t && t->set_flip_shown) t->set_flip_shown(flag);
}

void render_pass_gl_reset_session(void) {
  const RenderPassGlSide *t = side();
  if (t && t->reset_session) t->reset_session();
}

void render_pass_gl_stereo_stage_reset(void) {
  const RenderPassGlSide *t = side();
  if (t && t->stereo_stage_reset) t->stereo_stage_reset();
}

int render_pass_gl_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
  const RenderPassGlSide *t = side();
  return t && t->stereo_publish ? t->stereo_publish(pair_id, guest_cycle, views) : 0;
}

int render_pass_gl_stereo_readback(int w, int h, uint8_t *rgba) {
  const RenderPassGlSide *t = side();
  return t && t->stereo_readback && rgba ? t->stereo_readback(w, h, rgba) : 0;
}

}  // extern "C"
