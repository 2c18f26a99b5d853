// Whole-machine snapshots ("BXSP"): CPU record with its pipeline fields,
// RAM, scratchpad, VRAM, every device, interrupt and raster timing, written
// and applied only at the safe point on the emulation thread.
//
// Forms: a file (temp file, then put in place), a compressed heap buffer, a
// raw heap buffer, and a raw capture into a buffer the caller keeps (with the
// incremental VRAM mirror). A snapshot is checked whole before its first byte
// is applied: a refused one leaves the machine untouched.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;
struct rbe_snap_ring;

extern "C" {

// Header and section layout.
enum : uint32_t {
  BOOT_STATE_MAGIC = 0x50535842u,  // "BXSP"
  BOOT_STATE_VERSION = 17,
  BOOT_STATE_VERSION_MOD_RECORDS = 18,
  BOOT_STATE_ABI_TAG = 37,
  BOOT_STATE_CODEGEN_VERSION = 19,
  BOOT_STATE_HEADER_BYTES = 36,
  BOOT_STATE_SECTION_HEADER_BYTES = 16,
  BOOT_STATE_MAX_BYTES = 0x4000000u,  // 64 MiB: whole snapshot, one payload, all inflated payloads
  BOOT_STATE_MAX_SECTIONS = 256,
  BOOT_STATE_COMPRESS_MIN = 256,
  // The two fixed parts of the layout cookie.
  BOOT_STATE_COOKIE_RAM_8MB = 0x9E3D52A7u,
  BOOT_STATE_COOKIE_BASE = 0x4B565331u,
};

// Section ids.
enum : uint32_t {
  BS_SEC_CPU = 1,
  BS_SEC_RAM = 2,
  BS_SEC_SCRATCHPAD = 3,
  BS_SEC_IRQ = 4,
  BS_SEC_TIMERS = 5,
  BS_SEC_CYCLES = 6,
  BS_SEC_GPU = 7,
  BS_SEC_VRAM = 8,
  BS_SEC_SPU = 9,
  BS_SEC_SPU_RAM = 10,
  BS_SEC_CDROM = 11,
  BS_SEC_DMA = 12,
  BS_SEC_SIO = 13,
  BS_SEC_DIRTY_BITMAP = 14,
  BS_SEC_MDEC = 15,
  BS_SEC_ICACHE = 16,
  BS_SEC_MOD_MEMORY = 17,
  BS_SEC_GAME_STARTED = 18,
  BS_SEC_CYCLE_SCALE = 19,
  BS_SEC_CD_AUDIO = 21,
  BS_SEC_MOD_RECORDS = 22,
  BS_SEC_CHECKPOINT = 23,
  BS_SEC_SCHEDULER = 24,
  BS_SEC_MEMORY_CONTROL = 26,
  BS_SEC_RASTER = 27,
  BS_SEC_GPU_SERVICE = 28,
  BS_SEC_TIMERS_SOURCE = 29,
  BS_SEC_DMA_SOURCE = 30,
  BS_SEC_IRQ_TIMING = 31,
};

// The CPU section (592 bytes) from a CPU record, and back. Decoding refuses
// (0, `cpu` unchanged) the pipeline fields out of range.
void boot_state_encode_cpu(const CPUState *cpu, uint32_t resume_pc, uint8_t out[592]);
int boot_state_decode_cpu(const uint8_t *in, uint32_t length, CPUState *cpu);

// The live layout cookie.
uint32_t boot_state_layout_cookie(void);

// --- Writing ---
int boot_state_save(CPUState *cpu, uint32_t bios, uint32_t entry, const char *path);
int boot_state_save_buffer(CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **data, size_t *size);
int boot_state_save_buffer_raw(CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **data, size_t *size);
// `buffer`/`capacity` in-out (both null/0 or both set); the buffer is a
// malloc'ed block the caller keeps and finally frees.
int boot_state_capture_raw(CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **buffer, size_t *capacity,
                           size_t *size);

// A raw snapshot stored in a snapshot ring under `tick`, captured into the
// ring's reusable spare buffer.
int psx_capture_ring_save(rbe_snap_ring *ring, uint32_t tick, CPUState *cpu, uint32_t bios, uint32_t entry);

// Boot capture: armed once, fired when the game's own code starts (the
// game-started latch calls the trigger; it saves when armed, then disarms).
int boot_state_set_capture(const char *path, uint32_t bios, uint32_t entry);
void boot_state_trigger_capture(CPUState *cpu);
int boot_state_capture_armed(void);
// Result of the last fired capture: 1 saved, 0 failed, -1 none fired yet.
int boot_state_last_capture_result(void);

// VRAM mirror of raw saves.
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);
int boot_state_raster_section_active(void);

// --- Checking and loading ---
typedef int (*BootStateResumeCheck)(uint32_t pc);
int boot_state_check_buffer(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry, char *message,
                            size_t capacity);
int boot_state_peek_cpu_pc_buffer(const uint8_t *data, size_t size, uint32_t *pc);
int boot_state_peek_cpu_pc(const char *path, uint32_t *pc);
int boot_state_load_buffer(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry, CPUState *cpu);
int boot_state_load_buffer_checked(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry, CPUState *cpu,
                                   BootStateResumeCheck check);
int boot_state_load_buffer_quiet(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry, CPUState *cpu);
int boot_state_load_checked(const char *path, uint32_t bios, uint32_t entry, CPUState *cpu,
                            BootStateResumeCheck check);
int boot_state_load(const char *path, uint32_t bios, uint32_t entry, CPUState *cpu);

}  // extern "C"
