// The GPU's snapshot section, the render-pass checkpoint and state hash, and
// the register dump for cross-checking.
#pragma once

#include <cstddef>
#include <cstdint>

struct PstCursor;

constexpr uint32_t kGpuSnapshotMainBytes = 296;
constexpr uint32_t kGpuSnapshotTailBytes = 236;

extern "C" {

// Section size and write (a null buffer writes nothing).
uint32_t gpu_snapshot_bytes(void);
void gpu_snapshot_write(uint8_t* buffer);
// 1 when the section would load / was loaded; a refused section changes
// nothing.
int gpu_snapshot_validate(const uint8_t* section, uint32_t length);
int gpu_snapshot_read(const uint8_t* section, uint32_t length);
// Zeroes the three 24-bit presentation words of a section copy (netplay
// comparisons); copies shorter than the main part are left alone.
void gpu_snapshot_mask_present_helpers(uint8_t* copy, uint32_t length);
uint32_t gpu_cosim_snapshot_bytes(void);
void gpu_cosim_snapshot_write(uint8_t* buffer);
// The register file as " name value" text items (hexadecimal) and a newline.
void gpu_cosim_dump(char* buffer, size_t size);

// Render-pass checkpoint of the registers: 1 when taken; restore puts them
// back and drops the checkpoint (nothing without one).
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
// 64-bit hash of the register state; 0 when it cannot be computed.
uint64_t gpu_pass_state_hash(void);

}  // extern "C"

namespace gpu_core {
// Emits the 296-byte main part field by field; 1 when every field fitted.
int gpu_snapshot_emit_main(PstCursor* c);
// Assigns every register of a main part, in section order (no range
// checks); one whose "GPR1" mark does not match assigns nothing.
void gpu_snapshot_assign_main(const uint8_t* main_part);
}  // namespace gpu_core
