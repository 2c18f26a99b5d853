// The picture rings, the GPU timeline and the GPU inspection commands in
// process: thumbnail sizes and the ring's sequence, freezing by the capture
// mark, lookups, timeline windows and wrap-around, VRAM peeks and the empty
// GP0/GP1 history answers.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cycles.h"
#include "core/frame_counter.h"
#include "debug/client_files.h"
#include "debug/debug_server.h"
#include "debug/gpu_timeline.h"
#include "debug/picture_rings.h"
#include "debug_test_machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::debugtest::DebugMachine;
using nlohmann::json;

class PictureCommands : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    gpu_set_power_on_video_mode(0);
    gpu_init();
    picture_rings_reset_for_tests();
    picture_commands_reset_for_tests();
    gpu_timeline_reset_for_tests();
    // Debug clients name files under the screenshot folder.
    leaf_ = "kv_pictures_" + std::to_string(::getpid());
    dir_ = fs::path(client_file_root()) / leaf_;
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    picture_commands_reset_for_tests();
    gpu_timeline_reset_for_tests();
    picture_rings_reset_for_tests();
    DebugMachine::TearDown();
  }
  static json ask(const std::string &line) {
    const std::string r = run(line);
    return json::parse(r, nullptr, false);
  }
  std::string path(const char *name) const { return (dir_ / name).string(); }
  // The name a client gives for path(name).
  std::string name(const char *file) const { return leaf_ + "/" + file; }
  // Pushes a uniform thumbnail of `width` pixels in colour rgb.
  static void push_uniform(int frame, int width, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba(size_t(width) * 120 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = r;
      rgba[i + 1] = g;
      rgba[i + 2] = b;
      rgba[i + 3] = 0xFF;
    }
    present_image_ring_push(frame, rgba.data(), width, width * 4, 0);
  }
  // The first pixel of a PNG file and its size.
  static std::vector<uint8_t> first_pixel(const std::string &file, int *w, int *h) {
    int comp = 0;
    unsigned char *px = stbi_load(file.c_str(), w, h, &comp, 3);
    if (!px) return {};
    std::vector<uint8_t> out(px, px + 3);
    stbi_image_free(px);
    return out;
  }
  std::string leaf_;
  fs::path dir_;
};

TEST_F(PictureCommands, ThumbnailWidthsFollowTheAspectAndClamp) {
  const struct {
    int w, h, want;
  } rows[] = {{320, 240, 160}, {640, 480, 160}, {1, 10000, 1},   {20000, 100, 720}, {0, 240, 0},
              {320, 0, 0},     {-5, 10, 0},     {256, 240, 128}, {368, 480, 92},    {2000000000, 1, 720}};
  for (const auto &r : rows) EXPECT_EQ(present_image_ring_thumb_w(r.w, r.h), r.want) << r.w << "x" << r.h;
}

TEST_F(PictureCommands, SixHundredAndOnePushesWrapToSequenceTwo) {
  for (int i = 1; i <= 601; ++i) push_uniform(1000 + i, 4, 0, 0, 0);
  const json j = ask("{\"cmd\":\"present_image_ring_stats\",\"id\":3}");
  EXPECT_EQ(j["count"], 600);
  EXPECT_EQ(j["oldest_sequence"], 2);
  EXPECT_EQ(j["newest_sequence"], 601);
  EXPECT_EQ(j["oldest"], 1002) << "frame 1001 was overwritten by push 601";
  EXPECT_EQ(j["newest"], 1601);
  EXPECT_EQ(j["capacity"], 600);
  EXPECT_EQ(j["height"], 120);
  EXPECT_EQ(j["frozen"], 0);
}

TEST_F(PictureCommands, AFrozenRingTakesNoPushAndKeepsItsSequence) {
  push_uniform(5, 8, 255, 0, 0);
  present_image_ring_set_frozen(1);
  EXPECT_EQ(present_image_ring_accepting(), 0);
  push_uniform(6, 8, 0, 255, 0);
  const std::vector<uint32_t> argb(64 * 48, 0xFF00FF00u);
  present_image_ring_push_argb(7, argb.data(), 64, 48, 64);
  unsigned lo = 0, hi = 0, n = 0;
  EXPECT_EQ(present_image_ring_span(&lo, &hi, &n), 1u);
  EXPECT_EQ(hi, 5u);
  EXPECT_EQ(present_image_ring_sequence_span(&lo, &hi), 1u);
  present_image_ring_set_frozen(0);
  push_uniform(8, 8, 0, 0, 255);
  EXPECT_EQ(present_image_ring_sequence_span(&lo, &hi), 2u) << "the next push after release gets sequence 2";
}

TEST_F(PictureCommands, DuplicateFrameTagsResolveToTheLowestSlot) {
  push_uniform(9, 16, 0xF8, 0, 0);   // slot 0: red
  push_uniform(9, 16, 0, 0xFC, 0);   // slot 1: green, same tag
  push_uniform(10, 24, 0, 0, 0xF8);  // slot 2
  json j = ask("{\"cmd\":\"present_image_ring_get\",\"id\":4,\"frame\":9,\"path\":\"" + name("f9.png") + "\"}");
  EXPECT_EQ(j["frame"], 9);
  EXPECT_EQ(j["sequence"], -1);
  EXPECT_EQ(j["width"], 16);
  int w = 0, h = 0;
  EXPECT_EQ(first_pixel(path("f9.png"), &w, &h), (std::vector<uint8_t>{0xF8, 0, 0}));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 120);
  // By sequence the second picture is found, with its frame tag.
  j = ask("{\"cmd\":\"present_image_ring_get\",\"id\":4,\"sequence\":2,\"path\":\"" + name("s2.png") + "\"}");
  EXPECT_EQ(j["frame"], 9);
  EXPECT_EQ(j["sequence"], 2);
  EXPECT_EQ(first_pixel(path("s2.png"), &w, &h), (std::vector<uint8_t>{0, 0xFC, 0}));
}

TEST_F(PictureCommands, PresentImageLookupsAnswerTheirErrors) {
  push_uniform(3, 8, 1, 2, 3);
  const struct {
    std::string args, error;
  } rows[] = {
      {",\"frame\":-1,\"path\":\"" + name("a.png") + "\"", "need frame or sequence and path"},
      {",\"frame\":3", "need frame or sequence and path"},
      {",\"sequence\":0,\"path\":\"" + name("b.png") + "\"", "image not in presented-image ring"},
      {",\"frame\":4,\"path\":\"" + name("c.png") + "\"", "image not in presented-image ring"},
      {",\"frame\":3,\"path\":\"" + name("missing/d.png") + "\"", "png write failed"},
  };
  for (const auto &r : rows) {
    const json j = ask("{\"cmd\":\"present_image_ring_get\",\"id\":2" + r.args + "}");
    EXPECT_EQ(j["error"], r.error) << r.args;
  }
  EXPECT_TRUE(fs::is_empty(dir_)) << "no file and no temporary file is left by a failed command";
}

TEST_F(PictureCommands, ScaledPushesAverageBoxesOfTheSource) {
  // 240 x 240 picture: left half pure red, right half blue; thumbnail 120 x
  // 120, each output pixel the mean of a 2 x 2 box.
  std::vector<uint32_t> argb(240 * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 240; ++x) argb[size_t(y) * 240 + x] = x < 120 ? 0xFFFF0000u : 0x000000FFu;
  argb[0] = 0xFF000000u;  // one black pixel in the first box: red mean 191
  present_image_ring_push_argb(1, argb.data(), 240, 240, 240);
  uint8_t *rgb = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(present_image_ring_get_rgb(1, &rgb, &w, &h), 1);
  EXPECT_EQ(w, 120u);
  EXPECT_EQ(h, 120u);
  EXPECT_EQ(rgb[0], 191 & 0xF8);
  EXPECT_EQ(rgb[3], 0xF8) << "second box all red";
  EXPECT_EQ(rgb[(119) * 3 + 2], 0xF8) << "right half blue";
  EXPECT_EQ(rgb[(119) * 3], 0);
  std::free(rgb);
}

TEST_F(PictureCommands, TimelineDefaultsToTheLastEightFrames) {
  for (uint64_t f = 100; f <= 110; ++f) {
    s_frame_count = f;
    gpu_timeline_note(1, uint32_t(f & 1), 0);
    gpu_timeline_note(9, 16u << 16 | 32u, 240u << 16 | 320u);
  }
  json j = ask("{\"cmd\":\"gpu_timeline\",\"id\":1}");
  ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
  EXPECT_EQ(j["total"], 22);
  EXPECT_EQ(j["frames"], json::array({100, 110}));
  ASSERT_EQ(j["events"].size(), 16u);
  EXPECT_EQ(j["events"][0][0], 6) << "event numbers of frame 103 start at 6";
  EXPECT_EQ(j["events"][0][2], 103);
  EXPECT_EQ(j["events"][0][3], "vblank");
  EXPECT_EQ(j["events"][1][3], "fill");
  EXPECT_EQ(j["events"][1][4], 16u << 16 | 32u);
  EXPECT_EQ(j["events"][15][2], 110);
  EXPECT_FALSE(j["truncated"].get<bool>());
  const struct {
    const char *args;
    int count;
    const char *error;
  } rows[] = {
      {",\"from\":0", 22, nullptr},
      {",\"from\":105,\"to\":106", 4, nullptr},
      {",\"to\":101", 4, nullptr},
      {",\"to\":-1", 0, "to < from"},
      {",\"from\":108,\"to\":107", 0, "to < from"},
      {",\"from\":200,\"to\":300", 0, nullptr},
  };
  for (const auto &r : rows) {
    j = ask(std::string("{\"cmd\":\"gpu_timeline\",\"id\":1") + r.args + "}");
    if (r.error) {
      EXPECT_EQ(j["error"], r.error) << r.args;
    } else {
      EXPECT_EQ(j["events"].size(), size_t(r.count)) << r.args;
    }
  }
}

TEST_F(PictureCommands, TimelineKeepsTheNewest32768AndCapsTheListing) {
  EXPECT_EQ(ask("{\"cmd\":\"gpu_timeline\",\"id\":1}"),
            json::parse("{\"id\":1,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}"));
  for (uint32_t i = 0; i < 40000; ++i) {
    s_frame_count = i / 100;
    psx_cycle_count = 1000 + i;
    gpu_timeline_note(4, i, 0);
  }
  GpuTimelineEvent e{};
  EXPECT_EQ(gpu_timeline_get(7231, &e), 0);
  ASSERT_EQ(gpu_timeline_get(7232, &e), 1);
  EXPECT_EQ(e.arg, 7232u);
  EXPECT_EQ(e.cycle, 8232u);
  EXPECT_EQ(e.kind, 4);
  EXPECT_EQ(gpu_timeline_get(40000, &e), 0);
  const json j = ask("{\"cmd\":\"gpu_timeline\",\"id\":1,\"from\":0,\"to\":1000}");
  EXPECT_EQ(j["frames"], json::array({72, 399}));
  EXPECT_EQ(j["events"][0][0], 7232);
  EXPECT_EQ(j["events"].size(), 4096u);
  EXPECT_TRUE(j["truncated"].get<bool>());
  EXPECT_EQ(std::string(gpu_timeline_kind_name(0)), "?");
  EXPECT_EQ(std::string(gpu_timeline_kind_name(10)), "?");
  EXPECT_EQ(std::string(gpu_timeline_kind_name(8)), "disp_capture");
}

TEST_F(PictureCommands, CaptureMarkFreezesUntilReleased) {
  gpu_timeline_note(1, 0, 0);
  s_frame_count = 40;
  json j = ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}");
  EXPECT_EQ(j["frozen"], 1);
  EXPECT_EQ(j["count"], 1);
  EXPECT_EQ(j["mark_frame"], 40);
  EXPECT_EQ(j["wide_ok"], 0) << "no native-wide picture to write";
  EXPECT_EQ(j["wide_path"], "capture_mark_40_wide.png");
  EXPECT_EQ(j["gp0_ring"], json::array({0, 0}));
  EXPECT_FALSE(fs::exists("capture_mark_40_wide.png"));
  // Frozen: notes, pushes and display captures are dropped.
  const uint64_t total = gpu_timeline_total();
  gpu_timeline_note(1, 1, 0);
  EXPECT_EQ(gpu_timeline_total(), total);
  push_uniform(1, 8, 0, 0, 0);
  EXPECT_EQ(present_image_ring_span(nullptr, nullptr, nullptr), 0u);
  EXPECT_FALSE(disp_ring_capture(40));
  s_frame_count = 41;
  j = ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}");
  EXPECT_EQ(j["count"], 1) << "a second mark needs a release first";
  EXPECT_EQ(j["mark_frame"], 40);
  j = ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"release\"}");
  EXPECT_EQ(j["frozen"], 0);
  EXPECT_EQ(j["count"], 1);
  gpu_timeline_note(1, 1, 0);
  EXPECT_EQ(gpu_timeline_total(), total + 1);
  s_frame_count = 45;
  j = ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}");
  EXPECT_EQ(j["count"], 2);
  EXPECT_EQ(j["wide_path"], "capture_mark_45_wide.png");
  j = ask("{\"cmd\":\"capture_mark\",\"id\":1}");
  EXPECT_EQ(j["frozen"], 1) << "status changes nothing";
  for (const char *op : {"Mark", "", "marks", "RELEASE"}) {
    j = ask(std::string("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"") + op + "\"}");
    EXPECT_EQ(j["error"], "op must be status|mark|release") << op;
  }
}

TEST_F(PictureCommands, DisplayRingKeepsSixtyFourFramesOfVram) {
  gpu_write_gp1(0x08000001u);  // 320 wide
  gpu_write_gp1(0x07000000u | 16u | 256u << 10);
  gpu_write_gp1(0x05000000u | 64u | 8u << 10);
  gpu_write_gp1(0x03000000u);
  uint16_t *vram = gpu_get_vram();
  for (uint64_t f = 0; f < 70; ++f) {
    vram[8 * 1024 + 64] = uint16_t(f);
    EXPECT_TRUE(disp_ring_capture(f)) << f;
  }
  json j = ask("{\"cmd\":\"display_ring_stats\",\"id\":1}");
  EXPECT_EQ(j,
            json::parse("{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":64,\"oldest_frame\":6,\"newest_frame\":69}"));
  j = ask("{\"cmd\":\"display_ring_aux\",\"id\":1,\"frame\":10,\"path\":\"" + name("aux.bin") + "\"}");
  EXPECT_EQ(j["vram_words"], 524288);
  ASSERT_EQ(fs::file_size(path("aux.bin")), 1048576u);
  std::FILE *f = std::fopen(path("aux.bin").c_str(), "rb");
  std::vector<uint8_t> bytes(1048576);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  const size_t at = (8 * 1024 + 64) * 2;
  EXPECT_EQ(bytes[at] | bytes[at + 1] << 8, 10) << "frame 10's copy of VRAM";
  // A disabled display leaves the frame's slot invalid.
  gpu_write_gp1(0x03000001u);
  EXPECT_FALSE(disp_ring_capture(70));
  const struct {
    std::string args, error;
  } rows[] = {
      {",\"path\":\"" + name("x.png") + "\"", "missing frame"},
      {",\"frame\":-3,\"path\":\"" + name("x.png") + "\"", "missing frame"},
      {",\"frame\":\"abc\",\"path\":\"" + name("x.png") + "\"", "missing frame"},
      {",\"frame\":10", "missing path"},
      {",\"frame\":5,\"path\":\"" + name("x.png") + "\"", "frame not in display ring"},
      {",\"frame\":6,\"path\":\"" + name("x.png") + "\"", "frame not in display ring"},
      {",\"frame\":133,\"path\":\"" + name("x.png") + "\"", "frame not in display ring"},
      {",\"frame\":10,\"path\":\"" + name("none/x.png") + "\"", "cannot open file"},
  };
  for (const char *cmd : {"display_ring_get", "display_ring_aux"})
    for (const auto &r : rows) {
      j = ask(std::string("{\"cmd\":\"") + cmd + "\",\"id\":2" + r.args + "}");
      EXPECT_EQ(j["error"], r.error) << cmd << r.args;
    }
  EXPECT_FALSE(fs::exists(path("x.png")));
}

TEST_F(PictureCommands, VramPeekClampsItsRectangle) {
  uint16_t *vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(0x8000 | (i & 0x7FFF));
  json j = ask("{\"cmd\":\"vram_peek\",\"id\":1,\"x\":1020,\"y\":3,\"w\":8}");
  EXPECT_EQ(j["w"], 8);
  EXPECT_EQ(j["h"], 1);
  char want[64];
  std::snprintf(want, sizeof want, "%04x%04x%04x%04x0000000000000000", vram[3 * 1024 + 1020], vram[3 * 1024 + 1021],
                vram[3 * 1024 + 1022], vram[3 * 1024 + 1023]);
  EXPECT_EQ(j["hex"], want);
  j = ask("{\"cmd\":\"vram_peek\",\"id\":1,\"w\":0,\"h\":500}");
  EXPECT_EQ(j["w"], 1);
  EXPECT_EQ(j["h"], 128);
  EXPECT_EQ(j["hex"].get<std::string>().size(), 128u * 4);
  EXPECT_EQ(j["hex"].get<std::string>().substr(4, 4), "8400") << "row 1, column 0";
  j = ask("{\"cmd\":\"vram_peek\",\"id\":1,\"x\":-2,\"y\":511,\"w\":3,\"h\":2}");
  EXPECT_EQ(
      j["hex"], "00000000" +
                    [&] {
                      char b[8];
                      std::snprintf(b, sizeof b, "%04x", vram[511 * 1024]);
                      return std::string(b);
                    }() +
                    "000000000000")
      << "negative columns and rows past 511 read 0";
}

TEST_F(PictureCommands, GpuHistoryRingsAnswerEmpty) {
  const struct {
    const char *line, *reply;
  } rows[] = {
      {"{\"cmd\":\"gpu_frame_dump\",\"id\":1,\"frame\":-1}", "{\"id\":1,\"ok\":false,\"error\":\"missing frame\"}"},
      {"{\"cmd\":\"gpu_frame_dump\",\"id\":1}", "{\"id\":1,\"ok\":false,\"error\":\"missing frame\"}"},
      {"{\"cmd\":\"gpu_frame_dump\",\"id\":1,\"frame\":12}",
       "{\"id\":1,\"ok\":true,\"frame\":12,\"count\":0,\"max_words\":12,\"entries\":[]}"},
      {"{\"cmd\":\"gpu_ring_stats\",\"id\":1}",
       "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}"},
      {"{\"cmd\":\"gp1_dump\",\"id\":1}", "{\"id\":1,\"ok\":false,\"error\":\"gp1 trace not initialized\"}"},
      {"{\"cmd\":\"capture_quads\",\"id\":1}", "{\"id\":1,\"ok\":true}"},
      {"{\"cmd\":\"get_quads\",\"id\":1}", "{\"id\":1,\"ok\":true,\"count\":0,\"quads\":[]}"},
  };
  for (const auto &r : rows) EXPECT_EQ(run(r.line), std::string(r.reply) + "\n") << r.line;
}

TEST_F(PictureCommands, GpuStateReadsNeverCountAStatusPoll) {
  setenv("PSX_POLLHACK_VBLANK", "1", 1);
  const uint32_t before = gpu_pollhack_fire_count();
  for (int i = 0; i < 2000; ++i) {
    const json j = ask("{\"cmd\":\"gpu_state\",\"id\":1}");
    ASSERT_TRUE(j.is_object() && j["ok"].get<bool>()) << i;
  }
  EXPECT_EQ(gpu_pollhack_fire_count(), before);
  // The guest's own reads do count: the fallback fires within 1,000.
  for (int i = 0; i < 1000; ++i) gpu_read_gpustat();
  EXPECT_EQ(gpu_pollhack_fire_count(), before + 1);
  unsetenv("PSX_POLLHACK_VBLANK");
  const json j = ask("{\"cmd\":\"gpu_state\",\"id\":1}");
  char stat[16];
  std::snprintf(stat, sizeof stat, "0x%08X", gpu_compose_gpustat());
  EXPECT_EQ(j["gpustat"], stat);
  EXPECT_EQ(j["depth"], 15);
  EXPECT_TRUE(j["ws"].contains("backdrop"));
  EXPECT_EQ(j["ws"]["aspect_cone"]["queue_highwater"].size(), 3u);
}

}  // namespace
