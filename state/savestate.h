// Save states: twelve numbered slots and a quick slot per game, disc, mod
// plan and BIOS, requested from menus, hotkeys, start-up and netplay and
// carried out at the interrupt safe point, plus rewind (state/rewind.h).
//
// Requests only record what is wanted; `savestate_poll`, called by the
// interrupt check with a resume-PC hint, finds a PC at which the guest can
// resume, writes or loads the snapshot (a load behind a raw rollback copy),
// and resumes the guest at the restored PC. Everything runs on the
// emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/rewind.h"

struct CPUState;

extern "C" {

enum : int {
  SAVESTATE_SLOT_COUNT = 12,  // numbered slots 0..11
  SAVESTATE_QUICK_SLOT = 12,
  SAVESTATE_PATH_MAX = 600,
  SAVESTATE_THUMB_W = 128,
  SAVESTATE_THUMB_H = 96,
};

// Set while a save or load request waits for a safe point (kept in the core,
// core/state_hooks.h).
extern uint32_t g_psx_savestate_pending;
void savestate_poll(CPUState *cpu, uint32_t resume_pc);

// --- Configuration and scope ---
void savestate_configure(const char *root, uint32_t bios_checksum, uint32_t entry_pc, const char *bios_token,
                         uint32_t openbios_wordsum);
int savestate_configured(void);
const char *savestate_dir(void);
const char *savestate_root_dir(void);
const char *savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t *bios, uint32_t *entry);
// The disc number that becomes part of slot file names (0 = no disc token).
void savestate_set_disc_scope(int n);
int savestate_disc_scope(void);
void savestate_set_disc_roster(const int *discs, int count);
void savestate_note_disc_mounted(int disc);
// The active mod plan's fingerprint; 0 when the scope is invalid.
int savestate_set_content_scope(const char *plan);
void savestate_set_title_blocked(int on);
int savestate_title_blocked(void);

// --- Slot files ---
int savestate_slot_path(int slot, char *buffer, size_t capacity);
int savestate_slot_disc(int slot);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, int64_t *mtime);
void savestate_render_thumb(uint32_t *pixels);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t *pixels, int width, int height);
int savestate_slot_compatible(int slot, char *message, size_t capacity);
int savestate_read_slot(int slot, uint8_t **data, size_t *size);
int savestate_write_slot(int slot, const uint8_t *data, size_t size);

// --- Requests (1 when accepted) ---
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t *data, size_t size);
int savestate_request_load_blob_quiet(const uint8_t *data, size_t size);
int savestate_request_anchor(void);
int savestate_take_anchor(uint8_t **data, size_t *size);

// --- Outcome and status ---
int savestate_pending(void);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);
struct SavestateStatus {
  uint32_t generation;
  uint32_t pending;
  uint32_t last_ok;
  uint32_t last_op;  // 0 save, 1 load
  uint32_t last_slot;
};
void savestate_get_status(SavestateStatus *out);
int savestate_status_json(char *buffer, size_t capacity);

// --- Resume PC ---
uint32_t savestate_resolve_resume_pc(const CPUState *cpu, uint32_t hint);
int savestate_resume_pc_ok(uint32_t pc);
// The PC at which a snapshot may be taken now by the save rule (resolved,
// safe for the interrupt-resume context, and with no hint only the CPU
// record's own PC); 0 when there is none.
uint32_t savestate_snapshot_pc(const CPUState *cpu, uint32_t hint);

// Boot capture when the game proper starts (state/boot_state.h arms it).
void boot_state_trigger_capture(CPUState *cpu);

// --- Front-end hooks the engine calls (host/savestate_hooks.cpp) ---
void psx_frontend_on_savestate_refused(int op, int slot, const char *text);
void psx_frontend_on_savestate_notify(int op, int slot, int ok);
void psx_frontend_on_savestate_loaded(void);
int psx_frontend_savestate_mount_disc(int disc, char *reason, size_t capacity);
void psx_frontend_savestate_mount_result(int disc, int ok);

}  // extern "C"

// Test seams. Each null/false argument restores the normal behaviour.
namespace KelvantorV4::savestate_test {
// The millisecond clock of the deferral window.
void set_clock(uint64_t (*now_ms)());
// A filter every candidate resume PC must also pass.
void set_pc_filter(bool (*accept)(uint32_t pc));
// Back to the unconfigured start-up state, nothing pending.
void reset();
// Forgets the PSX_NETPLAY_LOAD_TRACE switch so the next load reads it again.
void reset_load_trace_switch();
}  // namespace KelvantorV4::savestate_test
