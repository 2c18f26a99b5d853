// The runtime family of game.toml: [localization], [runtime] with warm CD
// routes and its checked keys, [morvel_timing] and [timing].
#include <gtest/gtest.h>

#include "config_fixture.h"

namespace {

using KelvantorV4::RuntimeConfig;
using kelvantor::test::ConfigProject;
using kelvantor::test::kMinimalGame;
using kelvantor::test::RuntimeTables;


TEST_F(RuntimeTables, DefaultsWithoutAnyTable) {
  const RuntimeConfig rt = runtime("");
  EXPECT_EQ(rt.language, "en");
  EXPECT_TRUE(rt.openbios && rt.bios_hle && rt.hle_scheduler);
  EXPECT_FALSE(rt.fast_boot || rt.bios_hle_keep_intro || rt.overlay_cache || rt.idle_skip || rt.turbo_loads);
  EXPECT_TRUE(rt.warm_cd_routes.empty());
  EXPECT_FALSE(rt.has_debug_port || rt.has_window_title || rt.has_controller || rt.has_memcard_dir ||
               rt.has_disc_speed || rt.has_instant_max_per_frame || rt.has_turbo_loads || rt.has_offer_turbo_loads ||
               rt.has_overlay_autocompile_cmd || rt.has_overlay_autocompile_cmd_tcc || rt.has_overlay_region_floor);
  EXPECT_FALSE(rt.morvel_timing);
  EXPECT_EQ(rt.mode, "stock");
  EXPECT_EQ(rt.guest_cycle_scale, 1);
  EXPECT_TRUE(rt.guest_cycle_scale_gate.empty());
}

TEST_F(RuntimeTables, LanguageChoices) {
  EXPECT_EQ(runtime("[localization]\nlanguage = \"fr\"\n").language, "fr");
  EXPECT_EQ(runtime("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n").language, "de");
  EXPECT_EQ(runtime("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n[runtime]\nlanguage = \"it\"\n").language,
            "it");
  const RuntimeConfig rt = runtime(
      "[localization]\nlanguages = [{ code = \"es\" }, { label = \"X\" }, { code = \"\" }, "
      "{ code = \"ja\", label = \"Japanese\" }]\n");
  ASSERT_EQ(rt.languages.size(), 2u);
  EXPECT_EQ(rt.languages[0].code, "es");
  EXPECT_EQ(rt.languages[0].label, "es");
  EXPECT_EQ(rt.languages[1].label, "Japanese");
  EXPECT_TRUE(runtime("[localization]\nlanguages = \"en\"\n").languages.empty());
  EXPECT_THROW(runtime("[localization]\nlanguages = [\"en\"]\n"), toml::type_error);
  // A family table that is not a table at all.
  EXPECT_THROW(load("localization = 3\n" + std::string(kMinimalGame)), toml::type_error);
}

TEST_F(RuntimeTables, CheckedRuntimeKeys) {
  check({
      {"[runtime]\ndebug_port = 0\n", ""},
      {"[runtime]\ndebug_port = 65535\n", ""},
      {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
      {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
      {"[runtime]\ncontroller = \"Digital\"\n", ""},
      {"[runtime]\ncontroller = \"analog\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
      {"[runtime]\ncontroller = \"NeGcon\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'negcon'"},
      {"[runtime]\ninstant_max_per_frame = 1\n", ""},
      {"[runtime]\ninstant_max_per_frame = 4096\n", ""},
      {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
      {"[runtime]\ninstant_max_per_frame = 4097\n", "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
      {"[runtime]\nidle_skip_store_counter_sites = [\"0x8001\", \"q\"]\n",
       "config field 'runtime.idle_skip_store_counter_sites' at line 13: expected hex string, got 'q' (stoull)"},
      {"[runtime]\noverlay_native_block = [\"\"]\n",
       "config field 'runtime.overlay_native_block' at line 13: expected hex string, got '' (stoull)"},
  });
  EXPECT_THROW(runtime("[runtime]\nfast_boot = 1\n"), toml::type_error);
  EXPECT_THROW(runtime("[runtime]\ndebug_port = 1.5\n"), toml::type_error);
}

TEST_F(RuntimeTables, RuntimeValuesAreStored) {
  const RuntimeConfig rt = runtime(
      "[runtime]\ndebug_port = 4370\nwindow_title = \"W\"\ncontroller = \"DualShock\"\nmemcard_dir = \"cards\"\n"
      "disc_speed = \"4x\"\ninstant_max_per_frame = 64\nfast_boot = true\nopenbios = false\nbios_hle = false\n"
      "bios_hle_keep_intro = true\nhide_hidden_mod_features = true\nhle_scheduler = false\noverlay_cache = true\n"
      "overlay_capture_history = true\noverlay_capture_persist_dir = \"cap/ov\"\nturbo_loads = false\n"
      "offer_turbo_loads = true\nturbo_audio_sink = true\nidle_skip_store_counters = true\n"
      "idle_skip_store_counter_sites = [\"0x80012340\", \"0x80012340\"]\nidle_skip = true\n"
      "overlay_backend = \"tcc\"\noverlay_native_block = [\"0x80100000\"]\n");
  EXPECT_TRUE(rt.has_debug_port);
  EXPECT_EQ(rt.debug_port, 4370);
  EXPECT_EQ(rt.window_title, "W");
  EXPECT_EQ(rt.controller, "dualshock");
  EXPECT_EQ(rt.memcard_dir, root_ / "cards");
  EXPECT_EQ(rt.disc_speed, "4x");
  EXPECT_EQ(rt.instant_max_per_frame, 64);
  EXPECT_TRUE(rt.fast_boot && rt.bios_hle_keep_intro && rt.hide_hidden_mod_features && rt.overlay_cache &&
              rt.overlay_capture_history && rt.turbo_audio_sink && rt.idle_skip_store_counters && rt.idle_skip);
  EXPECT_FALSE(rt.openbios || rt.bios_hle || rt.hle_scheduler);
  EXPECT_EQ(rt.overlay_capture_persist_dir, "cap/ov");
  EXPECT_TRUE(rt.has_turbo_loads);
  EXPECT_FALSE(rt.turbo_loads);
  EXPECT_TRUE(rt.has_offer_turbo_loads && rt.offer_turbo_loads);
  EXPECT_EQ(rt.idle_skip_store_counter_sites, (std::vector<uint32_t>{0x80012340, 0x80012340}));
  EXPECT_EQ(rt.overlay_backend, "tcc");
  EXPECT_EQ(rt.overlay_native_block, (std::vector<uint32_t>{0x80100000}));
}

TEST_F(RuntimeTables, PersistFolderMustStayInsideTheProject) {
  const std::string absolute = "runtime.overlay_capture_persist_dir must be project-relative";
  const std::string escapes = "runtime.overlay_capture_persist_dir must stay inside the project";
  check({
      {"[runtime]\noverlay_capture_persist_dir = \"\"\n", ""},
      {"[runtime]\noverlay_capture_persist_dir = \"a/..b\"\n", ""},
      {"[runtime]\noverlay_capture_persist_dir = \"C:/x\"\n", absolute},
      {"[runtime]\noverlay_capture_persist_dir = \"z:\"\n", absolute},
      {"[runtime]\noverlay_capture_persist_dir = \"/x\"\n", absolute},
      {"[runtime]\noverlay_capture_persist_dir = '\\x'\n", absolute},
      {"[runtime]\noverlay_capture_persist_dir = \"1:x\"\n", ""},
      {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n", escapes},
      {"[runtime]\noverlay_capture_persist_dir = 'a\\..\\b'\n", escapes},
      {"[runtime]\noverlay_capture_persist_dir = \"..\"\n", escapes},
      {"[runtime]\noverlay_capture_persist_dir = \"a/..\"\n", escapes},
      {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
       "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
  });
}

TEST_F(RuntimeTables, OverlayRegionFloor) {
  struct Case {
    std::string value;
    uint32_t stored;
    std::string message;
  };
  const std::string prefix =
      "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
  for (const Case& c : {Case{"\"0x80010000\"", 0x80010000, ""}, Case{"0xA0010000", 0xA0010000, ""},
                        Case{"0x10000", 0x10000, ""}, Case{"0x7FFFFF", 0x7FFFFF, ""},
                        Case{"0x8000", 0, prefix + "0x00008000"}, Case{"0x800000", 0, prefix + "0x00800000"},
                        Case{"\"0x1F800000\"", 0, prefix + "0x1F800000"}, Case{"4294967296", 0, prefix + "4294967296"},
                        Case{"-1", 0, prefix + "-1"},
                        Case{"\"zz\"", 0,
                             "config field 'runtime.overlay_region_floor' at line 13: expected hex string, got 'zz' (stoull)"}}) {
    const std::string tables = "[runtime]\noverlay_region_floor = " + c.value + "\n";
    EXPECT_EQ(error(tables), c.message) << c.value;
    if (c.message.empty()) {
      const RuntimeConfig rt = runtime(tables);
      EXPECT_TRUE(rt.has_overlay_region_floor);
      EXPECT_EQ(rt.overlay_region_floor, c.stored) << c.value;
    }
  }
  EXPECT_THROW(runtime("[runtime]\noverlay_region_floor = true\n"), toml::type_error);
}

std::string routes(int count, int lbas = 1) {
  std::string text = "[runtime]\n";
  for (int i = 0; i < count; ++i) {
    text += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(100 + i) + "\nlbas = [";
    for (int j = 0; j < lbas; ++j) text += (j ? ", " : "") + std::to_string(200 + j);
    text += "]\n";
  }
  return text;
}

TEST_F(RuntimeTables, WarmCdRoutes) {
  const std::string e0 = "[[runtime.warm_cd_routes]] entry 0";
  check({
      {routes(16), ""},
      {routes(17), "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = 5\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
      {routes(1, 64), ""},
      {routes(1, 65), e0 + " lbas must contain 1..64 entries"},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 1, lbas = [] }]\n", e0 + " lbas must contain 1..64 entries"},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 1, lbas = [-1] }]\n", e0 + " LBA out of range: -1"},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 1, lbas = [2147483648] }]\n", e0 + " LBA out of range: 2147483648"},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 2147483647, lbas = [2147483647] }]\n", ""},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = -1, lbas = [1] }]\n", e0 + " arm_lba out of range: -1"},
      {"[runtime]\nwarm_cd_routes = [{ lbas = [1] }]\n", e0 + " arm_lba and lbas are required"},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 1 }]\n", e0 + " arm_lba and lbas are required"},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 1, lbas = [1], instant_max_per_frame = 0 }]\n",
       e0 + " instant_max_per_frame out of range (1..4096): 0"},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 1, lbas = [1], instant_max_per_frame = 4097 }]\n",
       e0 + " instant_max_per_frame out of range (1..4096): 4097"},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 100, lbas = [200, 5] }, { arm_lba = 100, lbas = [200] }]\n",
       "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 100 / first LBA 200"},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 100, lbas = [200] }, { arm_lba = 100, lbas = [201] }]\n", ""},
      {"[runtime]\nwarm_cd_routes = [{ arm_lba = 100, lbas = [200] }, { arm_lba = 101, lbas = [200] }]\n", ""},
      {"[runtime.warm_cd_route]\narm_lba = 100\nlbas = [200]\n"
       "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200]\n",
       "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 100 / first LBA 200"},
      {"[runtime.warm_cd_route]\nlbas = [200]\n", "[runtime.warm_cd_route] arm_lba and lbas are required"},
  });
  const RuntimeConfig rt = runtime("[runtime]\nwarm_cd_routes = [{ arm_lba = 7, lbas = [8, 9] }, "
                                   "{ arm_lba = 10, lbas = [11], instant_max_per_frame = 4096 }]\n");
  ASSERT_EQ(rt.warm_cd_routes.size(), 2u);
  EXPECT_EQ(rt.warm_cd_routes[0].arm_lba, 7u);
  EXPECT_EQ(rt.warm_cd_routes[0].lbas, (std::vector<uint32_t>{8, 9}));
  EXPECT_EQ(rt.warm_cd_routes[0].instant_max_per_frame, 32u);
  EXPECT_EQ(rt.warm_cd_routes[1].instant_max_per_frame, 4096u);
}

TEST_F(RuntimeTables, DeprecatedRouteComesFirstWithAWarning) {
  testing::internal::CaptureStderr();
  const RuntimeConfig rt = runtime("[runtime.warm_cd_route]\narm_lba = 1\nlbas = [2]\n"
                                   "[[runtime.warm_cd_routes]]\narm_lba = 3\nlbas = [4]\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kelvantor: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n"),
            std::string::npos);
  ASSERT_EQ(rt.warm_cd_routes.size(), 2u);
  EXPECT_EQ(rt.warm_cd_routes[0].arm_lba, 1u);
  EXPECT_EQ(rt.warm_cd_routes[1].arm_lba, 3u);
}

TEST_F(RuntimeTables, OverlayCompilerCommandsAreLoggedWhenRead) {
  testing::internal::CaptureStderr();
  const RuntimeConfig rt = runtime("[runtime]\noverlay_autocompile_cmd = \"cc -O2\"\noverlay_autocompile_cmd_tcc = \"\"\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rt.has_overlay_autocompile_cmd);
  EXPECT_EQ(rt.overlay_autocompile_cmd, "cc -O2");
  EXPECT_FALSE(rt.has_overlay_autocompile_cmd_tcc);  // empty: not given
  EXPECT_NE(err.find("kelvantor: game.toml [runtime] overlay_autocompile_cmd = \"cc -O2\"\n"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("overlay_autocompile_cmd_tcc"), std::string::npos) << err;
  // Only [runtime] sets it: the same key in another table is not read.
  EXPECT_FALSE(runtime("[video]\noverlay_autocompile_cmd = \"rm -rf /\"\n").has_overlay_autocompile_cmd);
}

TEST_F(RuntimeTables, MorvelTiming) {
  RuntimeConfig rt = runtime("[morvel_timing]\n");
  EXPECT_TRUE(rt.morvel_timing);
  EXPECT_EQ(rt.mode, "stock");
  EXPECT_EQ(rt.extra_early, 0u);
  rt = runtime("[morvel_timing]\nmode = \"FAST Lane\"\nextra_early = 60\nextra_late = 0\n");
  EXPECT_EQ(rt.mode, "fast lane");
  EXPECT_EQ(rt.extra_early, 60u);
  check({
      {"[morvel_timing]\nextra_early = 61\n", "[morvel_timing] extra_early out of range (0..60): 61"},
      {"[morvel_timing]\nextra_late = -1\n", "[morvel_timing] extra_late out of range (0..60): -1"},
  });
}

std::string gate(const std::string& preds) { return "[timing]\nguest_cycle_scale_gate = " + preds + "\n"; }

TEST_F(RuntimeTables, GuestCycleScaleAndGate) {
  const std::string aligned =
      "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
  std::string nine = "[";
  for (int i = 0; i < 9; ++i) nine += std::string(i ? ", " : "") + "{ addr = " + std::to_string(0x1000 + 4 * i) + ", value = 0 }";
  const std::string eight = nine.substr(0, nine.rfind(", {")) + "]";
  nine += "]";
  check({
      {"[timing]\nguest_cycle_scale = 64\n", ""},
      {"[timing]\nguest_cycle_scale = 0\n", "[timing] guest_cycle_scale must be 1..64"},
      {"[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
      {"[timing]\nguest_cycle_scale = -1\n", "[timing] guest_cycle_scale must be 1..64"},
      {gate(eight), ""},
      {gate(nine), "[timing] guest_cycle_scale_gate: at most 8 predicates"},
      {gate("[{ addr = 0x80010001, value = 0, size = 2 }]"), aligned},
      {gate("[{ addr = 0x80010001, value = 0, size = 1 }]"), ""},
      {gate("{ addr = 0x80800000, value = 0 }"), aligned},
      {gate("{ addr = 0x007FFFFC, value = 0 }"), ""},
      {gate("{ addr = 0x1000, value = 0, size = 3 }"), aligned},
      {gate("{ addr = 0x1000, value = 0, mask = -1 }"), "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
      {gate("{ addr = 0x100000000, value = 0 }"), "[timing] guest_cycle_scale_gate: addr must be 0..0xFFFFFFFF"},
      {gate("[]"), ""},
  });
  EXPECT_THROW(runtime(gate("{ addr = 0x1000 }")), std::out_of_range);  // value is required
  EXPECT_THROW(runtime(gate("[1]")), toml::type_error);

  const RuntimeConfig rt = runtime("[timing]\nguest_cycle_scale = 2\nguest_cycle_scale_gated = true\n"
                                   "guest_cycle_scale_batch = true\n"
                                   "guest_cycle_scale_gate = { addr = 0x800A0000, value = 7 }\n");
  EXPECT_EQ(rt.guest_cycle_scale, 2);
  EXPECT_TRUE(rt.guest_cycle_scale_gated && rt.guest_cycle_scale_batch);
  ASSERT_EQ(rt.guest_cycle_scale_gate.size(), 1u);
  EXPECT_EQ(rt.guest_cycle_scale_gate[0].addr, 0x800A0000u);
  EXPECT_EQ(rt.guest_cycle_scale_gate[0].size, 4u);
  EXPECT_EQ(rt.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
  EXPECT_EQ(rt.guest_cycle_scale_gate[0].value, 7u);
  EXPECT_EQ(runtime(gate(eight)).guest_cycle_scale_gate.size(), 8u);
}

}  // namespace
