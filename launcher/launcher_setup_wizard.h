// The first-run setup wizard ("First-run setup"), the setup progress modal
// ("Setup progress") that covers the launcher while a setup job runs, and the
// launcher's one text link widget. Everything is read from the launcher model
// each frame; the wizard keeps no state of its own. Launcher thread only.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <string>

#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

// Drawn once a frame by the shell dialogs, first of them: the wizard, or the
// progress modal while a job runs, or nothing.
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme &theme);
// The progress modal for this frame (called from the wizard only).
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme &theme);

// A text link at the cursor: clicked, the address goes to the platform's URL
// opener (never a shell); hovered, a tooltip shows the address. True when
// clicked this frame.
bool setup_url_link(const char *label, const char *url);

// The disc-dumping tool's web address, a launcher setting: null or empty
// restores the default.
void launcher_set_dump_tool_url(const char *url);
const char *launcher_dump_tool_url();

// --- Rules the pages draw by (also read by the tests) ---

// The header of the setup page: heading and wrapped text (case 0..7 in the
// order of the table the wizard follows).
struct SetupHeader {
  int which = 0;
  std::string heading;
  std::string text;
};
SetupHeader setup_wizard_header(const LauncherModel *model);
// The tooltip of the disabled finish button, empty when none applies.
std::string setup_finish_blocker(const LauncherModel *model);
// A path fitted into a width with the current font: whole when it fits,
// else "…" and the longest tail that fits (never starting inside a UTF-8
// sequence), else "…" alone; at most max_bytes bytes.
std::string setup_fit_path(const char *text, float max_width, size_t max_bytes);
// The status of the progress modal fitted into `limit` pixels of height at
// a wrap width: whole when it fits, else the longest prefix ending on a
// character boundary that, followed by "…", fits; at most 259 bytes.
std::string setup_fit_status(const char *status, float wrap_width, float limit);
// Whether a status line is drawn as a warning.
bool setup_status_is_warning(const char *status);

// A recorder for the texts the wizard and the progress modal draw, with
// their colour and kind (0 text, 1 tooltip); null turns it off.
typedef void (*SetupTextProbeFn)(void *user, const char *text, ImU32 colour, int kind);
void setup_wizard_set_text_probe(SetupTextProbeFn fn, void *user);
