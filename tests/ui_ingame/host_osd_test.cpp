// The host on-screen display: text layouts, expiry on an injected clock,
// the present protocol, and the SDL software path read back from a surface.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "ui_ingame/font8x8.h"
#include "ui_ingame/host_osd.h"

namespace {

namespace osd = KelvantorV4::host_osd;

uint32_t g_now = 0;
uint32_t fake_clock() { return g_now; }

class HostOsd : public ::testing::Test {
 protected:
  void SetUp() override {
    osd::reset_for_tests();
    osd::set_clock(fake_clock);
    g_now = 1000;
  }
  void TearDown() override {
    osd::reset_for_tests();
    osd::set_clock(nullptr);
  }
  static std::vector<std::string> lines() {
    std::vector<std::string> v;
    for (int i = 0; i < osd::built_line_count(); ++i) v.push_back(osd::built_line(i));
    return v;
  }
};

std::string words(int total) {  // short words: "ab cd ef ..."
  std::string s;
  while (static_cast<int>(s.size()) < total) s += (s.empty() ? "" : " ") + std::string("word");
  return s.substr(0, total);
}

struct LayoutCase {
  const char* name;
  std::string status;
  const char* diag1;
  const char* diag2;
  std::vector<std::string> want;
  int w, h;
};

const std::string k38(38, 'x');

std::vector<LayoutCase> layout_cases() {
  return {
      {"exactly_38_one_line", k38, nullptr, nullptr, {k38}, 616, 24},
      {"leading_spaces_kept", "  hi", nullptr, nullptr, {"  hi"}, 72, 24},
      {"colon_rule", "Saved: slot three was written to the memory card file", nullptr, nullptr,
       {"Saved:", "slot three was written to the memory", "card file"}, 16 * 36 + 8, 64},
      {"colon_rule_falls_back_when_rest_too_long", "Note: " + words(90), nullptr, nullptr,
       {"Note: word word word word word word", "", ""}, 0, 64},
      {"colon_past_index_37_ignored", std::string(40, 'a') + ": tail", nullptr, nullptr,
       {std::string(38, 'a'), "aa: tail"}, 616, 44},
      {"wrap_ellipsis", words(200), nullptr, nullptr,
       {"word word word word word word word", "", ""}, 0, 64},
      {"hard_cut_long_word", std::string(50, 'w'), nullptr, nullptr, {std::string(38, 'w'), std::string(12, 'w')}, 616,
       44},
      {"only_spaces_empty_panel", std::string(45, ' '), nullptr, nullptr, {}, 8, 24},
      {"non_ascii_counts_as_characters", "caf\xc3\xa9", nullptr, nullptr, {"caf\xc3\xa9"}, 16 * 5 + 8, 24},
      {"diagnostics_three_lines", "Status", "fps 60", "gpu 3 ms", {"Status", "fps 60", "gpu 3 ms"}, 16 * 8 + 8, 56},
      {"diagnostics_skip_empty_main", "", "fps 60", "", {"fps 60"}, 16 * 6 + 8, 24},
      {"diagnostics_cut_main_at_63_line_at_38", std::string(70, 'm'), "d", nullptr, {std::string(38, 'm'), "d"}, 616,
       40},
  };
}

TEST_F(HostOsd, TextLayouts) {
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    osd::reset_for_tests();
    host_osd_set_status(c.status.c_str());
    host_osd_set_diagnostics(c.diag1, c.diag2);
    if (c.status.empty() && !c.diag1) continue;
    const uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(host_osd_image(&px, &w, &h));
    auto got = lines();
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i)
      if (!c.want[i].empty()) {
        EXPECT_EQ(got[i], c.want[i]) << i;
      }
    if (c.w) {
      EXPECT_EQ(w, c.w);
    }
    EXPECT_EQ(h, c.h);
    EXPECT_LE(w, 616);
    for (auto& l : got) EXPECT_LE(l.size(), 38u);
  }
}

TEST_F(HostOsd, LongTextEndsInEllipsisAndColonFallbackWrapsWhole) {
  host_osd_set_status(words(200).c_str());
  ASSERT_TRUE(host_osd_image(nullptr, nullptr, nullptr));
  auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[2].substr(l[2].size() - 3), "...");
  EXPECT_LE(l[2].size(), 38u);
  host_osd_set_status(("Note: " + words(90)).c_str());
  ASSERT_TRUE(host_osd_image(nullptr, nullptr, nullptr));
  EXPECT_EQ(lines()[0].substr(0, 10), "Note: word");  // the colon rule was abandoned
}

TEST_F(HostOsd, PixelsPanelAndGlyphs) {
  host_osd_push("A\x80", 0);
  const uint32_t* px;
  int32_t w, h;
  ASSERT_TRUE(host_osd_image(&px, &w, &h));
  ASSERT_EQ(w, 40);
  ASSERT_EQ(h, 24);
  EXPECT_EQ(px[0], 0xFF202020u);
  // 'A' row 0 is 0x0C: font columns 2 and 3 set, at scale 2 from x = 4.
  EXPECT_EQ(px[4 * w + 4 + 4], 0xFFFFFFFFu);
  EXPECT_EQ(px[4 * w + 4], 0xFF202020u);
  // The byte 0x80 draws '?', whose top row (0x1E) sets columns 1..4.
  EXPECT_EQ(px[4 * w + 20 + 2], 0xFFFFFFFFu);
}

// The font has no dash of its own beyond '-': a dash written as U+2014 or
// U+2013 takes one cell and draws '-', so the rewind message reads as
// written; other bytes outside the font still draw '?'.
TEST_F(HostOsd, DashesDrawTheFontsDash) {
  struct Case {
    const char *text;
    std::vector<std::string> want;
    int dash_cell;  // -1: none
  };
  const Case cases[] = {
      {"Rewind is off \xE2\x80\x94 enable it in Settings", {"Rewind is off - enable it in Settings"}, 14},
      {"1\xE2\x80\x93" "2", {"1-2"}, 1},
      {"caf\xC3\xA9", {"caf\xC3\xA9"}, -1},
  };
  const uint8_t *dash = KelvantorV4::ui_font::glyph8x8('-');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    host_osd_push(c.text, 0);
    const uint32_t *px = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(host_osd_image(&px, &w, &h));
    EXPECT_EQ(lines(), c.want);
    EXPECT_EQ(w, 16 * static_cast<int>(c.want[0].size()) + 8);
    if (c.dash_cell < 0) continue;
    int wrong = 0;
    for (int r = 0; r < 16; ++r)
      for (int col = 0; col < 16; ++col) {
        const bool set = (dash[r / 2] >> (col / 2)) & 1;
        wrong += (px[(4 + r) * w + 4 + 16 * c.dash_cell + col] == 0xFFFFFFFFu) != set;
      }
    EXPECT_EQ(wrong, 0) << "the cell shows the font's dash";
  }
}

TEST_F(HostOsd, ToastExpiryAcrossTickWrap) {
  struct {
    uint32_t start;
    int32_t duration;
    uint32_t live_at, gone_at;
  } cases[] = {{0xFFFFFC00u, 0, 0x000003CFu, 0x000003D0u},
               {0xFFFFFFFFu, 10, 0x00000008u, 0x00000009u},
               {5000, -7, 6999, 7000}};
  for (auto& c : cases) {
    osd::reset_for_tests();
    g_now = c.start;
    host_osd_push("hello", c.duration);
    g_now = c.live_at;
    EXPECT_TRUE(host_osd_image(nullptr, nullptr, nullptr)) << c.start;
    g_now = c.gone_at;
    EXPECT_FALSE(host_osd_image(nullptr, nullptr, nullptr)) << c.start;
    EXPECT_TRUE(host_osd_needs_present());  // one more frame to erase it
  }
}

TEST_F(HostOsd, ToastHidesStatusAndReplaces) {
  host_osd_set_status("status");
  host_osd_push("first", 100);
  host_osd_push("second", 5000);
  ASSERT_TRUE(host_osd_image(nullptr, nullptr, nullptr));
  EXPECT_EQ(lines(), std::vector<std::string>{"second"});
  g_now += 200;  // the first toast's time is not the second's
  ASSERT_TRUE(host_osd_image(nullptr, nullptr, nullptr));
  EXPECT_EQ(lines(), std::vector<std::string>{"second"});
  g_now += 5000;
  ASSERT_TRUE(host_osd_image(nullptr, nullptr, nullptr));
  EXPECT_EQ(lines(), std::vector<std::string>{"status"});
  host_osd_push(nullptr, 0);
  host_osd_push("", 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"status"});
}

TEST_F(HostOsd, UnchangedImageIsNotRebuilt) {
  host_osd_set_diagnostics("a", "b");
  const uint32_t* px;
  ASSERT_TRUE(host_osd_image(&px, nullptr, nullptr));
  const_cast<uint32_t*>(px)[0] = 0x12345678u;  // a rebuild would repaint it
  host_osd_set_diagnostics("a", "b");
  ASSERT_TRUE(host_osd_image(&px, nullptr, nullptr));
  EXPECT_EQ(px[0], 0x12345678u);
  host_osd_set_diagnostics("a", "c");
  ASSERT_TRUE(host_osd_image(&px, nullptr, nullptr));
  EXPECT_EQ(px[0], 0xFF202020u);
}

// Present protocol: after an element goes, exactly one more presented frame.
TEST_F(HostOsd, PresentProtocolOneExtraFrame) {
  struct Seq {
    const char* name;
    void (*show)();
    void (*hide)();
  } seqs[] = {
      {"status", [] { host_osd_set_status("s"); }, [] { host_osd_set_status(nullptr); }},
      {"badge", [] { host_osd_set_rec(1); }, [] { host_osd_set_rec(0); }},
      {"diagnostics", [] { host_osd_set_diagnostics("a", nullptr); }, [] { host_osd_set_diagnostics("", ""); }},
      {"toast", [] { host_osd_push("t", 50); }, [] { g_now += 50; }},
      {"volume", [] { host_osd_show_volume(40, 30); }, [] { g_now += 30; }},
  };
  for (auto& s : seqs) {
    SCOPED_TRACE(s.name);
    osd::reset_for_tests();
    EXPECT_FALSE(host_osd_needs_present());
    s.show();
    EXPECT_TRUE(host_osd_needs_present());
    host_osd_present_done();
    EXPECT_TRUE(host_osd_needs_present());  // still visible
    s.hide();
    EXPECT_TRUE(host_osd_needs_present());  // one frame to erase
    EXPECT_TRUE(host_osd_needs_present());  // asking again does not consume it
    host_osd_present_done();
    EXPECT_FALSE(host_osd_needs_present());
  }
}

TEST_F(HostOsd, VolumeRulesAndBar) {
  EXPECT_EQ(host_volume_get(), 100);
  EXPECT_EQ(host_volume_adjust(5), 100);
  const uint32_t* px;
  int32_t w, h;
  ASSERT_TRUE(host_osd_volume_image(&px, &w, &h));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(px[4 * 32 + 4], 0xFFFFFFFFu);  // full bar reaches row 4
  host_volume_set(-3);
  EXPECT_EQ(host_volume_get(), 0);
  host_volume_set(50);
  EXPECT_EQ(host_volume_adjust(-70), 0);
  host_osd_show_volume(50, 1000);
  EXPECT_EQ(host_volume_get(), 0);  // showing changes no volume
  ASSERT_TRUE(host_osd_volume_image(&px, &w, &h));
  EXPECT_EQ(px[120 * 32 + 10], 0xFFFFFFFFu);
  EXPECT_EQ(px[119 * 32 + 10], 0xFF202020u);
  EXPECT_EQ(px[235 * 32 + 27], 0xFFFFFFFFu);
  EXPECT_EQ(px[235 * 32 + 28], 0xFFE0E0E0u);
  host_osd_show_volume(0, 1000);
  ASSERT_TRUE(host_osd_volume_image(&px, &w, &h));
  EXPECT_EQ(px[235 * 32 + 10], 0xFF202020u);
  g_now += 1000;
  EXPECT_FALSE(host_osd_volume_image(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
}

TEST_F(HostOsd, RecordingBadge) {
  const uint32_t* px;
  int32_t w, h;
  EXPECT_FALSE(host_osd_rec_image(&px, &w, &h));
  host_osd_set_rec(1);
  ASSERT_TRUE(host_osd_rec_image(&px, &w, &h));
  ASSERT_EQ(w, 72);
  ASSERT_EQ(h, 16);
  EXPECT_EQ(px[8 * 72 + 8], 0xFFE8262Au);  // disc centre
  EXPECT_EQ(px[0], 0u);                    // corner outside the disc
  EXPECT_EQ(px[15 * 72 + 70], 0u);
  // 'R' row 0 is 0x3F: columns 0..5 from x = 24.
  EXPECT_EQ(px[0 * 72 + 24], 0xFFE8262Au);
}

// The SDL path on a software renderer drawing into a surface.
struct SdlCase {
  int W, H, s;
};

TEST_F(HostOsd, DrawSdlPlacesOverlays) {
  for (SdlCase c : {SdlCase{640, 480, 1}, SdlCase{1920, 1440, 3}, SdlCase{400, 300, 1}}) {
    SCOPED_TRACE(c.H);
    osd::reset_for_tests();
    SDL_Surface* surf = SDL_CreateSurface(c.W, c.H, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surf, nullptr);
    SDL_Renderer* ren = SDL_CreateSoftwareRenderer(surf);
    ASSERT_NE(ren, nullptr) << SDL_GetError();
    SDL_SetRenderDrawColor(ren, 0, 0, 255, 255);
    SDL_RenderClear(ren);
    host_osd_set_status("Hi");
    host_osd_show_volume(100, 1000);
    host_osd_set_rec(1);
    host_osd_draw_sdl(ren);
    host_osd_draw_sdl(nullptr);
    SDL_RenderPresent(ren);
    auto at = [&](int x, int y) {
      return static_cast<const uint32_t*>(surf->pixels)[y * (surf->pitch / 4) + x] & 0xFFFFFFu;
    };
    int m = 8 * c.s;
    // Text panel 40 x 24 at (m, m), scaled.
    EXPECT_EQ(at(m, m), 0x202020u);
    EXPECT_EQ(at(m + 40 * c.s - 1, m + 24 * c.s - 1), 0x202020u);
    EXPECT_EQ(at(m + 40 * c.s, m), 0x0000FFu);
    EXPECT_EQ(at(m - 1, m), 0x0000FFu);
    // Volume bar at the right edge, centred vertically (or at the margin).
    int vh = 240 * c.s, vw = 32 * c.s;
    int vx = c.W - m - vw, vy = vh < c.H ? (c.H - vh) / 2 : m;
    EXPECT_EQ(at(vx, vy), 0xE0E0E0u);
    EXPECT_EQ(at(vx + vw - 1, vy + vh - 1), 0xE0E0E0u);
    EXPECT_EQ(at(vx + vw / 2, vy + vh / 2), 0xFFFFFFu);
    EXPECT_EQ(at(vx - 1, vy + vh / 2), 0x0000FFu);
    // Badge at the right, y = m; its transparent corner shows the picture.
    int bx = c.W - m - 72 * c.s;
    EXPECT_EQ(at(bx + 8 * c.s, m + 8 * c.s), 0xE8262Au);
    EXPECT_EQ(at(bx, m), 0x0000FFu);
    SDL_DestroyRenderer(ren);
    SDL_DestroySurface(surf);
    osd::reset_for_tests();
  }
}

TEST_F(HostOsd, DrawSdlClearsNeedForOneFrame) {
  SDL_Surface* surf = SDL_CreateSurface(320, 240, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* ren = SDL_CreateSoftwareRenderer(surf);
  ASSERT_NE(ren, nullptr);
  host_osd_set_rec(1);
  host_osd_draw_sdl(ren);
  host_osd_set_rec(0);
  EXPECT_TRUE(host_osd_needs_present());
  host_osd_draw_sdl(ren);
  EXPECT_FALSE(host_osd_needs_present());
  SDL_DestroyRenderer(ren);
  SDL_DestroySurface(surf);
}

}  // namespace
