#include "host/video_restart.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/frame_counter.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/dynres_host.h"
#include "host/host_window.h"
#include "host/overlay_host.h"
#include "host/video_resolution.h"
#include "netplay/netplay.h"
#include "state/savestate.h"
#include "state/state_digest.h"
#include "ui_ingame/host_osd.h"

namespace {

using KelvantorV4::video_restart_test::Ops;

enum class VrPhase { idle, capturing, restoring };

VrPhase s_vr_phase = VrPhase::idle;
PsxHostVideoSettings s_vr_want{};
uint8_t *s_vr_bytes = nullptr;
size_t s_vr_size = 0;
uint64_t s_vr_captured_frame = 0;
std::string s_vr_captured_digest;
uint32_t s_vr_restore_generation = 0;

// Everything the digest covers but the CPU record (the host side holds no
// pointer to it): memories, VRAM and the device sections.
constexpr uint32_t kVrDigestParts = PSX_DIGEST_MACHINE & ~PSX_DIGEST_CPU;

const char *vr_renderer_name(int renderer) {
  return renderer == 1 ? "OpenGL" : renderer == 2 ? "Vulkan" : "software";
}

void vr_release() {
  std::free(s_vr_bytes);
  s_vr_bytes = nullptr;
  s_vr_size = 0;
}

void vr_finish() {
  vr_release();
  s_vr_phase = VrPhase::idle;
}

// --- The session's own steps ---

int vr_session_request_capture() { return savestate_request_anchor(); }

int vr_session_take_capture(uint8_t **data, size_t *size) { return savestate_take_anchor(data, size); }

// The old presenter and window down, the backend and scale for the new
// renderer, the window and presenter up, then what the session set up
// after its window opened: dynamic resolution, the boot record the restart
// bits compare with, and the menu on OpenGL.
bool vr_session_switch_renderer(const PsxHostVideoSettings &want) {
  tarvic_overlay_detach();
  g_render_thread = want.render_thread != 0 ? 1 : 0;
  g_present_thread = want.present_thread != 0 ? 1 : 0;
  gr_set_backend(want.renderer);
  gr_init(gpu_get_vram());
  VideoBootOptions options;
  options.renderer = want.renderer;
  video_resolution_settle(options);
  std::string why;
  bool up = host_window_reopen(want.renderer, &why);
  if (!up) {
    // The software presenter needs no driver: the game goes on through it.
    std::printf("kelvantor: renderer restart: the %s window could not be opened (%s); presenting through software\n",
                vr_renderer_name(want.renderer), why.c_str());
    gr_set_backend(0);
    gr_init(gpu_get_vram());
    options.renderer = 0;
    video_resolution_settle(options);
    up = host_window_reopen(0, &why);
  }
  video_settings_session_reset();
  dynres_setup();
  psx_video_current(&g_video_boot);
  tarvic_overlay_reattach();
  std::printf("kelvantor: renderer restart: presenting through %s at %dx\n",
              g_gl_active ? "OpenGL" : g_vk_active ? "Vulkan" : "software", gr_scale());
  return up;
}

int vr_session_request_restore(const uint8_t *data, size_t size) {
  SavestateStatus status{};
  savestate_get_status(&status);
  s_vr_restore_generation = status.generation;
  return savestate_request_load_blob_quiet(data, size);
}

// A quiet load tells no one how it ended: the status moves on when it did.
int vr_session_restore_result() {
  SavestateStatus status{};
  savestate_get_status(&status);
  if (status.generation == s_vr_restore_generation || status.pending) return 0;
  return status.last_op == 1 && status.last_ok ? 1 : -1;
}

const Ops kVrSessionOps = {vr_session_request_capture, vr_session_take_capture, vr_session_switch_renderer,
                         vr_session_request_restore, vr_session_restore_result};
const Ops *s_vr_ops = &kVrSessionOps;

void vr_refuse(const char *line, const char *toast) {
  std::printf("kelvantor: renderer restart not done: %s; the change applies at the next start\n", line);
  std::fflush(stdout);
  host_osd_push(toast, 3000);
}

void vr_report_restored() {
  const std::string digest = psx_state_digest_hex(nullptr, kVrDigestParts);
  std::printf("kelvantor: renderer restart: state restored at frame %llu, machine digest %s (captured at frame %llu)\n",
              static_cast<unsigned long long>(s_frame_count), digest.c_str(),
              static_cast<unsigned long long>(s_vr_captured_frame));
  std::fflush(stdout);
}

}  // namespace

bool video_restart_begin(const PsxHostVideoSettings &want) {
  if (s_vr_phase != VrPhase::idle) {
    std::printf("kelvantor: renderer restart not started: one is already running\n");
    return false;
  }
  if (psx_netplay_active()) {
    vr_refuse("netplay is active", "Video change applies after the match");
    return false;
  }
  if (!host_window_is_open() && s_vr_ops == &kVrSessionOps) {
    vr_refuse("there is no game window", "Video change applies at the next start");
    return false;
  }
  if (!s_vr_ops->request_capture()) {
    vr_refuse("the game state cannot be captured here", "Video change applies at the next start");
    return false;
  }
  s_vr_want = want;
  s_vr_captured_digest.clear();
  s_vr_captured_frame = s_frame_count;
  s_vr_phase = VrPhase::capturing;
  std::printf("kelvantor: renderer restart: %s, capturing the game state\n", vr_renderer_name(want.renderer));
  std::fflush(stdout);
  return true;
}

bool video_restart_active() { return s_vr_phase != VrPhase::idle; }

void video_restart_note_state_loaded() {
  if (s_vr_phase == VrPhase::capturing) {
    // The capture's own reload: the machine is the captured state.
    s_vr_captured_frame = s_frame_count;
    s_vr_captured_digest = psx_state_digest_hex(nullptr, kVrDigestParts);
    std::printf("kelvantor: renderer restart: state captured at frame %llu, machine digest %s\n",
                static_cast<unsigned long long>(s_vr_captured_frame), s_vr_captured_digest.c_str());
    std::fflush(stdout);
  } else if (s_vr_phase == VrPhase::restoring) {
    vr_report_restored();
    vr_finish();
  }
}

void video_restart_service() {
  if (s_vr_phase == VrPhase::capturing) {
    uint8_t *data = nullptr;
    size_t size = 0;
    const int taken = s_vr_ops->take_capture(&data, &size);
    if (taken == 0) return;
    if (taken < 0 || !data || size == 0) {
      std::free(data);
      vr_finish();
      vr_refuse("the game state could not be captured", "Video change applies at the next start");
      return;
    }
    s_vr_bytes = data;
    s_vr_size = size;
    const bool up = s_vr_ops->switch_renderer(s_vr_want);
    if (!up)
      host_osd_push("The new renderer could not start", 3000);
    if (!s_vr_ops->request_restore(s_vr_bytes, s_vr_size)) {
      std::printf(
          "kelvantor: renderer restart: the game state could not be restored (the load was refused); the game "
          "goes on from the state it had\n");
      std::fflush(stdout);
      host_osd_push("Video changed; the game state could not be restored", 4000);
      vr_finish();
      return;
    }
    s_vr_phase = VrPhase::restoring;
    return;
  }
  if (s_vr_phase != VrPhase::restoring) return;
  const int result = s_vr_ops->restore_result();
  if (result == 0) return;
  if (result > 0) {
    // Restored without the load hook (a replaced load step): report here.
    vr_report_restored();
  } else {
    std::printf(
        "kelvantor: renderer restart: the game state could not be restored; the game goes on from the state it "
        "had\n");
    std::fflush(stdout);
    host_osd_push("Video changed; the game state could not be restored", 4000);
  }
  vr_finish();
}

namespace KelvantorV4::video_restart_test {

void set_ops(const Ops *ops) { s_vr_ops = ops ? ops : &kVrSessionOps; }

void reset() {
  vr_release();
  s_vr_phase = VrPhase::idle;
  s_vr_want = PsxHostVideoSettings{};
  s_vr_captured_frame = 0;
  s_vr_captured_digest.clear();
  s_vr_restore_generation = 0;
}

}  // namespace KelvantorV4::video_restart_test
