// The widescreen and geometry-precision commands in the real program: a
// headless run on the open BIOS. The GTE register file of a program that
// stored its own registers, the census CSV of the moving scene, and the
// precision switches with their recorders. Every wait is bounded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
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

class GeometryProcess : public DiscProcess {
 protected:
  int start(const std::string &disc) { return start_disc(disc); }
  // Guest words read through read_ram (little-endian hex).
  static std::vector<uint32_t> words(int port, uint32_t addr, int n) {
    char line[128];
    std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"%08X\",\"len\":%d}", addr, 4 * n);
    const std::string hex = ask(port, line).value("hex", "");
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
      uint32_t w = 0;
      for (int b = 3; b >= 0; --b) w = (w << 8) | std::stoul(hex.substr(i + 2 * b, 2), nullptr, 16);
      out.push_back(w);
    }
    return out;
  }
};

TEST_F(GeometryProcess, GteStateEqualsTheRegistersTheProgramStored) {
  const int port = start("gte_state");
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  std::vector<uint32_t> done;
  for (int i = 0; i < 200000 && (done.empty() || done[0] != 0x600DF00Du); ++i) done = words(port, 0x80100100u, 1);
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0], 0x600DF00Du);
  const std::vector<uint32_t> stored = words(port, 0x80100000u, 64);
  ASSERT_EQ(stored.size(), 64u);
  // The program's own results: SXY2 of the RTPS before NCLIP replaced the
  // FIFO, MAC0 of NCLIP.
  EXPECT_EQ(stored[14], 0x000A0000u);
  EXPECT_EQ(stored[24], 100u);
  EXPECT_EQ(stored[32 + 26], 0x100u);

  const json r = ask(port, "{\"cmd\":\"gte_state\",\"id\":3}");
  EXPECT_EQ(r["gte_exec"], 0);
  ASSERT_EQ(r["gte_data"].size(), 32u);
  ASSERT_EQ(r["gte_ctrl"].size(), 32u);
  char hex[16];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(hex, sizeof hex, "0x%08X", stored[i]);
    EXPECT_EQ(r["gte_data"][i], hex) << "data " << i;
    std::snprintf(hex, sizeof hex, "0x%08X", stored[32 + i]);
    EXPECT_EQ(r["gte_ctrl"][i], hex) << "control " << i;
  }
  stop(port);
}

TEST_F(GeometryProcess, CensusOfTheSceneAndThePrecisionSwitches) {
  const int port = start("machine_scene");
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  // The store ring exists only once tracking was switched on.
  EXPECT_EQ(debug_send(port, "{\"cmd\":\"pgxp_store_ring\",\"id\":1}\n"),
            "{\"id\":1,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}\n");

  // The scene draws once the program runs.
  json ops;
  for (int i = 0; i < 200000 && !(ops.is_object() && ops["opcodes"].contains("0x60")); ++i)
    ops = ask(port, "{\"cmd\":\"gpu_opcodes\",\"id\":1}");
  ASSERT_TRUE(ops["opcodes"].contains("0x60")) << ops.dump();
  json on = ask(port, "{\"cmd\":\"ws_census\",\"id\":2,\"action\":\"on\"}");
  ASSERT_EQ(on["on"], 1) << on.dump();
  const uint64_t first = frame_of(port) + 2;
  ASSERT_GT(frame_after(port, first + 12), first + 12);
  // Switched off, the sequence stops.
  const json off = ask(port, "{\"cmd\":\"ws_census\",\"id\":3,\"action\":\"off\"}");
  ASSERT_EQ(off["on"], 0);
  const uint64_t seq = off["seq"].get<uint64_t>();
  EXPECT_GT(seq, 0u);
  frame_after(port, first + 14);
  EXPECT_EQ(ask(port, "{\"cmd\":\"ws_census\",\"id\":4,\"action\":\"off\"}")["seq"], seq);

  // Written under "screenshots/" beside the program.
  const std::string csv = (root() / "screenshots" / "census.csv").string();
  const std::string range = ",\"start\":" + std::to_string(first) + ",\"end\":" + std::to_string(first + 9);
  const json dump = ask(port, "{\"cmd\":\"ws_census\",\"id\":5" + range + ",\"out\":\"census.csv\"}");
  ASSERT_EQ(dump["ok"], true) << dump.dump();
  EXPECT_EQ(dump["path"], "census.csv");
  std::ifstream f(csv);
  std::string line;
  ASSERT_TRUE(std::getline(f, line));
  EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
  // Each frame draws the triangle (0x30) and then the rectangle (0x60); the
  // fill is no census command.
  std::map<uint64_t, std::vector<std::string>> per_frame;
  int rows = 0;
  while (std::getline(f, line)) {
    ++rows;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
    ASSERT_EQ(cells.size(), 11u) << line;
    const uint64_t frame = std::stoull(cells[0]);
    EXPECT_GE(frame, first);
    EXPECT_LE(frame, first + 9);
    per_frame[frame].push_back(cells[9]);
  }
  EXPECT_EQ(rows, dump["rows"].get<int>());
  EXPECT_GE(per_frame.size(), 5u);
  for (const auto &[frame, ops] : per_frame) {
    ASSERT_EQ(ops.size() % 2, 0u) << frame;
    for (size_t i = 0; i < ops.size(); i += 2) {
      EXPECT_EQ(ops[i], "0x30") << frame;
      EXPECT_EQ(ops[i + 1], "0x60") << frame;
    }
  }
  // A range that matches nothing: the header only.
  const json none =
      ask(port, "{\"cmd\":\"ws_census\",\"id\":6,\"start\":1000000,\"end\":1000001,\"out\":\"census.csv\"}");
  EXPECT_EQ(none["rows"], 0);
  std::ifstream g(csv);
  int lines = 0;
  while (std::getline(g, line)) ++lines;
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(debug_send(port, "{\"cmd\":\"ws_census\",\"id\":7,\"action\":\"ON\"}\n"),
            "{\"id\":7,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n");

  // Geometry correction on: its lookups move as the scene draws, and
  // switching again resets them.
  const json p = ask(port, "{\"cmd\":\"pgxp\",\"id\":8,\"geometry\":1}");
  EXPECT_EQ(p["enabled"], 1) << p.dump();
  const uint64_t now = frame_of(port);
  frame_after(port, now + 10);
  const json g1 = ask(port, "{\"cmd\":\"geom_correction\",\"id\":9}");
  EXPECT_EQ(g1["geometry_correction"], 1);
  EXPECT_GT(g1["lookups"].get<uint64_t>(), 0u) << g1.dump();
  const json tris = ask(port, "{\"cmd\":\"pgxp_tri_ring\",\"id\":10,\"count\":16384}");
  ASSERT_TRUE(tris["tris"].is_array()) << tris.dump().substr(0, 200);
  EXPECT_GT(tris["total"].get<uint64_t>(), 0u) << "the scene's triangle went through the precise path";
  for (const json &t : tris["tris"]) {
    EXPECT_EQ(t["op"], "0x30");
    ASSERT_EQ(t["v"].size(), 3u);
  }
  const json store = ask(port, "{\"cmd\":\"pgxp_store_ring\",\"id\":11,\"count\":4}");
  EXPECT_EQ(store["ok"], true) << store.dump();
  ask(port, "{\"cmd\":\"pgxp\",\"id\":12,\"geometry\":1}");
  const json g2 = ask(port, "{\"cmd\":\"geom_correction\",\"id\":13}");
  // Ten frames of lookups before; at most the frame or two between the two
  // requests after the reset.
  EXPECT_LT(g2["lookups"].get<uint64_t>(), g1["lookups"].get<uint64_t>()) << g1.dump() << g2.dump();
  EXPECT_EQ(ask(port, "{\"cmd\":\"batch_sites\",\"id\":14}"),
            json::parse("{\"id\":14,\"ok\":true,\"tex\":[],\"flat\":[]}"));
  stop(port);
}

}  // namespace
}  // namespace kelvantor::debugtest
