// The built-in in-game settings menu of the running PS1 game, "tarvic-ui":
// a runtime menu built from the standard catalogue and fifteen extra items
// mapped onto the host table's session, video, disc and exit callbacks,
// keyboard and gamepad navigation from SDL3 events, and a private Dear ImGui
// context that draws the page over the game on OpenGL 3.3.
//
// One mutex guards the menu and the provider state; every entry point takes
// it, and the item callbacks (and through them the host's table slots) run
// inside it. Host slots must never call back into the provider.
#pragma once

#include <mutex>

#include "host/menu_host.h"

struct TarvicRuntimeUi;
struct ImGuiContext;

extern "C" {
// The built-in provider table ("tarvic-ui", version 1, no context).
const PsxMenuProvider* tarvic_ui_psx_menu_provider(void);
// Under the lock: 0 toggles the menu, other codes are menu inputs (pressed,
// not repeated). Nothing without a menu.
void tarvic_ui_psx_menu_input(int code);
}

namespace tui_psx {

// The provider's mutex (made on first use).
std::mutex& lock();
// The menu (null while detached). Callers hold the lock.
TarvicRuntimeUi* model();
// As tarvic_ui_psx_menu_input, for callers that hold the lock.
void input(int code);
void set_window(SDL_Window* window);
// 1 when the event was consumed.
int sdl_event(const SDL_Event* event);
// Draws the open menu into the current OpenGL framebuffer of that pixel size.
void draw(int width, int height);
// Sets the current GUI context's display size and framebuffer scale for the
// drawable and display scale; 1 when the font atlas was rebuilt.
int configure_menu_display(int width, int height, float display_scale);
// Frees the private GUI context and its OpenGL objects.
void release_gl();

// Whether this thread is inside a provider entry point (holds the lock).
bool in_provider();
// The GUI scale last chosen by configure_menu_display (0 before the first).
float gui_scale();
// The private GUI context (null when none).
ImGuiContext* gui_context();

}  // namespace tui_psx
