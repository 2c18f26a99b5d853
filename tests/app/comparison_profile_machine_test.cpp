// The whole machine under the comparison profile a session runs console test
// programs with (the bounded-quad GPU/DMA machines, the GPU service model
// from the first cycle and the NTSC raster clock), booted by the open BIOS
// from a disc. Every run is a child process of its own: a model's refusal
// ends the process, and a fresh process is what a second boot of the
// program is.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/interpreter.h"
#include "devices/source_gpu_runtime.h"
#include "gpu/gr_backend.h"
#include "state/state_digest.h"
#include "support/machine_harness.h"
#include "support/temp_path.h"

namespace {

using kelvantor::test::MachineHarness;

// What a child reports through its pipe.
struct ProfileRun {
  int status = -1;     // the child's exit status
  bool ended = false;  // the program parked
  uint64_t cycles = 0, frames = 0;
  std::vector<uint32_t> results;
  int64_t mailbox_status = -1;  // -1: the program never finished
  std::string digest;  // the whole machine's, at the end of the run
  std::string errors;  // the child's standard error
};

constexpr const char *kProfile[][2] = {{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad"},
                                       {"PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster"}};

class ComparisonProfileMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    route_ = kelvantor::test::temp_path("kv_profile_route_" + std::to_string(getpid()) + ".rti");
    // A route of one frame (the file only has to be a valid route).
    const unsigned char route[32] = {'P', 'S', 'X', 'R', 'T', 'I', '1', 0, 1, 0, 0, 0, 8, 0, 0, 0,
                                     1,   0,   0,   0,   0,   0,   0,   0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    FILE *f = std::fopen(route_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(route, 1, sizeof route, f), sizeof route);
    ASSERT_EQ(std::fclose(f), 0);
  }
  void TearDown() override { std::remove(route_.c_str()); }

  // Boots `disc` under the profile in a child and runs it until the program
  // parks or `frames` vertical blanks have passed; the software renderer
  // draws at `scale` times the console's resolution.
  ProfileRun run_child(const std::string &disc, uint64_t frames, int scale = 1) {
    ProfileRun out;
    int pipe_out[2], pipe_err[2];
    if (pipe(pipe_out) != 0 || pipe(pipe_err) != 0) return out;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {  // the profile's switches are the child's alone
      close(pipe_out[0]);
      close(pipe_err[0]);
      dup2(pipe_err[1], 2);
      setenv("PSX_INPUT_ROUTE_FILE", route_.c_str(), 1);
      for (const auto &kv : kProfile) setenv(kv[0], kv[1], 1);
      std::string report;
      {
        MachineHarness m(kelvantor::test::test_disc_image(disc));
        // What the session does once the devices are up.
        if (!m.has_disc() || source_gpu_runtime_init() != 1) _exit(90);
        gr_set_scale(scale);
        if (gr_scale() != scale) _exit(92);
        interp_timing_refresh();
        const auto r = m.run_frames(frames, frames * 600'000);
        report = (r.ended ? "ended 1\n" : "ended 0\n");
        report += "cycles " + std::to_string(r.cycles) + "\nframes " + std::to_string(r.frames) + "\n";
        if (const auto box = m.mailbox()) {
          report += "mailbox " + std::to_string(box->status) + "\n";
          for (uint32_t v : box->results) report += "result " + std::to_string(v) + "\n";
        }
        report += "digest " + psx_state_digest_hex(&m.cpu()) + "\n";
      }
      const ssize_t n = write(pipe_out[1], report.data(), report.size());
      std::fflush(nullptr);
      _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 91);
    }
    close(pipe_out[1]);
    close(pipe_err[1]);
    auto slurp = [](int fd) {
      std::string text;
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
      close(fd);
      return text;
    };
    const std::string report = slurp(pipe_out[0]);
    out.errors = slurp(pipe_err[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    size_t at = 0;
    while (at < report.size()) {
      const size_t end = report.find('\n', at);
      const std::string line = report.substr(at, end - at);
      const size_t space = line.find(' ');
      const std::string key = line.substr(0, space), value = line.substr(space + 1);
      if (key == "ended") out.ended = value == "1";
      else if (key == "cycles") out.cycles = std::stoull(value);
      else if (key == "frames") out.frames = std::stoull(value);
      else if (key == "result") out.results.push_back(uint32_t(std::stoul(value)));
      else if (key == "mailbox") out.mailbox_status = std::stoll(value);
      else if (key == "digest") out.digest = value;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  std::string route_;
};

uint32_t texel_pair(uint32_t i) { return (i * 0x0421u + 7u) & 0x7FFFu; }

// A program that stores to GP0 back to back (FIFO mode): a VRAM upload and
// its read-back through GPUREAD, a triangle, every GP1 command, and a
// one-word block DMA of GP0(E1). It runs to its end: the stores wait for
// room in the FIFO as the console's bus makes them wait, and the block DMA
// reaches GP0 as a command.
TEST_F(ComparisonProfileMachine, GpuPortsProgramRunsToItsEnd) {
  const ProfileRun r = run_child("machine_gpu_ports", 600);
  ASSERT_EQ(r.status, 0) << r.errors;
  ASSERT_TRUE(r.ended) << r.errors;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 128; ++i) sum += texel_pair(2 * i) | texel_pair(2 * i + 1) << 16;
  ASSERT_EQ(r.results.size(), 7u) << r.errors;
  EXPECT_EQ(r.results[1], 0u) << "read-back words that differ from the upload";
  EXPECT_EQ(r.results[2], sum);
  EXPECT_EQ(r.results[3], 0x001Fu) << "inside the red triangle";
  EXPECT_EQ(r.results[4], 0x7C00u) << "the blue backdrop outside it";
  EXPECT_EQ(r.results[5], 0x105u) << "GPUSTAT's texture page bits from the DMA's GP0(E1)";
  EXPECT_EQ(r.results[6], 1u) << "the block DMA ended";
  EXPECT_EQ(r.errors.find("[source-gpu-service] rejected"), std::string::npos) << r.errors;
}

// Ten boots of one program give ten identical machines: the same digest of
// RAM, VRAM, SPU RAM, the CPU and every device after the same frames.
TEST_F(ComparisonProfileMachine, TenBootsGiveTheSameMachineDigest) {
  std::vector<ProfileRun> runs;
  for (int i = 0; i < 10; ++i) {
    runs.push_back(run_child("machine_scene", 90));
    const ProfileRun &r = runs.back();
    ASSERT_EQ(r.status, 0) << "boot " << i << "\n" << r.errors;
    ASSERT_EQ(r.digest.size(), 64u) << "boot " << i << "\n" << r.errors;
    EXPECT_EQ(r.frames, 90u) << "boot " << i << "\n" << r.errors;
  }
  for (int i = 1; i < 10; ++i) {
    EXPECT_EQ(runs[i].digest, runs[0].digest) << "boot " << i;
    EXPECT_EQ(runs[i].cycles, runs[0].cycles) << "boot " << i;
  }
}

// The GPU's drawing time is the console's whatever resolution the renderer
// draws at: texture-cache misses hold the GPU as long at 2x and 4x (where
// the faithful path does not draw) as at 1x, so a program that times a
// textured rectangle by GPUSTAT sees the same polls, and its check that the
// misses cost time holds at every scale.
TEST_F(ComparisonProfileMachine, DrawingTimeIsTheSameAtEveryResolution) {
  std::vector<ProfileRun> runs;
  for (int scale : {1, 2, 4}) {
    runs.push_back(run_child("machine_texture_busy", 120, scale));
    const ProfileRun &r = runs.back();
    ASSERT_EQ(r.status, 0) << "scale " << scale << "\n" << r.errors;
    ASSERT_TRUE(r.ended) << "scale " << scale << "\n" << r.errors;
    ASSERT_EQ(r.results.size(), 2u) << "scale " << scale << "\n" << r.errors;
    EXPECT_EQ(r.mailbox_status, 0) << "scale " << scale << ": the program's own check (polls " << r.results[0]
                                   << " windowed, " << r.results[1] << " plain)";
  }
  for (size_t i = 1; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].results, runs[0].results) << "scale " << (1 << i);
    EXPECT_EQ(runs[i].cycles, runs[0].cycles) << "scale " << (1 << i);
  }
}

}  // namespace
