// The interpreter loop's block path against its one-instruction path on the
// whole machine: the demo disc booted by the open BIOS runs 600 frames each
// way, and at every VBlank the guest cycle count and the CPU-register, RAM,
// VRAM, SPU RAM and device digests and the TTY so far must be the same. The
// block path is also run with every device read taking the full device sync,
// against the reads that sync only up to the devices' own events, with
// the interpreter's fast steps (the hooks-off step without its hook tests,
// the short step of plain words) against every step taken in full, and with
// idle-loop skipping on against off (the kernel's wait for an event, where
// the demo spends most of each frame, jumps to the next event; the memories
// and the TTY are compared there: a skip ends on a pass of the wait, and the
// VBlank that ends a frame may find the two runs on either side of the
// interrupt's entry). Each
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
#include <utility>
#include <vector>

#include "app/session_backend.h"
#include "core/cycles.h"
#include "core/idle_skip.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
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
constexpr const char *kFastStepsVar = "KELVANTOR_BLOCK_PATH_FAST_STEPS";
constexpr const char *kIdleSkipVar = "KELVANTOR_BLOCK_PATH_IDLE_SKIP";

std::string state_digest_hex(MachineHarness &m, uint32_t parts) {
  uint8_t d[32] = {};
  if (psx_state_digest(&m.cpu(), parts, d) != 1) return "unreadable";
  std::string s;
  char b[3];
  for (uint8_t v : d) std::snprintf(b, sizeof b, "%02x", v), s += b;
  return s;
}

// One line per VBlank, then the whole TTY, then the idle-loop skips.
struct BlockPathRun {
  std::vector<std::string> frames;
  std::string tty;
  uint64_t idle_skips = 0;
};

BlockPathRun read_run(const fs::path &file) {
  BlockPathRun r;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("idle skips ", 0) == 0) {
      r.idle_skips = std::stoull(line.substr(11));
      continue;
    }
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
BlockPathRun run_in_child(int one_instruction, const fs::path &dir, int full_device_sync = 0, int fast_steps = 1,
                          int idle_skip = 0) {
  const fs::path file = dir / ("run_" + std::to_string(one_instruction) + "_" + std::to_string(full_device_sync) + "_" +
                               std::to_string(fast_steps) + "_" + std::to_string(idle_skip) + ".txt");
  ChildOptions options;
  options.set_env[kOutVar] = file.string();
  options.set_env[kPathVar] = std::to_string(one_instruction);
  options.set_env[kFullSyncVar] = std::to_string(full_device_sync);
  options.set_env[kFastStepsVar] = std::to_string(fast_steps);
  options.set_env[kIdleSkipVar] = std::to_string(idle_skip);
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
  const char *fast_steps = std::getenv(kFastStepsVar);
  g_interp_fast_steps = fast_steps ? std::atoi(fast_steps) : 1;
  const char *idle_skip = std::getenv(kIdleSkipVar);
  g_idle_skip_enabled = idle_skip ? std::atoi(idle_skip) : 0;
  psx_irq_delivery_reset_env_cache_for_tests();  // the safe point decides anew
  g_idle_skip_count = 0;
  std::ofstream file(out);
  MachineHarness m(std::string(KELVANTOR_BINARY_DIR) + "/demo/demo.cue");
  ASSERT_TRUE(m.has_disc());
  for (int f = 0; f < kFrames; ++f) {
    const MachineHarness::Run r = m.run_frames(1);
    if (r.frames == 0) break;  // the guest ended or stalled: the line count says so
    file << "frame " << f + 1 << " cycle " << psx_get_cycle_count()
         << " cpu " << state_digest_hex(m, PSX_DIGEST_CPU)
         << " ram " << state_digest_hex(m, PSX_DIGEST_RAM | PSX_DIGEST_SCRATCHPAD)
         << " vram " << state_digest_hex(m, PSX_DIGEST_VRAM)
         << " spu " << state_digest_hex(m, PSX_DIGEST_SPU_RAM)
         << " devices " << state_digest_hex(m, PSX_DIGEST_DEVICES) << " tty " << m.tty().size() << "\n";
  }
  file << "idle skips " << g_idle_skip_count << "\n";
  file << "tty:\n" << m.tty();
  g_interp_one_instruction_path = 0;
  g_device_read_full_sync = default_sync;
  g_interp_fast_steps = 1;
}

// Both runs reached every VBlank and saw the same lines and TTY.
void expect_same_frames(const BlockPathRun &reference, const BlockPathRun &other) {
  ASSERT_EQ(reference.frames.size(), static_cast<size_t>(kFrames)) << reference.tty;
  ASSERT_EQ(other.frames.size(), reference.frames.size()) << other.tty;
  EXPECT_NE(reference.tty.find("Hello"), std::string::npos) << reference.tty;
  for (size_t f = 0; f < reference.frames.size(); ++f)
    ASSERT_EQ(other.frames[f], reference.frames[f]) << "VBlank " << f + 1;
  EXPECT_EQ(other.tty, reference.tty);
}

// Two runs in children of their own, in a folder removed afterwards.
struct ChildRun {
  int one_instruction = 0, full_device_sync = 0, fast_steps = 1, idle_skip = 0;
};
std::pair<BlockPathRun, BlockPathRun> run_pair(const std::string &tag, ChildRun a, ChildRun b) {
  const fs::path dir = fs::temp_directory_path() / (tag + std::to_string(::getpid()));
  fs::create_directories(dir);
  BlockPathRun first = run_in_child(a.one_instruction, dir, a.full_device_sync, a.fast_steps, a.idle_skip);
  BlockPathRun second = run_in_child(b.one_instruction, dir, b.full_device_sync, b.fast_steps, b.idle_skip);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return {std::move(first), std::move(second)};
}

TEST(BlockPathMachine, DemoDiscIsTheSameFrameByFrameOnBothPaths) {
  const auto [one, block] = run_pair("kv_block_path_", {1, 0, 1}, {0, 0, 1});
  ASSERT_FALSE(one.frames.empty()) << one.tty;
  EXPECT_EQ(one.frames.front().find("unreadable"), std::string::npos) << one.frames.front();
  // The demo draws and moves: the machine does not stand still, so equal
  // lines say something.
  if (one.frames.size() == static_cast<size_t>(kFrames))
    EXPECT_NE(one.frames[kFrames / 2].substr(one.frames[kFrames / 2].find(" cpu ")),
              one.frames.back().substr(one.frames.back().find(" cpu ")));
  expect_same_frames(one, block);
}

TEST(BlockPathMachine, DemoDiscIsTheSameFrameByFrameWithTheFullDeviceSyncOnReads) {
  const auto [full, own] = run_pair("kv_read_sync_", {0, 1, 1}, {0, 0, 1});
  expect_same_frames(full, own);
}

TEST(BlockPathMachine, DemoDiscIsTheSameFrameByFrameWithEveryStepTakenInFull) {
  const auto [full, fast] = run_pair("kv_fast_steps_", {0, 0, 0}, {0, 0, 1});
  expect_same_frames(full, fast);
}

// RAM and scratchpad, VRAM and SPU RAM of a frame's line.
std::string memories(const std::string &line) {
  const size_t from = line.find(" ram "), to = line.find(" devices ");
  return from == std::string::npos || to == std::string::npos ? line : line.substr(from, to - from);
}

TEST(BlockPathMachine, DemoDiscHasTheSameMemoriesFrameByFrameWithIdleSkipping) {
  const auto [off, on] = run_pair("kv_idle_skip_", {0, 0, 1, 0}, {0, 0, 1, 1});
  EXPECT_EQ(off.idle_skips, 0u);
  // Skipping happened, on every frame's wait or nearly.
  EXPECT_GE(on.idle_skips, static_cast<uint64_t>(kFrames / 2));
  ASSERT_EQ(off.frames.size(), static_cast<size_t>(kFrames)) << off.tty;
  ASSERT_EQ(on.frames.size(), off.frames.size()) << on.tty;
  ASSERT_NE(memories(off.frames.front()), off.frames.front());
  for (size_t f = 0; f < off.frames.size(); ++f)
    ASSERT_EQ(memories(on.frames[f]), memories(off.frames[f])) << "VBlank " << f + 1;
  EXPECT_EQ(on.tty, off.tty);
}

}  // namespace
