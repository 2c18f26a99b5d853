// Replay slots without a replay folder: every slot is absent.
#include "state/replay_session.h"

#include <cstdio>

extern "C" {

int replay_session_slot_path(int slot, char *buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = 0;
  return 0;
}

int replay_session_slot_exists(int slot) {
  char path[1024];
  if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

int replay_session_slot_info(int slot, char *name, size_t capacity, uint32_t *thumb) {
  if (name && capacity) name[0] = 0;
  return 0;
}

int replay_session_state(void) { return 0; }

int replay_session_toggle_record(void) {
  std::fprintf(stderr, "kelvantor: replay recording is not available in this build\n");
  return 0;
}

int replay_session_play_slot(int) { return 0; }

int replay_session_export_slot(int, char *path, size_t capacity) {
  if (path && capacity) path[0] = 0;
  return 0;
}

int replay_session_rename_slot(int, const char *) { return 0; }

int replay_session_delete_slot(int) { return 0; }

}  // extern "C"
