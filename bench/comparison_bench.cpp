// Slowdown of whole guest runs under the comparison profiles against the
// standard models. Each profile is a set of environment switches; every run
// boots the whole machine (open BIOS, every device in the session's order)
// in a child process with the profile's switches, so that a profile this
// build refuses ends only its own row (with the refusal's message). Two
// workloads per profile:
// - the drawing disc: 300 frames of a DMA ordering-table scene with VBlank
//   waits (GPU, DMA, root counters, interrupts);
// - the tone disc: a looping voice for 300 frames, the SPU brought up to
//   date and drained at every frame as the host's VBlank work does.
// A profile added later joins by one row of kProfiles. As in a session, the
// bounded-quad profile (which needs the NTSC raster selector) runs the
// cycle-faithful GPU service model from the machine's first cycle. Without
// that model the bounded linked-list profile takes only lists of
// non-drawing commands, so on the drawing disc its rows end with the
// profile's refusal, which is printed in place of a figure. The SPU's own
// share of the key-timing model is measured beside: one second of guest
// audio, 24 voices and reverb, rendered by each SPU model.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if __has_include("support/machine_harness.h")
#include "core/cycles.h"
#include "core/interpreter.h"
#include "devices/source_gpu_runtime.h"
#include "devices/spu.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;

using EnvList = std::vector<std::pair<const char *, const char *>>;

struct Profile {
  const char *name;
  EnvList env;
};

constexpr const char *kLinkedList = "octoshock-2.2.2-bounded-linked-list";
constexpr const char *kQuad = "octoshock-2.2.2-bounded-quad";
constexpr const char *kNtscRaster = "octoshock-2.2.2-ntsc-raster";

// Every switch-set of the comparison mode. Rows whose models this build
// does not have report the refusal instead of a figure.
const Profile kProfiles[] = {
    {"standard models", {}},
    {"GPU/DMA bounded linked list (+SPU key timing, step boundary)", {{"PSX_GPU_DMA_MODEL", kLinkedList}}},
    {"GPU/DMA bounded quad, GPU service model (+SPU key timing, step boundary)",
     {{"PSX_GPU_DMA_MODEL", kQuad}, {"PSX_INPUT_ROUTE_FIELD_MODEL", kNtscRaster}}},
    {"GPU/DMA linked list + SPU older key-off rule",
     {{"PSX_GPU_DMA_MODEL", kLinkedList}, {"PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9"}}},
    {"GPU VRAM upload", {{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload"}}},
    {"CD-ROM DMA", {{"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}}},
    {"ordering-table clear DMA", {{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"}}},
    {"MDEC comparison decoder", {{"PSX_MDEC_SOURCE_MODEL", "octoshock-2.3"}}},
    {"root counters 1 and 2 on the NTSC raster",
     {{"PSX_INPUT_ROUTE_FIELD_MODEL", kNtscRaster},
      {"PSX_TIMER1_MODEL", "octoshock-2.2.2"},
      {"PSX_TIMER2_MODEL", "octoshock-2.2.2"}}},
    {"GPU status on the NTSC raster",
     {{"PSX_INPUT_ROUTE_FIELD_MODEL", kNtscRaster},
      {"PSX_GPU_STATUS_MODEL", "octoshock-2.2.2-raster"}}},
    {"every profile at once (bounded quad)",
     {{"PSX_GPU_DMA_MODEL", kQuad},
      {"PSX_CD_DMA_MODEL", "octoshock-2.2.2"},
      {"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"},
      {"PSX_MDEC_SOURCE_MODEL", "octoshock-2.3"},
      {"PSX_INPUT_ROUTE_FIELD_MODEL", kNtscRaster},
      {"PSX_TIMER1_MODEL", "octoshock-2.2.2"},
      {"PSX_TIMER2_MODEL", "octoshock-2.2.2"},
      {"PSX_GPU_STATUS_MODEL", "octoshock-2.2.2-raster"}}},
};

// Every variable any row sets, cleared before a row's own are set.
std::vector<const char *> all_switches() {
  std::vector<const char *> names{"PSX_INPUT_ROUTE_FILE"};
  for (const Profile &p : kProfiles)
    for (const auto &kv : p.env) {
      bool seen = false;
      for (const char *n : names) seen = seen || std::strcmp(n, kv.first) == 0;
      if (!seen) names.push_back(kv.first);
    }
  return names;
}

struct Workload {
  const char *name;
  const char *disc;
  bool drain_audio;
};
const Workload kWorkloads[] = {
    {"drawing", "machine_scene", false},
    {"tone", "window_tone", true},
};
constexpr uint64_t kFrames = 300;

struct Result {
  int ok = 0;  // 1 when the run went the whole way
  double host_seconds = 0;
  uint64_t cycles = 0;
};

// In the child: boots the machine and runs the workload.
Result run_workload(const Workload &w) {
  Result r;
  MachineHarness m(kelvantor::test::test_disc_image(w.disc));
  if (!m.has_disc()) return r;
  // What the session does after starting the devices.
  if (const char *model = std::getenv("PSX_GPU_DMA_MODEL"); model && std::strcmp(model, kQuad) == 0) {
    if (source_gpu_runtime_init() != 1) return r;
    interp_timing_refresh();
  }
  uint32_t sink[4096];
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t frames = 0;
  while (frames < kFrames) {
    const auto run = m.run_frames(1);
    r.cycles += run.cycles;
    if (run.frames == 0) break;
    frames += run.frames;
    if (w.drain_audio) {
      spu_catch_up();
      while (spu_output_pop(sink, 4096) == 4096) {
      }
    }
  }
  r.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.ok = frames >= kFrames;
  return r;
}

struct Outcome {
  Result result;
  int status = -1;
  std::string message;  // the first line the child wrote to standard error
};

Outcome run_in_child(const Profile &p, const Workload &w, const std::string &route) {
  Outcome out;
  int result_pipe[2], err_pipe[2];
  if (pipe(result_pipe) != 0 || pipe(err_pipe) != 0) return out;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(result_pipe[0]);
    close(err_pipe[0]);
    dup2(err_pipe[1], 2);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    for (const char *name : all_switches()) unsetenv(name);
    if (!p.env.empty()) setenv("PSX_INPUT_ROUTE_FILE", route.c_str(), 1);
    for (const auto &kv : p.env) setenv(kv.first, kv.second, 1);
    Result r{};
    try {
      r = run_workload(w);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    if (write(result_pipe[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(3);
    std::fflush(nullptr);
    _exit(0);
  }
  close(result_pipe[1]);
  close(err_pipe[1]);
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  Result r{};
  if (read(result_pipe[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) out.result = r;
  close(result_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.status = WEXITSTATUS(status);
  // The refusal line names the model: the last line that starts with '['.
  size_t at = 0;
  while (at < err.size()) {
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && (line[0] == '[' || out.message.empty())) out.message = line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The best of `runs` timings.
Outcome best_of(int runs, const Profile &p, const Workload &w, const std::string &route) {
  Outcome best;
  for (int i = 0; i < runs; ++i) {
    Outcome o = run_in_child(p, w, route);
    if (o.status != 0 || !o.result.ok) return o;
    if (best.status != 0 || o.result.host_seconds < best.result.host_seconds) best = o;
  }
  return best;
}

// One second of guest audio from a fresh SPU under the model the
// environment selects: every voice looping a varied sample, reverb on.
double spu_second_ms() {
  psx_cycle_count = 0;
  spu_init();
  auto reg = [](uint32_t offset, uint16_t value) { spu_write(0x1F801C00u + offset, value); };
  reg(0x1A6, 0x1000 / 8);
  for (uint32_t w = 0; w < 16 * 16 / 4; ++w) {
    const uint32_t block = w / 4, at = w % 4;
    uint32_t word = 0x9E3779B9u * (w + 1);
    if (at == 0) word = (word & 0xFFFF0000u) | (block == 15 ? 0x0300u : 0) | (0x10u + (block % 4) * 0x11u);
    spu_dma_write(word);
  }
  reg(0x1AA, 0xC080);
  reg(0x180, 0x3FFF);
  reg(0x182, 0x3FFF);
  reg(0x1A2, 0xC000);
  for (uint32_t r = 0; r < 32; ++r) reg(0x1C0 + 2 * r, static_cast<uint16_t>(r < 4 ? 0x4000 : 0x0100 + 0x40 * r));
  reg(0x184, 0x3000);
  reg(0x186, 0x3000);
  reg(0x198, 0xFFFF);
  reg(0x19A, 0x00FF);
  for (uint32_t v = 0; v < 24; ++v) {
    const uint32_t base = v * 16;
    const uint16_t regs[8] = {0x1000, 0x1000, static_cast<uint16_t>(0x0700 + v * 0x90), 0x1000 / 8, 0x00FF, 0, 0,
                              0x1000 / 8};
    for (uint32_t i = 0; i < 8; ++i) reg(base + 2 * i, regs[i]);
  }
  reg(0x188, 0xFFFF);
  reg(0x18A, 0x00FF);
  uint32_t sink[4410];
  const auto t0 = std::chrono::steady_clock::now();
  for (int chunk = 0; chunk < 10; ++chunk) {
    psx_cycle_count += 768ull * 4410;
    spu_catch_up();
    spu_output_pop(sink, 4410);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void bench_spu_models() {
  struct Model {
    const char *name;
    const char *gpu_dma_model;
  } models[] = {{"standard SPU", nullptr}, {"SPU key-timing model", kLinkedList}};
  std::printf("\nSPU alone, one second of guest audio (24 voices, reverb), best of 5:\n");
  double standard = 0;
  for (const Model &m : models) {
    if (m.gpu_dma_model)
      setenv("PSX_GPU_DMA_MODEL", m.gpu_dma_model, 1);
    else
      unsetenv("PSX_GPU_DMA_MODEL");
    double best = 1e30;
    for (int i = 0; i < 5; ++i) best = std::min(best, spu_second_ms());
    if (!m.gpu_dma_model) standard = best;
    std::printf("  %-74s %8.2f ms  slowdown %5.2fx\n", m.name, best, standard > 0 ? best / standard : 0.0);
  }
  unsetenv("PSX_GPU_DMA_MODEL");
}

}  // namespace

int main() {
  char route_template[] = "/tmp/kelvantor-comparison-route-XXXXXX";
  const int fd = mkstemp(route_template);
  if (fd < 0) {
    std::perror("route file");
    return 1;
  }
  close(fd);
  const std::string route = route_template;
  std::printf("whole guest runs of %llu frames on the open BIOS (interpreted), best of 3\n",
              static_cast<unsigned long long>(kFrames));
  int failures = 0;
  for (const Workload &w : kWorkloads) {
    std::printf("\n%s workload (disc %s):\n", w.name, w.disc);
    double standard = 0;
    for (const Profile &p : kProfiles) {
      const Outcome o = best_of(3, p, w, route);
      if (o.status == 0 && o.result.ok) {
        if (&p == &kProfiles[0]) standard = o.result.host_seconds;
        const double guest = double(o.result.cycles) / 33868800.0;
        std::printf("  %-74s host %7.3f s  guest %6.3f s  %6.2fx real time  slowdown %5.2fx\n", p.name,
                    o.result.host_seconds, guest, o.result.host_seconds > 0 ? guest / o.result.host_seconds : 0.0,
                    standard > 0 ? o.result.host_seconds / standard : 0.0);
      } else {
        if (&p == &kProfiles[0]) ++failures;
        std::printf("  %-74s not run: status %d, %s\n", p.name, o.status,
                    o.message.empty() ? "(no message)" : o.message.c_str());
      }
    }
  }
  unlink(route.c_str());
  bench_spu_models();
  return failures ? 1 : 0;
}

#else

int main() {
  std::fprintf(stderr, "kelvantor: the comparison benchmark needs the test build (KELVANTOR_BUILD_TESTS)\n");
  return 1;
}

#endif
