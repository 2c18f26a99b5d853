// The launcher model: the single state record behind the launcher window,
// built from the port's game information and settings, changed by the pages
// only through the launcher_model_* operations, and committed back when the
// run ends. Every operation takes the model first, ignores a null model and
// any setting the title does not offer, and reports failures as texts inside
// the model. Texts are fixed arrays, always NUL-terminated; labels are
// constant text or a buffer owned by the operation, valid until its next call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

// One button of a console pad: its name and id.
typedef struct LauncherButtonRow {
  const char *name;
  int32_t id;
} LauncherButtonRow;

// One pad mode of a console: id, label and button count.
typedef struct LauncherPadModeRow {
  int32_t id;
  const char *label;
  int32_t button_count;
} LauncherPadModeRow;

typedef struct LauncherModel LauncherModel;

// One constant record per console; the model points at one.
typedef struct LauncherSystemProfile {
  const char *id;
  const char *name;
  const char *theme_id;
  const char *media_noun;
  const LauncherButtonRow *button_rows;
  int32_t button_count;
  const char *pad_image;
  const char *pad_image_analog;
  const char *pad_image_digital;
  int32_t max_players;  // 0 none
  const LauncherPadModeRow *pad_modes;
  int32_t pad_mode_count;
  int32_t all_ports_have_paks;
  int32_t dashboard_tabbed;
  int32_t card_tab_mode;
  int32_t card_count;
  int32_t ws_cells_offered;
  int32_t verifies_media;
  int (*verify_fallback)(LauncherModel *model, const char *serial_area);
  int32_t hotkey_mask;
  const char *const *dashboard_panels;
  int32_t dashboard_panel_count;
  const char *const *settings_panels;
  int32_t settings_panel_count;
  const char *const *controller_panels;
  int32_t controller_panel_count;
  const char *const *screen_kind_names;
  int32_t screen_kind_count;
  const char *const *media_patterns;
  int32_t media_pattern_count;
  const char *media_filter_label;
  const char *const *renderer_labels;
  int32_t renderer_count;
  const char *brand_image;
  const char *wordmark_image;
  int32_t start_from_offered;
} LauncherSystemProfile;

// One START FROM row as the catalogue fills it (1176 bytes). Fields that do
// not apply to a row are zero.
typedef struct LauncherStartEntry {
  uint32_t kind;        // 1 save state, 2 replay
  int32_t slot;         // save state 0..11; replay slot file 0..11; exported replay -1
  int32_t disc_number;  // 0 or less: any disc
  uint32_t build;       // 0 not checked, 1 this build, 2 another build
  uint32_t from_power_on;
  uint32_t unfinished;  // replay file named "*.partial.psxrpl"
  uint32_t frames;      // replay length, 1..1000000
  int64_t time;         // modification time, seconds since the epoch
  char label[96];
  char path[512];        // the save-state or replay file
  char thumb_path[512];  // the file holding the thumbnail pixels, or empty
  uint32_t thumb_offset;
  int32_t thumb_width;
  int32_t thumb_height;
} LauncherStartEntry;

// The stored answer of the port's disc check.
typedef struct LauncherDiscCheck {
  char serial[16];
  char region[8];
  uint8_t identified;
  int32_t verdict;  // 0 none, 1 ok, 2 warning, 3 refused
  int32_t track_count;
  int32_t netplay_ok;
  char fingerprint[65];
  char note[160];
  int32_t serial_judgement;
  char expected_serials[96];
  uint8_t layout_strict;    // the disc's mount and track layout must be accepted before play
  int32_t layout_accepted;  // non-zero: they are
} LauncherDiscCheck;

enum {
  LAUNCHER_MAX_DISCS = 8,
  LAUNCHER_START_ROWS = 48,
  LAUNCHER_HOTKEY_COUNT = 27,
  LAUNCHER_PAK_INFO_SIZE = 152,
};

// The host's description of the cartridge in a Transfer Pak, as its
// inspection callback fills the LAUNCHER_PAK_INFO_SIZE bytes of `pak_info`.
// Texts are NUL-terminated within their arrays.
typedef struct LauncherPakInfo {
  char title[64];
  char save_summary[64];
  char cart_id[20];
  int32_t picture_kind;  // 1..4 a cartridge colour, anything else none
} LauncherPakInfo;

struct LauncherModel {
  // Console description.
  const char *title;
  const char *region_label;
  const char *console_name;
  const char *rom_sidecar_name;
  uint8_t offer_widescreen;
  uint8_t offer_msu1;
  const char *msu1_help;
  const char *msu1_patch_path;
  uint8_t msu1_patch_pending;
  uint8_t msu1_patch_applied;
  uint8_t sram_offered;
  const char *sram_path;
  uint8_t offer_solar;
  uint8_t in_game;
  uint8_t offer_open_launcher;
  uint8_t offer_integer_scale;
  uint8_t offer_hdpack;
  const char *password_text_path;
  const char *password_text_label;
  const char *password_save_path;
  const char *password_save_label;
  int32_t password_save_size;
  int32_t password_save_offset;
  char password_text[128];
  uint8_t offer_zapper;
  uint8_t zapper_mouse_flag;
  uint8_t zapper_crosshair_flag;
  // Memory cards.
  uint16_t memcard_used_mask[2];
  uint8_t memcard_fresh[2];
  uint8_t memcard_valid[2];
  uint8_t memcard_inspected[2];
  // Host callbacks.
  TarvicLauncherDiscVerifyFn disc_verify;
  TarvicLauncherMemcardInspectFn memcard_inspect;
  TarvicLauncherBiosVerifyFn bios_verify;
  TarvicLauncherBiosCheckFn bios_check;
  void *bios_check_ctx;
  uint8_t host_keeps_sidecars;
  TarvicLauncherPersistSetupFn persist_setup;
  TarvicLauncherPersistDiscsFn persist_setup_discs;
  void *persist_setup_ctx;
  // Setup flow members (zero unless the setup flow is offered).
  TarvicLauncherPrepareDiscFn prepare_disc;
  TarvicLauncherJobFn prepare_generate;
  TarvicLauncherBiosPrepareFn bios_prepare;
  const char *bios_prepare_title;
  const char *bios_prepare_note;
  const char *bios_prepare_button;
  const char *bios_prepare_progress_label;
  const char *bios_prepare_done_label;
  TarvicLauncherJobFn rebuild_game;
  TarvicLauncherJobFn pgo_optimize;
  TarvicLauncherJobFn fmv_timing_optimize;
  const char *prepare_disc_label;
  const char *prepare_disc_hint;
  const char *generate_label;
  const char *generate_progress_label;
  const char *generate_done_label;
  const char *rebuild_progress_label;
  const char *rebuild_done_label;
  const char *pgo_progress_label;
  const char *pgo_done_label;
  const char *fmv_timing_progress_label;
  const char *fmv_timing_done_label;
  uint8_t offer_generate;
  uint8_t rebuild_after_generate;
  uint8_t relaunch_after_build;
  uint8_t setup_needs_generate;
  uint8_t offer_toolchain;
  TarvicLauncherToolchainReadyFn toolchain_is_ready;
  TarvicLauncherEnsureToolchainFn ensure_toolchain;
  TarvicLauncherToolchainUpdateFn toolchain_update_available;
  TarvicLauncherRepairNoteFn toolchain_repair_note;
  // Setup results.
  uint8_t setup_media_ready;
  uint8_t setup_disc_refused;
  char setup_output_path[512];
  // Run flags.
  uint8_t regional_handoff;
  const char *boxart_path;
  char user_dir[512];
  // Accessory paks.
  int32_t pak_port_count;
  TarvicLauncherPakInspectFn pak_inspect;
  uint8_t pak_info[4][LAUNCHER_PAK_INFO_SIZE];
  uint8_t pak_info_valid[4];
  // Lists and switches.
  const char *const *audio_device_names;
  int32_t audio_device_count;
  const char *const *renderer_labels;
  int32_t renderer_count;
  const char *const *renderer_ids;
  const char *renderer_note;
  const char *const *internal_resolution_labels;
  const int32_t *internal_resolution_values;
  int32_t internal_resolution_count;
  const char *internal_resolution_note;
  uint8_t offer_render_pipeline;
  uint8_t hide_linear_filter;
  uint8_t hide_binding_editor;
  uint8_t offer_mouse;
  uint8_t offer_gyro;
  uint8_t offer_sharp_fractional;
  uint8_t offer_affine_filter;
  uint8_t offer_frame_blend;
  uint8_t offer_run_ahead;
  uint8_t offer_record_replay;
  uint8_t start_from_available;
  uint8_t offer_shader;
  uint8_t netplay_offered;
  uint8_t netplay_view_open;
  TarvicLauncherViewChangedFn netplay_view_changed;
  const char *const *netplay_view_labels;
  int32_t netplay_view_count;
  uint8_t offer_setup_flow;
  TarvicLauncherCNetplayCallbacks *netplay;
  TarvicLauncherCModProvider *mod_provider;
  // ROM patch.
  uint8_t offer_rom_patch;
  const char *rom_patch_note;
  const char *rom_patch_cache_dir;
  const char *rom_patch_expected_sha1;
  char rom_patch_output_path[512];
  char rom_patch_output_sha1[41];
  char rom_patch_message[256];
  // Capabilities.
  const char *const *aspect_labels;
  int32_t aspect_count;
  uint8_t aspect_experimental;
  const char *aspect_row_label;
  const char *aspect_row_tooltip;
  uint8_t offer_adaptive_view;
  const char *const *display_layout_labels;
  int32_t display_layout_count;
  uint8_t assist_mode;
  const char *assist_description;
  uint8_t offer_virtual_stylus;
  uint8_t offer_host_shortcuts;
  const char *const *host_shortcut_labels;
  int32_t host_shortcut_count;
  int32_t direct_shortcut_index;
  const char *credits_text;
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t fast_forward_fixed;
  int32_t assist_key_defaults[8];
  int32_t assist_pad_defaults[8];
  int32_t max_players;
  uint32_t rom_crc32;
  uint8_t has_rom_crc32;
  const uint8_t *rom_sha256;
  uint64_t rom_sha256_count;
  const char *const *rom_sha1;
  uint64_t rom_sha1_count;
  const TarvicLauncherCRomCandidate *rom_candidates;
  int32_t rom_candidate_count;
  const char *identify_hint;
  TarvicLauncherDescribeDumpFn describe_dump;
  void *describe_dump_ctx;
  uint8_t offer_pad_modes;
  uint8_t offer_pad_mode_choice;
  int32_t forced_pad_mode;
  uint8_t hide_controller_panel;
  int32_t aspect_mask;
  uint8_t offer_window_width;
  uint8_t offer_renderer;
  uint8_t offer_internal_resolution;
  uint8_t offer_antialiasing;
  uint8_t offer_texture_filter;
  const char *const *texture_filter_labels;
  const int32_t *texture_filter_values;
  int32_t texture_filter_count;
  uint8_t offer_fmv_filter;
  uint8_t offer_screen_kind;
  uint8_t offer_scanlines;
  const char *const *media_patterns;
  int32_t media_pattern_count;
  const char *media_filter_label;
  uint8_t offer_frame_interpolation;
  uint8_t offer_spu_hq;
  uint8_t offer_rewind;
  uint8_t offer_vsync;
  uint8_t offer_skip_fmv;
  uint8_t offer_bios;
  const char *bios_label;
  const char *const *bios_patterns;
  int32_t bios_pattern_count;
  const char *bios_filter_label;
  uint8_t offer_deadzone;
  uint8_t offer_identity;
  const char *identity_note;
  const char *media_noun;
  const char *const *language_labels;
  int32_t language_count;
  const LauncherSystemProfile *system_profile;
  // Chosen file (the initial path is kept unjudged until the file operations
  // judge it).
  uint8_t rom_present;
  char rom_path[512];
  char file_name[128];
  char size_text[48];
  int32_t rom_verdict;
  char rom_message[1024];
  // Identification of a cartridge image (consoles that do not verify media).
  char file_sha1[41];
  uint8_t crc_matched;
  uint8_t sha256_matched;
  uint8_t sha1_matched;
  char file_sha256[65];
  char file_crc32[9];
  char identified_as[128];
  // Discs.
  const TarvicLauncherCDisc *discs;
  int32_t disc_count;
  int32_t disc_selected;
  char disc_paths[LAUNCHER_MAX_DISCS][512];
  char disc_labels[LAUNCHER_MAX_DISCS][32];
  LauncherDiscCheck disc_check;
  uint8_t disc_selection_locked;
  const char *artwork_dir;
  uint8_t quick_controls;
  char last_disc_note[256];
  int32_t disc_note_reveal;
  // Settings.
  TarvicLauncherCSettings settings;
  TarvicLauncherCSettings default_settings;
  uint8_t has_default_settings;
  uint8_t settings_file_supported;
  // UI state.
  int32_t view;  // 0 home .. 9 online sign-in
  int32_t pending_action;  // 0 none, 1 play, 2 close, 3 relaunch
  int32_t config_player;
  int32_t player_tab;
  int32_t card_tab;
  // START FROM.
  LauncherStartEntry start_entries[LAUNCHER_START_ROWS];
  int32_t start_count;
  int32_t start_selected;
  // Scan summary: hash known, states of other groups, states dropped,
  // replays dropped.
  int32_t start_summary[4];
  // Setup, BIOS and job state.
  uint8_t skip_confirm_pending;
  uint8_t pgo_confirm_pending;
  uint8_t fmv_timing_confirm_pending;
  uint8_t setup_open;
  int32_t setup_step;  // 0 build tools, 1 BIOS and disc
  uint8_t toolchain_auto_download;
  uint8_t toolchain_ready;
  uint8_t toolchain_update_available_flag;
  uint8_t toolchain_update_skipped;
  char toolchain_current_version[64];
  char toolchain_latest_version[64];
  char toolchain_zip_path[512];
  uint8_t bios_ok;
  uint8_t bios_not_in_build;
  uint8_t bios_must_compile;
  uint8_t builtin_bios_offered;
  char bios_message[256];
  uint8_t builtin_bios_in_use;
  uint8_t bios_rejected;
  uint8_t bios_confirm_pending;
  char bios_pending_path[512];
  uint8_t regen_requested;
  uint8_t bios_uncommitted;
  char bios_previous_path[512];
  uint8_t bios_play_prompt;
  uint8_t job_running;
  int32_t launch_state;
  float job_spinner;
  float job_progress;
  char job_title[128];
  char job_status[256];
  char job_error[256];
  // Lobby page state.
  char lobby_player_name[64];
  char lobby_server[256];
  char lobby_name[96];
  char lobby_port_text[16];
  char lobby_status_text[64];
  char lobby_direct_address[96];
  char lobby_direct_port[16];
  uint8_t lobby_direct_set;
  uint8_t lobby_landing;
  uint8_t lobby_rollback;
  uint8_t lobby_room_flag;
  int32_t lobby_input_delay;
  int32_t lobby_room_size;
  int32_t lobby_refresh_counter;
  int32_t lobby_selected;
  // Input and capture.
  uint8_t restore_defaults_pending;
  int32_t pad_instance_ids[8];
  char pad_names[8][128];
  uint8_t capture_active;
  int32_t capture_player;
  int32_t capture_slot;
  char key_labels[8][24][32];
  char key_labels_alt[8][24][32];
  char pad_labels[8][24][32];
  char hotkey_texts[LAUNCHER_HOTKEY_COUNT][260];
  // Binding capture (players and capture operations).
  int32_t capture_secondary;
  uint8_t capture_pad;
  uint8_t capture_armed;
  uint8_t assist_capture;
  uint8_t map_all_active;
  uint8_t map_all_pad;
  int32_t map_all_step;
  uint8_t hotkey_capture_active;
  int32_t hotkey_capture_index;
  int32_t hotkey_capture_slot;
  uint8_t camera_capture_active;
  int32_t camera_capture_index;
  char camera_labels[12][32];
  // Row messages of the path operations ("That path is too long.").
  char shader_message[64];
  // The memory-card panel's refusal ("The card could not be created.").
  char memcard_message[256];
  // The mods message line: a refused or failed mod commit's text.
  char mod_message[256];
  // The Mods page: tab (0 Features, 1 Installed packages), the search text
  // both tabs share, the selected package and feature (provider indices)
  // and whether the title shows a Quick Mods list.
  uint8_t mods_tab;
  char mod_search[96];
  int32_t mod_selected_package;
  int32_t mod_selected_feature;
  uint8_t quick_mods;
};

// --- Profiles ---
// The eleven console profiles; `launcher_system_profile_by_id` answers null
// for an unknown id.
const LauncherSystemProfile *launcher_system_profile_by_id(const char *id);
int launcher_system_profile_count(void);
const LauncherSystemProfile *launcher_system_profile_at(int index);

// --- Text helpers ---
void copy_str(char *dst, size_t size, const char *src);
int lps_streq_ci(const char *a, const char *b);

// --- Lifecycle ---
void launcher_model_init(LauncherModel *m, const TarvicLauncherCSettings *settings,
                         const TarvicLauncherCGameInfo *info, const char *initial_path);
void launcher_model_commit(LauncherModel *m, TarvicLauncherCSettings *settings_out);
void launcher_model_set_view(LauncherModel *m, int view);
void launcher_model_open_config(LauncherModel *m, int player);
int launcher_model_can_restore_defaults(const LauncherModel *m);
void launcher_model_request_restore_defaults(LauncherModel *m);
void launcher_model_restore_defaults(LauncherModel *m);
void launcher_model_cancel_restore_defaults(LauncherModel *m);
int launcher_model_netplay_room_max_players(const LauncherModel *m, int for_host);
int launcher_model_negcon_mode_available(const LauncherModel *m);
int launcher_model_pak_ports(const LauncherModel *m);
void launcher_model_apply_internal_resolution_settings(LauncherModel *m);
int launcher_model_normalize_texture_filter(const LauncherModel *m, int value);
void launcher_model_apply_renderer_settings(LauncherModel *m);
const char *launcher_model_user_dir(const LauncherModel *m);
const char *launcher_model_relay_error_text(const char *code, int no_guest_connection);
float launcher_model_scroll_into_view(float row_top, float row_bottom, float view_top, float view_bottom,
                                      float margin);
void launcher_model_refresh_bios_status(LauncherModel *m);
void lm_inspect_memcard(LauncherModel *m, int slot);
int launcher_model_password_reload(LauncherModel *m);

// --- Video, display and audio rows ---
void launcher_model_cycle_scale(LauncherModel *m);
void launcher_model_set_scale(LauncherModel *m, int scale);
const char *launcher_model_scale_label(const LauncherModel *m);
void launcher_model_toggle_filter(LauncherModel *m);
void launcher_model_cycle_scaling_filter(LauncherModel *m);
const char *launcher_model_scaling_filter_label(const LauncherModel *m);
void launcher_model_toggle_affine_filter(LauncherModel *m);
void launcher_model_toggle_frame_blend(LauncherModel *m);
void launcher_model_set_run_ahead(LauncherModel *m, int frames);
void launcher_model_toggle_widescreen(LauncherModel *m);
void launcher_model_toggle_adaptive_view(LauncherModel *m);
void launcher_model_cycle_view_mode(LauncherModel *m);
const char *launcher_model_view_mode_label(const LauncherModel *m);
const char *launcher_model_aspect_label(const LauncherModel *m);
int launcher_model_aspect_offered(const LauncherModel *m, int kind);
void launcher_model_cycle_aspect(LauncherModel *m);
void launcher_model_cycle_display_layout(LauncherModel *m);
const char *launcher_model_display_layout_label(const LauncherModel *m);
void launcher_model_ws_cells_delta(LauncherModel *m, int delta);
const char *launcher_model_ws_cells_label(const LauncherModel *m);
void launcher_model_cycle_freq(LauncherModel *m);
const char *launcher_model_freq_label(const LauncherModel *m);
void launcher_model_volume_delta(LauncherModel *m, int delta);
void launcher_model_cycle_window_size(LauncherModel *m);
const char *launcher_model_window_size_label(const LauncherModel *m);
int launcher_model_renderer_count(const LauncherModel *m);
int launcher_model_renderer_offered(const LauncherModel *m);
const char *launcher_model_renderer_id(const LauncherModel *m);
void launcher_model_set_renderer_id(LauncherModel *m, const char *id);
void launcher_model_set_renderer(LauncherModel *m, int index);
void launcher_model_toggle_renderer(LauncherModel *m);
const char *launcher_model_renderer_label(const LauncherModel *m);
const char *launcher_model_renderer_label_at(const LauncherModel *m, int index);
const char *launcher_model_renderer_note(const LauncherModel *m);
void launcher_model_set_vsync(LauncherModel *m, int mode);
void launcher_model_cycle_vsync(LauncherModel *m);
void launcher_model_toggle_vsync(LauncherModel *m);
const char *launcher_model_vsync_label(const LauncherModel *m);
const char *launcher_model_vsync_forced_off_by(const LauncherModel *m);
void launcher_model_cycle_supersampling(LauncherModel *m);
const char *launcher_model_supersampling_label(const LauncherModel *m);
int launcher_model_render_pipeline_offered(const LauncherModel *m);
int launcher_model_render_pipeline_children_enabled(const LauncherModel *m);
int launcher_model_internal_resolution_offered(const LauncherModel *m);
int launcher_model_internal_resolution_count(const LauncherModel *m);
const char *launcher_model_internal_resolution_label_at(const LauncherModel *m, int index);
int launcher_model_internal_resolution_index(const LauncherModel *m);
const char *launcher_model_internal_resolution_label(const LauncherModel *m);
const char *launcher_model_internal_resolution_note(const LauncherModel *m);
void launcher_model_set_internal_resolution(LauncherModel *m, int index);
void launcher_model_cycle_aa(LauncherModel *m);
const char *launcher_model_aa_label(const LauncherModel *m);
void launcher_model_toggle_texture_filter(LauncherModel *m);
const char *launcher_model_texture_filter_label(const LauncherModel *m);
void launcher_model_cycle_fmv_filter(LauncherModel *m);
const char *launcher_model_fmv_filter_label(const LauncherModel *m);
void launcher_model_set_shader_path(LauncherModel *m, const char *path);
void launcher_model_clear_shader_path(LauncherModel *m);
int launcher_model_screen_kind_count(const LauncherModel *m);
const char *launcher_model_screen_kind_name(const LauncherModel *m, int index);
void launcher_model_cycle_screen_kind(LauncherModel *m);
void launcher_model_set_screen_kind(LauncherModel *m, int index);
const char *launcher_model_screen_kind_label(const LauncherModel *m);
void launcher_model_toggle_scanlines(LauncherModel *m);
void launcher_model_set_scanline_strength_pct(LauncherModel *m, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel *m);
void launcher_model_toggle_frame_interp(LauncherModel *m);
void launcher_model_cycle_interp_fps(LauncherModel *m);
const char *launcher_model_interp_fps_label(const LauncherModel *m);
void launcher_model_toggle_spu_hq(LauncherModel *m);
void launcher_model_toggle_skip_fmv(LauncherModel *m);
void launcher_model_toggle_turbo_loads(LauncherModel *m);
void launcher_model_toggle_rewind_enabled(LauncherModel *m);
void launcher_model_cycle_rewind_depth(LauncherModel *m);
void launcher_model_cycle_rewind_interval(LauncherModel *m);
const char *launcher_model_rewind_depth_label(const LauncherModel *m);
const char *launcher_model_rewind_interval_label(const LauncherModel *m);
void launcher_model_cycle_fullscreen(LauncherModel *m);
void launcher_model_set_fullscreen(LauncherModel *m, int mode);
void launcher_model_toggle_fullscreen(LauncherModel *m);
const char *launcher_model_fullscreen_label(const LauncherModel *m);
void launcher_model_cycle_language(LauncherModel *m);
const char *launcher_model_language_label(const LauncherModel *m);
void launcher_model_cycle_deadzone_pct(LauncherModel *m);
const char *launcher_model_deadzone_pct_label(const LauncherModel *m);

// Enumerates the distinct labels of a cycling row on a probe copy of the
// model: reports each label with `user` and applies `cycle` to the probe until
// a label repeats (at most 64). Returns the count, 0 when an argument is
// null. The live model is never changed.
typedef void (*LauncherCycleFn)(LauncherModel *m);
typedef const char *(*LauncherLabelFn)(const LauncherModel *m);
typedef void (*LauncherLabelReportFn)(void *user, const char *label);
int launcher_model_each_cycle_label(const LauncherModel *m, LauncherCycleFn cycle, LauncherLabelFn label,
                                    LauncherLabelReportFn report, void *user);

const char *launcher_button_name(int index);
const char *launcher_hotkey_name(int index);
const char *launcher_view_name(int index);

#ifdef __cplusplus
}  // extern "C"
#endif

// Disc and BIOS choice, setup wizard and preparation jobs.
#include "launcher/launcher_media.h"
