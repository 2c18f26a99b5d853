// Data-shard recording, least form until shards are built: never recording.
#include "modules/data_shards.h"

extern "C" {

int32_t g_ds_recording = 0;
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}
// No shard is ever recorded yet, so there is nothing to find under the cache.
void ds_init(const char *, const char *) {}
void ds_note_thread_switch(void) {}

}  // extern "C"
