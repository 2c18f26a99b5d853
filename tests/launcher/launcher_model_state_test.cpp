// Launcher model state: the view switch, restore-defaults, the LAN start and
// room size, the setup wizard and toolchain step at start, binding labels,
// the BIOS status through the port's callbacks, memory-card inspection and
// the password reload.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_password.h"
#include "launcher_fixture.h"

namespace {

using namespace launcher_test;

// ---- A recording netplay table ----
struct FakeLobby {
  std::vector<int> view_calls;
  int in_lobby = 1;
  int rollback = 1;
  int delay = 1;
  int host_room = 0;
  std::vector<int> room_told;
  std::vector<int> room_asked;
};
FakeLobby *g_lobby = nullptr;

TarvicLauncherCNetplayCallbacks lobby_table() {
  TarvicLauncherCNetplayCallbacks t{};
  t.context = &g_lobby;
  t.in_lobby = [](void *) { return g_lobby->in_lobby; };
  t.rollback_get = [](void *) { return g_lobby->rollback; };
  t.input_delay_get = [](void *) { return g_lobby->delay; };
  t.room_max_players_get = [](void *, int for_host) {
    g_lobby->room_asked.push_back(for_host);
    return g_lobby->host_room;
  };
  t.room_max_players_set = [](void *, int n) {
    g_lobby->room_told.push_back(n);
    return 1;
  };
  return t;
}

int record_view(int open) {
  g_lobby->view_calls.push_back(open);
  return 1;
}

struct LobbyTest : ::testing::Test {
  FakeLobby lobby;
  TarvicLauncherCNetplayCallbacks table = lobby_table();
  TarvicLauncherCGameInfo g = psx_info();
  TarvicLauncherCSettings s = psx_settings();
  void SetUp() override {
    g_lobby = &lobby;
    g.offer_netplay = 1;
    g.netplay = &table;
    g.netplay_view_changed = record_view;
  }
  void TearDown() override { g_lobby = nullptr; }
};

TEST_F(LobbyTest, ViewSwitchTellsThePortOnceAndOnClose) {
  Model m = init_model(&s, &g);
  launcher_model_set_view(m.get(), 10);
  EXPECT_EQ(m->view, 0);
  launcher_model_set_view(m.get(), -1);
  EXPECT_EQ(m->view, 0);
  launcher_model_set_view(m.get(), 3);
  launcher_model_set_view(m.get(), 7);
  EXPECT_EQ(m->view, 7);
  EXPECT_EQ(lobby.view_calls, std::vector<int>({1}));
  launcher_model_set_view(m.get(), 1);  // not home: the netplay view stays open
  EXPECT_TRUE(m->netplay_view_open);
  launcher_model_set_view(m.get(), 0);
  EXPECT_EQ(lobby.view_calls, std::vector<int>({1, 0}));
  EXPECT_FALSE(m->netplay_view_open);
  launcher_model_set_view(m.get(), 0);
  EXPECT_EQ(lobby.view_calls.size(), 2u);

  launcher_model_open_config(m.get(), 12);
  EXPECT_EQ(m->config_player, 7);
  EXPECT_EQ(m->view, 2);
  launcher_model_open_config(m.get(), -3);
  EXPECT_EQ(m->config_player, 0);
}

TEST_F(LobbyTest, WithoutNetplayTheViewsTellNobody) {
  g.offer_netplay = 0;
  Model m = init_model(&s, &g);
  launcher_model_set_view(m.get(), 3);
  launcher_model_set_view(m.get(), 0);
  EXPECT_TRUE(lobby.view_calls.empty());
  EXPECT_FALSE(m->netplay_view_open);
}

TEST_F(LobbyTest, LanStartOpensTheLobbyList) {
  const std::string endpoint = std::string(100, 'e');
  g.launch_into_lan = 1;
  g.lan_endpoint = endpoint.c_str();
  Model m = init_model(&s, &g);
  EXPECT_EQ(m->view, 3);
  EXPECT_TRUE(m->lobby_landing);
  EXPECT_TRUE(m->netplay_view_open);
  EXPECT_EQ(lobby.view_calls, std::vector<int>({1}));
  EXPECT_EQ(std::string(m->lobby_direct_address), std::string(95, 'e'));
  EXPECT_TRUE(m->lobby_direct_set);
  EXPECT_TRUE(m->lobby_rollback);
  EXPECT_EQ(m->lobby_input_delay, 6);  // an answer below 2
  // Leaving the list clears the landing flag.
  launcher_model_set_view(m.get(), 7);
  EXPECT_FALSE(m->lobby_landing);
}

TEST_F(LobbyTest, LanStartOutsideALobbyLeavesTheAddressEmpty) {
  lobby.in_lobby = 0;
  g.launch_into_lan = 1;
  g.lan_endpoint = "192.168.1.4:7777";
  Model m = init_model(&s, &g);
  EXPECT_EQ(m->view, 3);
  EXPECT_STREQ(m->lobby_direct_address, "");
  EXPECT_FALSE(m->lobby_direct_set);
  EXPECT_FALSE(m->lobby_rollback);

  lobby.in_lobby = 1;
  lobby.delay = 9;
  g.lan_endpoint = "";
  Model joined = init_model(&s, &g);
  EXPECT_STREQ(joined->lobby_direct_address, "");
  EXPECT_FALSE(joined->lobby_direct_set);
  EXPECT_EQ(joined->lobby_input_delay, 9);
}

TEST_F(LobbyTest, RoomSizeFromTheTableOrThePlayers) {
  struct Case {
    int host_answer, max_players, want;
  };
  for (const Case c : {Case{0, 2, 2}, Case{5, 2, 5}, Case{12, 2, 8}, Case{1, 4, 4}, Case{0, 1, 2}}) {
    SCOPED_TRACE(c.host_answer);
    lobby.room_told.clear();
    lobby.host_room = c.host_answer;
    g.max_players = c.max_players;
    Model m = init_model(&s, &g);
    EXPECT_EQ(m->lobby_room_size, c.want);
    EXPECT_EQ(lobby.room_told, std::vector<int>({c.want}));
    EXPECT_TRUE(m->lobby_room_flag);
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 0), c.want);
  }
  EXPECT_EQ(lobby.room_asked.back(), 0);  // the guest's question
  EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 1), 2);
}

TEST(LauncherModelState, RestoreDefaultsKeepsRecordReplay) {
  TarvicLauncherCSettings defaults = psx_settings();
  defaults.record_replay = 0;
  defaults.rewind_depth = 75;
  defaults.rewind_interval = 30;
  defaults.run_ahead = 9;
  defaults.volume = 33;
  TarvicLauncherCGameInfo g = psx_info();
  TarvicLauncherCSettings s = psx_settings();
  s.record_replay = 1;
  Model bare = init_model(&s, &g);
  EXPECT_FALSE(launcher_model_can_restore_defaults(bare.get()));
  launcher_model_request_restore_defaults(bare.get());
  EXPECT_FALSE(bare->restore_defaults_pending);
  launcher_model_restore_defaults(bare.get());
  EXPECT_EQ(bare->settings.volume, 80);

  g.default_settings = &defaults;
  Model m = init_model(&s, &g);
  EXPECT_TRUE(launcher_model_can_restore_defaults(m.get()));
  launcher_model_request_restore_defaults(m.get());
  EXPECT_TRUE(m->restore_defaults_pending);
  launcher_model_cancel_restore_defaults(m.get());
  EXPECT_FALSE(m->restore_defaults_pending);
  launcher_model_request_restore_defaults(m.get());
  launcher_model_restore_defaults(m.get());
  EXPECT_FALSE(m->restore_defaults_pending);
  EXPECT_EQ(m->settings.volume, 33);
  EXPECT_EQ(m->settings.record_replay, 1);
  EXPECT_EQ(m->settings.rewind_depth, 50);
  EXPECT_EQ(m->settings.rewind_interval, 30);  // the row's last value is kept
  EXPECT_EQ(m->settings.run_ahead, 4);
  m->default_settings.rewind_interval = 2;
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.rewind_interval, 15);
}

// ---- Setup wizard and toolchain step ----
struct Toolchain {
  int ready = 1;
  int update = 0;
};
Toolchain g_tool;

TarvicLauncherCGameInfo setup_info() {
  TarvicLauncherCGameInfo g = psx_info();
  g.offer_bios = 0;
  g.offer_setup_flow = 1;
  g.offer_toolchain = 1;
  g.toolchain_is_ready = [] { return g_tool.ready; };
  g.toolchain_repair_note = []() -> const char * { return "Install CMake."; };
  g.toolchain_update_available = [](char *cur, size_t cs, char *latest, size_t ls) {
    if (!g_tool.update) return 0;
    std::snprintf(cur, cs, "1.0");
    std::snprintf(latest, ls, "%s", std::string(80, '2').c_str());
    return 1;
  };
  return g;
}

TEST(LauncherModelState, SetupWizardAndToolchainStepAtStart) {
  Scratch dir;
  const std::string disc = dir.file("game.cue", "FILE");
  const std::string empty = dir.file("empty.cue", "");
  TarvicLauncherCSettings s = psx_settings();
  struct Case {
    const char *name;
    int ready, update, required;
    const std::string *path;
    bool want_open;
    int want_step;
  };
  const Case cases[] = {
      {"ready, a file, nothing required", 1, 0, 0, &disc, false, 1},
      {"setup required", 1, 0, 1, &disc, true, 1},
      {"no file chosen", 1, 0, 0, nullptr, true, 1},
      {"an empty file reads --", 1, 0, 0, &empty, true, 1},
      {"tools missing opens on the tools step", 0, 0, 1, &disc, true, 0},
      {"tools missing, wizard closed", 0, 0, 0, &disc, false, 1},
      {"an update opens on the tools step", 1, 1, 1, &disc, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_tool = Toolchain{c.ready, c.update};
    TarvicLauncherCGameInfo g = setup_info();
    g.setup_required = c.required;
    Model m = init_model(&s, &g, c.path ? c.path->c_str() : nullptr);
    EXPECT_EQ(m->setup_open != 0, c.want_open);
    EXPECT_EQ(m->setup_step, c.want_step);
    EXPECT_EQ(m->toolchain_ready, c.ready);
    if (!c.ready) {
      EXPECT_STREQ(m->job_error, "Install CMake.");
    }
    if (c.ready && c.update) {
      EXPECT_TRUE(m->toolchain_update_available_flag);
      EXPECT_STREQ(m->toolchain_current_version, "1.0");
      EXPECT_EQ(std::strlen(m->toolchain_latest_version), 63u);
    }
  }
  // Without the toolchain step: ready and on the BIOS and disc step, with the
  // host's toolchain callbacks dropped.
  g_tool = Toolchain{0, 0};
  TarvicLauncherCGameInfo g = setup_info();
  g.offer_toolchain = 0;
  g.setup_required = 1;
  Model m = init_model(&s, &g, disc.c_str());
  EXPECT_TRUE(m->toolchain_ready);
  EXPECT_EQ(m->setup_step, 1);
  EXPECT_EQ(m->toolchain_is_ready, nullptr);
  EXPECT_EQ(m->toolchain_repair_note, nullptr);
  // Without the setup flow the wizard never opens.
  g.offer_setup_flow = 0;
  Model plain = init_model(&s, &g, nullptr);
  EXPECT_FALSE(plain->setup_open);
}

int bios_refuses(const char *, TarvicLauncherCBiosVerify *out) {
  std::snprintf(out->message, sizeof out->message, "Pick a BIOS.");
  return 1;
}
int bios_must_compile(const char *, TarvicLauncherCBiosVerify *out) {
  out->must_compile = 1;
  return 1;
}

TEST(LauncherModelState, WizardOpensForABiosThatCannotBeUsed) {
  Scratch dir;
  const std::string disc = dir.file("game.cue", "FILE");
  const std::string bios = dir.file("bios.bin", "BIOS");
  g_tool = Toolchain{1, 0};
  TarvicLauncherCSettings s = psx_settings();
  copy_str(s.bios_path, sizeof s.bios_path, bios.c_str());
  TarvicLauncherCGameInfo g = setup_info();
  g.offer_bios = 1;
  g.bios_verify = bios_refuses;
  Model m = init_model(&s, &g, disc.c_str());
  EXPECT_FALSE(m->bios_ok);
  EXPECT_TRUE(m->setup_open);
  g.bios_verify = bios_must_compile;
  Model compile = init_model(&s, &g, disc.c_str());
  EXPECT_FALSE(compile->bios_ok);
  EXPECT_FALSE(compile->setup_open);  // it merely needs compiling
}

TEST(LauncherModelState, BindingLabelsOfStepSeventeen) {
  TarvicLauncherCGameInfo g = psx_info();
  const TarvicLauncherCSettings s = psx_settings();
  Model m = init_model(&s, &g);
  const char *keys[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
  for (int b = 0; b < 12; ++b) EXPECT_STREQ(m->key_labels[0][b], keys[b]) << b;
  for (int b = 12; b < 24; ++b) EXPECT_STREQ(m->key_labels[0][b], "(unbound)") << b;
  for (int b = 0; b < 24; ++b) {
    EXPECT_STREQ(m->key_labels[1][b], "(unbound)");
    EXPECT_STREQ(m->pad_labels[0][b], "(unbound)");
    EXPECT_STREQ(m->pad_labels[1][b], "(unbound)");
  }
  EXPECT_STREQ(m->key_labels[2][0], "");
  for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h) EXPECT_STREQ(m->hotkey_texts[h], "");
  // The SNES profile has twelve buttons.
  Model snes = init_model(&s, nullptr);
  EXPECT_STREQ(snes->key_labels[0][11], "RShift");
  EXPECT_STREQ(snes->key_labels[0][12], "");
}

TEST(LauncherModelState, SmallQueries) {
  TarvicLauncherCGameInfo g = psx_info();
  g.max_players = 4;
  g.pak_port_count = 3;
  TarvicLauncherCSettings s = psx_settings();
  Model m = init_model(&s, &g);
  EXPECT_TRUE(launcher_model_negcon_mode_available(m.get()));
  EXPECT_EQ(launcher_model_pak_ports(m.get()), 2);  // no multitap
  m->settings.multitap = 1;
  EXPECT_EQ(launcher_model_pak_ports(m.get()), 3);  // the title's pak ports
  g.console_name = "NINTENDO 64";
  Model n64 = init_model(&s, &g);
  EXPECT_FALSE(launcher_model_negcon_mode_available(n64.get()));
  EXPECT_EQ(launcher_model_pak_ports(n64.get()), 3);
  EXPECT_EQ(launcher_model_normalize_texture_filter(n64.get(), 7), 1);
}

std::vector<std::string> g_pak_calls;
int fake_pak(const char *rom, const char *save, void *info) {
  g_pak_calls.push_back(std::string(rom) + "|" + (save ? save : "(null)"));
  static_cast<uint8_t *>(info)[0] = 0x42;
  return std::strcmp(rom, "bad.gb") != 0;
}

TEST(LauncherModelState, PaksInspectedOnThePortsInUse) {
  g_pak_calls.clear();
  TarvicLauncherCGameInfo g = psx_info();
  g.console_name = "NINTENDO 64";
  g.max_players = 4;
  g.pak_port_count = 3;
  g.pak_inspect = fake_pak;
  TarvicLauncherCSettings s = psx_settings();
  copy_str(s.tpak_rom[0], sizeof s.tpak_rom[0], "red.gb");
  copy_str(s.tpak_save[0], sizeof s.tpak_save[0], "red.sav");
  copy_str(s.tpak_rom[1], sizeof s.tpak_rom[1], "bad.gb");
  copy_str(s.tpak_rom[3], sizeof s.tpak_rom[3], "past.gb");  // beyond the title's three ports
  Model m = init_model(&s, &g);
  EXPECT_EQ(g_pak_calls, std::vector<std::string>({"red.gb|red.sav", "bad.gb|(null)"}));
  EXPECT_TRUE(m->pak_info_valid[0]);
  EXPECT_EQ(m->pak_info[0][0], 0x42);
  EXPECT_FALSE(m->pak_info_valid[1]);
  EXPECT_FALSE(m->pak_info_valid[2]);
  EXPECT_FALSE(m->pak_info_valid[3]);
}

// ---- BIOS status ----
struct BiosCalls {
  std::vector<std::string> verify_paths;
  std::vector<std::pair<std::string, std::string>> check_paths;
  int answer = 1;
  TarvicLauncherCBiosVerify reply{};
};
BiosCalls g_bios;

int rec_verify(const char *path, TarvicLauncherCBiosVerify *out) {
  g_bios.verify_paths.push_back(path ? path : "(null)");
  *out = g_bios.reply;
  return g_bios.answer;
}
int rec_check(void *ctx, const char *bios, const char *media, TarvicLauncherCBiosVerify *out) {
  EXPECT_EQ(ctx, &g_bios);
  g_bios.check_paths.emplace_back(bios, media);
  *out = g_bios.reply;
  return g_bios.answer;
}

TEST(LauncherModelBios, StatusThroughThePortsCallbacks) {
  Scratch dir;
  const std::string bios = dir.file("scph5552.bin", std::string(16, 'b'));
  const std::string disc = dir.file("game.cue", "FILE");
  const std::string missing = (dir.dir / "none.bin").string();
  struct Case {
    const char *name;
    bool offer, verify, check;
    const std::string *bios_path;
    int answer;
    TarvicLauncherCBiosVerify reply;
    const char *label;
    bool ok, not_in_build, must_compile, built_in, builtin_offered;
    const char *message;
  };
  TarvicLauncherCBiosVerify none{};
  TarvicLauncherCBiosVerify builtin{};
  builtin.built_in = 1;
  TarvicLauncherCBiosVerify said{};
  said.ok = 1;
  std::snprintf(said.message, sizeof said.message, "SCPH-5552 ready.");
  TarvicLauncherCBiosVerify compile{};
  compile.not_in_build = 1;
  compile.must_compile = 1;
  std::snprintf(compile.message, sizeof compile.message, "Compile first.");
  const Case cases[] = {
      {"no BIOS offered", false, true, true, &bios, 0, none, nullptr, true, false, false, false, true, ""},
      {"no callbacks, empty path", true, false, false, nullptr, 1, none, nullptr, true, false, false, false, true,
       "Using OpenBIOS."},
      {"no callbacks, a file that opens", true, false, false, &bios, 1, none, nullptr, true, false, false, false,
       true, ""},
      {"no callbacks, a missing file", true, false, false, &missing, 1, none, nullptr, false, false, false, false,
       true, "BIOS file not found."},
      {"verify: no answer", true, true, false, nullptr, 0, none, nullptr, false, false, false, false, true,
       "BIOS verification failed."},
      {"verify: built-in carried", true, true, false, nullptr, 1, builtin, nullptr, true, false, false, true, true,
       "Using OpenBIOS."},
      {"verify: built-in with a BIOS label has no OpenBIOS text", true, true, false, nullptr, 1, builtin, "BIOS",
       true, false, false, true, true, ""},
      {"verify: a plain refusal", true, true, false, nullptr, 1, none, nullptr, false, false, false, false, false,
       ""},
      {"verify with a file: message carried", true, true, false, &bios, 1, said, nullptr, true, false, false, false,
       true, "SCPH-5552 ready."},
      {"verify with a file: must compile carried", true, true, false, &bios, 1, compile, nullptr, false, true, true,
       false, false, "Compile first."},
      {"verify with a file: no answer", true, true, false, &bios, 0, said, nullptr, false, false, false, false, true,
       "BIOS verification failed."},
      {"check wins over verify", true, true, true, &bios, 1, said, nullptr, true, false, false, false, true,
       "SCPH-5552 ready."},
  };
  TarvicLauncherCSettings s = psx_settings();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_bios = BiosCalls{};
    g_bios.answer = c.answer;
    g_bios.reply = c.reply;
    TarvicLauncherCGameInfo g = psx_info();
    g.offer_bios = c.offer;
    g.bios_label = c.label;
    if (c.verify) g.bios_verify = rec_verify;
    if (c.check) {
      g.bios_check = rec_check;
      g.bios_check_ctx = &g_bios;
    }
    copy_str(s.bios_path, sizeof s.bios_path, c.bios_path ? c.bios_path->c_str() : "");
    Model m = init_model(&s, &g, disc.c_str());
    EXPECT_EQ(m->bios_ok != 0, c.ok);
    EXPECT_EQ(m->bios_not_in_build != 0, c.not_in_build);
    EXPECT_EQ(m->bios_must_compile != 0, c.must_compile);
    EXPECT_EQ(m->builtin_bios_in_use != 0, c.built_in);
    EXPECT_EQ(m->builtin_bios_offered != 0, c.builtin_offered);
    EXPECT_STREQ(m->bios_message, c.message);
    if (c.check && c.offer) {
      EXPECT_TRUE(g_bios.verify_paths.empty());
      // Judging the chosen file asks once, initialisation's own refresh again.
      ASSERT_EQ(g_bios.check_paths.size(), 4u);
      for (size_t i = 0; i < 4; i += 2) {
        EXPECT_EQ(g_bios.check_paths[i], std::make_pair(std::string(), disc));
        EXPECT_EQ(g_bios.check_paths[i + 1], std::make_pair(bios, disc));
      }
    }
    if (c.verify && !c.check && c.offer) {
      ASSERT_FALSE(g_bios.verify_paths.empty());
      EXPECT_EQ(g_bios.verify_paths[0], "");
      if (c.bios_path) {
        EXPECT_EQ(g_bios.verify_paths.back(), *c.bios_path);
      }
    }
  }
}

TEST(LauncherModelBios, CheckSeesAnEmptyMediumWithoutAFile) {
  g_bios = BiosCalls{};
  TarvicLauncherCGameInfo g = psx_info();
  g.bios_check = rec_check;
  g.bios_check_ctx = &g_bios;
  TarvicLauncherCSettings s = psx_settings();
  Model m = init_model(&s, &g, nullptr);
  ASSERT_EQ(g_bios.check_paths.size(), 1u);
  EXPECT_EQ(g_bios.check_paths[0], std::make_pair(std::string(), std::string()));
  // An unterminated message is cut at the record's width.
  std::memset(g_bios.reply.message, 'm', sizeof g_bios.reply.message);
  g_bios.reply.ok = 1;
  launcher_model_refresh_bios_status(m.get());
  EXPECT_EQ(std::strlen(m->bios_message), sizeof g_bios.reply.message);
}

// ---- Memory cards ----
int g_card_answer = 1;
std::string g_card_path;
int fake_card(const char *path, TarvicLauncherCMemcard *out) {
  g_card_path = path;
  EXPECT_EQ(out->blocks_used, 0);  // handed over zeroed
  out->formatted = 1;
  out->blocks_used = 2;
  out->block_used[0] = 1;
  out->block_used[2] = 7;
  return g_card_answer;
}

TEST(LauncherModelCards, InspectionMasksTheUsedBlocks) {
  TarvicLauncherCGameInfo g = psx_info();
  g.memcard_inspect = fake_card;
  TarvicLauncherCSettings s = psx_settings();
  copy_str(s.memcard_path[0], sizeof s.memcard_path[0], "card1.mcd");
  g_card_answer = 1;
  Model m = init_model(&s, &g);
  EXPECT_EQ(m->memcard_used_mask[0], 0x5);
  EXPECT_TRUE(m->memcard_valid[0]);
  EXPECT_TRUE(m->memcard_inspected[0]);
  EXPECT_EQ(g_card_path, "card1.mcd");
  EXPECT_FALSE(m->memcard_inspected[1]);  // no path
  // No answer leaves the card not inspected.
  g_card_answer = 0;
  lm_inspect_memcard(m.get(), 0);
  EXPECT_FALSE(m->memcard_inspected[0]);
  EXPECT_FALSE(m->memcard_valid[0]);
  lm_inspect_memcard(m.get(), 2);  // out of range: nothing
}

// ---- Passwords ----
std::string password_record(const uint8_t digits[12], uint8_t version = 1, int check_delta = 0) {
  std::string r(LAUNCHER_PASSWORD_TAG, 7);
  r.push_back('\0');
  r.push_back(static_cast<char>(version));
  for (int i = 0; i < 12; ++i) r.push_back(static_cast<char>(digits[i]));
  r.push_back(static_cast<char>(launcher_password_check_byte(digits) + check_delta));
  return r;
}

TEST(LauncherModelPassword, RecordAndTextFilesReload) {
  Scratch dir;
  const uint8_t good[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
  uint8_t zero[12], nine[12];
  std::memcpy(zero, good, 12);
  std::memcpy(nine, good, 12);
  zero[4] = 0;
  nine[11] = 9;
  const std::string pad(100, '\0');
  struct Case {
    const char *name;
    std::string bytes;
    int offset;
    const char *want;
  };
  const Case cases[] = {
      {"a record at the start", password_record(good), 0, "1234-5678-8765"},
      {"a record at an offset", pad + password_record(good) + pad, 100, "1234-5678-8765"},
      {"version 2", password_record(good, 2), 0, ""},
      {"a digit 0", password_record(zero), 0, ""},
      {"a digit 9", password_record(nine), 0, ""},
      {"a wrong check byte", password_record(good, 1, 1), 0, ""},
      {"a short file", password_record(good).substr(0, 21), 0, ""},
      {"an offset past the end", password_record(good), 4096, ""},
      {"a wrong tag", "X" + password_record(good).substr(1), 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("save.srm", c.bytes);
    TarvicLauncherCGameInfo g = psx_info();
    g.password_save_path = path.c_str();
    g.password_save_offset = c.offset;
    g.password_text_path = "ignored-with-a-record.txt";
    TarvicLauncherCSettings s = psx_settings();
    Model m = init_model(&s, &g);
    EXPECT_STREQ(m->password_text, c.want);
  }
  // The check byte is seeded: a record whose byte ignores the seed fails.
  uint32_t unseeded = good[0];
  for (int i = 1; i < 12; ++i) unseeded = ((unseeded * LAUNCHER_PASSWORD_FACTOR) & 0xFF) ^ good[i];
  EXPECT_NE(unseeded, launcher_password_check_byte(good));

  const std::string text = dir.file("password.txt", "TRIFORCE\r\nsecond line\n");
  TarvicLauncherCGameInfo g = psx_info();
  g.password_text_path = text.c_str();
  Model m = init_model(nullptr, &g);
  EXPECT_STREQ(m->password_text, "TRIFORCE");
  EXPECT_EQ(launcher_model_password_reload(m.get()), 0);
  EXPECT_STREQ(m->password_text, "TRIFORCE");
  const std::string missing = (dir.dir / "missing.txt").string();
  g.password_text_path = missing.c_str();
  Model gone = init_model(nullptr, &g);
  EXPECT_STREQ(gone->password_text, "");
}

}  // namespace
