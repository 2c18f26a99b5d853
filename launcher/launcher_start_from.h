// START FROM: the catalogue of the game's recent save-state slots and replays
// found in the save folder, and the hand-over of the chosen one to the game
// start through PSX_LOAD_SLOT or PSX_REPLAY_FILE.
//
// The catalogue reads only headers: the first 36 bytes of a state, the 12
// bytes of its ".thumb", and a replay's 28-byte header with its record heads
// (plus the name and text records, at most 1023 bytes each). Every file is
// opened through the non-blocking outside-file helper; anything unreadable,
// short or malformed is skipped and the scan never fails as a whole.
#pragma once

#include <stdint.h>

#include "launcher/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PSX_START_MAX_STATES = 24,
  PSX_START_MAX_REPLAYS = 24,
  PSX_START_THUMB_MAX_SIDE = 512,
  PSX_START_REPLAY_MAX_FRAMES = 1000000,
  PSX_START_REPLAY_MAX_AREA = 0x1000000,
};

// Scan summary indexes.
enum {
  PSX_START_SUMMARY_HASH_KNOWN = 0,
  PSX_START_SUMMARY_OTHER_STATES = 1,
  PSX_START_SUMMARY_STATES_DROPPED = 2,
  PSX_START_SUMMARY_REPLAYS_DROPPED = 3,
};

// The build's code-generation hash from "overlay_codegen_hash.h" in the
// folder: 1 with the hash, 0 for a null argument, no file or no usable line.
int psx_start_codegen_hash(const char *folder, uint32_t *hash);

// Scans the save folder ("scph1001", "openbios" and "replays" inside it);
// `game_folder` holds the build's hash header. Writes at most `max` rows
// (states newest first, then replays newest first) and returns their count;
// the summary, when given, is always filled.
int psx_start_scan(const char *saves, const char *game_folder, LauncherStartEntry *out, int max,
                   int32_t summary[4]);

// Fills the model's rows when it offers START FROM: the given save folder,
// else "saves" in the base folder. Not reentrant (one static result array).
void psx_start_from_load(LauncherModel *model, const char *base, const char *save_folder);

// Sets PSX_LOAD_SLOT (a save state's slot) or PSX_REPLAY_FILE (a replay's
// path of at most 511 bytes) for the game start. With cancel, or nothing to
// hand over, unsets only what an earlier hand-over of this process set; a
// value set by someone else is never unset.
void psx_start_from_apply(LauncherModel *model, int cancel);

// What apply would hand over, without touching the environment or the
// set-by-this-launcher flags: each value empty when there is nothing.
typedef struct PsxStartFromVars {
  const char *slot_name;  // "PSX_LOAD_SLOT"
  char slot_value[512];
  const char *replay_name;  // "PSX_REPLAY_FILE"
  char replay_value[512];
} PsxStartFromVars;
void psx_start_from_vars(const LauncherModel *model, int cancel, PsxStartFromVars *out);

#ifdef __cplusplus
}  // extern "C"

#include <string>
#include <vector>

// The names of the regular files directly in a folder, in directory order;
// an unreadable folder gives none.
std::vector<std::string> files_of(const std::string &folder);
// True when a is later than b; equal times put the smaller path first.
bool newer(const LauncherStartEntry &a, const LauncherStartEntry &b);
#endif
