// The end of a session: the exit trace, the runtime shutdown, the exit
// handlers and the one exit path for exits requested from inside the frame.
#pragma once

#include <cstdint>

struct CPUState;

// Stops what the session started, each part only when it runs, and flushes
// the memory cards. Safe to call more than once.
void shutdown_runtime();

// The game session's teardown before the launcher runs again in the same
// process (the player went back to the launcher): ends the replay session,
// the rewind history and the audio device, flushes the memory cards, lets
// the in-game menu go, ends every host pause, closes the renderer and the
// window with the players' devices, and clears the return request. SDL,
// the debug server and the exit handlers stay.
void teardown_game_session_keep_lobby();

// The one way out of the process from inside the frame (exit timer, input
// route or replay outcomes): records `origin`, flushes standard output,
// runs the runtime shutdown and ends the process with `status`, running the
// exit handlers.
[[noreturn]] void psx_session_exit(int status, const char *origin);

// Ends a netplay match with a reason code: the reason's sentence becomes the
// exit reason text, the session and the overlay pin end; a match from the
// lobby then asks for the return to the lobby (and returns), any other ends
// the process with status 0 after an orderly shutdown.
void netplay_soft_exit(const char *origin);

// Registers the session's exit handlers once per process; they run in
// reverse order at exit: game options saved, then memory cards flushed.
void session_register_exit_handlers();

// Writes the exit trace (final PC, RA, SP, function-trace tail and 40 stack
// words) to `path`; false (nothing written) when the file cannot be created.
bool write_exit_trace(const char *path, const CPUState &cpu);

// Test support: replaces the process exit (which must not return).
using SessionExitFn = void (*)(int status);
SessionExitFn session_exit_set_hook(SessionExitFn fn);
