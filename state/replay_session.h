// Replay session: the twelve replay slots as the menus see them. Replay
// recording and playback are not in this build, so no replay folder is ever
// known: every slot answers "absent".
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : int {
  REPLAY_SLOT_COUNT = 12,
  REPLAY_THUMB_W = 128,
  REPLAY_THUMB_H = 96,
};

// The slot's replay file path ("<folder>/<base>_slotNN.psxrpl"); 0 for a slot
// outside 0..11, without a replay folder, or when it does not fit.
int replay_session_slot_path(int slot, char *buffer, size_t capacity);
// 1 when the slot's replay file opens for reading.
int replay_session_slot_exists(int slot);
// The replay's name (cut to the capacity) and, when it carries one, its
// 128 x 96 ARGB8888 thumbnail; 1 on success, 0 when it cannot be read.
int replay_session_slot_info(int slot, char *name, size_t capacity, uint32_t *thumb);

// The recorder and player: 0 idle (always, in this build). The requests
// below are refused (0) and change nothing.
int replay_session_state(void);
int replay_session_toggle_record(void);
int replay_session_play_slot(int slot);
int replay_session_export_slot(int slot, char *path, size_t capacity);
int replay_session_rename_slot(int slot, const char *name);
int replay_session_delete_slot(int slot);

}  // extern "C"
