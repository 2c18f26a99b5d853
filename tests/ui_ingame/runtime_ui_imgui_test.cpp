// The runtime menu's GUI renderer in a headless Dear ImGui context (font
// atlas built, frames begun and ended without a backend): what is drawn for
// open and closed menus, window sizes read back by window name, the two
// layouts' metrics, pointer input fed across frames (item rectangles come
// from the item hooks' probe), the text field, and the status countdown
// with uneven frame times.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ui_ingame/runtime_ui.h"
#include "ui_ingame/runtime_ui_imgui.h"

namespace {

namespace rui = KelvantorV4::runtime_ui_imgui;

// Item rectangles of the last frame, in submission order.
struct Probe {
  struct Item {
    ImGuiID id;
    ImRect bb;
    std::string label;
  };
  std::vector<Item> items;
  std::map<ImGuiID, size_t> by_id;

  static void add(void *user, ImGuiContext *, uint32_t id, float x0, float y0, float x1, float y1) {
    Probe &p = *static_cast<Probe *>(user);
    p.by_id[id] = p.items.size();
    p.items.push_back({id, ImRect(x0, y0, x1, y1), ""});
  }
  static void info(void *user, ImGuiContext *, uint32_t id, const char *label, int) {
    Probe &p = *static_cast<Probe *>(user);
    auto it = p.by_id.find(id);
    if (it != p.by_id.end() && label) p.items[it->second].label = label;
  }
  // The n-th item (0-based) with that label, or null.
  const Item *find(const std::string &label, int n = 0) const {
    for (const Item &i : items)
      if (i.label == label && n-- == 0) return &i;
    return nullptr;
  }
  int count(const std::string &label) const {
    int n = 0;
    for (const Item &i : items) n += i.label == label ? 1 : 0;
    return n;
  }
};

struct Model {
  std::map<std::string, int> values{{"t.toggle", 0}, {"t.int", 4}, {"t.choice", 20}, {"t.deep", 0},
                                     {"t.sys", 0},   {"input.gyro_sensitivity", 150}};
  std::string text;
  std::vector<std::string> calls;
};

int m_get(void *user, const TarvicRuntimeUiItem *item, int *out) {
  auto &v = static_cast<Model *>(user)->values;
  auto it = v.find(item->id);
  if (it == v.end()) return 0;
  *out = it->second;
  return 1;
}
int m_set(void *user, const TarvicRuntimeUiItem *item, int value) {
  Model &m = *static_cast<Model *>(user);
  m.calls.push_back(std::string("set ") + item->id + " " + std::to_string(value));
  m.values[item->id] = value;
  return 1;
}
int m_action(void *user, const TarvicRuntimeUiItem *item) {
  static_cast<Model *>(user)->calls.push_back(std::string("action ") + item->id);
  return 1;
}
int m_enabled(void *, const TarvicRuntimeUiItem *item) { return std::strcmp(item->id, "t.off") != 0; }
int m_text_get(void *user, const TarvicRuntimeUiItem *, char *buf, size_t cap) {
  std::snprintf(buf, cap, "%s", static_cast<Model *>(user)->text.c_str());
  return 1;
}
int m_text_set(void *user, const TarvicRuntimeUiItem *, const char *text) {
  Model &m = *static_cast<Model *>(user);
  m.calls.push_back(std::string("text ") + text);
  m.text = text;
  return 1;
}

const char *const kLabels[] = {"Low", "Mid", "High"};
const int32_t kValues[] = {10, 20, 30};

const TarvicRuntimeUiItem kItems[] = {
    {"t.toggle", "Display", "Toggle", nullptr, TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"t.int", "Display", "Number", "Steps by one.", TARVIC_UI_KIND_INT, 0, 10, 1, nullptr, 0, nullptr},
    {"t.text", "Display", "Name", nullptr, TARVIC_UI_KIND_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"t.action", "Display", "Run", nullptr, TARVIC_UI_KIND_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"t.fail", "Display", "Broken", nullptr, TARVIC_UI_KIND_INT, 0, 10, 1, nullptr, 0, nullptr},
    {"t.deep", "Display/Sub", "Deep", nullptr, TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"t.choice", "Display/Sub/Deeper", "Choice", nullptr, TARVIC_UI_KIND_CHOICE, 0, 2, 1, kLabels, 3, kValues},
    {"t.sys", "System", "System thing", nullptr, TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"t.off", "System", "Disabled", nullptr, TARVIC_UI_KIND_INT, 0, 10, 1, nullptr, 0, nullptr},
    {"input.gyro_sensitivity", "Input", "Gyro", nullptr, TARVIC_UI_KIND_INT, 0, 300, 5, nullptr, 0, nullptr},
};

class RuntimeUiImgui : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    io.DeltaTime = 1.f / 60.f;
    ctx_->TestEngineHookItems = true;
    hooks_.user = &probe_;
    hooks_.item_add = Probe::add;
    hooks_.item_info = Probe::info;
    old_ = rui::set_item_probe(&hooks_);
    make(0);
    display(1280, 720);
  }
  void TearDown() override {
    rui::set_item_probe(old_);
    tarvic_runtime_ui_destroy(ui_);
    ImGui::DestroyContext(ctx_);
  }
  void make(uint32_t layout) {
    tarvic_runtime_ui_destroy(ui_);
    TarvicRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = "Mounted: Disc 1";
    d.items = kItems;
    d.item_count = sizeof kItems / sizeof kItems[0];
    d.user = &model_;
    d.get = m_get;
    d.set = m_set;
    d.action = m_action;
    d.enabled = m_enabled;
    d.text_get = m_text_get;
    d.text_set = m_text_set;
    d.platform = "psx";
    d.accept_hint = "Enter / Cross";
    d.back_hint = "Esc / Circle";
    d.layout_flags = layout;
    ui_ = tarvic_runtime_ui_create(&d);
    ASSERT_NE(ui_, nullptr);
  }
  void display(float w, float h) { ImGui::GetIO().DisplaySize = ImVec2(w, h); }
  void frame(float dt = 1.f / 60.f) {
    probe_.items.clear();
    probe_.by_id.clear();
    ImGui::GetIO().DeltaTime = dt;
    ImGui::NewFrame();
    tarvic_runtime_ui_render_imgui(ui_);
    ImGui::Render();
  }
  ImGuiWindow *window(const char *part) {
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && std::strstr(w->Name, part)) return w;
    return nullptr;
  }
  void click(const Probe::Item *item) {
    ASSERT_NE(item, nullptr);
    const ImVec2 at = item->bb.GetCenter();
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    frame();
    io.AddMouseButtonEvent(0, true);
    frame();
    io.AddMouseButtonEvent(0, false);
    frame();
    io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
  }
  void hover(const Probe::Item *item) {
    ASSERT_NE(item, nullptr);
    const ImVec2 at = item->bb.GetCenter();
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    frame();
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
  }
  void key(ImGuiKey k) {
    ImGuiIO &io = ImGui::GetIO();
    io.AddKeyEvent(k, true);
    frame();
    io.AddKeyEvent(k, false);
    frame();
  }
  const TarvicRuntimeUiItem *item(const char *id) {
    for (const TarvicRuntimeUiItem &i : kItems)
      if (std::strcmp(i.id, id) == 0) return &i;
    return nullptr;
  }
  // Opens the menu on a section's page with a row highlighted.
  void page(const char *section, size_t row) {
    tarvic_runtime_ui_open(ui_);
    ASSERT_EQ(tarvic_runtime_ui_open_section(ui_, section), 1);
    ui_->row = row;
  }

  ImGuiContext *ctx_ = nullptr;
  TarvicRuntimeUi *ui_ = nullptr;
  Model model_;
  Probe probe_;
  rui::ItemProbe hooks_;
  const rui::ItemProbe *old_ = nullptr;
};

TEST_F(RuntimeUiImgui, ClosedMenuDrawsOnlyItsToast) {
  frame();
  EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0) << "closed, no toast: nothing";
  EXPECT_EQ(window("##tarvic-runtime-ui"), nullptr);
  tarvic_runtime_ui_set_toast(ui_, "Saved", "Slot 3");
  frame();
  frame();
  ImGuiWindow *toast = window("##tarvic-runtime-ui-toast");
  ASSERT_NE(toast, nullptr);
  int active = 0;
  for (ImGuiWindow *w : ctx_->Windows) active += w->Active && !w->IsFallbackWindow ? 1 : 0;
  EXPECT_EQ(active, 1);
  // Anchored by its top centre at (display width / 2, window padding).
  EXPECT_NEAR(toast->Pos.x + toast->Size.x * 0.5f, 640.f, 1.f);
  EXPECT_NEAR(toast->Pos.y, 24.f, 0.5f);
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
}

TEST_F(RuntimeUiImgui, NullMenuNoContextAndEmptyDisplayDrawNothing) {
  tarvic_runtime_ui_render_imgui(nullptr);  // no frame open: must not touch the GUI
  ImGuiContext *keep = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(nullptr);
  tarvic_runtime_ui_render_imgui(ui_);
  ImGui::SetCurrentContext(keep);
  tarvic_runtime_ui_open(ui_);
  for (ImVec2 size : {ImVec2(0, 720), ImVec2(1280, 0)}) {
    display(size.x, size.y);
    frame();
    EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0) << size.x << "x" << size.y;
  }
}

TEST_F(RuntimeUiImgui, WindowSizeAndPanesFollowTheDisplay) {
  struct Case {
    uint32_t layout;
    float w, h, win_w, win_h;
    bool two_panes;
  } cases[] = {
      {0, 1280, 720, 1040, 672, true},
      {0, 600, 480, 552, 432, false},
      {0, 1920, 1080, 1040, 680, true},
      {1, 1920, 1080, 1866, 1026, true},
      {1, 800, 600, 760, 560, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " layout " + std::to_string(c.layout));
    make(c.layout);
    tarvic_runtime_ui_open(ui_);
    display(c.w, c.h);
    frame();
    frame();
    ImGuiWindow *w = window("##tarvic-runtime-ui");
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->Size.x, c.win_w, 0.5f);
    EXPECT_NEAR(w->Size.y, c.win_h, 0.5f);
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2, c.w / 2, 0.5f) << "centred";
    EXPECT_NEAR(w->Pos.y + w->Size.y / 2, c.h / 2, 0.5f);
    EXPECT_EQ(window("##sections") != nullptr, c.two_panes);
    EXPECT_EQ(window("##items") != nullptr, c.two_panes);
    EXPECT_EQ(window("##content") != nullptr, !c.two_panes);
    EXPECT_NE(window("##footer"), nullptr);
    EXPECT_NE(probe_.find("Resume"), nullptr);
    const rui::LayoutMetrics m = rui::layout_metrics(ui_, c.w, c.h, 13.f);
    EXPECT_NEAR(m.window_w, c.win_w, 0.5f);
    EXPECT_EQ(m.two_panes, c.two_panes);
  }
}

TEST_F(RuntimeUiImgui, ScreenFillingMetrics) {
  make(1);
  rui::LayoutMetrics m = rui::layout_metrics(ui_, 1920, 1080, 13.f);
  const float k = 92.f / 44.f;  // 0.085 x 1080 = 91.8, clamped up to 92
  EXPECT_NEAR(m.k, k, 1e-4);
  EXPECT_NEAR(m.item_spacing, 8 * k, 1e-3);
  EXPECT_NEAR(m.inner_padding, 16 * k, 1e-3);
  EXPECT_NEAR(m.window_padding, 24 * k, 1e-3);
  EXPECT_NEAR(m.rounding, 6 * k, 1e-3);
  EXPECT_NEAR(m.window_rounding, 14 * k, 1e-3);
  EXPECT_NEAR(m.row_height, 92.f, 1e-3);
  EXPECT_NEAR(m.margin, 27.f, 1e-3);
  EXPECT_NEAR(m.scrollbar, 1.5f * 24 * k, 1e-3);
  EXPECT_NEAR(m.font_scale, 0.036f * 1080 / 13.f, 1e-3);
  // Large displays cap k at 124 / 44 and the font at 48 pixels; small ones
  // keep a 20-pixel margin, 30-pixel scrollbars and never shrink the font.
  m = rui::layout_metrics(ui_, 3840, 2160, 13.f);
  EXPECT_NEAR(m.k, 124.f / 44.f, 1e-4);
  EXPECT_NEAR(m.font_scale, 48.f / 13.f, 1e-3);
  m = rui::layout_metrics(ui_, 400, 300, 40.f);
  EXPECT_NEAR(m.margin, 20.f, 1e-3);
  EXPECT_NEAR(m.font_scale, 1.f, 1e-4);
  EXPECT_NEAR(m.scrollbar, 1.5f * 24 * 92.f / 44.f, 1e-3);
  // Compact: the theme's metrics unchanged.
  make(0);
  m = rui::layout_metrics(ui_, 1920, 1080, 13.f);
  EXPECT_FLOAT_EQ(m.k, 1.f);
  EXPECT_FLOAT_EQ(m.row_height, 44.f);
  EXPECT_FLOAT_EQ(m.margin, 24.f);
  EXPECT_FLOAT_EQ(m.scrollbar, 0.f);
  EXPECT_FLOAT_EQ(m.font_scale, 1.f);

  // Drawn: the sections pane width, the stepper and Resume sizes.
  make(1);
  display(1920, 1080);
  page("Display", 1);
  frame();
  frame();
  ImGuiWindow *sections = window("##sections");
  ASSERT_NE(sections, nullptr);
  EXPECT_NEAR(sections->Size.x, 0.2f * 1866.f, 0.5f);
  ImGuiWindow *root = window("##tarvic-runtime-ui");
  ASSERT_NE(root, nullptr);
  EXPECT_NEAR(root->FontWindowScale, 0.036f * 1080 / 13.f, 1e-3);
  const Probe::Item *minus = probe_.find("-");
  ASSERT_NE(minus, nullptr);
  EXPECT_NEAR(minus->bb.GetWidth(), std::max(76.f, 0.9f * 92.f), 0.5f);
  const Probe::Item *resume = probe_.find("Resume");
  ASSERT_NE(resume, nullptr);
  EXPECT_NEAR(resume->bb.GetWidth(), 320.f, 0.5f);
  EXPECT_GE(resume->bb.GetHeight(), 0.82f * 92.f - 0.5f);
}

TEST_F(RuntimeUiImgui, BackdropDimsTheWholeDisplay) {
  tarvic_runtime_ui_open(ui_);
  frame();
  ImDrawList *bg = ImGui::GetBackgroundDrawList();
  ASSERT_GE(bg->VtxBuffer.Size, 4);
  const ImU32 col = bg->VtxBuffer[0].col;
  EXPECT_EQ((col >> IM_COL32_A_SHIFT) & 0xff, 150u);
  EXPECT_EQ(col & 0x00ffffffu, 0u);
  float max_x = 0, max_y = 0;
  for (const ImDrawVert &v : bg->VtxBuffer) {
    max_x = std::max(max_x, v.pos.x);
    max_y = std::max(max_y, v.pos.y);
  }
  EXPECT_NEAR(max_x, 1280.f, 0.5f);
  EXPECT_NEAR(max_y, 720.f, 0.5f);
}

TEST_F(RuntimeUiImgui, ValueTexts) {
  struct Case {
    const char *id;
    int value;  // -1: leave the model's
    const char *text;
  } cases[] = {
      {"t.toggle", 1, "On"},         {"t.toggle", 0, "Off"},      {"t.int", 7, "7"},
      {"t.choice", 30, "High"},      {"t.choice", 25, "Unavailable"},
      {"t.action", -1, "OPEN"},      {"t.fail", -1, "Unavailable"},
      {"input.gyro_sensitivity", 150, "1.50x"},                   {"input.gyro_sensitivity", 5, "0.05x"},
      {"t.text", -1, "(not set)"},
  };
  for (const Case &c : cases) {
    if (c.value >= 0) model_.values[c.id] = c.value;
    char out[128];
    rui::value_text(ui_, item(c.id), out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.id << " " << c.value;
  }
  model_.text = "Kel";
  char out[128];
  rui::value_text(ui_, item("t.text"), out, sizeof out);
  EXPECT_STREQ(out, "Kel");
}

TEST_F(RuntimeUiImgui, SinglePaneBackLeavesFolderThenSection) {
  display(600, 900);
  tarvic_runtime_ui_open(ui_);
  frame();
  // Sections list: clicking one enters it for good.
  click(probe_.find("Display"));
  EXPECT_EQ(ui_->in_section, 1u);
  frame();
  // The folder entry, then the nested one.
  click(probe_.find("Sub  >"));
  EXPECT_STREQ(ui_->folder, "Sub");
  frame();
  click(probe_.find("Deeper  >"));
  EXPECT_STREQ(ui_->folder, "Sub/Deeper");
  frame();
  click(probe_.find("< Back"));
  EXPECT_STREQ(ui_->folder, "Sub");
  EXPECT_EQ(ui_->in_section, 1u);
  frame();
  click(probe_.find("< Back"));
  EXPECT_STREQ(ui_->folder, "");
  EXPECT_EQ(ui_->in_section, 1u);
  frame();
  click(probe_.find("< Back"));
  EXPECT_EQ(ui_->in_section, 0u) << "at a section's root Back returns to the sections";
  EXPECT_TRUE(tarvic_runtime_ui_is_open(ui_));
}

TEST_F(RuntimeUiImgui, TwoPaneSectionsFollowTheHoverWithoutEnteringThePage) {
  tarvic_runtime_ui_open(ui_);
  frame();
  ASSERT_EQ(ui_->section, 0u);
  hover(probe_.find("System"));
  EXPECT_EQ(ui_->section, 1u);
  EXPECT_EQ(ui_->in_section, 0u);
  frame();
  EXPECT_NE(probe_.find("##setting"), nullptr) << "the System page shows beside the list";
  click(probe_.find("Input"));
  EXPECT_EQ(ui_->section, 2u);
  EXPECT_EQ(ui_->in_section, 0u) << "two panes: a click only picks the section";
  // A folder "< Back" shows only inside a folder.
  page("Display", 0);
  frame();
  EXPECT_EQ(probe_.find("< Back"), nullptr);
  click(probe_.find("Sub  >"));
  EXPECT_STREQ(ui_->folder, "Sub");
  frame();
  click(probe_.find("< Back"));
  EXPECT_STREQ(ui_->folder, "");
  EXPECT_EQ(ui_->in_section, 1u);
}

TEST_F(RuntimeUiImgui, IntegerRowsStepOnlyThroughTheirButtons) {
  page("Display", 0);
  frame();
  // Rows in page order: toggle, int, text, action, failing int.
  ASSERT_EQ(probe_.count("##setting"), 5);
  const Probe::Item *row = probe_.find("##setting", 1);
  const Probe::Item *minus = probe_.find("-");
  const Probe::Item *plus = probe_.find("+");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(minus, nullptr);
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(probe_.count("-"), 2) << "both enabled integer rows have steppers";
  // Right-aligned one item spacing before the row's edge, centred, 6 apart.
  // (A selectable's rectangle reaches half an item spacing past its row.)
  EXPECT_NEAR(plus->bb.Max.x, row->bb.Max.x - 4.f - 8.f, 0.5f);
  EXPECT_NEAR(plus->bb.Min.x - minus->bb.Max.x, 6.f, 0.5f);
  EXPECT_NEAR(plus->bb.GetWidth(), 38.f, 0.5f);
  EXPECT_NEAR(plus->bb.GetCenter().y, row->bb.GetCenter().y, 0.5f);

  // Clicking the row selects it but changes nothing.
  click(row);
  EXPECT_EQ(ui_->row, 1u);
  EXPECT_EQ(model_.values["t.int"], 4);
  EXPECT_TRUE(model_.calls.empty());
  frame();
  click(probe_.find("+"));
  EXPECT_EQ(model_.values["t.int"], 5);
  frame();
  click(probe_.find("-"));
  click(probe_.find("-"));
  EXPECT_EQ(model_.values["t.int"], 3);
  EXPECT_STREQ(ui_->status_text, "Saved");
}

TEST_F(RuntimeUiImgui, ClicksActivateTogglesAndActions) {
  page("Display", 1);
  frame();
  click(probe_.find("##setting", 0));
  EXPECT_EQ(model_.values["t.toggle"], 1);
  EXPECT_EQ(ui_->row, 0u);
  frame();
  click(probe_.find("##setting", 3));
  ASSERT_EQ(model_.calls.size(), 2u);
  EXPECT_EQ(model_.calls[1], "action t.action");
  EXPECT_STREQ(ui_->status_text, "Done");
  // Hovering a row selects it.
  frame();
  hover(probe_.find("##setting", 4));
  EXPECT_EQ(ui_->row, 4u);
}

TEST_F(RuntimeUiImgui, DisabledRowsIgnoreClicks) {
  page("System", 0);
  frame();
  ASSERT_EQ(probe_.count("##setting"), 2);
  EXPECT_EQ(probe_.count("-"), 0) << "no steppers on a disabled integer";
  click(probe_.find("##setting", 1));
  EXPECT_EQ(ui_->row, 0u);
  EXPECT_TRUE(model_.calls.empty());
}

TEST_F(RuntimeUiImgui, TextFieldEditsInItsOwnBox) {
  model_.text = "Kel";
  page("Display", 2);
  frame();
  EXPECT_EQ(probe_.find("##edit"), nullptr);
  tarvic_runtime_ui_handle_input(ui_, TARVIC_UI_INPUT_ACCEPT, 1, 0);
  ASSERT_EQ(ui_->text_editing, 1);
  frame();
  frame();
  const Probe::Item *edit = probe_.find("##edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(ImGui::GetActiveID(), edit->id) << "the box takes the keyboard";
  ImGuiInputTextState *state = ImGui::GetInputTextState(edit->id);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->HasSelection()) << "the current text is selected";
  EXPECT_EQ(state->GetSelectionEnd() - state->GetSelectionStart(), 3);
  EXPECT_NEAR(edit->bb.GetWidth(), 200.f, 0.5f);
  // Escape ends editing without storing (once the focus request settled).
  frame();
  frame();
  ASSERT_EQ(ImGui::GetActiveID(), edit->id);
  key(ImGuiKey_Escape);
  EXPECT_EQ(ui_->text_editing, 0);
  EXPECT_EQ(model_.text, "Kel");
  EXPECT_TRUE(model_.calls.empty());
  // Typing and Enter commit the text.
  tarvic_runtime_ui_handle_input(ui_, TARVIC_UI_INPUT_ACCEPT, 1, 0);
  for (int i = 0; i < 4; ++i) frame();
  ImGui::GetIO().AddInputCharactersUTF8("Vantor");
  frame();
  key(ImGuiKey_Enter);
  EXPECT_EQ(ui_->text_editing, 0);
  ASSERT_EQ(model_.calls.size(), 1u);
  EXPECT_EQ(model_.calls[0], "text Vantor");
  EXPECT_STREQ(ui_->status_text, "Saved");
}

TEST_F(RuntimeUiImgui, StatusRunsThreeSecondsOfFrameTime) {
  page("Display", 0);
  tarvic_runtime_ui_set_status(ui_, "Hello");
  ASSERT_EQ(ui_->status_ticks, 180u);
  // Uneven frames: 4 ms, 41 ms, 22 ms, 33 ms (0.1 s per cycle).
  const float pattern[] = {0.004f, 0.041f, 0.022f, 0.033f};
  double elapsed = 0;
  for (int cycle = 0; cycle < 29; ++cycle)
    for (float dt : pattern) {
      frame(dt);
      elapsed += dt;
    }
  EXPECT_NEAR(elapsed, 2.9, 1e-4);
  EXPECT_GT(ui_->status_ticks, 0u);
  EXPECT_LE(ui_->status_ticks, 7u);
  for (float dt : pattern) frame(dt);
  frame(0.001f);
  EXPECT_EQ(ui_->status_ticks, 0u) << "gone after 3 s";
  EXPECT_FLOAT_EQ(ui_->status_frac, 0.f);
  // One long frame ends it at once.
  tarvic_runtime_ui_set_status(ui_, "Again");
  frame(5.f);
  EXPECT_EQ(ui_->status_ticks, 0u);
}

TEST_F(RuntimeUiImgui, ResumeClosesTheMenu) {
  page("Display", 0);
  frame();
  click(probe_.find("Resume"));
  EXPECT_FALSE(tarvic_runtime_ui_is_open(ui_));
  frame();
  EXPECT_EQ(window("##tarvic-runtime-ui"), nullptr);
}

}  // namespace
