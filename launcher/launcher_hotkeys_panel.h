// The hotkeys panel's pieces other pages and the tests read: which hotkeys a
// title shows and the PS1 layout's column and chip sizes.
#pragma once

#include <stdint.h>

#include "launcher/launcher_model.h"

// Bit n set: hotkey n is shown. The profile's mask (0x7FF without a profile),
// plus the three solar hotkeys when the title offers the sensor, plus "Open
// launcher" when the title enables it; 0 for a null model.
uint32_t hotkey_panel_mask(const LauncherModel *model);
// The PS1 layout's column count for an available width: floor(width / 300)
// kept within 1..3.
int hotkey_panel_columns(float width);
// The width of one chip when `n` keys are bound (150 below two keys).
float hotkey_chip_width(int n);
