// Attaching the in-game menu provider to the session's OpenGL window, its
// input sink and overlay draw, the detach at session teardown, the menu host
// service that applies what the provider posted, and the relaunch of the
// program into the game. Main thread, except ovl_draw (presenting thread).
#pragma once

#include <cstddef>

#include "host/menu_host.h"

// Attaches the registered provider (default_selection 0), else the built-in
// "tarvic-ui" (default_selection 1), when OpenGL is the active renderer, the run is
// not headless and PSX_OVERLAY does not start with '0'.
void tarvic_overlay_setup(const char *program_path);
// Session teardown: hooks removed, the overlay's pause popped, the provider
// told and forgotten, the fallback runtime menu enabled again.
void tarvic_overlay_detach();
// Attaches the menu again after the renderer restarted (OpenGL only), with
// the program path of the first attach.
void tarvic_overlay_reattach();
// The provider's input sink: the runtime-menu key toggles its menu, the
// "Open launcher" key posts the way back to the launcher, other events go to
// the provider.
int ovl_sink(const SDL_Event *event, void *ctx);
void ovl_draw(int width, int height, void *ctx);

// The attached provider (null when none), whether the overlay holds a host
// pause, and whether the built-in provider was chosen.
const PsxMenuProvider *ovl_attached_provider();
int ovl_holds_pause();
int ovl_default_selection();

// Re-executes the program into the current game; returns only when the exec
// failed (errno tells why).
void ovl_relaunch_into_game();
// The session's disc path, used when the tray has no mounted disc.
void ovl_set_session_disc(const char *path);

// The menu host service's game name (taken by the launcher pages).
void ovl_set_game_name(const char *name);
const char *ovl_game_name();
const char *ovl_keybinds_path();
const char *ovl_config_path();

extern "C" {
// Re-executes the running program (/proc/self/exe, else argv[0]) with argv
// followed by the extras; returns only on failure.
void psx_relaunch_self(int argc, char **argv);
void psx_relaunch_self_with(int argc, char **argv, const char *const *extra, int extra_count);
// The length of the quoted form of one argument under the Windows
// command-line convention; writes at most capacity - 1 characters and a
// terminator when dst is given.
size_t psx_win_cmdline_quote(const char *arg, char *dst, size_t capacity);
// A newly allocated command line of the quoted arguments (free() it); null
// when allocation fails.
char *psx_win_cmdline_join(int count, const char *const *args);
}

namespace KelvantorV4::overlay_host_test {
// Detaches without telling the provider and forgets the paths and disc.
void reset();
// Marks a provider attached without a window or hooks, so that the service
// runs on a headless host (benchmarks).
void mark_attached(const PsxMenuProvider *provider);
}  // namespace KelvantorV4::overlay_host_test
