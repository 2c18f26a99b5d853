// Gamepad binding profiles: the console-neutral store behind "input.ini".
// A console describes its pad once in a constant description; the store loads,
// heals, edits and writes the file for that description, with one profile per
// physical pad kind (SDL joystick GUID text) holding its name, deadzone and
// layout. The game's own input loader reads the same file. Four stores exist
// for the life of the process; each belongs to the first description that uses it.
// Launcher (main) thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TUI_PAD_MAX_STORES = 4, TUI_PAD_MAX_PROFILES = 16, TUI_PAD_MAX_BUTTONS = 24 };

typedef struct TarvicPadBindsSpec {
  const char *const *key_names;
  const char *const *defaults;
  int32_t count;
  int32_t cardinal_count;
  uint32_t default_deadzone;
  int32_t key_width;  // 0 or less: the longer of 11 and the longest key name
  const char *seed_text;
  const char *const *upgrade_probes;  // null-terminated; may be null
  int32_t first_cardinal;
} TarvicPadBindsSpec;

typedef struct TarvicPadProfile {
  char id[40];
  char name[64];
  uint32_t name_custom;
  uint32_t deadzone;
  char mapping[TUI_PAD_MAX_BUTTONS][48];
  uint32_t used;
} TarvicPadProfile;

typedef struct TarvicPadBindsStore {
  const TarvicPadBindsSpec *spec;
  char default_mapping[TUI_PAD_MAX_BUTTONS][48];
  TarvicPadProfile profiles[TUI_PAD_MAX_PROFILES];
  uint32_t loaded;
  char path[1024];
} TarvicPadBindsStore;

extern const TarvicPadBindsSpec kPsxPadSpec;
extern const TarvicPadBindsSpec kSnesPadSpec;
extern const TarvicPadBindsSpec kN64PadSpec;

// Every operation takes the description and the file path (null: "input.ini")
// first, loads the store when needed, and writes the file after a change.
void tui_pad_binds_init(const TarvicPadBindsSpec *desc, const char *path);
void tui_pad_binds_remember(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, const char *name,
                            int deadzone);
void tui_pad_binds_save_profile(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id,
                                const char *name, int name_custom, int deadzone);
void tui_pad_binds_rename(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, const char *name);
void tui_pad_binds_delete(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id);
// kind 1: SDL gamepad button `index`; kind 2: SDL axis `index` in the sign
// of `direction`; anything else unbinds.
void tui_pad_binds_set(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, int button, int kind,
                       int index, int direction);
void tui_pad_binds_reset(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id);
void tui_pad_binds_label(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, int button,
                         char *out, size_t out_size);
int tui_pad_binds_known_count(const TarvicPadBindsSpec *desc, const char *path);
int tui_pad_binds_known_at(const TarvicPadBindsSpec *desc, const char *path, int i, char *id_out, size_t id_size,
                           char *name_out, size_t name_size);
void tui_pad_binds_name(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, char *out,
                        size_t out_size);
int tui_pad_binds_name_is_custom(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id);
int tui_pad_binds_deadzone(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id);
// The path of `file_name` in the folder of `path`.
void tui_pad_binds_sibling_path(const char *path, const char *file_name, char *out, size_t out_size);

// The PS1 and SNES families: the operations above bound to their description.
void tui_psx_pad_binds_init(const char *path);
void tui_psx_pad_binds_label(const char *path, const char *pad_id, int button, char *out, size_t out_size);
void tui_psx_pad_binds_set(const char *path, const char *pad_id, int button, int kind, int index, int direction);
void tui_psx_pad_binds_reset(const char *path, const char *pad_id);
void tui_psx_pad_binds_remember(const char *path, const char *pad_id, const char *name, int deadzone);
void tui_psx_pad_binds_save_profile(const char *path, const char *pad_id, const char *name, int name_custom,
                                    int deadzone);
void tui_psx_pad_binds_rename(const char *path, const char *pad_id, const char *name);
void tui_psx_pad_binds_delete(const char *path, const char *pad_id);
int tui_psx_pad_binds_known_count(const char *path);
int tui_psx_pad_binds_known_at(const char *path, int i, char *id_out, size_t id_size, char *name_out,
                               size_t name_size);
void tui_psx_pad_binds_name(const char *path, const char *pad_id, char *out, size_t out_size);
int tui_psx_pad_binds_name_is_custom(const char *path, const char *pad_id);
int tui_psx_pad_binds_deadzone(const char *path, const char *pad_id);

void tui_snes_pad_binds_init(const char *path);
void tui_snes_pad_binds_label(const char *path, const char *pad_id, int button, char *out, size_t out_size);
void tui_snes_pad_binds_set(const char *path, const char *pad_id, int button, int kind, int index, int direction);
void tui_snes_pad_binds_reset(const char *path, const char *pad_id);
void tui_snes_pad_binds_remember(const char *path, const char *pad_id, const char *name, int deadzone);
void tui_snes_pad_binds_save_profile(const char *path, const char *pad_id, const char *name, int name_custom,
                                     int deadzone);
void tui_snes_pad_binds_rename(const char *path, const char *pad_id, const char *name);
void tui_snes_pad_binds_delete(const char *path, const char *pad_id);
int tui_snes_pad_binds_known_count(const char *path);
int tui_snes_pad_binds_known_at(const char *path, int i, char *id_out, size_t id_size, char *name_out,
                                size_t name_size);
void tui_snes_pad_binds_name(const char *path, const char *pad_id, char *out, size_t out_size);
int tui_snes_pad_binds_name_is_custom(const char *path, const char *pad_id);
int tui_snes_pad_binds_deadzone(const char *path, const char *pad_id);
// A row of the SNES controller page (0..11) as a store index; -1 otherwise.
int tui_snes_pad_binds_index_from_ui(int row);
// A token of the SNES runner's own gamepad list as a store token; null when
// unknown.
const char *tui_snes_pad_binds_legacy_token(const char *token);

#ifdef __cplusplus
}  // extern "C"

// Test support: forgets every store (specs, paths, profiles).
void tui_pad_binds_forget_all_for_tests();
#endif
