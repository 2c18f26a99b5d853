// The step-boundary probes and the TAS state capture on the whole machine:
// state_churn (every device busy every frame) runs under the cycle-faithful
// GPU service model, with each comparison profile this build runs, to a
// terminal frame declared by the input-route observer. The run ends with
// status 0 at that frame's return; the traces carry one row per frame
// return, in order, one frame of guest time apart, under their exact
// headers; the TAS capture wrote its state (the service model's sections
// included) and manifest. A second run into
// the same capture folder is refused at its first probe file, and a capture
// requested where the interpreter has no continuation is deferred to the
// next return, whose manifest names the first requested frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/cdrom_diag.h"
#include "core/cycles.h"
#include "core/interpreter.h"
#include "core/precise_slice.h"
#include "core/scheduler.h"
#include "devices/source_boundary_probes.h"
#include "devices/source_cpu_boundary.h"
#include "devices/source_gpu_runtime.h"
#include "state/boot_state.h"
#include "state/input_route_observer.h"
#include "state/stateio_digest.h"
#include "state_machine_support.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"
#include "support/trace_text.h"

namespace source_probe_machine_test {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
using kelvantor::test::MachineHarness;
using kelvantor::test::SavedEnv;
using kelvantor::test::test_disc_image;

// Past the BIOS boot: state_churn runs its frames by then.
constexpr uint32_t kTerminal = 70;
constexpr uint64_t kFrameCycles = 564480;  // NTSC, about 33,868,800 / 60

const char *const kEnv[] = {
    "PSX_INPUT_ROUTE_CAPTURE_DIR",     "PSX_SOURCE_CPU_RETURN_PROBE",  "PSX_SOURCE_CPU_MAX_FRAMES",
    "PSX_SOURCE_RAM_PAGE_PROBE",       "PSX_SOURCE_RAM_MAX_FRAMES",    "PSX_SOURCE_RAM_SNAPSHOT_FRAMES",
    "PSX_SOURCE_OBSERVER_CAPACITY_V1", "PSX_SOURCE_DEVICE_HISTORY_PROBE", "PSX_SOURCE_CPU_BOUNDARY_WINDOW",
    "PSX_TAS_SAVE_STATE_AT",           "PSX_TAS_SAVE_STATE_PATH",      "PSX_E_SURVEY",
    "PSX_INPUT_ROUTE_FILE",            "PSX_SOURCE_TERMINAL_RETURN",   "PSX_INPUT_ROUTE_DMA_MODEL",
    "PSX_INPUT_ROUTE_FIELD_MODEL",     "PSX_TIMER1_MODEL",             "PSX_TIMER2_MODEL"};

using kelvantor::test::fields_of;
using kelvantor::test::lines_of;
using kelvantor::test::slurp;

uint32_t frame_returns() {
  SourceGpuClock k{};
  source_gpu_runtime_copy(&k, nullptr);
  return k.frame_returns;
}

// The observer's route completes: `total` samples delivered, the last
// boundary reached, so the terminal frame is `total`.
void complete_route(uint32_t total) {
  ASSERT_TRUE(input_route_observer_init(total));
  for (uint32_t b = 0; b <= total; ++b) {
    if (b) input_route_observer_applied(0xFFFF, 1, 0);
    input_route_observer_boundary(b, 40 + b);
    if (b < total) input_route_observer_input(0xFFFF);
  }
}

extern "C" int source_gpu_frame_return_pending(void);

// What the host frame loop does in a session: the route's last sample is
// delivered at the vertical blank that ends frame kTerminal, before the CPU
// boundary that consumes that frame's return point.
void declaring_boundary(CPUState *cpu, uint32_t pc, uint64_t cycle) {
  if (source_gpu_frame_return_pending() && frame_returns() == kTerminal - 1 &&
      !input_route_observer_terminal_frame()) {
    complete_route(kTerminal);
    if (input_route_observer_terminal_frame() != kTerminal) std::_Exit(93);
  }
  cpu_boundary(cpu, pc, cycle);
}

// The child's run: the model on from the machine's first cycle, the run
// goes until the terminal return ends the process.
void run_to_terminal() {
  MachineHarness m(test_disc_image("state_churn"));
  cdrom_debug_clear_trace();  // as in a fresh process: the history starts empty
  if (source_gpu_runtime_init() != 1) std::_Exit(91);
  g_psx_cpu_step_boundary_callback = declaring_boundary;
  interp_timing_refresh();
  m.run_frames(kTerminal + 10, (kTerminal + 10) * kFrameCycles);
  std::_Exit(94);  // the terminal return did not end the run
}

class SourceProbeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *n : kEnv) {
      saved_.emplace_back(std::make_unique<SavedEnv>(n));
      unsetenv(n);
    }
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char &c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("kv_probe_machine_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    route_ = dir_ / "route.rti";
    std::ofstream(route_, std::ios::binary) << std::string("PSXRTI1\0", 8);
    setenv("PSX_INPUT_ROUTE_FILE", route_.c_str(), 1);
    KelvantorV4::stateio_digest_test::reset_caches();
    source_probes_reset_for_tests();
    input_route_observer_reset_for_tests();
    psx_hle_scheduler_set_default(1);
  }
  void TearDown() override {
    source_probes_reset_for_tests();
    source_gpu_runtime_reset_for_test();
    interp_timing_refresh();
    input_route_observer_reset_for_tests();
    psx_hle_scheduler_set_default(0);
    if (!HasFailure()) fs::remove_all(dir_);
  }
  void capture_into(const fs::path &cap) {
    fs::create_directories(cap);
    setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
    setenv("PSX_SOURCE_CPU_RETURN_PROBE", "1", 1);
    setenv("PSX_SOURCE_RAM_PAGE_PROBE", "1", 1);
    setenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "68,69", 1);
    setenv("PSX_SOURCE_DEVICE_HISTORY_PROBE", "1", 1);
    setenv("PSX_TAS_SAVE_STATE_AT", "69", 1);
    setenv("PSX_SOURCE_TERMINAL_RETURN", "1", 1);
  }

  fs::path dir_, route_;
  std::vector<std::unique_ptr<SavedEnv>> saved_;
};

// A comparison profile this build runs beside the GPU service model.
struct Profile {
  const char *name;
  std::vector<std::pair<const char *, const char *>> env;
};
const Profile kProfiles[] = {
    {"GpuServiceModel", {}},
    {"OrderingTableDmaMachine", {{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"}}},
    {"RootCounterSourceClocks",
     {{"PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster"},
      {"PSX_TIMER1_MODEL", "octoshock-2.2.2"},
      {"PSX_TIMER2_MODEL", "octoshock-2.2.2"}}},
};

class SourceProbeProfile : public SourceProbeMachine, public ::testing::WithParamInterface<int> {};

TEST_P(SourceProbeProfile, RunEndsAtTheTerminalReturnWithOneTraceRowPerFrame) {
  const Profile &p = kProfiles[GetParam()];
  {
    const fs::path cap = dir_ / "capture";
    capture_into(cap);
    for (const auto &[name, value] : p.env) setenv(name, value, 1);

    EXPECT_EXIT(run_to_terminal(), ::testing::ExitedWithCode(0),
                "\\[tas-stateio\\] saved return 69 cycle [0-9]+ RAM [^\n]* -> [^\n]*tas-state-000069\\.pst\n");

    const std::vector<std::string> ret = lines_of(slurp(cap / "cpu-return.tsv"));
    ASSERT_EQ(ret.size(), 1u + kTerminal) << "one row per frame return, the terminal one included";
    std::string header = "frame\tpc\tcycle\tsr\tcause\tepc";
    for (int r = 0; r < 32; ++r) header += "\tr" + std::to_string(r);
    EXPECT_EQ(ret[0], header);
    uint64_t last_cycle = 0;
    for (uint32_t f = 1; f <= kTerminal; ++f) {
      const std::vector<std::string> row = fields_of(ret[f]);
      ASSERT_EQ(row.size(), 38u);
      EXPECT_EQ(row[0], std::to_string(f));
      const uint64_t cycle = std::stoull(row[2]);
      if (f > 1) {
        EXPECT_GT(cycle - last_cycle, kFrameCycles * 9 / 10) << "frame " << f;
        EXPECT_LT(cycle - last_cycle, kFrameCycles * 11 / 10) << "frame " << f;
      }
      last_cycle = cycle;
    }
    EXPECT_EQ(lines_of(slurp(cap / "cpu-extended.tsv")).size(), 1u + kTerminal);
    EXPECT_EQ(lines_of(slurp(cap / "gpu-clock.tsv")).size(), 1u + kTerminal);
    EXPECT_EQ(lines_of(slurp(cap / "cpu-pipeline.tsv")).size(), 1u + kTerminal);
    EXPECT_EQ(lines_of(slurp(cap / "dma-boundary.tsv")).size(), 1u + 7 * kTerminal);

    const std::vector<std::string> pages = lines_of(slurp(cap / "ram-pages.tsv"));
    ASSERT_EQ(pages.size(), 2u + kTerminal);
    EXPECT_EQ(pages[0], "# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64");
    EXPECT_EQ(fields_of(pages[1]).size(), 2u + 512u);
    EXPECT_EQ(fields_of(pages[1])[2], "000000");
    EXPECT_EQ(fields_of(pages[1]).back(), "1FF000");
    EXPECT_EQ(fields_of(pages[2 + kTerminal - 1]).size(), 2u + 512u);
    for (const char *dump : {"ram-frame-000068.bin", "ram-frame-000069.bin"})
      EXPECT_EQ(fs::file_size(cap / dump), 2u * 1024 * 1024) << dump;
    EXPECT_FALSE(fs::exists(cap / "ram-frame-000067.bin"));

    // The histories: state_churn moves DMA and the CD-ROM every frame.
    const std::vector<std::string> dma = lines_of(slurp(cap / "dma-history.tsv"));
    ASSERT_GT(dma.size(), 1u);
    EXPECT_EQ(fields_of(dma[0]).size(), 19u);
    EXPECT_EQ(fields_of(dma.back()).size(), 19u);
    EXPECT_EQ(lines_of(slurp(cap / "spu-boundary.tsv"))[0], "return\tctrl\tcapture_pos\tirq_flag");
    EXPECT_EQ(fields_of(lines_of(slurp(cap / "cd-history.tsv"))[0]).size(), 13u);

    // The capture at return 69: the state with the GPU service model's
    // record and clocks, its manifest, no temp file left.
    const std::string state = slurp(cap / "tas-state-000069.pst");
    const auto ids = st::section_ids(std::vector<uint8_t>(state.begin(), state.end()));
    EXPECT_EQ(ids.count(BS_SEC_GPU_SERVICE), 1u);
    EXPECT_EQ(ids.count(BS_SEC_RASTER), 1u);
    const nlohmann::json man = nlohmann::json::parse(slurp(cap / "tas-state-000069.pst.json"));
    EXPECT_EQ(man["frame"], 69);
    EXPECT_EQ(man["requested_frame"], 69);
    EXPECT_EQ(man["state_bytes"], state.size());
    EXPECT_FALSE(fs::exists(cap / "tas-state-000069.pst.tmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, SourceProbeProfile, ::testing::Range(0, int(std::size(kProfiles))),
                         [](const ::testing::TestParamInfo<int> &info) { return kProfiles[info.param].name; });

TEST_F(SourceProbeMachine, SecondRunIntoTheSameCaptureFolderIsRefused) {
  const fs::path cap = dir_ / "capture";
  capture_into(cap);
  EXPECT_EXIT(run_to_terminal(), ::testing::ExitedWithCode(0), "");
  const std::string first = slurp(cap / "cpu-return.tsv"), history = slurp(cap / "dma-history.tsv");
  ASSERT_FALSE(first.empty());
  // The device histories are the first probe to write (at the first
  // boundary); their file is there already.
  EXPECT_EXIT(run_to_terminal(), ::testing::ExitedWithCode(2),
              "dma-history.tsv: File exists\n\\[source-gpu-service\\] probe file cannot be created at 0\n");
  EXPECT_EQ(slurp(cap / "cpu-return.tsv"), first) << "the first run's traces stay as they were";
  EXPECT_EQ(slurp(cap / "dma-history.tsv"), history);
}

TEST_F(SourceProbeMachine, CaptureWithoutAContinuationIsDeferredToTheNextReturn) {
  const fs::path cap = dir_ / "capture";
  fs::create_directories(cap);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
  setenv("PSX_TAS_SAVE_STATE_AT", "5", 1);
  MachineHarness m(test_disc_image("state_churn"));
  ASSERT_FALSE(m.run_frames(60).ended) << m.tty();
  ASSERT_TRUE(st::run_to_safe_point(m)) << m.tty();
  CPUState &cpu = m.cpu();
  const uint64_t cycle = psx_get_cycle_count();

  dirty_ram_checkpoint_leave();  // a compiled boundary: nothing to resume by
  testing::internal::CaptureStderr();
  source_probes_return_point(&cpu, m.boundary_pc(), cycle, 5);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[tas-stateio] return 5 has no represented instruction continuation; capture deferred to the next "
                 "return\n");
  EXPECT_TRUE(fs::is_empty(cap)) << "nothing written";

  // Return 6 is not listed, but the deferred request is carried to it.
  dirty_ram_checkpoint_enter(m.boundary_pc(), 0, 0, 0);
  testing::internal::CaptureStderr();
  source_probes_return_point(&cpu, m.boundary_pc(), cycle, 6);
  err = testing::internal::GetCapturedStderr();
  dirty_ram_checkpoint_leave();
  const fs::path state = cap / "tas-state-000006.pst";
  EXPECT_NE(err.find("[tas-stateio] saved return 6 cycle " + std::to_string(cycle) + " RAM "), std::string::npos)
      << err;
  EXPECT_NE(err.find(" -> " + state.string() + "\n"), std::string::npos) << err;
  const nlohmann::json man = nlohmann::json::parse(slurp(cap / "tas-state-000006.pst.json"));
  EXPECT_EQ(man["frame"], 6);
  EXPECT_EQ(man["requested_frame"], 5);
  EXPECT_EQ(man["cycle"], cycle);

  // A later request whose files are there already is refused, and the state
  // on disk is left as it was.
  const std::string saved = slurp(state);
  setenv("PSX_TAS_SAVE_STATE_AT", "6", 1);
  dirty_ram_checkpoint_enter(m.boundary_pc(), 0, 0, 0);
  testing::internal::CaptureStderr();
  source_probes_return_point(&cpu, m.boundary_pc(), cycle + 1, 6);
  err = testing::internal::GetCapturedStderr();
  dirty_ram_checkpoint_leave();
  EXPECT_EQ(err, "[tas-stateio] save refused: " + state.string() + " exists at return 6\n");
  EXPECT_EQ(slurp(state), saved);

  // The route file is gone: refused, and no state is left half-described.
  setenv("PSX_INPUT_ROUTE_FILE", (dir_ / "missing.rti").c_str(), 1);
  KelvantorV4::stateio_digest_test::reset_caches();
  setenv("PSX_TAS_SAVE_STATE_AT", "8", 1);
  dirty_ram_checkpoint_enter(m.boundary_pc(), 0, 0, 0);
  testing::internal::CaptureStderr();
  source_probes_return_point(&cpu, m.boundary_pc(), cycle, 8);
  err = testing::internal::GetCapturedStderr();
  dirty_ram_checkpoint_leave();
  EXPECT_EQ(err, "[tas-stateio] save refused: cannot hash the input route\n");
  EXPECT_FALSE(fs::exists(cap / "tas-state-000008.pst"));
  EXPECT_FALSE(fs::exists(cap / "tas-state-000008.pst.json"));

  // Neither a state path nor a capture folder: refused, the run goes on.
  unsetenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  setenv("PSX_TAS_SAVE_STATE_AT", "7", 1);
  dirty_ram_checkpoint_enter(m.boundary_pc(), 0, 0, 0);
  testing::internal::CaptureStderr();
  source_probes_return_point(&cpu, m.boundary_pc(), cycle, 7);
  err = testing::internal::GetCapturedStderr();
  dirty_ram_checkpoint_leave();
  EXPECT_EQ(err, "[tas-stateio] save refused: no state path or capture dir at return 7\n");
  EXPECT_FALSE(m.run_frames(1).ended);
}

}  // namespace source_probe_machine_test
