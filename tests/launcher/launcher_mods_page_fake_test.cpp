// The Mods page over fake providers of both styles (per-feature control and
// the older per-package one): the resource chain through the built-in
// browser, Disable all's all-or-nothing, the feature search and order, the
// packages view, links and folders, the room summary, and providers that
// write past their texts, report negative counts or refuse with long texts.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui_probe.h"
#include "launcher/imgui_sdl3.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::g_opened;
using launcher_test::init_model;
using launcher_test::Model;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::record_open;

template <typename T>
bool all_zero(const T *record) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(record);
  for (size_t i = 0; i < sizeof(T); ++i)
    if (b[i]) return false;
  return true;
}

template <size_t N>
void put(char (&dst)[N], const std::string &src) {
  std::snprintf(dst, N, "%s", src.c_str());
}

struct FakeFeature {
  std::string package, id, name, group = "", description = "";
  int enabled = 0, hidden = 0, channel = 0, refuse_disable = 0;
};
struct FakeResource {
  std::string id, label, patterns, kind, path = "";
  int required = 1;
};
struct FakePackage {
  std::string id, name, version, author = "";
  int enabled = 0, removable = 1, versions = 1;
};

// One provider; `legacy` leaves the per-feature slots empty.
struct PageFake {
  std::vector<FakeFeature> features;
  std::vector<FakeResource> resources;  // every feature's
  std::vector<FakePackage> packages;
  std::vector<std::string> calls;
  std::string error = "";
  int fail_get_at = -1;
  int refuse_path = 0;
  int dirty_records = 0;  // a record handed in was not cleared
  TarvicLauncherCModProvider p{};

  static PageFake *of(void *ctx) { return static_cast<PageFake *>(ctx); }

  explicit PageFake(bool legacy) {
    p.context = this;
    p.error = [](void *c) -> const char * { return of(c)->error.c_str(); };
    p.package_count = [](void *c) { return static_cast<int>(of(c)->packages.size()); };
    p.package_get = [](void *c, int i, TarvicLauncherCModPackage *out) {
      PageFake *f = of(c);
      if (!all_zero(out)) ++f->dirty_records;
      if (i < 0 || i >= static_cast<int>(f->packages.size())) return 0;
      const FakePackage &k = f->packages[i];
      put(out->id, k.id);
      put(out->name, k.name);
      put(out->version, k.version);
      put(out->author, k.author);
      out->has_enabled_feature = k.enabled;
      out->removable = k.removable;
      return 1;
    };
    p.version_count = [](void *c, const char *id) {
      for (const FakePackage &k : of(c)->packages)
        if (k.id == id) return k.versions;
      return 0;
    };
    p.version_get = [](void *c, const char *, int i, TarvicLauncherCModVersion *out) {
      put(out->version, "1." + std::to_string(i));
      return 1;
    };
    p.select = [](void *, const char *, const char *) { return 1; };
    p.remove = [](void *c, const char *id, const char *) {
      PageFake *f = of(c);
      f->calls.push_back(std::string("remove ") + id);
      for (size_t i = 0; i < f->packages.size(); ++i)
        if (f->packages[i].id == id) {
          f->packages.erase(f->packages.begin() + static_cast<long>(i));
          return 1;
        }
      return 0;
    };
    p.install = [](void *c, const char *path) {
      of(c)->calls.push_back(std::string("install ") + path);
      return 1;
    };
    p.enable = [](void *c, const char *id, int on) {
      of(c)->calls.push_back(std::string(on ? "enable " : "disable ") + id);
      return 1;
    };
    if (legacy) return;
    p.feature_count = [](void *c) { return static_cast<int>(of(c)->features.size()); };
    p.feature_get = [](void *c, int i, TarvicLauncherCModFeature *out) {
      PageFake *f = of(c);
      if (!all_zero(out)) ++f->dirty_records;
      if (i < 0 || i >= static_cast<int>(f->features.size()) || i == f->fail_get_at) return 0;
      const FakeFeature &k = f->features[i];
      put(out->package_id, k.package);
      put(out->id, k.id);
      put(out->name, k.name);
      put(out->group, k.group);
      put(out->description, k.description);
      out->enabled = k.enabled;
      out->hidden = k.hidden;
      out->channel = k.channel;
      return 1;
    };
    p.feature_option_get = [](void *, const char *, const char *, int, TarvicLauncherCModOption *) { return 0; };
    p.feature_set_option = [](void *, const char *, const char *, const char *, const char *) { return 0; };
    p.feature_enable = [](void *c, const char *pkg, const char *id, int on) {
      PageFake *f = of(c);
      f->calls.push_back(std::string(on ? "on " : "off ") + pkg + "/" + id);
      for (FakeFeature &k : f->features)
        if (k.package == pkg && k.id == id) {
          if (!on && k.refuse_disable) {
            f->error = k.name + " is needed by another mod";
            return 0;
          }
          k.enabled = on;
          f->error.clear();
          return 1;
        }
      return 0;
    };
    p.feature_resource_count = [](void *c, const char *, const char *) {
      return static_cast<int>(of(c)->resources.size());
    };
    p.feature_resource_get = [](void *c, const char *, const char *, int i, TarvicLauncherCModResource *out) {
      PageFake *f = of(c);
      if (!all_zero(out)) ++f->dirty_records;
      if (i < 0 || i >= static_cast<int>(f->resources.size())) return 0;
      const FakeResource &r = f->resources[i];
      put(out->id, r.id);
      put(out->label, r.label);
      put(out->file_patterns, r.patterns);
      put(out->format, r.kind);
      put(out->path, r.path);
      out->required = r.required;
      return 1;
    };
    p.feature_resource_set_path = [](void *c, const char *, const char *, const char *rid, const char *path) {
      PageFake *f = of(c);
      f->calls.push_back(std::string("path ") + rid + "=" + path);
      if (f->refuse_path) {
        f->error = "That file is not a disc image.";
        return 0;
      }
      for (FakeResource &r : f->resources)
        if (r.id == rid) r.path = path;
      return 1;
    };
  }
};

class ModsPage : public launcher_test::PanelPage {
 protected:
  void SetUp() override {
    PanelPage::SetUp();
    model_->rom_present = 1;
    model_->disc_check.verdict = 1;
    // The desktop dialog fails: every pick goes to the built-in browser.
    launcher_set_process_runner(launcher_test::dialog_not_found);
  }
  void TearDown() override {
    builtin_picker_finish(nullptr);
    launcher_set_process_runner(nullptr);
    launcher_set_shell_opener(nullptr);
    PanelPage::TearDown();
  }
  void page(LauncherModel *m, float w = 1200, float h = 800) {
    probe_.items.clear();
    ImGui::GetIO().DisplaySize = ImVec2(w, h);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_mods_page(m, theme_);
    ImGui::End();
    ImGui::Render();
  }
  bool has_label(const std::string &label) { return probe_.find(label) != nullptr; }
  std::vector<std::string> shown_ids(LauncherModel *m) {
    std::vector<std::string> ids;
    for (const ModFeatureListItem &i : mod_feature_list(m).shown) ids.push_back(i.feature.id);
    return ids;
  }
};

TEST_F(ModsPage, EnablingAsksForEachMissingFileInTurnAndACancelEndsTheChain) {
  PageFake fake(false);
  fake.features = {{"kv.disc", "swap", "Disc swap"}};
  fake.resources = {{"image", "Disc image", ",*.bin,,*.cue,", "file"},
                    {"saves", "Save folder", "", "Folder"},
                    {"extra", "Extra", "", "file", "", 0}};
  model_->mod_provider = &fake.p;
  TarvicLauncherCModFeature f{};
  put(f.package_id, "kv.disc");
  put(f.id, "swap");
  change_mod_feature(model_.get(), f, true);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Disc image");
  EXPECT_EQ(g_picker.kind, 0);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.cue"}));
  builtin_picker_finish("/discs/a.bin");
  EXPECT_STREQ(model_->mod_message, "Disc image verified. Changes apply on PLAY.");
  // "Folder" is not a folder kind: the second pick is a file pick.
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Save folder");
  EXPECT_EQ(g_picker.kind, 0);
  EXPECT_TRUE(g_picker.patterns.empty());
  builtin_picker_finish(nullptr);
  EXPECT_STREQ(model_->mod_message, "Save folder not selected. Select it under Files before PLAY.");
  EXPECT_FALSE(g_picker.open);  // the optional third is never asked for
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"on kv.disc/swap", "path image=/discs/a.bin"}));
  EXPECT_EQ(fake.dirty_records, 0);

  // A folder kind opens the folder picker; a refused path stops the chain
  // with the provider's reason.
  fake.resources = {{"dir", "Textures", "", "directory"}, {"more", "More", "", "file"}};
  fake.refuse_path = 1;
  change_mod_feature(model_.get(), f, true);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 2);
  builtin_picker_finish("/packs/hd");
  EXPECT_STREQ(model_->mod_message, "That file is not a disc image.");
  EXPECT_FALSE(g_picker.open);
}

TEST_F(ModsPage, SwitchingIsRefusedWhileTheModsPageIsClosedOrTheProviderSaysNo) {
  PageFake fake(false);
  fake.features = {{"kv.a", "a", "A"}};
  model_->mod_provider = &fake.p;
  TarvicLauncherCModFeature f{};
  put(f.package_id, "kv.a");
  put(f.id, "a");
  model_->disc_check.verdict = 0;  // no verified disc: the page may not open
  change_mod_feature(model_.get(), f, true);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_STREQ(model_->mod_message, "The mod operation failed.");
  model_->disc_check.verdict = 1;
  put(f.package_id, "kv.none");
  fake.error = "No such feature.";
  change_mod_feature(model_.get(), f, false);
  EXPECT_STREQ(model_->mod_message, "No such feature.");
}

TEST_F(ModsPage, DisableAllIsAllOrNothingAndLeavesBuiltInAndConcealedFeatures) {
  PageFake fake(false);
  fake.p.hide_hidden_features = 1;
  fake.features = {{"psx.feature.rewind", "rewind", "Rewind", "", "", 1},
                   {"kv.a", "a", "Alpha", "", "", 1},
                   {"kv.b", "b", "Beta", "", "", 1, 0, 0, 1},
                   {"kv.c", "c", "Gamma", "", "", 1},
                   {"kv.h", "h", "Hidden", "", "", 1, 1}};
  model_->mod_provider = &fake.p;
  mods_disable_all(model_.get());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"off kv.a/a", "off kv.b/b", "on kv.a/a"}));
  EXPECT_STREQ(model_->mod_message, "Beta is needed by another mod");
  for (const FakeFeature &k : fake.features) EXPECT_EQ(k.enabled, 1) << k.id;

  fake.calls.clear();
  fake.features[2].refuse_disable = 0;
  mods_disable_all(model_.get());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"off kv.a/a", "off kv.b/b", "off kv.c/c"}));
  EXPECT_STREQ(model_->mod_message, "All mod features disabled. Changes apply on PLAY.");
  EXPECT_EQ(fake.features[0].enabled, 1);
  EXPECT_EQ(fake.features[4].enabled, 1);

  // One unreadable feature: nothing is switched.
  fake.calls.clear();
  fake.features[1].enabled = 1;
  fake.fail_get_at = 3;
  fake.error = "Feature list changed.";
  mods_disable_all(model_.get());
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_STREQ(model_->mod_message, "Feature list changed.");
}

TEST_F(ModsPage, SearchOrderAndSelectionOfTheFeatureList) {
  PageFake fake(false);
  fake.features = {{"kv.z", "zoom", "Zoom", "Camera", "Closer view"},
                   {"kv.r", "rumble", "Rumble", "", "Pad shakes", 0, 0, 1},
                   {"kv.d", "probe", "Probe", "Tools", "", 0, 0, 2},
                   {"psx.enhancement.pgxp", "pgxp", "PGXP", "", "Geometry"},
                   {"kv.a", "aim", "Aim", "Camera", "Aim assist"}};
  model_->mod_provider = &fake.p;
  struct Case {
    const char *query;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"rumble", "aim", "zoom", "probe"}},  // the empty group first, then by group and name
      {"exp", {"rumble"}},                       // the badge word is searched
      {"DEVELOPER", {"probe"}},
      {"camera", {"aim", "zoom"}},
      {"pad SHAKES", {"rumble"}},
      {"shakes pad", {}},
      {"pgxp", {}},  // built-in packages never appear
      {"kv.z", {"zoom"}},
  };
  for (const Case &c : cases) {
    put(model_->mod_search, c.query);
    EXPECT_EQ(shown_ids(model_.get()), c.ids) << c.query;
  }
  // The selection stays on a listed feature the search hides.
  model_->mod_selected_feature = 4;
  put(model_->mod_search, "zoom");
  shown_ids(model_.get());
  EXPECT_EQ(model_->mod_selected_feature, 4);
  // It leaves a feature that is gone (or built-in) for the first shown one.
  model_->mod_selected_feature = 3;
  shown_ids(model_.get());
  EXPECT_EQ(model_->mod_selected_feature, 0);
  // A selection past the end of a shorter list comes back to its last entry.
  fake.features.resize(3);
  model_->mod_selected_feature = 4;
  put(model_->mod_search, "");
  shown_ids(model_.get());
  EXPECT_EQ(model_->mod_selected_feature, 2);

  // The drawn list: the ungrouped section is "General", built-ins absent.
  page(model_.get());
  EXPECT_TRUE(has_label("General##general"));
  EXPECT_TRUE(has_label("Tools"));  // a group is its own label
  EXPECT_TRUE(has_label("Rumble\nkv.r"));
  EXPECT_FALSE(has_label("PGXP\npsx.enhancement.pgxp"));
  EXPECT_TRUE(has_label("Features"));
  EXPECT_TRUE(has_label("Installed packages"));
}

TEST_F(ModsPage, PackagesViewOfBothProviderStyles) {
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "features");
    PageFake fake(legacy);
    fake.packages = {{"kv.one", "One", "1.0", "ann", 1, 1, 1}, {"kv.two", "Two", "2.0", "bob", 0, 1, 3}};
    model_->mod_provider = &fake.p;
    model_->mods_tab = 1;
    model_->mod_selected_package = 0;
    page(model_.get());
    EXPECT_EQ(model_->mods_tab, 1);
    EXPECT_EQ(has_label("One\n1.0  [enabled]"), legacy);
    EXPECT_EQ(has_label("Two\n2.0  [disabled]"), legacy);
    EXPECT_EQ(has_label("One\n1.0"), !legacy);
    EXPECT_EQ(has_label("Enabled"), legacy);
    EXPECT_EQ(has_label("Features"), !legacy);
    EXPECT_TRUE(mod_package_versions(&fake.p, "kv.one").empty());  // one installed version: no combo
    EXPECT_TRUE(has_label("Install .psxmod"));
    EXPECT_EQ(mod_package_versions(&fake.p, "kv.two").size(), 3u);
    TarvicLauncherCModProvider no_select = fake.p;
    no_select.select = nullptr;
    EXPECT_TRUE(mod_package_versions(&no_select, "kv.two").empty());
  }
  // Without feature control the tab is forced to the packages.
  PageFake legacy(true);
  legacy.packages = {{"kv.one", "One", "1.0"}};
  model_->mod_provider = &legacy.p;
  model_->mods_tab = 0;
  page(model_.get());
  EXPECT_EQ(model_->mods_tab, 1);
}

TEST_F(ModsPage, RemovalMovesTheSelectionBackByOne) {
  struct Case {
    int selected, after;
  } cases[] = {{0, 0}, {3, 2}, {1, 0}};
  for (const Case &c : cases) {
    PageFake fake(true);
    for (int i = 0; i < 5; ++i) fake.packages.push_back({"kv.p" + std::to_string(i), "P", "1.0"});
    model_->mod_provider = &fake.p;
    model_->mod_selected_package = c.selected;
    mods_remove_package(model_.get(), fake.packages[c.selected].id.c_str(), "1.0");
    EXPECT_EQ(model_->mod_selected_package, c.after) << c.selected;
    EXPECT_EQ(fake.packages.size(), 4u);
  }
  PageFake fake(true);
  model_->mod_provider = &fake.p;
  model_->mod_selected_package = 2;
  fake.error = "In use.";
  mods_remove_package(model_.get(), "kv.gone", "1.0");
  EXPECT_EQ(model_->mod_selected_package, 2);
  EXPECT_STREQ(model_->mod_message, "In use.");
}

TEST_F(ModsPage, PackageSearchFoldsLettersAndKeepsWordOrder) {
  TarvicLauncherCModPackage pkg{};
  put(pkg.name, "Widescreen Hack");
  put(pkg.id, "kv.wide");
  put(pkg.author, "jane doe");
  put(pkg.description, "Wider view");
  struct Case {
    const char *query;
    bool match;
  } cases[] = {{"", true}, {"JANE", true}, {"jane doe", true}, {"doe jane", false},
               {"hack kv.wide", true}, {"view ", false}, {"Wider view", true}};
  for (const Case &c : cases) EXPECT_EQ(mod_text_matches(c.query, pkg), c.match) << c.query;
  EXPECT_TRUE(mod_text_matches(nullptr, pkg));
}

TEST_F(ModsPage, LoadFailureHeaderRoomSummaryAndFolderUrls) {
  EXPECT_EQ(mods_load_failure_header(1), "1 mod package could not be loaded");
  EXPECT_EQ(mods_load_failure_header(3), "3 mod packages could not be loaded");

  EXPECT_EQ(mods_room_summary(model_.get()), nullptr);  // the header shows "LOBBY"
  PageFake fake(false);
  model_->mod_provider = &fake.p;
  struct Case {
    std::vector<int> enabled;
    const char *text;
  } cases[] = {{{0, 0, 0}, "Mods: vanilla match"},
               {{0, 1, 0}, "Mods: Beta"},
               {{1, 1, 1}, "Mods: Alpha +2 more"}};
  for (const Case &c : cases) {
    fake.features = {{"kv.a", "a", "Alpha"}, {"psx.feature.rewind", "b", "Beta"}, {"kv.c", "c", "Gamma"}};
    for (size_t i = 0; i < 3; ++i) fake.features[i].enabled = c.enabled[i];
    EXPECT_STREQ(mods_room_summary(model_.get()), c.text);
  }
  PageFake legacy(true);
  model_->mod_provider = &legacy.p;
  EXPECT_STREQ(mods_room_summary(model_.get()), "Mods: vanilla match");

  struct Url {
    const char *path, *url;
  } urls[] = {{"C:/Games/My Mods", "file:///C:/Games/My%20Mods"},
              {"/Users/a b", "file:///Users/a%20b"},
              // Two leading slashes name the root here, as one does.
              {"//server/x", "file:///server/x"},
              {"/m/./n/../o#1", "file:///m/o%231"},
              {"D:x", "file:///D%3Ax"}};
  for (const Url &u : urls) EXPECT_EQ(launcher_directory_path_url(u.path), u.url) << u.path;
}

TEST_F(ModsPage, OnlyWebLinksAndExistingFoldersReachTheOpener) {
  g_opened.clear();
  launcher_set_shell_opener(record_open);
  struct Case {
    const char *url;
    bool opens;
  } cases[] = {{"https://example.org/mod", true}, {"HTTP://example.org", true},
               {"javascript:alert(1)", false},    {"file:///etc/passwd", false},
               {"http:/x", false},                {"https://", false},
               {"ftp://example.org", false},      {"example.org", false}};
  for (const Case &c : cases) {
    g_opened.clear();
    EXPECT_EQ(mods_open_link(c.url), c.opens) << c.url;
    EXPECT_EQ(g_opened.size(), c.opens ? 1u : 0u) << c.url;
    if (!c.opens) {
      EXPECT_STREQ(mods_last_refused_link(), c.url);
    }
  }

  launcher_test::Scratch scratch;
  const std::string folder = (scratch.dir / "My Pack").string();
  std::filesystem::create_directories(folder);
  g_opened.clear();
  mods_open_folder(model_.get(), "Textures", folder.c_str());
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], launcher_directory_path_url(std::filesystem::absolute(folder).string()));
  EXPECT_NE(g_opened[0].find("My%20Pack"), std::string::npos);
  EXPECT_STREQ(model_->mod_message, "Textures opened.");

  g_opened.clear();
  const std::string file = scratch.file("plain.bin", "x");
  mods_open_folder(model_.get(), "Textures", (folder + "/missing").c_str());
  EXPECT_EQ(std::string(model_->mod_message).rfind("Could not open folder: ", 0), 0u) << model_->mod_message;
  mods_open_folder(model_.get(), "Textures", file.c_str());
  EXPECT_TRUE(g_opened.empty());
  EXPECT_STREQ(model_->mod_message, "Could not open folder: The selected folder does not exist.");
  mods_open_folder(model_.get(), "Textures", "");
  EXPECT_STREQ(model_->mod_message, "Could not open folder: No folder selected.");
  EXPECT_TRUE(g_opened.empty());
}

TEST_F(ModsPage, ResourceStatusColours) {
  struct Case {
    int valid, required;
    const char *status, *description, *path;
    ModStatusColor colour;
  } cases[] = {
      {1, 1, "Selected", "HD texture pack", "/p", kModStatusTexturePack},
      {1, 1, "Selected", "Disc image", "/p", kModStatusReady},
      {0, 1, "Not installed yet", "", "", kModStatusMuted},
      {0, 1, "No texture pack installed", "", "", kModStatusMuted},
      {0, 0, "Not selected", "", "", kModStatusMuted},
      {0, 0, "Selected path is missing", "", "/gone", kModStatusWarning},
      {0, 1, "Not selected", "", "", kModStatusWarning},
  };
  for (const Case &c : cases) {
    TarvicLauncherCModResource r{};
    r.valid = c.valid;
    r.required = c.required;
    put(r.status, c.status);
    put(r.file_description, c.description);
    put(r.path, c.path);
    EXPECT_EQ(mod_resource_status_color(r), c.colour) << c.status << " " << c.description;
  }
}

// A provider that fills every byte of its records and counts below zero.
struct Wild {
  static int count(void *) { return 1; }
  static int negative(void *) { return -5; }
  static int feature(void *, int, TarvicLauncherCModFeature *out) {
    std::memset(out, 'A', sizeof *out);
    out->hidden = 0;
    out->enabled = 1;
    out->has_diagnostic = 1;
    out->option_count = -3;
    out->link_count = 1000;
    out->channel = 7;
    return 1;
  }
  static int negative3(void *, const char *, const char *) { return -3; }
  static const char *long_error(void *) {
    static std::string text(400, 'E');
    return text.c_str();
  }
};

TEST_F(ModsPage, WildRecordsAreReadWithinTheirFieldsAndRefusalsFitTheLine) {
  PageFake fake(false);
  fake.p.feature_count = Wild::count;
  fake.p.feature_get = Wild::feature;
  fake.p.feature_resource_count = Wild::negative3;
  fake.p.diagnostic_count = Wild::negative3;
  fake.p.diagnostic_get = [](void *, const char *, const char *, int, TarvicLauncherCModDiagnostic *) {
    ADD_FAILURE() << "no diagnostic is read for a negative count";
    return 0;
  };
  fake.p.load_problem_count = Wild::negative;
  fake.p.load_problem_get = [](void *, int, TarvicLauncherCModDiagnostic *) {
    ADD_FAILURE() << "no load problem is read for a negative count";
    return 0;
  };
  fake.p.error = Wild::long_error;
  model_->mod_provider = &fake.p;
  const ModFeatureList list = mod_feature_list(model_.get());
  ASSERT_EQ(list.shown.size(), 1u);
  const TarvicLauncherCModFeature &f = list.shown[0].feature;
  EXPECT_EQ(std::strlen(f.id), sizeof f.id - 1);
  EXPECT_EQ(std::strlen(f.diagnostic), sizeof f.diagnostic - 1);
  EXPECT_EQ(f.option_count, 0);
  EXPECT_EQ(f.link_count, 8);
  for (int i = 0; i < 3; ++i) page(model_.get());
  EXPECT_TRUE(has_label("##enabled"));
  EXPECT_EQ(mods_room_summary(model_.get()), std::string("Mods: ") + std::string(127, 'A'));

  mod_note_error(model_.get());
  EXPECT_EQ(std::string(model_->mod_message), std::string(255, 'E'));
  fake.p.error = nullptr;
  mod_note_error(model_.get());
  EXPECT_STREQ(model_->mod_message, "The mod operation failed.");

  // Negative feature counts give an empty list and the first selection.
  fake.p.feature_count = Wild::negative;
  model_->mod_selected_feature = 9;
  EXPECT_TRUE(mod_feature_list(model_.get()).shown.empty());
  EXPECT_EQ(model_->mod_selected_feature, 0);
  page(model_.get());
  EXPECT_TRUE(has_label("Install .psxmod"));
}

TEST_F(ModsPage, InstallThroughTheButtonAndTheBrowser) {
  PageFake fake(false);
  fake.p.package_extension = ".kvmod";
  model_->mod_provider = &fake.p;
  page(model_.get());
  launcher_test::press_item(probe_, "Install .kvmod", [&] { page(model_.get()); });
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Install Mod Package");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.kvmod"}));
  builtin_picker_finish("/tmp/a.kvmod");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"install /tmp/a.kvmod"}));
  EXPECT_STREQ(model_->mod_message, "Package installed. Changes apply when you press PLAY.");
  // A cancel changes nothing.
  mods_install_package(model_.get(), nullptr);
  EXPECT_EQ(fake.calls.size(), 1u);
}

}  // namespace
