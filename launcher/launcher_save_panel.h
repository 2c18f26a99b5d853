// The memory-card panel's parts (panel_save_draw itself is registered with
// the other panels). Launcher thread only, immediate mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

// The narrow layout of one card: picture, switch, name and count beside it,
// the block strip and the two buttons below.
void draw_memcard_slot(LauncherModel *model, const LauncherTheme &theme, int slot);
// Fifteen squares, bit i of the mask in the accent colour, through the
// style's opacity.
void memcard_block_strip(const LauncherTheme &theme, uint16_t mask);
// "Browse" (pick an existing card) and "New" (name a blank card to create).
void memcard_browse_new(LauncherModel *model, const LauncherTheme &theme, int slot, float width, float height);
// The card's shown name: the path's last part, or "Memory Card <slot + 1>"
// for an empty one; at most size - 1 bytes.
void memcard_display_name(const char *path, int slot, char *out, size_t size);
