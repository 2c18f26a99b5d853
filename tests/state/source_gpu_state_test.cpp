// Whole-machine snapshots while the cycle-faithful GPU service model runs:
// the snapshot carries the model's service record (section 28) and its two
// raster clocks (section 27); loaded back, the machine and the model go on
// exactly as the uninterrupted run did. A damaged service record, or model
// sections that disagree with each other, are refused before anything is
// applied: the machine runs on as if nothing was tried. Both run with the
// model alone and with the GPU upload DMA machine beside it, whose GPU
// section keeps its own copy of the model ("SGR1" tail) that the loader
// checks against the record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/interpreter.h"
#include "core/le_bytes.h"
#include "core/precise_slice.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "devices/source_gpu_runtime.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "state/boot_state.h"
#include "state/state_machine_support.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::SavedEnv;
using kelvantor::test::test_disc_image;
namespace st = kelvantor::test::state;

constexpr uint64_t kFramesBefore = 40;
constexpr uint64_t kFramesAfter = 12;

std::string hex(const std::vector<uint8_t> &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) (s += d[v >> 4]) += d[v & 15];
  return s;
}

// The model's own state, which the machine digest does not see whole.
std::string model_state() {
  std::vector<uint8_t> service(source_gpu_service_wire_bytes()), raster(source_gpu_raster_wire_bytes());
  source_gpu_service_wire_write(service.data());
  source_gpu_raster_wire_write(raster.data());
  SourceGpuClock k{};
  SourceGpuCommandState c{};
  source_gpu_runtime_copy_return(&k, &c);
  std::vector<uint8_t> ret(sizeof k.frame_returns);
  std::memcpy(ret.data(), &k.frame_returns, sizeof k.frame_returns);
  return hex(service) + "/" + hex(raster) + "/" + hex(ret);
}

std::vector<std::string> frames_with_model(MachineHarness &m, uint64_t frames) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < frames; ++i) {
    if (m.run_frames(1).ended) break;
    out.push_back(st::digest(m) + " " + model_state());
  }
  return out;
}

// The machines the model runs with: alone, or with the GPU upload DMA
// machine (a comparison profile, which needs a route file).
struct GpuProfile {
  const char *name;
  const char *gpu_dma_model;  // PSX_GPU_DMA_MODEL, or none
};
const GpuProfile kGpuProfiles[] = {
    {"ServiceModelAlone", nullptr},
    {"WithGpuUploadMachine", "octoshock-2.2.2-vram-upload"},
};

class SourceGpuState : public ::testing::TestWithParam<int> {
 protected:
  const GpuProfile &profile() const { return kGpuProfiles[GetParam()]; }
  void SetUp() override {
    if (const char *model = profile().gpu_dma_model) {
      route_ = dir_.path + "/route.rti";
      std::ofstream(route_, std::ios::binary) << std::string("PSXRTI1\0", 8);
      setenv("PSX_INPUT_ROUTE_FILE", route_.c_str(), 1);
      setenv("PSX_GPU_DMA_MODEL", model, 1);
    } else {
      unsetenv("PSX_INPUT_ROUTE_FILE");
      unsetenv("PSX_GPU_DMA_MODEL");
    }
    psx_hle_scheduler_set_default(1);
    machine_ = std::make_unique<MachineHarness>(test_disc_image("state_churn"));
    ASSERT_EQ(source_gpu_runtime_init(), 1);
    interp_timing_refresh();
    ASSERT_FALSE(machine_->run_frames(kFramesBefore).ended) << machine_->tty();
    ASSERT_TRUE(st::run_to_safe_point(*machine_)) << machine_->tty();
  }
  void TearDown() override {
    machine_.reset();
    source_gpu_runtime_reset_for_test();
    // The GPU and DMA read the profile when they start: start them again
    // without it for the tests that follow in this process.
    unsetenv("PSX_GPU_DMA_MODEL");
    unsetenv("PSX_INPUT_ROUTE_FILE");
    gpu_init();
    dma_init();
    interp_timing_refresh();
    psx_hle_scheduler_set_default(0);
  }
  std::vector<uint8_t> save_raw() {
    CPUState cpu = st::at_boundary(*machine_);
    uint8_t *data = nullptr;
    size_t size = 0;
    EXPECT_TRUE(boot_state_save_buffer_raw(&cpu, st::bios_checksum(), st::kEntry, &data, &size));
    return data ? st::adopt(data, size) : std::vector<uint8_t>();
  }
  SavedEnv saved_model_{"PSX_GPU_DMA_MODEL"}, saved_route_{"PSX_INPUT_ROUTE_FILE"};
  st::TempDir dir_;
  std::string route_;
  std::unique_ptr<MachineHarness> machine_;
};

TEST_P(SourceGpuState, ASnapshotUnderTheModelCarriesItsSectionsAndResumesExactly) {
  MachineHarness &m = *machine_;
  const st::Forms forms = st::take_all_forms(m);
  for (const auto &[name, bytes] : forms.buffers()) {
    const auto ids = st::section_ids(bytes);
    EXPECT_EQ(ids.count(BS_SEC_GPU_SERVICE), 1u) << name;
    EXPECT_EQ(ids.count(BS_SEC_RASTER), 1u) << name;
  }
  const std::string at_save = model_state();
  const std::vector<std::string> reference = frames_with_model(m, kFramesAfter);
  ASSERT_EQ(reference.size(), kFramesAfter);
  for (const char *form : {"file", "compressed", "raw"}) {
    std::vector<uint8_t> bytes;
    for (const auto &[name, b] : forms.buffers())
      if (name == form) bytes = b;
    ASSERT_TRUE(st::load_form(m, form, bytes, forms.file, st::Resume::exact)) << form;
    EXPECT_EQ(model_state(), at_save) << form << ": the model is back where it was saved";
    EXPECT_EQ(frames_with_model(m, kFramesAfter), reference) << form;
  }
}

// One field of the saved model changed; every row is refused whole. The
// GPU section's copy of the model (its tail, when it carries one) gets the
// same change unless the row damages that copy alone.
struct Damage {
  const char *name;
  uint32_t section;
  uint32_t offset;  // into the section's payload
  uint32_t width;   // 4 or 8
  int64_t delta;    // added to the stored value; `value` used when 0
  uint64_t value;
  bool tail_only = false;
};

const Damage kDamage[] = {
    {"FIFO count above 32", BS_SEC_GPU_SERVICE, 48, 4, 0, 33},
    {"phase not 0, 2, 4 or 8", BS_SEC_GPU_SERVICE, 52, 4, 0, 3},
    {"error code set", BS_SEC_GPU_SERVICE, 252, 4, 0, 1},
    {"line deadline 129 cycles on", BS_SEC_GPU_SERVICE, 8, 8, 129, 0},
    {"DMA direction 4", BS_SEC_GPU_SERVICE, 108, 4, 0, 4},
    {"clip right 1024", BS_SEC_GPU_SERVICE, 76, 4, 0, 1024},
    {"offset x below -1024", BS_SEC_GPU_SERVICE, 84, 4, 0, uint32_t(-1025)},
    {"packet kind 5", BS_SEC_GPU_SERVICE, 196, 4, 0, 5},
    {"phase 4 without transfer words", BS_SEC_GPU_SERVICE, 52, 4, 0, 4},
    // Whole multiples of 65536 cycles keep a clock's fraction consistent.
    {"display clock apart from the service cycle", BS_SEC_RASTER, 80, 8, 65536, 0},
    {"draw raster after the service cycle", BS_SEC_RASTER, 160, 8, 65536 * 64, 0},
    {"display clock fraction off its cycle", BS_SEC_RASTER, 80 + 16, 4, 1, 0},
    {"the GPU section's copy of the record differs", BS_SEC_GPU_SERVICE, 120, 4, 1, 0, true},
};

constexpr size_t kTailAt = kGpuSnapshotMainBytes + kGpuSnapshotTailBytes;

// Payload offset of a section in a raw (uncompressed) snapshot; 0 if absent.
size_t payload_at(const std::vector<uint8_t> &b, uint32_t id) {
  size_t pos = BOOT_STATE_HEADER_BYTES;
  for (uint32_t i = 0, n = le_bytes::get32(b.data() + 28); i < n && pos + 16 <= b.size(); ++i) {
    const uint64_t len = le_bytes::get64(b.data() + pos + 8);
    if (le_bytes::get32(b.data() + pos) == id) return pos + 16;
    pos += 16 + size_t(len);
  }
  return 0;
}

TEST_P(SourceGpuState, ADamagedServiceModelStateIsRefusedAndChangesNothing) {
  MachineHarness &m = *machine_;
  const std::vector<uint8_t> good = save_raw();
  ASSERT_FALSE(good.empty());
  // The GPU section keeps a copy of the model exactly when the GPU upload
  // machine runs.
  const size_t gpu = payload_at(good, BS_SEC_GPU);
  ASSERT_NE(gpu, 0u);
  const bool has_tail = le_bytes::get64(good.data() + gpu - 8) >= kTailAt + 552 &&
                        le_bytes::get32(good.data() + gpu + kTailAt) == 0x31524753u;
  const bool upload = profile().gpu_dma_model != nullptr;
  ASSERT_EQ(has_tail, upload) << "the GPU section's copy of the model";
  const std::string before = st::digest(m) + " " + model_state();
  size_t refused = 0;
  for (const Damage &row : kDamage) {
    // A row that damages the copy alone has nothing to change without it.
    if (row.tail_only && !has_tail) continue;
    std::vector<uint8_t> bad = good;
    const size_t at = payload_at(bad, row.section);
    ASSERT_NE(at, 0u) << row.name;
    std::vector<uint8_t *> places;
    if (!row.tail_only) places.push_back(bad.data() + at + row.offset);
    if (has_tail) {
      uint8_t *tail = bad.data() + gpu + kTailAt;
      places.push_back(row.section == BS_SEC_GPU_SERVICE ? tail + 8 + row.offset : tail + 392 + row.offset - 80);
    }
    for (uint8_t *p : places) {
      const uint64_t stored = row.width == 8 ? le_bytes::get64(p) : le_bytes::get32(p);
      const uint64_t v = row.delta ? stored + uint64_t(row.delta) : row.value;
      if (row.width == 8) le_bytes::put64(p, v);
      else le_bytes::put32(p, uint32_t(v));
    }
    if (row.tail_only) {
      // The copy on its own is a valid GPU section: only the disagreement
      // with the record refuses it.
      const uint32_t gpu_length = uint32_t(le_bytes::get64(bad.data() + gpu - 8));
      EXPECT_EQ(gpu_snapshot_validate(bad.data() + gpu, gpu_length), 1) << row.name;
    }
    CPUState &cpu = m.cpu();
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load_buffer(bad.data(), bad.size(), st::bios_checksum(), st::kEntry, &cpu), 0) << row.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: reject - incomplete"), std::string::npos) << row.name << ": " << err;
    EXPECT_EQ(st::digest(m) + " " + model_state(), before) << row.name << ": nothing applied";
    ++refused;
  }
  EXPECT_EQ(refused, std::size(kDamage) - (upload ? 0 : 1)) << "every row that applies ran";
  // The undamaged state still loads, and the machine runs on from it.
  const std::vector<std::string> reference = frames_with_model(m, 3);
  ASSERT_TRUE(st::load_form(m, "raw", good, "", st::Resume::exact));
  EXPECT_EQ(frames_with_model(m, 3), reference);
}

// The fixture's machine is paused under the model inside the timed
// interpreter's instruction boundary. Dropping it ends that boundary: the
// next machine's snapshots resume where that machine stands, not at the
// instruction the dropped one paused at.
TEST_P(SourceGpuState, ADroppedMachineLeavesNoBoundaryInProgress) {
  ASSERT_EQ(g_interp_boundary_in_progress, 1) << "paused inside the timed boundary";
  const uint32_t paused_at = machine_->boundary_pc();
  ASSERT_EQ(dirty_ram_checkpoint_pc(0), paused_at) << "the boundary's checkpoint names the paused instruction";
  machine_.reset();
  source_gpu_runtime_reset_for_test();
  interp_timing_refresh();
  EXPECT_EQ(g_interp_boundary_in_progress, 0);
  EXPECT_EQ(dirty_ram_checkpoint_pc(0), 0u) << "no checkpoint left behind";
  machine_ = std::make_unique<MachineHarness>(test_disc_image(st::kChurnDisc));
  ASSERT_FALSE(machine_->run_frames(20).ended) << machine_->tty();
  ASSERT_TRUE(st::run_to_safe_point(*machine_)) << machine_->tty();
  ASSERT_NE(machine_->boundary_pc(), paused_at);
  const std::vector<uint8_t> raw = save_raw();
  const size_t cpu = payload_at(raw, BS_SEC_CPU);
  ASSERT_NE(cpu, 0u);
  EXPECT_EQ(le_bytes::get32(raw.data() + cpu + 128), machine_->boundary_pc()) << "the snapshot's resume PC";
}

INSTANTIATE_TEST_SUITE_P(Profiles, SourceGpuState, ::testing::Range(0, int(std::size(kGpuProfiles))),
                         [](const ::testing::TestParamInfo<int> &info) { return kGpuProfiles[info.param].name; });

}  // namespace
