// The title's setup-host hooks: the per-title description of the setup host
// and the three calls start-up makes (first thing in the process, before the
// launcher window opens, and after the launcher asks for a relaunch).
#pragma once

#include "modules/codegen_host.h"

extern "C" {

// This title's setup host.
extern const CodegenHostConfig kCodegenConfig;

// Answers --setup-selfcheck and --collect-diagnostics (and exits), or hands
// over to an already built product; returns when nothing was forwarded.
void psx_game_codegen_forward_if_built(int argc, char **argv);
// Installs the setup jobs and texts into the launcher's game-info record.
void psx_game_codegen_setup_apply(TarvicLauncherCGameInfo *info);
// Persists the chosen disc and BIOS and re-executes the product; never returns.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char *disc);

}  // extern "C"
