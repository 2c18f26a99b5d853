// The real program's sound through a real sound server: the test starts its
// own PulseAudio server as a plain process (a null sink, a socket in a temp
// folder, no system daemon), records the sink's monitor with parec while the
// program plays the tone guest through SDL's pulseaudio driver, and checks the
// recording: the guest's 787.5 Hz square wave at its frequency, at its level,
// without long gaps. The server and the recorder are stopped by their pids.
// The exact-sample checks use SDL's disk driver (further down).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/own_program.h"
#include "support/temp_path.h"
#include "support/tone_recording.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::ChildProcess;

const fs::path kBuild = KELVANTOR_BINARY_DIR;
constexpr int kRate = 48000;
constexpr int kDiskRate = 44100;
constexpr double kToneHz = 44100.0 / 56.0;  // 56 samples a period at pitch 0x1000

using kelvantor::test::measure_tone;
using kelvantor::test::poll_until;
using kelvantor::test::ToneFigures;

// Starts the real program on the tone disc with `env` (on top of the display
// and launcher settings) and waits for the guest's "tone: on" line.
void start_tone_program(std::unique_ptr<ChildProcess> &program, const fs::path &root, const std::string &display,
                        std::map<std::string, std::string> env) {
  env.insert({{"DISPLAY", display},
              {"SDL_VIDEO_DRIVER", "x11"},
              {"SDL_VIDEODRIVER", "x11"},
              {"PSX_NO_LAUNCHER", "1"},
              {"PSX_EXIT_AFTER_MS", "120000"}});
  fs::create_directories(root / "run");
  program = std::make_unique<ChildProcess>(
      std::vector<std::string>{kelvantor::test::own_program_in(root / "run").string(), "--bios",
                               (root / "run/bios/openbios.bin").string(),
                               "--disc", (kBuild / "discs/window_tone/window_tone.cue").string(), "--memcard-dir",
                               (root / "cards").string(), "--renderer", "software"},
      kelvantor::test::ChildOptions{root / "run", root / "run/stdout.txt", env, {"PSX_", "PULSE_", "XDG_", "SDL_"}});
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(program->wait_for_line("tty: tone: on\n", std::chrono::seconds(90))) << program->err();
}

TEST(WindowToneProcess, TheToneReachesAPulseAudioServerAtItsFrequencyAndLevel) {
  const std::string pulseaudio = kelvantor::test::program_on_path("pulseaudio");
  if (pulseaudio.empty()) GTEST_SKIP() << "pulseaudio is not installed; the sound-server test needs it";
  const std::string parec = kelvantor::test::program_on_path("parec");
  ASSERT_FALSE(parec.empty()) << "pulseaudio is installed but parec is not (pulseaudio-utils)";

  // The program gets the display through its own environment.
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;

  std::string tmpl_text = kelvantor::test::temp_path("kv_window_tone_XXXXXX");
  char *tmpl = tmpl_text.data();
  const fs::path root = mkdtemp(tmpl);
  const fs::path runtime = root / "runtime", home = root / "home", socket = root / "native";
  fs::create_directories(runtime);
  fs::create_directories(home);
  ::chmod(runtime.c_str(), 0700);
  const std::map<std::string, std::string> pulse_env{{"HOME", home.string()},
                                                     {"XDG_RUNTIME_DIR", runtime.string()},
                                                     {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                     {"PULSE_RUNTIME_PATH", runtime.string()},
                                                     {"PULSE_STATE_PATH", (home / "state").string()},
                                                     {"PULSE_SERVER", "unix:" + socket.string()}};
  ToneFigures f;
  size_t recorded = 0;
  {
    ChildProcess server({pulseaudio, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--disallow-exit", "--log-target=stderr",
                         "--load=module-null-sink sink_name=kv rate=" + std::to_string(kRate),
                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
                        {root, {}, pulse_env, {"PULSE_", "XDG_"}});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(poll_until([&] { return fs::exists(socket); }, std::chrono::seconds(20)))
        << "the server made no socket:\n" << (server.wait_exit(std::chrono::seconds(1)), server.err());

    const fs::path raw = root / "monitor.raw";
    ChildProcess recorder({parec, "--device=kv.monitor", "--format=s16le", "--channels=2",
                           "--rate=" + std::to_string(kRate), "--latency-msec=20"},
                          {root, raw, pulse_env, {"PULSE_", "XDG_"}});
    ASSERT_TRUE(recorder.started());
    // The recorder is connected once the monitor stream delivers bytes (silence).
    ASSERT_TRUE(poll_until([&] { return fs::exists(raw) && fs::file_size(raw) >= 4800; }, std::chrono::seconds(20)))
        << recorder.err();

    std::unique_ptr<ChildProcess> program_holder;
    std::map<std::string, std::string> program_env = pulse_env;
    program_env.insert({"SDL_AUDIO_DRIVER", "pulseaudio"});
    start_tone_program(program_holder, root, display, program_env);
    if (HasFatalFailure()) return;
    ChildProcess &program = *program_holder;
    // Three seconds of sound past the guest's line.
    const uintmax_t want = fs::file_size(raw) + uintmax_t(3) * kRate * 4;
    EXPECT_TRUE(poll_until([&] { return fs::file_size(raw) >= want; }, std::chrono::seconds(30)))
        << "the monitor stopped delivering: " << recorder.err();
    recorder.stop(SIGTERM, std::chrono::seconds(5));
    program.stop(SIGTERM, std::chrono::seconds(20));
    EXPECT_NE(server.stop(SIGTERM, std::chrono::seconds(10)), -1) << "the server did not end on SIGTERM";

    const std::vector<int16_t> s = kelvantor::test::read_left_channel(raw);
    recorded = s.size();
    const size_t first = kelvantor::test::first_loud_sample(s, 1000);
    ASSERT_LT(first, s.size()) << "the recording is silent; program:\n" << program.err();
    // Skip the first tenth of a second (the stream settling), then two seconds.
    const size_t from = first + kRate / 10, to = std::min(s.size(), from + 2 * kRate);
    ASSERT_GT(to, from + kRate) << "less than a second of tone was recorded";
    f = measure_tone(s, from, to, 1000, kRate);
  }
  // The ring follows the device's real pace by design (its controller trades
  // pitch for a steady fill); on a loaded machine the server's clock drifts
  // and the tone comes out up to about 0.8 % high. A wrong rate conversion is
  // off by far more (44.1 against 48 kHz is 8.8 %); the exact pitch is the
  // legacy disk run's.
  EXPECT_NEAR(f.median_hz, kToneHz, kToneHz * 0.015);
  EXPECT_NEAR(f.run_hz, kToneHz, kToneHz * 0.015) << "over " << f.run_periods << " periods";
  EXPECT_GE(f.run_periods, 100u) << "no tenth of a second without a gap";
  std::printf("tone: median %.2f Hz, run %.2f Hz over %zu periods, rms %.0f, longest gap %zu samples, %zu recorded\n",
              f.median_hz, f.run_hz, f.run_periods, f.rms, f.longest_gap, recorded);
  // Full-scale voice and main volumes: the square's 28672 peak, a little
  // rounded by the interpolation.
  EXPECT_GT(f.rms, 24000.0);
  EXPECT_LT(f.rms, 30000.0);
  EXPECT_LT(f.longest_gap, size_t(kRate / 4)) << "a gap of a quarter second or more";
  std::error_code ec;
  fs::remove_all(root, ec);
}

// SDL's disk driver writes what the device plays to a file at a steady real-time
// pace, so the file shows every sample: the tone's exact period, its level, and
// not one gap once it has started. The device runs at the program's own
// 44.1 kHz, where the tone is exactly 56 samples a period. Once through the resampling ring, once
// through the queued (legacy) path.
struct DiskRun {
  const char *name;
  const char *legacy;  // KELVANTOR_AUDIO_LEGACY, or null
};

class WindowToneDisk : public ::testing::TestWithParam<DiskRun> {};

TEST_P(WindowToneDisk, TheDiskDriverFileHoldsTheToneWithoutGaps) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  std::string tmpl_text = kelvantor::test::temp_path("kv_window_tone_disk_XXXXXX");
  char *tmpl = tmpl_text.data();
  const fs::path root = mkdtemp(tmpl);
  const fs::path raw = root / "disk.raw";
  std::map<std::string, std::string> env{{"SDL_AUDIO_DRIVER", "disk"},
                                         {"SDL_AUDIO_DISK_OUTPUT_FILE", raw.string()},
                                         {"SDL_AUDIO_FORMAT", "S16LE"},
                                         {"SDL_AUDIO_CHANNELS", "2"},
                                         {"SDL_AUDIO_FREQUENCY", std::to_string(kDiskRate)}};
  if (GetParam().legacy) env.insert({"KELVANTOR_AUDIO_LEGACY", GetParam().legacy});
  std::unique_ptr<ChildProcess> program;
  start_tone_program(program, root, display, env);
  if (HasFatalFailure()) return;
  // Four seconds of sound past the guest's line.
  ASSERT_TRUE(poll_until([&] { return fs::exists(raw); }, std::chrono::seconds(10))) << "no disk driver file";
  const uintmax_t want = fs::file_size(raw) + uintmax_t(4) * kDiskRate * 4;
  EXPECT_TRUE(poll_until([&] { return fs::file_size(raw) >= want; }, std::chrono::seconds(30)))
      << "the disk driver stopped writing";
  program->stop(SIGTERM, std::chrono::seconds(20));

  const std::vector<int16_t> s = kelvantor::test::read_left_channel(raw);
  const size_t first = kelvantor::test::first_loud_sample(s, 1000);
  ASSERT_LT(first, s.size()) << "the file is silent; program:\n" << program->err();
  // Two seconds from one second in: past the fade-in and the ring's settling.
  const size_t from = first + kDiskRate, to = std::min(s.size(), from + 2 * kDiskRate);
  ASSERT_GE(to, from + 2 * kDiskRate) << "less than two seconds of tone in the file";
  const ToneFigures f = measure_tone(s, from, to, 1000, kDiskRate);
  std::printf("disk tone: median %.3f Hz, run %.3f Hz over %zu of %zu periods, rms %.0f, gap %zu\n",
              f.median_hz, f.run_hz, f.run_periods, f.periods, f.rms, f.longest_gap);
  if (GetParam().legacy) {
    // Queued as the SPU made it: exactly 56 samples a period.
    EXPECT_NEAR(f.median_hz, kToneHz, kToneHz * 0.0005);
    EXPECT_NEAR(f.run_hz, kToneHz, kToneHz * 0.005);
  } else {
    // The disk driver paces itself with sleeps and runs up to about 1.5 %
    // slow; the ring follows the device's real pace by design (its controller
    // trades pitch for a steady fill), so in the file's samples the tone comes
    // out a few tenths of a percent high. The exact figure is the legacy run's.
    EXPECT_NEAR(f.median_hz, kToneHz, kToneHz * 0.015);
    EXPECT_NEAR(f.run_hz, kToneHz, kToneHz * 0.015);
  }
  // Two seconds hold about 1575 periods.
  EXPECT_GT(f.periods, 1500u);
  if (GetParam().legacy) {
    // The queued path keeps only what the pump has queued since the device's
    // last pull, with no fill target: a stall of the host (a loaded two-core
    // machine) can empty it for a few milliseconds, which the program counts
    // as an underrun. Such a gap stays short, and the tone around it whole.
    EXPECT_LT(f.longest_gap, size_t(kDiskRate / 50)) << "a gap of 20 ms or more";
    EXPECT_GE(f.run_periods, f.periods / 4) << "the tone broke up: " << f.run_periods << " whole periods in a row";
  } else {
    // The ring keeps its fill target ahead of the device: every period whole.
    EXPECT_EQ(f.run_periods, f.periods) << "a gap of " << f.longest_gap << " samples";
    EXPECT_EQ(f.longest_gap, 0u);
  }
  EXPECT_GT(f.rms, 24000.0);
  EXPECT_LT(f.rms, 30000.0);
  std::error_code ec;
  fs::remove_all(root, ec);
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowToneDisk,
                         ::testing::Values(DiskRun{"ring", nullptr}, DiskRun{"legacy", "1"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
