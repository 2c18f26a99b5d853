// The memory-card panel in process (tab labels and counts, the block strip,
// the narrow and wide layouts at 479 and 480 px, the shown name, a removed
// card dimmed with working buttons, "New" through the built-in browser), and
// the blank card the panel creates, mounted by the memory-card device and
// read frame by frame by a guest program over the card port.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_save_panel.h"
#include "launcher/memcard_format.h"
#include "gui_probe.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"
#include "start_from_files.h"
#include "support/guest_machine.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::init_model;
using launcher_test::Model;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::Scratch;

uint32_t rgb(ImU32 c) { return c & 0x00FFFFFFu; }
uint32_t alpha(ImU32 c) { return c >> 24; }

class SavePanel : public launcher_test::PanelPage {
 protected:
  void SetUp() override {
    PanelPage::SetUp();
    model_->memcard_inspected[0] = 1;
    model_->memcard_used_mask[0] = 0x4003;  // blocks 1, 2 and 15
    std::snprintf(model_->settings.memcard_path[0], 512, "%s", "/cards/main.mcd");
    // The desktop dialog fails, so every pick goes to the built-in browser.
    launcher_set_process_runner(launcher_test::dialog_cannot_start);
  }
  void TearDown() override {
    launcher_set_process_runner(nullptr);
    g_picker = BuiltinPickerState{};
    PanelPage::TearDown();
  }
  // One frame of the panel in a host window whose content is `width` wide;
  // the texts it rendered.
  std::string frame(float width = 700.0f) {
    return host_frame(ImVec2(1400, 900), ImVec2(width, 900), false, [&] { panel_save_draw(model_.get(), &theme_); });
  }
  // The content width the card child gets from a host of `width`.
  float card_width(float width) {
    frame(width);
    ImGuiWindow *w = window("mcp");
    return w ? w->ContentRegionRect.GetWidth() : -1.0f;
  }
  // Where the "Enabled" box starts, from the card child's content's left.
  float enabled_offset() {
    const launcher_test::Probe::Item *box = probe_.find("Enabled");
    ImGuiWindow *w = window("mcp");
    return box && w ? box->bb.Min.x - w->ContentRegionRect.Min.x : -1.0f;
  }
  void click(const std::string &label, float width = 700.0f) {
    frame(width);
    frame(width);  // the auto-sized children settle on the second frame
    launcher_test::press_item(probe_, label, [&] { frame(width); });
  }
};

using launcher_test::has;

TEST_F(SavePanel, TabsAndRowCountUsedBlocksAndTheTabSwitchesTheCard) {
  const std::string log = frame();
  EXPECT_TRUE(has(log, "Card 1 \xC2\xB7 3/15")) << log;
  EXPECT_TRUE(has(log, "Card 2 \xC2\xB7 0/15")) << log;
  EXPECT_TRUE(has(log, "main.mcd")) << log;
  EXPECT_TRUE(has(log, "3 / 15")) << log;
  model_->settings.memcard_path[1][0] = '\0';
  launcher_model_set_card_tab(model_.get(), 1);
  const std::string second = frame();
  EXPECT_TRUE(has(second, "Memory Card 2")) << "an empty path names the slot: " << second;
  EXPECT_TRUE(has(second, "0 / 15")) << second;
  EXPECT_FALSE(has(second, "main.mcd"));
}

TEST(SavePanelNames, TheLastPartOfThePathOrTheSlotsName) {
  struct Case {
    const char *path;
    int slot;
    const char *want;
  } cases[] = {{"/a/b/card.mcd", 0, "card.mcd"}, {"C:\\cards\\x.mcr", 1, "x.mcr"}, {"plain.mc", 0, "plain.mc"},
               {"", 1, "Memory Card 2"},          {nullptr, 0, "Memory Card 1"},   {"/cards/", 0, "Memory Card 1"}};
  for (const Case &c : cases) {
    char out[40];
    memcard_display_name(c.path, c.slot, out, sizeof out);
    EXPECT_STREQ(out, c.want) << (c.path ? c.path : "(null)");
  }
  char out[40];
  memcard_display_name(("/x/" + std::string(60, 'n')).c_str(), 0, out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(39, 'n')) << "at most 39 bytes";
}

TEST_F(SavePanel, TheStripFillsTheUsedBlocksInTheAccentColour) {
  probe_.items.clear();
  ImGui::GetIO().DisplaySize = ImVec2(1400, 900);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 200));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::PopStyleVar();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  memcard_block_strip(theme_, 0x4003);
  const float bottom = ImGui::GetCursorScreenPos().y;
  ImGui::End();
  ImGui::Render();
  const float s = 18.0f;  // (600 - 56) / 15 is above 18
  EXPECT_GE(bottom - at.y, s) << "the strip reserves its height";
  const ImU32 accent = th_u32(theme_, kThAccent), control = th_u32(theme_, kThControl);
  ImGuiWindow *w = window("strip");
  ASSERT_NE(w, nullptr);
  std::vector<int> filled(15, -1);
  for (int i = 0; i < 15; ++i) {
    // A filled square's vertices lie on its outline (the fill is a fan), so
    // its box with a pixel of room; the gap of 4 keeps the neighbours out.
    const ImRect inner(at.x + i * (s + 4) - 1, at.y - 1, at.x + i * (s + 4) + s + 1, at.y + s + 1);
    int acc = 0, ctl = 0;
    for (const ImDrawVert &v : w->DrawList->VtxBuffer) {
      if (!inner.Contains(v.pos)) continue;
      acc += rgb(v.col) == rgb(accent);
      ctl += rgb(v.col) == rgb(control);
    }
    filled[i] = acc > 0 ? 1 : ctl > 0 ? 0 : -1;
  }
  std::vector<int> want(15, 0);
  want[0] = want[1] = want[14] = 1;
  EXPECT_EQ(filled, want);
}

TEST_F(SavePanel, BelowFourHundredEightyTheCardUsesTheNarrowLayout) {
  // The card child's content width for a host width, to land on 479 and 480.
  const float host = 800.0f, inner = card_width(host);
  ASSERT_GT(inner, 0.0f);
  const float frame_to_card = host - inner;
  struct Case {
    float card;
    float enabled_x;  // picture 97.46 wide, then 14 px (narrow) or 18 px (wide)
  } cases[] = {{479.0f, 97.4634f + 14.0f}, {480.0f, 97.4634f + 18.0f}, {300.0f, 97.4634f + 14.0f},
               {700.0f, 97.4634f + 18.0f}};
  for (const Case &c : cases) {
    ASSERT_FLOAT_EQ(card_width(c.card + frame_to_card), c.card);
    EXPECT_NEAR(enabled_offset(), c.enabled_x, 0.01f) << c.card;
  }
}

TEST_F(SavePanel, ARemovedCardIsDimmedAndItsButtonsStillWork) {
  const ImU32 accent = th_u32(theme_, kThAccent);
  const auto accent_alphas = [&] {
    std::vector<uint32_t> out;
    for (const ImDrawVert &v : window("mcp")->DrawList->VtxBuffer)
      if (rgb(v.col) == rgb(accent) && alpha(v.col) > 0) out.push_back(alpha(v.col));
    return out;
  };
  frame();
  std::vector<uint32_t> shown = accent_alphas();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(*std::max_element(shown.begin(), shown.end()), alpha(accent));
  click("Enabled");
  EXPECT_EQ(model_->settings.memcard_enabled[0], 0) << "the box removes the card";
  frame();
  const std::vector<uint32_t> dimmed = accent_alphas();
  ASSERT_FALSE(dimmed.empty()) << "the strip's used blocks";
  for (uint32_t a : dimmed) EXPECT_NEAR(double(a), alpha(accent) * 0.4, 1.5) << "0.4 of the normal opacity";
  // The name is muted now, and New still opens the save browser.
  click("New");
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 1);
  EXPECT_STREQ(g_picker.title, "Create new memory card");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc"}));
  g_picker = BuiltinPickerState{};
  click("Browse");
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 0);
  EXPECT_STREQ(g_picker.title, "Select memory card image");
}

TEST_F(SavePanel, NewThroughTheBuiltInBrowserCreatesTheCardAndTheSlotTakesIt) {
  Scratch d;
  click("New");
  ASSERT_TRUE(g_picker.open);
  copy_str(g_picker.folder, sizeof g_picker.folder, d.dir.c_str());
  builtin_picker_set_file("fresh.mcd");
  ASSERT_TRUE(builtin_picker_confirm());
  const std::string card = (d.dir / "fresh.mcd").string();
  EXPECT_STREQ(model_->settings.memcard_path[0], card.c_str());
  EXPECT_EQ(model_->memcard_fresh[0], 1);
  EXPECT_EQ(fs::file_size(card), 131072u);
  std::vector<uint8_t> blank(TARVICUI_MEMCARD_SIZE);
  tarvicui_memcard_blank_image(blank.data());
  const std::string bytes = launcher_test::start_files::slurp(card);
  EXPECT_EQ(std::memcmp(bytes.data(), blank.data(), blank.size()), 0);
  EXPECT_TRUE(has(frame(), "fresh.mcd"));

  // The same name again, past the browser's Overwrite: refused, shown, kept.
  launcher_test::start_files::put(card, "precious");
  model_->settings.memcard_path[0][0] = '\0';
  click("New");
  copy_str(g_picker.folder, sizeof g_picker.folder, d.dir.c_str());
  builtin_picker_set_file("fresh.mcd");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_STREQ(model_->settings.memcard_path[0], "");
  EXPECT_EQ(launcher_test::start_files::slurp(card), "precious");
  EXPECT_TRUE(has(frame(), "A file of that name exists already; the card was not created."));
}

// --- The blank card in the memory-card device ---

class BlankCardGuest : public kelvantor::test::GuestMachineTest {
 protected:
  void TearDown() override {
    memcard_init_slots(nullptr, nullptr);
    GuestMachineTest::TearDown();
  }
  Scratch dir_;
};

TEST_F(BlankCardGuest, TheHeaderAndFifteenFreeDirectoryFramesReadOverTheCardPort) {
  const std::string card = (dir_.dir / "card1.mcd").string();
  ASSERT_EQ(tarvicui_memcard_format_file(card.c_str()), 0);
  memcard_set_file_ops(nullptr);
  memcard_init(dir_.dir.c_str());
  ASSERT_TRUE(memcard_is_present(0));
  sio_init();
  const auto box = run_program("card_frames", 60'000'000);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->status, 0u) << "the card did not answer";
  ASSERT_EQ(box->results.size(), 16u);
  // Data byte 0, data byte 8, the end byte "G", every check good.
  EXPECT_EQ(box->results[0], 0x07470000u | 0x4Du) << std::hex << box->results[0];
  for (int f = 1; f < 16; ++f) EXPECT_EQ(box->results[f], 0x0747FFA0u) << "frame " << f << std::hex << " " << box->results[f];
  // Reading changed nothing in the file.
  std::vector<uint8_t> blank(TARVICUI_MEMCARD_SIZE);
  tarvicui_memcard_blank_image(blank.data());
  const std::string bytes = launcher_test::start_files::slurp(card);
  ASSERT_EQ(bytes.size(), blank.size());
  EXPECT_EQ(std::memcmp(bytes.data(), blank.data(), blank.size()), 0);
}

}  // namespace
