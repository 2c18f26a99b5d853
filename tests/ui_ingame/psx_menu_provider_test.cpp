// The built-in "tarvic-ui" menu provider against a recording host table
// (every slot call logged with its arguments, every slot checking that it
// runs inside the provider's lock) and hand-built SDL3 events: attach rules,
// the menu it builds, item values, changes and actions, open and close, key
// and gamepad mapping, and the GUI scale.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/video_settings.h"
#include "ui_ingame/psx_menu_provider.h"
#include "ui_ingame/runtime_ui.h"

namespace {

// What the recording host answers and what it was asked.
struct MenuProviderRecorder {
  std::vector<std::string> calls;
  int netplay = 0, pause_answer = 1;
  int discs = 2, mounted = 1, insert_answer = 0;
  std::vector<std::string> paths{"/discs/one.cue", "/discs/two.cue"};
  PsxHostVideoSettings video{0, 0, 1, 1, 1, 0, 0, 1000};
  int apply_answer = 0;
  std::map<int, int> session{{1, 2}, {2, 50}, {3, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0},
                             {12, 0}, {13, 1}, {14, 1}};
  int session_set_answer = 1;
  std::map<int, int> session_off;  // items session_enabled answers 0 for
  int outside = 0;                 // slot calls made outside the provider's lock
};
MenuProviderRecorder R;

void log(const std::string &s) {
  if (!tui_psx::in_provider()) ++R.outside;
  R.calls.push_back(s);
}

int h_set_paused(int p) {
  log("set_paused " + std::to_string(p));
  return p ? R.pause_answer : 1;
}
int h_netplay() {
  log("netplay_active");
  return R.netplay;
}
void h_video_get(PsxHostVideoSettings *out) {
  log("video_get");
  if (out) *out = R.video;
}
int h_video_apply(const PsxHostVideoSettings *v) {
  log("video_apply fs=" + std::to_string(v->fullscreen) + " rt=" + std::to_string(v->render_thread) +
      " ir=" + std::to_string(v->internal_resolution));
  return R.apply_answer;
}
void h_request_exit(int kind) { log("request_exit " + std::to_string(kind)); }
int h_disc_count() {
  log("disc_count");
  return R.discs;
}
int h_disc_mounted() {
  log("disc_mounted");
  return R.mounted;
}
const char *h_disc_path(int n) {
  log("disc_path " + std::to_string(n));
  return n >= 1 && n <= static_cast<int>(R.paths.size()) ? R.paths[n - 1].c_str() : nullptr;
}
int h_disc_insert(int n) {
  log("disc_insert " + std::to_string(n));
  return R.insert_answer;
}
int h_session_get(int item, int *out) {
  log("session_get " + std::to_string(item));
  auto it = R.session.find(item);
  if (it == R.session.end()) return 0;
  *out = it->second;
  return 1;
}
int h_session_set(int item, int value) {
  log("session_set " + std::to_string(item) + " " + std::to_string(value));
  if (R.session_set_answer != 0) R.session[item] = value;
  return R.session_set_answer;
}
int h_session_enabled(int item) {
  log("session_enabled " + std::to_string(item));
  return R.session_off.count(item) ? 0 : 1;
}

PsxMenuHost full_host() {
  PsxMenuHost h{};
  h.version = 1;
  h.set_paused = h_set_paused;
  h.netplay_active = h_netplay;
  h.video_get = h_video_get;
  h.video_apply = h_video_apply;
  h.request_exit = h_request_exit;
  h.disc_count = h_disc_count;
  h.disc_mounted = h_disc_mounted;
  h.disc_path = h_disc_path;
  h.disc_insert = h_disc_insert;
  h.session_get = h_session_get;
  h.session_set = h_session_set;
  h.session_enabled = h_session_enabled;
  return h;
}

PsxMenuHost no_session_host() {
  PsxMenuHost h = full_host();
  h.session_enabled = nullptr;  // one missing slot drops all three
  return h;
}

SDL_Event key(SDL_Keycode k, bool repeat = false, SDL_Keymod mod = SDL_KMOD_NONE) {
  SDL_Event e{};
  e.key.type = SDL_EVENT_KEY_DOWN;
  e.key.key = k;
  e.key.mod = mod;
  e.key.repeat = repeat;
  e.key.down = true;
  return e;
}

SDL_Event pad(SDL_GamepadButton b, bool down) {
  SDL_Event e{};
  e.gbutton.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.button = static_cast<Uint8>(b);
  e.gbutton.down = down;
  return e;
}

SDL_Event plain(Uint32 type) {
  SDL_Event e{};
  e.type = type;
  return e;
}

class PsxMenuProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { R = MenuProviderRecorder{}; }
  void TearDown() override {
    if (p_->detach) p_->detach(p_->ctx);
    EXPECT_EQ(R.outside, 0) << "a host slot ran outside the provider's lock";
  }

  bool attach(const PsxMenuHost &h) {
    host_ = h;
    return p_->attach(p_->ctx, nullptr, nullptr, &host_) == 1;
  }
  int event(SDL_Event e) { return p_->event(p_->ctx, &e); }
  bool open() { return p_->is_open(p_->ctx) != 0; }
  void set_open(int o) { p_->set_open(p_->ctx, o); }

  TarvicRuntimeUi *ui() { return tui_psx::model(); }

  std::string sections() {
    std::string s;
    for (size_t i = 0; i < ui()->section_count; ++i) s += std::string(i ? " " : "") + ui()->sections[i];
    return s;
  }
  // The ids shown on a section's root page.
  std::string page(const char *section) {
    std::lock_guard<std::mutex> g(tui_psx::lock());
    const size_t keep_section = ui()->section, keep_row = ui()->row;
    const uint32_t keep_in = ui()->in_section;
    std::string s;
    for (size_t i = 0; i < ui()->section_count; ++i) {
      if (std::strcmp(ui()->sections[i], section) != 0) continue;
      tarvic_runtime_ui_enter_section(ui(), i);
      for (size_t e = 0; e < tarvic_runtime_ui_page_entry_count(ui()); ++e) {
        char name[64];
        const TarvicRuntimeUiItem *item = tarvic_runtime_ui_page_entry(ui(), e, name, sizeof name);
        s += std::string(s.empty() ? "" : " ") + (item ? item->id : name);
      }
    }
    ui()->section = keep_section;
    ui()->row = keep_row;
    ui()->in_section = keep_in;
    return s;
  }
  const TarvicRuntimeUiItem *item(const char *id) {
    for (size_t i = 0; i < ui()->desc.item_count; ++i)
      if (std::strcmp(ui()->desc.items[i].id, id) == 0) return &ui()->desc.items[i];
    return nullptr;
  }
  // Opens the menu (when closed) and highlights the item on its page.
  void focus(const char *id) {
    if (!open()) set_open(1);
    std::lock_guard<std::mutex> g(tui_psx::lock());
    for (size_t s = 0; s < ui()->section_count; ++s) {
      tarvic_runtime_ui_enter_section(ui(), s);
      for (size_t e = 0; e < tarvic_runtime_ui_page_entry_count(ui()); ++e) {
        const TarvicRuntimeUiItem *it = tarvic_runtime_ui_page_entry(ui(), e, nullptr, 0);
        if (it && std::strcmp(it->id, id) == 0) {
          ui()->row = e;
          return;
        }
      }
    }
    ADD_FAILURE() << "no row for " << id;
  }
  // The test's own reads through the item callbacks: the slots they reach
  // are not provider calls and do not count as calls from outside.
  int value(const char *id) {
    int v = -999;
    std::lock_guard<std::mutex> g(tui_psx::lock());
    const int outside = R.outside;
    if (!ui()->desc.get(ui()->desc.user, item(id), &v)) v = -999;
    R.outside = outside;
    return v;
  }
  int enabled(const char *id) {
    std::lock_guard<std::mutex> g(tui_psx::lock());
    const int outside = R.outside;
    const int e = tarvic_runtime_ui_item_enabled(ui(), item(id));
    R.outside = outside;
    return e;
  }
  void clear_status() {
    std::lock_guard<std::mutex> g(tui_psx::lock());
    tarvic_runtime_ui_set_status(ui(), "");
  }
  std::string status() { return ui()->status_ticks ? ui()->status_text : ""; }
  int count(const std::string &call) {
    int n = 0;
    for (const std::string &c : R.calls) n += c == call ? 1 : 0;
    return n;
  }
  void accept() { tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_ACCEPT); }

  const PsxMenuProvider *p_ = tarvic_ui_psx_menu_provider();
  PsxMenuHost host_{};
};

TEST_F(PsxMenuProviderTest, TableNamesTheBuiltInProvider) {
  EXPECT_EQ(p_->version, 1);
  EXPECT_STREQ(p_->name, "tarvic-ui");
  EXPECT_EQ(p_->ctx, nullptr);
}

TEST_F(PsxMenuProviderTest, ForeignVersionsAndNullHostsLeaveTheProviderDetached) {
  for (int version : {0, 2}) {
    PsxMenuHost h = full_host();
    h.version = version;
    EXPECT_FALSE(attach(h)) << version;
    EXPECT_EQ(ui(), nullptr);
  }
  EXPECT_EQ(p_->attach(nullptr, nullptr, nullptr, nullptr), 0);
  // Nothing is consumed, opened or drawn while detached.
  EXPECT_EQ(event(key(SDLK_F10)), 0);
  EXPECT_EQ(event(key(SDLK_UP)), 0);
  set_open(1);
  EXPECT_FALSE(open());
  tarvic_ui_psx_menu_input(0);
  p_->draw(p_->ctx, 1280, 720);
  EXPECT_EQ(tui_psx::gui_context(), nullptr);
  EXPECT_TRUE(R.calls.empty());
}

TEST_F(PsxMenuProviderTest, FailedMenuCreationLeavesTheProviderDetached) {
  KelvantorV4::runtime_ui::set_alloc_failure(1);
  EXPECT_FALSE(attach(full_host()));
  KelvantorV4::runtime_ui::set_alloc_failure(0);
  EXPECT_EQ(ui(), nullptr);
  EXPECT_EQ(event(key(SDLK_F10)), 0);
}

TEST_F(PsxMenuProviderTest, MenuFollowsTheHostSlots) {
  struct Case {
    const char *name;
    PsxMenuHost host;
    const char *sections, *display, *graphics, *system;
  } cases[] = {
      {"without session slots", no_session_host(), "Display System Graphics Disc", "display.fullscreen",
       "graphics.render_thread", "system.resume system.pause_in_menu system.return_to_launcher system.quit"},
      {"with session slots", full_host(), "Display Audio System Graphics Disc Input",
       "display.fullscreen display.window_scale display.scanlines display.smoothing display.texture_filtering "
       "display.dithering display.vsync",
       "graphics.render_thread graphics.internal_resolution graphics.pgxp graphics.antialiasing graphics.crt_filter",
       "system.resume system.pause_in_menu system.return_to_launcher system.quit system.restart_game"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(attach(c.host));
    EXPECT_EQ(sections(), c.sections);
    EXPECT_EQ(page("Display"), c.display);
    EXPECT_EQ(page("Graphics"), c.graphics);
    EXPECT_EQ(page("System"), c.system);
    EXPECT_STREQ(ui()->desc.title, "Game menu");
    EXPECT_STREQ(ui()->desc.platform, "psx");
    EXPECT_STREQ(ui()->desc.accept_hint, "Enter / Cross");
    EXPECT_STREQ(ui()->desc.back_hint, "Esc / Circle");
    EXPECT_EQ(item("display.window_scale") ? item("display.window_scale")->max : 4, 4);
    p_->detach(p_->ctx);
    EXPECT_EQ(ui(), nullptr);
  }
  ASSERT_TRUE(attach(full_host()));
  EXPECT_EQ(page("Disc"), "media.disc media.insert media.reinsert");
  EXPECT_EQ(page("Input"), "input.controller_port");
  EXPECT_STREQ(item("input.controller_port")->labels[1], "Port 2");
}

TEST_F(PsxMenuProviderTest, DiscRosterDecidesTheDiscItems) {
  struct Case {
    int discs;
    int32_t max;
    int disc_enabled, insert_enabled;
    const char *subtitle;
  } cases[] = {
      {0, 1, 0, 0, "No disc roster configured"},
      {2, 2, 1, 1, "Mounted: Disc 1"},
      {3, 3, 1, 1, "Mounted: Disc 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.discs);
    R.discs = c.discs;
    ASSERT_TRUE(attach(full_host()));
    EXPECT_EQ(item("media.disc")->min, 1);
    EXPECT_EQ(item("media.disc")->max, c.max);
    EXPECT_EQ(enabled("media.disc"), c.disc_enabled);
    EXPECT_EQ(enabled("media.insert"), c.insert_enabled);
    set_open(1);
    EXPECT_STREQ(ui()->desc.subtitle, c.subtitle);
    p_->detach(p_->ctx);
  }
  // Netplay disables both; a host without disc_insert disables inserting.
  R = MenuProviderRecorder{};
  R.netplay = 1;
  ASSERT_TRUE(attach(full_host()));
  EXPECT_EQ(enabled("media.disc"), 0);
  EXPECT_EQ(enabled("media.insert"), 0);
  p_->detach(p_->ctx);
  R.netplay = 0;
  PsxMenuHost h = full_host();
  h.disc_insert = nullptr;
  ASSERT_TRUE(attach(h));
  EXPECT_EQ(enabled("media.disc"), 1);
  EXPECT_EQ(enabled("media.insert"), 0);
}

TEST_F(PsxMenuProviderTest, InsertDiscAnswers) {
  struct Case {
    const char *name;
    int discs, insert_answer, chosen, netplay;
    bool path;
    bool closes;
    const char *status;
    bool inserted;
  } cases[] = {
      {"queued", 2, 0, 2, 0, true, true, "", true},
      {"refused in this game mode", 2, 3, 2, 0, true, false, "Disc changes are unavailable in this game mode.", true},
      {"failed", 2, 9, 2, 0, true, false, "That disc could not be inserted.", true},
      {"no path", 2, 0, 2, 0, false, false, "No valid disc is selected, or disc changes are unavailable.", false},
      // Disabled rows: accepting does nothing at all.
      {"online", 2, 0, 2, 1, true, false, "", false},
      {"no roster", 0, 0, 1, 0, true, false, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    R = MenuProviderRecorder{};
    R.discs = c.discs;
    R.insert_answer = c.insert_answer;
    if (!c.path) R.paths = {"/discs/one.cue", ""};
    ASSERT_TRUE(attach(full_host()));
    focus("media.disc");
    if (c.chosen == 2) tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_RIGHT);
    EXPECT_EQ(value("media.disc"), c.chosen);
    R.netplay = c.netplay;
    focus("media.insert");
    clear_status();
    R.calls.clear();
    accept();
    EXPECT_EQ(open(), !c.closes);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(count("disc_insert " + std::to_string(c.chosen)), c.inserted ? 1 : 0);
    p_->detach(p_->ctx);
  }
}

TEST_F(PsxMenuProviderTest, SelectedDiscAcceptsOnlyRosterIndexes) {
  R.discs = 2;
  ASSERT_TRUE(attach(full_host()));
  set_open(1);
  std::lock_guard<std::mutex> g(tui_psx::lock());
  const TarvicRuntimeUiItem *disc = nullptr;
  for (size_t i = 0; i < ui()->desc.item_count; ++i)
    if (std::strcmp(ui()->desc.items[i].id, "media.disc") == 0) disc = &ui()->desc.items[i];
  ASSERT_NE(disc, nullptr);
  const int outside = R.outside;
  EXPECT_EQ(ui()->desc.set(nullptr, disc, 0), 0);
  EXPECT_EQ(ui()->desc.set(nullptr, disc, 3), 0);
  EXPECT_EQ(ui()->desc.set(nullptr, disc, 2), 1);
  int v = 0;
  EXPECT_EQ(ui()->desc.get(nullptr, disc, &v), 1);
  EXPECT_EQ(v, 2);
  R.outside = outside;
}

TEST_F(PsxMenuProviderTest, RenderThreadRestartBitsRequestOneQuickRestartAtClose) {
  R.apply_answer = 4;
  ASSERT_TRUE(attach(full_host()));
  focus("graphics.render_thread");
  EXPECT_EQ(value("graphics.render_thread"), 0);
  accept();
  EXPECT_EQ(count("video_apply fs=0 rt=1 ir=1"), 1) << "the rest of the snapshot passes back as given";
  EXPECT_EQ(status(), "Applies with a quick restart when you close the menu");
  EXPECT_EQ(count("request_exit 2"), 0);
  set_open(0);
  EXPECT_EQ(count("request_exit 2"), 1);
  set_open(1);
  set_open(0);
  EXPECT_EQ(count("request_exit 2"), 1) << "reopening cleared the request";
}

TEST_F(PsxMenuProviderTest, VideoAndSessionAnswersBecomeStatusLines) {
  struct Case {
    const char *name;
    const char *id;
    int apply_answer, session_answer, netplay;
    const char *status;
    bool restart_at_close;
  } cases[] = {
      {"fullscreen live", "display.fullscreen", 0, 1, 0, "Saved", false},
      {"fullscreen after the match", "display.fullscreen", static_cast<int>(0x80000001u), 1, 1,
       "Applies after the match", false},
      {"pgxp quick restart", "graphics.pgxp", 0, 2, 0, "Applies with a quick restart when you close the menu", true},
      {"pgxp applied", "graphics.pgxp", 0, 1, 0, "Saved", false},
      {"pgxp refused online", "graphics.pgxp", 0, 0, 1, "Unavailable online", false},
      {"pgxp refused offline", "graphics.pgxp", 0, 0, 0, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    R = MenuProviderRecorder{};
    R.apply_answer = c.apply_answer;
    R.session_set_answer = c.session_answer;
    R.netplay = c.netplay;
    R.pause_answer = 1;
    ASSERT_TRUE(attach(full_host()));
    focus(c.id);
    clear_status();
    tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_RIGHT);
    EXPECT_EQ(status(), c.status);
    set_open(0);
    EXPECT_EQ(count("request_exit 2"), c.restart_at_close ? 1 : 0);
    p_->detach(p_->ctx);
  }
}

TEST_F(PsxMenuProviderTest, RestartGameNeedsTwoPressesWithNothingInBetween) {
  ASSERT_TRUE(attach(full_host()));
  focus("system.restart_game");
  accept();
  EXPECT_EQ(status(), "Press again to restart the game. Unsaved progress is lost.");
  EXPECT_TRUE(open());
  // Another action disarms it (a refused reinsert keeps the menu open).
  R.session_set_answer = 0;
  focus("media.reinsert");
  accept();
  EXPECT_TRUE(open());
  R.session_set_answer = 1;
  focus("system.restart_game");
  accept();
  EXPECT_EQ(status(), "Press again to restart the game. Unsaved progress is lost.");
  EXPECT_EQ(count("request_exit 2"), 0);
  R.calls.clear();
  accept();
  EXPECT_FALSE(open());
  EXPECT_EQ(count("session_set 5 1"), 1);
  EXPECT_EQ(count("request_exit 2"), 1);
  // Reopening disarms too.
  focus("system.restart_game");
  accept();
  set_open(0);
  set_open(1);
  focus("system.restart_game");
  R.calls.clear();
  accept();
  EXPECT_EQ(count("request_exit 2"), 0);
}

TEST_F(PsxMenuProviderTest, RestartGameIsUnavailableWhenTheHostSaysSo) {
  R.session_off[5] = 1;
  ASSERT_TRUE(attach(full_host()));
  EXPECT_EQ(enabled("system.restart_game"), 0);
  focus("system.restart_game");
  accept();
  accept();
  EXPECT_EQ(status(), "");
  // The action itself refuses too, whoever runs it.
  {
    std::lock_guard<std::mutex> g(tui_psx::lock());
    const int outside = R.outside;
    EXPECT_EQ(ui()->desc.action(nullptr, item("system.restart_game")), 0);
    EXPECT_EQ(ui()->desc.action(nullptr, item("system.restart_game")), 0);
    R.outside = outside;
  }
  EXPECT_EQ(status(), "Restart is unavailable online.");
  EXPECT_EQ(count("request_exit 2"), 0);
  EXPECT_EQ(count("session_set 5 1"), 0);
}

TEST_F(PsxMenuProviderTest, ExitActionsLeaveThroughTheHostExitKinds) {
  struct Case {
    const char *id;
    int presses;
    const char *exit;
  } cases[] = {
      {"system.resume", 1, nullptr},
      {"system.return_to_launcher", 2, "request_exit 1"},
      {"system.quit", 2, "request_exit 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    R = MenuProviderRecorder{};
    ASSERT_TRUE(attach(full_host()));
    focus(c.id);
    for (int i = 1; i < c.presses; ++i) {
      accept();
      EXPECT_TRUE(open()) << "the first press only asks";
    }
    accept();
    EXPECT_FALSE(open());
    if (c.exit) EXPECT_EQ(count(c.exit), 1);
    EXPECT_EQ(count("request_exit 0") + count("request_exit 1") + count("request_exit 2"), c.exit ? 1 : 0);
    p_->detach(p_->ctx);
  }
}

TEST_F(PsxMenuProviderTest, ReinsertClosesOnlyWhenTheHostTakesIt) {
  for (int answer : {1, 0}) {
    R = MenuProviderRecorder{};
    R.session_set_answer = answer;
    ASSERT_TRUE(attach(full_host()));
    focus("media.reinsert");
    accept();
    EXPECT_EQ(count("session_set 4 1"), 1);
    EXPECT_EQ(open(), answer == 0);
    if (answer == 0) EXPECT_EQ(status(), "Disc changes are unavailable in this game mode.");
    p_->detach(p_->ctx);
  }
}

TEST_F(PsxMenuProviderTest, PauseInMenuFollowsTheHost) {
  // Offline: opening pauses, closing resumes.
  ASSERT_TRUE(attach(full_host()));
  set_open(1);
  EXPECT_EQ(count("set_paused 1"), 1);
  EXPECT_EQ(status(), "");
  set_open(0);
  EXPECT_EQ(count("set_paused 0"), 1);
  // Online the host refuses: the status says so and nothing is resumed.
  R = MenuProviderRecorder{};
  R.pause_answer = 0;
  set_open(1);
  EXPECT_EQ(status(), "Online: the game keeps running");
  set_open(0);
  EXPECT_EQ(count("set_paused 0"), 0);
  // Turning the option off while open resumes; on again pauses again.
  R = MenuProviderRecorder{};
  focus("system.pause_in_menu");
  EXPECT_EQ(count("set_paused 1"), 1);
  accept();
  EXPECT_EQ(value("system.pause_in_menu"), 0);
  EXPECT_EQ(count("set_paused 0"), 1);
  accept();
  EXPECT_EQ(count("set_paused 1"), 2);
  set_open(0);
  EXPECT_EQ(count("set_paused 0"), 2);
  // Off: opening does not pause.
  focus("system.pause_in_menu");
  accept();
  set_open(0);
  R.calls.clear();
  set_open(1);
  EXPECT_EQ(count("set_paused 1"), 0);
  focus("system.pause_in_menu");
  accept();  // back on for the next test
}

TEST_F(PsxMenuProviderTest, DetachWhileOpenResumesAndRequestsThePendingRestart) {
  ASSERT_TRUE(attach(full_host()));
  R.session_set_answer = 2;
  focus("graphics.crt_filter");
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_RIGHT);
  p_->detach(p_->ctx);
  EXPECT_EQ(count("set_paused 0"), 1);
  EXPECT_EQ(count("request_exit 2"), 1);
  EXPECT_EQ(ui(), nullptr);
  EXPECT_EQ(event(key(SDLK_F10)), 0) << "events after detach are not consumed";
}

TEST_F(PsxMenuProviderTest, ValuesComeFromTheSnapshotAndTheSessionSlots) {
  R.video.fullscreen = 2;
  R.video.render_thread = 1;
  R.session[2] = 35;
  ASSERT_TRUE(attach(full_host()));
  set_open(1);
  EXPECT_EQ(value("display.fullscreen"), 2);
  EXPECT_EQ(value("graphics.render_thread"), 1);
  EXPECT_EQ(value("audio.volume"), 35);
  EXPECT_EQ(value("display.window_scale"), 2);
  EXPECT_EQ(value("system.pause_in_menu"), 1);
  EXPECT_EQ(value("media.disc"), 1);
  EXPECT_EQ(count("session_get 2"), 1);
  // Session items without the slots are unavailable.
  p_->detach(p_->ctx);
  ASSERT_TRUE(attach(no_session_host()));
  EXPECT_EQ(item("audio.volume"), nullptr);
  EXPECT_EQ(count("session_get 2"), 1);
}

TEST_F(PsxMenuProviderTest, HostWithOnlyAVersionStillWorks) {
  PsxMenuHost h{};
  h.version = 1;
  ASSERT_TRUE(attach(h));
  EXPECT_EQ(sections(), "Display System Graphics Disc");
  set_open(1);
  EXPECT_STREQ(ui()->desc.subtitle, "No disc roster configured");
  EXPECT_EQ(enabled("media.disc"), 0);
  focus("display.fullscreen");
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_RIGHT);
  EXPECT_EQ(value("display.fullscreen"), 1);
  focus("media.insert");
  accept();
  focus("system.quit");
  accept();
  accept();
  EXPECT_FALSE(open()) << "quit closes even when the host cannot exit";
  EXPECT_TRUE(R.calls.empty());
}

TEST_F(PsxMenuProviderTest, KeyboardMapping) {
  ASSERT_TRUE(attach(full_host()));
  // Closed: only the toggles are taken.
  EXPECT_EQ(event(key(SDLK_UP)), 0);
  EXPECT_EQ(event(key(SDLK_RETURN)), 0);
  EXPECT_EQ(event(key(SDLK_F10, true)), 0) << "a repeated F10 does not toggle";
  EXPECT_FALSE(open());
  for (SDL_Keymod ctrl : {SDL_KMOD_LCTRL, SDL_KMOD_RCTRL}) {
    EXPECT_EQ(event(key(SDLK_L, false, ctrl)), 1);
    EXPECT_TRUE(open());
    EXPECT_EQ(event(key(SDLK_L, false, ctrl)), 1);
    EXPECT_FALSE(open());
  }
  EXPECT_EQ(event(key(SDLK_L)), 0) << "L alone is the game's";
  EXPECT_EQ(event(key(SDLK_F10)), 1);
  ASSERT_TRUE(open());
  EXPECT_EQ(event(key(SDLK_F10, true)), 1) << "consumed, but no toggle";
  EXPECT_TRUE(open());

  // Open: the list of sections, first section highlighted.
  EXPECT_EQ(ui()->in_section, 0u);
  EXPECT_EQ(ui()->section, 0u);
  struct Step {
    SDL_Keycode key;
    size_t section;
    uint32_t in_section;
  } steps[] = {
      {SDLK_DOWN, 1, 0}, {SDLK_UP, 0, 0},        {SDLK_RETURN, 0, 1}, {SDLK_ESCAPE, 0, 0},
      {SDLK_SPACE, 0, 1}, {SDLK_BACKSPACE, 0, 0}, {SDLK_KP_ENTER, 0, 1},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(SDL_GetKeyName(s.key));
    EXPECT_EQ(event(key(s.key)), 1);
    EXPECT_EQ(ui()->section, s.section);
    EXPECT_EQ(ui()->in_section, s.in_section);
  }
  EXPECT_EQ(event(key(SDLK_A)), 1) << "every key down is taken while open";

  // Repeated arrows step values with the repeat flag (integers step on it).
  focus("audio.volume");
  EXPECT_EQ(event(key(SDLK_RIGHT, true)), 1);
  EXPECT_EQ(event(key(SDLK_RIGHT, true)), 1);
  EXPECT_EQ(value("audio.volume"), 60);
  EXPECT_EQ(event(key(SDLK_LEFT)), 1);
  EXPECT_EQ(value("audio.volume"), 55);
  // A toggle ignores repeats.
  focus("graphics.pgxp");
  EXPECT_EQ(event(key(SDLK_RIGHT, true)), 1);
  EXPECT_EQ(value("graphics.pgxp"), 0);
  EXPECT_EQ(event(key(SDLK_RIGHT)), 1);
  EXPECT_EQ(value("graphics.pgxp"), 1);
  EXPECT_EQ(event(key(SDLK_ESCAPE)), 1);
  EXPECT_EQ(event(key(SDLK_ESCAPE)), 1);
  EXPECT_FALSE(open()) << "back on the list of sections closes";
}

TEST_F(PsxMenuProviderTest, OtherEventsAreTakenOnlyWhileOpen) {
  ASSERT_TRUE(attach(full_host()));
  const Uint32 taken[] = {SDL_EVENT_KEY_UP,          SDL_EVENT_TEXT_INPUT,  SDL_EVENT_MOUSE_BUTTON_DOWN,
                          SDL_EVENT_MOUSE_BUTTON_UP, SDL_EVENT_MOUSE_WHEEL, SDL_EVENT_GAMEPAD_AXIS_MOTION};
  const Uint32 passed[] = {SDL_EVENT_MOUSE_MOTION, SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED,
                           SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED, SDL_EVENT_QUIT};
  for (Uint32 t : taken) EXPECT_EQ(event(plain(t)), 0) << t;
  for (Uint32 t : passed) EXPECT_EQ(event(plain(t)), 0) << t;
  set_open(1);
  for (Uint32 t : taken) EXPECT_EQ(event(plain(t)), 1) << t;
  for (Uint32 t : passed) EXPECT_EQ(event(plain(t)), 0) << t;
}

TEST_F(PsxMenuProviderTest, GamepadChordTogglesOnceAndButtonsNavigate) {
  ASSERT_TRUE(attach(full_host()));
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_SOUTH, true)), 0) << "closed: the game's";
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_SOUTH, false)), 0);
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_BACK, true)), 0);
  EXPECT_FALSE(open());
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_LEFT_STICK, true)), 1);
  EXPECT_TRUE(open());
  // Both still held: South is accept, not another toggle.
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_SOUTH, true)), 1);
  EXPECT_TRUE(open());
  EXPECT_EQ(ui()->in_section, 1u);
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_SOUTH, false)), 1);
  struct Step {
    SDL_GamepadButton b;
    size_t row;
    uint32_t in_section;
  } steps[] = {
      {SDL_GAMEPAD_BUTTON_DPAD_DOWN, 1, 1},
      {SDL_GAMEPAD_BUTTON_DPAD_UP, 0, 1},
      {SDL_GAMEPAD_BUTTON_EAST, 0, 0},
      {SDL_GAMEPAD_BUTTON_NORTH, 0, 0},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(event(pad(s.b, true)), 1);
    EXPECT_EQ(event(pad(s.b, false)), 1);
    EXPECT_EQ(ui()->row, s.row);
    EXPECT_EQ(ui()->in_section, s.in_section);
  }
  // D-pad right steps the highlighted item.
  focus("audio.volume");
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true)), 1);
  EXPECT_EQ(value("audio.volume"), 55);
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_DPAD_LEFT, true)), 1);
  EXPECT_EQ(value("audio.volume"), 50);
  // Releasing one and pressing it again toggles again (closes).
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_LEFT_STICK, false)), 1);
  EXPECT_EQ(event(pad(SDL_GAMEPAD_BUTTON_LEFT_STICK, true)), 1);
  EXPECT_FALSE(open());
}

TEST_F(PsxMenuProviderTest, MenuInputTogglesAndNavigates) {
  ASSERT_TRUE(attach(full_host()));
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_DOWN);
  EXPECT_FALSE(open());
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_MENU);
  EXPECT_TRUE(open());
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_DOWN);
  EXPECT_EQ(ui()->section, 1u);
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_MENU);
  EXPECT_FALSE(open());
}

TEST_F(PsxMenuProviderTest, GuiScaleFollowsDrawableAndDisplayScale) {
  ImGuiContext *ctx = ImGui::CreateContext();
  struct Case {
    int w, h;
    float display_scale;
    float s;
  } cases[] = {
      {1280, 720, 2.f, 1.5f},   // capped by 720/480
      {1280, 720, 1.f, 1.f},
      {2560, 1440, 1.f, 2.f},   // large drawables scale up by themselves
      {640, 480, NAN, 1.f},     // an unusable display scale counts as 1
      {640, 480, -3.f, 1.f},
      {3840, 2160, 4.f, 4.f},
      {16, 16, 1.f, 0.1f},      // at least 0.1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    tui_psx::configure_menu_display(c.w, c.h, c.display_scale);
    const ImGuiIO &io = ImGui::GetIO();
    EXPECT_NEAR(tui_psx::gui_scale(), c.s, 1e-4);
    EXPECT_NEAR(io.DisplayFramebufferScale.x, c.s, 1e-4);
    EXPECT_NEAR(io.DisplaySize.x, c.w / c.s, 1e-2);
    EXPECT_NEAR(io.DisplaySize.y, c.h / c.s, 1e-2);
    EXPECT_TRUE(io.Fonts->IsBuilt());
    EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize, 18.f);
    EXPECT_NEAR(io.Fonts->ConfigData[0].RasterizerDensity, c.s, 1e-4);
  }
  // The same scale again keeps the atlas; another one rebuilds it.
  EXPECT_EQ(tui_psx::configure_menu_display(1280, 720, 1.f), 1);
  EXPECT_EQ(tui_psx::configure_menu_display(1280, 720, 1.f), 0);
  EXPECT_EQ(tui_psx::configure_menu_display(1200, 700, 1.f), 0) << "same scale, new size";
  EXPECT_NEAR(ImGui::GetIO().DisplaySize.x, 1200.f, 1e-3);
  EXPECT_EQ(tui_psx::configure_menu_display(1280, 720, 1.25f), 1);
  ImGui::DestroyContext(ctx);
}

}  // namespace
