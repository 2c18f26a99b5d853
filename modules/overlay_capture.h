// Overlay capture: code that the game loads into RAM at run time (through
// CD-ROM DMA) is recorded, together with the interpreter's execution
// evidence, in the capture file that the background compiler reads.
#pragma once

#include <cstdint>

extern "C" {

// Before DMA overwrites [address, address + length) of RAM: preserves the
// executed code pages of the outgoing overlay, then clears their evidence.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
// After a CD-ROM DMA into RAM: records the block as a possible code overlay.
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t *data);

// The latest capture file; null or empty = "overlay_captures.json". A path of
// 768 bytes or more is refused (0). Starts the preserve writer.
int overlay_capture_set_path(const char *path);
// Capture file "<dir>/overlay_captures.json" ("." when null); answers whether
// the preserve writer runs.
int overlay_capture_init(const char *dir);
int overlay_capture_set_out_dir(const char *dir);
void overlay_capture_set_enabled(int enabled);
// Durable history: immutable copies in persist_dir (null or empty = none)
// and the append-only addendum beside the capture file.
void overlay_capture_configure_history(int enabled, const char *persist_dir, const char *game_id);
// Writes a snapshot of all RAM now; the signature, or 0.
uint64_t overlay_capture_write_json(void);
int overlay_capture_count(void);
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
// Shutdown of the writers: hands a held periodic snapshot to the preserve
// writer, drains it, and writes one last snapshot.
void overlay_capture_wait_pending(void);
int overlay_capture_queue_report_json(char *buf, int size);
// 1 once the first DMA block after game start has been recorded.
int overlay_capture_is_active(void);

}  // extern "C"
