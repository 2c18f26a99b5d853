// The real program's sound through a real sound server: the test starts its
// own PulseAudio server as a plain process (a null sink, a socket in a temp
// folder, no system daemon), records the sink's monitor with parec while the
// program plays the tone guest through SDL's pulseaudio driver, and checks the
// recording: the guest's 787.5 Hz square wave at its frequency, at its level,
// without long gaps. The server and the recorder are stopped by their pids.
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
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelvantor::test::ChildProcess;

const fs::path kBuild = KELVANTOR_BINARY_DIR;
constexpr int kRate = 48000;
constexpr double kToneHz = 44100.0 / 56.0;  // 56 samples a period at pitch 0x1000

// The program on PATH, or empty.
std::string on_path(const char *name) {
  const char *path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find(':', start), rest.size());
    const fs::path candidate = fs::path(rest.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Polls until `ready` holds or the time is up.
template <typename F>
bool wait_until(F ready, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<int16_t> left_channel(const fs::path &raw) {
  std::ifstream in(raw, std::ios::binary);
  std::vector<int16_t> left;
  int16_t frame[2];
  while (in.read(reinterpret_cast<char *>(frame), sizeof frame)) left.push_back(frame[0]);
  return left;
}

struct ToneFigures {
  size_t first_loud = 0;     // first sample above the threshold
  double median_hz = 0;      // from the median period between rising crossings
  double run_hz = 0;         // over the longest run of periods with no gap
  size_t run_periods = 0;
  double rms = 0;            // over the toned span
  size_t longest_gap = 0;    // samples between rising crossings, the longest
};

// Rising crossings with hysteresis (the wave goes below -h, then above +h),
// placed by linear interpolation at the zero between the two samples around it.
ToneFigures measure(const std::vector<int16_t> &s, size_t from, size_t to, int h) {
  ToneFigures f;
  std::vector<double> rises;
  bool armed = false;
  double sum2 = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
    sum2 += double(s[i]) * s[i];
    if (s[i] < -h) armed = true;
    if (armed && s[i] > h) {
      size_t j = i;
      while (j > from + 1 && s[j - 1] > 0) --j;
      const double a = s[j - 1], b = s[j];
      rises.push_back(double(j - 1) + (b != a ? -a / (b - a) : 0.0));
      armed = false;
    }
  }
  f.rms = to > from ? std::sqrt(sum2 / double(to - from)) : 0;
  if (rises.size() < 3) return f;
  std::vector<double> periods;
  for (size_t i = 1; i < rises.size(); ++i) periods.push_back(rises[i] - rises[i - 1]);
  std::vector<double> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  f.median_hz = kRate / median;
  // A period more than half again the median holds a gap; the longest run
  // without one gives the precise figure.
  size_t best_start = 0, best_len = 0, start = 0;
  for (size_t i = 0; i <= periods.size(); ++i) {
    const bool gap = i == periods.size() || periods[i] > 1.5 * median;
    if (i < periods.size() && gap)
      f.longest_gap = std::max(f.longest_gap, static_cast<size_t>(periods[i]));
    if (gap) {
      if (i - start > best_len) best_start = start, best_len = i - start;
      start = i + 1;
    }
  }
  f.run_periods = best_len;
  if (best_len) f.run_hz = kRate * double(best_len) / (rises[best_start + best_len] - rises[best_start]);
  return f;
}

TEST(WindowToneProcess, TheToneReachesAPulseAudioServerAtItsFrequencyAndLevel) {
  const std::string pulseaudio = on_path("pulseaudio");
  if (pulseaudio.empty()) GTEST_SKIP() << "pulseaudio is not installed; the sound-server test needs it";
  const std::string parec = on_path("parec");
  ASSERT_FALSE(parec.empty()) << "pulseaudio is installed but parec is not (pulseaudio-utils)";

  // The program gets the display through its own environment.
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;

  char tmpl[] = "/tmp/kv_window_tone_XXXXXX";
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
    ASSERT_TRUE(wait_until([&] { return fs::exists(socket); }, std::chrono::seconds(20)))
        << "the server made no socket:\n" << (server.wait_exit(std::chrono::seconds(1)), server.err());

    const fs::path raw = root / "monitor.raw";
    ChildProcess recorder({parec, "--device=kv.monitor", "--format=s16le", "--channels=2",
                           "--rate=" + std::to_string(kRate), "--latency-msec=20"},
                          {root, raw, pulse_env, {"PULSE_", "XDG_"}});
    ASSERT_TRUE(recorder.started());
    // The recorder is connected once the monitor stream delivers bytes (silence).
    ASSERT_TRUE(wait_until([&] { return fs::exists(raw) && fs::file_size(raw) >= 4800; }, std::chrono::seconds(20)))
        << recorder.err();

    std::map<std::string, std::string> program_env = pulse_env;
    program_env.insert({{"DISPLAY", display},
                        {"SDL_VIDEO_DRIVER", "x11"},
                        {"SDL_VIDEODRIVER", "x11"},
                        {"SDL_AUDIO_DRIVER", "pulseaudio"},
                        {"PSX_NO_LAUNCHER", "1"},
                        {"PSX_EXIT_AFTER_MS", "120000"}});
    fs::create_directories(root / "run");
    ChildProcess program({(kBuild / "kelvantor").string(), "--bios", (kBuild / "bios/openbios.bin").string(),
                          "--disc", (kBuild / "discs/window_tone/window_tone.cue").string(), "--memcard-dir",
                          (root / "cards").string(), "--renderer", "software"},
                         {root / "run", root / "run/stdout.txt", program_env, {"PSX_", "PULSE_", "XDG_"}});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.wait_for_line("tty: tone: on\n", std::chrono::seconds(90))) << program.err();
    // Three seconds of sound past the guest's line.
    const uintmax_t want = fs::file_size(raw) + uintmax_t(3) * kRate * 4;
    EXPECT_TRUE(wait_until([&] { return fs::file_size(raw) >= want; }, std::chrono::seconds(30)))
        << "the monitor stopped delivering: " << recorder.err();
    recorder.stop(SIGTERM, std::chrono::seconds(5));
    program.stop(SIGTERM, std::chrono::seconds(20));
    EXPECT_NE(server.stop(SIGTERM, std::chrono::seconds(10)), -1) << "the server did not end on SIGTERM";

    const std::vector<int16_t> s = left_channel(raw);
    recorded = s.size();
    const auto loud = std::find_if(s.begin(), s.end(), [](int16_t v) { return std::abs(int(v)) > 1000; });
    ASSERT_NE(loud, s.end()) << "the recording is silent; program:\n" << program.err();
    const size_t first = static_cast<size_t>(loud - s.begin());
    // Skip the first tenth of a second (the stream settling), then two seconds.
    const size_t from = first + kRate / 10, to = std::min(s.size(), from + 2 * kRate);
    ASSERT_GT(to, from + kRate) << "less than a second of tone was recorded";
    f = measure(s, from, to, 1000);
  }
  // The median period is a coarse figure (crossings jitter by a fraction of
  // a sample on the resampled edges); the gap-free run is the precise one.
  EXPECT_NEAR(f.median_hz, kToneHz, kToneHz * 0.01);
  EXPECT_NEAR(f.run_hz, kToneHz, kToneHz * 0.005) << "over " << f.run_periods << " periods";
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

}  // namespace
