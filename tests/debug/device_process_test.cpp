// The device inspection commands in the real program: a headless run of the
// moving scene on the open BIOS, whose VBlank interrupts the exception
// statistics and the interrupt-context ring must count alike. Every wait is
// bounded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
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

class DeviceProcess : public DiscProcess {
 protected:
  int start(const std::string &disc) { return start_disc(disc); }
};

TEST_F(DeviceProcess, VblankCountsMatchTheInterruptContextRing) {
  const int port = start("machine_scene");
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  // The program opens its blank event about 30 frames after reset (the
  // open BIOS boots and loads it with the line masked): count from well
  // after that.
  frame_after(port, 60);
  const json a = ask(port, "{\"cmd\":\"irq_exc_stats\",\"id\":1}");
  ASSERT_TRUE(a.is_object());
  const uint64_t frame_a = a["frame"], vblank_a = a["src"]["vblank"]["n"], deliveries_a = a["deliveries"];
  frame_after(port, frame_a + 10);
  const json b = ask(port, "{\"cmd\":\"irq_exc_stats\",\"id\":2}");
  const uint64_t frame_b = b["frame"], vblank_b = b["src"]["vblank"]["n"], deliveries_b = b["deliveries"];
  const uint64_t frames = frame_b - frame_a, vblanks = vblank_b - vblank_a;
  EXPECT_GE(frames, 10u);
  // One VBlank handler per frame (a blank raised just before either reply
  // may be handled just after it), and the ring's VBlank records count alike.
  EXPECT_GE(vblanks + 1, frames);
  EXPECT_LE(vblanks, frames + 1);
  ASSERT_LE(deliveries_b - deliveries_a, 4096u);
  const json ring = ask(port, "{\"cmd\":\"irqctx_ring\",\"id\":3,\"count\":4096}");
  ASSERT_TRUE(ring.is_object());
  uint64_t in_window = 0;
  for (const json &e : ring["entries"]) {
    const uint64_t seq = e["seq"];
    if (seq >= deliveries_a && seq < deliveries_b && e["vblank"] == 1) ++in_window;
  }
  EXPECT_EQ(in_window, vblanks);

  const json s = ask(port, "{\"cmd\":\"irq_state\",\"id\":4}");
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(hex_of(s["pending"]), hex_of(s["i_stat"]) & hex_of(s["i_mask"]));
  EXPECT_EQ(hex_of(s["i_mask"]) & 1u, 1u) << "the scene waits on VBlank";
  const json t = ask(port, "{\"cmd\":\"timers_state\",\"id\":5}");
  ASSERT_EQ(t["timers"].size(), 3u);
  const json d = ask(port, "{\"cmd\":\"dma_state\",\"id\":6}");
  ASSERT_EQ(d["channels"].size(), 7u);
  stop(port);
}

}  // namespace
}  // namespace kelvantor::debugtest
