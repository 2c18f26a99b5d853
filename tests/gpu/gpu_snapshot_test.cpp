// The GPU snapshot section: round trips in both queue configurations, mid
// upload and mid polyline; refusals that leave the GPU unchanged; the 24-bit
// present word; the netplay mask; the register dump.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/interrupt_snapshot.h"
#include "core/interrupts.h"
#include "gpu/gpu_display24.h"
#include "gpu/gpu_snapshot.h"
#include "gpu_model_env.h"

namespace {

using namespace gpu_core;
using Bytes = std::vector<uint8_t>;

Bytes section() {
  Bytes b(gpu_snapshot_bytes());
  gpu_snapshot_write(b.data());
  return b;
}

std::vector<uint16_t> vram_copy() { return {gpu_get_vram(), gpu_get_vram() + kVramWidth * kVramHeight}; }

void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

class GpuSnapshotTest : public Gp0TimedTest {
 protected:
  static void scene_setup() {
    gpu_write_gp1(0x08000001u);  // 320 wide
    gpu_write_gp1(0x05000000u | (8u << 10) | 16u);
    gp0({0xE1000000u | 0x20Fu, 0xE2000000u | 0x12345u, 0xE3000000u | (4u << 10) | 2u, 0xE4000000u | (200u << 10) | 300u,
         0xE5000000u | (uint32_t(-3 & 0x7FF) << 11) | 7u, 0xE6000001u});
  }
  // Runs `first`, snapshots, resets the GPU, restores, runs `second`; returns
  // VRAM, which must equal the one of an uninterrupted run.
  void expect_resumes_identically(
      const std::function<void()>& first, const std::function<void()>& second,
      const std::function<void()>& configure = [] {}) {
    configure();
    first();
    second();
    const auto straight = vram_copy();
    configure();
    first();
    const Bytes saved = section();
    const auto vram_at_save = vram_copy();
    configure();
    std::memcpy(gpu_get_vram(), vram_at_save.data(), vram_at_save.size() * 2);
    ASSERT_EQ(gpu_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_EQ(section(), saved) << "the section reads back as written";
    second();
    EXPECT_TRUE(vram_copy() == straight) << "the restored run drew differently";
  }
};

TEST_F(GpuSnapshotTest, RoundTripMidUploadReopensTheBackendUpload) {
  scene_setup();
  gp0({0xA0000000u, (20u << 16) | 40u, (3u << 16) | 4u, 0x7FFF001Fu, 0x03E07C00u});  // 2 of 6 words
  ASSERT_EQ(gp0_state, 2);
  const Bytes saved = section();
  EXPECT_EQ(saved.size(), kGpuSnapshotMainBytes);
  gpu_init();
  auto& rec = record();
  ASSERT_EQ(gpu_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
  EXPECT_EQ(rec.calls_named("vram_upload_open"), (Calls{"vram_upload_open(1)"}));
  EXPECT_EQ(gp0_state, 2);
  EXPECT_EQ(section(), saved);
  gp0({0x11112222u, 0x33334444u, 0x55556666u, 0x77778888u});
  EXPECT_EQ(gp0_state, 0) << "the upload finished with the restored cursor";
  // Row 2 of the 4 x 3 upload, with the mask bit the restored E6 sets.
  const uint16_t* row = gpu_get_vram() + 22 * kVramWidth;
  EXPECT_EQ(row[40], 0xE666u);
  EXPECT_EQ(row[41], 0xD555u);
  EXPECT_EQ(row[43], 0xF777u);
}

TEST_F(GpuSnapshotTest, RoundTripsResumeIdentically) {
  struct Case {
    const char* what;
    std::function<void()> first, second;
  };
  const Case cases[] = {
      {"mid polyline",
       [] {
         gp0({0x48FF00FFu, (10u << 16) | 10u, (10u << 16) | 60u});
       },
       [] {
         gp0({(50u << 16) | 60u, (50u << 16) | 10u, 0x55555555u});
       }},
      {"mid shaded polyline",
       [] {
         gp0({0x58FF0000u, (5u << 16) | 5u, 0x0000FF00u});
       },
       [] {
         gp0({(40u << 16) | 70u, 0x000000FFu, (70u << 16) | 20u, 0x50005000u});
       }},
      {"mid command",
       [] {
         gp0({0x3800FF00u, (0u << 16) | 0u, 0x00FF0000u});
       },
       [] {
         gp0({(0u << 16) | 50u, 0x000000FFu, (40u << 16) | 0u, 0x00FFFFFFu, (40u << 16) | 50u});
       }},
      {"mid read",
       [] {
         gp0({0x02FF8000u, 0, (4u << 16) | 16u, 0xC0000000u, 0, (2u << 16) | 4u});
         gpu_read_gpuread();
       },
       [] {
         for (int i = 0; i < 3; ++i) gpu_write_gp0(0xE1000000u | (gpu_read_gpuread() & 0x3FFu));
         gp0({0x20FFFFFFu, 0, (30u << 16) | 30u, (30u << 16) | 0u});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_resumes_identically(c.first, c.second, [] {
      gpu_init();
      scene_setup();
    });
  }
}

TEST_F(GpuSnapshotTest, RoundTripWithTheQueueModel) {
  queue_model_on();
  expect_resumes_identically(
      [] {
        gp0({0x20FF0000u, 0, (40u << 16) | 40u, (40u << 16) | 0u});  // credit now negative
        gp0({0x2800FF00u, (50u << 16) | 50u, (50u << 16) | 90u, (90u << 16) | 50u});
      },
      [] {
        for (int i = 0; i < 200; ++i) {
          psx_cycle_count += 10;
          gpu_queue_service();
        }
        gp0({0x20FFFFFFu, (60u << 16) | 0u, (60u << 16) | 9u, (69u << 16) | 0u});
      },
      [] {
        psx_cycle_count = kStartCycle;
        gpu_init();
        scene_setup();
      });
  EXPECT_EQ(gpu_snapshot_bytes(), kGpuSnapshotMainBytes + kGpuSnapshotTailBytes);
}

TEST_F(GpuSnapshotTest, QueuedWordsSurviveTheRoundTrip) {
  queue_model_on();
  gp0({0x20FF0000u, 0, (40u << 16) | 40u, (40u << 16) | 0u, 0xE1000005u, 0x02000000u});
  ASSERT_EQ(gpu_queue.count, 2);
  const GpuQueue before = gpu_queue;
  const Bytes saved = section();
  gpu_init();
  ASSERT_EQ(gpu_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
  EXPECT_EQ(std::memcmp(&gpu_queue, &before, sizeof before), 0);
}

TEST_F(GpuSnapshotTest, ASectionOfTheOtherConfigurationIsRefused) {
  scene_setup();
  const Bytes plain = section();
  queue_model_on();
  scene_setup();
  const Bytes queued = section();
  EXPECT_EQ(queued.size(), plain.size() + kGpuSnapshotTailBytes);
  EXPECT_EQ(gpu_snapshot_validate(plain.data(), uint32_t(plain.size())), 0);
  EXPECT_EQ(gpu_snapshot_read(plain.data(), uint32_t(plain.size())), 0);
  queue_model_off();
  EXPECT_EQ(gpu_snapshot_read(queued.data(), uint32_t(queued.size())), 0);
  EXPECT_EQ(gpu_snapshot_read(queued.data(), uint32_t(plain.size())), 1) << "its main part alone loads";
}

struct Mutation {
  const char* what;
  std::function<void(Bytes&)> apply;
};

TEST_F(GpuSnapshotTest, OutOfRangeSectionsAreRefusedAndChangeNothing) {
  scene_setup();
  gp0({0x20000000u, 0});  // collecting: 2 of 4 words
  const Bytes good = section();
  const Mutation cases[] = {
      {"texpage_x 99", [](Bytes& b) { put32(b, 0, 99); }},
      {"magic", [](Bytes& b) { put32(b, 288, 0x31525048u); }},
      {"dither 2", [](Bytes& b) { put32(b, 16, 2); }},
      {"texture window", [](Bytes& b) { put32(b, 28, 0x100000u); }},
      {"draw area right 1024", [](Bytes& b) { put32(b, 56, 1024); }},
      {"draw offset 1024", [](Bytes& b) { put32(b, 64, 1024); }},
      {"draw offset -1025", [](Bytes& b) { put32(b, 68, uint32_t(-1025)); }},
      {"display area y 512", [](Bytes& b) { put32(b, 116, 512); }},
      {"gp0_state 5", [](Bytes& b) { put32(b, 140, 5); }},
      {"17 words collected", [](Bytes& b) { put32(b, 208, 17); }},
      {"collected reaches needed", [](Bytes& b) { put32(b, 208, 4); }},
      {"polyline x 2048", [](Bytes& b) { put32(b, 226, 2048); }},
      {"polyline has_prev 4", [](Bytes& b) { put32(b, 240, 4); }},
      {"streaming with width 0",
       [](Bytes& b) {
         put32(b, 140, 2);
         put32(b, 256, 4);
         put16(b, 248, 0);
       }},
      {"upload row past height",
       [](Bytes& b) {
         put32(b, 140, 2);
         put32(b, 256, 4);
         put16(b, 248, 4);
         put16(b, 250, 2);
         put16(b, 254, 2);
       }},
      {"upload x 1024", [](Bytes& b) { put16(b, 244, 1024); }},
      {"read active past width",
       [](Bytes& b) {
         put32(b, 260, 1);
         put16(b, 268, 2);
         put16(b, 270, 2);
         put16(b, 272, 2);
       }},
      {"remaining 262145", [](Bytes& b) { put32(b, 256, 262145); }},
      {"span end 1025", [](Bytes& b) { put32(b, 276, 1025); }},
      {"present word bit 10", [](Bytes& b) { put32(b, 280, 0x600u); }},
      {"legacy present hold 4", [](Bytes& b) { put32(b, 280, 4u); }},
      {"recorded height 1024", [](Bytes& b) { put32(b, 284, 1024); }},
  };
  for (const Mutation& m : cases) {
    Bytes bad = good;
    m.apply(bad);
    EXPECT_EQ(gpu_snapshot_validate(bad.data(), uint32_t(bad.size())), 0) << m.what;
    EXPECT_EQ(gpu_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << m.what;
    EXPECT_EQ(section(), good) << m.what << " changed the GPU";
  }
  EXPECT_EQ(gpu_snapshot_read(good.data(), uint32_t(good.size() - 1)), 0);
  EXPECT_EQ(gpu_snapshot_read(nullptr, uint32_t(good.size())), 0);
  EXPECT_EQ(gpu_snapshot_validate(good.data(), uint32_t(good.size())), 1);
}

TEST_F(GpuSnapshotTest, OutOfRangeTailsAreRefused) {
  queue_model_on();
  gp0({0xE1000000u});
  const Bytes good = section();
  const size_t t = kGpuSnapshotMainBytes;
  const Mutation cases[] = {
      {"tail magic", [t](Bytes& b) { put32(b, t, 0x31515348u); }},
      {"configuration", [t](Bytes& b) { put32(b, t + 4, 1); }},
      {"source model bit", [t](Bytes& b) { put32(b, t + 4, 3 | 0x20); }},
      {"rank over 16 bits", [t](Bytes& b) { put32(b, t + 136 + 8, 0x10000u); }},
      {"count 17", [t](Bytes& b) { put32(b, t + 200, 17); }},
      {"credit 257", [t](Bytes& b) { put32(b, t + 204, 257); }},
      {"quad pending 2", [t](Bytes& b) { put32(b, t + 216, 2); }},
      {"quad second negative", [t](Bytes& b) { put32(b, t + 224, uint32_t(-1)); }},
      {"polyline vertices 3", [t](Bytes& b) { put32(b, t + 228, 3); }},
      {"terminator flag 2", [t](Bytes& b) { put32(b, t + 232, 2); }},
      {"main part texpage_x 99", [](Bytes& b) { put32(b, 0, 99); }},
  };
  for (const Mutation& m : cases) {
    Bytes bad = good;
    m.apply(bad);
    EXPECT_EQ(gpu_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << m.what;
    EXPECT_EQ(section(), good) << m.what << " changed the GPU";
  }
}

// Every length short of the whole section ends inside or at the boundary of
// some field; none of them, and no section with bytes left over, loads.
TEST_F(GpuSnapshotTest, TruncatedOrOversizedSectionsAreRefusedInBothConfigurations) {
  struct Config {
    const char* what;
    bool queue;
  };
  const Config configs[] = {{"plain", false}, {"queue model", true}};
  for (const Config& config : configs) {
    SCOPED_TRACE(config.what);
    if (config.queue) queue_model_on();
    scene_setup();
    gp0({0x20000000u, 0});  // collecting: 2 of 4 words
    const Bytes good = section();
    ASSERT_GE(good.size(), kGpuSnapshotMainBytes);
    gp0({(5u << 16) | 5u});  // 3 of 4 words: a wrongful load would show
    const Bytes before = section();
    ASSERT_NE(before, good);
    for (size_t length = 0; length < good.size(); ++length) {
      EXPECT_EQ(gpu_snapshot_validate(good.data(), uint32_t(length)), 0) << length;
      EXPECT_EQ(gpu_snapshot_read(good.data(), uint32_t(length)), 0) << length;
    }
    for (size_t extra : {size_t(1), size_t(4), size_t(kGpuSnapshotTailBytes)}) {
      Bytes longer = good;
      longer.resize(good.size() + extra, 0);
      EXPECT_EQ(gpu_snapshot_validate(longer.data(), uint32_t(longer.size())), 0) << extra;
      EXPECT_EQ(gpu_snapshot_read(longer.data(), uint32_t(longer.size())), 0) << extra;
    }
    EXPECT_EQ(section(), before) << "a refused section changed the GPU";
    gpu_init();
    ASSERT_EQ(gpu_snapshot_read(good.data(), uint32_t(good.size())), 1);
    EXPECT_EQ(section(), good);
  }
}

TEST_F(GpuSnapshotTest, PresentWordsLoadAsWritten) {
  struct Case {
    uint32_t stored;
    uint32_t reads_back;  // hold | skip << 8 | 0x200
  };
  const Case cases[] = {{0x203u, 0x203u}, {0x303u, 0x303u}, {0x003u, 0x303u}, {0x000u, 0x200u}, {0x200u, 0x200u}};
  const Bytes good = section();
  for (const Case& c : cases) {
    Bytes b = good;
    put32(b, 280, c.stored);
    ASSERT_EQ(gpu_snapshot_read(b.data(), uint32_t(b.size())), 1) << std::hex << c.stored;
    uint32_t words[3];
    gpu_depth24_snapshot_words(words);
    EXPECT_EQ(words[1], c.reads_back) << std::hex << c.stored;
  }
}

TEST_F(GpuSnapshotTest, MaskingPresentHelpers) {
  Bytes copy(200, 0xEE);
  gpu_snapshot_mask_present_helpers(copy.data(), uint32_t(copy.size()));
  EXPECT_EQ(copy, Bytes(200, 0xEE));
  Bytes full(kGpuSnapshotMainBytes, 0xEE);
  gpu_snapshot_mask_present_helpers(full.data(), uint32_t(full.size()));
  for (size_t i = 0; i < full.size(); ++i) EXPECT_EQ(full[i], (i >= 276 && i < 288) ? 0 : 0xEE) << i;
}

TEST_F(GpuSnapshotTest, RegisterDumpOfAKnownState) {
  gp0({0xE1000000u | 0x213u, 0xE5000000u | (uint32_t(-1 & 0x7FF) << 11) | 5u});
  char text[2048];
  gpu_cosim_dump(text, sizeof text);
  const std::string expected =
      " texpage_x 3 texpage_y 1 semi_transparency 0 texpage_colors 0 dither_enabled 1 draw_to_display 0"
      " texture_disable 0 texture_window_value 0 set_mask_bit 0 check_mask_bit 0 interlace_field 0"
      " reverse_flag 0 draw_area_left 0 draw_area_top 0 draw_area_right 0 draw_area_bottom 0 draw_offset_x 5"
      " draw_offset_y ffffffff hres1 0 hres2 0 vres 0 video_mode 0 display_depth 0 vertical_interlace 0"
      " display_disabled 1 irq1_flag 0 dma_direction 0 lcf 0 display_area_x 0 display_area_y 0"
      " h_display_x1 200 h_display_x2 c00 v_display_y1 10 v_display_y2 100 gpuread_latch 0 gpuread_data_last 0"
      " gp0_state 0 gp0_cmd_buf0 e53ff805 gp0_cmd_buf1 00000000 gp0_cmd_buf2 00000000 gp0_cmd_buf3 00000000"
      " gp0_cmd_buf4 00000000 gp0_cmd_buf5 00000000 gp0_cmd_buf6 00000000 gp0_cmd_buf7 00000000"
      " gp0_cmd_buf8 00000000 gp0_cmd_buf9 00000000 gp0_cmd_buf10 00000000 gp0_cmd_buf11 00000000"
      " gp0_cmd_buf12 00000000 gp0_cmd_buf13 00000000 gp0_cmd_buf14 00000000 gp0_cmd_buf15 00000000"
      " gp0_words_collected 1 gp0_words_needed 1 gp0_next_source_addr ffffffff gp0_cmd_source_addr ffffffff"
      " polyline_color 0 polyline_prev_x 0 polyline_prev_y 0 polyline_prev_c 0 polyline_semi_trans 0"
      " polyline_has_prev 0 vram_write_x 0 vram_write_y 0 vram_write_w 0 vram_write_h 0 vram_write_col 0"
      " vram_write_row 0 vram_write_remaining 0 vram_read_active 0 vram_read_x 0 vram_read_y 0 vram_read_w 0"
      " vram_read_h 0 vram_read_col 0 vram_read_row 0\n";
  EXPECT_EQ(std::string(text), expected);
  char small[12];
  gpu_cosim_dump(small, sizeof small);
  EXPECT_EQ(std::string(small), expected.substr(0, 11)) << "cut short, still terminated";
  char one[1] = {'x'};
  gpu_cosim_dump(one, 1);
  EXPECT_EQ(one[0], '\0');
  gpu_cosim_dump(nullptr, 100);  // nothing
  EXPECT_EQ(gpu_cosim_snapshot_bytes(), gpu_snapshot_bytes());
}

}  // namespace

namespace {

// The interrupt controller's raster comparison model for one case.
struct RasterModelOn {
  RasterModelOn() {
    setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster", 1);
    setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
    testing::internal::CaptureStderr();
    interrupts_init();
    testing::internal::GetCapturedStderr();
  }
  ~RasterModelOn() {
    unsetenv("PSX_INPUT_ROUTE_FIELD_MODEL");
    unsetenv("PSX_INPUT_ROUTE_FILE");
    interrupts_init();
  }
};

Bytes raster_record() {
  Bytes r(80);
  interrupts_raster_wire_write(r.data());
  return r;
}

TEST_F(GpuSnapshotTest, RasterModelAppendsTheRasterClockTailAndRestoresIt) {
  scene_setup();  // GP1 writes first: the raster model takes no unsynchronised GP1
  RasterModelOn model;
  ASSERT_TRUE(interrupts_raster_comparison_active());
  const Bytes saved = section();
  ASSERT_EQ(saved.size(), kGpuSnapshotMainBytes + 92u);
  const size_t t = kGpuSnapshotMainBytes;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&saved[t]), 4), "ISR1");
  uint32_t mode = 0, pending = 9;
  std::memcpy(&mode, &saved[t + 4], 4);
  std::memcpy(&pending, &saved[t + 8], 4);
  EXPECT_EQ(mode, 1u) << "the raster GPU-status model is off";
  EXPECT_LT(pending, 2u);
  const Bytes record = raster_record();
  EXPECT_EQ(Bytes(saved.begin() + t + 12, saved.end()), record);

  // A moved raster clock comes back with the section.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(interrupts_raster_perturb("raster_rises"));
  testing::internal::GetCapturedStderr();
  ASSERT_NE(raster_record(), record);
  ASSERT_EQ(gpu_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
  EXPECT_EQ(raster_record(), record);
  EXPECT_EQ(section(), saved);

  // Refusals change neither the GPU nor the raster clock.
  testing::internal::CaptureStderr();
  interrupts_raster_perturb("raster_rises");
  testing::internal::GetCapturedStderr();
  const Bytes live = section();
  struct Row {
    const char* what;
    size_t at;  // offset inside the tail, or SIZE_MAX for a length change
    uint32_t value;
  };
  const Row rows[] = {
      {"tag ISR2", 0, 0x32525349u},
      {"mode 3 while the GPU-status model is off", 4, 3},
      {"pending 2", 8, 2},
      {"fraction inconsistent with the cycle", 12 + 16, 0},
      {"line count 264", 12 + 36, 264},
      {"one byte short", SIZE_MAX, 1},
      {"no tail at all", SIZE_MAX, 92},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes bad = saved;
    if (row.at == SIZE_MAX) {
      bad.resize(bad.size() - row.value);
    } else {
      if (row.at == 12 + 16) {
        uint32_t f = 0;
        std::memcpy(&f, &bad[t + row.at], 4);
        put32(bad, t + row.at, f + 1);
      } else {
        put32(bad, t + row.at, row.value);
      }
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_snapshot_validate(bad.data(), uint32_t(bad.size())), 0);
    EXPECT_EQ(gpu_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(section(), live);
  }
}

TEST_F(GpuSnapshotTest, WithoutTheRasterModelATailIsRefused) {
  scene_setup();
  ASSERT_FALSE(interrupts_raster_comparison_active());
  Bytes with_tail;
  {
    RasterModelOn model;
    with_tail = section();
  }
  ASSERT_EQ(with_tail.size(), kGpuSnapshotMainBytes + 92u);
  const Bytes live = section();
  ASSERT_EQ(live.size(), kGpuSnapshotMainBytes);
  EXPECT_EQ(gpu_snapshot_read(with_tail.data(), uint32_t(with_tail.size())), 0);
  EXPECT_EQ(section(), live);
  const Bytes main_part(with_tail.begin(), with_tail.begin() + kGpuSnapshotMainBytes);
  EXPECT_EQ(gpu_snapshot_read(main_part.data(), uint32_t(main_part.size())), 1);
}

}  // namespace
