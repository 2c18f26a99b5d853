// A video change the running renderer cannot take in place (another
// renderer, the render or present thread switched, an internal resolution
// the renderer cannot rescale live) restarts the renderer inside the
// session, never the game: the machine state is captured in memory at a
// safe point, the presenter and the window are brought down and up again
// with the new settings, and the captured state is loaded back, so the game
// goes on from where it was. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/video_settings.h"

// Starts a restart into `want` (its renderer, internal resolution, render
// and present thread). False, with a line and an on-screen message, when
// one is already running, during netplay or without a window.
bool video_restart_begin(const PsxHostVideoSettings &want);
bool video_restart_active();
// Once per windowed frame: takes the capture, switches the renderer, asks
// for the restore and reports how it ended.
void video_restart_service();
// A state load completed: the capture's own reload or the restore.
void video_restart_note_state_loaded();

namespace KelvantorV4::video_restart_test {
// What the restart does, replaceable by tests. Capture: 1 requested, 0
// refused. Take: 1 bytes handed over (malloc'd, the restart frees them), 0
// not yet, -1 failed. Switch: the renderer is up (true) or the old one
// stayed (false). Restore: 1 requested, 0 refused. Result: 1 restored, 0 not
// yet, -1 failed (the machine went on from the state it had).
struct Ops {
  int (*request_capture)();
  int (*take_capture)(uint8_t **data, size_t *size);
  bool (*switch_renderer)(const PsxHostVideoSettings &want);
  int (*request_restore)(const uint8_t *data, size_t size);
  int (*restore_result)();
};
// Null restores the session's own.
void set_ops(const Ops *ops);
// Idle, nothing held.
void reset();
}  // namespace KelvantorV4::video_restart_test
