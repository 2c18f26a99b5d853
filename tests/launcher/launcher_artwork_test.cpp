// The game panel's pictures: the artwork catalogue on temp folders, the
// gallery on real GL textures in a hidden window, and the desktop icon made
// from a memory card's save icon.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "card_fixture.h"
#include "cover_fixtures.h"
#include "gui_gl_fixture.h"
#include "launcher/launcher_artwork.h"
#include "launcher/launcher_icon.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_platform.h"
#include "launcher_fixture.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::GuiOnGl;
using launcher_test::init_model;
using launcher_test::Model;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::Scratch;

void append(void *ctx, void *data, int size) {
  auto *out = static_cast<std::string *>(ctx);
  out->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

// A picture of w x h in one colour, encoded by its extension.
void write_picture(const fs::path &path, int w, int h, uint8_t shade = 90) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = shade;
    rgba[i + 1] = static_cast<uint8_t>(i / 4 % 251);
    rgba[i + 2] = 40;
    rgba[i + 3] = 255;
  }
  std::string bytes;
  std::string ext = path.extension().string();
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png")
    stbi_write_png_to_func(append, &bytes, w, h, 4, rgba.data(), w * 4);
  else if (ext == ".tga")
    stbi_write_tga_to_func(append, &bytes, w, h, 4, rgba.data());
  else
    stbi_write_jpg_to_func(append, &bytes, w, h, 4, rgba.data(), 90);
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names(const launcher_artwork::Catalog &c) {
  std::vector<std::string> out;
  for (const std::string &p : c) out.push_back(fs::path(p).filename().string());
  return out;
}

// --- Catalogue ---

TEST(ArtworkCatalog, RootFolderAndRank) {
  EXPECT_EQ(launcher_artwork::root("/opt/game/"), fs::path("/opt/game/artwork"));
  EXPECT_EQ(launcher_artwork::root("/opt/game/./bin/.."), fs::path("/opt/game/artwork"));
  EXPECT_EQ(launcher_artwork::root("/opt/game"), fs::path("/opt/game/artwork"));
  EXPECT_EQ(launcher_artwork::folder("/a/artwork/", "SLUS-01234"), fs::path("/a/artwork/SLUS-01234"));
  const fs::path rel = launcher_artwork::folder("art", "SCES_123.45");
  EXPECT_TRUE(rel.is_absolute());
  EXPECT_EQ(rel.filename(), "SCES_123.45");
  const struct {
    const char *serial;
    bool valid;
  } serials[] = {{"SLUS-01234", true}, {"a.b_c-9", true}, {"", false}, {".hidden", false}, {"..", false},
                 {"SLUS/01234", false}, {"../x", false}, {"SLUS 0", false}, {"S\xC3\xA9", false},
                 {"SLUS\\1", false}};
  for (const auto &c : serials) {
    EXPECT_EQ(launcher_artwork::serial_valid(c.serial), c.valid) << c.serial;
    EXPECT_EQ(launcher_artwork::folder("/a", c.serial).empty(), !c.valid) << c.serial;
  }
  EXPECT_TRUE(launcher_artwork::serial_valid(std::string(64, 'A')));
  EXPECT_FALSE(launcher_artwork::serial_valid(std::string(65, 'A')));
  const struct {
    const char *path;
    int rank;
  } ranks[] = {{"/x/FRONT_back.png", 0}, {"/x/Back.JPG", 1}, {"/x/disc_back.tga", 1}, {"/x/Disc.tga", 2},
               {"/x/cover.png", 3}, {"/front/cover.png", 3}};
  for (const auto &c : ranks) EXPECT_EQ(launcher_artwork::rank(c.path), c.rank) << c.path;
}

TEST(ArtworkCatalog, ScanOrdersAndSkips) {
  Scratch s;
  const fs::path dir = s.dir / "artwork" / "SLUS-01234";
  fs::create_directories(dir);
  for (const char *name : {"cover.png", "disc.tga", "front.png", "Back.JPG", "b.jpeg", "notes.txt", "front.webp"})
    std::ofstream(dir / name) << "x";
  fs::create_symlink(dir / "front.png", dir / "link_front.png");
  fs::create_symlink(dir / "missing.png", dir / "dangling.png");
  ASSERT_EQ(::mkfifo((dir / "pipe_disc.png").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.png");
  // Sparse files: exactly the limit is kept, one byte more is not.
  fs::resize_file((std::ofstream(dir / "zz_limit.png").close(), dir / "zz_limit.png"), 33554432);
  fs::resize_file((std::ofstream(dir / "zz_over.png").close(), dir / "zz_over.png"), 33554433);
  const auto got = launcher_artwork::scan(s.dir / "artwork", "SLUS-01234");
  EXPECT_EQ(names(got),
            (std::vector<std::string>{"front.png", "Back.JPG", "disc.tga", "b.jpeg", "cover.png", "zz_limit.png"}));
  EXPECT_TRUE(fs::path(got[0]).is_absolute());
  for (const char *bad : {"../artwork/SLUS-01234", ".SLUS", "SLUS-01234/..", ""})
    EXPECT_TRUE(launcher_artwork::scan(s.dir / "artwork", bad).empty()) << bad;
  EXPECT_TRUE(launcher_artwork::scan(s.dir / "artwork", "SLUS-99999").empty()) << "no folder";
  std::ofstream(s.dir / "artwork" / "FILE") << "x";
  EXPECT_TRUE(launcher_artwork::scan(s.dir / "artwork", "FILE").empty()) << "a file, not a folder";
}

// --- Gallery on GL textures ---

class GalleryOnGl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(gui.open(true, &error)) << error;
    settings = psx_settings();
    info = psx_info();
    model = init_model(&settings, &info);
    art = (s.dir / "artwork").string();
    model->artwork_dir = art.c_str();
    g_artwork.clear();
  }
  void TearDown() override {
    g_artwork.clear();
    launcher_texture_free(&g_boxart);
  }
  void set_serial(const char *serial) { copy_str(model->disc_check.serial, sizeof model->disc_check.serial, serial); }
  fs::path folder(const char *serial) {
    const fs::path d = s.dir / "artwork" / serial;
    fs::create_directories(d);
    return d;
  }
  void draw() { draw_artwork_gallery(model.get(), 300.f, 400.f); }
  void frame() {
    gui.frame([&] { draw(); });
  }
  bool click(const char *label) {
    return gui.click(label, [&] { draw(); });
  }
  // The width of the texture shown now.
  int shown_width() const {
    return g_artwork.textures.empty() ? -1 : g_artwork.textures[g_artwork.index].width;
  }

  GuiOnGl gui;
  Scratch s;
  std::string art;
  TarvicLauncherCSettings settings{};
  TarvicLauncherCGameInfo info{};
  Model model;
};

TEST_F(GalleryOnGl, FrontBackDiscCoverWithArrowsAndCounter) {
  const fs::path d = folder("SLUS-01234");
  // Widths tell the pictures apart.
  write_picture(d / "cover.png", 40, 20);
  write_picture(d / "disc.tga", 30, 20);
  write_picture(d / "front.png", 10, 20);
  write_picture(d / "Back.JPG", 20, 20);
  fs::create_symlink(d / "front.png", d / "alias_front.png");
  set_serial("SLUS-01234");
  frame();
  ASSERT_EQ(g_artwork.textures.size(), 4u);
  std::vector<int> widths;
  for (const LauncherTexture &t : g_artwork.textures) widths.push_back(t.width);
  EXPECT_EQ(widths, (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(g_artwork.key, "SLUS-01234");
  ASSERT_NE(gui.probe.find("##cover_previous"), nullptr);
  ASSERT_NE(gui.probe.find("##cover_next"), nullptr);
  ASSERT_TRUE(click("##cover_previous"));
  EXPECT_EQ(g_artwork.index, 3u);
  EXPECT_EQ(shown_width(), 40) << "previous from the first is the last";
  ASSERT_TRUE(click("##cover_next"));
  EXPECT_EQ(shown_width(), 10);
  ASSERT_TRUE(click("##cover_next"));
  EXPECT_EQ(shown_width(), 20);
  // The picture box keeps the aspect: 20x20 into (400 - 2 arrows) x 300.
  const auto *pic = gui.probe.find("##enlarge_cover");
  ASSERT_NE(pic, nullptr);
  EXPECT_FLOAT_EQ(pic->bb.GetWidth(), 300.f);
  EXPECT_FLOAT_EQ(pic->bb.GetHeight(), 300.f);
}

TEST_F(GalleryOnGl, ThreePicturesStepAroundAndRebuildOnlyOnNewSerial) {
  const fs::path d = folder("SCES-00001");
  write_picture(d / "a_front.jpg", 11, 8);
  write_picture(d / "b_back.png", 12, 8);
  write_picture(d / "c_disc.png", 13, 8);
  set_serial("SCES-00001");
  frame();
  ASSERT_EQ(g_artwork.textures.size(), 3u);
  ASSERT_TRUE(click("##cover_previous"));
  EXPECT_EQ(shown_width(), 13) << "previous from the first shows the third";
  // The same serial does not rescan: a new file stays unseen, the index stays.
  write_picture(d / "d_more.png", 14, 8);
  frame();
  EXPECT_EQ(g_artwork.textures.size(), 3u);
  EXPECT_EQ(g_artwork.index, 2u);
  // Another serial rebuilds; an empty one leaves the gallery empty.
  const fs::path other = folder("SCES-00002");
  write_picture(other / "front.png", 15, 8);
  set_serial("SCES-00002");
  frame();
  ASSERT_EQ(g_artwork.textures.size(), 1u);
  EXPECT_EQ(g_artwork.index, 0u);
  EXPECT_EQ(shown_width(), 15);
  set_serial("");
  frame();
  EXPECT_TRUE(g_artwork.textures.empty());
  EXPECT_TRUE(g_artwork.paths.empty());
}

TEST_F(GalleryOnGl, PixelBudgetKeepsTwo4096PicturesAndSkipsTheThird) {
  const fs::path d = folder("SLUS-04096");
  write_picture(d / "a.png", 4096, 4096);
  fs::copy_file(d / "a.png", d / "b.png");
  fs::copy_file(d / "a.png", d / "c.png");
  write_picture(d / "d.png", 2, 2);  // past the budget too, even this small
  set_serial("SLUS-04096");
  frame();
  EXPECT_EQ(g_artwork.paths.size(), 4u);
  ASSERT_EQ(g_artwork.textures.size(), 2u);
  for (const LauncherTexture &t : g_artwork.textures) EXPECT_EQ(t.width, 4096);
}

TEST_F(GalleryOnGl, OnePictureHasNoArrowsButEnlarges) {
  write_picture(folder("SLUS-00111") / "front.png", 64, 32);
  set_serial("SLUS-00111");
  frame();
  ASSERT_EQ(g_artwork.textures.size(), 1u);
  EXPECT_EQ(gui.probe.find("##cover_previous"), nullptr);
  EXPECT_EQ(gui.probe.find("##cover_next"), nullptr);
  ASSERT_TRUE(click("##enlarge_cover"));
  EXPECT_TRUE(g_artwork.enlarged);
  frame();
  EXPECT_TRUE(gui.window_active("Cover gallery"));
  const auto *large = gui.probe.find("##large_cover");
  ASSERT_NE(large, nullptr);
  EXPECT_NEAR(large->bb.GetWidth(), 2.f * large->bb.GetHeight(), 1.f) << "the aspect is kept";
  ASSERT_TRUE(click("Close"));
  EXPECT_FALSE(g_artwork.enlarged);
  EXPECT_FALSE(gui.window_active("Cover gallery"));
}

TEST_F(GalleryOnGl, UnusableArtworkFallsBackToTheBoxArtOrThePlaceholder) {
  const fs::path d = folder("SLUS-00222");
  std::ofstream(d / "front.png") << "not a picture";
  std::ofstream(d / "back.jpg") << std::string(5000, '\xFF');
  const struct {
    const char *serial;
  } cases[] = {{"SLUS-00222"}, {"../artwork"}, {".SLUS"}, {"SLUS/00222"}};
  for (const auto &c : cases) {
    set_serial(c.serial);
    frame();
    EXPECT_TRUE(g_artwork.textures.empty()) << c.serial;
    EXPECT_EQ(gui.probe.find("##enlarge_cover"), nullptr) << "placeholder only: " << c.serial;
  }
  // With a box-art picture the gallery shows it, enlargeable, without arrows.
  const fs::path box = s.dir / "box.png";
  write_picture(box, 50, 70);
  g_boxart = launcher_texture_load(box.c_str());
  ASSERT_NE(g_boxart.id, 0u);
  frame();
  const auto *pic = gui.probe.find("##enlarge_cover");
  ASSERT_NE(pic, nullptr);
  EXPECT_FLOAT_EQ(pic->bb.GetHeight(), 300.f);
  EXPECT_EQ(gui.probe.find("##cover_next"), nullptr);
}

// --- Desktop icon ---

class DesktopIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(gui.open(false, &error)) << error;
    cover_corner_reset();
    settings = psx_settings();
    info = psx_info();
    model = init_model(&settings, &info);
    set_user_dir(s.dir.string() + "/");
    copy_str(model->disc_check.serial, sizeof model->disc_check.serial, "SLUS-01234");
  }
  void TearDown() override { cover_corner_reset(); }
  void set_user_dir(const std::string &dir) { copy_str(model->user_dir, sizeof model->user_dir, dir.c_str()); }
  void set_card(int slot, const std::string &path) {
    copy_str(model->settings.memcard_path[slot], sizeof model->settings.memcard_path[slot], path.c_str());
  }
  std::string card_file(const char *name, const std::vector<uint8_t> &card, size_t keep = SIZE_MAX) {
    return s.file(name, std::string(card.begin(), card.begin() + std::min(keep, card.size())));
  }
  void draw() {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    hero_boxart_centered(LauncherTexture{}, 200.f, 300.f);
    draw_cover_corner(model.get(), gui.theme, origin, 300.f);
  }
  void frame() {
    gui.frame([&] { draw(); });
  }
  bool click(const char *label) {
    return gui.click(label, [&] { draw(); });
  }
  // A click on empty space closes the menu.
  void dismiss() {
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(880.f, 780.f);
    frame();
    io.AddMouseButtonEvent(0, true);
    frame();
    io.AddMouseButtonEvent(0, false);
    frame();
  }
  // Presses the icon button; the menu is open afterwards.
  void open_menu() {
    frame();
    ASSERT_TRUE(click("##desk_icon"));
    frame();
  }

  GuiOnGl gui;
  Scratch s;
  TarvicLauncherCSettings settings{};
  TarvicLauncherCGameInfo info{};
  Model model;
};

TEST_F(DesktopIcon, SaveIconOnCardTwoWritesIcoAndPng) {
  auto other = launcher_test::blank_card();
  launcher_test::add_save(other, 1, "SCUS-94455", 0x11, 0x7C00);
  auto card = launcher_test::blank_card();
  launcher_test::add_save(card, 2, "SLUS-01234", 0x11, 0x001F);
  set_card(0, card_file("card1.mcd", other));
  set_card(1, card_file("card2.mcd", card));
  open_menu();
  EXPECT_EQ(cover_icon_save_card(), 2);
  const auto *cover_entry = gui.probe.find("Icon from the cover");
  ASSERT_NE(cover_entry, nullptr);
  ASSERT_TRUE(click("Icon from the cover"));
  EXPECT_FALSE(fs::exists(s.dir / "launcher-icon.ico")) << "no cover: the entry is disabled";
  frame();
  if (!gui.probe.find("Icon from the game's save (Card 2)")) {
    ASSERT_TRUE(click("##desk_icon"));
    frame();
  }
  ASSERT_TRUE(click("Icon from the game's save (Card 2)"));
  EXPECT_STREQ(cover_status_text(), "Icon saved in the game folder: launcher-icon.ico");
  // launcher-icon.ico: four sizes, the 16-px one the save icon read back.
  std::ifstream in(s.dir / "launcher-icon.ico", std::ios::binary);
  const std::string ico((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(ico.size(), static_cast<size_t>(LAUNCHER_ICO_FILE_SIZE));
  EXPECT_EQ(static_cast<uint8_t>(ico[4]), 4);
  const int edges[4] = {16, 32, 48, 0};
  for (int n = 0; n < 4; ++n) EXPECT_EQ(static_cast<uint8_t>(ico[6 + 16 * n]), edges[n]) << n;
  const uint32_t first = static_cast<uint8_t>(ico[18]) | static_cast<uint8_t>(ico[19]) << 8;
  // Top row of the 16-px image is stored last (bottom-up BGRA after a 40-byte
  // header); its left pixel is the save's red entry, the next transparent.
  const size_t top_row = first + 40 + 15 * 16 * 4;
  EXPECT_EQ(static_cast<uint8_t>(ico[top_row + 2]), 255);
  EXPECT_EQ(static_cast<uint8_t>(ico[top_row + 3]), 255);
  EXPECT_EQ(static_cast<uint8_t>(ico[top_row + 7]), 0);
  int w = 0, h = 0;
  uint8_t *png = launcher_image_load_rgba((s.dir / "launcher-icon.png").c_str(), &w, &h);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  EXPECT_EQ(png[0], 255) << "nearest scaling keeps the red left pixel";
  EXPECT_EQ(png[3], 255);
  launcher_image_free(png);
}

TEST_F(DesktopIcon, CardsWithoutTheGameGiveNoSaveEntry) {
  auto card = launcher_test::blank_card();
  launcher_test::add_save(card, 2, "SLUS-01234", 0x11, 0x001F);
  const struct {
    const char *what;
    std::string card1, card2;
  } cases[] = {
      {"truncated card", card_file("short.mcd", card, 70000), ""},
      {"other game", "", [&] {
         auto c = launcher_test::blank_card();
         launcher_test::add_save(c, 1, "SCES-00001", 0x11, 0x001F);
         return card_file("other.mcd", c);
       }()},
      {"missing files", (s.dir / "none1.mcd").string(), (s.dir / "none2.mcd").string()},
  };
  for (const auto &c : cases) {
    set_card(0, c.card1);
    set_card(1, c.card2);
    open_menu();
    EXPECT_EQ(cover_icon_save_card(), 0) << c.what;
    for (const auto &[id, item] : gui.probe.items)
      EXPECT_EQ(item.label.find("Icon from the game's save"), std::string::npos) << c.what;
    dismiss();
  }
  // Without a serial no card is even read.
  set_card(1, card_file("card2.mcd", card));
  model->disc_check.serial[0] = 0;
  open_menu();
  EXPECT_EQ(cover_icon_save_card(), 0);
}

TEST_F(DesktopIcon, UnwritableGameFolderSaysSoAndLeavesNoFile) {
  auto card = launcher_test::blank_card();
  launcher_test::add_save(card, 1, "SLUS-01234", 0x11, 0x001F);
  set_card(0, card_file("card1.mcd", card));
  std::ofstream(s.dir / "plain") << "a file where the folder should be";
  set_user_dir((s.dir / "plain").string() + "/");
  open_menu();
  ASSERT_EQ(cover_icon_save_card(), 1);
  ASSERT_TRUE(click("Icon from the game's save (Card 1)"));
  EXPECT_STREQ(cover_status_text(), "The icon could not be saved in the game folder.");
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(s.dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"card1.mcd", "plain"}));
}

TEST_F(DesktopIcon, CoverThatPassesTheCheckButDoesNotDecode) {
  // A PNG header the cover check accepts, with no picture data behind it.
  s.file("launcher-cover.jpg", cover_test::png(300, 420));
  open_menu();
  const auto *entry = gui.probe.find("Icon from the cover");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->disabled);
  ASSERT_TRUE(click("Icon from the cover"));
  EXPECT_STREQ(cover_status_text(), "The file that came back is not a picture.");
  EXPECT_FALSE(fs::exists(s.dir / "launcher-icon.ico"));
  EXPECT_FALSE(fs::exists(s.dir / "launcher-icon.png"));
}

TEST_F(DesktopIcon, StatusLineLastsEightSecondsOfTheGuiClock) {
  frame();
  // The corner buttons: 30 px squares at the panel's top-right, 6 px apart.
  const auto *cover = gui.probe.find("##cover_fetch");
  const auto *icon = gui.probe.find("##desk_icon");
  ASSERT_NE(cover, nullptr);
  ASSERT_NE(icon, nullptr);
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  EXPECT_FLOAT_EQ(cover->bb.Min.x, pad.x + 300.f - 30.f);
  EXPECT_FLOAT_EQ(cover->bb.Min.y, pad.y);
  EXPECT_FLOAT_EQ(cover->bb.GetWidth(), 30.f);
  EXPECT_FLOAT_EQ(icon->bb.Min.x, cover->bb.Min.x);
  EXPECT_FLOAT_EQ(icon->bb.Min.y, cover->bb.Max.y + 6.f);
  cover_status_set("Cover saved.");
  EXPECT_STREQ(cover_status_text(), "Cover saved.");
  ImGui::GetIO().DeltaTime = 7.9f;
  frame();
  EXPECT_STREQ(cover_status_text(), "Cover saved.");
  ImGui::GetIO().DeltaTime = 0.2f;
  frame();
  EXPECT_STREQ(cover_status_text(), "");
  ImGui::GetIO().DeltaTime = 1.f / 60.f;
}

}  // namespace
