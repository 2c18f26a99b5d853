// The compiled-out OpenXR layer: no runtime, no session, every answer the
// one an absent runtime gives. Surface slots, input and hand snapshots are
// kept as a real layer keeps them, so the bridge above sees the same state.
#include "framegen/openxr_layer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(PSXVRView) == 176, "PSXVRView is 176 bytes");
static_assert(sizeof(PSXOpenXRInput) == 96, "PSXOpenXRInput is 96 bytes");
static_assert(sizeof(PSXOpenXRHands) == 240, "PSXOpenXRHands is 240 bytes");
static_assert(sizeof(PSXOpenXRSurface) == 64, "PSXOpenXRSurface is 64 bytes");

namespace {

constexpr char kStage[] = "not_compiled";

PSXOpenXRStats s_openxr_stats = [] {
  PSXOpenXRStats s{};
  s.stage = kStage;
  return s;
}();
PSXOpenXRInput s_input = [] {
  PSXOpenXRInput in{};
  in.size = sizeof in;
  return in;
}();
PSXOpenXRHands s_hands = [] {
  PSXOpenXRHands h{};
  h.size = sizeof h;
  h.age_ms = 0xFFFFFFFFu;
  return h;
}();
uint64_t s_hands_sequence = 0;
uint32_t *s_surface_pixels[2] = {};
size_t s_surface_capacity[2] = {};
PSXOpenXRSurface s_surfaces[2] = {};
uint32_t s_surface_mask = 0;

void clear_surfaces() {
  for (int i = 0; i < 2; ++i) {
    std::free(s_surface_pixels[i]);
    s_surface_pixels[i] = nullptr;
    s_surface_capacity[i] = 0;
    s_surfaces[i] = PSXOpenXRSurface{};
  }
  s_surface_mask = 0;
}

void reset_hands() {
  s_hands = PSXOpenXRHands{};
  s_hands.size = sizeof(PSXOpenXRHands);
  s_hands.sequence = ++s_hands_sequence;
  s_hands.age_ms = 0xFFFFFFFFu;
}

void reset_input_and_hands() {
  s_input = PSXOpenXRInput{};
  s_input.size = sizeof(PSXOpenXRInput);
  reset_hands();
}

bool finite_within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

extern "C" {

int psx_openxr_enable(int on) {
  clear_surfaces();
  reset_input_and_hands();
  s_openxr_stats = PSXOpenXRStats{};
  s_openxr_stats.stage = kStage;
  return on == 0 ? 1 : 0;
}

void psx_openxr_shutdown(void) {
  clear_surfaces();
  reset_input_and_hands();
  s_openxr_stats.enabled = 0;
}

void psx_openxr_recenter(void) { reset_hands(); }

int psx_openxr_session_active(void) {
  const PSXOpenXRStats &s = s_openxr_stats;
  return s.compiled || s.enabled || s.initialized || s.running ? 1 : 0;
}

void psx_openxr_stats(PSXOpenXRStats *out) {
  if (out) *out = s_openxr_stats;
}

int psx_openxr_input(PSXOpenXRInput *input) {
  if (!input || input->size != sizeof(PSXOpenXRInput)) return 0;
  const uint64_t sequence = s_input.sequence + 1;
  s_input = PSXOpenXRInput{};
  s_input.size = sizeof(PSXOpenXRInput);
  s_input.sequence = sequence;
  reset_hands();
  *input = s_input;
  return 1;
}

void psx_openxr_input_snapshot(PSXOpenXRInput *out) {
  if (out) *out = s_input;
}

int psx_openxr_hands(PSXOpenXRHands *hands) {
  if (!hands || hands->size != sizeof(PSXOpenXRHands)) return 0;
  *hands = s_hands;
  hands->size = sizeof(PSXOpenXRHands);
  hands->age_ms = 0xFFFFFFFFu;
  return 1;
}

int psx_openxr_surface_valid(const PSXOpenXRSurface *s) {
  if (!s || s->size != sizeof(PSXOpenXRSurface) || s->slot >= 2 || !s->pixels) return 0;
  if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024 || s->placement >= 2) return 0;
  for (float p : s->position)
    if (!finite_within(p, -100.0f, 100.0f)) return 0;
  double q2 = 0;
  for (float q : s->orientation) {
    if (!std::isfinite(q)) return 0;
    q2 += double(q) * q;
  }
  if (!(std::fabs(q2 - 1.0) <= 0.01)) return 0;
  return finite_within(s->width_m, 0.001f, 2.0f) && finite_within(s->height_m, 0.001f, 2.0f) ? 1 : 0;
}

int psx_openxr_surface(const PSXOpenXRSurface *s) {
  if (!psx_openxr_surface_valid(s) || !s_openxr_stats.tracking || !s_openxr_stats.frame_open) return 0;
  const size_t n = size_t(s->width) * s->height;
  if (n > s_surface_capacity[s->slot]) {
    void *grown = std::realloc(s_surface_pixels[s->slot], n * sizeof(uint32_t));
    if (!grown) {
      ++s_openxr_stats.surface_failures;
      return 0;
    }
    s_surface_pixels[s->slot] = static_cast<uint32_t *>(grown);
    s_surface_capacity[s->slot] = n;
  }
  std::memcpy(s_surface_pixels[s->slot], s->pixels, n * sizeof(uint32_t));
  s_surfaces[s->slot] = *s;
  s_surfaces[s->slot].pixels = s_surface_pixels[s->slot];
  s_surface_mask |= 1u << s->slot;
  ++s_openxr_stats.surface_uploads;
  return 1;
}

int psx_openxr_surface_get(uint32_t slot, PSXOpenXRSurface *out) {
  if (slot >= 2 || !(s_surface_mask & (1u << slot)) || !s_openxr_stats.frame_open || !out) return 0;
  *out = s_surfaces[slot];
  return 1;
}

int psx_openxr_begin(int, int, double) { return 0; }
int psx_openxr_view(int, void *) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
int psx_openxr_end(int, PSXOpenXRCopyFn) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d ? 1 : 0; }

}  // extern "C"
