// The windowed host's own state that a save-state or rewind load makes stale:
// the pacer's deadline and the FPS window restart, the next frame presents
// even when the display is blank, the 60 FPS smoothing history is dropped and
// the next audio pump discards the SPU output of the old timeline. The
// save-state engine's after-load hook calls this; main thread.
#pragma once

void host_reset_after_load();
