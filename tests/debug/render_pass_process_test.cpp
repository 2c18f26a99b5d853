// The render-pass and stereo commands on the real program: the render-pass
// test plugin is preloaded into kelvantor on the pass_scene disc with the
// OpenGL renderer in a hidden window (the tests' Xvfb, Mesa llvmpipe) and
// asks for a few stereo pairs once the test opens its gate. Around them the
// statistics parse in their key order, an armed dump writes the first pair's
// three pictures, the frame trace holds one record per pair attempt, and the
// refuse switch turns the availability codes to "refused" and back.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_process.h"
#include "debug_test_util.h"
#include "picture_client.h"
#include "render_pass_keys.h"
#include "support/guest_symbols.h"
#include "support/machine_harness.h"
#include "support/own_program.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::apptest::kBuild;
using kelvantor::apptest::TempTree;
using kelvantor::debugtest::ask;
using kelvantor::debugtest::debug_send;
using kelvantor::debugtest::kRenderPassStatsKeys;
using kelvantor::debugtest::kStereoStatsKeys;
using kelvantor::debugtest::kWait;
using kelvantor::debugtest::LiveProcess;
using kelvantor::debugtest::reply_keys;
using nlohmann::json;
constexpr int kPairs = 6;

class RenderPassProcess : public TempTree {
 protected:
  void TearDown() override {
    std::error_code ec;
    if (!dump_dir_.empty()) fs::remove_all(root() / "screenshots" / dump_dir_, ec);
    TempTree::TearDown();
  }
  int start() {
    std::string error;
    const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
    EXPECT_FALSE(display.empty()) << error;
    // The title file names the program's entry, where the session counts the
    // game as started (interpolation blends only from there).
    const auto symbols = kelvantor::test::guest_elf_symbols((kBuild / "guest" / "pass_scene.elf").string());
    EXPECT_TRUE(symbols.count("_start"));
    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%08X", symbols.count("_start") ? symbols.at("_start") : 0u);
    std::ofstream(root() / "game.toml") << "[game]\nname = \"Pass scene\"\nexe = \"SCENE.EXE\"\n"
                                           "load_address = \"0x80010000\"\nentry_pc = \""
                                        << entry
                                        << "\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
                                           "[recompiler]\nseeds = \"seeds.txt\"\n";
    fs::create_directories(root() / "cards");
    gate_ = root() / "go";
    std::map<std::string, std::string> env{{"PSX_EXIT_AFTER_MS", "110000"},
                                           {"PSX_INTERNAL_RESOLUTION", "480"},
                                           {"PSX_FRAME_INTERPOLATION", "1"},
                                           {"PSX_FRAME_INTERPOLATION_FPS", "120"},
                                           {"PSX_HOST_REFRESH_HZ", "120"},
                                           {"PSX_STEREO_SHED", "0"},
                                           {"PSX_FRAME_TRACE", "1"},
                                           {"LD_PRELOAD", KELVANTOR_PASS_PLUGIN},
                                           {"KV_PASS_PLUGIN_STEREO", std::to_string(kPairs)},
                                           {"KV_PASS_PLUGIN_GATE", gate_.string()},
                                           {"KV_PASS_PLUGIN_FRAMES", "100000000"}};
    kelvantor::debugtest::add_window_env(env, display);
    run_ = std::make_unique<LiveProcess>(
        kelvantor::test::own_program_in(root()).string(),
        std::vector<std::string>{"--hidden-window", "--renderer", "opengl", "--bios",
                                 (kBuild / "bios/openbios.bin").string(), "--disc",
                                 kelvantor::test::test_disc_image("pass_scene"), "--memcard-dir",
                                 (root() / "cards").string(), "--game", (root() / "game.toml").string(),
                                 "--debug-port", "0"},
        root().string(), env);
    return kelvantor::debugtest::debug_port_of(*run_, kWait);
  }
  // The reply text of one request (one line, its newline dropped).
  static std::string raw(int port, const std::string &line) {
    std::string r = debug_send(port, line + "\n");
    if (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
  }
  std::unique_ptr<LiveProcess> run_;
  fs::path gate_;
  std::string dump_dir_;
};

std::vector<uint8_t> load_png(const fs::path &file, int *w, int *h) {
  int n = 0;
  uint8_t *px = stbi_load(file.string().c_str(), w, h, &n, 3);
  if (!px) return {};
  std::vector<uint8_t> out(px, px + size_t(*w) * size_t(*h) * 3);
  stbi_image_free(px);
  return out;
}

TEST_F(RenderPassProcess, StereoPairsThroughTheCommandsAndTheFrameTrace) {
  const int port = start();
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  ASSERT_TRUE(run_->wait_err("pass_plugin: loaded", kWait)) << run_->err();

  // Before any pair: both statistics in their key order, no failure.
  std::string r = raw(port, "{\"cmd\":\"render_pass_stats\",\"id\":1}");
  EXPECT_EQ(reply_keys(r), kRenderPassStatsKeys) << r;
  EXPECT_TRUE(json::parse(r)["last_failure"].is_null()) << r;
  r = raw(port, "{\"cmd\":\"stereo_stats\",\"id\":2}");
  EXPECT_EQ(reply_keys(r), kStereoStatsKeys) << r;
  EXPECT_EQ(json::parse(r)["attempts"], 0) << r;

  // The dump is armed for one pair, then the plugin's pairs are let through.
  dump_dir_ = "kv_stereo_cmd_" + std::to_string(::getpid());
  EXPECT_EQ(ask(port, "{\"cmd\":\"stereo_dump\",\"id\":3,\"path\":\"" + dump_dir_ + "\",\"count\":1}"),
            json::parse("{\"id\":3,\"ok\":true,\"count\":1}"));
  std::ofstream(gate_) << "go\n";
  json st;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    st = ask(port, "{\"cmd\":\"stereo_stats\",\"id\":4}");
    if (st.value("attempts", 0) >= kPairs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(st["attempts"], kPairs) << st.dump() << run_->err();
  EXPECT_EQ(st["pairs"], kPairs) << st.dump();
  EXPECT_EQ(st["failed"], 0) << st.dump();
  EXPECT_EQ(st["eye_view"], json::parse("[[-6,0,0],[6,0,0]]"));
  EXPECT_EQ(st["published"]["valid"], 1);
  EXPECT_EQ(st["published"]["pair_id"], kPairs);

  // The first pair after arming, as three pictures and one capture record.
  ASSERT_EQ(st["captures"].size(), 1u) << st.dump();
  const json &capture = st["captures"][0];
  EXPECT_EQ(capture["pair_id"], 1);
  EXPECT_EQ(capture["view_offset"], json::parse("[[-6,0,0],[6,0,0]]"));
  const fs::path folder = root() / "screenshots" / dump_dir_;
  int files = 0;
  for (const auto &entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3);
  int lw = 0, lh = 0, rw = 0, rh = 0, sw = 0, sh = 0;
  const std::vector<uint8_t> left = load_png(folder / "p000001_left.png", &lw, &lh);
  const std::vector<uint8_t> right = load_png(folder / "p000001_right.png", &rw, &rh);
  const std::vector<uint8_t> sbs = load_png(folder / "p000001_sbs.png", &sw, &sh);
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  ASSERT_FALSE(sbs.empty());
  EXPECT_EQ(lw, capture["width"].get<int>());
  EXPECT_EQ(lh, capture["height"].get<int>());
  EXPECT_EQ(rw, lw);
  EXPECT_EQ(rh, lh);
  EXPECT_EQ(sw, 2 * lw);
  EXPECT_EQ(sh, lh);
  EXPECT_NE(left, right) << "the eyes look from different places";
  // Row 0 of the side-by-side picture is the left eye's row, then the right's.
  ASSERT_EQ(sbs.size(), left.size() * 2);
  EXPECT_TRUE(std::equal(left.begin(), left.begin() + size_t(lw) * 3, sbs.begin()));
  EXPECT_TRUE(std::equal(right.begin(), right.begin() + size_t(lw) * 3, sbs.begin() + size_t(lw) * 3));

  // One frame-trace record per attempt, each a published pair with its eyes
  // timed.
  const json trace = ask(port, "{\"cmd\":\"frame_trace\",\"id\":5,\"max\":0}");
  ASSERT_EQ(trace["ok"], true) << trace.dump();
  EXPECT_EQ(trace["enabled"], 1);
  EXPECT_EQ(trace["count"], kPairs);
  const json &records = trace["trace"]["records"];
  ASSERT_EQ(records.size(), size_t(kPairs)) << trace.dump();
  for (int i = 0; i < kPairs; ++i) {
    const json &rec = records[i];
    EXPECT_EQ(rec["attempt"], i + 1);
    EXPECT_EQ(rec["pair_id"], i + 1);
    EXPECT_EQ(rec["flags"].get<uint32_t>() & 0x0Fu, 1u) << "published, not stale: " << rec.dump();
    EXPECT_EQ(rec["source"], 1);
    EXPECT_GT(rec["stages_us"]["pair_total"], 0) << rec.dump();
    EXPECT_GT(rec["stages_us"]["eye_guest_l"], 0) << rec.dump();
    EXPECT_GT(rec["stages_us"]["eye_guest_r"], 0) << rec.dump();
    EXPECT_GT(rec["cycles_l"], 0) << rec.dump();
    EXPECT_EQ(rec["cycles_l"], rec["cycles_r"]) << "both eyes ran the same span";
    if (i > 0) {
      EXPECT_GE(rec["open_ms"], records[i - 1]["open_ms"]);
    }
  }
  const json chrome = ask(port, "{\"cmd\":\"frame_trace\",\"id\":6,\"max\":0,\"format\":\"chrome\"}");
  ASSERT_TRUE(chrome["trace"]["traceEvents"].is_array()) << chrome.dump();
  EXPECT_GE(chrome["trace"]["traceEvents"].size(), size_t(kPairs) * 3);

  // The availability code is taken at the debug server's safe point, which
  // may fall inside the guest's interrupt handler or a GPU DMA; the code then
  // reads busy (6) ahead of every other answer. A request is asked again
  // until its answer is not busy.
  const auto settled = [port](const std::string &line) {
    json reply;
    for (int tries = 0; tries < 400; ++tries) {
      reply = ask(port, line);
      if (reply.value("status", -1) != 6) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reply;
  };

  // No pass failed on the way.
  r = raw(port, "{\"cmd\":\"render_pass_stats\",\"id\":7}");
  EXPECT_EQ(reply_keys(r), kRenderPassStatsKeys) << r;
  EXPECT_TRUE(json::parse(r)["last_failure"].is_null()) << r;
  const int pass_status = settled("{\"cmd\":\"render_pass_stats\",\"id\":7}")["status"];

  // The refuse switch: both availability codes read "refused" (2) while it
  // is on, and what they were once it is off.
  EXPECT_EQ(settled("{\"cmd\":\"render_pass_refuse\",\"id\":8}"),
            json::parse("{\"id\":8,\"ok\":true,\"on\":1,\"status\":2}"));
  EXPECT_EQ(settled("{\"cmd\":\"stereo_stats\",\"id\":9}")["status"], 2);
  EXPECT_EQ(settled("{\"cmd\":\"render_pass_stats\",\"id\":10}")["status"], 2);
  const json off = settled("{\"cmd\":\"render_pass_refuse\",\"id\":11,\"on\":0}");
  EXPECT_EQ(off["on"], 0) << off.dump();
  EXPECT_EQ(off["status"], pass_status) << off.dump();
  EXPECT_NE(pass_status, 2);
  EXPECT_EQ(settled("{\"cmd\":\"stereo_stats\",\"id\":12}")["status"], 0);

  debug_send(port, "{\"cmd\":\"quit\",\"id\":99}\n");
  EXPECT_EQ(run_->wait_exit(kWait), 0) << run_->err();
}

}  // namespace
