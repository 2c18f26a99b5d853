// Netplay pad figures: one seat's capture from a virtual gamepad (target at
// most 5 us) and the pad <-> input-history frame round trip (target at least
// 10 M/s), and the software authority under dual raster: ms per frame of
// the scene disc at scale 3 on llvmpipe beside OpenGL alone (target: at most
// 3 ms more). The match figures: the session's queries without a match
// (target at most 50 ns), and two real programs in delay-mode lockstep over
// loopback through a counting relay and two programs alone, all four at once
// on the pad_mixer disc, each in its steady state: ticks per second (target
// at least 80 % of one program's), the CPU per tick a seat spends on
// netplay (pump, admission, staging, commit digest; target at most 8 % of a
// 16.7 ms frame; time blocked waiting for the peer is not CPU time), taken
// from a call-graph profile of one seat's steady state, and the bytes on the
// wire each way at 60 ticks per second; one record of the diagnostics file
// (target at most 20 us). The coordinated saves: two
// programs on the card-writing pad_mixer, the host's card 1 formatted and
// the guest without one, from the guest's barrier to its first tick with
// the cards moved (target at most 300 ms), and a load of a slot from the
// host's request to resumed lockstep, with both holding the bytes (target
// at most 200 ms) and with the guest lacking them (target at most 2 s).
// Prints the figures and ends; leaves no files.
#include <SDL3/SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_gl.h"
#include "bench_spawn.h"
#include "core/file_io.h"
#include "devices/memcard.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/netplay_capture.h"
#include "host/netplay_sw_gpu.h"
#include "host/player_devices.h"
#include "host/present_gl.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "net/input_hist.h"
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_diag.h"
#include "netplay/netplay_session_pads.h"
#include "render_gl/gl_renderer.h"
#include "support/child_process.h"
#include "support/machine_harness.h"
#include "support/virtual_gamepad.h"
#include "tests/debug/debug_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void bench_round_trip() {
  constexpr int kRounds = 20'000'000;
  PsxNetPad pad{0xFFBF, {0x10, 0xF0, 0x33, 0xCC}, 1, 1};
  tnet_pad_frame frame{};
  uint32_t sink = 0;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    pad.sticks[0] = static_cast<uint8_t>(i);
    netplay_ih_pad_to_frame(&pad, static_cast<uint32_t>(i), 0, &frame);
    PsxNetPad back;
    netplay_ih_frame_to_pad(&frame, &back);
    sink += back.sticks[0] + back.buttons;
  }
  const double s = seconds_since(t0);
  std::printf("pad-frame round trip: %.1f M/s (target >= 10 M/s) [%u]\n", kRounds / s / 1e6, sink & 1);
}

void bench_capture() {
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
    std::printf("seat capture: no gamepad subsystem (%s), not measured (target <= 5 us)\n", SDL_GetError());
    return;
  }
  const SDL_JoystickID id = attach_virtual_gamepad("Kelvantor Bench Pad");
  if (!id) {
    std::printf("seat capture: no virtual gamepad (%s), not measured (target <= 5 us)\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    return;
  }
  g_players[0].source = PlayerInput::Gamepad;
  g_players[0].pad_mode = 1;
  refresh_player_devices();
  constexpr int kRounds = 200'000;
  uint32_t sink = 0;
  PsxNetPad out;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    capture_local_human_pad(&out);
    sink += out.buttons;
  }
  const double s = seconds_since(t0);
  std::printf("seat capture (analog gamepad): %.2f us (target <= 5 us) [%u]\n", s / kRounds * 1e6, sink & 1);
  close_player(g_players[0]);
  SDL_DetachVirtualJoystick(id);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

// Milliseconds per frame of the scene disc with OpenGL at scale 3 presenting
// every frame from its own surface; `dual` makes the netplay switch first, so
// the software rasterizer owns VRAM and OpenGL draws for display only.
// Negative when the disc does not reach its drawing loop.
double scene_ms_per_frame(SDL_Window *window, bool dual) {
  constexpr int kWarmFrames = 10, kFrames = 120;
  using kelvantor::test::MachineHarness;
  MachineHarness m(kelvantor::test::test_disc_image("machine_scene"));
  gr_use_table(&GL_BACKEND, 1);
  gr_init(gpu_get_vram());
  // The scale is asked before the surfaces are made, as a session does.
  g_video_scale = 3;
  gr_set_scale(3);
  double ms = -1;
  if (gl_renderer_init_context(window)) {
    g_gl_active = 1;
    g_gl_fbo_present = 0;
    if (dual) psx_frontend_netplay_force_sw_gpu();
    m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, 200 * 564480ull);
    std::vector<uint32_t> staging(1024 * 512);
    const auto frame = [&] {
      const bool ended = m.run_frames(1).ended;
      GpuDisplayInfo d{};
      gpu_get_display_info(&d);
      if (!d.depth24 && !d.disabled) host_present_gl_visible(d, d.height, staging.data());
      return !ended;
    };
    bool ok = m.mailbox().has_value();
    for (int i = 0; ok && i < kWarmFrames; ++i) ok = frame();
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; ok && i < kFrames; ++i) ok = frame();
    if (ok) ms = seconds_since(t0) * 1e3 / kFrames;
  }
  gl_renderer_shutdown();
  gr_use_table(nullptr, 0);
  g_gl_active = 0;
  netplay_sw_gpu_reset();
  sw_set_faithful_authority(0);
  return ms;
}

void bench_dual_raster() {
  kelvantor::bench::GlBenchWindow window;
  if (!window.open("kelvantor_bench_netplay")) {
    std::printf("dual raster: no OpenGL window, not measured (target <= +3 ms/frame)\n");
    return;
  }
  const double alone = scene_ms_per_frame(window.window(), false);
  const double dual = scene_ms_per_frame(window.window(), true);
  if (alone < 0 || dual < 0) {
    std::printf("dual raster: the scene disc did not run, not measured (target <= +3 ms/frame)\n");
    return;
  }
  std::printf(
      "scene disc at scale 3 on llvmpipe: OpenGL alone %.2f ms/frame, dual raster %.2f ms/frame "
      "(+%.2f ms, target <= +3 ms)\n",
      alone, dual, dual - alone);
}

// The queries the machine asks every instruction block or frame, without a
// match: nanoseconds a call.
void bench_queries() {
  constexpr int kRounds = 20'000'000;
  uint32_t sink = 0;
  unsigned x, y, w, h;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    sink += uint32_t(psx_netplay_active()) + psx_netplay_sim_tick() + uint32_t(psx_netplay_is_resimulating()) +
            uint32_t(psx_netplay_local_port()) + uint32_t(psx_netplay_rb_tip_holding()) +
            uint32_t(psx_netplay_local_view(320, 240, &x, &y, &w, &h));
  }
  const double ns = seconds_since(t0) / kRounds / 6 * 1e9;
  std::printf("queries without a match: %.1f ns a call (target <= 50 ns) [%u]\n", ns, sink & 1);
}

// One record of the diagnostics file: a status line built from a full
// statistics record and written to a file (target at most 20 us).
void bench_diag_record() {
  constexpr int kRounds = 200'000;
  std::FILE *file = std::tmpfile();
  if (!file) {
    std::printf("diagnostics record: no temporary file\n");
    return;
  }
  std::setvbuf(file, nullptr, _IOLBF, 4096);
  NpDiagMatch m;
  m.transport = "ice";
  m.single_ice = true;
  m.slot = 1;
  tnet_session_stats st{};
  st.running = 1;
  st.ice_state = 4;
  std::snprintf(st.ice_path, sizeof st.ice_path, "srflx");
  std::snprintf(st.ice_local, sizeof st.ice_local, "192.168.1.20:51234 typ srflx raddr 10.0.0.2");
  std::snprintf(st.ice_remote, sizeof st.ice_remote, "203.0.113.9:40000 typ srflx raddr 10.1.0.5");
  std::string line;
  line.reserve(1024);
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    st.sim_tick = uint32_t(i);
    st.rx_count = uint32_t(i * 2);
    line.clear();
    np_diag_status_line(m, st, uint64_t(i), line);
    std::fwrite(line.data(), 1, line.size(), file);
  }
  const double us = seconds_since(t0) / kRounds * 1e6;
  std::fclose(file);
  std::printf("diagnostics record: %.2f us a line of %zu bytes (target <= 20 us)\n", us, line.size());
}

// A UDP relay on loopback between two seats that counts what passes each
// way: seat s names end[s] as its peer, and what reaches end[s] goes out of
// the other end to the other seat. Bytes count the UDP and IPv4 headers (28
// a datagram).
struct CountingRelay {
  int end[2] = {-1, -1};
  sockaddr_in seat[2]{};
  uint64_t bytes[2] = {}, datagrams[2] = {};  // [0] seat 0 to seat 1, [1] back
  std::atomic<bool> stop{false};
  std::thread thread;

  bool open(const int seat_port[2]) {
    for (int i = 0; i < 2; ++i) {
      end[i] = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (end[i] < 0 || ::bind(end[i], reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
      seat[i] = a;
      seat[i].sin_port = htons(uint16_t(seat_port[i]));
    }
    thread = std::thread([this] { run(); });
    return true;
  }
  int port(int i) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(end[i], reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
  }
  void run() {
    char buf[2048];
    while (!stop.load()) {
      pollfd p[2] = {{end[0], POLLIN, 0}, {end[1], POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const ssize_t n = ::recv(end[i], buf, sizeof buf, 0);
        if (n <= 0) continue;
        bytes[i] += uint64_t(n) + 28;
        ++datagrams[i];
        ::sendto(end[1 - i], buf, size_t(n), 0, reinterpret_cast<const sockaddr *>(&seat[1 - i]), sizeof seat[1 - i]);
      }
    }
  }
  ~CountingRelay() {
    stop = true;
    if (thread.joinable()) thread.join();
    for (int fd : end)
      if (fd >= 0) ::close(fd);
  }
};

int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// CPU seconds a child used, read from its process record once it has ended
// and before it is reaped (waitid leaves it waiting); -1 when it did not end
// within `limit`.
double ended_child_cpu_seconds(pid_t pid, std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) return -1;
    if (info.si_pid == pid) break;
    if (Clock::now() >= end) return -1;
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 5);
  }
  // A /proc file reports no size: read it as a stream.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return -1;
  // Fields after the command's closing parenthesis: state is the 3rd field
  // of the line, utime and stime the 14th and 15th.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long user = 0, sys = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) sys = std::stoull(field);
  }
  return double(user + sys) / double(::sysconf(_SC_CLK_TCK));
}

// The frames a run reached: its "bios phase" line at the end, else 0.
uint32_t frames_reached(const std::string &log) {
  std::smatch m;
  static const std::regex re("bios phase: end=[a-z_]+ frame=([0-9]+)");
  return std::regex_search(log, m, re) ? uint32_t(std::stoul(m[1].str())) : 0;
}

// The share of a profile's samples spent in the session layer's and the
// network library's calls (pump, admission, staging, commit digest and
// what they call), read from `perf script` over the recorded call chains;
// -1 when the profile cannot be read.
double netplay_sample_share(const std::filesystem::path &profile, const std::filesystem::path &work) {
  using kelvantor::test::ChildOptions;
  using kelvantor::test::ChildProcess;
  if (!std::filesystem::exists(profile)) return -1;
  ChildOptions o;
  o.stdout_path = work / "profile.txt";
  ChildProcess script({"perf", "script", "-i", profile.string(), "-F", "ip,sym"}, o);
  if (script.wait_exit(std::chrono::minutes(5)) != 0) return -1;
  std::ifstream in(o.stdout_path);
  static const char *const kPrefixes[] = {"tnet_", "np_", "netplay_", "psx_netplay_", "psx_svc_netplay_"};
  uint64_t samples = 0, netplay = 0;
  bool in_sample = false, hit = false;
  const auto close_sample = [&] {
    if (in_sample) ++samples, netplay += hit ? 1 : 0;
    in_sample = hit = false;
  };
  std::string line;
  while (std::getline(in, line)) {
    // A sample is its frames, one a line ("<address> <symbol>"), between
    // blank lines.
    const size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) {
      close_sample();
      continue;
    }
    in_sample = true;
    const size_t gap = line.find(' ', at);
    if (gap == std::string::npos) continue;
    const std::string_view symbol = std::string_view(line).substr(gap + 1);
    for (const char *prefix : kPrefixes) hit = hit || symbol.starts_with(prefix);
  }
  close_sample();
  return samples >= 100 ? double(netplay) / double(samples) : -1;
}

struct ProgramRuns {
  uint32_t frames[4] = {};  // the match's two seats, then the two programs alone
  double cpu[4] = {};
  bool armed = false;
  uint64_t bytes[2] = {}, datagrams[2] = {};  // on the wire
};

// Four programs on the pad_mixer disc for `ms` milliseconds each, headless,
// pads scripted, all at once: a match of two through a counting relay and two
// programs alone, so every figure is taken under the same load of the
// machine. A match has idle skipping off and a pad in both ports; so do the
// programs alone (an empty port costs the guest's pad reads a timeout).
// With `profile`, seat 0 runs under `perf record` sampling call chains from
// `profile_after_ms` on (its CPU is then perf's).
ProgramRuns run_programs(const std::filesystem::path &build, const std::filesystem::path &work, int ms,
                         const std::filesystem::path &profile = {}, int profile_after_ms = 0) {
  using kelvantor::test::ChildOptions;
  using kelvantor::test::ChildProcess;
  ProgramRuns out;
  const int port[2] = {free_udp_port(), free_udp_port()};
  CountingRelay relay;
  if (!relay.open(port)) return out;
  std::vector<std::unique_ptr<ChildProcess>> child;
  const auto home_of = [&](int c) {
    return work / ("program" + std::to_string(c) + "_" + std::to_string(ms) + (profile.empty() ? "" : "_profiled"));
  };
  for (int c = 0; c < 4; ++c) {
    const bool match = c < 2;
    const int seat = c % 2;
    const std::filesystem::path home = home_of(c);
    std::filesystem::create_directories(home / "cards");
    const std::string exe = bench_program_in(build / "kelvantor", home, {"bios"});
    ChildOptions o;
    o.cwd = home;
    o.stdout_path = home / "stdout.txt";
    o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TNET_", "LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY"};
    o.set_env = {{"SDL_VIDEO_DRIVER", "dummy"},
                 {"SDL_AUDIO_DRIVER", "dummy"},
                 {"PSX_NO_LAUNCHER", "1"},
                 {"PSX_EXIT_AFTER_MS", std::to_string(ms)},
                 {"PSX_NET_TEST_INPUT_SEED", std::to_string(61 + seat)},
                 {"PSX_IDLE_SKIP", "0"}};
    if (!match) o.set_env["PSX_HOLD_PADS"] = "ffff,ffff";
    std::vector<std::string> argv = {exe,
                                     "--headless",
                                     "--bios",
                                     (home / "bios/openbios.bin").string(),
                                     "--disc",
                                     kelvantor::test::test_disc_image("pad_mixer"),
                                     "--memcard-dir",
                                     (home / "cards").string()};
    if (c == 0 && !profile.empty()) {
      const std::vector<std::string> perf = {"perf",
                                             "record",
                                             "-q",
                                             "--call-graph",
                                             "dwarf,16384",
                                             "-F",
                                             "499",
                                             "-D",
                                             std::to_string(profile_after_ms),
                                             "-o",
                                             profile.string(),
                                             "--"};
      argv.insert(argv.begin(), perf.begin(), perf.end());
    }
    if (match) {
      const std::vector<std::string> net = {"--netplay",
                                            "--net-slot",
                                            std::to_string(seat),
                                            "--net-bind",
                                            "127.0.0.1:" + std::to_string(port[seat]),
                                            "--net-peer",
                                            "127.0.0.1:" + std::to_string(relay.port(seat))};
      argv.insert(argv.end(), net.begin(), net.end());
    }
    child.push_back(std::make_unique<ChildProcess>(argv, o));
  }
  std::vector<std::thread> waits;
  for (int c = 0; c < 4; ++c)
    waits.emplace_back([&, c] {
      const std::chrono::milliseconds limit(ms + 60000);
      out.cpu[c] = ended_child_cpu_seconds(child[size_t(c)]->pid(), limit);
      child[size_t(c)]->wait_exit(limit);
    });
  for (auto &t : waits) t.join();
  out.armed = true;
  for (int c = 0; c < 4; ++c) {
    std::string log = child[size_t(c)]->err(), text;
    if (file_read_whole((home_of(c) / "stdout.txt").string(), text, 64u << 20) == FileRead::ok) log += text;
    out.frames[c] = out.cpu[c] >= 0 ? frames_reached(log) : 0;
    if (c < 2) out.armed = out.armed && log.find("netplay lockstep armed") != std::string::npos;
  }
  relay.stop = true;
  if (relay.thread.joinable()) relay.thread.join();
  for (int dir = 0; dir < 2; ++dir) {
    out.bytes[dir] = relay.bytes[dir];
    out.datagrams[dir] = relay.datagrams[dir];
  }
  return out;
}

// Every figure of the match is the difference between a long and a short
// run of the same kind, so start-up, the link's handshake and the first
// frames drop out and only the steady state counts: frames (or ticks), CPU
// seconds and bytes over the extra seconds.
void bench_match() {
  namespace fs = std::filesystem;
  constexpr int kShortMs = 4000, kLongMs = 12000;
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  if (kelvantor::test::test_disc_image("pad_mixer").empty() || !fs::exists(build / "kelvantor")) {
    std::printf("match figures: the program or the pad_mixer disc is not built, not measured\n");
    return;
  }
  BenchWorkFolder work("kv_netplay_bench_");
  const ProgramRuns run[2] = {run_programs(build, work.path, kShortMs), run_programs(build, work.path, kLongMs)};
  // A third long run profiles seat 0 after the short run's length, so only
  // its steady state is sampled; the profiler slows that seat, so the rates,
  // CPU and bytes come from the two runs above.
  const fs::path profile = work.path / "seat0.perf";
  run_programs(build, work.path, kLongMs, profile, kShortMs);
  // Frames of both programs alone; ticks of the match (the slower seat's).
  uint32_t alone_frames[2], ticks[2];
  double seat_cpu[2];
  bool finished = true;
  for (int r = 0; r < 2; ++r) {
    alone_frames[r] = run[r].frames[2] + run[r].frames[3];
    ticks[r] = std::min(run[r].frames[0], run[r].frames[1]);
    seat_cpu[r] = run[r].cpu[0] + run[r].cpu[1];
    finished = finished && run[r].frames[2] && run[r].frames[3] && ticks[r] && run[r].armed;
  }
  if (!finished || alone_frames[1] <= alone_frames[0] || ticks[1] <= ticks[0]) {
    std::printf(
        "match figures: a run did not finish or did not move on (alone %u+%u then %u+%u frames, match %u "
        "then %u ticks%s), not measured\n",
        run[0].frames[2], run[0].frames[3], run[1].frames[2], run[1].frames[3], ticks[0], ticks[1],
        run[0].armed && run[1].armed ? "" : ", lockstep not armed");
    return;
  }
  const double secs = (kLongMs - kShortMs) / 1000.0;
  const double frames = alone_frames[1] - alone_frames[0], steps = ticks[1] - ticks[0];
  const double solo_rate = frames / 2 / secs, pair_rate = steps / secs;
  std::printf(
      "two programs in lockstep: %.0f ticks/s, one alone beside them: %.0f frames/s (%.0f %%, "
      "target >= 80 %%)\n",
      pair_rate, solo_rate, 100.0 * pair_rate / solo_rate);
  const double seat_us = (seat_cpu[1] - seat_cpu[0]) / 2 / steps * 1e6;
  const double share = netplay_sample_share(profile, work.path);
  if (share < 0)
    std::printf(
        "netplay work per delay-mode tick: no call-graph profile of a seat (perf record), not measured "
        "(target <= 8 %% of a 16.7 ms frame)\n");
  else
    std::printf(
        "netplay work per delay-mode tick: %.0f us of a seat's %.0f us (%.1f %% of its CPU; %.1f %% of a "
        "16.7 ms frame, target <= 8 %%)\n",
        seat_us * share, seat_us, 100.0 * share, 100.0 * seat_us * share / 16683.0);
  for (int dir = 0; dir < 2; ++dir)
    std::printf("  bytes on the wire %s at 60 ticks/s: %.0f B/s (%.2f datagrams a tick)\n",
                dir == 0 ? "seat 0 to seat 1" : "seat 1 to seat 0",
                double(run[1].bytes[dir] - run[0].bytes[dir]) / steps * 60.0,
                double(run[1].datagrams[dir] - run[0].datagrams[dir]) / steps);
}

// Milliseconds until `path` holds `text` `times` times (polled each
// millisecond); -1 when it does not within `limit`.
double ms_until_text(const std::filesystem::path &path, const std::string &text, int times,
                     std::chrono::milliseconds limit, Clock::time_point t0) {
  const Clock::time_point end = Clock::now() + limit;
  while (Clock::now() < end) {
    std::string log;
    if (file_read_whole(path.string(), log, 64u << 20) == FileRead::ok) {
      int n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
      if (n >= times) return seconds_since(t0) * 1000.0;
    }
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 1);
  }
  return -1;
}

// The slot file whose name ends in `suffix` under `root`, in the guest's
// netplay sandbox or outside it.
std::filesystem::path slot_file_under(const std::filesystem::path &root, const std::string &suffix, bool sandbox) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    if (p.size() > suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        (p.find("/netplay/") != std::string::npos) == sandbox)
      return it->path();
  }
  return {};
}

void bench_coordinated_load() {
  namespace fs = std::filesystem;
  using kelvantor::test::ChildOptions;
  using kelvantor::test::ChildProcess;
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const std::string disc = kelvantor::test::test_disc_image("pad_mixer_card");
  if (disc.empty() || !fs::exists(build / "kelvantor")) {
    std::printf("coordinated loads: the program or the pad_mixer_card disc is not built, not measured\n");
    return;
  }
  BenchWorkFolder work("kv_netplay_load_bench_");
  int holder = -1;
  const int debug_port = kelvantor::debugtest::occupy_free_port(&holder);
  ::close(holder);
  const int port[2] = {free_udp_port(), free_udp_port()};
  std::unique_ptr<ChildProcess> seat[2];
  fs::path out[2];
  const auto limit = std::chrono::seconds(60);
  for (int s = 0; s < 2; ++s) {
    const fs::path home = work.path / ("seat" + std::to_string(s));
    fs::create_directories(home / "cards");
    std::ofstream(home / "game.toml") << "[game]\nname = \"Pad Mixer\"\nexe = \"MIXER.EXE\"\n"
                                         "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                         "text_size = \"0x8000\"\nstack_base = \"0x801FFFF0\"\n\n"
                                         "[recompiler]\nseeds = \"seeds.txt\"\n";
    if (s == 0) {
      std::vector<uint8_t> card(131072);
      memcard_format(card.data());
      for (size_t i = 0; i < 8192; ++i) card[8192 + i] = uint8_t(i * 37 + 11);
      std::ofstream(home / "cards" / "card1.mcd", std::ios::binary)
          .write(reinterpret_cast<const char *>(card.data()), std::streamsize(card.size()));
    }
    const std::string exe = bench_program_in(build / "kelvantor", home, {"bios"});
    ChildOptions o;
    o.cwd = home;
    o.stdout_path = out[s] = home / "stdout.txt";
    o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TNET_", "LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY"};
    o.set_env = {{"SDL_VIDEO_DRIVER", "dummy"},      {"SDL_AUDIO_DRIVER", "dummy"},
                 {"PSX_NO_LAUNCHER", "1"},           {"PSX_HLE_SCHEDULER", "1"},
                 {"PSX_EXIT_AFTER_MS", "60000"},     {"PSX_NET_TEST_INPUT_SEED", std::to_string(61 + s)}};
    const std::vector<std::string> argv = {exe,
                                           "--headless",
                                           "--bios",
                                           (home / "bios/openbios.bin").string(),
                                           "--disc",
                                           disc,
                                           "--memcard-dir",
                                           (home / "cards").string(),
                                           "--netplay",
                                           "--net-slot",
                                           std::to_string(s),
                                           "--net-bind",
                                           "127.0.0.1:" + std::to_string(port[s]),
                                           "--net-peer",
                                           "127.0.0.1:" + std::to_string(port[1 - s]),
                                           "--debug-port",
                                           s == 0 ? std::to_string(debug_port) : "0"};
    // The host waits at its barrier before the guest starts, so the guest's
    // wait is the link's handshake and the cards.
    if (s == 1 && ms_until_text(out[0], "netplay waiting for peer START", 1, limit, Clock::now()) < 0) break;
    seat[s] = std::make_unique<ChildProcess>(argv, o);
  }
  const auto stop = [&] {
    for (auto &c : seat)
      if (c) c->stop(SIGTERM, std::chrono::seconds(30));
  };
  if (!seat[1]) {
    std::printf("coordinated loads: the host never reached its barrier, not measured\n");
    stop();
    return;
  }
  const double waiting = ms_until_text(out[1], "netplay waiting for peer START", 1, limit, Clock::now());
  const Clock::time_point barrier = Clock::now();
  const double armed = ms_until_text(out[1], "netplay lockstep armed", 1, limit, barrier);
  std::string guest_log;
  (void)file_read_whole(out[1].string(), guest_log, 64u << 20);
  if (waiting < 0 || armed < 0) {
    std::printf("coordinated loads: the match did not start, not measured\n");
    stop();
    return;
  }
  std::printf("card synchronisation at match start (host's card moved to the guest): %.0f ms from the guest's "
              "barrier to tick 0 (target <= 300 ms)\n",
              armed);
  // A coordinated save, so both hold slot 3.
  const std::string save = "{\"id\":1,\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":3}\n";
  const std::string load = "{\"id\":2,\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":3}\n";
  ms_until_text(out[1], "netplay lockstep armed", 1, limit, Clock::now());
  kelvantor::debugtest::debug_send(debug_port, save);
  if (ms_until_text(out[0], "netplay save slot=3 — hashes match, skip transfer", 1, limit, Clock::now()) < 0) {
    std::printf("coordinated loads: the save did not complete, not measured\n");
    stop();
    return;
  }
  const fs::path host_slot = slot_file_under(work.path / "seat0", "_slot03.pst", false);
  std::error_code ec;
  const uintmax_t bytes = host_slot.empty() ? 0 : fs::file_size(host_slot, ec);
  const char *resumed = "netplay load slot=3 — peer ready, resuming lockstep";
  Clock::time_point t0 = Clock::now();
  kelvantor::debugtest::debug_send(debug_port, load);
  const double matched = ms_until_text(out[0], resumed, 1, limit, t0);
  const fs::path guest_slot = slot_file_under(work.path / "seat1", "_slot03.pst", true);
  double moved = -1;
  if (matched >= 0 && !guest_slot.empty() && fs::remove(guest_slot, ec)) {
    t0 = Clock::now();
    kelvantor::debugtest::debug_send(debug_port, load);
    moved = ms_until_text(out[0], resumed, 2, limit, t0);
  }
  stop();
  if (matched < 0) {
    std::printf("coordinated loads: the load did not resume lockstep, not measured\n");
    return;
  }
  std::printf("coordinated load of a %.2f MiB slot, request to resumed lockstep: %.0f ms with matching hashes "
              "(target <= 200 ms)\n",
              double(bytes) / 1048576.0, matched);
  if (moved < 0)
    std::printf("coordinated load with a transfer: did not resume lockstep, not measured (target <= 2 s)\n");
  else
    std::printf("coordinated load with a transfer of the slot to the guest: %.0f ms (target <= 2000 ms)\n", moved);
}

}  // namespace

int main() {
  bench_round_trip();
  bench_capture();
  bench_dual_raster();
  bench_queries();
  bench_diag_record();
  bench_match();
  bench_coordinated_load();
  return 0;
}
