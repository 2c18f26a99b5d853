// The widgets that edit one mod option (a flag, a choice, a whole number or a
// text) and the note a refused mod operation leaves in the message line.
// Every page that shows mod options draws them through these: the Mods page
// (feature options and, for providers without per-feature support, package
// options), the PS1 settings page and the controller pages. A change goes
// straight to the mod provider; nothing is cached but the edit state of the
// field being typed into. Launcher thread only.
//
// Layout: under the compact settings layout (g_psx_compact_settings) the
// label stands in the settings label column (row_label_right) and the
// control is narrowed to min(available - min(available x 0.48, 190), 230);
// otherwise the label is drawn as text and the control sits at x = 260,
// 230 pixels wide. A non-empty help text is the control's tooltip, wrapped
// at 420 pixels.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"

// The text a refused mod operation shows when the provider gives none.
extern const char *const kModOperationFailed;

// The provider's last error text, or "The mod operation failed." when there
// is no provider, no `error` slot, or the text is null or empty, into the
// model's message line (cut to 255 characters).
void mod_note_error(LauncherModel *model);

// After a mod change: refreshes the BIOS status when the title needs a BIOS
// and the host has a BIOS-verify callback (a mod can change whether the
// chosen BIOS is usable).
void mod_refresh_bios_after_change(LauncherModel *model);

// A text option ("##text", 128 bytes). The field keeps what is typed while it
// is being edited, whatever the provider's value does meanwhile; otherwise it
// shows the current value. True when the field was left after an edit: the
// typed text is then in `out` (`out_size` bytes, 128 in practice).
bool draw_mod_text_option(const TarvicLauncherCModOption &option, char *out, size_t out_size);

// A whole-number option ("##integer", with step buttons). The current value
// parses as a signed base-10 number (anything else gives the minimum) and is
// clamped to minimum..maximum. True when a value was committed (field left
// after an edit, or a step button): clamped, snapped down to the step grid
// that starts at the minimum (a step below 2 acts as 1), written with "%lld"
// into `out`.
bool draw_mod_integer_option(const TarvicLauncherCModOption &option, char *out, size_t out_size);

// The whole number a value text stands for under the option's range: the
// parsed value clamped, or the minimum when the text is no number.
int64_t mod_integer_value(const TarvicLauncherCModOption &option, const char *text);
// A value clamped to minimum..maximum and snapped down to the step grid from
// the minimum.
int64_t mod_integer_commit_value(const TarvicLauncherCModOption &option, int64_t value);

// One option row of a mod feature; identifiers are scoped by the option id.
// A disabled option is greyed out. A change calls `feature_set_option`; a
// refusal goes to mod_note_error; the BIOS status is refreshed afterwards.
// Draw options only when the provider has `feature_set_option` and
// `feature_choice_get`.
void draw_mod_feature_option(LauncherModel *model, const TarvicLauncherCModFeature &feature,
                             const TarvicLauncherCModOption &option);

// One option row of a package, for providers without per-feature support:
// always the normal layout, the disabled flag is not consulted, choices come
// from `choice_get` and a change calls `set_option` (a missing slot or a
// refusal goes to mod_note_error); tooltip and BIOS refresh as above.
void draw_mod_package_option(LauncherModel *model, const TarvicLauncherCModPackage &package,
                             const TarvicLauncherCModOption &option);
