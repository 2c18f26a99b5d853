// The video settings and renderer diagnostics through the real program with
// the OpenGL renderer in a hidden window on the tests' shared Xvfb, on the
// moving scene: the GL VRAM surface against the CPU copy, the scale-step
// check, a live internal-resolution change, the thread, interpolation and
// ring listings, and direct peeks of the surface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_test_util.h"
#include "disc_process_fixture.h"
#include "picture_client.h"
#include "support/xvfb_server.h"

namespace kelvantor::debugtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class VideoGlProcess : public DiscProcess {
 protected:
  int start(const std::string &renderer, std::map<std::string, std::string> env) {
    return start_disc_windowed("machine_scene", renderer, std::move(env));
  }
};

TEST_F(VideoGlProcess, SurfaceMatchesTheCpuCopyAcrossScaleSteps) {
  const int port = start("opengl", {{"PSX_INTERNAL_RESOLUTION", "480"}, {"PSX_DYNRES", "1"}});
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  // The scene's rectangles drawn a few times.
  ASSERT_TRUE(wait_opcode(port, "0x60", 4));

  // After a frame, with the CPU copy made current by a peek, the surface and
  // the copy agree everywhere. The guest keeps drawing between requests, so
  // a frame drawn between the two is waited out (bounded).
  json j;
  for (int i = 0; i < 50; ++i) {
    ask(port, "{\"cmd\":\"vram_peek\",\"id\":1}");
    j = ask(port, "{\"cmd\":\"gl_vram_diff\",\"id\":1}");
    if (j.value("gpu_dirty", 1) == 0) break;
  }
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["mismatches"], 0) << j.dump();
  EXPECT_EQ(j["bbox"], json::parse("[1024,512,-1,-1]"));
  EXPECT_TRUE(j["samples_xy_fbo_cpu"].empty());

  const json info0 = ask(port, "{\"cmd\":\"video_info\",\"id\":2}");
  ASSERT_EQ(info0["gl"], 1) << info0.dump();
  EXPECT_EQ(info0["backend"], "opengl");
  ASSERT_GE(info0["alloc_scale"].get<int>(), 2) << info0.dump();

  j = ask(port, "{\"cmd\":\"dynres_check\",\"id\":3,\"seq\":\"1,2,1\"}");
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["mismatches"], 0) << j.dump();
  EXPECT_EQ(j["restored"], info0["level"]) << j.dump();
  ASSERT_EQ(j["steps"].size(), 3u);
  const int want_levels[] = {1, 2, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(j["steps"][i]["ok"], 1) << j.dump();
    EXPECT_EQ(j["steps"][i]["same"], 1) << j.dump();
    EXPECT_EQ(j["steps"][i]["level"], want_levels[i]) << j.dump();
  }
  EXPECT_EQ(ask(port, "{\"cmd\":\"video_info\",\"id\":4}")["level"], info0["level"]);

  // Forcing a level goes through the host's controller, which answers for
  // itself whether it runs.
  j = ask(port, "{\"cmd\":\"dynres_force\",\"id\":5,\"scale\":1}");
  if (info0["dynamic"] == 1) EXPECT_EQ(j["forced"], 1) << j.dump();
  else EXPECT_EQ(j["error"], "dynamic resolution is not on") << j.dump();
  stop(port);
}

TEST_F(VideoGlProcess, LiveResolutionRingsAndPeeks) {
  // No resolution from the environment, which would win over a live change.
  const int port = start("opengl", {});
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  // The scene's rectangles drawn a few times.
  ASSERT_TRUE(wait_opcode(port, "0x60", 4));

  json j;
  for (const char *cmd : {"render_thread", "frame_gen", "gl_interp"}) {
    j = ask(port, std::string("{\"cmd\":\"") + cmd + "\",\"id\":3}");
    EXPECT_EQ(j["ok"], true) << cmd << " " << j.dump();
  }

  // One entry per present in each present ring.
  const json g0 = ask(port, "{\"cmd\":\"gl_present_ring\",\"id\":4,\"n\":1}");
  const json h0 = ask(port, "{\"cmd\":\"present_ring\",\"id\":5,\"n\":1}");
  frame_after(port, frame_of(port) + 5);
  const json g1 = ask(port, "{\"cmd\":\"gl_present_ring\",\"id\":6,\"n\":4096}");
  const json h1 = ask(port, "{\"cmd\":\"present_ring\",\"id\":7,\"n\":4096}");
  ASSERT_TRUE(g1.is_object() && h1.is_object());
  const int64_t dg = g1["total"].get<int64_t>() - g0["total"].get<int64_t>();
  const int64_t dh = h1["total"].get<int64_t>() - h0["total"].get<int64_t>();
  EXPECT_GE(dg, 4);
  EXPECT_GE(dh, 4);
  EXPECT_LE(std::abs(dg - dh), 2) << dg << " " << dh;
  EXPECT_EQ(g1["events"].back()[0].get<int64_t>(), g1["total"].get<int64_t>() - 1);
  EXPECT_EQ(g1["events"].back()[2], "vram");

  // Coherence ring bounds.
  j = ask(port, "{\"cmd\":\"gl_coh_ring\",\"id\":8,\"n\":0}");
  EXPECT_TRUE(j["events"].empty()) << j.dump();
  EXPECT_GT(j["total"].get<uint64_t>(), 0u);
  j = ask(port, "{\"cmd\":\"gl_coh_ring\",\"id\":9,\"n\":100000}");
  EXPECT_LE(j["events"].size(), 8192u);
  EXPECT_GT(j["events"].size(), 0u);
  j = ask(port, "{\"cmd\":\"gl_coh_ring\",\"id\":10,\"frame_min\":4000000000}");
  EXPECT_TRUE(j["events"].empty());

  // A flat area of the backdrop reads the same from the surface and VRAM.
  const json peek = ask(port, "{\"cmd\":\"gl_fbo_peek\",\"id\":11,\"x\":2,\"y\":2,\"w\":8,\"h\":1}");
  ASSERT_EQ(peek["ok"], true) << peek.dump();
  const json cpu = ask(port, "{\"cmd\":\"vram_peek\",\"id\":12,\"x\":2,\"y\":2,\"w\":8}");
  EXPECT_EQ(peek["hex"], cpu["hex"]) << peek.dump() << cpu.dump();
  EXPECT_EQ(ask(port, "{\"cmd\":\"gl_fbo_peek\",\"id\":13,\"x\":1020,\"y\":0,\"w\":8}")["error"],
            "GL pipeline inactive or rect out of range");
  // The reply is followed by an empty line.
  const std::string set = debug_send(port, "{\"cmd\":\"video_set\",\"id\":1,\"internal_resolution\":960}\n");
  ASSERT_GE(set.size(), 2u);
  EXPECT_EQ(set.substr(set.size() - 2), "\n\n");
  j = json::parse(set.substr(0, set.find('\n')), nullptr, false);
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["applied_internal_resolution"], 960) << set;
  EXPECT_EQ(j["internal_resolution"], 960);
  frame_after(port, frame_of(port) + 2);
  j = ask(port, "{\"cmd\":\"video_info\",\"id\":2}");
  EXPECT_EQ(j["effective_scale"], 4) << set << j.dump();
  EXPECT_EQ(j["internal_lines"], 960) << j.dump();

  stop(port);
}

TEST_F(VideoGlProcess, SoftwareBackendRefusesSurfaceReads) {
  const int port = start("software", {});
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  frame_after(port, 2);
  EXPECT_EQ(ask(port, "{\"cmd\":\"gl_fbo_peek\",\"id\":1}")["error"], "GL pipeline inactive or rect out of range");
  EXPECT_EQ(ask(port, "{\"cmd\":\"gl_vram_diff\",\"id\":2}")["error"], "GL pipeline inactive");
  EXPECT_EQ(ask(port, "{\"cmd\":\"video_info\",\"id\":3}")["gl"], 0);
  stop(port);
}

}  // namespace
}  // namespace kelvantor::debugtest
