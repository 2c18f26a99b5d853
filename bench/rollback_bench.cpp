// Rollback snapshot figures on the pad_mixer disc. In process, on the
// running machine with VRAM tracking on as in a rollback match: whole-machine
// captures into the 40-deep snapshot ring (rbe_snap_ring_capture, VRAM stored
// incrementally; target at least 1,000 per second), loads out of it with the
// resync after a restore (rbe_snap_ring_load; target at least 500 per
// second), and the snapshot cost per live frame at the default cadence (the
// cadence's request and the save it asks for; target at most 10 % of a
// 16.7 ms frame). Then the real program with the offline self-check on:
// frames re-run per second in its windows with the program's compiled modules
// (target at least 180), the interpreted figure beside it. Prints the figures
// and ends; leaves no files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_spawn.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "gpu/vram_dirty.h"
#include "net/snap_ring.h"
#include "netplay/netplay_rb.h"
#include "netplay/netplay_rb_snap.h"
#include "state/boot_state.h"
#include "support/child_process.h"
#include "support/machine_harness.h"

// The self-check probe the tests build (its path comes with the build).
#ifndef KELVANTOR_SC_PROBE
#define KELVANTOR_SC_PROBE ""
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelvantor::test::MachineHarness;

constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kRingDepth = 40;
constexpr double kFrameMs = 16.7;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The CPU record at the machine's paused boundary, as a safe point hands it
// to the snapshot writer.
CPUState at_boundary(MachineHarness &m) {
  CPUState c = m.cpu();
  c.pc = m.boundary_pc();
  return c;
}

// A ring load's host side: the snapshot into the machine, then the cycle and
// interrupt resync every restore makes before the guest runs on.
int load_and_resync(void *user, uint32_t, const void *data, uint64_t size) {
  CPUState *cpu = static_cast<CPUState *>(user);
  if (!boot_state_load_buffer(static_cast<const uint8_t *>(data), size_t(size), memory_get_bios_checksum(), kEntry,
                              cpu))
    return 0;
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  return 1;
}

void bench_ring(const std::string &disc) {
  MachineHarness m(disc);
  if (m.run_frames(300).ended) {
    std::printf("ring figures: the pad_mixer program ended early, not measured\n");
    return;
  }
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  rbe_snap_ring *ring = rbe_snap_ring_create(kRingDepth);
  const uint32_t bios = memory_get_bios_checksum();

  // Captures, one after each played frame (so VRAM has rows drawn since the
  // last one); only the captures are timed.
  constexpr uint32_t kCaptures = 400;
  double capture_ms = 0;
  uint32_t captured = 0;
  for (uint32_t tick = 1; tick <= kCaptures; ++tick) {
    if (m.run_frames(1).ended) break;
    CPUState at = at_boundary(m);
    const auto t0 = Clock::now();
    const int ok = psx_capture_ring_save(ring, tick, &at, bios, kEntry);
    capture_ms += ms_since(t0);
    captured += ok ? 1u : 0u;
  }
  const bool incremental = boot_state_last_vram_incremental() != 0;
  uint64_t bytes = 0;
  rbe_snap_ring_peek(ring, captured, &bytes);

  // Loads of the ring's snapshots, newest to oldest and round again.
  constexpr uint32_t kLoads = 400;
  CPUState cpu = m.cpu();
  const rbe_snap_host host{&cpu, nullptr, load_and_resync};
  const uint32_t newest = rbe_snap_ring_newest_tick(ring), oldest = rbe_snap_ring_oldest_tick(ring);
  uint32_t loaded = 0;
  const auto l0 = Clock::now();
  for (uint32_t i = 0; i < kLoads && newest >= oldest; ++i)
    loaded += uint32_t(rbe_snap_ring_load(ring, newest - i % (newest - oldest + 1), &host));
  const double load_ms = ms_since(l0);
  rbe_snap_ring_destroy(ring);

  if (captured != kCaptures || loaded != kLoads) {
    std::printf("ring figures: %u of %u captures and %u of %u loads succeeded, not measured\n", captured, kCaptures,
                loaded, kLoads);
    return;
  }
  std::printf("ring capture (rbe_snap_ring_capture, VRAM %s, %.2f MB each): %.0f per second (target 1000)\n",
              incremental ? "incremental" : "whole", double(bytes) / 1e6, 1000.0 * captured / capture_ms);
  std::printf("ring load with the resync after a restore (rbe_snap_ring_load): %.0f per second (target 500)\n",
              1000.0 * loaded / load_ms);
}

// Live frames with the rollback core's cadence at its defaults: each finished
// tick is offered to the cadence, and a tick it wants is saved into the ring
// as the safe point's poll saves it.
void bench_cadence(const std::string &disc) {
  unsetenv("PSX_NET_SNAP_INTERVAL");
  unsetenv("PSX_NET_SNAP_DENSE");
  MachineHarness m(disc);
  if (m.run_frames(300).ended) {
    std::printf("cadence figure: the pad_mixer program ended early, not measured\n");
    return;
  }
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  rbe_snap_ring *ring = rbe_snap_ring_create(kRingDepth);
  np_rb::set_snap_ring(ring);
  np_rb::reset_snap_state(true);
  np_rb::snap_context() = np_rb::SnapContext{};
  const uint32_t bios = memory_get_bios_checksum();
  constexpr uint32_t kFrames = 600;
  double snap_ms = 0, frame_ms = 0;
  uint32_t saves = 0, frames = 0;
  for (uint32_t tick = 1; tick <= kFrames; ++tick) {
    const auto f0 = Clock::now();
    if (m.run_frames(1).ended) break;
    frame_ms += ms_since(f0);
    ++frames;
    CPUState at = at_boundary(m);
    const auto t0 = Clock::now();
    psx_netplay_rb_request_snap(tick);
    np_rb::PendingSave &pending = np_rb::pending_save();
    if (pending.valid && pending.tick == tick) {
      saves += uint32_t(netplay_snap_ring_save(ring, tick, &at, bios, kEntry));
      pending = np_rb::PendingSave{};
    }
    snap_ms += ms_since(t0);
  }
  np_rb::set_snap_ring(nullptr);
  np_rb::reset_snap_state(true);
  rbe_snap_ring_destroy(ring);
  if (frames != kFrames) {
    std::printf("cadence figure: the program ended after %u of %u frames, not measured\n", frames, kFrames);
    return;
  }
  const double per_frame = snap_ms / frames;
  std::printf(
      "snapshot cost per live frame at the default cadence (interval %u, dense %u; %u saves in %u frames): %.3f ms = "
      "%.1f %% of a %.1f ms frame (target 10 %%; the machine's own frame took %.3f ms)\n",
      np_rb::snap_interval(), np_rb::tip_dense_window(), saves, frames, per_frame, 100.0 * per_frame / kFrameMs,
      kFrameMs, frame_ms / frames);
}

// The number after `key` in `text` (-1 when absent).
double number_after(const std::string &text, const std::string &key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

// The real program on pad_mixer with the self-check on (interval 120, span
// 32, masher on) for 2,000 frames; frames re-run per second in its windows,
// or -1 when the run did not finish cleanly.
double selfcheck_rerun_rate(const fs::path &build, const fs::path &work, const std::string &disc, bool compiled) {
  using kelvantor::test::ChildOptions;
  using kelvantor::test::ChildProcess;
  const fs::path home = work / (compiled ? "compiled" : "interpreted");
  const fs::path title = build / "selfcheck/pad_mixer";
  fs::create_directories(home / "cards");
  const std::string exe = bench_program_in(build / "kelvantor", home, {"bios"});
  if (compiled) {
    fs::copy_file(title / "game.toml", home / "game.toml");
    fs::copy(title / "cache", home / "cache", fs::copy_options::recursive);
  } else {
    std::ofstream(home / "game.toml") << "[game]\nname = \"Self-check\"\nexe = \"MIXER.EXE\"\n"
                                         "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                         "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n";
  }
  ChildOptions o;
  o.cwd = home;
  o.stdout_path = home / "stdout.txt";
  o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "KV_", "LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY"};
  o.set_env = {{"SDL_AUDIO_DRIVER", "dummy"},
               {"SDL_VIDEO_DRIVER", "dummy"},
               {"PSX_NO_LAUNCHER", "1"},
               {"PSX_HLE_SCHEDULER", "1"},
               {"PSX_RB_SELFCHECK", "1"},
               {"PSX_RB_SELFCHECK_INTERVAL", "120"},
               {"PSX_RB_SELFCHECK_SPAN", "32"},
               {"PSX_RB_SELFCHECK_MASH", "1"},
               {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"},
               {"KV_SC_PROBE_FRAMES", "2000"},
               {"LD_PRELOAD", KELVANTOR_SC_PROBE}};
  ChildProcess child({exe, "--headless", "--bios", (home / "bios/openbios.bin").string(), "--disc", disc,
                      "--memcard-dir", (home / "cards").string(), "--game", (home / "game.toml").string()},
                     o);
  const int status = child.wait_exit(std::chrono::seconds(600));
  const std::string log = child.err();
  const double frames = number_after(log, "sc_probe: re-run frames ");
  const size_t in = log.find(" in ", log.find("sc_probe: re-run frames "));
  const double ms = in == std::string::npos ? -1 : std::atof(log.c_str() + in + 4);
  const double native = number_after(log, "sc_probe: native dispatches ");
  if (status != 0 || log.find(" FAIL warm-resim") != std::string::npos || frames <= 0 || ms <= 0 ||
      (compiled && native <= 0)) {
    std::printf("self-check run (%s) did not finish cleanly (status %d, %.0f re-run frames, %.0f native dispatches)\n",
                compiled ? "compiled" : "interpreted", status, frames, native);
    return -1;
  }
  return 1000.0 * frames / ms;
}

void bench_selfcheck(const std::string &disc) {
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  if (!fs::exists(build / "kelvantor") || !fs::exists(build / "selfcheck/pad_mixer/game.toml") ||
      !*KELVANTOR_SC_PROBE) {
    std::printf("self-check figures: the program, its probe or the compiled pad_mixer title is not built, not "
                "measured\n");
    return;
  }
  BenchWorkFolder work("kv_rollback_bench_");
  const double compiled =
      selfcheck_rerun_rate(build, work.path, kelvantor::test::test_disc_image("pad_mixer_compiled"), true);
  const double interpreted = selfcheck_rerun_rate(build, work.path, disc, false);
  if (compiled < 0 || interpreted < 0) return;
  std::printf("self-check windows: %.0f frames re-run per second with compiled modules (target 180), %.0f interpreted\n",
              compiled, interpreted);
}

}  // namespace

int main() {
  const std::string disc = kelvantor::test::test_disc_image("pad_mixer");
  if (disc.empty()) {
    std::printf("rollback figures: the pad_mixer disc is not built, not measured\n");
    return 0;
  }
  bench_ring(disc);
  bench_cadence(disc);
  bench_selfcheck(disc);
  return 0;
}
