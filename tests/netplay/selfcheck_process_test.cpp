// The offline rollback self-check in the real program, headless, on two test
// discs whose game.toml names their entry (so the game-start latch is set):
// pad_mixer, and state_churn_long, whose frames keep a CD read, DMA
// transfers and a memory-card transfer in flight, so windows open while they
// run. The probe preloaded into the program (selfcheck/sc_probe.cpp) ends it
// at a frame bound and can change the machine once in the middle of a
// re-run. Each disc runs twice: interpreted, and with its program compiled
// into modules by the build (the code generator stand-in), entered natively.
// Every wait ends on the program's exit, bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/machine_harness.h"
#include "support/own_program.h"

namespace kelvantor::test::selfcheck_process {

namespace fs = std::filesystem;

// The state_churn run takes minutes on a loaded machine.
constexpr auto kLimit = std::chrono::seconds(1200);

struct Disc {
  const char *name;  // the test disc, also its program's name in the build
  const char *exe;   // its boot program
};
const Disc kPadMixer{"pad_mixer", "MIXER.EXE"};
const Disc kChurn{"state_churn_long", "CHURN.EXE"};

// The build's compiled form of a disc's program: its title and module cache
// (played from the disc "<name>_compiled", which carries the title's serial).
fs::path compiled_dir(const Disc &disc) { return fs::path(KELVANTOR_BINARY_DIR) / "selfcheck" / disc.name; }

struct ScRun {
  int status = -1;
  std::string log;  // standard error, then standard output
};

// One "PASS" or "FAIL" window report.
struct Report {
  uint32_t window = 0;
  bool pass = false;
  uint32_t warm_ok = 0, cold = 0, drift = 0, span = 0, mash_edges = 0;
  bool has_edges = false;
};

std::vector<Report> reports(const std::string &log) {
  std::vector<Report> out;
  static const std::regex pass(
      R"(kelvantor: selfcheck win#(\d+) PASS warm-resim\(#2vs#3\) (\d+)/(\d+); cold\(#1vs#2\) mismatched=(\d+)/\d+; )"
      R"(restore-drift (\d+)/\d+[^\n]*?\(pass=\d+ fail=\d+\)( mash_edges=(\d+))?)");
  static const std::regex fail(R"(kelvantor: selfcheck win#(\d+) FAIL warm-resim\(#2vs#3\) mismatched=\d+/(\d+))");
  for (std::sregex_iterator it(log.begin(), log.end(), pass), end; it != end; ++it) {
    Report r;
    r.window = std::stoul((*it)[1]);
    r.pass = true;
    r.warm_ok = std::stoul((*it)[2]);
    r.span = std::stoul((*it)[3]);
    r.cold = std::stoul((*it)[4]);
    r.drift = std::stoul((*it)[5]);
    r.has_edges = (*it)[6].matched;
    if (r.has_edges) r.mash_edges = std::stoul((*it)[7]);
    out.push_back(r);
  }
  for (std::sregex_iterator it(log.begin(), log.end(), fail), end; it != end; ++it) {
    Report r;
    r.window = std::stoul((*it)[1]);
    r.span = std::stoul((*it)[2]);
    out.push_back(r);
  }
  return out;
}

class SelfcheckProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("kv_selfcheck_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Plays `disc` headless with the self-check on (interval 120, span 32,
  // masher on) and `env` on top, until the probe's frame bound `frames`;
  // `compiled` runs the build's modules of its program.
  ScRun play(const Disc &disc, uint64_t frames, const std::map<std::string, std::string> &env = {},
             bool compiled = false) {
    ScRun out;
    const std::string image = test_disc_image(std::string(disc.name) + (compiled ? "_compiled" : ""));
    EXPECT_FALSE(image.empty()) << "the " << disc.name << " disc is not built";
    if (image.empty()) return out;
    const fs::path home = dir_ / ("run" + std::to_string(runs_++));
    fs::create_directories(home / "cards");
    if (compiled) {
      fs::copy_file(compiled_dir(disc) / "game.toml", home / "game.toml");
      // A copy: the loader may sweep what it refuses.
      fs::copy(compiled_dir(disc) / "cache", home / "cache", fs::copy_options::recursive);
    } else {
      std::ofstream(home / "game.toml") << "[game]\nname = \"Self-check\"\nexe = \"" << disc.exe
                                      << "\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                         "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
                                         "[recompiler]\nseeds = \"seeds.txt\"\n";
    }
    const fs::path exe = own_program_in(home);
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
                 {"KV_SC_PROBE_FRAMES", std::to_string(frames)},
                 {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"},
                 {"LD_PRELOAD", KELVANTOR_SC_PROBE}};
    for (const auto &[k, v] : env) o.set_env[k] = v;
    ChildProcess child({exe.string(), "--headless", "--bios", (home / "bios/openbios.bin").string(), "--disc", image,
                        "--memcard-dir", (home / "cards").string(), "--game", (home / "game.toml").string()},
                       o);
    out.status = child.wait_exit(kLimit);
    std::ifstream in(home / "stdout.txt");
    out.log = child.err() + std::string(std::istreambuf_iterator<char>(in), {});
    return out;
  }

  fs::path dir_;
  int runs_ = 0;
};

// A run that reached the probe's frame bound with no window failed, aborted
// or diverged.
void expect_clean(const ScRun &r, uint64_t frames) {
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("sc_probe: frame " + std::to_string(frames) + " reached"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find(" FAIL warm-resim"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find(" DIVERGE "), std::string::npos) << r.log;
  EXPECT_FALSE(std::regex_search(r.log, std::regex(R"(selfcheck win#\d+ aborted \()"))) << r.log;
}

// The number after `key` in `log` (-1 when absent).
long long number_after(const std::string &log, const std::string &key) {
  const size_t at = log.find(key);
  return at == std::string::npos ? -1 : std::atoll(log.c_str() + at + key.size());
}

struct DiscRun {
  Disc disc;
  bool compiled;
};

void PrintTo(const DiscRun &r, std::ostream *os) { *os << r.disc.name << (r.compiled ? " compiled" : ""); }

class SelfcheckDiscs : public SelfcheckProcess, public ::testing::WithParamInterface<DiscRun> {};

TEST_P(SelfcheckDiscs, EveryWindowReRunsTheRecordedPadsToTheSameMachine) {
  const ScRun r = play(GetParam().disc, 2000, {}, GetParam().compiled);
  expect_clean(r, 2000);
  EXPECT_NE(r.log.find("kelvantor: selfcheck enabled interval=120 span=32 fault=0 prime=1 mash=1 rate=75 "
                       "seed=12648430"),
            std::string::npos)
      << r.log;
  const std::vector<Report> rs = reports(r.log);
  EXPECT_GE(rs.size(), 3u) << r.log;
  for (const Report &w : rs) {
    EXPECT_TRUE(w.pass) << "window " << w.window << "\n" << r.log;
    EXPECT_EQ(w.warm_ok, 32u) << "window " << w.window;
    EXPECT_EQ(w.cold, 0u) << "window " << w.window << "\n" << r.log;
    EXPECT_EQ(w.drift, 0u) << "window " << w.window << "\n" << r.log;
    EXPECT_TRUE(w.has_edges) << "window " << w.window;
    EXPECT_GT(w.mash_edges, 0u) << "window " << w.window;
  }
  // The compiled run entered the program's modules; the other ran none.
  const long long native = number_after(r.log, "sc_probe: native dispatches ");
  if (GetParam().compiled) EXPECT_GT(native, 0) << r.log;
  else EXPECT_EQ(native, 0) << r.log;
}

INSTANTIATE_TEST_SUITE_P(Discs, SelfcheckDiscs,
                         ::testing::Values(DiscRun{kPadMixer, false}, DiscRun{kChurn, false}, DiscRun{kChurn, true}),
                         [](const ::testing::TestParamInfo<DiscRun> &info) {
                           return std::string(info.param.disc.name == kPadMixer.name ? "PadMixer" : "StateChurn") +
                                  (info.param.compiled ? "Compiled" : "");
                         });

TEST_F(SelfcheckProcess, AnInjectedFaultIsOneColdMismatchHalfWayAndTheWindowStillPasses) {
  const ScRun r = play(kPadMixer, 1300, {{"PSX_RB_SELFCHECK_FAULT", "1"}});
  expect_clean(r, 1300);
  EXPECT_NE(r.log.find("kelvantor: selfcheck win#1 fault injected idx=16\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("kelvantor: selfcheck win#1 COLD idx=16 parts=ram "), std::string::npos) << r.log;
  const std::vector<Report> rs = reports(r.log);
  ASSERT_FALSE(rs.empty()) << r.log;
  EXPECT_TRUE(rs[0].pass) << r.log;
  EXPECT_EQ(rs[0].cold, 1u) << r.log;
  EXPECT_EQ(rs[0].warm_ok, 32u) << r.log;
}

// The negative control: the probe changes the machine once, half way through
// the second counted re-run of the first window; the third re-run does not
// repeat the change, so the check must fail and name the part.
TEST_F(SelfcheckProcess, AChangeDuringTheSecondReRunFailsTheWindowAndNamesThePart) {
  for (const char *part : {"tim", "ram"}) {
    SCOPED_TRACE(part);
    const ScRun r = play(kPadMixer, 1300, {{"KV_SC_PROBE_CHANGE", part}});
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find(std::string("sc_probe: changed ") + part), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("kelvantor: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched="), std::string::npos) << r.log;
    static const std::regex diverge(R"(selfcheck win#1 DIVERGE idx=\d+ parts=([a-zA-Z,]+) )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.log, m, diverge)) << r.log;
    const std::string parts = "," + m[1].str() + ",";
    EXPECT_NE(parts.find(std::string(",") + part + ","), std::string::npos) << m[0];
  }
}

TEST_F(SelfcheckProcess, WithoutTheHighLevelSchedulerTheCheckStaysOff) {
  const ScRun r = play(kPadMixer, 60, {{"PSX_HLE_SCHEDULER", "0"}});
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("kelvantor: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(r.log.find("selfcheck enabled"), std::string::npos) << r.log;
}

}  // namespace kelvantor::test::selfcheck_process
