// The console-neutral AUDIO, INPUT and SYSTEM blocks of the settings pages
// (drawn by draw_audio_controls, draw_input_controls and
// draw_system_controls, declared with the other panels) and the decisions
// they show, exposed so that the pages' tests can name them.
#pragma once

#include "launcher/launcher_look.h"
#include "launcher/launcher_model.h"

// Whether the AUDIO block shows "Sample rate": not for the consoles whose
// output rate is fixed ("psx", "nes", "nds").
bool audio_sample_rate_shown(const LauncherModel *model);

// The width of the value field between the volume buttons for a control of
// `width` pixels: max(width - 76, 58), 58 when `width` is not positive.
float volume_field_width(float width);

// The colour of the BIOS status line of a title that names its BIOS: success
// when ready and the last chosen file was not refused, warning otherwise.
LauncherThemeColor bios_status_color(const LauncherModel *model);

// Why "Optimize FMV Playback" is disabled ("A build job is already running."
// or "Select a disc image first."), or null when it may be pressed.
const char *pgo_disabled_reason(const LauncherModel *model);
