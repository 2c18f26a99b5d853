// The title netplay profile: registration rules, the session selections and
// the two identities peers compare. The golden identities come from
// netplay_profile_golden.py (hashlib and its own FNV-1a), not from the
// program.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "mods/mod_netplay_profile.h"

namespace {

using KelvantorV4::mod_netplay_profile_reset_for_tests;

uint64_t digest_42() { return 0x1122334455667788ull; }

PSXModNetplayProfile plain() {
  PSXModNetplayProfile p{};
  p.simulation_plugin = "kv.sim";
  p.version = "1.2.3";
  p.rollback_supported = 1;
  p.savestates_supported = 0;
  p.netplay_fast_boot = 1;
  return p;
}

PSXModNetplayProfile aspect() {
  PSXModNetplayProfile p{};
  p.simulation_plugin = "kv.sim";
  p.version = "2.0";
  p.aspect_modes = 6;
  p.renderer_plugin = "kv.render";
  p.requires_texture_banks = 1;
  return p;
}

PSXModNetplayProfile settings() {
  PSXModNetplayProfile p{};
  p.simulation_plugin = "kv.sim";
  p.version = "3";
  p.aspect_modes = 3;
  p.savestates_supported = 1;
  p.renderer_plugin = "kv.render";
  p.settings_package = "kv.pkg";
  p.settings_feature = "net";
  p.renderer_option = "renderer";
  p.renderer_option_value = "hd";
  return p;
}

PSXModNetplayProfile loading() {
  PSXModNetplayProfile p{};
  p.simulation_plugin = "kv.sim";
  p.version = "4.1";
  p.loading_package = "kv.load";
  p.loading_feature = "resident";
  p.loading_plugin = "kv.resident";
  return p;
}

class Profile : public ::testing::Test {
 protected:
  void SetUp() override { mod_netplay_profile_reset_for_tests(); }
  void TearDown() override { mod_netplay_profile_reset_for_tests(); }
};

TEST_F(Profile, RegistrationRules) {
  const std::string long_version(64, 'v');
  struct Row {
    const char *what;
    std::function<void(PSXModNetplayProfile &)> change;
    bool ok;
  };
  const Row rows[] = {
      {"plain", [](auto &) {}, true},
      {"no simulation plugin", [](auto &p) { p.simulation_plugin = nullptr; }, false},
      {"empty simulation plugin", [](auto &p) { p.simulation_plugin = ""; }, false},
      {"no version", [](auto &p) { p.version = nullptr; }, false},
      {"empty version", [](auto &p) { p.version = ""; }, false},
      {"63-character version", [](auto &p) { p.version = "123456789012345678901234567890123456789012345678901234567890123"; },
       true},
      {"64-character version", [&](auto &p) { p.version = long_version.c_str(); }, false},
      {"all aspect modes", [](auto &p) { p.aspect_modes = 7; }, true},
      {"aspect bit 3", [](auto &p) { p.aspect_modes = 8; }, false},
      {"negative aspect modes", [](auto &p) { p.aspect_modes = -1; }, false},
      {"empty renderer plugin", [](auto &p) { p.renderer_plugin = ""; }, false},
      {"settings package alone", [](auto &p) { p.settings_package = "kv.pkg"; }, false},
      {"settings feature alone", [](auto &p) { p.settings_feature = "net"; }, false},
      {"empty settings feature", [](auto &p) { p.settings_package = "kv.pkg"; p.settings_feature = ""; }, false},
      {"settings pair", [](auto &p) { p.settings_package = "kv.pkg"; p.settings_feature = "net"; }, true},
      {"renderer option without value",
       [](auto &p) {
         p = settings();
         p.renderer_option_value = nullptr;
       },
       false},
      {"renderer option without renderer plugin",
       [](auto &p) {
         p = settings();
         p.renderer_plugin = nullptr;
       },
       false},
      {"renderer option without settings package",
       [](auto &p) {
         p.renderer_plugin = "kv.render";
         p.renderer_option = "renderer";
         p.renderer_option_value = "hd";
       },
       false},
      {"empty renderer option value",
       [](auto &p) {
         p = settings();
         p.renderer_option_value = "";
       },
       false},
      {"full settings profile", [](auto &p) { p = settings(); }, true},
      {"loading profile", [](auto &p) { p = loading(); }, true},
      {"loading without plugin",
       [](auto &p) {
         p = loading();
         p.loading_plugin = nullptr;
       },
       false},
      {"loading with empty feature",
       [](auto &p) {
         p = loading();
         p.loading_feature = "";
       },
       false},
      {"loading and settings",
       [](auto &p) {
         p = loading();
         p.settings_package = "kv.pkg";
         p.settings_feature = "net";
       },
       false},
      {"loading feature without package", [](auto &p) { p.loading_feature = "resident"; }, false},
      {"loading plugin without package", [](auto &p) { p.loading_plugin = "kv.resident"; }, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    mod_netplay_profile_reset_for_tests();
    PSXModNetplayProfile p = plain();
    row.change(p);
    EXPECT_EQ(psx_mod_register_netplay_profile(&p), row.ok ? 1 : 0);
    EXPECT_EQ(psx_mod_netplay_profile(), row.ok ? &p : nullptr);
  }
  mod_netplay_profile_reset_for_tests();
  EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
}

TEST_F(Profile, OneProfilePerProcess) {
  static const PSXModNetplayProfile first = plain();
  static const PSXModNetplayProfile second = plain();
  ASSERT_EQ(psx_mod_register_netplay_profile(&first), 1);
  EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);  // same content, another record
  EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
  EXPECT_EQ(psx_mod_netplay_profile(), &first);
}

TEST_F(Profile, AnswersWithoutAProfile) {
  EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
  EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_EQ(psx_mod_netplay_session_id(0xDEADBEEFu), 0xDEADBEEFu);
  EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
  EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
  for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(psx_mod_netplay_renderer_allowed(kind), 1);
  EXPECT_EQ(psx_mod_netplay_loading_feature("kv.load", "resident"), 0);
  // The options identity needs a settings or loading profile.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
  char out[65];
  const std::string base = std::string(32, 'A') + std::string(32, '9');
  ASSERT_EQ(psx_mod_netplay_content_identity(base.c_str(), out), 1);
  EXPECT_EQ(std::string(out), std::string(32, 'a') + std::string(32, '9'));
  ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
  EXPECT_STREQ(out, "");
}

TEST_F(Profile, SessionSelections) {
  static PSXModNetplayProfile p = aspect();
  p.state_digest = digest_42;
  p.savestates_supported = 0;
  p.rollback_supported = 0;
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  EXPECT_STREQ(psx_mod_netplay_version("fallback"), "2.0");
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
  // Save states stay allowed while the profile is registered but inactive.
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
  psx_mod_netplay_set_active(5);
  EXPECT_EQ(psx_mod_netplay_is_active(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0x1122334455667788ull);
  psx_mod_netplay_set_active(0);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);

  // Modes 16:9 and 21:9 only: the first allowed one is the start.
  EXPECT_EQ(psx_mod_netplay_aspect(), 1);
  EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
  EXPECT_EQ(psx_mod_netplay_aspect(), 1);
  EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
  EXPECT_EQ(psx_mod_netplay_aspect(), 2);
  EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
  EXPECT_EQ(psx_mod_netplay_aspect(), 2);

  EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);

  psx_mod_netplay_set_loading(7);
  EXPECT_EQ(psx_mod_netplay_loading(), 1);
  psx_mod_netplay_set_loading(0);
  EXPECT_EQ(psx_mod_netplay_loading(), 0);
}

TEST_F(Profile, InitialAspectFollowsTheModes) {
  const struct {
    int32_t modes;
    int32_t start;
  } rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 2}, {6, 1}, {7, 0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.modes);
    mod_netplay_profile_reset_for_tests();
    PSXModNetplayProfile p = plain();
    p.aspect_modes = row.modes;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), row.start);
    mod_netplay_profile_reset_for_tests();
  }
}

TEST_F(Profile, LoadingFeatureAndOptionsIdentity) {
  static const PSXModNetplayProfile p = loading();
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  EXPECT_EQ(psx_mod_netplay_loading_feature("kv.load", "resident"), 1);
  EXPECT_EQ(psx_mod_netplay_loading_feature("kv.load", "other"), 0);
  EXPECT_EQ(psx_mod_netplay_loading_feature(nullptr, "resident"), 0);
  EXPECT_EQ(psx_mod_netplay_loading_feature("kv.load", nullptr), 0);

  char before[65], after[65];
  const std::string good(64, 'e');
  ASSERT_EQ(psx_mod_netplay_set_options_identity(good.c_str()), 1);
  ASSERT_EQ(psx_mod_netplay_content_identity("", before), 1);
  // Refusals leave the stored identity as it was.
  for (const std::string &bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(bad.c_str()), 0);
    ASSERT_EQ(psx_mod_netplay_content_identity("", after), 1);
    EXPECT_STREQ(before, after);
  }
  // Upper case is stored folded: the same identity as the lower-case text.
  ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'E').c_str()), 1);
  ASSERT_EQ(psx_mod_netplay_content_identity("", after), 1);
  EXPECT_STREQ(before, after);
  // Emptied: a different identity.
  ASSERT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  ASSERT_EQ(psx_mod_netplay_content_identity("", after), 1);
  EXPECT_STRNE(before, after);
}

TEST_F(Profile, ContentIdentityBaseRules) {
  static const PSXModNetplayProfile p = plain();
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  char out[65];
  EXPECT_EQ(psx_mod_netplay_content_identity(std::string(63, 'a').c_str(), out), 0);
  EXPECT_EQ(psx_mod_netplay_content_identity(std::string(65, 'a').c_str(), out), 0);
  EXPECT_EQ(psx_mod_netplay_content_identity((std::string(63, 'a') + "x").c_str(), out), 0);
  EXPECT_EQ(psx_mod_netplay_content_identity("", nullptr), 0);
  char lower[65], upper[65];
  ASSERT_EQ(psx_mod_netplay_content_identity(std::string(64, 'c').c_str(), lower), 1);
  ASSERT_EQ(psx_mod_netplay_content_identity(std::string(64, 'C').c_str(), upper), 1);
  EXPECT_STREQ(lower, upper);
  EXPECT_EQ(std::strlen(lower), 64u);
}

TEST_F(Profile, AspectDoesNotMixIntoASessionIdWithoutModes) {
  static const PSXModNetplayProfile p = plain();  // aspect_modes 0
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  const uint32_t id = psx_mod_netplay_session_id(0x12345678u);
  EXPECT_NE(id, 0x12345678u);
  psx_mod_netplay_set_loading(1);  // no loading plugin: not mixed either
  EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), id);
}

// Vectors from netplay_profile_golden.py: session id of base 0x12345678, the
// content identity of base "0123456789ABCDEF" x 4 and of the empty base.
struct Golden {
  const char *name;
  uint32_t session_id;
  const char *identity;
  const char *identity_empty_base;
};
const Golden kGolden[] = {
    {"plain", 0x0a8864d7u, "e258a20616c5d3d73d9f65a680e6934484d880f50796be5aeb211b1a5d974612",
     "f7a9da90df1eb60ad501726ec9cb1047261bec95f9a9918fcbed8b878a8ae00f"},
    {"aspect16x9", 0xfb656d1eu, "9188d110cdf931316af8a6cbaa9d39e8e818651505af7d8f333a06023cbe7ebd",
     "d609cd2b514fc32032fe651635965132029de4356e86aad80e12c8e30c964a8d"},
    {"aspect21x9", 0xfa656fabu, "29ee53e95f08588afd036c9e065363710945b4a1384074c5e2dddcb6e0f8b645",
     "1706fa9fef568d07c5e78758fd0d53e41242dbe6a32da9684cd1f38bba38571b"},
    {"settings", 0x4ac45101u, "200f71f7158a7ae097c15fa9bc565cdcc3d5f0f1f2a8307ecc51d0abce9291bc",
     "04734f47f93ca0790247d3a407b781b460bf833720cd53aa896ee3ccdd615c36"},
    {"loading_off", 0x76d7a30eu, "5362badffae972aa537ac42088fac914ed774be2f11d33b74d34239cec2f0e0a",
     "65b4fe071b41259e7d7eb41c9f2f94cb1a8f93ce6f7c84d93eda1440ff042c95"},
    {"loading_on", 0x77d7a171u, "ac676e90b7daac447b2e758a37b656ba902cf7fe981662b782d483d7212fdee0",
     "a8fce7fb8190c0515a06c37ba484ddf70ec29f877f59e19bfc675fbf775f06f7"},
};

TEST_F(Profile, IdentitiesMatchTheGoldenVectors) {
  static PSXModNetplayProfile profiles[6] = {plain(), aspect(), aspect(), settings(), loading(), loading()};
  const std::string base = std::string("0123456789ABCDEF") + "0123456789ABCDEF" + "0123456789ABCDEF" +
                           "0123456789ABCDEF";
  for (size_t i = 0; i < 6; ++i) {
    const Golden &g = kGolden[i];
    SCOPED_TRACE(g.name);
    mod_netplay_profile_reset_for_tests();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profiles[i]), 1);
    if (i == 1 || i == 3) ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    if (i == 2) ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    if (i == 3 || i == 5) {
      std::string opts;
      for (int k = 0; k < 32; ++k) opts += "FE";  // stored folded
      ASSERT_EQ(psx_mod_netplay_set_options_identity(opts.c_str()), 1);
    }
    if (i == 5) psx_mod_netplay_set_loading(1);
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), g.session_id);
    char out[65];
    ASSERT_EQ(psx_mod_netplay_content_identity(base.c_str(), out), 1);
    EXPECT_STREQ(out, g.identity);
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
    EXPECT_STREQ(out, g.identity_empty_base);
  }
}

}  // namespace
