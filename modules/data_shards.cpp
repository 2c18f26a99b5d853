// Data-shard recording, least form until shards are built: never recording.
#include "modules/data_shards.h"

extern "C" {

int32_t g_ds_recording = 0;
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}

}  // extern "C"
