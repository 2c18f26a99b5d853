// The DISPLAY block of the launcher's settings and the row widgets every
// settings page uses to lay out a label and its control. Two layouts exist:
// the normal one (labels left, controls at the right edge) and the compact
// one the PS1 settings page asks for while it draws (a label column of at
// most 190 pixels, controls of at most 230). Launcher thread only; every
// value is re-read from the model each frame.
#pragma once

#include <stdint.h>

#include <string>

#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

// One row of a settings combo.
struct SettingsChoice {
  int32_t value;
  const char *label;
};

extern const SettingsChoice kScaleChoices[6];
extern const SettingsChoice kRunAheadChoices[5];

// Set by the PS1 settings page while it draws its General and Display tabs.
extern bool g_psx_compact_settings;

// Draws the label and puts the cursor where a control of `width` belongs.
void row_label_right(const char *label, const LauncherTheme &theme, float width);
// The width of a control whose content is `content_w` wide (`arrow`: it has
// a combo arrow), under the current layout.
float settings_fit_w(const char *label, const LauncherTheme &theme, float content_w, bool arrow);
// The VSync combo's width under the label "VSync".
float vsync_combo_w(const LauncherTheme &theme);
// A labelled combo over `rows`; the value chosen this frame, else `current`.
int settings_combo_row(const char *label, const LauncherTheme &theme, const char *id, const SettingsChoice *rows,
                       int count, int current);
// The preview a combo row shows: the label of the first row holding
// `current`, "" when none does.
const char *settings_choice_label(const SettingsChoice *rows, int count, int current);
// The measuring callback of launcher_model_each_cycle_label: `user` points
// to a float raised to the translated label's width.
void settings_measure_label(void *user, const char *label);
// A cycle button row: the widest label the cycle can show sets the width;
// a click steps the setting once. `id` names the ID scope (null: the label).
// True when clicked.
bool settings_cycle_row(LauncherModel *model, const LauncherTheme &theme, const char *label, const char *id,
                        LauncherCycleFn cycle, LauncherLabelFn label_fn, const char *tooltip = nullptr);
// A checkbox row: the box lines up at the right edge (or the label column).
// True when toggled this frame; `*on` holds the state after the click.
bool settings_checkbox_row(const char *label, const LauncherTheme &theme, const char *id, bool *on,
                           const char *tooltip = nullptr);

// `text` shortened from the left to fit `room` pixels: leading characters
// dropped behind "…" until it fits; "…" alone when nothing fits or the text
// is shorter than 2 characters. At most 191 bytes.
std::string settings_shorten_left(const char *text, float room);
// The last component of a folder path (a trailing separator ignored).
std::string settings_path_leaf(const char *path);

// Rows of the block; the PS1 settings page reuses some of them.
void draw_render_pipeline(LauncherModel *model, const LauncherTheme &theme);
void row_fullscreen(LauncherModel *model, const LauncherTheme &theme);
void draw_aspect_row(LauncherModel *model, const LauncherTheme &theme);
// The "Renderer" combo with its note.
void draw_renderer_rows(LauncherModel *model, const LauncherTheme &theme);
// The "Frame interpolation" checkbox and, while it is on, the
// "Presentation target" row.
void draw_frame_interp_row(LauncherModel *model, const LauncherTheme &theme);
// True when a mod forces vsync off and the disabled row was drawn.
bool draw_vsync_overridden_row(LauncherModel *model, const LauncherTheme &theme);
// Whether the title offers any row of the full layout.
bool display_full_layout(const LauncherModel *model);
