// Shader presets over a temporary tree standing in for "assets/shaders":
// names, skipped components, extensions, order, links and loops, unreadable
// roots, matching of stored paths, and the shader row with its Folder
// button (through a recording open hook, never the desktop).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui_probe.h"
#include "launcher/imgui_sdl3.h"
#include "launcher/launcher_platform.h"
#include "launcher/shader_presets.h"
#include "launcher_fixture.h"

namespace fs = std::filesystem;

namespace {

using launcher_test::Scratch;

std::vector<std::string> preset_names(const std::vector<ShaderPresetEntry> &list) {
  std::vector<std::string> out;
  for (const ShaderPresetEntry &e : list) out.push_back(e.name);
  return out;
}

void touch(const fs::path &p) {
  fs::create_directories(p.parent_path());
  std::FILE *f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  std::fputs("void main() {}\n", f);
  std::fclose(f);
}

// The working folder for one test, restored afterwards.
struct InFolder {
  fs::path old = fs::current_path();
  explicit InFolder(const fs::path &p) { fs::current_path(p); }
  ~InFolder() { fs::current_path(old); }
};

TEST(ShaderPresets, NamesFromPaths) {
  const struct {
    const char *relative, *name;
  } cases[] = {
      {"crt/crt-royale.glslp", "Crt Crt Royale"},
      {"scanlines.glsl", "Scanlines"},
      {"my_shader-v2.glsl", "My Shader V2"},
      {"lcd/gbc_colour/matrix.GLSL", "Lcd Gbc Colour Matrix"},
      {"crtB.glsl", "CrtB"},
      {"already Spaced  words.glsl", "Already Spaced  Words"},
      {"\xC3\xA9t\xC3\xA9.glsl", "\xC3\xA9t\xC3\xA9"},  // non-ASCII bytes stay as they are
  };
  for (const auto &c : cases) EXPECT_EQ(shader_preset_name(c.relative), c.name) << c.relative;
}

TEST(ShaderPresets, ScanKeepsListedFilesSortedByBytes) {
  Scratch s;
  const fs::path root = s.dir / "shaders";
  touch(root / "crt/crt-royale.glslp");
  touch(root / "Bright.GLSL");
  touch(root / "crtb.glsl");
  touch(root / "crtB.glsl");
  touch(root / "readme.txt");
  touch(root / "_private/secret.glsl");
  touch(root / "crt/_work.glsl");
  touch(root / ".git/hooks.glsl");
  touch(root / "crt/.hidden.glslp");
  touch(root / "deep/_skip/inner.glsl");
  fs::create_directories(root / "folder.glsl");  // a folder, not a file
  fs::create_symlink(root / "crt/crt-royale.glslp", root / "linked.glsl");  // a link to a file counts
  fs::create_symlink(root, root / "loop");              // a folder link back to the root: not followed
  fs::create_symlink(root / "self.glsl", root / "self.glsl");  // a link to itself: not a file
  fs::create_symlink(root / "missing.glsl", root / "dangling.glsl");

  const std::vector<ShaderPresetEntry> list = scan_shader_presets(root.string());
  EXPECT_EQ(preset_names(list), (std::vector<std::string>{"Bright", "Crt Crt Royale", "CrtB", "Crtb", "Linked"}));
  for (const ShaderPresetEntry &e : list) {
    EXPECT_TRUE(fs::path(e.path).is_absolute()) << e.path;
    EXPECT_EQ(e.path.rfind(root.string(), 0), 0u) << e.path;
  }
  EXPECT_EQ(list[1].path, (root / "crt/crt-royale.glslp").string());

  // The process-wide list is rebuilt from the root on every call.
  shader_presets_set_root(root.string());
  g_shader_presets = {{"Stale", "/nowhere"}};
  refresh_shader_presets();
  EXPECT_EQ(preset_names(g_shader_presets), preset_names(list));
  fs::remove(root / "Bright.GLSL");
  refresh_shader_presets();
  EXPECT_EQ(g_shader_presets.size(), list.size() - 1);
  shader_presets_set_root("");
}

TEST(ShaderPresets, UnreadableOrMissingRootsGiveNone) {
  Scratch s;
  touch(s.dir / "plain_file");
  fs::create_symlink(s.dir / "looped", s.dir / "looped");
  const std::vector<std::string> roots = {(s.dir / "absent").string(), (s.dir / "plain_file").string(),
                                          (s.dir / "looped").string(), ""};
  for (const std::string &root : roots) EXPECT_TRUE(scan_shader_presets(root).empty()) << root;
  if (::geteuid() != 0) {  // permissions do not bind the superuser
    touch(s.dir / "locked/a.glsl");
    fs::permissions(s.dir / "locked", fs::perms::none);
    EXPECT_TRUE(scan_shader_presets((s.dir / "locked").string()).empty());
    fs::permissions(s.dir / "locked", fs::perms::owner_all);
  }
}

TEST(ShaderPresets, StoredPathsMatchTheirPreset) {
  Scratch s;
  const fs::path root = s.dir / "assets/shaders";
  touch(root / "crt/crt-royale.glslp");
  touch(root / "other.glsl");
  const std::string preset = (root / "crt/crt-royale.glslp").string();
  EXPECT_TRUE(shader_path_matches(preset.c_str(), preset.c_str()));
  EXPECT_TRUE(shader_path_matches(preset.c_str(), (root / "crt/../crt/crt-royale.glslp").c_str()));
  EXPECT_FALSE(shader_path_matches(preset.c_str(), (root / "other.glsl").c_str()));
  EXPECT_FALSE(shader_path_matches(preset.c_str(), ""));
  EXPECT_FALSE(shader_path_matches(preset.c_str(), nullptr));
  EXPECT_FALSE(shader_path_matches(nullptr, preset.c_str()));
  EXPECT_FALSE(shader_path_matches(preset.c_str(), (root / "gone.glsl").c_str())) << "a missing file: no match";

  // Stored relative to the working folder for every console but the SNES,
  // which stores "assets/shaders/..." under its own root.
  InFolder here(s.dir / "assets");
  shader_presets_set_root(root.string());
  TarvicLauncherCSettings settings = launcher_test::psx_settings();
  TarvicLauncherCGameInfo info = launcher_test::psx_info();
  launcher_test::Model psx = launcher_test::init_model(&settings, &info);
  const std::string relative = shader_preset_stored_path(psx.get(), preset);
  EXPECT_EQ(relative, "shaders/crt/crt-royale.glslp");
  EXPECT_TRUE(shader_path_matches(preset.c_str(), relative.c_str())) << "still matches from the working folder";
  info.console_name = "SUPER NINTENDO";
  launcher_test::Model snes = launcher_test::init_model(&settings, &info);
  EXPECT_EQ(shader_preset_stored_path(snes.get(), preset), "assets/shaders/crt/crt-royale.glslp");
  EXPECT_EQ(shader_preset_stored_path(snes.get(), (root / "other.glsl").string()), "assets/shaders/other.glsl");
  shader_presets_set_root("");
}

std::vector<std::string> g_shader_opened;
bool record_shader_open(const char *url) {
  g_shader_opened.push_back(url ? url : "");
  return true;
}

class ShaderRow : public ::testing::Test, protected launcher_test::PageContext {
 protected:
  void SetUp() override {
    open();
    root_ = scratch_.dir / "assets" / "shaders";
    touch(root_ / "crt/crt-royale.glslp");
    touch(root_ / "lcd.glsl");
    shader_presets_set_root(root_.string());
    settings_ = launcher_test::psx_settings();
    info_ = launcher_test::psx_info();
    info_.offer_shader = 1;
    model_ = launcher_test::init_model(&settings_, &info_);
    g_shader_opened.clear();
  }
  void TearDown() override {
    launcher_set_shell_opener(nullptr);
    shader_presets_set_root("");
    close();
  }
  void frame() {
    probe_.items.clear();
    ImGui::GetIO().DisplaySize = ImVec2(1000, 600);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(700, 600));
    ImGui::Begin("##shader_host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::LogToBuffer();
    draw_shader_row(model_.get(), theme_);
    log_ = ctx_->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
  }
  bool shows(const std::string &text) const { return log_.find(text) != std::string::npos; }
  // By label, or (combos report none) by id inside the row's scope.
  const launcher_test::Probe::Item *find(const std::string &label) const {
    if (const launcher_test::Probe::Item *it = probe_.find(label)) return it;
    const ImGuiWindow *w = ImGui::FindWindowByName("##shader_host");
    if (!w) return nullptr;
    const auto at = probe_.items.find(ImHashStr(label.c_str(), 0, ImHashStr("shader_row", 0, w->ID)));
    return at == probe_.items.end() ? nullptr : &at->second;
  }
  void click(const std::string &label) {
    const launcher_test::Probe::Item *it = find(label);
    ASSERT_NE(it, nullptr) << label;
    launcher_test::press_at(it->bb.GetCenter(), [&] { frame(); });
    ImGui::GetIO().AddMousePosEvent(-100.f, -100.f);  // no tooltip ends the next frame's log
  }

  Scratch scratch_;
  fs::path root_;
  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  launcher_test::Model model_;
  std::string log_;
};

TEST_F(ShaderRow, CustomPathShowsCustomAndClearReturnsNone) {
  copy_str(model_->settings.shader_path, sizeof model_->settings.shader_path, "/elsewhere/own.glsl");
  frame();
  EXPECT_TRUE(shows("Custom"));
  ASSERT_NE(find("Clear"), nullptr);
  EXPECT_FALSE(find("Clear")->disabled);
  click("##shader_preset");
  frame();
  ASSERT_NE(find("Custom"), nullptr) << "the last entry";
  EXPECT_TRUE(find("Custom")->disabled);
  ASSERT_NE(find("Crt Crt Royale"), nullptr);
  EXPECT_LT(find("None")->bb.Min.y, find("Crt Crt Royale")->bb.Min.y);
  EXPECT_LT(find("Lcd")->bb.Min.y, find("Custom")->bb.Min.y);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
  frame();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  frame();
  click("Clear");
  EXPECT_STREQ(model_->settings.shader_path, "");
  frame();
  EXPECT_TRUE(shows("None"));
  EXPECT_FALSE(shows("Custom"));
  EXPECT_TRUE(find("Clear")->disabled);
}

TEST_F(ShaderRow, ChosenPresetIsStoredRelativeAndMatches) {
  InFolder here(scratch_.dir);
  frame();
  EXPECT_TRUE(shows("None"));
  click("##shader_preset");
  frame();
  ASSERT_NE(find("Crt Crt Royale"), nullptr);
  EXPECT_FALSE(find("Crt Crt Royale")->flags & ImGuiItemStatusFlags_Checked);
  click("Crt Crt Royale");
  EXPECT_STREQ(model_->settings.shader_path, "assets/shaders/crt/crt-royale.glslp");
  frame();
  EXPECT_TRUE(shows("Crt Crt Royale")) << "the preview names the preset";
  EXPECT_FALSE(shows("Custom"));
  // A preset file removed between frames: the stored path shows as Custom.
  fs::remove(root_ / "crt/crt-royale.glslp");
  frame();
  EXPECT_TRUE(shows("Custom"));
}

TEST_F(ShaderRow, FolderCreatesTheRootAndOpensItOnce) {
  const fs::path fresh = scratch_.dir / "new install" / "assets" / "shaders";
  shader_presets_set_root(fresh.string());
  launcher_set_shell_opener(record_shader_open);
  frame();
  EXPECT_TRUE(shows("None")) << "no folder yet: no presets";
  click("Folder");
  EXPECT_TRUE(fs::is_directory(fresh));
  ASSERT_EQ(g_shader_opened.size(), 1u);
  EXPECT_EQ(g_shader_opened[0], "file://" + fresh.string());
  // Without a hook (headless, no replacement) the button only creates.
  launcher_set_shell_opener(nullptr);
  ASSERT_FALSE(launcher_shell_opener_available());
  const fs::path other = scratch_.dir / "second" / "shaders";
  shader_presets_set_root(other.string());
  frame();
  click("Folder");
  EXPECT_TRUE(fs::is_directory(other));
  EXPECT_EQ(g_shader_opened.size(), 1u);
}

// The desktop dialog's seam: answers as the dialog program would and keeps
// the argument vector it was started with.
int g_dialog_status = 0;
std::string g_dialog_output, g_dialog_args;
int fake_dialog(const char *const *argv, char *out, size_t size) {
  g_dialog_args.clear();
  for (; argv && *argv; ++argv) g_dialog_args += std::string(*argv) + "\n";
  std::snprintf(out, size, "%s\n", g_dialog_output.c_str());
  return g_dialog_status;
}

TEST_F(ShaderRow, BrowseStoresAPickedFileAndACancelChangesNothing) {
  launcher_set_process_runner(fake_dialog);
  copy_str(model_->settings.shader_path, sizeof model_->settings.shader_path, "/kept/old.glsl");
  frame();
  g_dialog_status = 1;  // cancelled
  g_dialog_output = "";
  click("Browse");
  EXPECT_STREQ(model_->settings.shader_path, "/kept/old.glsl");
  EXPECT_NE(g_dialog_args.find("Select GLSL shader"), std::string::npos) << g_dialog_args;
  EXPECT_NE(g_dialog_args.find("*.glslp"), std::string::npos) << g_dialog_args;
  g_dialog_status = 0;
  g_dialog_output = "/home/player/shaders/my own.glsl";
  frame();
  click("Browse");
  EXPECT_STREQ(model_->settings.shader_path, "/home/player/shaders/my own.glsl");
  launcher_set_process_runner(nullptr);
}

TEST_F(ShaderRow, NotDrawnWithoutTheOffer) {
  model_->offer_shader = 0;
  frame();
  EXPECT_EQ(find("##shader_preset"), nullptr);
  EXPECT_EQ(find("Folder"), nullptr);
}

}  // namespace
