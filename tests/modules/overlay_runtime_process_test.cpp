// Run-time overlays through the real program: a disc holds a program and
// OVL.BIN; the program loads OVL.BIN by CD-ROM DMA above the title's overlay
// floor and calls its function every frame. The start-up worker finds the
// bundled toolchain staged beside the executable; the run captures the
// overlay, runs the background compile to its rescan, answers the debug
// commands and quits with unchanged results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "debug/debug_client.h"
#include "debug/debug_process.h"
#include "support/trace_text.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::debugtest::debug_send;
using kelvantor::debugtest::LiveProcess;
using kelvantor::test::slurp;
using nlohmann::json;

const fs::path kBuild = KELVANTOR_BINARY_DIR;
const fs::path kSource = KELVANTOR_SOURCE_DIR;
constexpr int kWait = 120000;

json ask(int port, const std::string &line) {
  const std::string r = debug_send(port, line + "\n");
  return json::parse(r, nullptr, false);
}

uint64_t frame_of(int port) {
  const json j = ask(port, "{\"cmd\":\"frame\",\"id\":1}");
  return j.is_object() && j.contains("frame") ? j["frame"].get<uint64_t>() : 0;
}

// The entry PC of a PS-X EXE image.
uint32_t exe_entry(const fs::path &exe) {
  const std::string bytes = slurp(exe);
  if (bytes.size() < 0x14) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + 0x10);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The capture record of the overlay page lists the called function as run.
bool capture_holds_overlay(const fs::path &file) {
  const json j = json::parse(slurp(file), nullptr, false);
  if (!j.is_array()) return false;
  for (const json &rec : j)
    if (rec.value("load_addr", "") == "0x800A0000" && rec.contains("executed_pcs"))
      for (const json &s : rec["executed_pcs"])
        if (s == "0x800A0000") return true;
  return false;
}

class OverlayRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    static unsigned runs = 0;
    tree = fs::path(::testing::TempDir()) / ("kv_ovlrt_" + std::to_string(getpid()) + "_" + std::to_string(++runs));
    fs::remove_all(tree);
    exe_dir = tree / "product";
    fs::create_directories(exe_dir);
    fs::create_symlink(kBuild / "kelvantor", exe_dir / "kelvantor");
    fs::create_directory_symlink(kBuild / "bios", exe_dir / "bios");
    const std::string stage = "python3 '" + (kSource / "tools/codegen/stage_toolchain.py").string() + "' '" +
                              (exe_dir / "overlay_toolchain").string() + "' > /dev/null";
    ASSERT_EQ(std::system(stage.c_str()), 0);
    const fs::path program = kBuild / "guest/overlay_runtime.exe";
    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%08X", exe_entry(program));
    std::ofstream(exe_dir / "game.toml")
        << "[game]\nname = \"Overlay Runtime\"\nid = \"SLUS-90058\"\nexe = \"" << program.string()
        << "\"\nentry_pc = \"" << entry << "\"\ndisc = \""
        << (kBuild / "discs/overlay_runtime/overlay_runtime.cue").string()
        << "\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n\n[runtime]\noverlay_cache = true\noverlay_region_floor = \"0x800A0000\"\n";
  }
  void TearDown() override { fs::remove_all(tree); }

  std::vector<std::string> args() const {
    return {"--headless", "--bios", (kBuild / "bios/openbios.bin").string(), "--memcard-dir",
            (tree / "cards").string(), "--debug-port", "0"};
  }
  static int port_of(LiveProcess &run) {
    const std::string out = run.out();
    const size_t at = out.find("LISTENING on 127.0.0.1:");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::strlen("LISTENING on 127.0.0.1:"));
  }
  // Runs until `frames` more frames passed, quits, and answers the exit status.
  static int quit_after_frames(LiveProcess &run, int port, uint64_t frames) {
    const uint64_t from = frame_of(port);
    for (int i = 0; i < 400000 && frame_of(port) < from + frames; ++i) {
    }
    ask(port, "{\"cmd\":\"quit\",\"id\":9}");
    return run.wait_exit(kWait);
  }
  // Every "ovl" line the guest printed; all of them must read 5 * 3 + 7.
  static size_t check_results(const std::string &err) {
    std::istringstream in(err);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("tty: ovl ", 0) != 0) continue;
      EXPECT_EQ(line, "tty: ovl 22");
      ++count;
    }
    return count;
  }
  json report() const { return json::parse(slurp(exe_dir / "psx_last_run_report.json"), nullptr, false); }

  fs::path tree, exe_dir;
};

// The headless program runs the game on the interpreted BIOS backend, which
// steps instructions without dispatch: it records executed words, not
// dispatch entries, and offers the loader only transfers to entries it has
// indexed. So this run checks capture and background compilation through
// the program; native execution of the compiled overlay is covered in
// dispatch mode by OverlayPipeline.CapturedOverlayCompilesAndRunsNatively,
// and of a whole compiled program by CompiledDemo (tests/app).
TEST_F(OverlayRuntime, CapturesTheOverlayAndRunsTheCompileThroughTheProgram) {
  LiveProcess run((exe_dir / "kelvantor").string(), args(), exe_dir.string(), {{"PSX_EXIT_AFTER_MS", "240000"}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_out("kelvantor: debug server LISTENING on 127.0.0.1:", kWait)) << run.out() << run.err();
  const int port = port_of(run);
  ASSERT_GT(port, 0);
  EXPECT_NE(run.out().find("kelvantor: additive overlay capture store = " +
                           (exe_dir / "overlay_captures.json").string() + " (+ .d history)\n"),
            std::string::npos)
      << run.out();
  EXPECT_NE(run.out().find("kelvantor: overlay autocompile enabled (gcc); cache=" + (exe_dir / "cache").string()),
            std::string::npos)
      << run.out();
  // The capture file holds the overlay page with its executed function.
  bool captured = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
  while (!captured && std::chrono::steady_clock::now() < limit) {
    captured = capture_holds_overlay(exe_dir / "overlay_captures.json");
    if (!captured) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(captured) << slurp(exe_dir / "overlay_captures.json") << run.err();
  // The provider was asked and the compile ran to its end: a rescan followed.
  json status;
  for (int i = 0; i < 20000; ++i) {
    status = ask(port, "{\"cmd\":\"autocompile_status\",\"id\":3}");
    if (status.is_object() && status["compile"]["rescans"].get<int>() >= 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(status["autocapture_enabled"], 1);
  EXPECT_GE(status["triggers"].get<int>(), 1) << status.dump();
  EXPECT_GE(status["compile"]["runs"].get<int>(), 1) << status.dump();
  EXPECT_GE(status["compile"]["rescans"].get<int>(), 1) << status.dump();
  EXPECT_EQ(status["compile"]["configured"], 1);
  const json dump = ask(port, "{\"cmd\":\"overlay_capture_dump\",\"id\":4}");
  EXPECT_EQ(dump["ok"], true);
  EXPECT_GE(dump["capture_entries"].get<int>(), 2) << "the disc's descriptor sectors and OVL.BIN";
  EXPECT_EQ(quit_after_frames(run, port, 120), 0) << run.err();
  EXPECT_GT(check_results(run.err()), 10u);
  const json r = report();
  ASSERT_TRUE(r.is_object());
  EXPECT_TRUE(r["overlay_capture_queue"].is_object());
  EXPECT_EQ(r["overlay_capture_queue"]["cap"], 64);
}

}  // namespace
