// The render-pass test plugin, preloaded into the real program (LD_PRELOAD).
// Its constructor registers a frame hook; the hook takes the CPU state the
// session registered for the debug server, turns on render-pass
// interpolation at 120 presents a second once the pass_scene program has
// set up its mailbox, and after every frame plans the next window and draws
// draw_scene at each phase's camera value inside a pass. At frame
// KV_PASS_PLUGIN_FRAMES (240) it prints the pass counters and the machine
// digest and ends the session. KV_PASS_PLUGIN_PASSES=0 keeps every pass
// off, for the reference digest. KV_PASS_PLUGIN_STEREO=n asks for n stereo
// pairs instead of the passes, one a frame (the eyes moved 6 units to
// either side), once the file KV_PASS_PLUGIN_GATE names exists (at once
// without a gate).
//
// Linked to bind every name at load: the program must export each entry it
// calls, or the preload fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "core/cpu_state.h"
#include "framegen/render_pass_transaction.h"
#include "host/host_frame.h"
#include "host/mod_presentation.h"
#include "mods/kelvantor_plugin.h"
#include "state/state_digest.h"

extern CPUState *debug_cpu_ptr;
[[noreturn]] void psx_session_exit(int status, const char *origin);
// Hands the presentation settings to the renderer (the session does so when
// its window opens, before a frame hook can change them).
void present_interpolation_configure();

namespace {

constexpr uint32_t kMailbox = 0x80001000u;
constexpr uint32_t kMagic = 0x4B564D42u;

bool s_passes = true;
uint32_t s_stop = 240;
bool s_activated = false;
bool s_done = false;
long s_stereo_left = -1;  // stereo pairs still to ask for; -1 passes instead
const char *s_gate = nullptr;

struct Scene {
  uint32_t start, end, camera;
};

uint32_t word(uint32_t offset) { return psx_mod_read_word(kMailbox + offset); }

// One pass: draw_scene at the phase's camera (the window is two frames, the
// camera advances one a frame), returning to the address past it.
int draw_span(CPUState *cpu, void *user, uint32_t alpha) {
  const Scene *scene = static_cast<const Scene *>(user);
  cpu->gpr[4] = psx_mod_read_word(scene->camera) + (alpha * 2u + 32768u) / 65536u;
  cpu->gpr[29] -= 256;
  cpu->gpr[31] = scene->end;
  return psx_mod_run_guest_span(cpu, scene->start, scene->end);
}

// One eye: draw_scene at the frame's camera with the view moved aside.
int draw_eye(CPUState *cpu, void *user, uint32_t eye) {
  const Scene *scene = static_cast<const Scene *>(user);
  psx_mod_render_view_offset(eye ? 6 : -6, 0, 0);
  cpu->gpr[4] = psx_mod_read_word(scene->camera);
  cpu->gpr[29] -= 256;
  cpu->gpr[31] = scene->end;
  return psx_mod_run_guest_span(cpu, scene->start, scene->end);
}

void finish(CPUState *cpu, uint32_t frame) {
  s_done = true;
  RenderPassStats stats{};
  render_pass_get_stats(&stats);
  uint8_t digest[32] = {};
  const int ok = psx_state_digest(cpu, PSX_DIGEST_MACHINE, digest);
  char hex[65] = {};
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  std::fprintf(stderr, "pass_plugin: f=%u status=%d passes=%llu plans=%llu mismatch=%llu aborted=%llu checks=%llu\n",
               frame, psx_mod_render_pass_status(),
              static_cast<unsigned long long>(stats.passes), static_cast<unsigned long long>(stats.plans),
              static_cast<unsigned long long>(stats.verify_mismatch), static_cast<unsigned long long>(stats.aborted),
              static_cast<unsigned long long>(stats.verify_checks));
  std::fprintf(stderr, "pass_plugin: digest %s\n", ok ? hex : "none");
  std::fflush(stderr);
  psx_session_exit(0, "pass_plugin");
}

void frame_hook() {
  CPUState *cpu = debug_cpu_ptr;
  if (!cpu || s_done || word(0) != kMagic || word(8) < 7) return;
  const uint32_t frame = word(12);
  if (s_passes && !s_activated) {
    s_activated = true;
    const int on = psx_mod_set_frame_interpolation_source(1) && psx_mod_set_render_pass_flip(0) &&
                   psx_mod_set_frame_interpolation_blend(2);
    if (on) present_interpolation_configure();
    std::fprintf(stderr, "pass_plugin: interpolation %s\n", on ? "on" : "refused");
  }
  if (s_stereo_left >= 0) {
    if (s_stereo_left > 0 && (!s_gate || ::access(s_gate, F_OK) == 0)) {
      --s_stereo_left;
      Scene scene{word(16), word(20), word(24)};
      const RenderPassRequest request{16, 2, 0, 0, 320, 240};
      psx_mod_render_stereo(cpu, &request, draw_eye, &scene);
    }
  } else if (s_passes) {
    Scene scene{word(16), word(20), word(24)};
    const RenderPassFrameRequest request{20, 2, 0, 0, 0, 320, 240};
    psx_mod_render_pass_frame(cpu, &request, draw_span, &scene);
  }
  if (frame >= s_stop) finish(cpu, frame);
}

__attribute__((constructor)) void pass_plugin_load() {
  const char *passes = std::getenv("KV_PASS_PLUGIN_PASSES");
  s_passes = !(passes && std::strcmp(passes, "0") == 0);
  if (const char *frames = std::getenv("KV_PASS_PLUGIN_FRAMES")) s_stop = uint32_t(std::strtoul(frames, nullptr, 10));
  if (const char *pairs = std::getenv("KV_PASS_PLUGIN_STEREO")) s_stereo_left = std::strtol(pairs, nullptr, 10);
  s_gate = std::getenv("KV_PASS_PLUGIN_GATE");
  mod_register_frame_hook(frame_hook);
  std::fprintf(stderr, "pass_plugin: loaded (passes %s)\n", s_passes ? "on" : "off");
  std::fflush(stderr);
}

}  // namespace
