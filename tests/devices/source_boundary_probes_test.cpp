// Probes of the step boundary, driven by real frame-return points of the GPU
// service model: the CPU return traces with their exact headers and one row
// per return, switch and capacity values, a second run into the same folder,
// the boundary window, the device histories (DMA and CD-ROM rings with the
// CD-ROM filter rules) and the TAS manifest text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "debug/refuse_exit.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/source_boundary_probes.h"
#include "devices/source_cpu_boundary.h"
#include "devices/source_gpu_runtime.h"
#include "support/saved_env.h"
#include "support/trace_text.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::SavedEnv;

struct Refused {
  int status;
  std::string message;
};
void throwing_refuse(int status, const char *message) { throw Refused{status, message ? message : ""}; }

const char *const kEnv[] = {"PSX_INPUT_ROUTE_CAPTURE_DIR",    "PSX_SOURCE_CPU_RETURN_PROBE",
                            "PSX_SOURCE_CPU_MAX_FRAMES",      "PSX_SOURCE_RAM_PAGE_PROBE",
                            "PSX_SOURCE_RAM_MAX_FRAMES",      "PSX_SOURCE_RAM_SNAPSHOT_FRAMES",
                            "PSX_SOURCE_OBSERVER_CAPACITY_V1", "PSX_SOURCE_DEVICE_HISTORY_PROBE",
                            "PSX_SOURCE_CPU_BOUNDARY_WINDOW", "PSX_TAS_SAVE_STATE_AT",
                            "PSX_TAS_SAVE_STATE_PATH",        "PSX_E_SURVEY"};

using kelvantor::test::fields_of;
using kelvantor::test::lines_of;
using kelvantor::test::slurp;

class SourceProbes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *n : kEnv) {
      saved_.emplace_back(std::make_unique<SavedEnv>(n));
      unsetenv(n);
    }
    dir_ = fs::temp_directory_path() / ("kv_probes_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir_.c_str(), 1);
    old_hook_ = psx_refuse_exit_set_hook(throwing_refuse);
    fresh_model();
  }
  void TearDown() override {
    psx_refuse_exit_set_hook(old_hook_);
    source_probes_reset_for_tests();
    source_gpu_runtime_reset_for_test();
    source_cpu_boundary_reset_counters();
    psx_cycle_count = 0;
    fs::remove_all(dir_);
  }
  void fresh_model() {
    source_probes_reset_for_tests();
    source_gpu_runtime_reset_for_test();
    source_cpu_boundary_reset_counters();
    psx_cycles_reset_for_boot();
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    ASSERT_EQ(source_gpu_runtime_init(), 1);
    ctx_ = CPUState{};
    ctx_.shadow_reg = 32;
    ctx_.pending_load_reg = 32;
    ctx_.last_load_reg = 32;
  }
  // Runs the model to its next frame-return point and reports a boundary
  // there; answers the frame-return count afterwards.
  uint32_t next_return(uint32_t pc = 0x80010000u) {
    SourceGpuClock k{};
    do {
      psx_cycle_count += 500;
      psx_devices_service_to_now();
      source_gpu_runtime_copy(&k, nullptr);
    } while (!k.return_reached && psx_cycle_count < 20'000'000u);
    cpu_boundary(&ctx_, pc, psx_cycle_count);
    source_gpu_runtime_copy(&k, nullptr);
    return k.frame_returns;
  }
  // Runs fn; the refusal it ended with (status -1: none).
  template <typename Fn>
  static Refused refusal(Fn fn) {
    try {
      fn();
    } catch (const Refused &r) {
      return r;
    }
    return Refused{-1, ""};
  }
  std::string file(const char *name) const { return slurp(dir_ / name); }

  fs::path dir_;
  CPUState ctx_{};
  std::vector<std::unique_ptr<SavedEnv>> saved_;
  PsxRefuseExitHook old_hook_ = nullptr;
};

std::string cpu_return_header() {
  std::string h = "frame\tpc\tcycle\tsr\tcause\tepc";
  for (int r = 0; r < 32; ++r) h += "\tr" + std::to_string(r);
  return h;
}

TEST_F(SourceProbes, CpuReturnProbeWritesItsTracesOneRowPerReturn) {
  setenv("PSX_SOURCE_CPU_RETURN_PROBE", "1", 1);
  ctx_.gpr[4] = 0x11111111u;
  ctx_.gpr[5] = 0x22222222u;
  ctx_.load_delay_reg = 5;  // r5's load is still in flight: its pending value shows
  ctx_.load_delay_value = 0xCAFEF00Du;
  ctx_.hi = 0xAB;
  ctx_.lo = 0xCD;
  ctx_.cop0[12] = 0x40000400u;  // interrupts off: nothing is delivered here
  ctx_.load_shadow[7] = 0x3C;
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(next_return(0x80010000u + 4 * n), n);

  const std::vector<std::string> ret = lines_of(file("cpu-return.tsv"));
  ASSERT_EQ(ret.size(), 4u);
  EXPECT_EQ(ret[0], cpu_return_header());
  for (uint32_t n = 1; n <= 3; ++n) {
    const std::vector<std::string> f = fields_of(ret[n]);
    ASSERT_EQ(f.size(), 38u);
    EXPECT_EQ(f[0], std::to_string(n));
    char pc[9];
    std::snprintf(pc, sizeof pc, "%08X", 0x80010000u + 4 * n);
    EXPECT_EQ(f[1], pc);
    EXPECT_EQ(f[3], "40000400");
    EXPECT_EQ(f[6 + 4], "11111111");
    EXPECT_EQ(f[6 + 5], "CAFEF00D");
  }
  EXPECT_EQ(file("cpu-extended.tsv"), "frame\thi\tlo\n1\t000000AB\t000000CD\n2\t000000AB\t000000CD\n"
                                      "3\t000000AB\t000000CD\n");
  const std::vector<std::string> pipe = lines_of(file("cpu-pipeline.tsv"));
  ASSERT_EQ(pipe.size(), 4u);
  EXPECT_EQ(pipe[0], "frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex");
  std::string absorb(66, '0');
  absorb[14] = '3', absorb[15] = 'C';
  EXPECT_EQ(pipe[1], "1\t32\t0\t32\t32\t" + absorb);

  const std::vector<std::string> gpu = lines_of(file("gpu-clock.tsv"));
  ASSERT_EQ(gpu.size(), 4u);
  EXPECT_EQ(gpu[0],
            "frame\tservice_cycle\tgpu_due\tdma_due\tframe_request\traster_cycle\tfraction\tremaining\tline_phase\t"
            "scanline\tlines\tfield\tmode\tstart\tend\tblank\ty_start\ty_offset\treadout_y\treadout_field\tbudget\t"
            "phase\tqueued\tdisplay_mode\tdma_direction");
  SourceGpuClock at_return{};
  source_gpu_runtime_copy_return(&at_return, nullptr);
  const std::vector<std::string> last = fields_of(gpu[3]);
  ASSERT_EQ(last.size(), 25u);
  EXPECT_EQ(last[0], "3");
  EXPECT_EQ(last[1], std::to_string(at_return.service_cycle));
  EXPECT_EQ(last[4], std::to_string(at_return.return_cycle));
  EXPECT_EQ(last[9], std::to_string(at_return.raster.scanline));

  const std::vector<std::string> dma = lines_of(file("dma-boundary.tsv"));
  ASSERT_EQ(dma.size(), 1u + 3 * 7);
  EXPECT_EQ(dma[0], "frame\tcycle\tdpcr\tdicr\tchannel\tmadr\tbcr\tchcr\tactive\tremaining_words\tcycles_accum");
  for (uint32_t i = 0; i < 21; ++i) {
    const std::vector<std::string> f = fields_of(dma[1 + i]);
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[0], std::to_string(1 + i / 7));
    EXPECT_EQ(f[4], std::to_string(i % 7));
  }
  // Created for their owner only to write, never world-writable.
  for (const char *name : {"cpu-return.tsv", "cpu-extended.tsv", "gpu-clock.tsv", "dma-boundary.tsv",
                           "cpu-pipeline.tsv"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0022, 0u) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "mdec-boundary.bin")) << "no boundary window";
}

TEST_F(SourceProbes, SwitchAndCapacityValues) {
  struct Case {
    const char *name;
    const char *probe, *capacity, *wide;
    int returns;      // returns run
    int refused_at;   // the return that stops the run, 0 none
    bool files;
  };
  const Case cases[] = {
      {"11 is not on", "11", nullptr, nullptr, 2, 0, false},
      {"true is not on", "true", nullptr, nullptr, 2, 0, false},
      {"capacity 0", "1", "0", nullptr, 1, 1, false},
      {"capacity 12a", "1", "12a", nullptr, 1, 1, false},
      {"capacity 1000001", "1", "1000001", nullptr, 1, 1, false},
      {"capacity 4000000 without the switch", "1", "4000000", nullptr, 1, 1, false},
      {"capacity 4000000 with the switch", "1", "4000000", "1", 2, 0, true},
      {"capacity 2, third return", "1", "2", nullptr, 3, 3, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fresh_model();
    setenv("PSX_SOURCE_CPU_RETURN_PROBE", c.probe, 1);
    if (c.capacity) setenv("PSX_SOURCE_CPU_MAX_FRAMES", c.capacity, 1);
    else unsetenv("PSX_SOURCE_CPU_MAX_FRAMES");
    if (c.wide) setenv("PSX_SOURCE_OBSERVER_CAPACITY_V1", c.wide, 1);
    else unsetenv("PSX_SOURCE_OBSERVER_CAPACITY_V1");
    int stopped = 0;
    for (int n = 1; n <= c.returns && !stopped; ++n) {
      const Refused r = refusal([&] { next_return(); });
      if (r.status >= 0) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.message.rfind("[source-gpu-service] ", 0), 0u) << r.message;
        stopped = n;
      }
    }
    EXPECT_EQ(stopped, c.refused_at);
    EXPECT_EQ(fs::exists(dir_ / "cpu-return.tsv"), c.files);
    if (c.files) {
      EXPECT_EQ(lines_of(file("cpu-return.tsv")).size(), 3u) << "two rows, none for a refused return";
    }
  }
}

TEST_F(SourceProbes, SecondRunIntoTheSameFolderIsRefusedAndLeavesTheFirstIntact) {
  setenv("PSX_SOURCE_CPU_RETURN_PROBE", "1", 1);
  ASSERT_EQ(next_return(), 1u);
  ASSERT_EQ(next_return(), 2u);
  const std::string first = file("cpu-return.tsv");
  fresh_model();  // a new run, same folder
  testing::internal::CaptureStderr();
  const Refused r = refusal([&] { next_return(); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.message.find("probe file cannot be created"), std::string::npos) << r.message;
  EXPECT_NE(err.find("cpu-return.tsv: File exists"), std::string::npos) << err;
  EXPECT_EQ(file("cpu-return.tsv"), first);

  // A capture folder that is missing stops the probe as well.
  fresh_model();
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", (dir_ / "missing").c_str(), 1);
  const Refused missing = refusal([&] { next_return(); });
  EXPECT_NE(missing.message.find("probe capture directory missing"), std::string::npos) << missing.message;
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // So does a plain file where the folder should be.
  fresh_model();
  std::ofstream(dir_ / "plain") << "x";
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", (dir_ / "plain").c_str(), 1);
  EXPECT_NE(refusal([&] { next_return(); }).message.find("probe capture directory missing"), std::string::npos);
  EXPECT_EQ(slurp(dir_ / "plain"), "x");
}

TEST_F(SourceProbes, MdecRecordsInsideTheBoundaryWindow) {
  setenv("PSX_SOURCE_CPU_RETURN_PROBE", "1", 1);
  setenv("PSX_SOURCE_CPU_BOUNDARY_WINDOW", "1000000,1999999", 1);
  uint64_t cycles[3] = {};
  for (uint32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(next_return(), n);
    cycles[n - 1] = psx_cycle_count;
  }
  uint32_t inside = 0;
  for (uint64_t c : cycles) inside += c >= 1000000 && c <= 1999999;
  ASSERT_GE(inside, 1u);
  ASSERT_LT(inside, 3u) << "the third return lies past the window";
  const std::string bin = file("mdec-boundary.bin");
  const uint32_t size = mdec_snapshot_bytes();
  ASSERT_GT(size, 0u);
  ASSERT_EQ(bin.size(), inside * (8u + size));
  std::vector<uint8_t> section(size);
  mdec_snapshot_write(section.data());
  for (uint32_t i = 0; i < inside; ++i) {
    uint32_t head[2];
    std::memcpy(head, bin.data() + i * (8 + size), 8);
    EXPECT_GE(head[0], 1u);
    EXPECT_EQ(head[1], size);
    EXPECT_EQ(std::memcmp(bin.data() + i * (8 + size) + 8, section.data(), size), 0) << "the MDEC section as it stands";
  }
}

TEST_F(SourceProbes, ESurveyCountsReturnsAndReportsAtExit) {
  setenv("PSX_E_SURVEY", "1", 1);
  ASSERT_EQ(next_return(), 1u);
  ASSERT_EQ(next_return(), 2u);
  testing::internal::CaptureStderr();
  e_survey_report();
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("[e-survey] boundaries=2 queue_nonzero=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[e-survey] source-dma live: upload=0 ll=0 spu=0 (of 2 boundaries)");
  EXPECT_EQ(lines[2], "[e-survey] IRQ_TIMING transient: source_irq_slot_nonzero=0 s_defer_switch_nonzero=0 (of 2)");
  EXPECT_EQ(lines[3].rfind("[e-survey] source-sio fsm live: pad_ack=", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind("[e-survey] source-sio sizes: pads=", 0), 0u) << lines[4];
}

TEST_F(SourceProbes, RamSnapshotListsAreCheckedBeforeAnyRow) {
  setenv("PSX_SOURCE_RAM_PAGE_PROBE", "1", 1);
  for (const char *list : {"5,5", "0", "5,,7", "20001", "x"}) {
    SCOPED_TRACE(list);
    fresh_model();
    setenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES", list, 1);
    const Refused r = refusal([&] { next_return(); });
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.message.find("invalid RAM snapshot frame list"), std::string::npos) << r.message;
    EXPECT_FALSE(fs::exists(dir_ / "ram-pages.tsv"));
  }
  std::string many;
  for (int i = 1; i <= 65; ++i) many += (i > 1 ? "," : "") + std::to_string(i);
  fresh_model();
  setenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES", many.c_str(), 1);
  EXPECT_NE(refusal([&] { next_return(); }).message.find("invalid RAM snapshot frame list"), std::string::npos);
}

TEST_F(SourceProbes, BoundaryWindowRowsAndItsLimits) {
  for (const char *bad : {"abc", "500,100", "100,100", "0,1000001", "5"}) {
    SCOPED_TRACE(bad);
    fresh_model();
    setenv("PSX_SOURCE_CPU_BOUNDARY_WINDOW", bad, 1);
    const Refused r = refusal([&] { cpu_boundary(&ctx_, 0x80010000u, 0); });
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.message.find("invalid CPU boundary window"), std::string::npos) << r.message;
  }
  fresh_model();
  setenv("PSX_SOURCE_CPU_BOUNDARY_WINDOW", "100,300", 1);
  ctx_.gpr[31] = 0x80012345u;
  for (uint64_t c : {50u, 100u, 200u, 300u, 301u, 302u}) {
    psx_cycle_count = c;
    cpu_boundary(&ctx_, 0x80010000u + uint32_t(c), c);
  }
  const std::vector<std::string> rows = lines_of(file("cpu-boundary.tsv"));
  ASSERT_EQ(rows.size(), 4u) << "cycles 100, 200 and 300";
  std::string header = "pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc";
  for (int r = 0; r < 32; ++r) header += "\tr" + std::to_string(r);
  header += "\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tdma_read_wait\tprecise\tdirty\t"
            "interpreter_boundary\ti_stat\ti_mask\tslice_pc\tslice_deadline\tslice_bound\tslice_cycle\tslice_takes";
  EXPECT_EQ(rows[0], header);
  const std::vector<std::string> f = fields_of(rows[2]);
  ASSERT_EQ(f.size(), 7u + 32u + 15u);
  EXPECT_EQ(f[0], "800100C8");
  EXPECT_EQ(f[1], "200");
  EXPECT_EQ(f[7 + 31], "80012345");
}

TEST_F(SourceProbes, DeviceHistoriesFollowTheRings) {
  setenv("PSX_SOURCE_DEVICE_HISTORY_PROBE", "1", 1);
  dma_debug_clear_trace();
  cdrom_debug_clear_trace();
  cdrom_internal::trace('W', 0x1F801800u, 0x01);  // the index register: left out
  cdrom_internal::trace('R', 0x1F801801u, 0x20);
  cdrom_internal::trace('R', 0x1F801801u, 0x20);  // the same answer again: left out
  cdrom_internal::trace('R', 0x1F801801u, 0x22);
  source_device_history_probe(1);
  cdrom_internal::trace('R', 0x1F801801u, 0x22);  // still the same as the last recorded read
  source_device_history_probe(2);

  const std::vector<std::string> cd = lines_of(file("cd-history.tsv"));
  ASSERT_EQ(cd.size(), 3u) << file("cd-history.tsv");
  EXPECT_EQ(cd[0], "return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\t"
                   "pending_delay");
  EXPECT_EQ(fields_of(cd[1])[1], "1");
  EXPECT_EQ(fields_of(cd[1])[5], "00000020");
  EXPECT_EQ(fields_of(cd[2])[0], "1");
  EXPECT_EQ(fields_of(cd[2])[5], "00000022");
  const std::vector<std::string> spu = lines_of(file("spu-boundary.tsv"));
  ASSERT_EQ(spu.size(), 3u) << "one row per call";
  EXPECT_EQ(spu[0], "return\tctrl\tcapture_pos\tirq_flag");
  EXPECT_EQ(fields_of(spu[1])[0], "1");
  EXPECT_EQ(fields_of(spu[2])[0], "2");
  EXPECT_EQ(fields_of(spu[2]).size(), 4u);
  EXPECT_EQ(lines_of(file("dma-history.tsv"))[0],
            "return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before\t"
            "dicr_after\ti_stat_before\ti_stat_after\tfunc\tstore_pc");

  // A ring whose entry does not carry its sequence stops the history.
  const CdromTraceRecord *ring = nullptr;
  cdrom_internal::trace('R', 0x1F801802u, 0x01);
  const uint64_t end = cdrom_debug_get_trace(&ring);
  const_cast<CdromTraceRecord *>(ring)[(end - 1) % kCdromTraceSlots].seq = 999;
  const Refused r = refusal([] { source_device_history_probe(3); });
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.message.find("CD-ROM history sequence mismatch"), std::string::npos) << r.message;
  cdrom_debug_clear_trace();
}

TEST_F(SourceProbes, TasManifestKeysInOrderWithTheStatePathEscaped) {
  SourceTasRecord rec{};
  rec.frame = 8;
  rec.requested_frame = 7;
  rec.input_consumed = 6;
  rec.cycle = 123456789;
  rec.ram_digest = 0x0123456789ABCDEFull;
  rec.bios_checksum = 42;
  rec.entry_pc = 0x80010000u;
  rec.state_bytes = 1000;
  std::snprintf(rec.config_digest, 65, "%s", std::string(64, 'c').c_str());
  std::snprintf(rec.exe_sha256, 65, "%s", std::string(64, 'e').c_str());
  std::snprintf(rec.route_sha256, 65, "%s", std::string(64, 'r').c_str());
  std::snprintf(rec.card_sha256[0], 65, "%s", std::string(64, '1').c_str());
  std::snprintf(rec.card_sha256[1], 65, "none");
  std::snprintf(rec.input_observer_sha256, 65, "none");
  rec.disc_number = 2;
  const std::string path = (dir_ / "m.json").string();
  ASSERT_EQ(source_tas_stateio_manifest_write(path.c_str(), &rec, "a\"b\\c\x01.pst", "ab12"), 1);
  EXPECT_EQ(file("m.json"), "{\n"
                            "  \"schema\": \"psx-tas-stateio-v3\",\n"
                            "  \"frame\": 8,\n"
                            "  \"requested_frame\": 7,\n"
                            "  \"input_consumed\": 6,\n"
                            "  \"cycle\": 123456789,\n"
                            "  \"ram_digest\": \"0123456789ABCDEF\",\n"
                            "  \"bios_checksum\": 42,\n"
                            "  \"entry_pc\": 2147549184,\n"
                            "  \"state_path\": \"a\\\"b\\\\c\\u0001.pst\",\n"
                            "  \"state_sha256\": \"ab12\",\n"
                            "  \"state_bytes\": 1000,\n"
                            "  \"config_digest\": \"" + std::string(64, 'c') + "\",\n"
                            "  \"exe_sha256\": \"" + std::string(64, 'e') + "\",\n"
                            "  \"route_sha256\": \"" + std::string(64, 'r') + "\",\n"
                            "  \"compatibility\": \"psx-tas-v16-memory-control\",\n"
                            "  \"card1_sha256\": \"" + std::string(64, '1') + "\",\n"
                            "  \"card2_sha256\": \"none\",\n"
                            "  \"input_observer_sha256\": \"none\",\n"
                            "  \"disc_number\": 2\n"
                            "}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // An existing manifest is never replaced, and no temporary file stays.
  const std::string before = file("m.json");
  EXPECT_EQ(source_tas_stateio_manifest_write(path.c_str(), &rec, "other.pst", "ff"), 0);
  EXPECT_EQ(file("m.json"), before);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
