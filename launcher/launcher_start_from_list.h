// The START FROM list's row widget and the thumbnail cache's test seam
// (draw_start_from itself is declared with the other pages).
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_platform.h"
#include "ui_ingame/launcher_theme.h"

// One row: the radio mark, an optional 56 x 42 thumbnail box (the texture or
// a placeholder), title over subtitle clipped before the optional badge.
// True when clicked this frame.
bool start_row(const char *id, bool selected, bool thumb_column, const LauncherTexture *texture, const char *title,
               const char *subtitle, const char *badge, const LauncherTheme &theme, float width);

namespace start_from_list_test {
// Replaces the texture upload (null restores it), for tests without OpenGL.
void set_uploader(LauncherTexture (*upload)(const uint8_t *pixels, int width, int height));
// Thumbnails loaded or failed so far (the cache is never cleared).
size_t thumb_cache_size();
}  // namespace start_from_list_test
