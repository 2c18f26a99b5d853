// The launcher interface: the plain records a console port hands to the
// launcher (the game information with its callbacks, and the three small
// result records the callbacks fill), the launcher window entry and the
// boot-timing marks. The launcher is console-neutral: the port zeroes the
// game information, fills what it offers, and every member left 0 or null
// reads as "absent" or "not offered". Strings are borrowed from the port and
// must stay valid until the window returns. This header is plain C.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_records.h"
#include "lobby/launcher_netplay.h"

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// Filled by `disc_verify`; the launcher zeroes it before the call.
typedef struct TarvicLauncherCDiscVerify {
  char serial[16];
  char region[8];
  int32_t identified;
  int32_t verdict;  // 1 ok, 2 warning, 3 refused
  int32_t track_count;
  int32_t netplay_ok;
  char fingerprint[65];
  char note[160];
  int32_t regional_handoff;
  int32_t serial_judgement;  // 0 not judged, 1 accepted, 2 not accepted
  char expected_serials[96];
  // The title plays only from its original mount and track layout (it names
  // required layout fingerprints or content digests) ...
  int32_t layout_strict;
  // ... and this image mounts and carries one of them.
  int32_t layout_accepted;
} TarvicLauncherCDiscVerify;

// Filled by `bios_verify` and `bios_check`.
typedef struct TarvicLauncherCBiosVerify {
  int32_t ok;
  int32_t not_in_build;
  char message[160];
  int32_t must_compile;
  int32_t built_in;
} TarvicLauncherCBiosVerify;

// Filled by `memcard_inspect`.
typedef struct TarvicLauncherCMemcard {
  int32_t formatted;
  int32_t blocks_used;
  uint8_t block_used[15];  // blocks 1..15
} TarvicLauncherCMemcard;

// Progress of a setup job: a message (or null) and a fraction of 1, -1 for
// none. The launcher's job thread copies both under its own lock.
typedef void (*TarvicLauncherProgressFn)(void *user, const char *text, float fraction);
// A setup job (generate, rebuild, FMV optimisation): 1 success with a path in
// out, 0 failure with one text in err; both bounded by their sizes.
typedef int (*TarvicLauncherJobFn)(const char *disc, char *out, size_t out_size, char *err, size_t err_size,
                                   TarvicLauncherProgressFn progress, void *user);
// Progress of the BIOS preparation: context, fraction done, one line of text.
typedef void (*TarvicLauncherBiosProgressFn)(void *ctx, float fraction, const char *line);

// One disc of a multi-disc set.
typedef struct TarvicLauncherCDisc {
  union {
    int32_t number;  // shown to the player; 0 or less means position + 1
    int32_t disc_number;
  };
  const char *label;  // null or empty gives "Disc %d"
  const char *path;   // default file of this disc
} TarvicLauncherCDisc;

// The callbacks of the game information; each answers non-zero for
// "answered" or "succeeded".
typedef int (*TarvicLauncherDiscVerifyFn)(const char *path, TarvicLauncherCDiscVerify *out);
typedef int (*TarvicLauncherMemcardInspectFn)(const char *path, TarvicLauncherCMemcard *out);
typedef int (*TarvicLauncherBiosVerifyFn)(const char *path, TarvicLauncherCBiosVerify *out);
typedef int (*TarvicLauncherBiosCheckFn)(void *ctx, const char *bios_path, const char *media_path,
                                         TarvicLauncherCBiosVerify *out);
typedef int (*TarvicLauncherPersistSetupFn)(void *context, const char *disc, const char *bios);
typedef int (*TarvicLauncherPersistDiscsFn)(void *context, const TarvicLauncherCDisc *discs, int count,
                                            const char *bios);
typedef int (*TarvicLauncherPrepareDiscFn)(const char *source, char *out_path, size_t out_size, char *error,
                                           size_t error_size);
typedef int (*TarvicLauncherBiosPrepareFn)(const char *bios_path, char *error, size_t error_size,
                                           TarvicLauncherBiosProgressFn progress, void *progress_ctx);
typedef int (*TarvicLauncherToolchainReadyFn)(void);
typedef int (*TarvicLauncherEnsureToolchainFn)(int mode, const char *archive, char *err, size_t err_size,
                                               TarvicLauncherProgressFn progress, void *user);
typedef int (*TarvicLauncherToolchainUpdateFn)(char *current, size_t current_size, char *latest,
                                               size_t latest_size);
typedef const char *(*TarvicLauncherRepairNoteFn)(void);
typedef int (*TarvicLauncherPakInspectFn)(const char *rom_path, const char *save_path, void *info);
typedef int (*TarvicLauncherDescribeDumpFn)(void *ctx, const uint8_t *data, size_t size, char *out,
                                            size_t out_size);
typedef int (*TarvicLauncherViewChangedFn)(int open);

// One known dump of the title.
typedef struct TarvicLauncherCRomCandidate {
  const char *name;
  const char *sha256;  // hex, any case; null or empty: not compared
  const char *sha1;
  const char *crc32;
  int32_t supported;
  const char *note;
} TarvicLauncherCRomCandidate;

// The game information, members in the order the launcher interface fixes.
// Where the setup host fills a member under an earlier name, both names
// share the member.
typedef struct TarvicLauncherCGameInfo {
  const char *title;
  const char *region_label;
  uint32_t rom_crc32;
  int32_t has_rom_crc32;
  const uint8_t *rom_sha256;
  uint64_t rom_sha256_count;
  const char *const *rom_sha1;
  uint64_t rom_sha1_count;
  int32_t offer_widescreen;
  int32_t max_players;
  int32_t offer_msu1;
  const char *msu1_help;
  const char *msu1_patch_path;
  const char *sram_path;
  const char *console_name;
  const char *console_id;
  const char *config_ini_path;
  const char *keybinds_path;
  int32_t offer_pad_modes;
  int32_t offer_pad_mode_choice;
  int32_t forced_pad_mode;
  int32_t hide_controller_panel;
  int32_t aspect_mask;
  int32_t offer_window_width;
  int32_t offer_renderer;
  int32_t offer_internal_resolution;
  int32_t offer_antialiasing;
  int32_t offer_texture_filter;
  int32_t offer_screen_kind;
  int32_t offer_frame_interpolation;
  int32_t offer_spu_hq;
  int32_t offer_skip_fmv;
  int32_t offer_bios;
  int32_t offer_deadzone;
  const char *media_noun;
  const char *const *language_labels;
  int32_t language_count;
  TarvicLauncherDiscVerifyFn disc_verify;
  TarvicLauncherMemcardInspectFn memcard_inspect;
  const char *boxart_path;
  const char *const *aspect_labels;
  int32_t aspect_count;
  int32_t aspect_experimental;
  const char *const *audio_device_names;
  int32_t audio_device_count;
  const char *const *renderer_labels;
  int32_t renderer_count;
  const char *const *renderer_ids;
  const char *renderer_note;
  int32_t pak_port_count;
  TarvicLauncherPakInspectFn pak_inspect;
  int32_t hide_binding_editor;
  int32_t offer_mouse;
  int32_t offer_integer_scale;
  int32_t offer_hdpack;
  const char *password_text_path;
  const char *password_text_label;
  const char *password_save_path;
  const char *password_save_label;
  int32_t password_save_size;
  int32_t password_save_offset;
  int32_t offer_zapper;
  int32_t offer_solar;
  int32_t offer_adaptive_view;
  int32_t offer_netplay;
  TarvicLauncherCNetplayCallbacks *netplay;
  int32_t launch_into_lan;
  const char *lan_endpoint;
  int32_t setup_required;
  TarvicLauncherBiosVerifyFn bios_verify;
  TarvicLauncherPrepareDiscFn prepare_disc;
  const char *prepare_disc_label;
  const char *prepare_disc_hint;
  const char *rom_sidecar_name;
  TarvicLauncherPersistSetupFn persist_setup;
  union {
    void *persist_setup_ctx;
    void *persist_setup_context;
  };
  TarvicLauncherCModProvider *mod_provider;
  int32_t offer_gyro;
  int32_t offer_sharp_fractional;
  int32_t offer_affine_filter;
  const char *const *display_layout_labels;
  int32_t display_layout_count;
  union {
    int32_t offer_generate;
    int32_t generate_available;
  };
  union {
    const char *generate_label;
    const char *generate_title;
  };
  union {
    const char *generate_progress_label;
    const char *generate_running_text;
  };
  union {
    const char *generate_done_label;
    const char *generate_done_text;
  };
  union {
    TarvicLauncherJobFn prepare_generate;
    TarvicLauncherJobFn generate;
  };
  union {
    TarvicLauncherJobFn rebuild_game;
    TarvicLauncherJobFn rebuild;
  };
  int32_t rebuild_after_generate;
  union {
    int32_t relaunch_after_build;
    int32_t rebuild_enabled;
  };
  union {
    const char *rebuild_progress_label;
    const char *rebuild_running_text;
  };
  union {
    const char *rebuild_done_label;
    const char *rebuild_done_text;
  };
  union {
    TarvicLauncherJobFn pgo_optimize;
    TarvicLauncherJobFn fmv_optimize;
  };
  union {
    const char *pgo_progress_label;
    const char *fmv_running_text;
  };
  union {
    const char *pgo_done_label;
    const char *fmv_done_text;
  };
  TarvicLauncherJobFn fmv_timing_optimize;
  const char *fmv_timing_progress_label;
  const char *fmv_timing_done_label;
  union {
    int32_t setup_needs_generate;
    int32_t setup_wizard_required;
  };
  union {
    int32_t offer_toolchain;
    int32_t toolchain_supported;
  };
  union {
    TarvicLauncherToolchainReadyFn toolchain_is_ready;
    TarvicLauncherToolchainReadyFn toolchain_ready;
  };
  union {
    TarvicLauncherEnsureToolchainFn ensure_toolchain;
    TarvicLauncherEnsureToolchainFn toolchain_ensure;
  };
  int32_t offer_rewind;
  int32_t offer_vsync;
  union {
    int32_t offer_setup_flow;
    int32_t setup_host_present;
  };
  TarvicLauncherToolchainUpdateFn toolchain_update_available;
  TarvicLauncherRepairNoteFn toolchain_repair_note;
  const char *aspect_row_label;
  const char *aspect_row_tooltip;
  const TarvicLauncherCSettings *default_settings;
  int32_t assist_mode;
  const char *assist_description;
  const char *credits_text;
  int32_t offer_host_shortcuts;
  const char *const *host_shortcut_labels;
  int32_t host_shortcut_count;
  int32_t offer_identity;
  const char *identity_note;
  int32_t offer_shader;
  int32_t offer_fmv_filter;
  const int32_t *assist_key_defaults;
  const int32_t *assist_pad_defaults;
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t offer_rom_patch;
  const char *rom_patch_note;
  const char *rom_patch_cache_dir;
  const char *rom_patch_expected_sha1;
  const TarvicLauncherCDisc *discs;
  int32_t disc_count;
  const char *window_icon_path;
  union {
    TarvicLauncherPersistDiscsFn persist_setup_discs;
    TarvicLauncherPersistDiscsFn persist_disc_set;
  };
  int32_t offer_virtual_stylus;
  int32_t offer_frame_blend;
  int32_t offer_run_ahead;
  int32_t in_game;
  int32_t offer_open_launcher;
  int32_t offer_scanlines;
  const char *const *netplay_view_labels;
  int32_t netplay_view_count;
  const char *const *media_patterns;
  int32_t media_pattern_count;
  const char *media_filter_label;
  const char *bios_label;
  const char *const *bios_patterns;
  int32_t bios_pattern_count;
  const char *bios_filter_label;
  TarvicLauncherBiosCheckFn bios_check;
  void *bios_check_ctx;
  int32_t host_keeps_sidecars;
  const char *const *internal_resolution_labels;
  const int32_t *internal_resolution_values;
  int32_t internal_resolution_count;
  const char *internal_resolution_note;
  int32_t offer_render_pipeline;
  TarvicLauncherViewChangedFn netplay_view_changed;
  TarvicLauncherBiosPrepareFn bios_prepare;
  const char *bios_prepare_title;
  const char *bios_prepare_note;
  const char *bios_prepare_button;
  const char *bios_prepare_progress_label;
  const char *bios_prepare_done_label;
  int32_t direct_shortcut;
  const char *const *texture_filter_labels;
  const int32_t *texture_filter_values;
  int32_t texture_filter_count;
  const TarvicLauncherCRomCandidate *rom_candidates;
  int32_t rom_candidate_count;
  const char *identify_hint;
  TarvicLauncherDescribeDumpFn describe_dump;
  void *describe_dump_ctx;
  int32_t fast_forward_fixed;
  int32_t disc_selection_locked;
  const char *artwork_dir;
  int32_t quick_controls;
  int32_t hide_linear_filter;
  int32_t offer_record_replay;
  // The setup host's button text and description of its generate step.
  const char *action_label;
  const char *description;
  // The folder the game keeps its save states and replay slots in (its
  // memory-card folder), which START FROM lists; null or empty: "saves" in
  // the program's folder.
  const char *save_folder;
} TarvicLauncherCGameInfo;

// Copies the executable a finished build asked the launcher to relaunch into
// buffer and returns 1; 0 for a null buffer, size 0 or no remembered path.
int tarvic_launcher_relaunch_exe(char *buffer, size_t size);

// Prints "[boot-timing] ..." on standard error when PSX_LAUNCHER_BOOT_TIMING
// (else RIR_BOOT_TIMING) is set and does not begin with "0".
void launcher_boot_timing_mark(const char *label);

// The PS1 port's disc check (app/launcher_bridge.cpp): checks the disc at
// path and fills the record; 1 when both are given and the path is not
// empty, else 0.
int ae_disc_verify(const char *path, TarvicLauncherCDiscVerify *out);

// Keeps SDL initialised when the launcher window closes.
void tarvic_launcher_set_preserve_sdl(int preserve);

// The launcher run: the netplay hand-off of an outside front end (when
// TARVIC_NETPLAY_LAUNCH names a launch record) or the launcher window.
// settings is a TarvicLauncherCSettings, game_info a TarvicLauncherCGameInfo
// (may be null); reserved is not read. Results: 0 start the game (disc_out
// holds the file), 1 closed or a failed hand-off, 2 no window could be shown
// (settings unchanged), 3 relaunch the program a build produced
// (tarvic_launcher_relaunch_exe), 4 another regional build serves the disc.
int tarvic_launcher_run_window(const char *window_title, void *settings, void *game_info, const char *reserved,
                               const char *initial_path, char *disc_out, size_t disc_out_size);
// The launcher's texts: the language ("en") and each text unchanged ("" for
// null).
const char *launcher_i18n_language(void);
const char *launcher_i18n_text(const char *text);
// Writes "<record_path>.status": {"ok":true} or {"ok":false,"why":"..."}.
void handoff_status(const char *record_path, int ok, const char *why);

#ifdef __cplusplus
}  // extern "C"

// What the PS1 port's launcher callbacks check against, published by process
// entry (app/launcher_bridge.cpp).
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern std::string g_lnch_argv0;
extern std::string g_launcher_disc_path;
// Whether the last disc handed to ae_disc_verify carries an ISO 9660 file system.
extern bool g_launcher_disc_iso;
#endif
