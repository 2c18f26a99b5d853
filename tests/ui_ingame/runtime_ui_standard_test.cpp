// The standard catalogue: selection by feature bits, view-mode labels,
// default bounds, extra items, and cleanup when allocations fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui_ingame/runtime_ui.h"

namespace {

std::string ids(const TarvicRuntimeUi* ui) {
  std::string s;
  for (size_t i = 0; i < ui->desc.item_count; ++i) s += std::string(i ? " " : "") + ui->desc.items[i].id;
  return s;
}

std::string sections(const TarvicRuntimeUi* ui) {
  std::string s;
  for (size_t i = 0; i < ui->section_count; ++i) s += std::string(i ? " " : "") + ui->sections[i];
  return s;
}

const TarvicRuntimeUiItem* find(const TarvicRuntimeUi* ui, const char* id) {
  for (size_t i = 0; i < ui->desc.item_count; ++i)
    if (std::strcmp(ui->desc.items[i].id, id) == 0) return &ui->desc.items[i];
  return nullptr;
}

const TarvicRuntimeUiItem kExtras[] = {
    {"extra.one", "System", "One", nullptr, TARVIC_UI_KIND_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"extra.two", "Mods", "Two", nullptr, TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
};

struct Case {
  const char* name;
  uint64_t features;
  bool extras;
  const char* ids;
  const char* sections;
};

constexpr uint64_t kAll = (1ull << 22) - 1;

const Case kCases[] = {
    {"extras_only", 0, true, "extra.one extra.two", "System Mods"},
    {"menu_backdrop_pair", 1ull << 19, false, "display.menu_dim display.menu_opacity", "Display"},
    {"extras_follow_catalogue_rows", (1ull << 12) | (1ull << 18) | (1ull << 0), true,
     "display.fullscreen system.resume system.quit extra.one extra.two", "Display System Mods"},
    {"everything", kAll, false,
     "display.fullscreen display.window_scale display.view_mode display.widescreen_hud display.menu_dim "
     "display.menu_opacity graphics.integer_scale graphics.linear_filter graphics.texture_filter "
     "graphics.fmv_filter graphics.resolution_scale graphics.color_correction graphics.lcd_ghosting audio.enabled "
     "audio.volume system.resume system.state_slot system.save_state system.load_state system.pause_in_menu "
     "system.reset system.return_to_launcher system.quit",
     "Display Graphics Audio System"},
};

class StandardMenu : public ::testing::TestWithParam<Case> {};

TEST_P(StandardMenu, SelectsCatalogueRowsInOrder) {
  TarvicRuntimeUiStandardDesc sd{};
  sd.features = GetParam().features;
  if (GetParam().extras) {
    sd.extra_items = kExtras;
    sd.extra_count = 2;
  }
  TarvicRuntimeUi* ui = tarvic_runtime_ui_create_standard(&sd);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ids(ui), GetParam().ids);
  EXPECT_EQ(sections(ui), GetParam().sections);
  EXPECT_EQ(ui->owned_items, ui->desc.items);
  // Extra rows in a catalogue section come after the catalogue's rows.
  if (find(ui, "extra.one") && find(ui, "system.quit")) {
    tarvic_runtime_ui_open_section(ui, "System");
    size_t n = tarvic_runtime_ui_page_entry_count(ui);
    EXPECT_STREQ(tarvic_runtime_ui_page_entry(ui, n - 1, nullptr, 0)->id, "extra.one");
  }
  tarvic_runtime_ui_destroy(ui);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, StandardMenu, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StandardMenuItems, ViewModesAndBounds) {
  struct {
    int32_t modes;
    std::vector<std::string> labels;
    std::vector<int> values;
  } cases[] = {{0, {"Native"}, {0}},
               {2, {"Native", "16:9 fixed"}, {0, 1}},
               {4, {"Native", "Adaptive"}, {0, 2}},
               {6, {"Native", "16:9 fixed", "Adaptive"}, {0, 1, 2}}};
  for (auto& c : cases) {
    TarvicRuntimeUiStandardDesc sd{};
    sd.features = kAll;
    sd.view_modes = c.modes;
    TarvicRuntimeUi* ui = tarvic_runtime_ui_create_standard(&sd);
    ASSERT_NE(ui, nullptr);
    const TarvicRuntimeUiItem* v = find(ui, "display.view_mode");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->label_count, c.labels.size()) << c.modes;
    for (size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(v->labels[i], c.labels[i]);
      EXPECT_EQ(v->values[i], c.values[i]);
    }
    EXPECT_EQ(find(ui, "display.window_scale")->max, 8);
    EXPECT_EQ(find(ui, "graphics.resolution_scale")->max, 8);
    EXPECT_EQ(find(ui, "system.state_slot")->min, 1);
    EXPECT_EQ(find(ui, "system.state_slot")->max, 10);
    EXPECT_EQ(find(ui, "audio.volume")->step, 5);
    EXPECT_EQ(find(ui, "graphics.fmv_filter")->label_count, 4u);
    tarvic_runtime_ui_destroy(ui);
  }
  TarvicRuntimeUiStandardDesc sd{};
  sd.features = kAll;
  sd.window_scale_max = 3;
  sd.state_slot_max = 4;
  sd.resolution_scale_max = 16;
  sd.view_mode_labels[1] = "Wide";
  sd.view_modes = 2;
  TarvicRuntimeUi* ui = tarvic_runtime_ui_create_standard(&sd);
  EXPECT_EQ(find(ui, "display.window_scale")->max, 3);
  EXPECT_EQ(find(ui, "system.state_slot")->max, 4);
  EXPECT_EQ(find(ui, "graphics.resolution_scale")->max, 16);
  EXPECT_STREQ(find(ui, "display.view_mode")->labels[1], "Wide");
  tarvic_runtime_ui_destroy(ui);
}

TEST(StandardMenuItems, RefusesEmptySelection) {
  EXPECT_EQ(tarvic_runtime_ui_create_standard(nullptr), nullptr);
  TarvicRuntimeUiStandardDesc sd{};
  EXPECT_EQ(tarvic_runtime_ui_create_standard(&sd), nullptr);
  sd.extra_items = kExtras;  // a count of 0 still selects nothing
  EXPECT_EQ(tarvic_runtime_ui_create_standard(&sd), nullptr);
}

// Fails each allocation in turn; every failure must give null (the sanitizer
// build reports anything left behind), and a section name that cannot be
// copied is only dropped (and retried at the section's next item).
TEST(StandardMenuItems, EachFailedAllocationGivesNullOrDropsASection) {
  namespace ru = KelvantorV4::runtime_ui;
  TarvicRuntimeUiStandardDesc sd{};
  sd.features = kAll;
  sd.view_modes = 6;
  sd.extra_items = kExtras;
  sd.extra_count = 2;
  ru::set_alloc_failure(0);
  TarvicRuntimeUi* whole = tarvic_runtime_ui_create_standard(&sd);
  int total = ru::alloc_count();
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(whole->section_count, 5u);
  tarvic_runtime_ui_destroy(whole);
  ASSERT_EQ(total, 4 + 2 + 5);  // items, confirmations, labels, values; object, sections; names
  for (int nth = 1; nth <= total; ++nth) {
    ru::set_alloc_failure(nth);
    TarvicRuntimeUi* ui = tarvic_runtime_ui_create_standard(&sd);
    if (nth <= 6) {
      EXPECT_EQ(ui, nullptr) << nth;
    } else {
      ASSERT_NE(ui, nullptr) << nth;
      // A name whose copy fails is copied again at its section's next item;
      // only Mods, named by one item, is lost.
      EXPECT_EQ(sections(ui), nth == total ? "Display Graphics Audio System" : "Display Graphics Audio System Mods")
          << nth;
    }
    tarvic_runtime_ui_destroy(ui);
  }
  ru::set_alloc_failure(0);
}

}  // namespace
