// Gamepad binding profiles: the PS1 seed file, healing and the format
// upgrade, the mapping-line rule, profiles by GUID (names, deadzones, the
// 17th pad), labels, the fifth description, and a change that cannot be written.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>

#include "bindings_fixture.h"

namespace {

using namespace launcher_test;

constexpr const char *kGuidA = "030000005e0400008e02000010010000";
constexpr const char *kGuidB = "03000000de280000ff11000001000000";

class PadBinds : public ::testing::Test {
 protected:
  void SetUp() override { forget_binding_stores(); }
  void TearDown() override { forget_binding_stores(); }
  std::string label(const std::string &path, const char *id, int button) {
    char out[48];
    tui_psx_pad_binds_label(path.c_str(), id, button, out, sizeof out);
    return out;
  }
  Scratch s;
  std::string path = (s.dir / "input.ini").string();
};

TEST_F(PadBinds, MissingFileGetsThePs1SeedAndMapping) {
  tui_psx_pad_binds_init(path.c_str());
  const std::string expected =
      "; Kelvantor input mapping. PSX buttons are active when any listed\n"
      "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
      "; [gamepads] lists previously used pads (guid = display name).\n"
      "\n"
      "[controller]\n"
      "enabled = true\n"
      "device = 0\n"
      "deadzone = 3277\n"
      "\n" +
      psx_default_mapping_section();
  EXPECT_EQ(slurp(path), expected);
  EXPECT_EQ(tui_psx_pad_binds_known_count(path.c_str()), 0);
}

TEST_F(PadBinds, OldFormatIsUpgradedKeepingOtherSections) {
  s.file("input.ini",
         "; my comment\n"
         "\n"
         "[controller]\n"
         "deadzone = 4000\n"
         "\n"
         "[mapping]\n"
         "cross = b\n"
         "\n"
         "[guncon]\n"
         "trigger = a\n");
  tui_psx_pad_binds_init(path.c_str());
  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind("; my comment\n[controller]\ndeadzone = 4000\n[guncon]\ntrigger = a\n[mapping]\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("cross     = b\n"), std::string::npos);
  EXPECT_NE(text.find("ls_up     = lefty-\n"), std::string::npos);
  // A current file (with stick keys) is left alone, bytes and time.
  const long long before = mtime_ns(path);
  const std::string bytes = slurp(path);
  forget_binding_stores();
  tui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(slurp(path), bytes);
  EXPECT_EQ(mtime_ns(path), before);
}

TEST_F(PadBinds, MappingLinesAndHealing) {
  s.file("input.ini",
         "[mapping]\n"
         "CROSS = A, Mouse1\n"
         "circle = None\n"
         "square = disabled\n"
         "up = dpdown\n"
         "ls_up = lefty-\n"
         "bogus = a\n");
  tui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(label(path, "", 6), "a");
  // An empty default-mapping entry shows the built-in default token.
  EXPECT_EQ(label(path, "", 5), "b");
  EXPECT_EQ(label(path, "", 0), "dpup");  // healed: down still holds dpdown
  const std::string text = slurp(path);
  EXPECT_NE(text.find("circle    = none\n"), std::string::npos);
  EXPECT_NE(text.find("square    = none\n"), std::string::npos);
  EXPECT_NE(text.find("up        = dpup\n"), std::string::npos);
  EXPECT_EQ(text.find("bogus"), std::string::npos);
}

TEST_F(PadBinds, UpStaysWhenDownIsBoundElsewhere) {
  s.file("input.ini", "[mapping]\nup = dpdown\ndown = a\nls_up = lefty-\n");
  const std::string bytes = slurp(path);
  tui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(label(path, "", 0), "dpdown");
  EXPECT_EQ(slurp(path), bytes);  // nothing healed, current format: untouched
}

TEST_F(PadBinds, ProfilesNamesAndDeadzones) {
  s.file("input.ini",
         "[gamepads]\n"
         "030000005E0400008E02000010010000 = Pad From List\n"
         "\n"
         "[mapping]\n"
         "ls_up = lefty-\n"
         "\n"
         "[mapping.030000005e0400008e02000010010000]\n"
         "name = Pad From Section\n"
         "deadzone = 250\n"
         "cross = x\n"
         "\n"
         "[mapping.03000000de280000ff11000001000000]\n"
         "deadzone = -5\n"
         "name_custom = 1\n"
         "name = Custom\n");
  tui_psx_pad_binds_init(path.c_str());
  char name[64];
  tui_psx_pad_binds_name(path.c_str(), kGuidA, name, sizeof name);
  EXPECT_STREQ(name, "Pad From List");
  EXPECT_EQ(tui_psx_pad_binds_deadzone(path.c_str(), kGuidA), 100);
  EXPECT_EQ(tui_psx_pad_binds_deadzone(path.c_str(), "030000005E0400008E02000010010000"), 100);
  EXPECT_EQ(tui_psx_pad_binds_deadzone(path.c_str(), kGuidB), 0);
  EXPECT_EQ(tui_psx_pad_binds_deadzone(path.c_str(), "0300000000000000000000000000aaaa"), 10);
  EXPECT_EQ(tui_psx_pad_binds_name_is_custom(path.c_str(), kGuidB), 1);
  EXPECT_EQ(label(path, kGuidA, 6), "x");
  EXPECT_EQ(label(path, kGuidB, 6), "a");  // listed only in [gamepads] order: description defaults
  // Remember never takes "Gamepad" and never replaces a custom name.
  tui_psx_pad_binds_remember(path.c_str(), kGuidA, "Gamepad", -1);
  tui_psx_pad_binds_name(path.c_str(), kGuidA, name, sizeof name);
  EXPECT_STREQ(name, "Pad From List");
  tui_psx_pad_binds_remember(path.c_str(), kGuidB, "Device Name", 40);
  tui_psx_pad_binds_name(path.c_str(), kGuidB, name, sizeof name);
  EXPECT_STREQ(name, "Custom");
  EXPECT_EQ(tui_psx_pad_binds_deadzone(path.c_str(), kGuidB), 40);
  // Written back: [gamepads] first, then the profiles with their deadzones.
  const std::string text = slurp(path);
  EXPECT_NE(text.find("[gamepads]\n030000005e0400008e02000010010000 = Pad From List\n"
                      "03000000de280000ff11000001000000 = Custom\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[mapping.03000000de280000ff11000001000000]\ndeadzone  = 40\nname_custom = 1\n"),
            std::string::npos);
}

TEST_F(PadBinds, SetResetRenameDeleteAndKnownAt) {
  tui_psx_pad_binds_init(path.c_str());
  tui_psx_pad_binds_set(path.c_str(), kGuidA, 18, 2, SDL_GAMEPAD_AXIS_LEFTX, -1);
  tui_psx_pad_binds_set(path.c_str(), kGuidA, 9, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1);
  tui_psx_pad_binds_set(path.c_str(), kGuidA, 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
  tui_psx_pad_binds_set(path.c_str(), kGuidA, 7, 0, 0, 0);
  tui_psx_pad_binds_set(path.c_str(), kGuidA, 24, 1, 0, 0);  // outside the description
  EXPECT_EQ(label(path, kGuidA, 18), "leftx-");
  EXPECT_EQ(label(path, kGuidA, 9), "lefttrigger+");
  EXPECT_EQ(label(path, kGuidA, 6), "b");
  EXPECT_EQ(label(path, kGuidA, 7), "x");  // unbound entry shows the default mapping
  EXPECT_EQ(label(path, kGuidA, 24), "(unbound)");
  EXPECT_NE(slurp(path).find("square    = none\n"), std::string::npos);

  char id[40], name[64];
  ASSERT_EQ(tui_psx_pad_binds_known_at(path.c_str(), 0, id, sizeof id, name, sizeof name), 1);
  EXPECT_STREQ(id, kGuidA);
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "10010000");
  EXPECT_EQ(tui_psx_pad_binds_known_at(path.c_str(), 1, id, sizeof id, name, sizeof name), 0);

  tui_psx_pad_binds_rename(path.c_str(), kGuidA, "Left\nright[x]");
  tui_psx_pad_binds_name(path.c_str(), kGuidA, name, sizeof name);
  EXPECT_STREQ(name, "Left right[x]");
  EXPECT_EQ(tui_psx_pad_binds_name_is_custom(path.c_str(), kGuidA), 1);

  tui_psx_pad_binds_reset(path.c_str(), kGuidA);
  EXPECT_EQ(label(path, kGuidA, 18), "leftx-");  // the default of ls_left
  EXPECT_EQ(label(path, kGuidA, 6), "a");

  tui_psx_pad_binds_delete(path.c_str(), kGuidA);
  EXPECT_EQ(tui_psx_pad_binds_known_count(path.c_str()), 0);
  EXPECT_EQ(slurp(path).find("mapping.0300"), std::string::npos);
}

TEST_F(PadBinds, SeventeenthPadGetsNoProfile) {
  tui_psx_pad_binds_init(path.c_str());
  char guid[40];
  for (int i = 0; i < 17; ++i) {
    std::snprintf(guid, sizeof guid, "0300000000000000000000000000%04x", i);
    tui_psx_pad_binds_save_profile(path.c_str(), guid, "Pad", 0, -1);
  }
  EXPECT_EQ(tui_psx_pad_binds_known_count(path.c_str()), 16);
  EXPECT_EQ(tui_psx_pad_binds_deadzone(path.c_str(), guid), 10);
  EXPECT_EQ(slurp(path).find(guid), std::string::npos);
  // A deleted slot is reused by the next new pad.
  tui_psx_pad_binds_delete(path.c_str(), "03000000000000000000000000000003");
  tui_psx_pad_binds_save_profile(path.c_str(), guid, "Late", 1, 150);
  EXPECT_EQ(tui_psx_pad_binds_known_count(path.c_str()), 16);
  EXPECT_EQ(tui_psx_pad_binds_deadzone(path.c_str(), guid), 100);
}

TEST_F(PadBinds, FifthSpecHasNoStore) {
  static const char *const kKeys[] = {"a"};
  static const char *const kDefs[] = {"a"};
  const TarvicPadBindsSpec fourth = {kKeys, kDefs, 1, 0, 10, 0, "", nullptr, 0};
  const TarvicPadBindsSpec fifth = {kKeys, kDefs, 1, 0, 10, 0, "", nullptr, 0};
  const std::string other = (s.dir / "other.ini").string();
  tui_pad_binds_init(&kPsxPadSpec, path.c_str());
  tui_pad_binds_init(&kSnesPadSpec, (s.dir / "snes.ini").c_str());
  tui_pad_binds_init(&kN64PadSpec, (s.dir / "n64.ini").c_str());
  tui_pad_binds_init(&fourth, other.c_str());
  testing::internal::CaptureStderr();
  char out[32];
  tui_pad_binds_label(&fifth, other.c_str(), "", 0, out, sizeof out);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(out, "(unbound)");
  EXPECT_NE(err.find("[pad_binds] no free store for spec"), std::string::npos);
  // The fourth description still answers.
  tui_pad_binds_label(&fourth, other.c_str(), "", 0, out, sizeof out);
  EXPECT_STREQ(out, "a");
}

TEST_F(PadBinds, UnwritableChangeIsUndone) {
  tui_psx_pad_binds_init(path.c_str());
  tui_psx_pad_binds_save_profile(path.c_str(), kGuidA, "Kept", 0, 20);
  const std::string bytes = slurp(path);
  // The file's place is taken by a folder: nothing can be written.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  testing::internal::CaptureStderr();
  tui_psx_pad_binds_rename(path.c_str(), kGuidA, "Lost");
  const std::string err = testing::internal::GetCapturedStderr();
  char name[64];
  tui_psx_pad_binds_name(path.c_str(), kGuidA, name, sizeof name);
  EXPECT_STREQ(name, "Kept");
  EXPECT_NE(err.find("launcher: cannot write " + path), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(PadBinds, SiblingPathAndSnesHelpers) {
  char out[64];
  tui_pad_binds_sibling_path("/games/x/keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "/games/x/input.ini");
  tui_pad_binds_sibling_path("keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "input.ini");
  tui_pad_binds_sibling_path("/a/b", "", out, sizeof out);
  EXPECT_STREQ(out, "");
  tui_pad_binds_sibling_path("/a/b", "input.ini", out, 6);
  EXPECT_STREQ(out, "/a/in");
  EXPECT_EQ(tui_snes_pad_binds_index_from_ui(4), 6);
  EXPECT_EQ(tui_snes_pad_binds_index_from_ui(11), 4);
  EXPECT_EQ(tui_snes_pad_binds_index_from_ui(12), -1);
  EXPECT_STREQ(tui_snes_pad_binds_legacy_token("DPadUp"), "dpup");
  EXPECT_STREQ(tui_snes_pad_binds_legacy_token("rb"), "rightshoulder");
  EXPECT_EQ(tui_snes_pad_binds_legacy_token("trigger"), nullptr);
  EXPECT_EQ(tui_snes_pad_binds_legacy_token(""), nullptr);
}

TEST_F(PadBinds, LongLineIsIgnoredWhole) {
  // A comment longer than the reader's limit whose tail looks like a binding.
  // Read in 255-byte pieces, the tail would start a line "cross = y".
  s.file("input.ini", "[mapping]\nls_up = lefty-\n; " + std::string(253, 'x') + "cross = y\n");
  tui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(label(path, "", 6), "a");
}

}  // namespace
