// The two-machine match harness the np_pair rows share: two headless
// programs, each a seat of a delay-mode lockstep match on the pad_mixer disc,
// each pad scripted by the session's test input seed. The probe preloaded
// into both (np_pair/np_probe.cpp) records every tick's machine digest,
// stops recording once the stop tick is confirmed and ends its program once
// the other machine must have stopped too; the comparator
// (np_pair/np_compare.*) checks the two records tick by tick. Every wait
// ends on an exit or a line, bounded.
//
// Each row first needs a program whose match can start at all: when the
// program says this build carries no netplay session the row is skipped with
// that sentence; any other failure fails.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "netplay/netplay_policy.h"
#include "support/child_process.h"
#include "support/machine_harness.h"
#include "support/own_program.h"
#include "tests/netplay/np_pair/np_compare.h"

namespace kelvantor::test::np_pair {

namespace fs = std::filesystem;

inline const fs::path kBuild = KELVANTOR_BINARY_DIR;
constexpr auto kLimit = std::chrono::seconds(240);
constexpr const char *kNoNetplay = "This build has no netplay: it was built without the netplay library.";

// A free UDP port on loopback (the kernel's pick, released at once).
inline int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

inline size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The guest's "f=... h=..." lines, in order.
inline std::vector<std::string> marks(const std::string &text) {
  std::vector<std::string> out;
  static const std::regex re("tty: (f=[0-9]+ h=[0-9a-f]{8})");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
}

// One seat of a match: its test input seed, extra arguments and variables.
struct Seat {
  uint32_t seed = 0;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // Where the seat binds; the other seat sends there. Port 0: a free
  // loopback port picked by play().
  std::string host = "127.0.0.1";
  int port = 0;
  // Words put before the program's argument vector (a namespace's
  // "ip netns exec <name>"); the program itself stays argv's first word after
  // them. The probe is then preloaded through `env` right before the program,
  // so that the programs of the prefix never load it.
  std::vector<std::string> prefix;
  // Keep the seat headless (--headless, SDL's dummy video driver); a
  // windowed seat names its display and renderer in env and args.
  bool headless = true;
};

inline Seat seat(uint32_t seed) {
  Seat s;
  s.seed = seed;
  return s;
}

struct SeatRun {
  int status = -1;
  std::string log;  // standard error, then standard output
  NpProbeRecords records;
  bool records_ok = false;
  std::string records_error;
};

class NpPairFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("kv_np_pair_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    disc_ = test_disc_image("pad_mixer");
    ASSERT_FALSE(disc_.empty()) << "the pad_mixer disc is not built";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Plays one match of the two seats in folders run<n>/seat<s>. `stop`: the
  // tick at which each probe ends its program once confirmed (0: never).
  // `during` acts on seat 1 while both play (seat 0 is read meanwhile), then
  // seat 1 is waited for.
  std::array<SeatRun, 2> play(const std::array<Seat, 2> &seats, uint32_t stop,
                              const std::function<void(ChildProcess &)> &during = nullptr) {
    const fs::path run = dir_ / ("run" + std::to_string(runs_++));
    int port[2];
    for (int s = 0; s < 2; ++s) port[s] = seats[s].port > 0 ? seats[s].port : free_udp_port();
    std::array<std::unique_ptr<ChildProcess>, 2> child;
    for (int s = 0; s < 2; ++s) {
      const fs::path home = run / ("seat" + std::to_string(s));
      fs::create_directories(home / "cards");
      const fs::path exe = own_program_in(home);
      ChildOptions o;
      o.cwd = home;
      o.stdout_path = home / "stdout.txt";
      o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "KV_NP_", "TNET_", "LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY"};
      o.set_env = {{"SDL_AUDIO_DRIVER", "dummy"},
                   {"PSX_NO_LAUNCHER", "1"},
                   {"KV_NP_PROBE_FILE", (home / "probe.txt").string()},
                   {"KV_NP_PROBE_STOP", std::to_string(stop)},
                   {"PSX_NET_TEST_INPUT_SEED", std::to_string(seats[s].seed)}};
      if (seats[s].headless) o.set_env["SDL_VIDEO_DRIVER"] = "dummy";
      std::vector<std::string> argv = seats[s].prefix;
      if (argv.empty()) o.set_env["LD_PRELOAD"] = KELVANTOR_NP_PROBE;
      else argv.insert(argv.end(), {"env", std::string("LD_PRELOAD=") + KELVANTOR_NP_PROBE});
      for (const auto &[k, v] : seats[s].env) o.set_env[k] = v;
      argv.push_back(exe.string());
      if (seats[s].headless) argv.push_back("--headless");
      const std::vector<std::string> rest = {"--bios",
                                             (home / "bios/openbios.bin").string(),
                                             "--disc",
                                             disc_,
                                             "--memcard-dir",
                                             (home / "cards").string(),
                                             "--netplay",
                                             "--net-slot",
                                             std::to_string(s),
                                             "--net-bind",
                                             seats[s].host + ":" + std::to_string(port[s]),
                                             "--net-peer",
                                             seats[1 - s].host + ":" + std::to_string(port[1 - s])};
      argv.insert(argv.end(), rest.begin(), rest.end());
      argv.insert(argv.end(), seats[s].args.begin(), seats[s].args.end());
      child[s] = std::make_unique<ChildProcess>(argv, o);
    }
    std::array<SeatRun, 2> out;
    // Both are read at once: a seat whose error pipe fills would stall the
    // match for the other.
    std::thread seat0([&] { out[0].status = child[0]->wait_exit(kLimit); });
    if (during) during(*child[1]);
    out[1].status = child[1]->wait_exit(kLimit);
    seat0.join();
    for (int s = 0; s < 2; ++s) {
      const fs::path home = run / ("seat" + std::to_string(s));
      std::string stdout_text;
      (void)file_read_whole((home / "stdout.txt").string(), stdout_text, 64u << 20);
      out[s].log = child[s]->err() + stdout_text;
      out[s].records_ok = np_probe_load((home / "probe.txt").string(), &out[s].records, &out[s].records_error);
    }
    return out;
  }

  // True when the program said its build has no netplay session (the
  // row cannot run); a refusal for any other reason is left to the row.
  static bool no_session_in_build(const std::array<SeatRun, 2> &r) {
    return r[0].status == 1 && r[0].log.find(kNoNetplay) != std::string::npos;
  }

  fs::path dir_;
  std::string disc_;
  int runs_ = 0;
};

// A match that ended cleanly at the probe's stop tick: after its stop the
// seat either left by itself once the other must have stopped too, or the
// other left first (a seat that saw it leave before its own stop never
// prints the stop line).
inline void expect_clean_end(const SeatRun &r, int seat) {
  EXPECT_EQ(r.status, 0) << "seat " << seat << ":\n" << r.log;
  EXPECT_NE(r.log.find("netplay lockstep armed"), std::string::npos) << "seat " << seat << ":\n" << r.log;
  EXPECT_EQ(r.log.find("FIRST CORE DIVERGE"), std::string::npos) << "seat " << seat << ":\n" << r.log;
  EXPECT_NE(r.log.find("np_probe: stop at tick "), std::string::npos) << "seat " << seat << ":\n" << r.log;
  const char *other_left = netplay_exit_reason_text("netplay_peer_disconnect");
  const bool left = r.log.find("np_probe: leaving at tick ") != std::string::npos;
  EXPECT_TRUE(left || (other_left && r.log.find(other_left) != std::string::npos))
      << "seat " << seat << " ended otherwise:\n"
      << r.log;
  EXPECT_EQ(r.log.find(" without reaching tick "), std::string::npos)
      << "seat " << seat << " left on the frame bound:\n"
      << r.log;
  EXPECT_TRUE(r.records_ok) << "seat " << seat << ": " << r.records_error;
}

}  // namespace kelvantor::test::np_pair

#define NP_PAIR_NEEDS_SESSION(r)                                                                             \
  if (::kelvantor::test::np_pair::NpPairFixture::no_session_in_build(r))                                     \
  GTEST_SKIP() << "the program refused the match: \"" << ::kelvantor::test::np_pair::kNoNetplay              \
               << "\" (psx_netplay_built() is 0; the session start and admission are not in this build)"
