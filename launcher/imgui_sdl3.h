// The launcher's SDL3 glue for Dear ImGui: SDL events into ImGui's input
// queue (keys and modifiers, text, mouse in logical units, wheel, focus,
// gamepad navigation), the display and framebuffer sizes, the clipboard, the
// mouse cursor shape, starting and stopping SDL text input, and the shell
// opener for links and folders. One window, main thread only.
#pragma once

#include <SDL3/SDL.h>
#include <imgui.h>

// Sets up the current ImGui context for the window. False without a context
// or window.
bool launcher_imgui_sdl3_init(SDL_Window *window);
// Window points per logical unit: mouse coordinates are divided by it and
// the display size is the window size divided by it (1 when not positive).
void launcher_imgui_sdl3_set_point_ratio(float ratio);
// Feeds one event; true when ImGui took it.
bool launcher_imgui_sdl3_process_event(const SDL_Event *event);
// Display size, framebuffer scale, time step, cursor and text input state.
void launcher_imgui_sdl3_new_frame();
void launcher_imgui_sdl3_shutdown();

// The ImGui key of an SDL key code (ImGuiKey_None when unmapped).
ImGuiKey launcher_imgui_sdl3_key(SDL_Keycode key);
// The SDL system cursor shown for an ImGui cursor (ImGuiMouseCursor_None
// and unknown shapes: the default arrow).
SDL_SystemCursor launcher_imgui_sdl3_cursor(ImGuiMouseCursor cursor);
// The ImGui cursor the glue last put on screen (-2 before the first frame).
int launcher_imgui_sdl3_shown_cursor();

// Opens a link or a folder with the desktop (folders as file:// links).
// Replaceable for tests; null restores SDL_OpenURL.
typedef bool (*LauncherShellOpenFn)(const char *url);
void launcher_set_shell_opener(LauncherShellOpenFn fn);
bool launcher_shell_open(const char *target);
// Whether an opener is there to ask: a replacement is installed, or the
// glue runs over a window (the desktop's opener). Headless: false.
bool launcher_shell_opener_available();
