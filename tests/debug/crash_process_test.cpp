// The last-run report, the freeze dump and the BIOS phase line from real
// processes: the program ended by its exit timer, by SIGTERM, by a fatal
// halt with and without a listening debug server and by an unknown
// dispatch, and a small program linking the runtime that dies by SIGSEGV or
// SIGABRT. Every wait is bounded.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_client.h"
#include "support/child_process.h"
#include "support/own_program.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::apptest::kBuild;
using kelvantor::apptest::slurp;
using kelvantor::apptest::TempTree;
using kelvantor::debugtest::debug_send;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;
using nlohmann::json;
using std::chrono::milliseconds;

constexpr milliseconds kChildWait{90000};

size_t count_of(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class CrashProcess : public TempTree {
 protected:
  std::vector<std::string> argv(const std::string &disc, const std::vector<std::string> &extra = {}) const {
    std::vector<std::string> a = {kelvantor::test::own_program_in(root()).string(), "--headless", "--bios",
                                  (kBuild / "bios/openbios.bin").string(), "--disc",
                                  (kBuild / "discs" / disc / (disc + ".cue")).string(), "--memcard-dir",
                                  (root() / "cards").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  ChildOptions options(std::map<std::string, std::string> env = {}) const {
    ChildOptions o;
    o.cwd = root();
    o.stdout_path = root() / "stdout.txt";
    o.set_env = std::move(env);
    o.drop_env_prefixes = {"PSX_", "DISPLAY", "WAYLAND_DISPLAY"};
    return o;
  }
  json report() const { return json::parse(slurp(root() / "psx_last_run_report.json"), nullptr, false); }
  std::string out() const { return slurp(root() / "stdout.txt"); }
  // The freeze dump files in the run's folder.
  std::vector<fs::path> freeze_dumps() const {
    std::vector<fs::path> found;
    for (const auto &e : fs::directory_iterator(root()))
      if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) found.push_back(e.path());
    return found;
  }
  // The text range of a guest program: [t_addr, t_addr + t_size) from its
  // PS-X EXE header.
  static std::pair<uint32_t, uint32_t> text_range(const std::string &exe) {
    const std::string bytes = slurp(kBuild / "guest" / (exe + ".exe"));
    uint32_t addr = 0, size = 0;
    if (bytes.size() >= 0x20) {
      std::memcpy(&addr, bytes.data() + 0x18, 4);
      std::memcpy(&size, bytes.data() + 0x1C, 4);
    }
    return {addr, addr + size};
  }
  static uint32_t entry_pc(const std::string &exe) {
    const std::string bytes = slurp(kBuild / "guest" / (exe + ".exe"));
    uint32_t pc = 0;
    if (bytes.size() >= 0x14) std::memcpy(&pc, bytes.data() + 0x10, 4);
    return pc;
  }
};

TEST_F(CrashProcess, TheExitTimerLeavesTheFullReportAndOneBiosPhaseLine) {
  ChildProcess run(argv("session_card"), options({{"PSX_EXIT_AFTER_MS", "4000"}}));
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.wait_exit(kChildWait), 0) << run.err();
  const json j = report();
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["reason"], "atexit");
  EXPECT_EQ(j["exit_origin"], "exit_after_ms");
  ASSERT_TRUE(j["cpu"].is_object());
  ASSERT_EQ(j["cpu"]["gpr"].size(), 32u);
  // The program spins in main; the exit may come while the kernel handles
  // an interrupt, and then the exception PC is the program's.
  const uint32_t pc = std::stoul(j["cpu"]["pc"].get<std::string>(), nullptr, 16);
  const uint32_t epc = std::stoul(j["cpu"]["epc"].get<std::string>(), nullptr, 16);
  const auto [lo, hi] = text_range("session_card");
  EXPECT_TRUE((pc >= lo && pc < hi) || (epc >= lo && epc < hi)) << j["cpu"].dump();
  EXPECT_TRUE(j["interp_detail"].contains("text_guard"));
  for (const char *key : {"loads", "disp_native", "disp_interp", "disp_interp_after_game_entry", "loads_allowed"})
    EXPECT_TRUE(j["overlay_loader"].contains(key)) << key;
  for (const char *ring : {"recent_fn", "dispatch_tail", "unknown_dispatch_tail", "segment_misses", "dirty_block_tail"})
    EXPECT_TRUE(j[ring].contains("total")) << ring;
  // No title names an entry PC: the game never starts, one line at exit.
  const std::string o = out();
  EXPECT_EQ(count_of(o, "kelvantor: bios phase: "), 1u) << o;
  EXPECT_EQ(count_of(o, "kelvantor: bios phase: end=exit_no_game_entry "), 1u) << o;
  EXPECT_TRUE(freeze_dumps().empty());
}

TEST_F(CrashProcess, ATitleNamingItsEntryPrintsTheGameEntryLineOnce) {
  char entry[16];
  std::snprintf(entry, sizeof entry, "0x%08X", entry_pc("session_card"));
  write("game.toml", std::string("[game]\nname = \"Card Title\"\nexe = \"SLUS_900.03\"\nload_address = \"0x80010000\"\n") +
                         "entry_pc = \"" + entry + "\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n" +
                         "[recompiler]\nseeds = \"seeds.txt\"\n");
  std::vector<std::string> a = argv("session_card", {"--game", (root() / "game.toml").string()});
  ChildProcess run(a, options({{"PSX_EXIT_AFTER_MS", "4000"}}));
  ASSERT_EQ(run.wait_exit(kChildWait), 0) << run.err();
  const std::string o = out();
  EXPECT_EQ(count_of(o, "kelvantor: bios phase: "), 1u) << o;
  EXPECT_EQ(count_of(o, "kelvantor: bios phase: end=game_entry "), 1u) << o;
  EXPECT_EQ(report()["reason"], "atexit");
}

TEST_F(CrashProcess, SigtermEndsTheRunCleanlyWithTheCardOnDisk) {
  ChildProcess run(argv("session_card"), options({{"PSX_EXIT_AFTER_MS", "120000"}}));
  ASSERT_TRUE(run.wait_for_line("tty: card write flag=8", kChildWait)) << run.err();
  EXPECT_EQ(run.stop(SIGTERM, kChildWait), 0) << run.err();
  const json j = report();
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["reason"], "atexit");
  EXPECT_EQ(j["exit_origin"], "signal_sigterm");
  const std::string card = slurp(root() / "cards/card1.mcd");
  ASSERT_EQ(card.size(), 131072u);
  for (unsigned i = 0; i < 128; ++i) ASSERT_EQ(static_cast<uint8_t>(card[0x3F * 128 + i]), 0xC0 ^ i) << "byte " << i;
}

TEST_F(CrashProcess, AFatalHaltWithAServerStaysLiveUntilQuit) {
  ChildProcess run(argv("fatal_dma", {"--debug-port", "0"}), options({{"PSX_EXIT_AFTER_MS", "120000"}}));
  ASSERT_TRUE(run.wait_for_line("for post-mortem ring queries.\n", kChildWait)) << run.err();
  const std::string err = run.err();
  const size_t at = err.find("FATAL: DMA ch2 insane transfer length 0xFFFF0 words");
  ASSERT_NE(at, std::string::npos) << err;
  const size_t port_at = err.find("stays live on port ", at);
  ASSERT_NE(port_at, std::string::npos) << err;
  const int port = std::stoi(err.substr(port_at + std::strlen("stays live on port ")));
  // The freeze dump is on disk already.
  const std::vector<fs::path> dumps = freeze_dumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].filename().string().substr(dumps[0].filename().string().size() - 7), "_0.json");
  const json dump = json::parse(slurp(dumps[0]), nullptr, false);
  ASSERT_FALSE(dump.is_discarded());
  EXPECT_EQ(dump["wedge_kind_name"], "fatal");
  EXPECT_EQ(dump["caps"]["frames"], 3600);
  // The server still answers.
  const json ram = json::parse(debug_send(port, "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"80180000\",\"len\":8}\n"),
                               nullptr, false);
  ASSERT_TRUE(ram.is_object());
  EXPECT_EQ(ram["hex"], "01eeffc00df0ed5e");
  const json frame = json::parse(debug_send(port, "{\"cmd\":\"frame\",\"id\":3}\n"), nullptr, false);
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["ok"], true);
  EXPECT_EQ(debug_send(port, "{\"cmd\":\"quit\",\"id\":4}\n"), "{\"id\":4,\"ok\":true}\n");
  EXPECT_EQ(run.wait_exit(kChildWait), 1) << run.err();
  const json j = report();
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["reason"].get<std::string>().rfind("DMA ch2 insane transfer length 0xFFFF0 words", 0), 0u) << j["reason"];
}

TEST_F(CrashProcess, AFatalHaltWithoutAServerEndsAtOnceWithTheSameReport) {
  ChildProcess run(argv("fatal_dma"), options({{"PSX_EXIT_AFTER_MS", "120000"}}));
  EXPECT_EQ(run.wait_exit(kChildWait), 1) << run.err();
  EXPECT_NE(run.err().find("kelvantor: FATAL: DMA ch2 insane transfer length"), std::string::npos) << run.err();
  const json j = report();
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["reason"].get<std::string>().rfind("DMA ch2 insane transfer length 0xFFFF0 words", 0), 0u) << j["reason"];
  ASSERT_EQ(freeze_dumps().size(), 1u);
  EXPECT_FALSE(json::parse(slurp(freeze_dumps()[0]), nullptr, false).is_discarded());
}

TEST_F(CrashProcess, AJumpToNoCodeNamesItsTargetInTheReport) {
  ChildProcess run(argv("unknown_jump"), options({{"PSX_EXIT_AFTER_MS", "120000"}}));
  EXPECT_EQ(run.wait_exit(kChildWait), 1) << run.err();
  EXPECT_NE(run.err().find("FAIL-FAST unknown dispatch: addr=0x9F000400"), std::string::npos) << run.err();
  const json j = report();
  ASSERT_FALSE(j.is_discarded());
  const json &tail = j["unknown_dispatch_tail"];
  ASSERT_GE(tail["count"].get<int>(), 1);
  EXPECT_EQ(tail["entries"].back()["addr"], "0x9F000400");
  EXPECT_EQ(tail["entries"].back()["phys"], "0x1F000400");
}

// --- The small program linking the runtime ---

class CrashSignals : public TempTree {
 protected:
  ChildOptions options() const {
    ChildOptions o;
    o.cwd = root();
    return o;
  }
  json report() const { return json::parse(slurp(root() / "psx_last_run_report.json"), nullptr, false); }
  static std::string child() { return (kBuild / "tests/crash_signal_child").string(); }
};

TEST_F(CrashSignals, CrashSignalsDieByTheirSignalAfterTheReportAndDump) {
  const struct {
    const char *mode;
    int sig;
  } rows[] = {{"segv", SIGSEGV}, {"fault", SIGSEGV}, {"abort", SIGABRT}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.mode);
    for (const auto &e : fs::directory_iterator(root())) fs::remove_all(e.path());
    ChildProcess run({child(), row.mode}, options());
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait_exit(kChildWait), 128 + row.sig) << run.err();
    const json j = report();
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["reason"], "signal_" + std::to_string(row.sig));
    EXPECT_EQ(j["exit_origin"], "child_test");
    int dumps = 0;
    for (const auto &e : fs::directory_iterator(root())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("psx_freeze_dump_psx-runtime_", 0) != 0) continue;
      ++dumps;
      const json d = json::parse(slurp(e.path()), nullptr, false);
      EXPECT_FALSE(d.is_discarded()) << name;
      EXPECT_EQ(d["wedge_kind_name"], "fatal");
    }
    EXPECT_EQ(dumps, 1);
  }
}

TEST_F(CrashSignals, NormalExitAndSoftSignals) {
  {
    ChildProcess run({child(), "exit"}, options());
    EXPECT_EQ(run.wait_exit(kChildWait), 0) << run.err();
    EXPECT_EQ(report()["reason"], "atexit");
    EXPECT_EQ(report()["exit_origin"], "child_test");
  }
  const struct {
    int sig;
    const char *origin;
  } rows[] = {{SIGTERM, "signal_sigterm"}, {SIGINT, "signal_sigint"}, {SIGUSR1, "signal_soft"}};
  for (const auto &row : rows) {
    fs::remove(root() / "psx_last_run_report.json");
    ChildProcess run({child(), "term"}, options());
    ASSERT_TRUE(run.wait_for_line("crash child ready\n", kChildWait));
    EXPECT_EQ(run.stop(row.sig, kChildWait), 0) << row.origin << run.err();
    const json j = report();
    ASSERT_FALSE(j.is_discarded()) << row.origin;
    EXPECT_EQ(j["reason"], "atexit");
    EXPECT_EQ(j["exit_origin"], row.origin);
  }
}

}  // namespace
