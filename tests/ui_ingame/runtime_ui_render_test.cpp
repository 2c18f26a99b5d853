// The runtime menu's software renderer: pixel goldens of whole frames and
// probes of its layout rules, plus the theme choice by platform key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/argb_golden.h"
#include "ui_ingame/launcher_theme.h"
#include "ui_ingame/runtime_ui.h"
#include "ui_ingame/runtime_ui_render.h"

namespace {

using kelvantor::test::argb_matches_golden;

int get_value(void*, const TarvicRuntimeUiItem* it, int* out) {
  *out = it->kind == TARVIC_UI_KIND_INT ? 7 : 1;
  return 1;
}
int disabled_b(void*, const TarvicRuntimeUiItem* it) { return std::strcmp(it->id, "b") != 0; }

struct Picture {
  int w, h;
  std::vector<uint32_t> px;
  Picture(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        px[size_t(y) * w + x] = 0xFF000000u | ((x * 255 / w) << 16) | ((y * 255 / h) << 8) | 0x80;
  }
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x] & 0xFFFFFFu; }
  int stride() const { return w * 4; }
};

uint32_t theme_rgb(int c) {
  LauncherTheme t;
  launcher_theme_by_name(&t, "psx");
  auto ch = [&](int k) { return static_cast<uint32_t>(t.colors[c][k] * 255.0f); };
  return (ch(0) << 16) | (ch(1) << 8) | ch(2);
}

class RuntimeUiRender : public ::testing::Test {
 protected:
  void make(const char* subtitle, size_t rows = 0) {
    items.clear();
    items.push_back(
        {"a", "Video", "Fullscreen", "Fill the whole screen.", TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr});
    items.push_back(
        {"b", "Video/Advanced/Filters", "Sharpness", nullptr, TARVIC_UI_KIND_INT, 0, 10, 1, nullptr, 0, nullptr});
    items.push_back({"c", "Video/Advanced", "Scanlines", nullptr, TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr});
    items.push_back({"q", "System", "Quit", nullptr, TARVIC_UI_KIND_ACTION, 0, 0, 0, nullptr, 0, nullptr});
    names.resize(rows);
    for (size_t i = 0; i < rows; ++i) {
      names[i] = "Row " + std::to_string(i);
      items.push_back({"r", "Long", names[i].c_str(), nullptr, TARVIC_UI_KIND_INT, 0, 99, 1, nullptr, 0, nullptr});
    }
    TarvicRuntimeUiDesc d{};
    d.title = "Kelvantor";
    d.subtitle = subtitle;
    d.items = items.data();
    d.item_count = items.size();
    d.get = get_value;
    d.enabled = disabled_b;
    d.platform = "psx";
    ui = tarvic_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
  }
  void TearDown() override { tarvic_runtime_ui_destroy(ui); }
  void draw(Picture& p) { tarvic_runtime_ui_render_argb8888(ui, p.px.data(), p.w, p.h, p.stride()); }
  std::vector<TarvicRuntimeUiItem> items;
  std::vector<std::string> names;
  TarvicRuntimeUi* ui = nullptr;
};

struct GoldenCase {
  const char* name;
  int w, h;
  uint64_t hash;
};

// Section list, a folder page with breadcrumb and long subtitle, a toast over
// the unchanged picture; each at 640x480 and 320x224.
const GoldenCase kGoldens[] = {
    {"menu_sections_640x480", 640, 480, 0xb99df8970ef0dc16}, {"menu_sections_320x224", 320, 224, 0x6c126888580be7e9},
    {"menu_folder_640x480", 640, 480, 0x9f052ad41248a8fe},   {"menu_folder_320x224", 320, 224, 0x0b4844f2b109b5f8},
    {"menu_toast_640x480", 640, 480, 0x781a634a3882143a},    {"menu_toast_320x224", 320, 224, 0x663467d45296611a},
};

TEST_F(RuntimeUiRender, Goldens) {
  for (const auto& g : kGoldens) {
    SCOPED_TRACE(g.name);
    tarvic_runtime_ui_destroy(ui);
    std::string kind = g.name;
    bool folder = kind.find("folder") != std::string::npos, toast = kind.find("toast") != std::string::npos;
    make(folder ? "A rather long subtitle that cannot share the title line" : "Short");
    if (folder) {
      ASSERT_EQ(tarvic_runtime_ui_open_section(ui, "Video"), 1);
      ASSERT_EQ(tarvic_runtime_ui_enter_folder(ui, 1), 1);
      tarvic_runtime_ui_set_status(ui, "Saved");
    } else if (toast) {
      tarvic_runtime_ui_set_toast(ui, "Disc 2", "Inserted\nPress Start");
    } else {
      tarvic_runtime_ui_open(ui);
      tarvic_runtime_ui_handle_input(ui, TARVIC_UI_INPUT_DOWN, 1, 0);
    }
    Picture p(g.w, g.h);
    draw(p);
    EXPECT_TRUE(argb_matches_golden(g.name, p.px.data(), p.w, p.h, p.stride(), g.hash));
  }
}

TEST_F(RuntimeUiRender, ScaleFromHeight) {
  make("Short");
  tarvic_runtime_ui_open(ui);
  for (auto [h, s] : std::vector<std::pair<int, int>>{{223, 1}, {447, 1}, {448, 2}, {671, 2}, {672, 3}}) {
    Picture p(640, h);
    draw(p);
    int w = std::min(244 * s, 640 - 12 * s), x = (640 - w) / 2;
    EXPECT_EQ(p.at(x, 6 * s), theme_rgb(10)) << h;                  // border top-left
    EXPECT_EQ(p.at(x + s - 1, 6 * s + s - 1), theme_rgb(10)) << h;  // border is s thick
    EXPECT_NE(p.at(x + s, 6 * s + s), theme_rgb(10)) << h;
    EXPECT_NE(p.at(x + s, 6 * s - 1), theme_rgb(10)) << h;
  }
}

TEST_F(RuntimeUiRender, BackdropAtDefaultDim) {
  make("Short");
  tarvic_runtime_ui_open(ui);
  Picture before(640, 480), p(640, 480);
  draw(p);
  for (int x : {0, 5, 639}) {
    uint32_t o = before.at(x, 100), n = p.at(x, 100);
    for (int sh : {0, 8, 16}) EXPECT_EQ((n >> sh) & 0xFF, ((o >> sh) & 0xFF) * 125 / 255) << x;
  }
  EXPECT_EQ(p.px[0] >> 24, 0xFFu);
}

TEST_F(RuntimeUiRender, ClosedMenuDrawsOnlyToast) {
  make("Short");
  Picture before(320, 224), p(320, 224);
  draw(p);
  EXPECT_EQ(p.px, before.px);
  tarvic_runtime_ui_set_toast(ui, "Hello", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten");
  draw(p);
  // Title plus seven body lines: 6 + 9 * 8 rows high, from y = 4.
  int bw = std::min(6 * 5 + 8, 320 - 2), bx = (320 - bw) / 2;
  EXPECT_EQ(p.at(bx, 4), theme_rgb(10));
  EXPECT_EQ(p.at(bx, 4 + 78 - 1), theme_rgb(10));
  EXPECT_EQ(p.at(bx, 4 + 78), before.at(bx, 4 + 78));
  for (int y : {0, 3, 82, 200})
    for (int x : {0, bx - 1, bx + bw, 319}) EXPECT_EQ(p.at(x, y), before.at(x, y)) << x << "," << y;
}

TEST_F(RuntimeUiRender, LongSubtitleMovesListDown) {
  for (auto [sub, sep_y] : std::vector<std::pair<const char*, int>>{
           {"Short", 30}, {"A rather long subtitle that cannot share the title line", 40}}) {
    tarvic_runtime_ui_destroy(ui);
    make(sub);
    ASSERT_EQ(tarvic_runtime_ui_open_section(ui, "Video"), 1);
    Picture p(320, 224);
    draw(p);
    int x = (320 - 244) / 2, tx = x + 8;
    EXPECT_EQ(p.at(tx + 100, sep_y), theme_rgb(6)) << sub;
    // The selection bar starts 3 pixels above the first row's text.
    EXPECT_EQ(p.at(x + 4, sep_y + 8 - 3), theme_rgb(5)) << sub;
    EXPECT_NE(p.at(x + 4, sep_y + 8 - 4), theme_rgb(5)) << sub;
  }
}

TEST_F(RuntimeUiRender, ScrollKeepsSelectionOnLastVisibleRow) {
  make("Short", 30);
  ASSERT_EQ(tarvic_runtime_ui_open_section(ui, "Long"), 1);
  for (int i = 0; i < 12; ++i) tarvic_runtime_ui_handle_input(ui, TARVIC_UI_INPUT_DOWN, 1, 0);
  ASSERT_EQ(tarvic_runtime_ui_view_selected_row(ui), 12u);
  Picture p(320, 223);  // scale 1: (223 - 6 - 28 - 38) / 15 = 10 rows
  draw(p);
  int x = (320 - 244) / 2, w = 244;
  EXPECT_EQ(p.at(x + w - 5, 38 + 9 * 15 - 3), theme_rgb(5));
  EXPECT_NE(p.at(x + w - 5, 38 + 8 * 15 - 3), theme_rgb(5));
}

TEST_F(RuntimeUiRender, DisabledSelectionKeepsDimColours) {
  make("Short");
  ASSERT_EQ(tarvic_runtime_ui_open_section(ui, "Video"), 1);
  ASSERT_EQ(tarvic_runtime_ui_enter_folder(ui, 1), 1);
  ASSERT_EQ(tarvic_runtime_ui_enter_folder(ui, 0), 1);  // Filters: only the disabled "Sharpness"
  Picture p(320, 224);
  draw(p);
  int bright = 0, dim = 0, bar = 0;
  for (int y = 38 - 3; y < 38 + 12; ++y)
    for (int x = 40; x < 280; ++x) {
      uint32_t c = p.at(x, y);
      bright += c == theme_rgb(11) || c == theme_rgb(10);
      dim += c == theme_rgb(12);
      bar += c == theme_rgb(5);
    }
  EXPECT_EQ(bright, 0);
  EXPECT_GT(dim, 0);
  EXPECT_GT(bar, 0);
}

TEST_F(RuntimeUiRender, StatusLastsItsTicksInFrames) {
  make("Short");
  tarvic_runtime_ui_open(ui);
  tarvic_runtime_ui_set_status(ui, "Hello");
  auto status_pixels = [&](Picture& p) {
    int n = 0;
    for (int y = 224 - 18; y < 224 - 11; ++y)
      for (int x = 40; x < 280; ++x) n += p.at(x, y) == theme_rgb(10);  // inside the border
    return n;
  };
  for (int frame = 0; frame < 180; ++frame) {
    Picture p(320, 224);
    draw(p);
    if (frame == 0 || frame == 179) {
      EXPECT_GT(status_pixels(p), 0) << frame;
    }
  }
  EXPECT_EQ(ui->status_ticks, 0u);
  Picture p(320, 224);
  draw(p);
  EXPECT_EQ(status_pixels(p), 0);
}

TEST_F(RuntimeUiRender, TextBytesAndGlyphs) {
  auto render = [](const char* text) {
    std::vector<uint32_t> px(64 * 8, 0);
    KelvantorV4::runtime_ui_render::draw_text(px.data(), 64, 8, 64 * 4, 0, 0, 1, 0xFFFFFF, text, 64);
    return px;
  };
  EXPECT_EQ(render("ab"), render("AB"));
  EXPECT_EQ(render("a\xc3\xa9"
                   "b"),
            render("AB"));               // bytes of 128 and above are skipped
  EXPECT_EQ(render("~"), render("\""));  // both the placeholder
  EXPECT_NE(render("~"), render("?"));
  // The right limit stops before a glyph would pass it.
  std::vector<uint32_t> px(64 * 8, 0);
  KelvantorV4::runtime_ui_render::draw_text(px.data(), 64, 8, 64 * 4, 0, 0, 1, 0xFFFFFF, "IIII", 16);
  EXPECT_EQ(px[6 + 2], 0xFFFFFFFFu);  // second glyph ends at 11
  EXPECT_EQ(px[12 + 2], 0u);          // third would end at 17 > 16: not drawn
}

TEST_F(RuntimeUiRender, RefusesBadImages) {
  make("Short");
  tarvic_runtime_ui_open(ui);
  Picture p(32, 32), before(32, 32);
  tarvic_runtime_ui_render_argb8888(ui, p.px.data(), 32, 32, 32 * 4 - 1);
  tarvic_runtime_ui_render_argb8888(ui, p.px.data(), 0, 32, 32 * 4);
  tarvic_runtime_ui_render_argb8888(ui, nullptr, 32, 32, 32 * 4);
  tarvic_runtime_ui_render_argb8888(nullptr, p.px.data(), 32, 32, 32 * 4);
  EXPECT_EQ(p.px, before.px);
  tarvic_runtime_ui_render_argb8888(ui, p.px.data(), 32, 32, 32 * 4);  // tiny but valid: clipped, no crash
  EXPECT_NE(p.px, before.px);
}

TEST(LauncherTheme, ChosenByKey) {
  struct {
    const char* key;
    float c7r;  // accent red identifies the column
    int flag;
  } cases[] = {{"psx", .18f, 0},      {"PSone", .18f, 0}, {"pS", .18f, 0},    {"gba", .463f, 0},
               {"GBC", .859f, 0},     {"gbx", .545f, 0},  {"gb", .545f, 0},   {"Genesis", .09f, 1},
               {"nds", .078f, 0},     {"N64", .878f, 0},  {"n64x", .878f, 0}, {"N6x", .604f, 1},
               {"nes", .898f, 0 + 1}, {"snes", .604f, 1}, {"", .604f, 1},     {nullptr, .604f, 1}};
  for (auto& c : cases) {
    LauncherTheme t;
    std::memset(&t, 0xAB, sizeof t);
    launcher_theme_by_name(&t, c.key);
    EXPECT_FLOAT_EQ(t.colors[7][0], c.c7r) << (c.key ? c.key : "null");
    EXPECT_EQ(t.flag, c.flag) << (c.key ? c.key : "null");
    EXPECT_FLOAT_EQ(t.colors[16][3], 0.18f);
    EXPECT_FLOAT_EQ(t.metrics[6], 44.f);
    EXPECT_FLOAT_EQ(t.final_metric, 2.5f);
  }
  LauncherTheme a, b;
  launcher_theme_gbc(&a);
  launcher_theme_by_name(&b, "gbc");
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
