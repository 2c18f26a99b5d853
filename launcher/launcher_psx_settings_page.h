// The PS1 settings page (draw_psx_settings_page, declared with the other
// pages): its General and Display tabs are cards over the title's settings
// provider, whose features are the enhancement packages and the player
// settings of "psx.runtime.settings", plus the two picture presets. Nothing
// is cached between frames but the frame the Display tab was last drawn in.
// Launcher thread only.
#pragma once

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

// One option the presets set: package, feature, option and the value of
// each preset.
struct PsxPresetRow {
  const char *package_id;
  const char *feature_id;
  const char *option_id;
  const char *faithful;
  const char *best;
};
inline constexpr int kPsxPresetCount = 15;
extern const PsxPresetRow kPsxPreset[kPsxPresetCount];

// The card group of a player-setting id ("Audio", "Input", "Picture",
// "Display", "System", "Image" or "Effects") and whether it sits under
// "Advanced".
const char *psx_option_group(const char *option_id);
bool psx_option_advanced(const char *option_id);

// The number of General-tab columns for an available width: `wide` (4 when
// a multitap or stylus card is shown, else 3) from 1180 pixels, 2 from 760,
// else 1.
int psx_general_columns(float available, int wide);

// The first feature of a package (and, when `feature_id` is not null, of that
// id) into `out`; false when the provider lists none.
bool psx_find_feature(const TarvicLauncherCModProvider *provider, const char *package_id, const char *feature_id,
                      TarvicLauncherCModFeature *out);

// Both presets can be applied.
bool psx_preset_available(LauncherModel *model);
// Sets the 15 options, the four feature switches and the model's picture
// settings of "Faithful" (`best` false) or "Best"; the first refusal stops
// it and its text goes to the message line.
void psx_apply_preset(LauncherModel *model, bool best);
// "Faithful", "Best" or "Custom".
const char *psx_current_preset(LauncherModel *model);

// The rows of a "psx.runtime.settings" feature in one group (advanced or
// not), the collapsible "Advanced" part of a card, a feature's card, a
// feature's switch row, and two cards side by side or stacked.
void psx_runtime_rows(LauncherModel *model, const char *feature_id, const char *group, bool advanced);
void psx_advanced_section(LauncherModel *model, const char *feature_id, const char *group);
void psx_feature_card(LauncherModel *model, const LauncherTheme &theme, const char *title, const char *package_id);
void psx_switch_row(LauncherModel *model, const LauncherTheme &theme, const char *label,
                    const TarvicLauncherCModFeature &feature);
typedef void (*PsxCardFn)(LauncherModel *model, const LauncherTheme &theme);
void psx_card_row(LauncherModel *model, const LauncherTheme &theme, const char *id_base, PsxCardFn first,
                  PsxCardFn second);

// The cards of the Display tab.
void psx_display_card(LauncherModel *model, const LauncherTheme &theme);
void psx_image_quality_card(LauncherModel *model, const LauncherTheme &theme);
void psx_pgxp_card(LauncherModel *model, const LauncherTheme &theme);
void psx_pgxp_cpu_card(LauncherModel *model, const LauncherTheme &theme);
void psx_presentation_card(LauncherModel *model, const LauncherTheme &theme);
void psx_crt_card(LauncherModel *model, const LauncherTheme &theme);
