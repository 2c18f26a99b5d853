// The picture commands in the real program: a headless run on the open BIOS
// with the software renderer. Screenshots decode to what VRAM peeks predict,
// the display ring gives back past frames of a moving scene, the timeline
// lists each frame's display events, the capture mark freezes the rings, and
// the shaded-quad capture lists a program's quad. Every wait is bounded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_test_util.h"
#include "disc_process_fixture.h"
#include "picture_client.h"

namespace kelvantor::debugtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// VRAM words of a rectangle read through vram_peek in tiles of 128 x 128.
std::vector<uint16_t> peek_rect(int port, int x0, int y0, int w, int h) {
  std::vector<uint16_t> out(size_t(w) * h);
  for (int ty = 0; ty < h; ty += 128)
    for (int tx = 0; tx < w; tx += 128) {
      const int tw = std::min(128, w - tx), th = std::min(128, h - ty);
      const json j = ask(port, "{\"cmd\":\"vram_peek\",\"id\":3,\"x\":" + std::to_string(x0 + tx) +
                                   ",\"y\":" + std::to_string(y0 + ty) + ",\"w\":" + std::to_string(tw) +
                                   ",\"h\":" + std::to_string(th) + "}");
      const std::string hex = j.value("hex", "");
      if (hex.size() != size_t(tw) * th * 4) return {};
      for (int r = 0; r < th; ++r)
        for (int i = 0; i < tw; ++i)
          out[size_t(ty + r) * w + tx + i] = uint16_t(std::stoul(hex.substr((size_t(r) * tw + i) * 4, 4), nullptr, 16));
    }
  return out;
}

class PictureProcess : public DiscProcess {
 protected:
  int start(const std::string &disc, const std::map<std::string, std::string> &env = {}) {
    return start_disc(disc, env);
  }
  // Where the file a client names lands: under "screenshots/" beside the
  // program.
  std::string file(const char *name) const { return (root() / "screenshots" / name).string(); }
};

TEST_F(PictureProcess, StillPictureScreenshotsMatchVramPeeks) {
  const int port = start("picture_static", {{"PSX_DISPLAY_RING", "0"}});
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  // The second block's last words, once the program has drawn everything.
  ASSERT_EQ(wait_vram(port, 22, 315, "7cfe03ff"), "7cfe03ff") << "the second block drawn";

  // Exactly the program's GP0 commands.
  const json ops = ask(port, "{\"cmd\":\"gpu_opcodes\",\"id\":4}");
  EXPECT_EQ(ops["opcodes"], json::parse("{\"0x02\":1,\"0x30\":1,\"0xA0\":2,\"0xE1\":1,\"0xE3\":1,\"0xE4\":1,"
                                        "\"0xE5\":1}"))
      << ops.dump();

  // screenshot_file: the display area decoded pixel by pixel.
  json j = ask(port, "{\"cmd\":\"screenshot_file\",\"id\":5,\"path\":\"" + std::string("shot.png") + "\"}");
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["path"], "shot.png");
  EXPECT_EQ(j["width"], 320);
  EXPECT_EQ(j["height"], 240);
  Picture shot;
  ASSERT_TRUE(shot.load(file("shot.png")));
  ASSERT_EQ(shot.w, 320);
  ASSERT_EQ(shot.h, 240);
  const std::vector<uint16_t> area = peek_rect(port, 0, 0, 320, 240);
  ASSERT_EQ(area.size(), 320u * 240u);
  EXPECT_EQ(shot.mismatches(area.data(), 320), 0u);
  EXPECT_EQ(area[size_t(151) * 320 + 201], 0x0821) << "the block's pixel (1, 1)";

  // dump_buffer at y 256 shows rows 256..495: the second block at row 44.
  j = ask(port, "{\"cmd\":\"dump_buffer\",\"id\":6,\"y\":256,\"path\":\"" + std::string("buf.png") + "\"}");
  EXPECT_EQ(j["y"], 256);
  Picture buf;
  ASSERT_TRUE(buf.load(file("buf.png")));
  EXPECT_EQ(buf.w, 512);
  EXPECT_EQ(buf.h, 240);
  const std::vector<uint16_t> rows = peek_rect(port, 0, 256, 512, 240);
  ASSERT_EQ(rows.size(), 512u * 240u);
  EXPECT_EQ(buf.mismatches(rows.data(), 512), 0u);
  EXPECT_EQ(rows[size_t(44) * 512 + 8], 0x7C00);

  // Peeks past the right edge read 0.
  const std::string hex = ask(port, "{\"cmd\":\"vram_peek\",\"id\":7,\"x\":1020,\"w\":8}").value("hex", "");
  ASSERT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.substr(16), "0000000000000000");

  // Without the display ring nothing is captured.
  EXPECT_EQ(ask(port, "{\"cmd\":\"display_ring_stats\",\"id\":8}"),
            json::parse("{\"id\":8,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}"));
  EXPECT_EQ(
      ask(port, "{\"cmd\":\"display_ring_get\",\"id\":9,\"frame\":1,\"path\":\"" + std::string("r.png") + "\"}")["error"],
      "display ring not started");
  // Headless: no presenter takes a shot. The GP1 answer is empty.
  EXPECT_EQ(ask(port, "{\"cmd\":\"present_shot\",\"id\":10}")["error"],
            "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
  EXPECT_EQ(ask(port, "{\"cmd\":\"gp1_dump\",\"id\":11}"),
            json::parse("{\"id\":11,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"));
  // The software backend at scale 1: no high-resolution surface, and
  // native-wide is not engaged; `screenshot` is screenshot_file with its
  // default name.
  j = ask(port, "{\"cmd\":\"screenshot_hires\",\"id\":13,\"path\":\"" + std::string("hires.png") + "\"}");
  EXPECT_EQ(j["scale"], 1) << j.dump();
  EXPECT_EQ(j["width"], 320);
  Picture hires;
  ASSERT_TRUE(hires.load(file("hires.png")));
  EXPECT_EQ(hires.rgb, shot.rgb);
  EXPECT_EQ(ask(port, "{\"cmd\":\"screenshot\",\"id\":14}"),
            json::parse("{\"id\":14,\"ok\":true,\"path\":\"psx_screenshot.png\",\"width\":320,\"height\":240}"));
  Picture plain;
  ASSERT_TRUE(plain.load(file("psx_screenshot.png")));
  EXPECT_EQ(plain.rgb, shot.rgb);
  const struct {
    const char *line, *error;
  } refusals[] = {
      {"{\"cmd\":\"wide_shot\",\"id\":15}", "native-wide not engaged (extra=0; need a wide game frame)"},
      {"{\"cmd\":\"wide_full\",\"id\":15,\"alpha\":1}", "no wide surface (SW backend? native-wide engaged?)"},
      {"{\"cmd\":\"screenshot_wide_hires\",\"id\":15}", "no wide surface (native-wide not engaged?)"},
      {"{\"cmd\":\"host_osd_shot\",\"id\":15}", "need path"},
      {"{\"cmd\":\"present_image_ring_get\",\"id\":15,\"sequence\":1,\"path\":\"p.png\"}",
       "image not in presented-image ring"},
  };
  for (const auto &r : refusals) EXPECT_EQ(ask(port, r.line)["error"], r.error) << r.line;
  EXPECT_FALSE(fs::exists(file("psx_wide.png")));

  // A path whose folder is missing leaves nothing behind.
  EXPECT_EQ(ask(port, "{\"cmd\":\"screenshot\",\"id\":12,\"path\":\"" + std::string("no/x.png") + "\"}")["error"],
            "cannot open file");
  stop(port);
}

TEST_F(PictureProcess, MovingSceneRingsTimelineAndCaptureMark) {
  const int port = start("machine_scene");
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  // Frames of the scene (its rectangles), captured in the ring.
  ASSERT_TRUE(wait_opcode(port, "0x60", 4));
  frame_after(port, frame_of(port) + 2);
  const uint64_t f = ask(port, "{\"cmd\":\"display_ring_stats\",\"id\":1}")["newest_frame"].get<uint64_t>() - 1;
  json j = ask(port, "{\"cmd\":\"display_ring_get\",\"id\":2,\"frame\":" + std::to_string(f) + ",\"path\":\"" +
                         std::string("ring.png") + "\"}");
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["depth24"], 0);
  j = ask(port, "{\"cmd\":\"display_ring_aux\",\"id\":3,\"frame\":" + std::to_string(f) + ",\"path\":\"" +
                    std::string("ring.bin") + "\"}");
  EXPECT_EQ(j["vram_words"], 524288);
  ASSERT_EQ(fs::file_size(file("ring.bin")), 1048576u);
  std::vector<uint16_t> vram(524288);
  std::ifstream(file("ring.bin"), std::ios::binary).read(reinterpret_cast<char *>(vram.data()), 1048576);
  Picture ring;
  ASSERT_TRUE(ring.load(file("ring.png")));
  ASSERT_EQ(ring.w, 320);
  ASSERT_EQ(ring.h, 240);
  // The picture is the slot's VRAM decoded at the display start (0, 0).
  EXPECT_EQ(ring.mismatches(vram.data(), 1024), 0u);
  // The yellow 32 x 24 rectangle sits at y 100 and x = 16 + 8k.
  int left = -1;
  for (int x = 0; x < 320 && left < 0; ++x)
    if (vram[size_t(110) * 1024 + x] == 0x03FF) left = x;
  ASSERT_GE(left, 16);
  EXPECT_EQ((left - 16) % 8, 0);
  for (int y = 100; y < 124; ++y)
    for (int x = left; x < left + 32; ++x) ASSERT_EQ(vram[size_t(y) * 1024 + x], 0x03FF) << x << "," << y;
  EXPECT_NE(vram[size_t(99) * 1024 + left], 0x03FF);

  // The timeline: every complete frame has its display events.
  j = ask(port, "{\"cmd\":\"gpu_timeline\",\"id\":4}");
  ASSERT_EQ(j["ok"], true);
  std::map<uint32_t, std::set<std::string>> kinds;
  for (const json &e : j["events"]) {
    kinds[e[2].get<uint32_t>()].insert(e[3].get<std::string>());
    if (e[3] == "fill") {
      EXPECT_EQ((e[4].get<uint32_t>() & 0xFFFF) % 16, 0u) << e.dump();
    }
  }
  ASSERT_GE(kinds.size(), 4u);
  int checked = 0;
  for (auto it = std::next(kinds.begin()); std::next(it) != kinds.end(); ++it, ++checked)
    for (const char *k : {"vblank", "ll_start", "ll_end", "disp_capture", "fill"})
      EXPECT_TRUE(it->second.count(k)) << "frame " << it->first << " lacks " << k;
  EXPECT_GE(checked, 2);

  // A capture mark freezes the display ring and the timeline.
  j = ask(port, "{\"cmd\":\"capture_mark\",\"id\":5,\"op\":\"mark\"}");
  EXPECT_EQ(j["frozen"], 1);
  EXPECT_EQ(j["wide_ok"], 0);
  EXPECT_EQ(j["count"], 1);
  const json span = j["display_ring"];
  const uint64_t total = ask(port, "{\"cmd\":\"gpu_timeline\",\"id\":6}")["total"];
  frame_after(port, j["frame"].get<uint64_t>() + 5);
  j = ask(port, "{\"cmd\":\"capture_mark\",\"id\":7,\"op\":\"mark\"}");
  EXPECT_EQ(j["count"], 1);
  EXPECT_EQ(j["display_ring"], span);
  EXPECT_EQ(ask(port, "{\"cmd\":\"gpu_timeline\",\"id\":8}")["total"], total);
  EXPECT_EQ(ask(port, "{\"cmd\":\"capture_mark\",\"id\":9,\"op\":\"Mark\"}")["error"],
            "op must be status|mark|release");
  const std::string first_path = j["wide_path"];
  EXPECT_EQ(ask(port, "{\"cmd\":\"capture_mark\",\"id\":10,\"op\":\"release\"}")["frozen"], 0);
  frame_after(port, frame_of(port) + 2);
  j = ask(port, "{\"cmd\":\"capture_mark\",\"id\":11,\"op\":\"mark\"}");
  EXPECT_EQ(j["count"], 2);
  EXPECT_NE(j["wide_path"], first_path);
  EXPECT_NE(j["display_ring"], span) << "frames were captured again after the release";
  ask(port, "{\"cmd\":\"capture_mark\",\"id\":12,\"op\":\"release\"}");

  // 64 frames later frame f has left the ring.
  frame_after(port, f + 64);
  EXPECT_EQ(ask(port, "{\"cmd\":\"display_ring_get\",\"id\":13,\"frame\":" + std::to_string(f) + ",\"path\":\"" +
                          std::string("gone.png") + "\"}")["error"],
            "frame not in display ring");
  EXPECT_FALSE(fs::exists(file("gone.png")));
  stop(port);
}

TEST_F(PictureProcess, ShadedQuadCaptureListsTheProgramsQuad) {
  const int port = start("picture_quad");
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  ASSERT_TRUE(wait_opcode(port, "0x38", 1));
  EXPECT_EQ(ask(port, "{\"cmd\":\"capture_quads\",\"id\":2}"), json::parse("{\"id\":2,\"ok\":true}"));
  frame_after(port, frame_of(port) + 3);
  const json j = ask(port, "{\"cmd\":\"get_quads\",\"id\":3}");
  ASSERT_GE(j["count"].get<int>(), 1) << j.dump();
  EXPECT_EQ(j["quads"].size(), size_t(j["count"].get<int>()));
  for (const json &q : j["quads"]) {
    EXPECT_EQ(q["v"], json::array({50, 50, 150, 50, 50, 110, 150, 110}));
    EXPECT_EQ(q["c"], json::array({"0x0000FF", "0x00FF00", "0xFF0000", "0xFFFFFF"}));
  }
  stop(port);
}

}  // namespace
}  // namespace kelvantor::debugtest
