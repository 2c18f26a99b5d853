// VRAM glyph patches on the software GPU's VRAM after GP0 uploads, and the
// diagnostics text of every sub-command.
#include <nlohmann/json.hpp>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "text_xlate_fixture.h"

namespace kelvantor::xlatetest {
namespace {

uint16_t src_px(int c, int r) { return uint16_t(0x0400 + r * 8 + c); }
uint16_t dst_px(int c, int r) { return uint16_t(0x7C00 | (r * 8 + c)); }

std::string halfword_hex(uint16_t (*px)(int, int)) {
  std::vector<uint8_t> b;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) b.push_back(uint8_t(px(c, r))), b.push_back(uint8_t(px(c, r) >> 8));
  return hex(b);
}

class XlateVram : public XlateTest {
 protected:
  void SetUp() override {
    XlateTest::SetUp();
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    gpu_init();
    file("v.toml", "[[vram_patch]]\nx = 16\ny = 16\nw = 8\nh = 8\nsrc_hex = \"" + halfword_hex(src_px) +
                       "\"\nen_hex = \"" + halfword_hex(dst_px) + "\"\n");
    init("en");
  }
  void TearDown() override {
    gpu_init();
    XlateTest::TearDown();
  }
  // A GP0 0xA0 upload of w x h pixels at (x, y): the patch's source pixels
  // where the rectangle covers the patch, 0x1234 elsewhere; `wrong` changes
  // one source pixel.
  static void upload(int x, int y, int w, int h, bool wrong = false) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
    gpu_write_gp0(uint32_t(h) << 16 | uint32_t(w));
    std::vector<uint16_t> px;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const int pc = x + c - 16, pr = y + r - 16;
        uint16_t v = (pc >= 0 && pc < 8 && pr >= 0 && pr < 8) ? src_px(pc, pr) : 0x1234;
        if (wrong && pc == 7 && pr == 7) v ^= 1;
        px.push_back(v);
      }
    if (px.size() % 2) px.push_back(0);
    for (size_t i = 0; i < px.size(); i += 2) gpu_write_gp0(uint32_t(px[i]) | uint32_t(px[i + 1]) << 16);
  }
  static bool holds(uint16_t (*px)(int, int)) {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        if (gr_vram_read(16 + c, 16 + r) != px(c, r)) return false;
    return true;
  }
  // The patch's source pixels, put in place without an upload.
  static void place_source() {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) gr_vram_write(16 + c, 16 + r, src_px(c, r));
  }
};

TEST_F(XlateVram, PatchLyingWhollyInsideTheUploadIsApplied) {
  struct Case {
    const char *name;
    int x, y, w, h;
    bool wrong, applied;
  };
  const Case cases[] = {
      {"256 x 256 at (0, 0)", 0, 0, 256, 256, false, true},
      {"8 x 8 at (16, 16)", 16, 16, 8, 8, false, true},
      {"16 x 8 at (16, 16)", 16, 16, 16, 8, false, true},
      {"8 x 8 at (12, 16) only overlaps", 12, 16, 8, 8, false, false},
      {"8 x 7 at (16, 16) misses the last row", 16, 16, 8, 7, false, false},
      {"8 x 8 at (16, 17) misses the first row", 16, 17, 8, 8, false, false},
      {"one source pixel differs", 16, 16, 8, 8, true, false},
  };
  uint64_t applied = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    place_source();
    upload(c.x, c.y, c.w, c.h, c.wrong);
    applied += c.applied ? 1 : 0;
    EXPECT_EQ(holds(dst_px), c.applied);
    const nlohmann::json s = nlohmann::json::parse(debug("stats"));
    EXPECT_EQ(s["vram_applied"], applied);
  }
}

TEST_F(XlateVram, VpatchForcesOnlyWhileApplyIsArmed) {
  place_source();
  nlohmann::json v = nlohmann::json::parse(debug("vpatch"));
  EXPECT_EQ(v["applied_now"], 1) << "the source pixels are there, wherever the last upload was";
  EXPECT_EQ(v["patches"], nlohmann::json::parse(R"([{"x":16,"y":16,"w":8,"h":8,"applied":1}])"));
  EXPECT_TRUE(holds(dst_px));

  place_source();
  ::testing::internal::CaptureStderr();
  text_xlate_set_language("off");
  ::testing::internal::GetCapturedStderr();
  v = nlohmann::json::parse(debug("vpatch"));
  EXPECT_EQ(v["applied_now"], 0);
  EXPECT_TRUE(holds(src_px)) << "nothing written while apply is off";
  upload(16, 16, 8, 8);
  EXPECT_TRUE(holds(src_px));
}

// A state with labels (one with a quote), patches and captures.
class XlateDebug : public XlateTest {
 protected:
  void SetUp() override {
    XlateTest::SetUp();
    std::string t;
    for (int i = 0; i < 6; ++i)
      t += "[[glyph_label]]\naddr = " + std::to_string(0x80100000 + i * 16) +
           "\nsrc_hex = \"41\"\nen = \"say \\\"hi\\\" \\\\ " + std::to_string(i) + "\"\n";
    for (int i = 0; i < 6; ++i)
      t += "[[vram_patch]]\nx = " + std::to_string(i * 4) + "\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = "
           "\"0200\"\n";
    file("d.toml", t);
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    init("en");
    ::unsetenv("PSX_XLATE_CAPTURE");
    // Four distinct captured strings, one of them 200 bytes long.
    for (int i = 0; i < 4; ++i) {
      std::vector<uint8_t> s = i == 0 ? std::vector<uint8_t>() : kKana;
      if (i == 0)
        for (int k = 0; k < 100; ++k) s.push_back(0x83), s.push_back(uint8_t(0x40 + k % 60));
      else
        s[1] = uint8_t(0x41 + i);
      s.push_back(0);
      put(0x80100200u + uint32_t(i) * 0x400u, s);
      CPUState c = cpu(0x80100200u + uint32_t(i) * 0x400u);
      dispatch(c);
      captured_.push_back(std::vector<uint8_t>(s.begin(), s.end() - 1));
    }
  }
  std::vector<std::vector<uint8_t>> captured_;
};

TEST_F(XlateDebug, EverySubCommandParsesAtEveryCap) {
  for (const char *sub : {"stats", "vpatch", "glyph", "todo", "captures", "", "reload"}) {
    for (int cap : {300, 600, 1 << 20}) {
      SCOPED_TRACE(std::string(sub) + " cap " + std::to_string(cap));
      std::string out(size_t(cap), '\x7f');
      ::testing::internal::CaptureStderr();
      const int n = text_xlate_debug_json(sub, out.data(), cap);
      ::testing::internal::GetCapturedStderr();
      ASSERT_GE(n, 2);
      ASSERT_LE(n, cap - 1);
      EXPECT_EQ(out[size_t(n)], '\0');
      EXPECT_EQ(std::strlen(out.c_str()), size_t(n));
      const nlohmann::json j = nlohmann::json::parse(out.substr(0, size_t(n)));
      if (std::string(sub) == "glyph") {
        ASSERT_FALSE(j.empty());
        EXPECT_EQ(j[0]["en"], "say \"hi\" \\ 0") << "quote and backslash escaped";
        if (cap == 300) {
          EXPECT_EQ(j.size(), 1u) << "a label is begun only with 256 left";
        }
        if (cap == 1 << 20) {
          EXPECT_EQ(j.size(), 6u);
        }
      }
      if (std::string(sub) == "vpatch" && cap == 1 << 20) {
        EXPECT_EQ(j["patches"].size(), 6u);
      }
      if (std::string(sub) == "vpatch" && cap == 300) {
        EXPECT_LT(j["patches"].size(), 6u);
      }
      if (std::string(sub) == "captures" || std::string(sub).empty()) {
        if (cap == 300) {
          EXPECT_TRUE(j.empty()) << "a capture record needs 512 left";
        }
        if (cap == 600) {
          EXPECT_EQ(j.size(), 1u);
        }
        if (cap == 1 << 20) {
          EXPECT_EQ(j.size(), 4u) << "any other sub-command lists every capture";
        }
      }
    }
  }
  char one = 'x';
  EXPECT_EQ(text_xlate_debug_json("stats", &one, 1), 0);
  EXPECT_EQ(one, '\0');
  EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
  EXPECT_EQ(text_xlate_debug_json("stats", &one, 0), 0);
  // A null sub-command is "stats".
  EXPECT_EQ(nlohmann::json::parse(debug(nullptr)), nlohmann::json::parse(debug("stats")));
}

TEST_F(XlateDebug, LongCaptureShowsItsLengthAnd96Bytes) {
  const nlohmann::json all = nlohmann::json::parse(debug("all"));
  ASSERT_EQ(all.size(), 4u);
  bool seen = false;
  for (const auto &r : all) {
    if (r["len"] != 200) continue;
    seen = true;
    EXPECT_EQ(r["hex"].get<std::string>().size(), 192u);
    EXPECT_EQ(r["hex"], hex(std::vector<uint8_t>(captured_[0].begin(), captured_[0].begin() + 96)));
  }
  EXPECT_TRUE(seen);
}

TEST_F(XlateDebug, TodoShrinksAfterAReloadAddsEntries) {
  EXPECT_EQ(nlohmann::json::parse(debug("todo")).size(), 4u);
  std::string t;
  for (size_t i = 1; i < 3; ++i) t += "[[entry]]\nsrc_hex = \"" + hex(captured_[i]) + "\"\nen = \"T\"\n";
  file("e.toml", t);
  ::testing::internal::CaptureStderr();
  const nlohmann::json r = nlohmann::json::parse(debug("reload"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, nlohmann::json::parse(R"({"reloaded":true,"entries":2})"));
  const nlohmann::json todo = nlohmann::json::parse(debug("todo"));
  ASSERT_EQ(todo.size(), 2u);
  for (const auto &rec : todo) EXPECT_EQ(rec["xl"], false);
  size_t translated = 0;
  for (const auto &rec : nlohmann::json::parse(debug("all"))) translated += rec["xl"] == true ? 1 : 0;
  EXPECT_EQ(translated, 2u);
}

TEST_F(XlateDebug, StatsCountWhatWasLoadedAndSeen) {
  const nlohmann::json s = nlohmann::json::parse(debug("stats"));
  EXPECT_EQ(s, nlohmann::json::parse(R"({"lang":"en","apply":true,"capture":true,"table_entries":0,
    "distinct_captured":4,"calls":4,"hits":0,"glyph_labels":6,"glyph_patched":0,"glyph_pending":6,
    "vram_patches":6,"vram_applied":0,"msg_inplace":0,"msg_inplace_patched":0,"msg_inplace_pending":0})"));
}

}  // namespace
}  // namespace kelvantor::xlatetest
