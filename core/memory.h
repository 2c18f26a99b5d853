// Guest memory bus: main RAM (2 or 8 MiB, mirrored), scratchpad, BIOS ROM,
// the cache-control register and the I/O window, with the hooks every guest
// load and store passes through.
#pragma once

#include <cstdint>

extern "C" {

// Hooked guest loads and stores (the CPUState bus slots).
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);
uint32_t psx_guest_read_word(uint32_t address);
uint32_t psx_guest_read_half(uint32_t address);
uint32_t psx_guest_read_byte(uint32_t address);

// Raw decoders, without the recording hooks.
uint32_t psx_read_word_raw(uint32_t address);
uint32_t psx_read_half_raw(uint32_t address);
uint32_t psx_read_byte_raw(uint32_t address);
void psx_write_word_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_byte_raw(uint32_t address, uint32_t value);

// Stores made by the host: they reach memory even with the cache isolated.
void psx_host_write_word(uint32_t address, uint32_t value);
void psx_host_write_half(uint32_t address, uint32_t value);
void psx_host_write_byte(uint32_t address, uint32_t value);

// Side-effect-free reads. Answer 1 and store the word on success.
int psx_peek_word(uint32_t address, uint32_t *out);
int memory_peek_instruction_word(uint32_t address, uint32_t *out);
uint32_t psx_peek_word_untraced(uint32_t address);

// Setup. memory_init exits the process on a missing or short BIOS file.
void memory_init(const char *bios_path);
uint8_t *memory_get_ram_ptr(void);
uint8_t *memory_get_scratchpad_ptr(void);
uint8_t *memory_get_bios_ptr(void);
uint32_t memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);
int psx_mod_set_main_ram_8mb(int on);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);
uint32_t memory_get_bios_checksum(void);
void memory_set_sr_ptr(uint32_t *sr);
// Fills a CPU state's six bus slots with the hooked loads and stores.
void memory_attach_cpu_bus(struct CPUState *cpu);
uint32_t memory_get_sr(void);

// The cache-control register at 0xFFFE0130.
uint32_t memory_get_cache_ctrl(void);
void memory_set_cache_ctrl(uint32_t value);

// Low-RAM copies (guest RAM bytes 0-15 are BIOS boot scratch).
void memory_note_game_entry(void);
int memory_set_low_ram_view_old(int on);
const uint8_t *memory_low_ram_view(void);
int memory_low_ram_at_entry(uint8_t out[16]);
// Copies RAM bytes [offset, min(16, offset + len)) into the low-RAM copy
// (host writes that bypass the bus).
void memory_refresh_low_ram_old(uint32_t offset, uint32_t len);
void memory_clear_low_boot_scratch(void);

// True when the storing instruction at pc is SCPH-1001 BIOS code copied from
// ROM address rom_address into RAM.
int scph1001_relocated_store(uint32_t pc, uint32_t rom_address);

// Test support: forget the cached PSX_DRAV_CARD_EVCB_PROTECT switch.
void memory_reset_env_cache_for_tests(void);

extern uint32_t g_psx_ram_size;
extern uint32_t g_psx_ram_mask;
extern uint64_t g_guest_store_count;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern int32_t g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;
extern uint32_t g_guest_last_store_val;
extern int32_t g_host_store_depth;

}  // extern "C"

// True for a guest (or physical) address in the I/O window
// 0x1F801000-0x1F803FFF of any segment.
inline bool psx_in_io_window(uint32_t address) {
  return address < 0xC0000000u && (address & 0x1FFFFFFFu) - 0x1F801000u < 0x3000u;
}

// True where an instruction fetch ends in a bus error: the scratchpad and
// the I/O window (0x1F800000-0x1F803FFF of any segment below 0xC0000000).
inline bool psx_fetch_bus_faults(uint32_t address) {
  return address < 0xC0000000u && (address & 0x1FFFFFFFu) - 0x1F800000u < 0x4000u;
}
