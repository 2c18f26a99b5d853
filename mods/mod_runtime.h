// The mod runtime as the rest of the runtime sees it: the disc view of the
// committed mod plan, and the queries and hooks the guest machine core calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/services.h"

// --- Disc view of the committed mod plan (read by the disc access layer) ---
// Nothing answers before disc patches are enabled; without a plan, extents
// or audio tracks every query answers "nothing" and reads pass through.

// First LBA of the plan's appended data extent; 0 when it appends none.
uint32_t mod_runtime_disc_extent_start();
// max(n, the LBA just past the last appended extent) with an extent, else n.
uint32_t mod_runtime_disc_sector_count(uint32_t n);
// 1 when lba lies in an appended extent and the sector (2048 cooked bytes, or
// 2352 raw with a built header) was written to dst; else 0.
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t *dst, size_t dst_size);
// Applies the plan's changes for that sector in place (length 2352 raw,
// 2048 cooked); after a failed expected-byte guard nothing more is patched.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t *sector, size_t length);
// 0 without a CD-DA track table; else the number of its audio entries + 1.
int mod_runtime_cdda_track_count();
// i = 0: the CD-DA view's sector count; i = 1: 0; i >= 2: the start of audio
// entry i - 2; 0 out of range or without a table.
uint32_t mod_runtime_cdda_track_start(int i);
// 0: no table, too small or no entry holds lba; 1: 2352 bytes copied from
// memory; 2: read the disc at *source_lba instead.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t *dst, size_t dst_size, uint32_t *source_lba);

// --- Queries and hooks of the guest machine core ---
struct CPUState;

extern "C" {

// Non-zero while a host-output scope is active (a host-output plugin's hook
// runs for the local player only under the own-features plan). Every
// service that changes the machine refuses then.
int psx_mod_host_output_scope(void);
// True while services that change the machine must refuse: inside a
// host-output scope, or from any callback of a host-output plugin while the
// own-features plan is installed.
bool mod_runtime_guest_changes_blocked();

// Guest bytes, halves and words for plugins, zero-extended: a side-effect-
// free peek inside a host-output scope, else an ordinary bus load.
uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);

// g_psx_mod_guest_functions (core/services.h): non-zero while the plan's
// plugins implement guest functions in host code.
// 1 when a plugin implemented the guest function at the address (the PC is
// then the caller's return address).
int psx_mod_dispatch_guest_function(CPUState *cpu, uint32_t address);
// Non-zero while a function-entry hook, override or replacement runs.
int psx_mod_function_entry_active(void);

// The mod call context (ModCallContext, core/services.h).
// Returns the saved finish request.
int mod_runtime_function_entry_context_save(ModCallContext *ctx);
void mod_runtime_function_entry_context_restore(const ModCallContext *ctx);

// Once per VBlank: counts it and runs the VBlank callbacks of the plan's
// plugins (mods/mod_activation.cpp).
void mod_runtime_on_vblank(void);
uint64_t mod_runtime_vblank_count(void);
// At every guest function dispatch: at the first dispatch to the game's
// entry point the plan's main-RAM writes are applied behind their guards.
void mod_runtime_on_dispatch(uint32_t target);
// --- Hooks the interpreter and compiled code consult ---
// The gates that let callers skip the call when no hook of a kind is active
// (g_psx_mod_instruction_hooks, g_psx_mod_function_entry_hooks) and the
// function override hook g_psx_func_override_hook are in core/services.h.

// Fills the mod runtime's entries of the machine's service table
// (core/services.h). Called where a session's mods start and by everything
// that arms a hook (the hook tables, overrides, replacements); repeating it
// changes nothing.
void mod_runtime_services_install(void);

// Empties the hook tables, detaches the plugins' PCM mixer and drops the
// gates (start-up, installation, activation).
void mod_runtime_clear_function_entry_hooks(void);

// Runs the instruction hooks at pc whose word is `word` and still the word
// in memory; a hook that changes the PC stops the run (fatal halt).
void psx_mod_instruction(CPUState *cpu, uint32_t pc, uint32_t word);
// The effective address the memory-address hooks at pc choose.
uint32_t psx_mod_memory_address(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t address);
// 1 when a hook handled the guest function at pc (PC set to r31).
int psx_mod_function_entry(CPUState *cpu, uint32_t pc);
// Guest function replacements: see mods/kelvantor_plugin.h.
int psx_mod_try_function_replacement(CPUState *cpu, uint32_t pc);
void psx_mod_clear_function_replacements(void);

}  // extern "C"

// --- Services for resident disc packs ---
namespace PS1 {
class ISOReader;
}
namespace KelvantorV4 {

// The committed mod plan's fingerprint; empty while no plan is committed.
std::string mod_runtime_fingerprint();

// Per-thread disc-read session: while its depth is above zero the mod
// runtime's disc reads keep one opened reader per image path.
struct ModDiscReadSessionState {
  int depth = 0;
  std::string image_path;
  std::unique_ptr<PS1::ISOReader> reader;
  ModDiscReadSessionState();
  ~ModDiscReadSessionState();
};
// The calling thread's session state, created on first use.
ModDiscReadSessionState &mod_disc_read_session_state();
// Opens a session on this thread (one more level), and closes one level,
// dropping the kept reader when the last closes.
void mod_disc_read_session_open();
void mod_disc_read_session_close();
// Opens a session on this thread for its lifetime; sessions nest.
class ModDiscReadSession {
 public:
  ModDiscReadSession();
  ~ModDiscReadSession();
  ModDiscReadSession(const ModDiscReadSession &) = delete;
  ModDiscReadSession &operator=(const ModDiscReadSession &) = delete;
};
// A reader opened on `image_path`: inside a session the session's reader for
// that path (opened once), else `reader` opened now. Null when it does not
// open.
PS1::ISOReader *mod_disc_read_reader(const std::string &image_path, PS1::ISOReader &reader);

// Reads a disc file of the mounted disc as the mod plan presents it: its
// sectors (size rounded up to whole 2048-byte sectors), first LBA and size.
// Errors are "<path>: " and "unsupported size <n>" (0, above 737,280,000 or
// above a non-zero `max_size`), "no disc mounted", "cannot open disc", "not
// found on the disc" or "unreadable sector <lba>".
bool mod_runtime_read_disc_file_sectors(const std::string &path, uint32_t max_size, std::vector<uint8_t> *bytes,
                                        uint32_t *lba, uint32_t *size, std::string *error);

// A named mod counter's value (0 for a name never counted) and the total
// that names past the 128th went to.
int64_t mod_counter_value(const std::string &name);
int64_t mod_counter_overflow();
// The VBlank count when the counter last changed; 0 when never.
uint64_t mod_counter_stamp(const std::string &name);
void mod_counters_reset_for_tests();

}  // namespace KelvantorV4

extern "C" {
// Looks a file path up on the mounted disc as the mod plan presents it;
// non-zero when found, with its first LBA and byte size (both required).
int psx_mod_disc_file_extent(const char *path, uint32_t *lba, uint32_t *size);
// Adds to a named mod diagnostic counter (up to 128 names; further names go
// to an overflow total) and stamps it with the VBlank count.
void psx_mod_counter_add(const char *name, uint32_t amount);
// Completes the running ReadN stream from memory: `count` sectors of 2048
// bytes at `data`, for the disc's sectors from `lba`, are written into guest
// RAM at `address` as a CD-ROM DMA would. Refused (0, RAM untouched) inside a
// host-output scope, for a null pointer, an address not a multiple of 4, a
// count outside 1..2,097,151, a destination not inside main RAM, or whatever
// the controller refuses (wrong position or mode, a last sector whose bytes
// differ from the image's). (mods/mod_device_services.cpp)
int psx_mod_resident_cd_read(uint32_t address, const uint8_t *data, uint32_t lba, uint32_t count);
// Delivers the sector at the read position from memory; 1 when done, 0
// refused (also inside a host-output scope).
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t *data);
}  // extern "C"

// --- The launcher's mod provider table ---
struct TarvicLauncherCModProvider;
namespace KelvantorV4 {
// The mod runtime's provider table for the launcher; never null. It serves
// the runtime's package store (mods/mod_launcher_provider.cpp).
const TarvicLauncherCModProvider *mod_runtime_launcher_provider();
}  // namespace KelvantorV4

// Points the disc's mod table (cdrom/cdrom_mod_hooks.h) at the disc view and
// the resident-pack services above; run before main by app/machine_hooks.cpp.
void mods_fill_cdrom_hooks();
