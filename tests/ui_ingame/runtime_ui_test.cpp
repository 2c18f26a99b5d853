// The runtime menu model, driven through its inputs and the queries renderers
// use, with a fixture that records every callback in order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ui_ingame/runtime_ui.h"

namespace {

struct RuntimeUiRecorder {
  std::map<std::string, int> values;
  std::map<std::string, std::string> texts;
  std::vector<std::string> log;  // mutating callbacks, in order
  int get_calls = 0;
  bool refuse_set = false;
  std::vector<std::string> disabled;
  std::vector<std::string> no_value;

  static RuntimeUiRecorder& of(void* u) { return *static_cast<RuntimeUiRecorder*>(u); }
  static int get(void* u, const TarvicRuntimeUiItem* it, int* out) {
    auto& r = of(u);
    ++r.get_calls;
    for (auto& n : r.no_value)
      if (n == it->id) return 0;
    *out = r.values[it->id];
    return 1;
  }
  static int set(void* u, const TarvicRuntimeUiItem* it, int v) {
    auto& r = of(u);
    r.log.push_back("set " + std::string(it->id) + "=" + std::to_string(v));
    if (r.refuse_set) return 0;
    r.values[it->id] = v;
    return 1;
  }
  static int action(void* u, const TarvicRuntimeUiItem* it) {
    of(u).log.push_back("action " + std::string(it->id));
    return 1;
  }
  static int enabled(void* u, const TarvicRuntimeUiItem* it) {
    for (auto& n : of(u).disabled)
      if (n == it->id) return 0;
    return 1;
  }
  static void changed(void* u) { of(u).log.push_back("changed"); }
  static void visibility(void* u, int open) { of(u).log.push_back(open ? "visible" : "hidden"); }
  static int text_get(void* u, const TarvicRuntimeUiItem* it, char* buf, size_t cap) {
    auto& r = of(u);
    auto f = r.texts.find(it->id);
    if (f == r.texts.end()) return 0;
    std::snprintf(buf, cap, "%s", f->second.c_str());
    return 1;
  }
  static int text_set(void* u, const TarvicRuntimeUiItem* it, const char* t) {
    auto& r = of(u);
    r.log.push_back("text " + std::string(it->id) + "=" + t);
    r.texts[it->id] = t;
    return 1;
  }

  TarvicRuntimeUiDesc desc(const std::vector<TarvicRuntimeUiItem>& items) {
    TarvicRuntimeUiDesc d{};
    d.title = "Menu";
    d.items = items.data();
    d.item_count = items.size();
    d.user = this;
    d.get = get;
    d.set = set;
    d.action = action;
    d.enabled = enabled;
    d.changed = changed;
    d.visibility = visibility;
    d.text_get = text_get;
    d.text_set = text_set;
    d.platform = "psx";
    return d;
  }
};

const char* const kColours[] = {"Red", "Green", "Blue"};

TarvicRuntimeUiItem item(const char* id, const char* path, const char* title, int kind, int mn = 0, int mx = 1,
                         int step = 1) {
  TarvicRuntimeUiItem it{};
  it.id = id;
  it.path = path;
  it.title = title;
  it.kind = kind;
  it.min = mn;
  it.max = mx;
  it.step = step;
  return it;
}

std::vector<TarvicRuntimeUiItem> base_items() {
  std::vector<TarvicRuntimeUiItem> v;
  v.push_back(item("a", "Display", "A", TARVIC_UI_KIND_TOGGLE));
  v.push_back(item("f1", "Display/Sub", "F1", TARVIC_UI_KIND_INT, 0, 100, 5));
  auto b = item("b", "Display", "B", TARVIC_UI_KIND_CHOICE, 0, 2);
  b.labels = kColours;
  b.label_count = 3;
  v.push_back(b);
  v.push_back(item("f2", "Display/Sub", "F2", TARVIC_UI_KIND_INT, 0, 9));
  v.push_back(item("x", "System", "X", TARVIC_UI_KIND_ACTION, 0, 0, 0));
  v.push_back(item("n", nullptr, "N", TARVIC_UI_KIND_INT, 0, 10, 0));
  v.push_back(item("bad1", "/Display", "Bad1", TARVIC_UI_KIND_TOGGLE));
  v.push_back(item("bad2", "Display/", "Bad2", TARVIC_UI_KIND_TOGGLE));
  v.push_back(item("bad3", "Display//Sub", "Bad3", TARVIC_UI_KIND_TOGGLE));
  v.push_back(item("dx", "Displayx", "Dx", TARVIC_UI_KIND_TOGGLE));
  v.push_back(item("deep", "Display/Sub/Deeper", "Deep", TARVIC_UI_KIND_TOGGLE));
  v.push_back(item("t", "System", "Name", TARVIC_UI_KIND_TEXT, 0, 0, 0));
  return v;
}

// What a renderer would show: page title, rows ('*' selected, '-' disabled,
// folders end in '/'), and the status line while it shows.
std::string dump(const TarvicRuntimeUi* ui) {
  if (!tarvic_runtime_ui_is_open(ui)) {
    std::string s = "closed";
    if (ui->status_ticks) s += std::string(" status=") + ui->status_text;
    return s;
  }
  char title[256];
  tarvic_runtime_ui_page_title(ui, title, sizeof title);
  std::string s = ui->in_section ? std::string(title) : std::string("[sections]");
  s += ":";
  size_t n = tarvic_runtime_ui_view_row_count(ui), sel = tarvic_runtime_ui_view_selected_row(ui);
  for (size_t i = 0; i < n; ++i) {
    TarvicRuntimeUiRow row;
    EXPECT_EQ(tarvic_runtime_ui_view_row(ui, i, &row), 1);
    s += i ? "|" : " ";
    if (i == sel) s += "*";
    if (!row.enabled) s += "-";
    s += row.label;
    if (ui->in_section) s += row.item ? std::string("=") + row.value : std::string("/");
  }
  TarvicRuntimeUiRow past;
  EXPECT_EQ(tarvic_runtime_ui_view_row(ui, n, &past), 0);
  if (ui->status_ticks) s += std::string(" status=") + ui->status_text;
  return s;
}

// Steps: M B U D L R A (inputs 0..6), suffix '*' repeat, prefix '~' release;
// "T" lets the status run out (as drawn frames do), "S" sets a status,
// "C" closes, "O" opens.  Every input while the menu is open must be consumed.
void run_steps(TarvicRuntimeUi* ui, const std::string& steps, std::vector<int>* consumed) {
  std::istringstream in(steps);
  std::string w;
  while (in >> w) {
    if (w == "T") {
      ui->status_ticks = 0;
      continue;
    }
    if (w == "S") {
      tarvic_runtime_ui_set_status(ui, "Hello");
      continue;
    }
    if (w == "C") {
      tarvic_runtime_ui_close(ui);
      continue;
    }
    if (w == "O") {
      tarvic_runtime_ui_open(ui);
      continue;
    }
    bool release = w[0] == '~';
    if (release) w = w.substr(1);
    bool repeat = w.size() > 1 && w[1] == '*';
    int code = std::string("MBUDLRA").find(w[0]);
    if (w[0] == '9') code = 9;
    ASSERT_GE(code, 0) << w;
    consumed->push_back(tarvic_runtime_ui_handle_input(ui, code, release ? 0 : 1, repeat ? 1 : 0));
  }
}

struct Scenario {
  const char* name;
  std::vector<std::string> no_value;  // items whose get fails
  std::vector<std::string> disabled;
  uint8_t nav_flags;
  const char* steps;
  const char* view;
  const char* log;       // mutating callbacks joined by ", "
  const char* consumed;  // results of handle_input, as digits
};

const Scenario kScenarios[] = {
    {"sections_in_first_item_order", {}, {}, 0, "M", "[sections]: *Display|System|Settings|Displayx", "visible",
     "1"},
    {"closed_menu_takes_only_menu_press", {}, {}, 0, "A D M* ~M B", "closed", "", "00000"},
    {"display_page_folder_at_first_item", {}, {}, 0, "M A", "Display: *A=Off|Sub/|B=Red", "visible", "11"},
    {"malformed_and_longer_names_hidden", {}, {}, 0, "M D D D A", "Displayx: *Dx=Off", "visible", "11111"},
    {"section_list_wraps_up", {}, {}, 0, "M U", "[sections]: Display|System|Settings|*Displayx", "visible", "11"},
    {"page_rows_wrap", {}, {}, 0, "M A U", "Display: A=Off|Sub/|*B=Red", "visible", "111"},
    {"folder_entered_and_left_restores_row", {}, {}, 0, "M A D A D B",
     "Display: A=Off|*Sub/|B=Red", "visible", "111111"},
    {"folder_page_with_nested_folder", {}, {}, 0, "M A D A", "Display > Sub: *F1=0|F2=0|Deeper/", "visible",
     "1111"},
    {"two_levels_title", {}, {}, 0, "M A D A U A", "Display > Sub > Deeper: *Deep=Off", "visible", "111111"},
    {"back_at_root_returns_to_list_row_0", {}, {}, 0, "M D A B", "[sections]: Display|*System|Settings|Displayx",
     "visible", "1111"},
    {"back_on_list_closes", {}, {}, 0, "M B", "closed", "visible, hidden", "11"},
    {"menu_closes_but_not_on_repeat", {}, {}, 0, "M M* M", "closed", "visible, hidden", "111"},
    {"releases_consumed_change_nothing", {}, {}, 0, "M ~D ~A ~M", "[sections]: *Display|System|Settings|Displayx",
     "visible", "1111"},
    {"unknown_code_consumed", {}, {}, 0, "M 9", "[sections]: *Display|System|Settings|Displayx", "visible", "11"},
    {"toggle_flips_and_saves", {}, {}, 0, "M A R", "Display: *A=On|Sub/|B=Red status=Saved",
     "visible, set a=1, changed", "111"},
    {"toggle_flips_on_left_and_accept", {}, {}, 0, "M A L A", "Display: *A=Off|Sub/|B=Red status=Saved",
     "visible, set a=1, changed, set a=0, changed", "1111"},
    {"toggle_ignores_repeats", {}, {}, 0, "M A R* L* A*", "Display: *A=Off|Sub/|B=Red", "visible", "11111"},
    {"choice_left_wraps_to_last", {}, {}, 0, "M A U L", "Display: A=Off|Sub/|*B=Blue status=Saved",
     "visible, set b=2, changed", "1111"},
    {"choice_right_then_wrap_to_first", {}, {}, 0, "M A U R R R", "Display: A=Off|Sub/|*B=Red status=Saved",
     "visible, set b=1, changed, set b=2, changed, set b=0, changed", "111111"},
    {"integer_steps_by_step", {}, {}, 0, "M A D A R R* L", "Display > Sub: *F1=5|F2=0|Deeper/ status=Saved",
     "visible, set f1=5, changed, set f1=10, changed, set f1=5, changed", "1111111"},
    {"integer_at_min_calls_no_setter", {}, {}, 0, "M A D A L", "Display > Sub: *F1=0|F2=0|Deeper/", "visible",
     "11111"},
    {"step_zero_moves_by_one", {}, {}, 0, "M D D A R", "Settings: *N=1 status=Saved", "visible, set n=1, changed",
     "11111"},
    {"failing_get_shows_question_and_blocks", {"a"}, {}, 0, "M A R", "Display: *A=?|Sub/|B=Red", "visible", "111"},
    {"disabled_item_unchangeable", {}, {"a"}, 0, "M A R", "Display: *-A=Off|Sub/|B=Red", "visible", "111"},
    {"nav_skips_disabled", {}, {"f1", "f2"}, 1, "M A D A", "Display > Sub: -F1=0|-F2=0|*Deeper/", "visible",
     "1111"},
    {"nav_all_disabled_stays", {}, {"dx"}, 1, "M U A D U", "Displayx: *-Dx=Off", "visible", "11111"},
    {"plain_action_runs_at_once", {}, {}, 0, "M D A A", "System: *X=>|Name= status=Done", "visible, action x",
     "1111"},
    {"action_repeat_ignored", {}, {}, 0, "M D A A*", "System: *X=>|Name=", "visible", "1111"},
    {"close_then_menu_reopens_on_list", {}, {}, 0, "M A M M", "[sections]: *Display|System|Settings|Displayx",
     "visible, hidden, visible", "1111"},
    {"open_on_open_menu_resets_to_list", {}, {}, 0, "M A O", "[sections]: *Display|System|Settings|Displayx",
     "visible", "11"},
};

class RuntimeUiScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(RuntimeUiScenario, InputsGiveViewAndCallbacks) {
  const Scenario& sc = GetParam();
  RuntimeUiRecorder rec;
  rec.no_value = sc.no_value;
  rec.disabled = sc.disabled;
  auto items = base_items();
  auto d = rec.desc(items);
  d.nav_flags = sc.nav_flags;
  TarvicRuntimeUi* ui = tarvic_runtime_ui_create(&d);
  ASSERT_NE(ui, nullptr);
  std::vector<int> consumed;
  run_steps(ui, sc.steps, &consumed);
  EXPECT_EQ(dump(ui), sc.view);
  std::string log;
  for (auto& l : rec.log) log += (log.empty() ? "" : ", ") + l;
  EXPECT_EQ(log, sc.log);
  std::string c;
  for (int v : consumed) c += std::to_string(v);
  EXPECT_EQ(c, sc.consumed);
  tarvic_runtime_ui_destroy(ui);
}

INSTANTIATE_TEST_SUITE_P(Model, RuntimeUiScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// Confirmation prompts come from the standard catalogue's "Quit game".
struct ConfirmCase {
  const char* name;
  const char* steps;  // run after entering System with Quit highlighted
  const char* log;
  const char* status;
};

const ConfirmCase kConfirm[] = {
    {"second_accept_runs", "A A", "action system.quit", "Done"},
    {"first_accept_prompts", "A", "", "Press again to quit"},
    {"expired_prompt_starts_over", "A T A", "", "Press again to quit"},
    {"status_in_between_starts_over", "A S A", "", "Press again to quit"},
    {"closing_starts_over", "A C M A A", "", "Press again to quit"},
};

class RuntimeUiConfirm : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(RuntimeUiConfirm, QuitNeedsTwoPresses) {
  RuntimeUiRecorder rec;
  TarvicRuntimeUiStandardDesc sd{};
  std::vector<TarvicRuntimeUiItem> none{item("z", "Zz", "Z", 0)};
  sd.base = rec.desc(none);
  sd.features = 1ull << 18;
  TarvicRuntimeUi* ui = tarvic_runtime_ui_create_standard(&sd);
  ASSERT_NE(ui, nullptr);
  std::vector<int> consumed;
  run_steps(ui, "M A", &consumed);
  rec.log.clear();
  run_steps(ui, GetParam().steps, &consumed);
  std::string log;
  for (auto& l : rec.log)
    if (l.rfind("action", 0) == 0) log += l;
  EXPECT_EQ(log, GetParam().log);
  EXPECT_STREQ(ui->status_text, GetParam().status);
  EXPECT_NE(ui->status_ticks, 0u);
  tarvic_runtime_ui_destroy(ui);
}

INSTANTIATE_TEST_SUITE_P(Model, RuntimeUiConfirm, ::testing::ValuesIn(kConfirm),
                         [](const auto& info) { return std::string(info.param.name); });

class RuntimeUi : public ::testing::Test {
 protected:
  void SetUp() override {
    items = base_items();
    auto d = rec.desc(items);
    ui = tarvic_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
  }
  void TearDown() override { tarvic_runtime_ui_destroy(ui); }
  RuntimeUiRecorder rec;
  std::vector<TarvicRuntimeUiItem> items;
  TarvicRuntimeUi* ui = nullptr;
};

TEST_F(RuntimeUi, CreationRefusesEmptyDescriptors) {
  EXPECT_EQ(tarvic_runtime_ui_create(nullptr), nullptr);
  TarvicRuntimeUiDesc d = rec.desc(items);
  d.item_count = 0;
  EXPECT_EQ(tarvic_runtime_ui_create(&d), nullptr);
  d = rec.desc(items);
  d.items = nullptr;
  EXPECT_EQ(tarvic_runtime_ui_create(&d), nullptr);
  EXPECT_FLOAT_EQ(ui->backdrop_dim, 0.5882353f);
  EXPECT_FLOAT_EQ(ui->panel_opacity, 1.0f);
}

TEST_F(RuntimeUi, NullMenuDoesNothing) {
  EXPECT_EQ(tarvic_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
  EXPECT_EQ(tarvic_runtime_ui_is_open(nullptr), 0);
  EXPECT_EQ(tarvic_runtime_ui_open_section(nullptr, "Display"), 0);
  EXPECT_EQ(tarvic_runtime_ui_view_row_count(nullptr), 0u);
  EXPECT_EQ(tarvic_runtime_ui_toast_visible(nullptr), 0);
  tarvic_runtime_ui_set_status(nullptr, "x");
  tarvic_runtime_ui_destroy(nullptr);
}

TEST_F(RuntimeUi, FolderDepthAndLengthLimits) {
  // Nine nested levels and a folder name that overflows the path.
  std::vector<std::string> paths;
  std::string p = "Deep";
  for (int i = 0; i < 9; ++i) p += "/L" + std::to_string(i);
  paths.push_back(p);
  paths.push_back("Long/" + std::string(150, 'a') + "/" + std::string(50, 'b'));
  std::vector<TarvicRuntimeUiItem> its;
  for (auto& s : paths) its.push_back(item("d", s.c_str(), "D", 0));
  auto d = rec.desc(its);
  TarvicRuntimeUi* m = tarvic_runtime_ui_create(&d);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(tarvic_runtime_ui_open_section(m, "Deep"), 1);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(tarvic_runtime_ui_enter_folder(m, 0), 1) << i;
  std::string before = m->folder;
  EXPECT_EQ(tarvic_runtime_ui_enter_folder(m, 0), 0);
  EXPECT_EQ(before, m->folder);
  EXPECT_EQ(m->depth, 8u);
  char buf[256];
  EXPECT_EQ(tarvic_runtime_ui_page_entry(m, 0, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "L8");

  ASSERT_EQ(tarvic_runtime_ui_open_section(m, "Long"), 1);
  ASSERT_EQ(tarvic_runtime_ui_enter_folder(m, 0), 1);
  EXPECT_EQ(tarvic_runtime_ui_enter_folder(m, 0), 0);  // 150 + 1 + 50 > 191
  EXPECT_EQ(std::strlen(m->folder), 150u);
  EXPECT_EQ(tarvic_runtime_ui_page_entry_count(m), 1u);
  tarvic_runtime_ui_destroy(m);
}

TEST_F(RuntimeUi, PageTitleJoinsAndRespectsCapacity) {
  ASSERT_EQ(tarvic_runtime_ui_open_section(ui, "Display"), 1);
  ASSERT_EQ(tarvic_runtime_ui_enter_folder(ui, 1), 1);
  ASSERT_EQ(tarvic_runtime_ui_enter_folder(ui, 2), 1);
  char buf[64];
  tarvic_runtime_ui_page_title(ui, buf, sizeof buf);
  EXPECT_STREQ(buf, "Display > Sub > Deeper");
  char small[4] = {'x', 'x', 'x', 'x'};
  tarvic_runtime_ui_page_title(ui, small, sizeof small);
  EXPECT_STREQ(small, "");
  char eight[8];
  tarvic_runtime_ui_page_title(ui, eight, sizeof eight);
  EXPECT_STREQ(eight, "Disp");  // written only while position + 4 < capacity
  EXPECT_EQ(tarvic_runtime_ui_leave_folder(ui), 1);
  EXPECT_EQ(tarvic_runtime_ui_leave_folder(ui), 1);
  EXPECT_EQ(tarvic_runtime_ui_leave_folder(ui), 0);
}

TEST_F(RuntimeUi, SectionItemsMatchExactPath) {
  // Settings holds the pathless item; Display counts only its two own items.
  EXPECT_EQ(tarvic_runtime_ui_section_item_count(ui, 0), 2u);
  EXPECT_STREQ(tarvic_runtime_ui_section_item(ui, 0, 1)->id, "b");
  EXPECT_EQ(tarvic_runtime_ui_section_item(ui, 0, 2), nullptr);
  EXPECT_EQ(tarvic_runtime_ui_section_item_count(ui, 2), 0u);  // "Settings" only as a default
  EXPECT_EQ(tarvic_runtime_ui_section_item_count(ui, 99), 0u);
}

TEST_F(RuntimeUi, StatusToastAndBackdropInputs) {
  struct {
    float dim, op, want_dim, want_op;
  } cases[] = {{-0.5f, 2.0f, 0.0f, 1.0f}, {NAN, 0.25f, 0.0f, 0.25f}, {0.5f, NAN, 0.5f, 0.0f}};
  for (auto& c : cases) {
    tarvic_runtime_ui_set_backdrop(ui, c.dim, c.op);
    EXPECT_FLOAT_EQ(ui->backdrop_dim, c.want_dim);
    EXPECT_FLOAT_EQ(ui->panel_opacity, c.want_op);
  }
  std::string lng(400, 'q');
  tarvic_runtime_ui_set_status(ui, lng.c_str());
  EXPECT_EQ(std::strlen(ui->status_text), 159u);
  EXPECT_EQ(ui->status_ticks, 180u);
  tarvic_runtime_ui_set_status(ui, nullptr);
  EXPECT_EQ(ui->status_ticks, 0u);
  EXPECT_EQ(tarvic_runtime_ui_toast_visible(ui), 0);
  tarvic_runtime_ui_set_toast(ui, nullptr, lng.c_str());
  EXPECT_EQ(tarvic_runtime_ui_toast_visible(ui), 1);
  EXPECT_EQ(std::strlen(ui->toast_body), 319u);
  tarvic_runtime_ui_set_toast(ui, lng.c_str(), nullptr);
  EXPECT_EQ(std::strlen(ui->toast_title), 95u);
  tarvic_runtime_ui_set_toast(ui, "", "");
  EXPECT_EQ(tarvic_runtime_ui_toast_visible(ui), 0);
}

TEST_F(RuntimeUi, ConfirmForCallers) {
  const TarvicRuntimeUiItem* x = &items[4];
  EXPECT_EQ(tarvic_runtime_ui_confirm(ui, x, nullptr), 0);
  EXPECT_STREQ(ui->status_text, "Press again to confirm");
  EXPECT_EQ(ui->status_ticks, 180u);
  // A different id that is pending does not count.
  EXPECT_EQ(tarvic_runtime_ui_confirm(ui, &items[0], "Other"), 0);
  EXPECT_EQ(tarvic_runtime_ui_confirm(ui, x, nullptr), 0);
  EXPECT_EQ(tarvic_runtime_ui_confirm(ui, x, nullptr), 1);
  EXPECT_EQ(ui->pending_confirm, nullptr);
}

TEST_F(RuntimeUi, TextFieldEditingAndCommit) {
  rec.texts["t"] = "Alice";
  ASSERT_EQ(tarvic_runtime_ui_open_section(ui, "System"), 1);
  EXPECT_EQ(dump(ui), "System: *X=>|Name=Alice");
  tarvic_runtime_ui_handle_input(ui, TARVIC_UI_INPUT_DOWN, 1, 0);
  tarvic_runtime_ui_handle_input(ui, TARVIC_UI_INPUT_RIGHT, 1, 0);
  EXPECT_EQ(tarvic_runtime_ui_wants_text_input(ui), 0);
  tarvic_runtime_ui_handle_input(ui, TARVIC_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_EQ(tarvic_runtime_ui_wants_text_input(ui), 1);
  EXPECT_STREQ(ui->text, "Alice");
  EXPECT_EQ(tarvic_runtime_ui_commit_text(ui, &items[11], "Bob"), 1);
  EXPECT_STREQ(ui->status_text, "Saved");
  char buf[4];
  tarvic_runtime_ui_current_text(ui, &items[11], buf, sizeof buf);
  EXPECT_STREQ(buf, "Bob");
  tarvic_runtime_ui_close(ui);
  EXPECT_EQ(tarvic_runtime_ui_wants_text_input(ui), 0);
  EXPECT_EQ(ui->text_editing, 0);
  EXPECT_EQ(rec.log.back(), "hidden");
}

TEST_F(RuntimeUi, DestroyWhileOpenTellsHidden) {
  RuntimeUiRecorder r2;
  auto d = r2.desc(items);
  TarvicRuntimeUi* m = tarvic_runtime_ui_create(&d);
  tarvic_runtime_ui_open(m);
  tarvic_runtime_ui_open(m);  // told only on the transition
  tarvic_runtime_ui_destroy(m);
  EXPECT_EQ(r2.log, (std::vector<std::string>{"visible", "hidden"}));
}

TEST_F(RuntimeUi, RefusedSetterKeepsStatus) {
  rec.refuse_set = true;
  tarvic_runtime_ui_set_status(ui, "Before");
  ASSERT_EQ(tarvic_runtime_ui_open_section(ui, "Display"), 1);
  tarvic_runtime_ui_handle_input(ui, TARVIC_UI_INPUT_RIGHT, 1, 0);
  EXPECT_STREQ(ui->status_text, "Before");
  EXPECT_EQ(rec.log, (std::vector<std::string>{"visible", "set a=1"}));
}

}  // namespace
