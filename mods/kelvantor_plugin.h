/* The interface that game and plugin modules build against: plain C, one
 * header. Every function declared here is exported by the kelvantor program
 * under its plain name, so a module loaded at start-up can call it.
 *
 * Rules for modules:
 * - Plugins are never unloaded: callbacks, records and texts handed to the
 *   runtime must stay valid until the process ends.
 * - The netplay profile record is kept by pointer, not copied.
 * - Every callback runs on the emulation thread, inside guest execution or
 *   at the points of a session the runtime names (activation, VBlank,
 *   save states); a callback must not block.
 * - Functions answer 1 for done and 0 for refused unless they say otherwise,
 *   never throw, and print nothing. */
#ifndef KELVANTOR_PLUGIN_H
#define KELVANTOR_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus) && defined(__has_include)
#if __has_include("core/cpu_state.h")
#include "core/cpu_state.h"
#define KELVANTOR_CPU_STATE_LAYOUT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The guest CPU state (layout fixed; offsets in the comments) ----
 * The copy below is for modules; inside the program's own sources the
 * runtime's definition (included above) is used, and the program's tests
 * check the two agree. */
#ifndef KELVANTOR_CPU_STATE_LAYOUT
#define KELVANTOR_CPU_STATE_LAYOUT
typedef uint32_t (*PsxReadFn)(uint32_t address);
typedef void (*PsxWriteFn)(uint32_t address, uint32_t value);

struct CPUState {
  uint32_t gpr[32];             /*   0: general registers; gpr[0] reads as 0 */
  uint32_t pc;                  /* 128 */
  uint32_t hi;                  /* 132 */
  uint32_t lo;                  /* 136 */
  uint32_t cop0[32];            /* 140: BadVaddr 8, SR 12, CAUSE 13, EPC 14 */
  uint32_t cp2_data[32];        /* 268: GTE data registers */
  uint32_t cp2_ctrl[32];        /* 396: GTE control registers */
  uint32_t pad0;
  PsxReadFn read_word;          /* 528 */
  PsxWriteFn write_word;
  PsxReadFn read_half;
  PsxWriteFn write_half;
  PsxReadFn read_byte;
  PsxWriteFn write_byte;        /* 568 */
  uint64_t muldiv_ready_cycle;  /* 576 */
  uint64_t gte_ready_cycle;     /* 584 */
  uint8_t load_shadow[33];      /* 592 */
  uint8_t shadow_reg;           /* 625 */
  uint8_t last_load_reg;        /* 626 */
  uint8_t pending_load_reg;     /* 627 */
  uint32_t pending_load_delay;  /* 628 */
  uint32_t load_delay_reg;      /* 632 */
  uint32_t load_delay_value;    /* 636 */
  uint32_t load_delay_age;      /* 640 */
  uint32_t pad1;                /* size 648 */
};
#endif
typedef struct CPUState CPUState;

/* ---- Plugin registration (ids: 1 to 96 characters of a-z, 0-9, '-', '.',
 * '_', not beginning or ending with '.'; one callback of a kind per id) ---- */
int psx_mod_register_vblank_plugin(const char *id, void (*callback)(void));
int psx_mod_register_activation_plugin(const char *id, void (*callback)(void));
int psx_mod_register_session_reset_plugin(const char *id, void (*callback)(void));
int psx_mod_register_savestate_plugin(const char *id, void (*callback)(void));
int psx_mod_register_pcm_plugin(const char *id, void (*callback)(int16_t *samples, uint32_t count));

/* ---- Guest hooks (addresses are guest addresses; the low 29 bits count) ----
 * Entry hooks run when guest code enters the function at the address. An
 * entry callback may call psx_mod_finish_function to skip the function; a
 * filter answering non-zero skips it too (the guest returns to r31). Only
 * the plan's plugins take part in a session. */
int psx_mod_register_function_entry_plugin(const char *id, uint32_t address,
                                           void (*entry)(CPUState *cpu, uint32_t address));
int psx_mod_register_function_filter_plugin(const char *id, uint32_t address,
                                            int (*filter)(CPUState *cpu, uint32_t address));
/* A guest function implemented in host code (0x0F000000..0x0FFFFFFF). */
int psx_mod_register_guest_function_plugin(const char *id, uint32_t address,
                                           void (*function)(CPUState *cpu, uint32_t address));
/* Runs before the instruction at the address while `word` is still the
 * instruction there; the callback must leave the PC alone. */
int psx_mod_register_instruction_plugin(const char *id, uint32_t address, uint32_t word,
                                        void (*callback)(CPUState *cpu, uint32_t address));
/* Lets the callback move the effective address of a load or store (the two
 * low bits must stay as they are, else the answer is ignored). */
int psx_mod_register_memory_address_plugin(const char *id, uint32_t address, uint32_t word,
                                           uint32_t (*callback)(const CPUState *cpu, uint32_t pc, uint32_t word,
                                                                uint32_t address));
/* The game's own netplay hooks: run in netplay sessions (offline only with
 * PSX_GAME_FILTER_OFFLINE_PROBE=1), after the plugins' hooks. */
int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState *cpu, uint32_t address));
int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState *cpu, uint32_t address));
/* From an entry callback: skip the guest function (1 accepted). */
int psx_mod_finish_function(CPUState *cpu);
/* Non-zero while a function-entry hook, override or replacement runs. */
int psx_mod_function_entry_active(void);

/* ---- Guest memory and guest calls ----
 * Inside a host-output scope (netplay with per-player features, while a
 * host-output plugin's hook runs for the local player only) nothing here
 * changes the guest: reads are side-effect-free peeks, writes are dropped,
 * allocations and calls answer 0. */
int psx_mod_host_output_scope(void);
uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
/* A word of code: compiled code over it is checked again before it runs. */
void psx_mod_write_code_word(uint32_t address, uint32_t value);
/* Guest addresses in the 1 MiB mod arena / the 8 MiB GPU-DMA arena; 0 refused. */
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);
/* A word-aligned block written as if by CD-ROM DMA; a tag of 0 or more is
 * the disc LBA recorded in the CD-DMA log. */
int psx_mod_dma_write_ram(uint32_t address, const void *data, uint32_t length, int32_t tag);
/* A block of main RAM written with host stores. */
int psx_mod_host_write_ram(uint32_t address, const void *data, uint32_t length);
/* Calls a guest function; every register, pc, hi and lo are kept, the
 * result is its v0. Snapshots are refused while it runs. */
uint32_t psx_mod_call_guest(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
/* The same without charging guest time unless the call runs past
 * `cycle_limit` cycles (then *charged = 1). */
uint32_t psx_mod_call_guest_uncharged(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint64_t cycle_limit,
                                      int32_t *charged);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState *cpu, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                              uint64_t cycle_limit, int32_t *charged, uint64_t *cycles);

/* ---- Plugin state in machine snapshots ("MSNP" section) ----
 * Names follow the plugin-id rule and are the package ids that take part.
 * The record is copied; every function but `ready` is required. */
typedef struct PSXModSnapshotProvider {
  uint32_t tag; /* record format, non-zero */
  uint32_t (*size)(void);
  int (*write)(uint8_t *destination, uint32_t size);
  int (*validate)(const uint8_t *data, uint32_t size);
  void (*read)(const uint8_t *data, uint32_t size);
  int (*ready)(void); /* optional: 0 = no snapshot now */
} PSXModSnapshotProvider;
int32_t psx_mod_register_snapshot_provider(const char *name, const PSXModSnapshotProvider *provider);
/* A readiness test, optionally standing for a record older snapshots held
 * under that name (legacy tag and validate both given or both zero). */
int32_t psx_mod_register_snapshot_guard(const char *name, int (*ready)(void), uint32_t legacy_tag,
                                        int (*legacy_validate)(const uint8_t *data, uint32_t size));
/* Told after a snapshot was loaded, with the whole snapshot. */
int32_t psx_mod_register_snapshot_loaded_observer(const char *name,
                                                  void (*callback)(const uint8_t *snapshot, uint32_t size));

/* ---- Disc requests and host services ---- */
/* Accepted only from a plan plugin's activation callback; null clears. */
void psx_mod_set_disc_request_provider(int (*provider)(uintptr_t request));
/* The host's answers for the mounted disc: its path and its index. */
void mod_runtime_set_mounted_disc_resolver(const char *(*path)(void), long (*index)(void));
/* Called while the runtime reads disc files for mods. */
void mod_runtime_set_progress_hook(void (*hook)(void));

/* ---- The virtual disc ----
 * Extents, CD-audio tracks and file replacements are accepted only from a
 * plan plugin's activation callback and are rebuilt every session. Sector
 * numbers are LBAs (absolute time LBA + 150 frames). */
/* The committed bytes of the calling plugin's resource of that name. */
int psx_mod_current_resource_bytes(const char *name, const uint8_t **data, size_t *size);
/* The roster index of the disc in the drive, 0 when unknown. */
long psx_mod_mounted_disc(void);
/* Appends `sectors` Mode 2 sectors of 2,336 bytes (subheader twice, then
 * user data, EDC and ECC) read from the resource at `offset` behind the
 * disc's last sector (at most up to LBA 449,850); *out_lba: the first. */
int psx_mod_append_disc_extent(const char *resource, uint64_t offset, uint32_t sectors, uint32_t *out_lba);
typedef struct PSXModCddaTrack {
  const char *resource;  /* PCM resource, or null for a stock track */
  uint64_t offset;       /* first byte of the track in the resource */
  uint32_t sectors;      /* 2,352-byte sectors (0 for a stock track) */
  uint32_t stock_track;  /* the image's audio track to reuse, else 0 */
} PSXModCddaTrack;
/* Replaces the disc's CD audio by `count` tracks (1..98); starts[i] and
 * lengths[i] receive each track's start and length (all zero on failure). */
int psx_mod_append_cdda_tracks(const PSXModCddaTrack *entries, uint32_t count, uint32_t *starts, uint32_t *lengths);
/* Replaces a file of the disc's ISO 9660 volume by `size` bytes (up to
 * 737,280,000); *out_lba: the first sector of the new contents. */
int psx_mod_replace_disc_file(const char *path, const uint8_t *data, uint64_t size, uint32_t *out_lba);
/* Reads a whole file of the disc in the drive; a null buffer with capacity
 * 0 only reports the size. */
int psx_mod_read_disc_file(const char *path, uint8_t *buffer, uint64_t capacity, uint64_t *out_size);
/* Where a file of the disc in the drive lies (both outputs required). */
int psx_mod_disc_file_extent(const char *path, uint32_t *lba, uint32_t *size);

/* ---- The title's netplay profile ---- */
typedef struct PSXModNetplayProfile {
  const char *simulation_plugin;  /* required */
  const char *version;            /* required, at most 63 characters */
  int32_t rollback_supported;
  int32_t savestates_supported;
  int32_t netplay_fast_boot;
  int32_t aspect_modes;           /* bit 0 4:3, bit 1 16:9, bit 2 21:9 */
  const char *renderer_plugin;
  uint64_t (*state_digest)(void);
  int32_t requires_texture_banks;
  const char *settings_package;
  const char *settings_feature;
  const char *renderer_option;
  const char *renderer_option_value;
  const char *loading_package;
  const char *loading_feature;
  const char *loading_plugin;
} PSXModNetplayProfile;

int32_t psx_mod_register_netplay_profile(const PSXModNetplayProfile *profile);
const PSXModNetplayProfile *psx_mod_netplay_profile(void);
const char *psx_mod_netplay_version(const char *fallback);
int32_t psx_mod_netplay_rollback_supported(void);
int32_t psx_mod_netplay_savestates_supported(void);
int32_t psx_mod_netplay_set_active(int32_t active);
int32_t psx_mod_netplay_is_active(void);
uint32_t psx_mod_netplay_session_id(uint32_t base);
int32_t psx_mod_netplay_set_options_identity(const char *identity);
/* out: 65 bytes (64 lowercase hex digits and a NUL). */
int32_t psx_mod_netplay_content_identity(const char *base, char *out);
int32_t psx_mod_netplay_set_aspect(uint32_t mode);
int32_t psx_mod_netplay_aspect(void);
int32_t psx_mod_netplay_has_state_digest(void);
uint64_t psx_mod_netplay_state_digest(void);
int32_t psx_mod_netplay_requires_texture_banks(void);
int32_t psx_mod_netplay_renderer_allowed(int32_t renderer_kind);
int32_t psx_mod_netplay_loading_feature(const char *package_id, const char *feature_id);
int32_t psx_mod_netplay_set_loading(int32_t loading);
int32_t psx_mod_netplay_loading(void);

/* ---- Guest function replacements (at most 64) ---- */
/* The handler answers non-zero when it handled the call: the guest then
 * returns to the caller's return address. Zero lets the function run. */
typedef int (*PsxModFunctionReplacement)(CPUState *cpu, uint32_t address);
int psx_mod_set_function_replacement(uint32_t address, PsxModFunctionReplacement handler);
void psx_mod_clear_function_replacements(void);
int psx_mod_try_function_replacement(CPUState *cpu, uint32_t address);
int psx_mod_function_replacement_depth(void);
void psx_mod_function_replacement_restore_depth(int depth);

/* ---- Function overrides ----
 * Registered as "<plugin id>[:<name>]" before the session starts; the plan's
 * plugins have theirs armed at activation. The override answers non-zero
 * when it handled the call (the guest function is skipped). Guard words are
 * the function's first instruction words (count 0 to 4); cycles (-1 or
 * more) are charged when the override handled the call. */
typedef int32_t (*PsxFuncOverrideFn)(CPUState *cpu);
int32_t psx_mod_register_function_override(const char *registration, uint32_t address, PsxFuncOverrideFn fn,
                                           const uint32_t *guard, uint32_t guard_count, int32_t cycles);
/* Inside an override: runs the overridden guest function itself, once. */
void func_override_call_original(CPUState *cpu);
/* Calls other guest code with the given return address. */
uint32_t func_override_guest_call(CPUState *cpu, uint32_t address, uint32_t return_address);
/* Non-zero once the game's own entry point has been reached. */
int psx_mod_game_started(void);

/* ---- HD texture pack of the calling plugin's feature ----
 * Opens the folder of the feature's resource as the texture pack; 0 (with a
 * line on standard error) when no folder was chosen or the pack does not
 * open. The dump switch needs an open pack; reload answers non-zero when
 * the pack was read again. */
int psx_mod_set_hd_texture_pack(const char *resource, int replacements, int dumping);
int psx_mod_set_hd_texture_dump(int on);
int psx_mod_reload_hd_texture_pack(void);

/* ---- Widescreen and HUD tags (packet: guest address of a GPU packet) ---- */
int32_t psx_mod_widescreen_x_margin(void);
int32_t psx_mod_widescreen_view_x_margin(void);
void psx_mod_set_widescreen_view_anchor(int32_t enable, int32_t anchor_x);
void psx_mod_tag_hud_primitive(uint32_t packet, int32_t role);
void psx_mod_tag_world_primitive(uint32_t packet, int32_t flag);
void psx_mod_anchor_hud_primitive(uint32_t packet, int32_t anchor);
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int32_t anchor);
void psx_mod_tag_screen_mask_quad(uint32_t packet);
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float scale);
void psx_mod_tag_feedback_rect(uint32_t packet);
int32_t psx_mod_set_gte_sxy_tracking(int32_t on);
int32_t psx_mod_gte_sxy_recent(int32_t x, int32_t y);
int32_t psx_mod_set_adaptive_backdrop_preload(int32_t on);
/* The visible size of the current display mode. */
int32_t psx_mod_display_width(void);
int32_t psx_mod_display_height(void);

/* ---- Texture banks (ids 1..65,535; higher bits ignored) ----
 * A bank holds width x height 16-bit pixels (at most 1,024 x 512, all banks
 * together at most 256 MiB) and is never replaced: defining it again
 * answers 1 only for the same size and bytes. A shaded textured triangle
 * (GP0 0x34..0x37) built in texture packet memory carries its bank id in the
 * top bytes of words 3 (low byte) and 6 (high byte). */
int psx_mod_define_texture_bank(uint32_t id, int32_t width, int32_t height, const uint16_t *pixels);
int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count);
/* Called with (bank id, &width, &height) when a drawn bank has no pixels. */
void psx_mod_set_texture_bank_resolver(void (*resolver)(uint32_t id, int32_t *width, int32_t *height));
void psx_mod_set_texture_bank_batching(int on);
/* Guest address of `length` (40 or more) bytes for texture packets; at most
 * 16 such blocks. 0 when refused. */
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

/* ---- Sound ---- */
int psx_mod_spu_sample_bank(int bank, const void *adpcm, uint32_t length);
uint32_t psx_mod_spu_sample_bank_epoch(void);
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t *registers, int loop_mode);
void psx_mod_spu_private_voice_stop(uint32_t voice_mask);
int psx_mod_spu_private_voice_volume(int voice, int32_t left, int32_t right);
uint32_t psx_mod_spu_private_voice_active(void);
/* Copies `count` bytes of guest RAM at `source` into SPU RAM at
 * `spu_address` through the SPU's DMA write port; `finish` stops the
 * transfer mode afterwards. */
int psx_mod_spu_upload(uint32_t spu_address, uint32_t source, uint32_t count, int finish);

/* ---- Resident disc data and VRAM uploads ---- */
/* Completes the game's running data read of `count` sectors from `lba` at
 * once from `data` (count x 2,048 bytes) into guest RAM at `address`; the
 * controller checks the last sector against the disc first. */
int psx_mod_resident_cd_read(uint32_t address, const uint8_t *data, uint32_t lba, uint32_t count);
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t *data);
/* Sends a width x height 16-bit image from guest RAM at `source` into VRAM
 * at (x, y) the way LoadImage does. */
int psx_mod_psyq_load_image(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t source);

/* ---- Diagnostic counters (at most 128 names, then an overflow total) ---- */
void psx_mod_counter_add(const char *name, uint32_t amount);
uint32_t psx_mod_counters_snapshot(const char **names, uint64_t *values, uint64_t *vblanks, uint32_t capacity,
                                   uint64_t *overflow);

/* ---- Feature options and resources of the calling plugin ---- */
/* The option's value (live override first, then the committed plan); 1 when
 * a non-empty value fitted with its NUL. */
int psx_mod_option_value(const char *package, const char *feature, const char *option, char *buffer,
                         unsigned capacity);
int psx_mod_current_option_value(const char *option, char *buffer, unsigned capacity);
int psx_mod_current_resource_path(const char *resource, char *buffer, int capacity);
/* (option id, value) -> non-zero when the plugin applied the value live. */
int psx_mod_register_option_changed_plugin(const char *plugin_id,
                                           int (*callback)(const char *option, const char *value));

/* ---- Plugin commands (at most 16 names of up to 63 characters) ----
 * The debug server's `mod_cmd` runs the handler with the argument text and a
 * reply buffer; -1 means "no such command". Registering a name again
 * replaces its handler. 1 recorded, 0 refused. */
typedef int32_t (*PsxModCommandFn)(const char *args, char *reply, uint32_t reply_size);
int32_t psx_mod_register_command(const char *name, PsxModCommandFn handler);
int32_t psx_mod_run_command(const char *name, const char *args, char *reply, int32_t reply_capacity);

/* ---- Ordering-table hints (pointers in 0x800F0000..0x800F7FFC) ---- */
void psx_qz_note_wood_batch_ot(uint32_t pointer);
/* tag: four characters, the first in the low byte ('CODE', 'GLOW', 'BOX_'). */
void psx_qz_note_wood_batch_ot_tagged(uint32_t pointer, uint32_t tag);
uint32_t psx_qz_wood_batch_ot(void);
void psx_qz_note_sibling_ot_hint(uint32_t pointer);
uint32_t psx_qz_sibling_ot_hint(void);

/* ---- Render passes: the game draws extra views inside a checkpoint ----
 * A plugin, from one of its hooks, plans phases for the next window and runs
 * one pass per phase: the span function calls the game's drawing code (for
 * example with psx_mod_run_guest_span) after setting what it wants (a camera
 * value, a view offset). The machine is restored exactly afterwards; only the
 * picture stays. Records begin with their own size and are refused below
 * their minimum. Status codes: 0 available, 1 the renderer cannot run it,
 * 2 refused by the renderer, 3 disabled for this session after repeated
 * faults, 4 not now (netplay, rewind, lockstep), 5 fast-forward, 6 busy (a
 * pass already open, guest time frozen, an exception or GPU DMA running). */
struct RenderPassRequest {
  uint32_t struct_size; /* at least 16 */
  uint32_t alpha_q16;   /* render pass: phase 1..65535 (65536 = one window); local view: 0 */
  uint16_t x, y, w, h;  /* VRAM rectangle the pass may draw into; w, h non-zero */
};
struct RenderPassFrameRequest {
  uint32_t struct_size; /* at least 20 */
  uint32_t period;      /* planning window in guest frames, 1..8 */
  uint32_t lead;        /* guest frames ahead, 0..8 */
  uint16_t x, y, w, h;
};
/* (cpu, user, value) -> non-zero when the span ran to its end; 0 discards
 * the pass. The value is alpha_q16 for passes, 0 for local views. */
typedef int (*RenderPassSpanFn)(struct CPUState *cpu, void *user, uint32_t value);
int psx_mod_render_pass_status(void);
int psx_mod_render_stereo_status(void);
int psx_mod_render_local_view_status(void);
/* Phases (Q16, ascending) of the next window; 0 when refused. */
uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t lead, uint32_t *phases, uint32_t capacity);
int psx_mod_render_pass(struct CPUState *cpu, const struct RenderPassRequest *request, RenderPassSpanFn span,
                        void *user);
/* Plans and runs one pass per phase; the number kept. */
int psx_mod_render_pass_frame(struct CPUState *cpu, const struct RenderPassFrameRequest *request,
                              RenderPassSpanFn span, void *user);
int psx_mod_render_local_view(struct CPUState *cpu, const struct RenderPassRequest *request, RenderPassSpanFn span,
                              void *user);
/* Pairs: one moment drawn twice, the span function called with the eye
 * (0 left, 1 right); the request's alpha_q16 holds the period in frames
 * (1..8) the pair's budget is reckoned over. 1 when the pair was published.
 * A capture-only pair reads both eyes back instead: w x h RGBA8 texels of
 * the left eye, then those of the right (capacity at least w * h * 8). */
int psx_mod_render_stereo(struct CPUState *cpu, const struct RenderPassRequest *request, RenderPassSpanFn eye,
                          void *user);
int psx_mod_render_local_pair(struct CPUState *cpu, const struct RenderPassRequest *request, RenderPassSpanFn eye,
                              void *user);
int psx_mod_render_capture_rgba_pair(struct CPUState *cpu, const struct RenderPassRequest *request,
                                     RenderPassSpanFn eye, void *left_user, void *right_user, uint8_t *rgba,
                                     uint64_t capacity);
/* Inside a span only: runs guest code from start until the PC reaches stop. */
int psx_mod_run_guest_span(struct CPUState *cpu, uint32_t start, uint32_t stop);
/* Inside a span only: the view offset of the pass. */
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
int psx_mod_local_view_scope(void);
int psx_mod_set_render_pass_netplay(int on);
int psx_mod_set_render_pass_flip(int flag);
/* Interpolation for render passes at the rate a package option names
 * ("display" or a missing value: the display refresh). */
int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, int flip);

#ifdef __cplusplus
}
#endif

/* ---- Motion capture, projection capture, OpenXR ----
 * Tracked guest transforms blended between frames, GTE projections replayed
 * with blended transforms inside render passes, and the OpenXR bridge (this
 * program has no OpenXR runtime: its entries answer as without one). Their
 * headers come with the program's sources; a copy of this header alone
 * leaves them out. */
#if defined(__has_include)
#if __has_include("framegen/motion_capture.h")
#include "framegen/motion_capture.h"
#include "framegen/projection_capture.h"
#include "framegen/openxr_bridge.h"
#endif
#endif

#endif /* KELVANTOR_PLUGIN_H */
