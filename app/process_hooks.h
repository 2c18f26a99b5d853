// The program's side of the process hook table (core/process.h).
#pragma once

// Fills the process hook table with the program's session exit, start
// refusal, player message, on-screen display and launch timing ring, and
// hands the disc launch checks the program's settings. Start-up calls it
// first; test programs that exercise those paths call it in their set-up.
// Calling it again changes nothing.
void app_install_process_hooks();
