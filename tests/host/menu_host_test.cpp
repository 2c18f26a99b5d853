// The in-game menu host's two tables driven the way a provider drives them:
// registration, the host slots' validation and posts, the session items, the
// look rows over the mod features, the restart bits and the debug status;
// then the overlay draw, HUD and input-sink hooks, and the command-line
// quoting the relaunch shares.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cdrom/cdrom.h"
#include "host/host_hud.h"
#include "host/menu_host.h"
#include "host/overlay_host.h"
#include "host/present_cadence.h"
#include "app/settings_apply.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "launcher/launcher.h"
#include "render_gl/gl_renderer.h"
#include "ui_ingame/host_volume.h"

namespace {

namespace mht = KelvantorV4::menu_host_test;

class MenuHostTables : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    mht::reset();
    KelvantorV4::overlay_host_test::reset();
    cdrom_disc_roster_set(nullptr, 0, 0);
    video_settings_session_reset();
    g_video_win_w = 0;
    g_video_vsync = 1;
    host_volume_set(100);
    gl_renderer_set_dithering(0);
  }
};

PsxMenuProvider provider_named(const char *name, int version = 1) {
  PsxMenuProvider p{};
  p.version = version;
  p.name = name;
  return p;
}

TEST_F(MenuHostTables, RegistrationRefusesOtherVersionsAndKeepsTheOldProvider) {
  PsxMenuProvider first = provider_named("first");
  PsxMenuProvider newer = provider_named("newer", 2);
  PsxMenuProvider old = provider_named("old", 0);
  EXPECT_EQ(psx_menu_set_provider(&first), 1);
  EXPECT_EQ(psx_menu_set_provider(&newer), 0);
  EXPECT_EQ(psx_menu_set_provider(&old), 0);
  EXPECT_EQ(psx_menu_provider(), &first);
  EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
  EXPECT_EQ(psx_menu_provider(), nullptr);
  int ops = 0;
  psx_menu_set_disc_ops(&ops);
  EXPECT_EQ(psx_menu_disc_ops(), &ops);
  EXPECT_EQ(g_menu_host.version, 1);
  EXPECT_EQ(g_menu_host.session_set, &mh_session_set);
  EXPECT_EQ(g_menu_host.disc_insert, &mh_disc_insert);
}

TEST_F(MenuHostTables, ExitRequestsStoreTheirKindAndAnythingElseQuits) {
  struct Row {
    int kind, stored;
  } rows[] = {{0, 1}, {1, 2}, {2, 3}, {7, 1}, {-1, 1}, {3, 1}};
  for (const Row &r : rows) {
    mh_request_exit(r.kind);
    EXPECT_EQ(mh_take_exit(), r.stored) << "kind " << r.kind;
    EXPECT_EQ(mh_take_exit(), 0) << "taken once";
  }
}

TEST_F(MenuHostTables, DiscSlotsAnswerFromTheRosterAndBoundTheIndex) {
  const char *paths[] = {"/discs/one.cue", "/discs/two.cue"};
  cdrom_disc_roster_set(paths, 2, 1);
  mh_refresh_snapshot();
  EXPECT_EQ(mh_disc_count(), 2);
  EXPECT_EQ(mh_disc_mounted(), 1);
  ASSERT_NE(mh_disc_path(2), nullptr);
  EXPECT_STREQ(mh_disc_path(2), "/discs/two.cue");
  EXPECT_EQ(mh_disc_path(0), nullptr);
  EXPECT_EQ(mh_disc_path(3), nullptr);
  for (int bad : {0, 3, -5}) EXPECT_EQ(mh_disc_insert(bad), -1) << bad;
  PsxHostVideoSettings v{};
  EXPECT_EQ(mh_take_posts(&v).disc, 0) << "a refused index posts nothing";
  EXPECT_EQ(mh_disc_insert(2), 0);
  EXPECT_EQ(mh_take_posts(&v).disc, 2);
  EXPECT_EQ(mh_take_posts(&v).disc, 0);
}

TEST_F(MenuHostTables, WindowScaleFollowsTheRememberedWidth) {
  struct Row {
    int width, scale;
  } rows[] = {{960, 3}, {1120, 4}, {400, 1}, {1600, 4}, {100, 1}, {640, 2}, {799, 2}, {800, 3}};
  for (const Row &r : rows) {
    g_video_win_w = r.width;
    mh_refresh_snapshot();
    int out = -1;
    EXPECT_EQ(mh_session_get(MH_ITEM_WINDOW_SCALE, &out), 1);
    EXPECT_EQ(out, r.scale) << "width " << r.width;
  }
  // Without a window the scale cannot be set.
  EXPECT_EQ(mh_session_enabled(MH_ITEM_WINDOW_SCALE), 0);
  EXPECT_EQ(mh_session_set(MH_ITEM_WINDOW_SCALE, 2), 0);
}

TEST_F(MenuHostTables, SessionValuesOutOfRangeAreRefusedAndNothingIsPosted) {
  mh_refresh_snapshot();
  struct Row {
    int item, value;
  } rows[] = {{2, 101}, {2, -1}, {14, 3}, {14, -1}, {6, 7}, {6, -1}, {9, 3}, {13, 2}, {3, 2},
              {4, 0},   {4, 2},  {5, 0},  {0, 1},   {15, 1}, {11, 3}, {12, 4}, {7, 2}, {10, 2}};
  for (const Row &r : rows) EXPECT_EQ(mh_session_set(r.item, r.value), 0) << r.item << " = " << r.value;
  PsxHostVideoSettings v{};
  const MenuHostPosts p = mh_take_posts(&v);
  EXPECT_EQ(p.volume, -1);
  EXPECT_EQ(p.dither, -1);
  EXPECT_EQ(p.aa, -1);
  EXPECT_EQ(p.vsync, -1);
  EXPECT_EQ(p.port, -1);
  EXPECT_EQ(p.reinsert, 0);
  EXPECT_TRUE(p.mods.empty());
  EXPECT_EQ(mh_session_enabled(0), 0);
  EXPECT_EQ(mh_session_enabled(15), 0);
}

TEST_F(MenuHostTables, AcceptedSessionValuesReadBackUntilTheServiceTakesThem) {
  host_volume_set(70);
  gl_renderer_set_dithering(1);
  mh_refresh_snapshot();
  int out = -1;
  ASSERT_EQ(mh_session_get(MH_ITEM_VOLUME, &out), 1);
  EXPECT_EQ(out, 70);
  ASSERT_EQ(mh_session_get(MH_ITEM_DITHERING, &out), 1);
  EXPECT_EQ(out, 1);

  EXPECT_EQ(mh_session_set(MH_ITEM_VOLUME, 40), 1);
  EXPECT_EQ(mh_session_set(MH_ITEM_DITHERING, 2), 1);
  EXPECT_EQ(mh_session_set(MH_ITEM_ANTIALIASING, 1), 1);
  EXPECT_EQ(mh_session_set(MH_ITEM_RESTART_GAME, 1), 2);
  ASSERT_EQ(mh_session_get(MH_ITEM_VOLUME, &out), 1);
  EXPECT_EQ(out, 40);
  ASSERT_EQ(mh_session_get(MH_ITEM_DITHERING, &out), 1);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(mh_session_get(MH_ITEM_REINSERT, &out), 0);
  EXPECT_EQ(mh_session_get(MH_ITEM_RESTART_GAME, &out), 0);
  EXPECT_EQ(mh_session_get(MH_ITEM_VOLUME, nullptr), 0);

  PsxHostVideoSettings v{};
  const MenuHostPosts p = mh_take_posts(&v);
  EXPECT_EQ(p.volume, 40);
  EXPECT_EQ(p.dither, 2);
  EXPECT_EQ(p.aa, 1);
  EXPECT_EQ(mh_take_restart_cold(), 1);
  ASSERT_EQ(mh_session_get(MH_ITEM_VOLUME, &out), 1);
  EXPECT_EQ(out, 70) << "after the take the live value answers again";
}

TEST_F(MenuHostTables, VsyncAnswersWhetherTheChoiceIsAlreadyInForce) {
  g_video_vsync = 1;
  mh_refresh_snapshot();
  EXPECT_EQ(mh_session_set(MH_ITEM_VSYNC, 1), 1);
  EXPECT_EQ(mh_session_set(MH_ITEM_VSYNC, 0), 2);
  g_video_vsync = -1;  // adaptive counts as on
  mh_refresh_snapshot();
  int out = -1;
  PsxHostVideoSettings v{};
  (void)mh_take_posts(&v);
  ASSERT_EQ(mh_session_get(MH_ITEM_VSYNC, &out), 1);
  EXPECT_EQ(out, 1);
}

TEST_F(MenuHostTables, LookRowsPostTheFeatureSwitchBeforeTheOption) {
  mh_refresh_snapshot();
  // Scanlines "on" while the CRT feature is not selected.
  EXPECT_EQ(mh_session_set(MH_ITEM_SCANLINES, 1), 2);
  std::vector<OvlModSet> posts = mht::pending_mod_posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].package, "psx.enhancement.crt-filter");
  EXPECT_EQ(posts[0].feature, "crt-filter");
  EXPECT_EQ(posts[0].option, "");
  EXPECT_EQ(posts[0].value, "true");
  EXPECT_EQ(posts[1].option, "scanlines");
  EXPECT_EQ(posts[1].value, "on");
  int out = -1;
  ASSERT_EQ(mh_session_get(MH_ITEM_SCANLINES, &out), 1);
  EXPECT_EQ(out, 1) << "the accepted value is remembered";

  PsxHostVideoSettings v{};
  (void)mh_take_posts(&v);
  // Choice 0 of an unselected feature needs nothing.
  EXPECT_EQ(mh_session_set(MH_ITEM_SMOOTHING, 0), 1);
  EXPECT_TRUE(mht::pending_mod_posts().empty());
  // An on/off row switches the feature; not active yet, so it applies later.
  EXPECT_EQ(mh_session_set(MH_ITEM_PGXP, 1), 2);
  posts = mht::pending_mod_posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].package, "psx.enhancement.pgxp");
  EXPECT_EQ(posts[0].value, "true");
  // Internal resolution choice 6 is "8x".
  (void)mh_take_posts(&v);
  EXPECT_EQ(mh_session_set(MH_ITEM_INTERNAL_RESOLUTION, 6), 2);
  posts = mht::pending_mod_posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].option, "resolution");
  EXPECT_EQ(posts[1].value, "8x");
}

TEST_F(MenuHostTables, ModSetRefusesNullsAndPostsInOrder) {
  mh_refresh_snapshot();
  EXPECT_EQ(mh_mod_set(nullptr, "f", "o", "v"), 0);
  EXPECT_EQ(mh_mod_set("p", nullptr, "o", "v"), 0);
  EXPECT_EQ(mh_mod_set("p", "f", "o", nullptr), 0);
  EXPECT_TRUE(mht::pending_mod_posts().empty());
  EXPECT_EQ(mh_mod_set("p", "f", "o", "a"), 0) << "no feature changes live in this build";
  EXPECT_EQ(mh_mod_set("p", "f", "o", "b"), 0);
  const std::vector<OvlModSet> posts = mht::pending_mod_posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].value, "a");
  EXPECT_EQ(posts[1].value, "b");
}

TEST_F(MenuHostTables, NullPointersInEverySlotDoNothing) {
  mh_refresh_snapshot();
  mh_video_get(nullptr);
  EXPECT_EQ(mh_video_apply(nullptr), 0);
  mh_launcher_game_info(nullptr);
  mh_launcher_settings_get(nullptr);
  EXPECT_EQ(mh_launcher_settings_apply(nullptr), 0);
  PsxHostVideoSettings v{};
  const MenuHostPosts p = mh_take_posts(&v);
  EXPECT_FALSE(p.has_video);
  EXPECT_FALSE(p.has_launcher);
  EXPECT_EQ(psx_host_video_live_changes(nullptr, &v), 0);
  EXPECT_EQ(psx_host_video_restart_bits(&v, nullptr), 0);
  EXPECT_EQ(psx_host_video_restart_bits_backend(nullptr, nullptr, 0), 0);
}

TEST_F(MenuHostTables, PauseWishIsAcceptedOutsideNetplay) {
  mh_refresh_snapshot();
  EXPECT_EQ(mh_set_paused(1), 1);
  EXPECT_EQ(mh_take_pause_wanted_peek(), 1);
  EXPECT_EQ(mh_set_paused(0), 1);
  EXPECT_EQ(mh_take_pause_wanted_peek(), 0);
  EXPECT_EQ(mh_netplay_active(), 0);
}

TEST_F(MenuHostTables, VideoBitHelpersCompareTheirFields) {
  const PsxHostVideoSettings base{0, 0, 1, 2, 1, 0, 0, 1000};
  struct Row {
    const char *what;
    PsxHostVideoSettings other;
    int live, restart, backend;
  } rows[] = {
      {"fullscreen", {1, 0, 1, 2, 1, 0, 0, 1000}, 0x01, 0, 0},
      {"frame generation", {0, 1, 1, 2, 1, 0, 0, 1000}, 0x40, 0, 0},
      {"resolution", {0, 0, 1, 3, 1, 0, 0, 1000}, 0x80, 0, 0x2},
      {"supersampling", {0, 0, 1, 2, 1, 0, 0, 2000}, 0x80, 0, 0x2},
      {"renderer", {0, 0, 0, 2, 1, 0, 0, 1000}, 0, 0x1, 0x1},
      {"scale", {0, 0, 1, 2, 2, 0, 0, 1000}, 0, 0x2, 0x2},
      {"present thread", {0, 0, 1, 2, 1, 0, 1, 1000}, 0, 0x4, 0x4},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(psx_host_video_live_changes(&base, &r.other), r.live) << r.what;
    EXPECT_EQ(psx_host_video_restart_bits(&base, &r.other), r.restart) << r.what;
    EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &r.other, 0), r.backend) << r.what;
    EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &r.other, 1), r.restart) << r.what;
  }
}

TEST_F(MenuHostTables, RestartBitsNeedADifferenceFromBothTheBootAndTheCurrentSettings) {
  mh_refresh_snapshot();
  PsxHostVideoSettings cur{};
  mh_video_get(&cur);
  EXPECT_EQ(mh_video_apply(&cur), 0) << "the current settings need no restart";

  PsxHostVideoSettings other = cur;
  other.renderer = cur.renderer == 1 ? 0 : 1;
  EXPECT_EQ(mh_video_apply(&other), 0x1);
  other = cur;
  other.render_thread = cur.render_thread ? 0 : 1;
  EXPECT_EQ(mh_video_apply(&other), 0x4);
  // A resolution change against the applied one needs a restart where the
  // renderer cannot rescale in place (no renderer is up here).
  other = cur;
  other.internal_resolution = cur.internal_resolution + 5;
  EXPECT_EQ(mh_video_apply(&other) & 0x2, 0x2);
  // The last post is the one the service takes.
  PsxHostVideoSettings taken{};
  const MenuHostPosts p = mh_take_posts(&taken);
  ASSERT_TRUE(p.has_video);
  EXPECT_EQ(taken.internal_resolution, cur.internal_resolution + 5);

  // The launcher record implies only its five video fields.
  TarvicLauncherCSettings ls{};
  ls.renderer_index = cur.renderer;
  ls.fullscreen = cur.fullscreen;
  ls.render_thread = cur.render_thread;
  ls.present_thread = cur.present_thread;
  ls.frame_generation = cur.frame_generation;
  ls.internal_resolution = 99;
  EXPECT_EQ(mh_launcher_settings_apply(&ls), 0);
  ls.renderer_index = cur.renderer == 1 ? 0 : 1;
  EXPECT_EQ(mh_launcher_settings_apply(&ls), 0x1);
  const MenuHostPosts lp = mh_take_posts(&taken);
  ASSERT_TRUE(lp.has_launcher);
  EXPECT_EQ(lp.ls_renderer, ls.renderer_index);
}

TEST_F(MenuHostTables, LauncherRecordsCarryTheSnapshotAndTheGamePages) {
  mh_refresh_snapshot();
  TarvicLauncherCSettings ls{};
  ls.volume = 33;
  mh_launcher_settings_get(&ls);
  PsxHostVideoSettings cur{};
  mh_video_get(&cur);
  EXPECT_EQ(ls.renderer_index, cur.renderer);
  EXPECT_EQ(ls.fullscreen, cur.fullscreen);
  EXPECT_EQ(ls.volume, 33) << "other fields stay as given";
  TarvicLauncherCGameInfo info{};
  mh_launcher_game_info(&info);
  EXPECT_STREQ(info.console_id, "psx");
  EXPECT_STREQ(info.console_name, "PLAYSTATION");
  EXPECT_STREQ(info.media_noun, "Disc");
  EXPECT_EQ(info.max_players, 2);
  ASSERT_EQ(info.renderer_count, 2);
  EXPECT_STREQ(info.renderer_labels[0], "Software");
  EXPECT_STREQ(info.renderer_labels[1], "OpenGL");
  EXPECT_NE(info.mod_provider, nullptr);
}

TEST_F(MenuHostTables, DebugStatusWithoutAnyProvider) {
  mh_refresh_snapshot();
  char text[768];
  const int n = psx_debug_menu_host_json(text, sizeof text);
  ASSERT_GT(n, 0);
  const std::string s(text);
  EXPECT_EQ(s.rfind("\"provider\":\"\",\"attached\":0,\"default_selection\":0,\"open\":0,\"paused\":0,", 0), 0u)
      << s;
  EXPECT_NE(s.find("\"disc_count\":0,\"disc_mounted\":0"), std::string::npos) << s;
  // A registered (not attached) provider is named; quotes cannot break out.
  PsxMenuProvider odd = provider_named("a\"b\\c");
  ASSERT_EQ(psx_menu_set_provider(&odd), 1);
  psx_debug_menu_host_json(text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("\"provider\":\"abc\",\"attached\":0", 0), 0u) << text;
}

// ------------------------------------------------------------------ hooks --

struct DrawLog {
  std::vector<std::pair<int, int>> sizes;
  void *ctx = nullptr;
};

void record_draw(int32_t w, int32_t h, void *ctx) { static_cast<DrawLog *>(ctx)->sizes.emplace_back(w, h); }

void remove_self(int32_t, int32_t, void *ctx) {
  ++*static_cast<int *>(ctx);
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
}

TEST(HostOverlayHooks, OverlayDrawRunsWithTheSizeAndSkipsEmptySizes) {
  DrawLog log;
  psx_host_overlay_set_draw_cb(record_draw, &log);
  EXPECT_EQ(psx_host_overlay_has_draw(), 1);
  psx_host_overlay_draw(640, 480);
  psx_host_overlay_draw(0, 480);
  psx_host_overlay_draw(640, -1);
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
  EXPECT_EQ(psx_host_overlay_has_draw(), 0);
  psx_host_overlay_draw(320, 240);
  ASSERT_EQ(log.sizes.size(), 1u);
  EXPECT_EQ(log.sizes[0], std::make_pair(640, 480));
}

TEST(HostOverlayHooks, RemovalFromInsideTheDrawReturnsAndTheNextPresentDrawsNothing) {
  int calls = 0;
  psx_host_overlay_set_draw_cb(remove_self, &calls);
  psx_host_overlay_draw(100, 100);
  psx_host_overlay_draw(100, 100);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(psx_host_overlay_has_draw(), 0);
}

struct HudGate {
  std::atomic<int> entered{0};
  std::atomic<bool> release{false};
};

bool slow_hud(int32_t, int32_t, void *ctx) {
  auto *g = static_cast<HudGate *>(ctx);
  g->entered = 1;
  while (!g->release.load()) std::this_thread::yield();
  return true;
}

bool quick_hud(int32_t w, int32_t h, void *) { return w > 0 && h > 0; }

TEST(HostOverlayHooks, InstallingAHudCallbackWaitsForADrawInFlight) {
  HudGate gate;
  psx_host_set_hud_draw_cb(slow_hud, &gate);
  std::atomic<bool> drew{false};
  std::thread presenter([&] { drew = psx_host_hud_draw(320, 240); });
  while (!gate.entered.load()) std::this_thread::yield();
  std::atomic<bool> installed{false};
  std::thread installer([&] {
    psx_host_set_hud_draw_cb(quick_hud, nullptr);
    installed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(installed.load()) << "the install returned while the old HUD still ran";
  gate.release = true;
  installer.join();
  presenter.join();
  EXPECT_TRUE(installed.load());
  EXPECT_TRUE(drew.load());
  EXPECT_TRUE(psx_host_hud_draw(10, 10));
  EXPECT_FALSE(psx_host_hud_draw(0, 10));
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  EXPECT_FALSE(psx_host_hud_draw(10, 10)) << "false when none ran";
}

int consume_keys(const SDL_Event *e, void *ctx) {
  ++*static_cast<int *>(ctx);
  return e->type == SDL_EVENT_KEY_DOWN ? 1 : 0;
}

TEST(HostOverlayHooks, InputSinkAndCapture) {
  SDL_Event key{};
  key.type = SDL_EVENT_KEY_DOWN;
  SDL_Event motion{};
  motion.type = SDL_EVENT_MOUSE_MOTION;
  EXPECT_EQ(psx_host_input_sink_dispatch(&key), 0) << "no sink";
  int seen = 0;
  psx_host_set_input_sink(consume_keys, &seen);
  EXPECT_EQ(psx_host_input_sink_dispatch(&key), 1);
  EXPECT_EQ(psx_host_input_sink_dispatch(&motion), 0);
  EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
  EXPECT_EQ(seen, 2);
  psx_host_set_input_sink(nullptr, nullptr);
  EXPECT_EQ(psx_host_input_sink_dispatch(&key), 0);
  psx_host_set_ui_capture(5);
  EXPECT_EQ(psx_host_ui_capture_active(), 1);
  psx_host_set_ui_capture(0);
  EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

// -------------------------------------------------------- command line --

TEST(WinCommandLine, QuotingFollowsTheArgumentSplittingConvention) {
  struct Row {
    const char *arg, *quoted;
  } rows[] = {
      {"plain", "plain"},
      {"C:\\path\\file.bin", "C:\\path\\file.bin"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"dir with space\\", "\"dir with space\\\\\""},
      {"x y\\z", "\"x y\\z\""},
      {"trail\\\\", "trail\\\\"},
      {"q\"", "\"q\\\"\""},
  };
  for (const Row &r : rows) {
    const size_t n = psx_win_cmdline_quote(r.arg, nullptr, 0);
    EXPECT_EQ(n, std::strlen(r.quoted)) << r.arg;
    char buf[64];
    EXPECT_EQ(psx_win_cmdline_quote(r.arg, buf, sizeof buf), n);
    EXPECT_STREQ(buf, r.quoted) << r.arg;
  }
  EXPECT_EQ(psx_win_cmdline_quote(nullptr, nullptr, 0), 2u) << "null counts as empty";
  // A short destination keeps capacity - 1 characters; the length is whole.
  char small[5] = "zzzz";
  EXPECT_EQ(psx_win_cmdline_quote("a b c", small, 4), 7u);
  EXPECT_STREQ(small, "\"a ");
  char untouched[2] = "q";
  EXPECT_EQ(psx_win_cmdline_quote("abc", untouched, 0), 3u);
  EXPECT_STREQ(untouched, "q");
}

TEST(WinCommandLine, JoinSeparatesQuotedArgumentsWithOneSpace) {
  const char *args[] = {"prog.exe", "--disc", "C:\\My Games\\disc.cue", ""};
  char *line = psx_win_cmdline_join(4, args);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "prog.exe --disc \"C:\\My Games\\disc.cue\" \"\"");
  std::free(line);
  char *empty = psx_win_cmdline_join(0, args);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
  char *none = psx_win_cmdline_join(-3, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none, "");
  std::free(none);
}

}  // namespace
