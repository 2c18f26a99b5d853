// The replay host adapter and the replay control of the host frame.
#include "host/replay_host.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "cdrom/cdrom_turbo.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/hash.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "core/outside_file.h"
#include "core/process.h"
#include "debug/crash_trace.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/frame_steps.h"
#include "host/mod_presentation.h"
#include "host/pad_sampling.h"
#include "mods/mod_runtime.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_loader.h"
#include "netplay/netplay.h"
#include "netplay/netplay_digest.h"
#include "state/disc_digest.h"
#include "state/input_route.h"
#include "state/input_route_session.h"
#include "state/replay_session.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "ui_ingame/host_osd.h"

extern "C" {
int32_t g_replay_scripted_record = 0;
uint16_t g_replay_p1_buttons = 0xFFFF;
uint8_t g_replay_p1_sticks[4] = {0x80, 0x80, 0x80, 0x80};
int32_t g_launcher_record_replay = 0;
}

namespace {

std::mutex s_replay_identity_mutex;
std::string s_replay_exe_file, s_replay_bios_file, s_replay_exe_sha256;
uint32_t s_replay_bios_crc32 = 0;
bool s_replay_bios_crc_ok = false, s_replay_product_hashed = false;
std::string s_replay_disc_serial, s_replay_game_title;
bool s_replay_overlay_pinned = false;
std::string s_replay_saved_settings;
bool s_replay_saved_settings_set = false;
CPUState *s_replay_cpu = nullptr;
int64_t s_replay_vblank = -1;
std::thread s_replay_digest_thread;
bool s_join_registered = false;
ReplayFrameHost s_replay_frame_host;
int s_load_slot_set = -1, s_no_pin = -1, s_digest_parts = -1;
std::string (*s_fingerprint_source)() = nullptr;
const uint8_t *(*s_ram_source)() = nullptr;
bool s_ram_source_set = false;

// The overlay-tier hold for a replay; false when it cannot be taken.
bool pin_overlay() {
  if (s_no_pin < 0) s_no_pin = env_flag_starts_with_one("PSX_REPLAY_NO_OVERLAY_PIN") ? 1 : 0;
  if (s_no_pin || s_replay_overlay_pinned) return true;
  s_replay_overlay_pinned = overlay_loader_tier_hold(0) != 0;
  return s_replay_overlay_pinned;
}

// Hashes the executable (SHA-256) and the BIOS file (CRC-32) once; the
// caller holds the identity lock.
void replay_product_hash_locked() {
  if (s_replay_product_hashed) return;
  s_replay_product_hashed = true;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[1u << 20]);
  if (!buf) return;
  if (std::FILE *f =
          s_replay_exe_file.empty() ? nullptr : KelvantorV4::open_outside_stream(s_replay_exe_file, 0, nullptr)) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    size_t n;
    while ((n = std::fread(buf.get(), 1, 1u << 20, f)) > 0) psx_sha256_update(&ctx, buf.get(), n);
    const bool whole = std::feof(f) && !std::ferror(f);
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    std::fclose(f);
    if (whole) {
      char hex[65];
      digest_hex(d, 32, hex);
      s_replay_exe_sha256 = hex;
    }
  }
  if (std::FILE *f =
          s_replay_bios_file.empty() ? nullptr : KelvantorV4::open_outside_stream(s_replay_bios_file, 0, nullptr)) {
    uint32_t crc = 0xFFFFFFFFu;
    size_t n;
    while ((n = std::fread(buf.get(), 1, 1u << 20, f)) > 0) crc = crc32_update(crc, buf.get(), n);
    s_replay_bios_crc_ok = std::feof(f) && !std::ferror(f);
    s_replay_bios_crc32 = ~crc;
    std::fclose(f);
  }
}

// --- Test input of scripted recordings ---
bool s_seed_read = false;
uint32_t s_seed = 0, s_seed_frame = 0;
uint16_t s_seed_word = 0xFFFF;

void replay_live_p1(int route_word, uint16_t *buttons, uint8_t sticks[4]) {
  std::memset(sticks, 0x80, 4);
  if (!s_seed_read) {
    s_seed_read = true;
    s_seed = uint32_t(env_ull_prefix_or("PSX_REPLAY_TEST_INPUT_SEED", 0));
  }
  const int state = replay_session_state();
  if (s_seed && g_replay_scripted_record && (state == REPLAY_WAIT_ANCHOR || state == REPLAY_RECORDING)) {
    if (s_seed_frame % 8 == 0) {
      s_seed = s_seed * 1664525u + 1013904223u;
      if (!(s_seed & (1u << 20))) s_seed_word = 0xFFFF;
      else s_seed_word = uint16_t(0xFFFFu & ~(1u << (4 + ((s_seed >> 28) & 3))) & ~(1u << (12 + ((s_seed >> 24) & 3))));
    }
    ++s_seed_frame;
    *buttons = s_seed_word;
    return;
  }
  if (route_word >= 0) {
    *buttons = uint16_t(route_word);
    return;
  }
  PsxNetPad pad;
  if (capture_pad_slot_view(0, &pad, false, true)) {
    *buttons = pad.buttons;
    // Pad order: right X, right Y, left X, left Y as the SIO holds them.
    std::memcpy(sticks, pad.sticks, 4);
  } else {
    *buttons = 0xFFFF;
  }
}

void exit_now(int status, const char *origin) {
  std::fflush(stdout);
  psx_process_session_exit(status, origin);
}

void release_pin_if_idle() {
  if (replay_session_state() == REPLAY_IDLE && s_replay_overlay_pinned) {
    overlay_loader_tier_release(0);
    s_replay_overlay_pinned = false;
  }
}

// Per-frame host timings for offline analysis (PSX_REPLAY_FRAME_TIMES).
std::vector<uint64_t> s_replay_frame_times, s_replay_frame_cycles;
std::string s_replay_frame_times_path;
int s_frame_times_armed = -1;
std::chrono::steady_clock::time_point s_frame_times_last;
uint64_t s_frame_times_last_cycle = 0;

void replay_frame_times_write() {
  std::FILE *f = std::fopen(s_replay_frame_times_path.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "vblank,us,state,cycles,pal\n");
  for (size_t i = 0; i < s_replay_frame_times.size(); ++i)
    std::fprintf(f, "%zu,%llu,%u,%llu,%u\n", i, (unsigned long long)(s_replay_frame_times[i] >> 8),
                 unsigned(s_replay_frame_times[i] & 0xFF), (unsigned long long)(s_replay_frame_cycles[i] >> 1),
                 unsigned(s_replay_frame_cycles[i] & 1));
  std::fclose(f);
}

void replay_frame_times_tick() {
  const auto now = std::chrono::steady_clock::now();
  if (s_frame_times_armed < 0) {
    const char *path = std::getenv("PSX_REPLAY_FRAME_TIMES");
    s_frame_times_armed = path && *path ? 1 : 0;
    if (s_frame_times_armed) {
      s_replay_frame_times_path = path;
      s_replay_frame_times.reserve(65536);
      s_replay_frame_cycles.reserve(65536);
      std::atexit(replay_frame_times_write);
    }
  } else if (s_frame_times_armed) {
    const uint64_t us =
        uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - s_frame_times_last).count());
    s_replay_frame_times.push_back(us * 256 + uint64_t(replay_session_state()));
    s_replay_frame_cycles.push_back((psx_cycle_count - s_frame_times_last_cycle) * 2 +
                                    (gpu_video_standard_is_pal() ? 1 : 0));
  }
  s_frame_times_last = now;
  s_frame_times_last_cycle = psx_cycle_count;
}

int clampi(long v) { return v < -1000000 ? -1000000 : v > 1000000 ? 1000000 : int(v); }

}  // namespace

void ReplayFrameHost::reset() {
  configured = exit_at_end = fast = 0;
  saved_turbo = -1;
  play_path = record_path = nullptr;
  record_at = -1;
  record_frames = recorded_frames = 0;
  record_boot = false;
  boot_path.clear();
  recording_path.clear();
  vblank = 0;
  prev_state = 0;
}

std::string replay_mods_fingerprint() {
  const std::string raw = s_fingerprint_source ? s_fingerprint_source() : KelvantorV4::mod_runtime_fingerprint();
  std::string out;
  for (char c : raw)
    if (uint8_t(c) >= 33 && uint8_t(c) <= 126 && out.size() < 200) out += c;
  return out.empty() ? "none" : out;
}

void replay_settings_apply_text(const char *text, char *mismatch, size_t size) {
  if (mismatch && size) mismatch[0] = 0;
  auto report = [&](const char *item) {
    if (!mismatch || !size) return;
    const size_t used = std::strlen(mismatch);
    std::snprintf(mismatch + used, size - used, "%s%s", used ? ", " : "", item);
  };
  const char *p = text ? text : "";
  while (*p) {
    const char *eol = std::strchr(p, '\n');
    const std::string line(p, eol ? size_t(eol - p) : std::strlen(p));
    p = eol ? eol + 1 : p + line.size();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    const int v = clampi(std::strtol(value.c_str(), nullptr, 10));
    if (key == "cd_speed") {
      cdrom_set_speed(v);
    } else if (key == "cd_instant_rate") {
      if (v > 0) cdrom_set_instant_rate(v);
    } else if (key == "turbo_loads") {
      g_turbo_loads_enabled = v != 0;
    } else if (key == "turbo_load_wall") {
      g_turbo_load_wall_multiplier = v;
    } else if (key == "p1_connected" || key == "p2_connected") {
      sio_set_pad_connected(key[1] - '1', v != 0);
    } else if (key == "p1_config_capable" || key == "p2_config_capable") {
      sio_set_pad_config_capable(key[1] - '1', v != 0);
    } else if (key == "p1_analog" || key == "p2_analog") {
      const int port = key[1] - '1';
      if ((sio_get_pad_analog(port) != 0) != (v != 0)) sio_set_pad_analog(port, v != 0, 128, 128, 128, 128);
    } else if (key == "cd_game_speed") {
      cdrom_set_game_speed(v);
    } else if (key == "auto_skip_fmv") {
      g_auto_skip_fmv = v != 0;
    } else if (key == "idle_skip") {
      g_idle_skip_enabled = v != 0;
    } else if (key == "mods") {
      if (value != replay_mods_fingerprint()) report("enabled mods");
    } else if (key == "game_entry_low_ram") {
      // A recording that kept game-entry low RAM is compared on live RAM;
      // older ones on the saved low-RAM view.
      if (value == "kept") memory_set_low_ram_view_old(0);
    } else if (key == "low_ram_stores") {
      if (value != "all") report("low_ram_stores");
    } else if (key == "ports_swapped") {
      // The port controller 1 drove while recording: the replay's pad goes
      // to the same console port.
      g_controller_ports_swapped = v != 0 ? 1 : 0;
      sio_set_pads_swapped(g_controller_ports_swapped);
    } else {
      report(key.c_str());
    }
  }
}

void replay_overlay_unpin_if_idle() { release_pin_if_idle(); }

void replay_digest_thread_join() {
  disc_digest_cache_cancel(1);
  if (s_replay_digest_thread.joinable()) s_replay_digest_thread.join();
  disc_digest_cache_cancel(0);
}

void replay_digest_prefetch_start() {
  if (s_replay_digest_thread.joinable()) s_replay_digest_thread.join();
  s_replay_digest_thread = std::thread([] {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    replay_identity_prefetch_disc_digest();
    replay_product_hash_locked();
  });
  if (!s_join_registered) {
    s_join_registered = true;
    std::atexit([] { replay_digest_thread_join(); });
  }
}

void replay_host_follow_disc(const char *serial, const char *path) {
  disc_digest_cache_cancel(1);
  if (s_replay_digest_thread.joinable()) s_replay_digest_thread.join();
  disc_digest_cache_cancel(0);
  {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    replay_identity_set_disc(serial, path);
    input_route_session_set_disc(serial, path);
    s_replay_disc_serial = serial ? serial : "";
  }
  replay_digest_prefetch_start();
}

void replay_host_session_boot(CPUState *cpu, const char *bios_path, const char *disc_serial, const char *disc_path,
                              const char *game_title) {
  replay_session_shutdown();
  release_pin_if_idle();
  if (s_replay_frame_host.saved_turbo >= 0) g_manual_turbo_latched = s_replay_frame_host.saved_turbo;
  s_replay_frame_host.reset();
  s_replay_vblank = -1;
  s_replay_cpu = cpu;
  s_replay_game_title = game_title ? game_title : "";
  s_seed_read = false;
  s_seed_frame = 0;
  s_seed_word = 0xFFFF;
  g_replay_scripted_record = 0;
  replay_digest_thread_join();
  {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    if (s_replay_exe_file.empty()) {
      std::error_code ec;
      s_replay_exe_file = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    }
    const std::string bios = bios_path ? bios_path : "";
    if (bios != s_replay_bios_file) {
      s_replay_bios_file = bios;
      s_replay_bios_crc_ok = false;
      s_replay_product_hashed = false;
    }
    replay_identity_set_product(disc_serial && *disc_serial ? disc_serial : disc_path, disc_path, bios_path);
    s_replay_disc_serial = disc_serial ? disc_serial : "";
  }
  replay_digest_prefetch_start();
}

int replay_frame_step(int route_word) {
  ReplayFrameHost &h = s_replay_frame_host;
  replay_frame_times_tick();
  host_osd_set_rec(replay_session_rec_visible(SDL_GetTicks()));
  if (!h.configured) {
    h.configured = 1;
    static std::string play, record;
    play = !g_replay_cli_path.empty() ? g_replay_cli_path
                                      : (std::getenv("PSX_REPLAY_FILE") ? std::getenv("PSX_REPLAY_FILE") : "");
    record = std::getenv("PSX_REPLAY_RECORD_FILE") ? std::getenv("PSX_REPLAY_RECORD_FILE") : "";
    h.play_path = play.empty() ? nullptr : play.c_str();
    h.record_path = record.empty() ? nullptr : record.c_str();
    if (const char *v = std::getenv("PSX_REPLAY_RECORD_AT")) h.record_at = std::atoll(v);
    if (const char *v = std::getenv("PSX_REPLAY_RECORD_FRAMES")) h.record_frames = std::atoll(v);
    // A replay named on the command line is a run of its own: it ends the
    // program with its result.
    h.exit_at_end = env_flag_exactly_one("PSX_REPLAY_EXIT_AT_END") || !g_replay_cli_path.empty();
    const char *verdict =
        !g_replay_cli_verdict.empty() ? g_replay_cli_verdict.c_str() : std::getenv("PSX_REPLAY_VERDICT");
    if (verdict && *verdict) replay_session_set_verdict_path(verdict);
    h.fast = g_replay_cli_fast || env_flag_exactly_one("PSX_REPLAY_FAST");
    h.record_boot = h.play_path                ? false
                    : g_launcher_record_replay ? true
                                               : env_flag_exactly_one("PSX_REPLAY_RECORD_BOOT");
    g_replay_scripted_record = h.record_path || env_flag_exactly_one("PSX_REPLAY_RECORD_BOOT");
  }
  const int64_t n = h.vblank++;
  s_replay_vblank = n;

  if (h.play_path) {
    const char *path = h.play_path;
    h.play_path = nullptr;
    if (!replay_session_play_file(path) && h.exit_at_end) exit_now(4, "replay_not_played");
  }
  if (h.record_path && n == h.record_at) {
    if (replay_session_record_to(h.record_path)) h.recording_path = h.record_path;
    else if (h.exit_at_end) exit_now(5, "replay_not_recorded");
  }
  if (n == 0 && h.record_boot) {
    const char *root = savestate_root_dir();
    std::string base = root && *root ? root : "";
    struct stat st;
    if (base.empty() || ::stat(base.c_str(), &st) != 0)
      base = savestate_dir() && *savestate_dir() ? savestate_dir() : "";
    if (base.empty()) base = ".";
    const std::string folder = base + "/replays";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string name = s_replay_game_title;
    if (name.empty()) name = s_replay_disc_serial;
    if (name.empty()) name = "replay";
    char path[1024];
    bool ok = false;
    if (!replay_session_boot_path(folder.c_str(), name.c_str(), std::time(nullptr), path, sizeof path)) {
      const char *text = "Replay not recorded: no free file name in the replays folder";
      std::printf("replay_osd: %s\n", text);
      std::fflush(stdout);
      host_osd_push(text, 2600);
    } else if (replay_session_record_power_on(path)) {
      h.boot_path = path;
      h.recording_path = path;
      ok = true;
    }
    if (!ok && h.exit_at_end) exit_now(5, "replay_not_recorded");
  }
  release_pin_if_idle();

  int supplied = -1;
  int s = replay_session_state();
  if (s != REPLAY_IDLE || h.prev_state != REPLAY_IDLE) {
    uint16_t word = 0xFFFF;
    uint8_t sticks[4];
    replay_live_p1(route_word, &word, sticks);
    uint16_t out_buttons = 0xFFFF;
    uint8_t out_sticks[4];
    if (replay_session_boundary(word, sticks, &out_buttons, out_sticks)) {
      g_replay_p1_buttons = out_buttons;
      std::memcpy(g_replay_p1_sticks, out_sticks, 4);
      // Port 1 takes the replay's pad through the pad setters (connected,
      // as a player's pad would be); port 2 is released.
      if (!sio_get_pad_connected(0)) sio_set_pad_connected(0, 1);
      sio_set_pad_state_slot(0, out_buttons);
      sio_set_pad_sticks(0, out_sticks[0], out_sticks[1], out_sticks[2], out_sticks[3]);
      sio_set_pad_state_slot(1, 0xFFFF);
      sio_set_pad_sticks(1, 0x80, 0x80, 0x80, 0x80);
      supplied = out_buttons;
      if ((h.record_path || !h.boot_path.empty()) && replay_session_state() == REPLAY_RECORDING &&
          h.record_frames > 0 && ++h.recorded_frames >= h.record_frames)
        replay_session_toggle_record();
    }
    s = replay_session_state();
    release_pin_if_idle();
    if (h.fast) {
      const bool playing = s == REPLAY_WAIT_LOAD || s == REPLAY_PLAYING;
      if (playing && h.saved_turbo < 0) {
        h.saved_turbo = g_manual_turbo_latched;
        g_manual_turbo_latched = 1;
      } else if (!playing && h.saved_turbo >= 0) {
        g_manual_turbo_latched = h.saved_turbo;
        h.saved_turbo = -1;
      }
    }
    if (s == REPLAY_IDLE && h.prev_state != REPLAY_IDLE && h.exit_at_end) {
      int status;
      if (h.prev_state == REPLAY_WAIT_LOAD || h.prev_state == REPLAY_PLAYING) {
        const int r = replay_session_last_result();
        status = r == REPLAY_RESULT_IN_SYNC ? 0 : r == REPLAY_RESULT_DIVERGED ? 3 : 4;
      } else {
        // The file of the recording that ended (a power-on recording keeps
        // its own name even when a record file is set) is there as a
        // regular file; nothing is opened.
        struct stat st;
        const std::string &file = h.recording_path;
        status = !file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 0 : 5;
      }
      exit_now(status, "replay_end");
    }
    h.prev_state = s;
  }
  return supplied;
}

extern "C" {

void replay_host_osd(const char *text, int ms) {
  std::printf("replay_osd: %s\n", text ? text : "");
  std::fflush(stdout);
  host_osd_push(text ? text : "", ms);
}

int replay_host_can_record(char *reason, size_t size) {
  auto no = [&](const char *text) {
    if (reason && size) std::snprintf(reason, size, "%s", text);
    return 0;
  };
  if (psx_netplay_active()) return no("netplay is active");
  if (input_route_session_recording()) return no("a route is recording");
  if (input_route_session_owns_ports() && !g_replay_scripted_record) return no("an input route is playing");
  if (sio_get_multitap() || g_offline_pad_count >= 3) return no("a multitap is attached");
  if (psx_selfcheck_enabled()) return no("a deterministic self-check owns input");
  if (!memcard_replay_supported()) return no("extended memory cards are not supported by this replay format");
  char slot[SAVESTATE_PATH_MAX];
  if (!savestate_slot_path(0, slot, sizeof slot)) return no("save states are not available for this game");
  if (psx_rewind_is_open()) return no("rewind is open");
  for (int port = 0; port < 2; ++port)
    if (sio_get_port_device(port) != 0) {
      if (reason && size) std::snprintf(reason, size, "port %d needs a pad or the keyboard", port + 1);
      return 0;
    }
  return 1;
}

int replay_host_identity(InputRouteInfo *out, char *error, size_t size) {
  std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
  return replay_identity_identity(out, psx_bios_hle_enabled(), psx_bios_hle_boot_skip_enabled(), error, size);
}

int replay_host_request_anchor(void) {
  const bool was = s_replay_overlay_pinned;
  if (!pin_overlay()) return 0;
  if (savestate_request_anchor()) return 1;
  if (!was && s_replay_overlay_pinned) {
    overlay_loader_tier_release(0);
    s_replay_overlay_pinned = false;
  }
  return 0;
}

int replay_host_take_anchor(uint8_t **data, size_t *size) { return savestate_take_anchor(data, size); }

int replay_host_load_anchor(const uint8_t *data, size_t size) {
  const bool was = s_replay_overlay_pinned;
  if (!pin_overlay()) return 0;
  if (savestate_request_load_blob_quiet(data, size)) return 1;
  if (!was && s_replay_overlay_pinned) {
    overlay_loader_tier_release(0);
    s_replay_overlay_pinned = false;
  }
  return 0;
}

int replay_host_take_load_result(void) {
  if (savestate_take_load_completed()) return 1;
  if (savestate_take_load_failed()) return -1;
  return 0;
}

void replay_host_settings_capture(char *text, size_t size) {
  if (!text || !size) return;
  std::snprintf(text, size,
                "cd_speed=%d\ncd_instant_rate=%d\nturbo_loads=%d\nturbo_load_wall=%d\np1_connected=%d\n"
                "p1_config_capable=%d\nmods=%s\ncd_game_speed=%d\nauto_skip_fmv=%d\nidle_skip=%d\np1_analog=%d\n"
                "p2_connected=%d\np2_config_capable=%d\np2_analog=%d\ngame_entry_low_ram=kept\nlow_ram_stores=all\n"
                "ports_swapped=%d\n",
                cdrom_get_speed(), cdrom_get_instant_rate(), g_turbo_loads_enabled ? 1 : 0,
                int(g_turbo_load_wall_multiplier), sio_get_pad_connected(0) ? 1 : 0,
                sio_get_pad_config_capable(0) ? 1 : 0, replay_mods_fingerprint().c_str(), cdrom_get_game_speed(),
                g_auto_skip_fmv ? 1 : 0, psx_idle_skip_is_enabled() ? 1 : 0, sio_get_pad_analog(0) ? 1 : 0,
                sio_get_pad_connected(1) ? 1 : 0, sio_get_pad_config_capable(1) ? 1 : 0, sio_get_pad_analog(1) ? 1 : 0,
                g_controller_ports_swapped ? 1 : 0);
}

void replay_host_settings_apply(const char *text, char *differences, size_t size) {
  char saved[REPLAY_SETTINGS_MAX + 1];
  replay_host_settings_capture(saved, sizeof saved);
  s_replay_saved_settings = saved;
  s_replay_saved_settings_set = true;
  memory_set_low_ram_view_old(1);
  replay_settings_apply_text(text, differences, size);
}

void replay_host_settings_restore(void) {
  replay_settings_apply_text(s_replay_saved_settings_set ? s_replay_saved_settings.c_str() : "", nullptr, 0);
}

int replay_host_thumb(uint32_t *pixels) {
  if (!pixels) return 0;
  savestate_render_thumb(pixels);
  return 1;
}

const char *replay_host_game_title(void) { return s_replay_game_title.c_str(); }

int replay_host_frame_rate(void) { return gpu_video_standard_is_pal() ? 50 : 60; }

const uint8_t *replay_host_ram(void) {
  if (s_ram_source_set) return s_ram_source ? s_ram_source() : nullptr;
  const uint8_t *ram = memory_get_ram_ptr();
  const uint8_t *low = memory_low_ram_view();
  if (!ram || !low || low == ram || std::memcmp(low, ram, 16) == 0) return ram;
  static std::unique_ptr<uint8_t[]> copy;
  static uint32_t copy_bytes = 0;
  const uint32_t bytes = memory_get_ram_bytes();
  if (!copy || copy_bytes != bytes) {
    copy.reset(new (std::nothrow) uint8_t[bytes]);
    copy_bytes = copy ? bytes : 0;
    if (!copy) return ram;
  }
  std::memcpy(copy.get(), ram, bytes);
  std::memcpy(copy.get(), low, 16);
  return copy.get();
}

uint64_t replay_host_cycle(void) { return psx_cycle_count; }

int replay_host_state_digest(uint32_t out[4]) {
  if (!s_replay_cpu || !out || env_flag_starts_with_one("PSX_REPLAY_NO_DIGESTS")) return 0;
  if (s_digest_parts < 0) s_digest_parts = env_flag_starts_with_one("PSX_REPLAY_DIGEST_PARTS") ? 1 : 0;
  using clock = std::chrono::steady_clock;
  auto us = [](clock::time_point a, clock::time_point b) {
    return (long long)std::chrono::duration_cast<std::chrono::microseconds>(b - a).count();
  };
  const auto t0 = clock::now();
  uint32_t parts[NETPLAY_CORE_PARTS];
  netplay_core_digest_parts(s_replay_cpu, parts);
  out[0] = parts[NETPLAY_CORE_CORE];
  if (s_digest_parts)
    std::printf("replay_digest_parts: cpu=%08x clock_irq=%08x timers=%08x ram=%08x dirty=%08x pc=%08x\n",
                parts[NETPLAY_CORE_CPU], parts[NETPLAY_CORE_CLK], parts[NETPLAY_CORE_TIM], parts[NETPLAY_CORE_RAM],
                parts[NETPLAY_CORE_DIRTY], s_replay_cpu->pc);
  const auto t1 = clock::now();
  out[1] = netplay_av_digest();
  const auto t2 = clock::now();
  out[2] = netplay_aux_digest();
  const auto t3 = clock::now();
  out[3] = netplay_baseline_ext_digest();
  const auto t4 = clock::now();
  if (s_digest_parts) {
    std::printf("replay_digest_us: core=%lld av=%lld aux=%lld ext=%lld\n", us(t0, t1), us(t1, t2), us(t2, t3),
                us(t3, t4));
    std::fflush(stdout);
  }
  return 1;
}

int replay_host_slot_base(char *folder, size_t folder_size, char *stem, size_t stem_size) {
  char path[SAVESTATE_PATH_MAX];
  if (!savestate_slot_path(0, path, sizeof path)) return 0;
  const char *slash = std::strrchr(path, '/');
  const char *back = std::strrchr(path, '\\');
  if (back && (!slash || back > slash)) slash = back;
  const std::string dir = slash ? std::string(path, size_t(slash - path)) : ".";
  const std::string file = slash ? slash + 1 : path;
  const size_t at = file.rfind("_slot");
  if (at == std::string::npos || file.compare(0, 6, "state_") != 0 || at < 6) return 0;
  const std::string base = "replay_" + file.substr(6, at - 6);
  if (folder && folder_size) std::snprintf(folder, folder_size, "%s", dir.empty() ? "." : dir.c_str());
  if (stem && stem_size) std::snprintf(stem, stem_size, "%s", base.c_str());
  return 1;
}

const char *replay_host_export_dir(void) {
  static char buffer[1024];
  const char *root = savestate_root_dir();
  const char *dir = savestate_dir();
  const char *base = root && *root ? root : dir && *dir ? dir : ".";
  std::snprintf(buffer, sizeof buffer, "%s/replays", base);
  return buffer;
}

const char *replay_host_disc_serial(void) {
  return s_replay_disc_serial.empty() ? "replay" : s_replay_disc_serial.c_str();
}

int replay_host_at_power_on(void) {
  if (s_load_slot_set < 0) s_load_slot_set = std::getenv("PSX_LOAD_SLOT") ? 1 : 0;
  return s_replay_vblank == 0 && !s_load_slot_set;
}

void replay_host_power_on_begin(void) { (void)pin_overlay(); }

int replay_host_cards_capture(uint8_t *images, uint32_t *mask) {
  if (!images || !mask) return 0;
  *mask = 0;
  for (int c = 0; c < 2; ++c)
    if (memcard_export_raw(c, images + size_t(c) * REPLAY_CARD_BYTES) == 0) *mask |= 1u << c;
  return 1;
}

int replay_host_cards_install(const uint8_t *images, uint32_t mask) {
  return memcard_replay_begin(images, mask) == 0 ? 1 : 0;
}

void replay_host_cards_restore(void) { memcard_replay_end(); }

void replay_host_product(char *text, size_t size) {
  if (!text || !size) return;
  std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
  replay_product_hash_locked();
  std::string t;
  if (!s_replay_exe_sha256.empty()) t += "exe_sha256=" + s_replay_exe_sha256 + "\n";
  char line[64];
  std::snprintf(line, sizeof line, "codegen=%08x\n", overlay_loader_codegen_hash());
  t += line;
  if (s_replay_bios_crc_ok) {
    std::snprintf(line, sizeof line, "bios_crc32=%08x\n", s_replay_bios_crc32);
    t += line;
  }
  const int backend = gr_backend();
  t += std::string("renderer=") + (backend == 2 ? "vulkan" : backend == 1 ? "opengl" : "software") + "\n";
  t += "platform=linux-x64\n";
  const char *seed = std::getenv("PSX_REPLAY_TEST_INPUT_SEED");
  if (seed && *seed && g_replay_scripted_record) {
    std::snprintf(line, sizeof line, "input_seed=%lu\n", std::strtoul(seed, nullptr, 10));
    t += line;
  }
  std::snprintf(text, size, "%s", t.c_str());
}

}  // extern "C"

namespace KelvantorV4::replay_host_test {
void set_vblank(int64_t vblank) { s_replay_vblank = vblank; }
void reset_switches() { s_load_slot_set = s_no_pin = s_digest_parts = -1; }
void set_fingerprint_source(std::string (*source)()) { s_fingerprint_source = source; }
void set_ram_source(bool set, const uint8_t *(*source)()) {
  s_ram_source_set = set;
  s_ram_source = source;
}
}  // namespace KelvantorV4::replay_host_test
