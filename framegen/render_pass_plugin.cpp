// The render-pass entries plugins call by plain name (mods/kelvantor_plugin.h).
// Every refusal answers 0 and leaves the machine untouched.
#include <cstdlib>
#include <cstring>

#include "core/gte_projection.h"
#include "framegen/render_pass_transaction.h"
#include "host/mod_presentation.h"

namespace {

constexpr uint32_t kFramePhases = 16;
int s_crossfade_choice = -1;  // the blend last chosen by psx_mod_render_pass_frame

// Crossfade follows availability: when passes cannot run (refused or
// disabled) presentation blends the real frames, otherwise it holds for the
// pictures the passes supply.
void follow_availability(int status) {
  const int blend = status == 2 || status == 3 ? 0 : 2;
  if (blend == s_crossfade_choice) return;
  s_crossfade_choice = blend;
  psx_mod_set_frame_interpolation_blend(uint32_t(blend));
}

}  // namespace

extern "C" {

int psx_mod_render_pass_status(void) { return transaction_status(kRenderPassKindPass); }
int psx_mod_render_stereo_status(void) { return transaction_status(kRenderPassKindStereo); }
int psx_mod_render_local_view_status(void) { return transaction_status(kRenderPassKindLocalView); }

uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t lead, uint32_t *phases, uint32_t capacity) {
  render_pass_clear_open_generation();
  if (lead > 8 || period < 1 || period > 8 || !phases || capacity == 0) return 0;
  if (transaction_status(kRenderPassKindPass) != 0) return 0;
  uint32_t wanted = 0;
  const uint32_t n = render_pass_gl_plan(period, lead, phases, capacity, &wanted);
  const uint32_t planned = n > capacity ? capacity : n;
  render_pass_note_plan(period, wanted, planned);
  return planned;
}

int psx_mod_render_pass(CPUState *cpu, const RenderPassRequest *request, RenderPassSpanFn span, void *user) {
  return render_transaction(cpu, request, span, user, kRenderPassTypePass);
}

int psx_mod_render_pass_frame(CPUState *cpu, const RenderPassFrameRequest *request, RenderPassSpanFn span,
                              void *user) {
  follow_availability(transaction_status(kRenderPassKindPass));
  if (!cpu || !request || !span || request->struct_size < 20 || request->period == 0 || request->w == 0 ||
      request->h == 0)
    return 0;
  uint32_t phases[kFramePhases];
  const uint32_t n = psx_mod_render_pass_plan(request->period, request->lead, phases, kFramePhases);
  int kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const RenderPassRequest pass{16, phases[i], request->x, request->y, request->w, request->h};
    kept += psx_mod_render_pass(cpu, &pass, span, user);
  }
  return kept;
}

int psx_mod_render_local_view(CPUState *cpu, const RenderPassRequest *request, RenderPassSpanFn span, void *user) {
  const bool inside = request && request->struct_size >= 16 && uint32_t(request->x) + request->w <= 1024 &&
                      uint32_t(request->y) + request->h <= 512;
  if (!inside) {
    // Counted and recorded by the transaction as an argument refusal.
    return render_transaction(cpu, nullptr, span, user, kRenderPassTypeLocalView);
  }
  RenderPassRequest local = *request;
  local.struct_size = 16;
  local.alpha_q16 = 0;
  return render_transaction(cpu, &local, span, user, kRenderPassTypeLocalView);
}

int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
  if (!render_pass_active()) return 0;
  const GteRenderView view{x, y, z};
  gte_render_view_set(&view);
  return 1;
}

int psx_mod_set_render_pass_flip(int flag) {
  if (flag != 0 && flag != 1) return 0;
  render_pass_gl_set_flip_shown(flag);
  return 1;
}

int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, int flip) {
  char value[16] = {};
  uint32_t rate = 0;
  if (psx_mod_option_value(package, feature, option, value, sizeof value) && std::strcmp(value, "display") != 0) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(value, &end, 10);
    rate = end && end != value && *end == 0 && value[0] != '-' && v <= 1000 ? uint32_t(v) : 0;
  }
  s_crossfade_choice = -1;
  if (!psx_mod_set_frame_interpolation_source(1)) return 0;
  if (!psx_mod_set_render_pass_flip(flip ? 1 : 0)) return 0;
  if (!psx_mod_set_frame_interpolation_blend(2)) return 0;
  return psx_mod_set_frame_interpolation(rate);
}

}  // extern "C"
