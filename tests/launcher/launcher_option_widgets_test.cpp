// The mod option widgets in an ImGui context without a renderer, over a fake
// provider: whole numbers committed on the step grid, flags ticked only by
// "true", choice previews, the text field that keeps what is typed, both
// layouts, disabled options, package options and the refusal note.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui_probe.h"
#include "launcher/display_settings.h"
#include "launcher/launcher_option_widgets.h"
#include "launcher_fixture.h"

namespace {

using namespace launcher_test;

TarvicLauncherCModOption option(int kind, const char *id, const char *label, const char *value, int64_t min = 0,
                                int64_t max = 0, int64_t step = 0) {
  TarvicLauncherCModOption o{};
  std::snprintf(o.id, sizeof o.id, "%s", id);
  std::snprintf(o.label, sizeof o.label, "%s", label);
  std::snprintf(o.value, sizeof o.value, "%s", value);
  o.kind = kind;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

// A provider that records every value sent and, when it accepts one, writes
// it into the option record the test draws (as a real provider's next read
// would show it).
struct FakeMods {
  TarvicLauncherCModProvider p{};
  std::vector<TarvicLauncherCModChoice> choices;
  std::vector<std::string> sent;
  std::vector<TarvicLauncherCModOption *> live;
  int accept = 1;
  std::string error_text;

  FakeMods() {
    p.context = this;
    p.error = [](void *c) -> const char * { return static_cast<FakeMods *>(c)->error_text.c_str(); };
    p.feature_choice_get = [](void *c, const char *, const char *, const char *, int i, TarvicLauncherCModChoice *out) {
      return static_cast<FakeMods *>(c)->choice(i, out);
    };
    p.choice_get = [](void *c, const char *, const char *, int i, TarvicLauncherCModChoice *out) {
      return static_cast<FakeMods *>(c)->choice(i, out);
    };
    p.feature_set_option = [](void *c, const char *pkg, const char *feature, const char *opt, const char *value) {
      return static_cast<FakeMods *>(c)->set(std::string(pkg) + "/" + feature, opt, value);
    };
    p.set_option = [](void *c, const char *pkg, const char *opt, const char *value) {
      return static_cast<FakeMods *>(c)->set(pkg, opt, value);
    };
  }
  int choice(int i, TarvicLauncherCModChoice *out) {
    if (i < 0 || i >= static_cast<int>(choices.size())) return 0;
    *out = choices[static_cast<size_t>(i)];
    return 1;
  }
  int set(const std::string &owner, const char *opt, const char *value) {
    sent.push_back(owner + ":" + opt + "=" + value);
    if (!accept) return 0;
    for (TarvicLauncherCModOption *o : live)
      if (std::strcmp(o->id, opt) == 0) std::snprintf(o->value, sizeof o->value, "%s", value);
    return 1;
  }
};

TarvicLauncherCModChoice choice(const char *value, const char *label) {
  TarvicLauncherCModChoice c{};
  std::snprintf(c.value, sizeof c.value, "%s", value);
  std::snprintf(c.label, sizeof c.label, "%s", label);
  return c;
}

class OptionWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    page_.open();
    settings_ = psx_settings();
    info_ = psx_info();
    model_ = init_model(&settings_, &info_);
    model_->mod_provider = &mods_.p;
    std::snprintf(feature_.id, sizeof feature_.id, "%s", "sharp");
    std::snprintf(feature_.package_id, sizeof feature_.package_id, "%s", "pack");
    std::snprintf(package_.id, sizeof package_.id, "%s", "legacy");
  }
  void TearDown() override {
    g_psx_compact_settings = false;
    page_.close();
  }

  // One frame with `draw` inside a window at the top left; the text the
  // window rendered is kept in `shown_`.
  void frame(const std::function<void()> &draw, float width = 800.f) {
    page_.probe_.items.clear();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width + 100.f, 700.f);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 600.f));
    ImGui::Begin("options", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::LogToBuffer();
    draw();
    shown_ = page_.ctx_->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
  }
  // Draws the options as one feature's rows.
  std::function<void()> rows(std::vector<TarvicLauncherCModOption *> options) {
    mods_.live = options;
    return [this, options] {
      for (TarvicLauncherCModOption *o : options) draw_mod_feature_option(model_.get(), feature_, *o);
    };
  }
  void type(const std::string &text, const std::function<void()> &draw) {
    for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    frame(draw);
  }
  void key(ImGuiKey k, const std::function<void()> &draw) {
    ImGui::GetIO().AddKeyEvent(k, true);
    frame(draw);
    ImGui::GetIO().AddKeyEvent(k, false);
    frame(draw);
  }
  // The item of the probe labelled so, found in the last frame.
  const Probe::Item &item(const std::string &label) {
    const Probe::Item *found = page_.probe_.find(label);
    EXPECT_NE(found, nullptr) << label;
    static const Probe::Item none{};
    return found ? *found : none;
  }
  void press(const std::string &label, const std::function<void()> &draw) {
    press_at(item(label).bb.GetCenter(), [&] { frame(draw); });
  }
  // A combo reports no label: it is found by its id inside its option's
  // scope of the test window.
  void press_combo(const char *option_id, const std::function<void()> &draw) {
    const ImGuiID id = ImHashStr("##choice", 0, ImHashStr(option_id, 0, ImHashStr("options", 0)));
    const auto it = page_.probe_.items.find(id);
    ASSERT_NE(it, page_.probe_.items.end()) << option_id;
    press_at(it->second.bb.GetCenter(), [&] { frame(draw); });
    frame(draw);  // the popup takes its place
  }

  PageContext page_;
  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  Model model_;
  FakeMods mods_;
  TarvicLauncherCModFeature feature_{};
  TarvicLauncherCModPackage package_{};
  std::string shown_;
};

TEST_F(OptionWidgets, WholeNumbersCommitOnTheStepGrid) {
  struct Case {
    const char *name;
    int64_t step;
    const char *start;
    const char *typed;
    const char *want;
  } cases[] = {
      {"38 snaps down to 35", 10, "50", "38", "35"},
      {"1000 clamps to 100, snapped to 95", 10, "50", "1000", "95"},
      {"below the minimum gives the minimum", 10, "50", "-3", "5"},
      {"step 0 acts as 1", 0, "50", "38", "38"},
      {"step 1", 1, "50", "99", "99"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TarvicLauncherCModOption o = option(TARVIC_LAUNCHER_OPTION_INTEGER, "level", "Level", c.start, 5, 100, c.step);
    mods_.sent.clear();
    const auto draw = rows({&o});
    frame(draw);
    press("##integer", draw);
    type(c.typed, draw);
    EXPECT_TRUE(mods_.sent.empty()) << "typing alone sends nothing";
    key(ImGuiKey_Enter, draw);
    ASSERT_EQ(mods_.sent.size(), 1u);
    EXPECT_EQ(mods_.sent[0], std::string("pack/sharp:level=") + c.want);
    EXPECT_STREQ(o.value, c.want);
  }
  // A value text of letters stands for the minimum: a step down from it
  // commits 5; step 0 steps by one.
  TarvicLauncherCModOption letters = option(TARVIC_LAUNCHER_OPTION_INTEGER, "letters", "Letters", "abc", 5, 100, 10);
  TarvicLauncherCModOption unit = option(TARVIC_LAUNCHER_OPTION_INTEGER, "unit", "Unit", "7", 5, 100, 0);
  mods_.sent.clear();
  const auto draw = rows({&letters});
  frame(draw);
  press("-", draw);
  ASSERT_EQ(mods_.sent.size(), 1u);
  EXPECT_EQ(mods_.sent[0], "pack/sharp:letters=5");
  const auto draw_unit = rows({&unit});
  frame(draw_unit);
  press("+", draw_unit);
  ASSERT_EQ(mods_.sent.size(), 2u);
  EXPECT_EQ(mods_.sent[1], "pack/sharp:unit=8");
  // The parse and snap rules on their own.
  const TarvicLauncherCModOption r = option(TARVIC_LAUNCHER_OPTION_INTEGER, "r", "R", "", 5, 100, 10);
  EXPECT_EQ(mod_integer_value(r, ""), 5) << "empty parses as 0, clamped";
  EXPECT_EQ(mod_integer_value(r, "12x"), 5);
  EXPECT_EQ(mod_integer_value(r, "99999999999999999999"), 5) << "out of range";
  EXPECT_EQ(mod_integer_value(r, "-40"), 5);
  EXPECT_EQ(mod_integer_value(r, "77"), 77);
  EXPECT_EQ(mod_integer_commit_value(r, 77), 75);
  const TarvicLauncherCModOption wide =
      option(TARVIC_LAUNCHER_OPTION_INTEGER, "w", "W", "", INT64_MIN, INT64_MAX, 4);
  EXPECT_EQ(mod_integer_commit_value(wide, INT64_MAX), INT64_MAX - 3) << "grid from the minimum, no overflow";
  EXPECT_EQ(mod_integer_commit_value(wide, INT64_MIN + 9), INT64_MIN + 8);
}

TEST_F(OptionWidgets, FlagsAndChoices) {
  struct FlagCase {
    const char *value;
    bool ticked;
  } flags[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"", false}, {"false", false}};
  for (const FlagCase &c : flags) {
    SCOPED_TRACE(c.value);
    TarvicLauncherCModOption o = option(TARVIC_LAUNCHER_OPTION_BOOL, "crisp", "Crisp pixels", c.value);
    mods_.sent.clear();
    const auto draw = rows({&o});
    frame(draw);
    EXPECT_EQ((item("Crisp pixels").flags & ImGuiItemStatusFlags_Checked) != 0, c.ticked);
    press("Crisp pixels", draw);
    ASSERT_EQ(mods_.sent.size(), 1u);
    EXPECT_EQ(mods_.sent[0], std::string("pack/sharp:crisp=") + (c.ticked ? "false" : "true"));
  }
  // Choice previews: the matching label, the value when that label is
  // empty, the raw value when nothing matches.
  mods_.choices = {choice("lo", "Low"), choice("mid", ""), choice("hi", "High")};
  struct ChoiceCase {
    const char *value, *preview;
  } previews[] = {{"hi", "High"}, {"mid", "mid"}, {"ultra", "ultra"}};
  for (const ChoiceCase &c : previews) {
    TarvicLauncherCModOption o = option(TARVIC_LAUNCHER_OPTION_CHOICE, "q", "Quality", c.value);
    o.choice_count = 3;
    frame(rows({&o}));
    EXPECT_NE(shown_.find(c.preview), std::string::npos) << c.value << " shows: " << shown_;
  }
  // Picking a choice sends its value.
  TarvicLauncherCModOption o = option(TARVIC_LAUNCHER_OPTION_CHOICE, "q", "Quality", "lo");
  o.choice_count = 3;
  mods_.sent.clear();
  const auto draw = rows({&o});
  frame(draw);
  press_combo("q", draw);
  press("High", draw);
  ASSERT_EQ(mods_.sent.size(), 1u);
  EXPECT_EQ(mods_.sent[0], "pack/sharp:q=hi");
  EXPECT_STREQ(o.value, "hi");
}

TEST_F(OptionWidgets, TextKeepsWhatIsTypedUntilLeft) {
  TarvicLauncherCModOption name = option(TARVIC_LAUNCHER_OPTION_TEXT, "name", "Name", "");
  TarvicLauncherCModOption other = option(TARVIC_LAUNCHER_OPTION_TEXT, "motto", "Motto", "second field");
  const auto draw = rows({&name, &other});
  frame(draw);
  // Both fields share the identifier "##text" in their own option scopes.
  std::vector<const Probe::Item *> fields;
  for (const auto &[id, it] : page_.probe_.items)
    if (it.label == "##text") fields.push_back(&it);
  ASSERT_EQ(fields.size(), 2u);
  const ImVec2 first = fields[0]->bb.Min.y < fields[1]->bb.Min.y ? fields[0]->bb.GetCenter() : fields[1]->bb.GetCenter();
  press_at(first, [&] { frame(draw); });
  type("Bob", draw);
  // The value changes elsewhere, and the other field (drawn every frame from
  // its own value) changes too: neither touches what is being typed.
  std::snprintf(name.value, sizeof name.value, "%s", "from elsewhere");
  std::snprintf(other.value, sizeof other.value, "%s", "changed too");
  frame(draw);
  type("by", draw);
  EXPECT_TRUE(mods_.sent.empty());
  EXPECT_NE(shown_.find("changed too"), std::string::npos) << "the other field shows its new value";
  key(ImGuiKey_Enter, draw);
  ASSERT_EQ(mods_.sent.size(), 1u);
  EXPECT_EQ(mods_.sent[0], "pack/sharp:name=Bobby");
  // Not being edited, the field follows the value again.
  std::snprintf(name.value, sizeof name.value, "%s", "renamed");
  frame(draw);
  EXPECT_NE(shown_.find("renamed"), std::string::npos) << shown_;
}

TEST_F(OptionWidgets, NormalAndCompactLayouts) {
  TarvicLauncherCModOption flag = option(TARVIC_LAUNCHER_OPTION_BOOL, "crisp", "Crisp pixels", "true");
  TarvicLauncherCModOption number = option(TARVIC_LAUNCHER_OPTION_INTEGER, "level", "Level", "10", 0, 100, 1);
  TarvicLauncherCModOption odd = option(99, "odd", "Odd kind", "42", 0, 100, 1);  // drawn as a whole number
  const auto draw = rows({&flag, &number, &odd});
  frame(draw);
  const ImGuiStyle &style = ImGui::GetStyle();
  // Normal: the flag is a checkbox labelled with the option label; controls
  // at x = 260 and 230 wide.
  EXPECT_NE(page_.probe_.find("Crisp pixels"), nullptr);
  EXPECT_EQ(page_.probe_.find("##boolean"), nullptr);
  float left = 1e9f, right = 0.f;
  for (const auto &[id, it] : page_.probe_.items)
    if (it.label == "##integer" || it.label == "-" || it.label == "+") {
      left = std::min(left, it.bb.Min.x);
      right = std::max(right, it.bb.Max.x);
    }
  EXPECT_FLOAT_EQ(left, 260.f);
  EXPECT_NEAR(right - left, 230.f, 1.f);
  int numbers = 0;
  for (const auto &[id, it] : page_.probe_.items) numbers += it.label == "##integer";
  EXPECT_EQ(numbers, 2) << "an unknown kind is a whole number";
  // Compact: "##boolean", controls narrowed by the label column.
  const auto two = rows({&flag, &number});
  for (const float width : {800.f, 300.f}) {
    SCOPED_TRACE(width);
    g_psx_compact_settings = true;
    frame(two, width);
    g_psx_compact_settings = false;
    EXPECT_NE(page_.probe_.find("##boolean"), nullptr);
    EXPECT_EQ(page_.probe_.find("Crisp pixels"), nullptr);
    const float avail = width - 2.f * style.WindowPadding.x;
    const float want = std::min(avail - std::min(avail * 0.48f, 190.f), 230.f);
    float l = 1e9f, r = 0.f;
    for (const auto &[id, it] : page_.probe_.items)
      if (it.label == "##integer" || it.label == "-" || it.label == "+") {
        l = std::min(l, it.bb.Min.x);
        r = std::max(r, it.bb.Max.x);
      }
    EXPECT_NEAR(r - l, want, 1.f);
    EXPECT_NEAR(l, style.WindowPadding.x + std::min(avail * 0.48f, 190.f), 1.f) << "after the label column";
  }
}

TEST_F(OptionWidgets, DisabledOptionsAndRefusals) {
  TarvicLauncherCModOption flag = option(TARVIC_LAUNCHER_OPTION_BOOL, "crisp", "Crisp pixels", "false");
  flag.disabled = 1;
  auto draw = rows({&flag});
  frame(draw);
  EXPECT_TRUE(item("Crisp pixels").disabled);
  press("Crisp pixels", draw);
  EXPECT_TRUE(mods_.sent.empty()) << "a disabled option cannot change";
  // A refusal shows the provider's text, or the fixed text when it gives
  // none; a long one is cut to the 255-character line.
  flag.disabled = 0;
  mods_.accept = 0;
  struct Case {
    std::string error, want;
  } cases[] = {{"Needs the HD pack", "Needs the HD pack"},
               {"", "The mod operation failed."},
               {std::string(400, 'e'), std::string(255, 'e')}};
  for (const Case &c : cases) {
    mods_.error_text = c.error;
    model_->mod_message[0] = '\0';
    frame(draw);
    press("Crisp pixels", draw);
    EXPECT_EQ(std::string(model_->mod_message), c.want);
  }
  EXPECT_STREQ(flag.value, "false");
  // Without a provider, or without its error slot.
  model_->mod_provider = nullptr;
  mod_note_error(model_.get());
  EXPECT_STREQ(model_->mod_message, "The mod operation failed.");
  mods_.p.error = nullptr;
  model_->mod_provider = &mods_.p;
  model_->mod_message[0] = '\0';
  mod_note_error(model_.get());
  EXPECT_STREQ(model_->mod_message, "The mod operation failed.");
  mod_note_error(nullptr);  // no model: nothing to do
}

TEST_F(OptionWidgets, PackageOptionsUseThePackageSlots) {
  TarvicLauncherCModOption flag = option(TARVIC_LAUNCHER_OPTION_BOOL, "crisp", "Crisp pixels", "false");
  flag.disabled = 1;  // not consulted for packages
  TarvicLauncherCModOption q = option(TARVIC_LAUNCHER_OPTION_CHOICE, "q", "Quality", "lo");
  q.choice_count = 2;
  mods_.choices = {choice("lo", "Low"), choice("hi", "High")};
  mods_.live = {&flag, &q};
  const auto draw = [&] {
    draw_mod_package_option(model_.get(), package_, flag);
    draw_mod_package_option(model_.get(), package_, q);
  };
  g_psx_compact_settings = true;  // packages always use the normal layout
  frame(draw);
  g_psx_compact_settings = false;
  EXPECT_NE(page_.probe_.find("Crisp pixels"), nullptr);
  EXPECT_FALSE(item("Crisp pixels").disabled);
  EXPECT_NE(shown_.find("Low"), std::string::npos);
  press("Crisp pixels", draw);
  press_combo("q", draw);
  press("High", draw);
  ASSERT_EQ(mods_.sent.size(), 2u);
  EXPECT_EQ(mods_.sent[0], "legacy:crisp=true");
  EXPECT_EQ(mods_.sent[1], "legacy:q=hi");
  // A provider without set_option: the change is refused with the note.
  mods_.p.set_option = nullptr;
  mods_.error_text = "";
  press("Crisp pixels", draw);
  EXPECT_STREQ(model_->mod_message, "The mod operation failed.");
  EXPECT_EQ(mods_.sent.size(), 2u);
}

}  // namespace
