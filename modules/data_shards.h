// Data-shard recording: the bus reports guest accesses while it records.
#pragma once

#include <cstdint>

extern "C" {

extern int32_t g_ds_recording;
void ds_note_read(uint32_t address, uint32_t size);
void ds_note_write(uint32_t address, uint32_t size);
void ds_note_dma_write(void);
// Starts the shard layer on the module cache root and game id.
void ds_init(const char *cache_root, const char *game_id);
// A guest thread switch made by the system-call path.
void ds_note_thread_switch(void);

}  // extern "C"
