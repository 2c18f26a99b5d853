// The launcher's automation script, stepped frame by frame as the GUI loop
// does: what each frame does (counted by an SDL event watch and read from
// the model), key releases, pad commands, the busy rule while the
// preparation window is open, parsing limits, and screenshots of the frame
// just rendered on a hidden window of the test's Xvfb.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb/stb_image.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "launcher/imgui_sdl3.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_media.h"
#include "launcher_fixture.h"
#include "launcher_window_fixture.h"

using namespace launcher_window_test;

namespace {

// The events pushed into SDL's queue, by type.
struct EventCount {
  std::map<Uint32, int> by_type;
  std::vector<SDL_Event> events;
  int total() const {
    int n = 0;
    for (const auto &kv : by_type) n += kv.second;
    return n;
  }
};

// Only the kinds the script synthesises; the window's own events are left out.
bool SDLCALL count_event(void *user, SDL_Event *event) {
  switch (event->type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      break;
    default:
      return true;
  }
  auto *c = static_cast<EventCount *>(user);
  ++c->by_type[event->type];
  c->events.push_back(*event);
  return true;
}

class LauncherScript : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sdl_on_xvfb(&error)) << error;
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD));
    SDL_AddEventWatch(count_event, &count_);
    info_ = launcher_test::psx_info();
    settings_ = launcher_test::psx_settings();
    model_.reset(new LauncherModel());
    launcher_model_init(model_.get(), &settings_, &info_, nullptr);
    unsetenv("QTRK482_SETTINGS_ACTIONS_TRACE");
  }
  void TearDown() override {
    SDL_RemoveEventWatch(count_event, &count_);
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    launcher_platform_close(&platform_);
  }

  void start(const std::string &script) {
    setenv("RIR_SCRIPT", script.c_str(), 1);
    launcher_debug_init();
  }
  // An ImGui context without a renderer, its font atlas built.
  static ImGuiContext *gui_context() {
    ImGuiContext *ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return ctx;
  }
  // A GUI frame over a 400 x 300 display, and the window that covers it.
  static void new_gui_frame() {
    ImGui::GetIO().DisplaySize = ImVec2(400, 300);
    ImGui::GetIO().DeltaTime = 1.f / 60.f;
    ImGui::NewFrame();
  }
  static void begin_host_window() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
  }
  // One frame of the GUI loop: the step, then the queue drained.
  bool frame() {
    const bool ended = launcher_debug_step_impl(&platform_, model_.get()) != 0;
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    return ended;
  }

  LauncherEnv env_;
  EventCount count_;
  TarvicLauncherCGameInfo info_{};
  TarvicLauncherCSettings settings_{};
  std::unique_ptr<LauncherModel> model_;
  LauncherPlatform platform_{};
};

TEST_F(LauncherScript, ViewWaitShotQuitFrameByFrame) {
  setenv("RIR_TEST_HIDDEN", "1", 1);
  setenv("RIR_FORCE_USABLE_BOUNDS", "4000x3000", 1);
  setenv("RIR_SCRIPT", "x", 1);
  ASSERT_EQ(launcher_platform_open(&platform_, "Script", 320, 200), 1);
  ScratchDir dir;
  const std::string shot = (dir.path() / "a.png").string();
  testing::internal::CaptureStderr();
  start("view:settings; wait:3;shot:" + shot + ";quit");
  auto clear = reinterpret_cast<PFNGLCLEARPROC>(SDL_GL_GetProcAddress("glClear"));
  auto clear_color = reinterpret_cast<PFNGLCLEARCOLORPROC>(SDL_GL_GetProcAddress("glClearColor"));
  ASSERT_TRUE(clear && clear_color);
  clear_color(0.f, 1.f, 0.f, 1.f);
  clear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(launcher_debug_active(), 1);
  EXPECT_FALSE(frame());  // 1: view
  EXPECT_EQ(model_->view, 1);
  for (int f = 2; f <= 4; ++f) {
    EXPECT_FALSE(frame()) << f;
    EXPECT_FALSE(std::filesystem::exists(shot)) << "frame " << f;
  }
  EXPECT_FALSE(frame());  // 5: shot
  EXPECT_TRUE(std::filesystem::exists(shot));
  launcher_debug_step(&platform_, model_.get());  // 6: quit ends the run
  EXPECT_EQ(model_->pending_action, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dbg] script: 4 commands\n"), std::string::npos);
  EXPECT_NE(err.find("[dbg] shot -> " + shot + " (320x200)\n"), std::string::npos);
  int w = 0, h = 0, n = 0;
  unsigned char *px = stbi_load(shot.c_str(), &w, &h, &n, 0);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[2], 0);
  stbi_image_free(px);
  EXPECT_EQ(count_.total(), 0) << "nothing was pushed";
}

TEST_F(LauncherScript, ScreenshotRowsTopToBottomAndFailures) {
  setenv("RIR_TEST_HIDDEN", "1", 1);
  setenv("RIR_FORCE_USABLE_BOUNDS", "4000x3000", 1);
  setenv("RIR_SCRIPT", "x", 1);
  ASSERT_EQ(launcher_platform_open(&platform_, "Shot", 64, 32), 1);
  auto scissor = reinterpret_cast<PFNGLSCISSORPROC>(SDL_GL_GetProcAddress("glScissor"));
  auto enable = reinterpret_cast<PFNGLENABLEPROC>(SDL_GL_GetProcAddress("glEnable"));
  auto disable = reinterpret_cast<PFNGLDISABLEPROC>(SDL_GL_GetProcAddress("glDisable"));
  auto clear = reinterpret_cast<PFNGLCLEARPROC>(SDL_GL_GetProcAddress("glClear"));
  auto clear_color = reinterpret_cast<PFNGLCLEARCOLORPROC>(SDL_GL_GetProcAddress("glClearColor"));
  clear_color(0.f, 0.f, 1.f, 1.f);
  clear(GL_COLOR_BUFFER_BIT);
  // The upper half red: OpenGL's rows start at the bottom.
  enable(GL_SCISSOR_TEST);
  scissor(0, 16, 64, 16);
  clear_color(1.f, 0.f, 0.f, 1.f);
  clear(GL_COLOR_BUFFER_BIT);
  disable(GL_SCISSOR_TEST);
  ScratchDir dir;
  const std::string shot = (dir.path() / "rows.png").string();
  ASSERT_EQ(launcher_capture_png(shot.c_str(), 64, 32), 1);
  int w = 0, h = 0, n = 0;
  unsigned char *px = stbi_load(shot.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[0], 255);                  // top row red
  EXPECT_EQ(px[(31 * 64) * 3 + 2], 255);  // bottom row blue
  stbi_image_free(px);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_capture_png((dir.path() / "no" / "dir.png").c_str(), 64, 32), 0);
  EXPECT_EQ(launcher_capture_png(shot.c_str(), 0, 32), 0);
  EXPECT_EQ(launcher_capture_png(nullptr, 64, 32), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[dbg] shot FAILED -> " + (dir.path() / "no" / "dir.png").string() + "\n");
}

TEST_F(LauncherScript, KeyTakesTwoFramesAndTheNextCommandComesAfter) {
  start("key:Return;key:escape;view:credits");
  EXPECT_FALSE(frame());
  EXPECT_EQ(count_.by_type[SDL_EVENT_KEY_DOWN], 1);
  EXPECT_EQ(count_.by_type[SDL_EVENT_KEY_UP], 0);
  EXPECT_EQ(count_.events.back().key.key, SDLK_RETURN);
  EXPECT_TRUE(count_.events.back().key.down);
  EXPECT_EQ(count_.events.back().key.scancode, SDL_SCANCODE_RETURN);
  EXPECT_FALSE(frame());
  EXPECT_EQ(count_.by_type[SDL_EVENT_KEY_UP], 1);
  EXPECT_FALSE(count_.events.back().key.down);
  EXPECT_EQ(count_.by_type[SDL_EVENT_KEY_DOWN], 1);
  EXPECT_FALSE(frame());
  EXPECT_EQ(count_.by_type[SDL_EVENT_KEY_DOWN], 2);
  EXPECT_EQ(count_.events.back().key.key, SDLK_ESCAPE);
  EXPECT_FALSE(frame());  // release
  EXPECT_NE(model_->view, 6);
  EXPECT_FALSE(frame());
  EXPECT_EQ(model_->view, 6);
  EXPECT_TRUE(frame());  // past the end
}

TEST_F(LauncherScript, TraceLinesForPushedKeys) {
  setenv("QTRK482_SETTINGS_ACTIONS_TRACE", "1", 1);
  start("key:a");
  testing::internal::CaptureStderr();
  frame();
  frame();
  const std::string err = testing::internal::GetCapturedStderr();
  char down[160], up[160];
  std::snprintf(down, sizeof down, "[qtrk482-trace] push key=%d scancode=%d down=1 window=0 result=1\n",
                static_cast<int>(SDLK_A), static_cast<int>(SDL_SCANCODE_A));
  std::snprintf(up, sizeof up, "[qtrk482-trace] push key=%d scancode=%d down=0 window=0 result=1\n",
                static_cast<int>(SDLK_A), static_cast<int>(SDL_SCANCODE_A));
  EXPECT_EQ(err, std::string(down) + up);
}

TEST_F(LauncherScript, PadCommandsPushOnlyInRange) {
  start("padbutton:32;padaxis:6,100;padaxis:0,40000;padbutton:-1;padaxis:1;padbutton:3;padaxis:1,-200");
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(count_.total(), 0);
  frame();
  ASSERT_EQ(count_.events.size(), 2u);
  EXPECT_EQ(count_.events[0].type, SDL_EVENT_GAMEPAD_BUTTON_DOWN);
  EXPECT_EQ(count_.events[1].type, SDL_EVENT_GAMEPAD_BUTTON_UP);
  for (const SDL_Event &e : count_.events) {
    EXPECT_EQ(e.gbutton.which, 42u);
    EXPECT_EQ(e.gbutton.button, 3);
    EXPECT_FALSE(e.gbutton.down);
  }
  frame();
  ASSERT_EQ(count_.events.size(), 3u);
  EXPECT_EQ(count_.events[2].type, SDL_EVENT_GAMEPAD_AXIS_MOTION);
  EXPECT_EQ(count_.events[2].gaxis.which, 42u);
  EXPECT_EQ(count_.events[2].gaxis.axis, 1);
  EXPECT_EQ(count_.events[2].gaxis.value, -200);
}

TEST_F(LauncherScript, ClickMovesPressesAndReleasesInThreeFramesThenTextEvents) {
  // A tab bar's tab takes a press only when it was hovered the frame before:
  // the pointer moves in the click's own frame, the button goes down in the
  // next and up in the one after, and only then does the next command run.
  start("click:12.5,40;click:7;text:h\xc3\xa9llo w;size:0x10");
  EXPECT_FALSE(frame());
  ASSERT_EQ(count_.events.size(), 1u);
  EXPECT_EQ(count_.events[0].type, SDL_EVENT_MOUSE_MOTION);
  EXPECT_FLOAT_EQ(count_.events[0].motion.x, 12.5f);
  EXPECT_FLOAT_EQ(count_.events[0].motion.y, 40.f);
  model_->pending_action = 1;  // the click finishes even while the launcher is ending
  EXPECT_FALSE(frame());
  model_->pending_action = 0;
  ASSERT_EQ(count_.events.size(), 2u);
  EXPECT_EQ(count_.events[1].type, SDL_EVENT_MOUSE_BUTTON_DOWN);
  EXPECT_EQ(count_.events[1].button.button, SDL_BUTTON_LEFT);
  EXPECT_EQ(count_.events[1].button.clicks, 1);
  EXPECT_TRUE(count_.events[1].button.down);
  EXPECT_FLOAT_EQ(count_.events[1].button.x, 12.5f);
  EXPECT_FLOAT_EQ(count_.events[1].button.y, 40.f);
  EXPECT_FALSE(frame());
  ASSERT_EQ(count_.events.size(), 3u);
  EXPECT_EQ(count_.events[2].type, SDL_EVENT_MOUSE_BUTTON_UP);
  EXPECT_FALSE(count_.events[2].button.down);
  EXPECT_FLOAT_EQ(count_.events[2].button.x, 12.5f);
  EXPECT_FLOAT_EQ(count_.events[2].button.y, 40.f);
  EXPECT_FALSE(frame());  // one number: nothing
  EXPECT_EQ(count_.events.size(), 3u);
  EXPECT_FALSE(frame());
  ASSERT_EQ(count_.events.size(), 4u);
  EXPECT_EQ(count_.events[3].type, SDL_EVENT_TEXT_INPUT);
  EXPECT_STREQ(count_.events[3].text.text, "h\xc3\xa9llo w");
  EXPECT_FALSE(frame());  // a size that is not positive does nothing
  EXPECT_TRUE(frame());
}

TEST_F(LauncherScript, ClickItemFindsTheLabelledItemOfTheLastFrame) {
  ImGuiContext *ctx = gui_context();
  start("clickitem:Go;clickitem:Twice;clickitem:Gone");
  ImRect go;
  // One GUI frame: "Go" once and "Twice" on two buttons, then the step.
  auto gui_frame = [&](bool draw) {
    new_gui_frame();
    if (draw) {
      begin_host_window();
      ImGui::SetCursorPos(ImVec2(100, 60));
      ImGui::Button("Go###go", ImVec2(80, 30));
      go = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      ImGui::Button("Twice##1");
      ImGui::Button("Twice##2");
      ImGui::End();
    }
    ImGui::Render();
    return frame();
  };
  gui_frame(true);
  ASSERT_EQ(count_.events.size(), 1u) << "the first frame's items are recorded";
  EXPECT_EQ(count_.events[0].type, SDL_EVENT_MOUSE_MOTION);
  EXPECT_FLOAT_EQ(count_.events[0].motion.x, go.GetCenter().x);
  EXPECT_FLOAT_EQ(count_.events[0].motion.y, go.GetCenter().y);
  gui_frame(true);
  gui_frame(true);
  ASSERT_EQ(count_.events.size(), 3u);
  EXPECT_EQ(count_.events[1].type, SDL_EVENT_MOUSE_BUTTON_DOWN);
  EXPECT_FLOAT_EQ(count_.events[1].button.x, go.GetCenter().x);
  EXPECT_EQ(count_.events[2].type, SDL_EVENT_MOUSE_BUTTON_UP);
  // Two items of one label are no answer, nor is a missing one: each is
  // waited for 60 frames and then passed over without a click.
  int frames = 0;
  while (!gui_frame(frames < 30) && frames < 200) ++frames;
  EXPECT_EQ(frames, 120);
  EXPECT_EQ(count_.events.size(), 3u);
  ImGui::DestroyContext(ctx);
}

TEST_F(LauncherScript, ClickSelectsATabThroughTheLaunchersGlue) {
  // The GUI loop's road: the script's events read from SDL's queue into
  // ImGui by the launcher's glue, then a frame with a tab bar. A tab takes
  // a press only after a frame of hover, so a click whose pointer move and
  // press arrive together highlights the tab without selecting it.
  ImGuiContext *ctx = gui_context();
  ImRect second;
  std::string selected;
  auto gui_frame = [&] {
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PollEvent(&e)) launcher_imgui_sdl3_process_event(&e);
    new_gui_frame();
    begin_host_window();
    if (ImGui::BeginTabBar("tabs")) {
      for (const char *name : {"One", "Two", "Three"}) {
        const bool open = ImGui::BeginTabItem(name);
        if (std::strcmp(name, "Two") == 0) second = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (open) {
          selected = name;
          ImGui::EndTabItem();
        }
      }
      ImGui::EndTabBar();
    }
    ImGui::End();
    ImGui::Render();
    return launcher_debug_step_impl(&platform_, model_.get()) != 0;
  };
  gui_frame();
  gui_frame();
  ASSERT_EQ(selected, "One");
  ASSERT_GT(second.GetWidth(), 0.f);
  start("click:" + std::to_string(second.GetCenter().x) + "," + std::to_string(second.GetCenter().y));
  int frames = 0;
  while (!gui_frame() && frames < 10) ++frames;
  EXPECT_EQ(frames, 3) << "move, press, release";
  gui_frame();
  EXPECT_EQ(selected, "Two");
  ImGui::DestroyContext(ctx);
}

TEST_F(LauncherScript, ParsingLimitsAndUnknownInput) {
  // 65 commands: the last is ignored, so the script ends after 64 waits.
  std::string script;
  for (int i = 0; i < 64; ++i) script += "wait:0;";
  script += "view:credits";
  start(script);
  for (int i = 0; i < 64; ++i) EXPECT_FALSE(frame()) << i;
  EXPECT_TRUE(frame());
  EXPECT_NE(model_->view, 6);

  // Text past the 2047th character is cut off.
  std::string longer(2040, ' ');
  longer += "view:credits";
  start(longer);
  EXPECT_EQ(launcher_debug_active(), 1);
  EXPECT_FALSE(frame());
  EXPECT_NE(model_->view, 6) << "the command was cut to \"view:cr\"";

  // Empty pieces vanish; leading spaces go; a trailing space does not.
  testing::internal::CaptureStderr();
  start(";;  ;  player:12; player:-1;key:nokey;launch:x;view:nowhere;quit ");
  frame();
  EXPECT_EQ(model_->config_player, 7);
  frame();
  EXPECT_EQ(model_->config_player, 0);
  const int before = model_->view;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(frame()) << i;
  EXPECT_EQ(model_->view, before);
  EXPECT_TRUE(frame());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dbg] script: 6 commands\n"), std::string::npos);
  EXPECT_NE(err.find("[dbg] unknown key: nokey\n"), std::string::npos);
  EXPECT_NE(err.find("[dbg] unknown command: launch:x\n"), std::string::npos);
  EXPECT_NE(err.find("[dbg] unknown command: quit \n"), std::string::npos);
  EXPECT_EQ(err.find("view:nowhere"), std::string::npos);

  unsetenv("RIR_SCRIPT");
  launcher_debug_init();
  EXPECT_EQ(launcher_debug_active(), 0);
  EXPECT_FALSE(frame());
  setenv("RIR_SCRIPT", " ; ;", 1);
  launcher_debug_init();
  EXPECT_EQ(launcher_debug_active(), 0);
}

TEST_F(LauncherScript, BusyWindowRunsOnlyTheWindowCommands) {
  start("key:a;view:settings;wait:2;quit");
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);  // key down
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);  // key up
  EXPECT_EQ(count_.by_type[SDL_EVENT_KEY_DOWN] + count_.by_type[SDL_EVENT_KEY_UP], 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
  EXPECT_EQ(model_->view, 0) << "view: waits for the model";
  EXPECT_FALSE(frame());
  EXPECT_EQ(model_->view, 1);
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);  // wait:2 ...
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 1);  // quit runs without the model
}

TEST_F(LauncherScript, NothingRunsWhileTheLauncherIsEnding) {
  start("view:settings");
  model_->pending_action = 1;
  EXPECT_FALSE(frame());
  EXPECT_EQ(model_->view, 0);
  model_->pending_action = 0;
  EXPECT_FALSE(frame());
  EXPECT_EQ(model_->view, 1);
}

}  // namespace
