// The self-check probe, preloaded into the real program (LD_PRELOAD). Its
// constructor registers a frame hook that counts the program's host frames
// (re-run frames included):
// KV_SC_PROBE_FRAMES=N ends the program with status 0 at the N-th frame,
// after a line with the native dispatches of compiled code so far and one
// with the frames re-run in windows and the host time they took (the
// rollback benchmark's figure; no test reads the time).
// KV_SC_PROBE_CHANGE=tim|ram changes the machine once, in the middle of the
// second counted re-run of the first window: root counter 1's value (tim) or
// one RAM byte (ram). The re-runs start at the first frame whose recorded
// pads the host no longer samples; the probe counts the priming passes
// (PSX_RB_SELFCHECK_PRIME, default 1) and the window's span
// (PSX_RB_SELFCHECK_SPAN, default 32) from there. A check that still
// passes after this change cannot tell a machine that re-runs differently.
// Linked to bind every other name at load: the program must export each one.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/timers.h"
#include "host/host_frame.h"
#include "modules/overlay_loader.h"
#include "netplay/netplay_selfcheck.h"

[[noreturn]] void psx_session_exit(int status, const char *origin);

extern "C" {
uint32_t psx_read_byte(uint32_t address);
void psx_host_write_byte(uint32_t address, uint32_t value);
}

namespace {

constexpr uint32_t kChangedByte = 0x80180000u;

uint64_t s_frames = 0;
uint64_t s_exit_at = 0;
const char *s_change = nullptr;
uint64_t s_change_after = 0;
int64_t s_rerun_start = -1;
bool s_changed = false;
// Frames whose pads were replayed, and the host time from the previous
// frame's end to theirs.
uint64_t s_rerun_frames = 0;
double s_rerun_ms = 0;
std::chrono::steady_clock::time_point s_last_frame{};
bool s_last_replayed = false;

uint64_t env_or(const char *name, uint64_t fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

void change_machine() {
  if (std::strcmp(s_change, "tim") == 0) {
    uint16_t values[3], targets[3];
    uint32_t modes[3], phases[3], remainders[3];
    timers_get_snapshot(values, modes, targets, phases, remainders);
    values[1] = static_cast<uint16_t>(values[1] + 0x155);
    timers_set_snapshot(values, modes, targets, phases, remainders);
  } else {
    psx_host_write_byte(kChangedByte, ~psx_read_byte(kChangedByte) & 0xFFu);
  }
  std::fprintf(stderr, "sc_probe: changed %s at frame %llu\n", s_change, static_cast<unsigned long long>(s_frames));
}

void on_frame() {
  ++s_frames;
  const auto now = std::chrono::steady_clock::now();
  const bool replayed = psx_selfcheck_replay_input() != 0;
  if (replayed && s_last_replayed) {
    ++s_rerun_frames;
    s_rerun_ms += std::chrono::duration<double, std::milli>(now - s_last_frame).count();
  }
  s_last_frame = now;
  s_last_replayed = replayed;
  if (s_change && !s_changed) {
    if (s_rerun_start < 0 && psx_selfcheck_replay_input()) s_rerun_start = static_cast<int64_t>(s_frames);
    if (s_rerun_start >= 0 && s_frames == static_cast<uint64_t>(s_rerun_start) + s_change_after) {
      s_changed = true;
      change_machine();
    }
  }
  if (s_exit_at && s_frames >= s_exit_at) {
    OverlayLoaderReport loader{};
    overlay_loader_report_snapshot(&loader);
    std::fprintf(stderr, "sc_probe: native dispatches %llu\n", static_cast<unsigned long long>(loader.disp_native));
    std::fprintf(stderr, "sc_probe: re-run frames %llu in %.1f ms\n", static_cast<unsigned long long>(s_rerun_frames),
                 s_rerun_ms);
    std::fprintf(stderr, "sc_probe: frame %llu reached\n", static_cast<unsigned long long>(s_frames));
    std::fflush(stderr);
    psx_session_exit(0, "sc_probe_frames");
  }
}

__attribute__((constructor)) void sc_probe_init() {
  s_exit_at = env_or("KV_SC_PROBE_FRAMES", 0);
  const char *change = std::getenv("KV_SC_PROBE_CHANGE");
  if (change && (std::strcmp(change, "tim") == 0 || std::strcmp(change, "ram") == 0)) {
    s_change = change;
    const uint64_t span = env_or("PSX_RB_SELFCHECK_SPAN", 32);
    const uint64_t prime = env_or("PSX_RB_SELFCHECK_PRIME", 1);
    // Past the priming passes and the first counted re-run, half a span in.
    s_change_after = (prime + 1) * span + span / 2;
  }
  mod_register_frame_hook(on_frame);
}

}  // namespace
