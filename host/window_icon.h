// The game window's icon: "kelvantor.png" looked up beside the program (or
// the AppImage holding it) and installed on the window.
#pragma once

#include <string>

struct SDL_Window;

extern "C" {
// The icon path, resolved and cached by the first call (later calls answer
// the cached text whatever their argument); empty when no icon was found.
const char *psx_window_icon_path(const char *program_path);
// Sets the icon on the window; does nothing for a null window, no icon or a
// file that cannot be read or decoded.
void psx_apply_window_icon(SDL_Window *window, const char *program_path);
}

// The lookup itself, uncached: the base folder is the AppImage's folder, the
// program's folder, SDL's base path or "."; the candidates are
// base/assets/kelvantor.png, base/kelvantor.png, base/../assets/kelvantor.png
// (the first regular file wins).
std::string window_icon_lookup(const char *appimage, const char *program_path, const char *sdl_base);

// Test support: forgets the cached path.
void window_icon_reset_for_tests();
