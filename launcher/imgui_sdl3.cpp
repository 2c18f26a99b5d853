// SDL3 glue for Dear ImGui in the launcher window.
#include "launcher/imgui_sdl3.h"

#include <cfloat>
#include <cstring>
#include <string>

namespace {

struct Glue {
  SDL_Window *window = nullptr;
  float ratio = 1.f;
  uint64_t last_ticks = 0;
  char *clipboard = nullptr;
  int shown_cursor = -2;
  SDL_Cursor *cursors[ImGuiMouseCursor_COUNT] = {};
};

Glue s_glue;
LauncherShellOpenFn s_shell = nullptr;

const char *get_clipboard(void *) {
  if (s_glue.clipboard) SDL_free(s_glue.clipboard);
  s_glue.clipboard = SDL_GetClipboardText();
  return s_glue.clipboard ? s_glue.clipboard : "";
}

void set_clipboard(void *, const char *text) { SDL_SetClipboardText(text ? text : ""); }

void add_modifiers(ImGuiIO &io, SDL_Keymod mod) {
  io.AddKeyEvent(ImGuiMod_Ctrl, (mod & SDL_KMOD_CTRL) != 0);
  io.AddKeyEvent(ImGuiMod_Shift, (mod & SDL_KMOD_SHIFT) != 0);
  io.AddKeyEvent(ImGuiMod_Alt, (mod & SDL_KMOD_ALT) != 0);
  io.AddKeyEvent(ImGuiMod_Super, (mod & SDL_KMOD_GUI) != 0);
}

ImGuiKey pad_key(int button) {
  switch (button) {
    case SDL_GAMEPAD_BUTTON_START: return ImGuiKey_GamepadStart;
    case SDL_GAMEPAD_BUTTON_BACK: return ImGuiKey_GamepadBack;
    case SDL_GAMEPAD_BUTTON_WEST: return ImGuiKey_GamepadFaceLeft;
    case SDL_GAMEPAD_BUTTON_EAST: return ImGuiKey_GamepadFaceRight;
    case SDL_GAMEPAD_BUTTON_NORTH: return ImGuiKey_GamepadFaceUp;
    case SDL_GAMEPAD_BUTTON_SOUTH: return ImGuiKey_GamepadFaceDown;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return ImGuiKey_GamepadDpadLeft;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return ImGuiKey_GamepadDpadRight;
    case SDL_GAMEPAD_BUTTON_DPAD_UP: return ImGuiKey_GamepadDpadUp;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: return ImGuiKey_GamepadDpadDown;
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER: return ImGuiKey_GamepadL1;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER: return ImGuiKey_GamepadR1;
    case SDL_GAMEPAD_BUTTON_LEFT_STICK: return ImGuiKey_GamepadL3;
    case SDL_GAMEPAD_BUTTON_RIGHT_STICK: return ImGuiKey_GamepadR3;
    default: return ImGuiKey_None;
  }
}

// A stick or trigger as two analog keys: the negative and positive halves.
void pad_axis_keys(ImGuiIO &io, int axis, int value) {
  const float dead = 8000.f;
  auto amount = [&](float v) {
    if (v <= dead) return 0.f;
    const float a = (v - dead) / (32767.f - dead);
    return a > 1.f ? 1.f : a;
  };
  const float pos = amount(static_cast<float>(value)), neg = amount(-static_cast<float>(value));
  auto pair = [&](ImGuiKey minus, ImGuiKey plus) {
    io.AddKeyAnalogEvent(minus, neg > 0.f, neg);
    io.AddKeyAnalogEvent(plus, pos > 0.f, pos);
  };
  switch (axis) {
    case SDL_GAMEPAD_AXIS_LEFTX: pair(ImGuiKey_GamepadLStickLeft, ImGuiKey_GamepadLStickRight); break;
    case SDL_GAMEPAD_AXIS_LEFTY: pair(ImGuiKey_GamepadLStickUp, ImGuiKey_GamepadLStickDown); break;
    case SDL_GAMEPAD_AXIS_RIGHTX: pair(ImGuiKey_GamepadRStickLeft, ImGuiKey_GamepadRStickRight); break;
    case SDL_GAMEPAD_AXIS_RIGHTY: pair(ImGuiKey_GamepadRStickUp, ImGuiKey_GamepadRStickDown); break;
    case SDL_GAMEPAD_AXIS_LEFT_TRIGGER: io.AddKeyAnalogEvent(ImGuiKey_GamepadL2, pos > 0.f, pos); break;
    case SDL_GAMEPAD_AXIS_RIGHT_TRIGGER: io.AddKeyAnalogEvent(ImGuiKey_GamepadR2, pos > 0.f, pos); break;
    default: break;
  }
}

bool default_shell(const char *url) { return SDL_OpenURL(url); }

}  // namespace

ImGuiKey launcher_imgui_sdl3_key(SDL_Keycode key) {
  if (key >= SDLK_A && key <= SDLK_Z) return static_cast<ImGuiKey>(ImGuiKey_A + (key - SDLK_A));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<ImGuiKey>(ImGuiKey_0 + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<ImGuiKey>(ImGuiKey_F1 + (key - SDLK_F1));
  if (key >= SDLK_F13 && key <= SDLK_F24) return static_cast<ImGuiKey>(ImGuiKey_F13 + (key - SDLK_F13));
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return static_cast<ImGuiKey>(ImGuiKey_Keypad1 + (key - SDLK_KP_1));
  switch (key) {
    case SDLK_TAB: return ImGuiKey_Tab;
    case SDLK_LEFT: return ImGuiKey_LeftArrow;
    case SDLK_RIGHT: return ImGuiKey_RightArrow;
    case SDLK_UP: return ImGuiKey_UpArrow;
    case SDLK_DOWN: return ImGuiKey_DownArrow;
    case SDLK_PAGEUP: return ImGuiKey_PageUp;
    case SDLK_PAGEDOWN: return ImGuiKey_PageDown;
    case SDLK_HOME: return ImGuiKey_Home;
    case SDLK_END: return ImGuiKey_End;
    case SDLK_INSERT: return ImGuiKey_Insert;
    case SDLK_DELETE: return ImGuiKey_Delete;
    case SDLK_BACKSPACE: return ImGuiKey_Backspace;
    case SDLK_SPACE: return ImGuiKey_Space;
    case SDLK_RETURN: return ImGuiKey_Enter;
    case SDLK_ESCAPE: return ImGuiKey_Escape;
    case SDLK_APOSTROPHE: return ImGuiKey_Apostrophe;
    case SDLK_COMMA: return ImGuiKey_Comma;
    case SDLK_MINUS: return ImGuiKey_Minus;
    case SDLK_PERIOD: return ImGuiKey_Period;
    case SDLK_SLASH: return ImGuiKey_Slash;
    case SDLK_SEMICOLON: return ImGuiKey_Semicolon;
    case SDLK_EQUALS: return ImGuiKey_Equal;
    case SDLK_LEFTBRACKET: return ImGuiKey_LeftBracket;
    case SDLK_BACKSLASH: return ImGuiKey_Backslash;
    case SDLK_RIGHTBRACKET: return ImGuiKey_RightBracket;
    case SDLK_GRAVE: return ImGuiKey_GraveAccent;
    case SDLK_CAPSLOCK: return ImGuiKey_CapsLock;
    case SDLK_SCROLLLOCK: return ImGuiKey_ScrollLock;
    case SDLK_NUMLOCKCLEAR: return ImGuiKey_NumLock;
    case SDLK_PRINTSCREEN: return ImGuiKey_PrintScreen;
    case SDLK_PAUSE: return ImGuiKey_Pause;
    case SDLK_KP_0: return ImGuiKey_Keypad0;
    case SDLK_KP_PERIOD: return ImGuiKey_KeypadDecimal;
    case SDLK_KP_DIVIDE: return ImGuiKey_KeypadDivide;
    case SDLK_KP_MULTIPLY: return ImGuiKey_KeypadMultiply;
    case SDLK_KP_MINUS: return ImGuiKey_KeypadSubtract;
    case SDLK_KP_PLUS: return ImGuiKey_KeypadAdd;
    case SDLK_KP_ENTER: return ImGuiKey_KeypadEnter;
    case SDLK_KP_EQUALS: return ImGuiKey_KeypadEqual;
    case SDLK_LCTRL: return ImGuiKey_LeftCtrl;
    case SDLK_LSHIFT: return ImGuiKey_LeftShift;
    case SDLK_LALT: return ImGuiKey_LeftAlt;
    case SDLK_LGUI: return ImGuiKey_LeftSuper;
    case SDLK_RCTRL: return ImGuiKey_RightCtrl;
    case SDLK_RSHIFT: return ImGuiKey_RightShift;
    case SDLK_RALT: return ImGuiKey_RightAlt;
    case SDLK_RGUI: return ImGuiKey_RightSuper;
    case SDLK_APPLICATION: return ImGuiKey_Menu;
    default: return ImGuiKey_None;
  }
}

SDL_SystemCursor launcher_imgui_sdl3_cursor(ImGuiMouseCursor cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_TextInput: return SDL_SYSTEM_CURSOR_TEXT;
    case ImGuiMouseCursor_ResizeAll: return SDL_SYSTEM_CURSOR_MOVE;
    case ImGuiMouseCursor_ResizeNS: return SDL_SYSTEM_CURSOR_NS_RESIZE;
    case ImGuiMouseCursor_ResizeEW: return SDL_SYSTEM_CURSOR_EW_RESIZE;
    case ImGuiMouseCursor_ResizeNESW: return SDL_SYSTEM_CURSOR_NESW_RESIZE;
    case ImGuiMouseCursor_ResizeNWSE: return SDL_SYSTEM_CURSOR_NWSE_RESIZE;
    case ImGuiMouseCursor_Hand: return SDL_SYSTEM_CURSOR_POINTER;
    case ImGuiMouseCursor_NotAllowed: return SDL_SYSTEM_CURSOR_NOT_ALLOWED;
    default: return SDL_SYSTEM_CURSOR_DEFAULT;
  }
}

int launcher_imgui_sdl3_shown_cursor() { return s_glue.shown_cursor; }

bool launcher_imgui_sdl3_init(SDL_Window *window) {
  if (!window || !ImGui::GetCurrentContext()) return false;
  ImGuiIO &io = ImGui::GetIO();
  io.BackendPlatformName = "kelvantor_launcher_sdl3";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasGamepad;
  io.SetClipboardTextFn = set_clipboard;
  io.GetClipboardTextFn = get_clipboard;
  io.ClipboardUserData = nullptr;
  s_glue = Glue{};
  s_glue.window = window;
  for (int i = 0; i < ImGuiMouseCursor_COUNT; ++i)
    s_glue.cursors[i] = SDL_CreateSystemCursor(launcher_imgui_sdl3_cursor(static_cast<ImGuiMouseCursor>(i)));
  return true;
}

void launcher_imgui_sdl3_set_point_ratio(float ratio) { s_glue.ratio = ratio > 0.f ? ratio : 1.f; }

bool launcher_imgui_sdl3_process_event(const SDL_Event *event) {
  if (!event || !ImGui::GetCurrentContext()) return false;
  ImGuiIO &io = ImGui::GetIO();
  const float r = s_glue.ratio;
  switch (event->type) {
    case SDL_EVENT_MOUSE_MOTION:
      io.AddMouseSourceEvent(ImGuiMouseSource_Mouse);
      io.AddMousePosEvent(event->motion.x / r, event->motion.y / r);
      return true;
    case SDL_EVENT_MOUSE_WHEEL:
      io.AddMouseSourceEvent(ImGuiMouseSource_Mouse);
      io.AddMouseWheelEvent(-event->wheel.x, event->wheel.y);
      return true;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
      int button = -1;
      switch (event->button.button) {
        case SDL_BUTTON_LEFT: button = 0; break;
        case SDL_BUTTON_RIGHT: button = 1; break;
        case SDL_BUTTON_MIDDLE: button = 2; break;
        case SDL_BUTTON_X1: button = 3; break;
        case SDL_BUTTON_X2: button = 4; break;
        default: return false;
      }
      io.AddMouseSourceEvent(ImGuiMouseSource_Mouse);
      io.AddMousePosEvent(event->button.x / r, event->button.y / r);
      io.AddMouseButtonEvent(button, event->type == SDL_EVENT_MOUSE_BUTTON_DOWN);
      return true;
    }
    case SDL_EVENT_TEXT_INPUT:
      if (event->text.text) io.AddInputCharactersUTF8(event->text.text);
      return true;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
      add_modifiers(io, event->key.mod);
      const ImGuiKey key = launcher_imgui_sdl3_key(event->key.key);
      if (key == ImGuiKey_None) return false;
      io.AddKeyEvent(key, event->type == SDL_EVENT_KEY_DOWN);
      io.SetKeyEventNativeData(key, static_cast<int>(event->key.key), static_cast<int>(event->key.scancode),
                               static_cast<int>(event->key.scancode));
      return true;
    }
    case SDL_EVENT_WINDOW_MOUSE_LEAVE:
      io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
      return true;
    case SDL_EVENT_WINDOW_FOCUS_GAINED:
      io.AddFocusEvent(true);
      return true;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      io.AddFocusEvent(false);
      return true;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      const ImGuiKey key = pad_key(event->gbutton.button);
      if (key == ImGuiKey_None) return false;
      io.AddKeyEvent(key, event->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN);
      return true;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      pad_axis_keys(io, event->gaxis.axis, event->gaxis.value);
      return true;
    default:
      return false;
  }
}

void launcher_imgui_sdl3_new_frame() {
  if (!ImGui::GetCurrentContext() || !s_glue.window) return;
  ImGuiIO &io = ImGui::GetIO();
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(s_glue.window, &w, &h);
  SDL_GetWindowSizeInPixels(s_glue.window, &pw, &ph);
  if (SDL_GetWindowFlags(s_glue.window) & SDL_WINDOW_MINIMIZED) w = h = 0;
  const float r = s_glue.ratio;
  io.DisplaySize = ImVec2(static_cast<float>(w) / r, static_cast<float>(h) / r);
  if (w > 0 && h > 0)
    io.DisplayFramebufferScale =
        ImVec2(static_cast<float>(pw) / io.DisplaySize.x, static_cast<float>(ph) / io.DisplaySize.y);
  const uint64_t now = SDL_GetTicksNS();
  io.DeltaTime = s_glue.last_ticks && now > s_glue.last_ticks
                     ? static_cast<float>(static_cast<double>(now - s_glue.last_ticks) / 1e9)
                     : 1.f / 60.f;
  if (io.DeltaTime <= 0.f) io.DeltaTime = 1.f / 60.f;
  s_glue.last_ticks = now;

  // Text input follows what the GUI asked for in the previous frame.
  const bool active = SDL_TextInputActive(s_glue.window);
  if (io.WantTextInput && !active) SDL_StartTextInput(s_glue.window);
  if (!io.WantTextInput && active) SDL_StopTextInput(s_glue.window);

  if (!(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange)) {
    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    if (cursor != s_glue.shown_cursor) {
      if (cursor == ImGuiMouseCursor_None || io.MouseDrawCursor) {
        SDL_HideCursor();
      } else {
        SDL_Cursor *c = s_glue.cursors[cursor] ? s_glue.cursors[cursor] : s_glue.cursors[ImGuiMouseCursor_Arrow];
        if (c) SDL_SetCursor(c);
        SDL_ShowCursor();
      }
      s_glue.shown_cursor = cursor;
    }
  }
}

void launcher_imgui_sdl3_shutdown() {
  if (s_glue.window && SDL_TextInputActive(s_glue.window)) SDL_StopTextInput(s_glue.window);
  for (SDL_Cursor *&c : s_glue.cursors) {
    if (c) SDL_DestroyCursor(c);
    c = nullptr;
  }
  if (s_glue.clipboard) SDL_free(s_glue.clipboard);
  s_glue.clipboard = nullptr;
  if (ImGui::GetCurrentContext()) {
    ImGuiIO &io = ImGui::GetIO();
    io.BackendPlatformName = nullptr;
    io.SetClipboardTextFn = nullptr;
    io.GetClipboardTextFn = nullptr;
  }
  s_glue.window = nullptr;
}

void launcher_set_shell_opener(LauncherShellOpenFn fn) { s_shell = fn; }

bool launcher_shell_opener_available() { return s_shell != nullptr || s_glue.window != nullptr; }

bool launcher_shell_open(const char *target) {
  if (!target || !*target) return false;
  std::string url = target;
  // A plain path (a folder or file) opens through a file:// link.
  if (url.find("://") == std::string::npos && url.rfind("mailto:", 0) != 0) url = "file://" + url;
  return (s_shell ? s_shell : default_shell)(url.c_str());
}
