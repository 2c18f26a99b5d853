// The launcher's SDL3 glue for Dear ImGui on a hidden window of the test's
// Xvfb: events pushed with SDL_PushEvent, polled and fed to the glue, and
// ImGui's input state read back after the next frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/imgui_sdl3.h"
#include "launcher_window_fixture.h"

using namespace launcher_window_test;

namespace {

class ImguiSdl3 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sdl_on_xvfb(&error)) << error;
    setenv("RIR_SCRIPT", "x", 1);
    setenv("RIR_TEST_HIDDEN", "1", 1);
    setenv("RIR_FORCE_USABLE_BOUNDS", "4000x3000", 1);
    unsetenv("RIR_FORCE_SCALE");
  }
  void open(int w = 400, int h = 300) {
    ASSERT_EQ(launcher_platform_open(&platform_, "Glue", w, h), 1);
    context_ = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    unsigned char *pixels = nullptr;
    int fw = 0, fh = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &fw, &fh);
    ASSERT_TRUE(launcher_imgui_sdl3_init(platform_.window));
    launcher_imgui_sdl3_set_point_ratio(platform_.point_ratio);
  }
  void TearDown() override {
    if (context_) {
      if (in_frame_) ImGui::EndFrame();
      launcher_imgui_sdl3_shutdown();
      ImGui::DestroyContext(context_);
    }
    launcher_platform_close(&platform_);
  }

  void push(const SDL_Event &e) {
    SDL_Event copy = e;
    ASSERT_TRUE(SDL_PushEvent(&copy));
  }
  // Drains the queue into the glue and starts a new frame; the body runs
  // inside it.
  template <typename Body>
  void frame(Body body) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) launcher_imgui_sdl3_process_event(&e);
    launcher_imgui_sdl3_new_frame();
    ImGui::NewFrame();
    in_frame_ = true;
    body();
    ImGui::EndFrame();
    in_frame_ = false;
  }
  void frame() {
    frame([] {});
  }
  SDL_Event key(SDL_Keycode k, bool down, SDL_Keymod mod = SDL_KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.windowID = SDL_GetWindowID(platform_.window);
    e.key.key = k;
    e.key.scancode = SDL_GetScancodeFromKey(k, nullptr);
    e.key.mod = mod;
    e.key.down = down;
    return e;
  }

  LauncherEnv env_;
  LauncherPlatform platform_{};
  ImGuiContext *context_ = nullptr;
  bool in_frame_ = false;
};

TEST_F(ImguiSdl3, EveryMappedKeyReachesImGui) {
  open();
  struct Case {
    SDL_Keycode key;
    ImGuiKey want;
  } cases[] = {
      {SDLK_A, ImGuiKey_A},           {SDLK_Z, ImGuiKey_Z},
      {SDLK_0, ImGuiKey_0},           {SDLK_9, ImGuiKey_9},
      {SDLK_F1, ImGuiKey_F1},         {SDLK_F12, ImGuiKey_F12},
      {SDLK_F24, ImGuiKey_F24},       {SDLK_TAB, ImGuiKey_Tab},
      {SDLK_LEFT, ImGuiKey_LeftArrow}, {SDLK_RIGHT, ImGuiKey_RightArrow},
      {SDLK_UP, ImGuiKey_UpArrow},    {SDLK_DOWN, ImGuiKey_DownArrow},
      {SDLK_PAGEUP, ImGuiKey_PageUp}, {SDLK_PAGEDOWN, ImGuiKey_PageDown},
      {SDLK_HOME, ImGuiKey_Home},     {SDLK_END, ImGuiKey_End},
      {SDLK_INSERT, ImGuiKey_Insert}, {SDLK_DELETE, ImGuiKey_Delete},
      {SDLK_BACKSPACE, ImGuiKey_Backspace}, {SDLK_SPACE, ImGuiKey_Space},
      {SDLK_RETURN, ImGuiKey_Enter},  {SDLK_ESCAPE, ImGuiKey_Escape},
      {SDLK_APOSTROPHE, ImGuiKey_Apostrophe}, {SDLK_COMMA, ImGuiKey_Comma},
      {SDLK_MINUS, ImGuiKey_Minus},   {SDLK_PERIOD, ImGuiKey_Period},
      {SDLK_SLASH, ImGuiKey_Slash},   {SDLK_SEMICOLON, ImGuiKey_Semicolon},
      {SDLK_EQUALS, ImGuiKey_Equal},  {SDLK_LEFTBRACKET, ImGuiKey_LeftBracket},
      {SDLK_BACKSLASH, ImGuiKey_Backslash}, {SDLK_RIGHTBRACKET, ImGuiKey_RightBracket},
      {SDLK_GRAVE, ImGuiKey_GraveAccent}, {SDLK_CAPSLOCK, ImGuiKey_CapsLock},
      {SDLK_SCROLLLOCK, ImGuiKey_ScrollLock}, {SDLK_NUMLOCKCLEAR, ImGuiKey_NumLock},
      {SDLK_PRINTSCREEN, ImGuiKey_PrintScreen}, {SDLK_PAUSE, ImGuiKey_Pause},
      {SDLK_KP_0, ImGuiKey_Keypad0},  {SDLK_KP_1, ImGuiKey_Keypad1},
      {SDLK_KP_9, ImGuiKey_Keypad9},  {SDLK_KP_PERIOD, ImGuiKey_KeypadDecimal},
      {SDLK_KP_DIVIDE, ImGuiKey_KeypadDivide}, {SDLK_KP_MULTIPLY, ImGuiKey_KeypadMultiply},
      {SDLK_KP_MINUS, ImGuiKey_KeypadSubtract}, {SDLK_KP_PLUS, ImGuiKey_KeypadAdd},
      {SDLK_KP_ENTER, ImGuiKey_KeypadEnter}, {SDLK_KP_EQUALS, ImGuiKey_KeypadEqual},
      {SDLK_LCTRL, ImGuiKey_LeftCtrl}, {SDLK_LSHIFT, ImGuiKey_LeftShift},
      {SDLK_LALT, ImGuiKey_LeftAlt},  {SDLK_LGUI, ImGuiKey_LeftSuper},
      {SDLK_RCTRL, ImGuiKey_RightCtrl}, {SDLK_RSHIFT, ImGuiKey_RightShift},
      {SDLK_RALT, ImGuiKey_RightAlt}, {SDLK_RGUI, ImGuiKey_RightSuper},
      {SDLK_APPLICATION, ImGuiKey_Menu},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.key));
    EXPECT_EQ(launcher_imgui_sdl3_key(c.key), c.want);
    push(key(c.key, true));
    frame();
    EXPECT_TRUE(ImGui::IsKeyDown(c.want));
    push(key(c.key, false));
    frame();
    EXPECT_FALSE(ImGui::IsKeyDown(c.want));
  }
  EXPECT_EQ(launcher_imgui_sdl3_key(SDLK_MUTE), ImGuiKey_None);
  SDL_Event unmapped = key(SDLK_MUTE, true);
  EXPECT_FALSE(launcher_imgui_sdl3_process_event(&unmapped));
}

TEST_F(ImguiSdl3, ModifiersTravelWithEveryKeyEvent) {
  open();
  struct Case {
    SDL_Keymod mod;
    bool ctrl, shift, alt, super;
  } cases[] = {
      {SDL_KMOD_LCTRL, true, false, false, false},  {SDL_KMOD_RSHIFT, false, true, false, false},
      {SDL_KMOD_LALT, false, false, true, false},   {SDL_KMOD_RGUI, false, false, false, true},
      {static_cast<SDL_Keymod>(SDL_KMOD_CTRL | SDL_KMOD_SHIFT), true, true, false, false},
      {SDL_KMOD_NONE, false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mod);
    push(key(SDLK_C, true, c.mod));
    frame();
    const ImGuiIO &io = ImGui::GetIO();
    EXPECT_EQ(io.KeyCtrl, c.ctrl);
    EXPECT_EQ(io.KeyShift, c.shift);
    EXPECT_EQ(io.KeyAlt, c.alt);
    EXPECT_EQ(io.KeySuper, c.super);
    push(key(SDLK_C, false, c.mod));
    frame();
  }
}

TEST_F(ImguiSdl3, TextInputFollowsWantTextInputAndLongTextArrivesWhole) {
  open();
  char field[512] = {};
  auto draw_field = [&](bool focus) {
    ImGui::Begin("w");
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##t", field, sizeof field);
    ImGui::End();
  };
  // Focusing a text field makes ImGui ask for text input; the glue starts
  // SDL's text input on the frame after.
  frame([&] { draw_field(true); });
  for (int i = 0; i < 4 && !ImGui::GetIO().WantTextInput; ++i) frame([&] { draw_field(false); });
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  EXPECT_FALSE(SDL_TextInputActive(platform_.window));
  frame([&] { draw_field(false); });
  EXPECT_TRUE(SDL_TextInputActive(platform_.window));
  std::string text;
  while (text.size() < 200) text += "\xc3\xa9\xe2\x82\xac" "a";  // é € a
  text.resize(200 - 200 % 6);
  while (text.size() < 200) text += "z";
  ASSERT_EQ(text.size(), 200u);
  static char s_text[256];
  std::snprintf(s_text, sizeof s_text, "%s", text.c_str());
  SDL_Event e{};
  e.type = SDL_EVENT_TEXT_INPUT;
  e.text.windowID = SDL_GetWindowID(platform_.window);
  e.text.text = s_text;
  push(e);
  frame([&] { draw_field(false); });
  frame([&] { draw_field(false); });
  EXPECT_EQ(std::string(field), text);
  // Without a text field the glue stops it again.
  frame([] { ImGui::SetWindowFocus(nullptr); });
  frame();
  frame();
  EXPECT_FALSE(SDL_TextInputActive(platform_.window));
}

TEST_F(ImguiSdl3, MouseInLogicalUnitsWheelAndButtons) {
  open();
  launcher_imgui_sdl3_set_point_ratio(2.f);
  SDL_Event m{};
  m.type = SDL_EVENT_MOUSE_MOTION;
  m.motion.x = 200.f;
  m.motion.y = 102.f;
  push(m);
  frame();
  EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.x, 100.f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.y, 51.f);
  struct Case {
    Uint8 button;
    int index;
  } buttons[] = {{SDL_BUTTON_LEFT, 0}, {SDL_BUTTON_RIGHT, 1}, {SDL_BUTTON_MIDDLE, 2}, {SDL_BUTTON_X1, 3},
                 {SDL_BUTTON_X2, 4}};
  for (const Case &c : buttons) {
    SCOPED_TRACE(c.index);
    SDL_Event b{};
    b.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    b.button.button = c.button;
    b.button.down = true;
    b.button.x = 40.f;
    b.button.y = 60.f;
    push(b);
    frame();
    EXPECT_TRUE(ImGui::GetIO().MouseDown[c.index]);
    EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.x, 20.f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.y, 30.f);
    b.type = SDL_EVENT_MOUSE_BUTTON_UP;
    b.button.down = false;
    push(b);
    frame();
    EXPECT_FALSE(ImGui::GetIO().MouseDown[c.index]);
  }
  SDL_Event w{};
  w.type = SDL_EVENT_MOUSE_WHEEL;
  w.wheel.x = 1.f;
  w.wheel.y = -2.f;
  push(w);
  float wheel = 0.f, wheel_h = 0.f;
  frame([&] {
    wheel = ImGui::GetIO().MouseWheel;
    wheel_h = ImGui::GetIO().MouseWheelH;
  });
  EXPECT_FLOAT_EQ(wheel, -2.f);
  EXPECT_FLOAT_EQ(wheel_h, -1.f);
  SDL_Event leave{};
  leave.type = SDL_EVENT_WINDOW_MOUSE_LEAVE;
  push(leave);
  frame();
  EXPECT_FALSE(ImGui::IsMousePosValid());
}

TEST_F(ImguiSdl3, FocusLossReleasesHeldKeys) {
  open();
  push(key(SDLK_W, true));
  frame();
  ASSERT_TRUE(ImGui::IsKeyDown(ImGuiKey_W));
  SDL_Event lost{};
  lost.type = SDL_EVENT_WINDOW_FOCUS_LOST;
  push(lost);
  frame();
  EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_W));
}

TEST_F(ImguiSdl3, ClipboardBothWaysThroughTheXServer) {
  open();
  frame([] { ImGui::SetClipboardText("from imgui \xc3\xa9"); });
  char *got = SDL_GetClipboardText();
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "from imgui \xc3\xa9");
  SDL_free(got);
  ASSERT_TRUE(SDL_SetClipboardText("from sdl"));
  frame([] { EXPECT_STREQ(ImGui::GetClipboardText(), "from sdl"); });
}

TEST_F(ImguiSdl3, CursorShapesAsSystemCursors) {
  open();
  struct Case {
    ImGuiMouseCursor imgui;
    SDL_SystemCursor sdl;
  } cases[] = {
      {ImGuiMouseCursor_Arrow, SDL_SYSTEM_CURSOR_DEFAULT},
      {ImGuiMouseCursor_TextInput, SDL_SYSTEM_CURSOR_TEXT},
      {ImGuiMouseCursor_ResizeAll, SDL_SYSTEM_CURSOR_MOVE},
      {ImGuiMouseCursor_ResizeNS, SDL_SYSTEM_CURSOR_NS_RESIZE},
      {ImGuiMouseCursor_ResizeEW, SDL_SYSTEM_CURSOR_EW_RESIZE},
      {ImGuiMouseCursor_ResizeNESW, SDL_SYSTEM_CURSOR_NESW_RESIZE},
      {ImGuiMouseCursor_ResizeNWSE, SDL_SYSTEM_CURSOR_NWSE_RESIZE},
      {ImGuiMouseCursor_Hand, SDL_SYSTEM_CURSOR_POINTER},
      {ImGuiMouseCursor_NotAllowed, SDL_SYSTEM_CURSOR_NOT_ALLOWED},
  };
  SDL_Cursor *previous = nullptr;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.imgui);
    EXPECT_EQ(launcher_imgui_sdl3_cursor(c.imgui), c.sdl);
    frame([&] { ImGui::SetMouseCursor(c.imgui); });
    frame([&] { ImGui::SetMouseCursor(c.imgui); });
    EXPECT_EQ(launcher_imgui_sdl3_shown_cursor(), c.imgui);
    SDL_Cursor *now = SDL_GetCursor();
    EXPECT_NE(now, nullptr);
    if (c.imgui != ImGuiMouseCursor_Arrow) EXPECT_NE(now, previous);
    previous = now;
    EXPECT_TRUE(SDL_CursorVisible());
  }
  frame([] { ImGui::SetMouseCursor(ImGuiMouseCursor_None); });
  frame([] { ImGui::SetMouseCursor(ImGuiMouseCursor_None); });
  EXPECT_FALSE(SDL_CursorVisible());
}

TEST_F(ImguiSdl3, DisplayAndFramebufferScaleUnderAForcedScale) {
  setenv("RIR_FORCE_SCALE", "2", 1);
  open(1100, 880);
  ASSERT_FLOAT_EQ(platform_.point_ratio, 2.f);
  frame();
  EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, 1100.f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.y, 880.f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().DisplayFramebufferScale.x, 2.f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().DisplayFramebufferScale.y, 2.f);
  EXPECT_GT(ImGui::GetIO().DeltaTime, 0.f);
}

TEST_F(ImguiSdl3, PadInputAsNavigationKeys) {
  open();
  struct Case {
    int button;
    ImGuiKey want;
  } cases[] = {
      {SDL_GAMEPAD_BUTTON_SOUTH, ImGuiKey_GamepadFaceDown}, {SDL_GAMEPAD_BUTTON_EAST, ImGuiKey_GamepadFaceRight},
      {SDL_GAMEPAD_BUTTON_WEST, ImGuiKey_GamepadFaceLeft},  {SDL_GAMEPAD_BUTTON_NORTH, ImGuiKey_GamepadFaceUp},
      {SDL_GAMEPAD_BUTTON_DPAD_UP, ImGuiKey_GamepadDpadUp}, {SDL_GAMEPAD_BUTTON_DPAD_DOWN, ImGuiKey_GamepadDpadDown},
      {SDL_GAMEPAD_BUTTON_DPAD_LEFT, ImGuiKey_GamepadDpadLeft},
      {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, ImGuiKey_GamepadDpadRight},
      {SDL_GAMEPAD_BUTTON_START, ImGuiKey_GamepadStart},    {SDL_GAMEPAD_BUTTON_BACK, ImGuiKey_GamepadBack},
      {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, ImGuiKey_GamepadL1},
      {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, ImGuiKey_GamepadR1},
      {SDL_GAMEPAD_BUTTON_LEFT_STICK, ImGuiKey_GamepadL3}, {SDL_GAMEPAD_BUTTON_RIGHT_STICK, ImGuiKey_GamepadR3},
  };
  EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.button);
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.which = 42;
    e.gbutton.button = static_cast<Uint8>(c.button);
    push(e);
    frame();
    EXPECT_TRUE(ImGui::IsKeyDown(c.want));
    e.type = SDL_EVENT_GAMEPAD_BUTTON_UP;
    push(e);
    frame();
    EXPECT_FALSE(ImGui::IsKeyDown(c.want));
  }
  struct Axis {
    int axis, value;
    ImGuiKey want;
  } axes[] = {{SDL_GAMEPAD_AXIS_LEFTX, 32767, ImGuiKey_GamepadLStickRight},
              {SDL_GAMEPAD_AXIS_LEFTX, -32768, ImGuiKey_GamepadLStickLeft},
              {SDL_GAMEPAD_AXIS_LEFTY, -30000, ImGuiKey_GamepadLStickUp},
              {SDL_GAMEPAD_AXIS_RIGHTY, 30000, ImGuiKey_GamepadRStickDown},
              {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767, ImGuiKey_GamepadL2}};
  for (const Axis &a : axes) {
    SCOPED_TRACE(a.value);
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.which = 42;
    e.gaxis.axis = static_cast<Uint8>(a.axis);
    e.gaxis.value = static_cast<Sint16>(a.value);
    push(e);
    frame();
    EXPECT_TRUE(ImGui::IsKeyDown(a.want));
    e.gaxis.value = 1000;  // inside the dead zone
    push(e);
    frame();
    EXPECT_FALSE(ImGui::IsKeyDown(a.want));
  }
}

std::vector<std::string> *g_sdl3_opened = nullptr;
bool record_sdl3_open(const char *url) {
  g_sdl3_opened->push_back(url);
  return true;
}

TEST(LauncherShellOpen, LinksAndFoldersThroughTheReplaceableOpener) {
  std::vector<std::string> opened;
  g_sdl3_opened = &opened;
  launcher_set_shell_opener(record_sdl3_open);
  EXPECT_TRUE(launcher_shell_open("https://example.org/a?b=1"));
  EXPECT_TRUE(launcher_shell_open("/home/p/My Saves"));
  EXPECT_TRUE(launcher_shell_open("mailto:x@example.org"));
  EXPECT_FALSE(launcher_shell_open(""));
  EXPECT_FALSE(launcher_shell_open(nullptr));
  launcher_set_shell_opener(nullptr);
  g_sdl3_opened = nullptr;
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a?b=1", "file:///home/p/My Saves",
                                              "mailto:x@example.org"}));
}

}  // namespace

// Xlib's macros (None, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// The one case on a shown window: keys typed through XTest on the X server
// reach a focused ImGui text field as text.
TEST_F(ImguiSdl3, XTestTypingReachesAFocusedTextField) {
  unsetenv("RIR_TEST_HIDDEN");
  open();
  ASSERT_FALSE(SDL_GetWindowFlags(platform_.window) & SDL_WINDOW_HIDDEN);
  const Window xwin = static_cast<Window>(
      SDL_GetNumberProperty(SDL_GetWindowProperties(platform_.window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  ASSERT_NE(xwin, 0u);
  Display *dpy = XOpenDisplay(std::getenv("DISPLAY"));
  ASSERT_NE(dpy, nullptr);
  char field[64] = {};
  auto draw = [&](bool focus) {
    ImGui::Begin("typing");
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##t", field, sizeof field);
    ImGui::End();
  };
  frame([&] { draw(true); });
  for (int i = 0; i < 4; ++i) frame([&] { draw(false); });
  ASSERT_TRUE(SDL_TextInputActive(platform_.window));
  // The focus a window manager would give (bare Xvfb has none).
  XSync(dpy, False);
  XSetInputFocus(dpy, xwin, RevertToParent, CurrentTime);
  XSync(dpy, False);
  for (KeySym sym : {XK_k, XK_v}) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  }
  XSync(dpy, False);
  // Frames until the text lands; each waits for SDL's next event (bounded).
  for (int i = 0; i < 200 && std::strcmp(field, "kv") != 0; ++i) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 50)) launcher_imgui_sdl3_process_event(&e);
    frame([&] { draw(false); });
  }
  XCloseDisplay(dpy);
  EXPECT_STREQ(field, "kv");
}

}  // namespace
