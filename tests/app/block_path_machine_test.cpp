// The interpreter loop's block path against its one-instruction path on the
// whole machine: the demo disc booted by the open BIOS runs 600 frames each
// way, and at every VBlank the guest cycle count and the CPU-register, RAM,
// VRAM, SPU RAM and device digests and the TTY so far must be the same. The
// block path is also run with every device read taking the full device sync,
// against the reads that sync only up to the devices' own events. Each
// run is made by a fresh process of this program (a second machine in one
// process does not start from quite the same device state as the first).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/session_backend.h"
#include "core/cycles.h"
#include "state/state_digest.h"
#include "support/child_process.h"
#include "support/machine_harness.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;
using kelvantor::test::MachineHarness;

constexpr int kFrames = 600;
constexpr const char *kOutVar = "KELVANTOR_BLOCK_PATH_DIGESTS";
constexpr const char *kPathVar = "KELVANTOR_BLOCK_PATH_ONE_INSTRUCTION";
constexpr const char *kFullSyncVar = "KELVANTOR_BLOCK_PATH_FULL_DEVICE_SYNC";

std::string digest_hex(MachineHarness &m, uint32_t parts) {
  uint8_t d[32] = {};
  if (psx_state_digest(&m.cpu(), parts, d) != 1) return "unreadable";
  std::string s;
  char b[3];
  for (uint8_t v : d) std::snprintf(b, sizeof b, "%02x", v), s += b;
  return s;
}

// One line per VBlank, then the whole TTY.
struct DemoRun {
  std::vector<std::string> frames;
  std::string tty;
};

DemoRun read_run(const fs::path &file) {
  DemoRun r;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "tty:") {
      std::stringstream rest;
      rest << in.rdbuf();
      r.tty = rest.str();
      break;
    }
    r.frames.push_back(line);
  }
  return r;
}

// Runs this program again for one path; what it saw, from its file.
DemoRun run_in_child(int one_instruction, const fs::path &dir, int full_device_sync = 0) {
  const fs::path file =
      dir / ("run_" + std::to_string(one_instruction) + "_" + std::to_string(full_device_sync) + ".txt");
  ChildOptions options;
  options.set_env[kOutVar] = file.string();
  options.set_env[kPathVar] = std::to_string(one_instruction);
  options.set_env[kFullSyncVar] = std::to_string(full_device_sync);
  ChildProcess child({fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                      "--gtest_filter=BlockPathMachine.DISABLED_WriteDemoDigests"},
                     options);
  EXPECT_TRUE(child.started());
  EXPECT_EQ(child.wait_exit(std::chrono::minutes(4)), 0) << child.err();
  return read_run(file);
}

// Run by the comparison in a child process of its own.
TEST(BlockPathMachine, DISABLED_WriteDemoDigests) {
  const char *out = std::getenv(kOutVar);
  const char *path = std::getenv(kPathVar);
  ASSERT_TRUE(out && path);
  g_interp_one_instruction_path = std::atoi(path);
  const char *full_sync = std::getenv(kFullSyncVar);
  const int32_t default_sync = g_device_read_full_sync;
  g_device_read_full_sync = full_sync ? std::atoi(full_sync) : 0;
  std::ofstream file(out);
  MachineHarness m(std::string(KELVANTOR_BINARY_DIR) + "/demo/demo.cue");
  ASSERT_TRUE(m.has_disc());
  for (int f = 0; f < kFrames; ++f) {
    const MachineHarness::Run r = m.run_frames(1);
    if (r.frames == 0) break;  // the guest ended or stalled: the line count says so
    file << "frame " << f + 1 << " cycle " << psx_get_cycle_count()
         << " cpu " << digest_hex(m, PSX_DIGEST_CPU)
         << " ram " << digest_hex(m, PSX_DIGEST_RAM | PSX_DIGEST_SCRATCHPAD)
         << " vram " << digest_hex(m, PSX_DIGEST_VRAM)
         << " spu " << digest_hex(m, PSX_DIGEST_SPU_RAM)
         << " devices " << digest_hex(m, PSX_DIGEST_DEVICES) << " tty " << m.tty().size() << "\n";
  }
  file << "tty:\n" << m.tty();
  g_interp_one_instruction_path = 0;
  g_device_read_full_sync = default_sync;
}

TEST(BlockPathMachine, DemoDiscIsTheSameFrameByFrameOnBothPaths) {
  const fs::path dir = fs::temp_directory_path() / ("kv_block_path_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const DemoRun one = run_in_child(1, dir);
  const DemoRun block = run_in_child(0, dir);
  std::error_code ec;
  fs::remove_all(dir, ec);

  ASSERT_EQ(one.frames.size(), static_cast<size_t>(kFrames)) << one.tty;
  ASSERT_EQ(block.frames.size(), one.frames.size()) << block.tty;
  EXPECT_EQ(one.frames.front().find("unreadable"), std::string::npos) << one.frames.front();
  // The demo draws and moves: the machine does not stand still, so equal
  // lines say something.
  EXPECT_NE(one.frames[kFrames / 2].substr(one.frames[kFrames / 2].find(" cpu ")),
            one.frames.back().substr(one.frames.back().find(" cpu ")));
  EXPECT_NE(one.tty.find("Hello"), std::string::npos) << one.tty;
  for (size_t f = 0; f < one.frames.size(); ++f) ASSERT_EQ(block.frames[f], one.frames[f]) << "VBlank " << f + 1;
  EXPECT_EQ(block.tty, one.tty);
}

TEST(BlockPathMachine, DemoDiscIsTheSameFrameByFrameWithTheFullDeviceSyncOnReads) {
  const fs::path dir = fs::temp_directory_path() / ("kv_read_sync_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const DemoRun full = run_in_child(0, dir, 1);
  const DemoRun own = run_in_child(0, dir, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);

  ASSERT_EQ(full.frames.size(), static_cast<size_t>(kFrames)) << full.tty;
  ASSERT_EQ(own.frames.size(), full.frames.size()) << own.tty;
  EXPECT_NE(full.tty.find("Hello"), std::string::npos) << full.tty;
  for (size_t f = 0; f < full.frames.size(); ++f) ASSERT_EQ(own.frames[f], full.frames[f]) << "VBlank " << f + 1;
  EXPECT_EQ(own.tty, full.tty);
}

}  // namespace
