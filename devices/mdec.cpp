// MDEC movie decoder (see mdec.h). This first form only answers as an idle
// decoder that takes no input: no command is executed yet.
#include "devices/mdec.h"

uint32_t g_mdec_decode_count = 0;
uint64_t mdec_last_color_decode_cycle = static_cast<uint64_t>(-1000);

void mdec_init() {
  g_mdec_decode_count = 0;
  mdec_last_color_decode_cycle = static_cast<uint64_t>(-1000);
}

uint32_t mdec_read(uint32_t address) { return (address & 7) == 0 ? 0 : 0x8604FFFFu; }
void mdec_write(uint32_t, uint32_t) {}

int mdec_dma_write_ready() { return 0; }
int mdec_dma_read_ready() { return 0; }
void mdec_dma_write_word(uint32_t) {}
uint32_t mdec_dma_write_words(const uint32_t*, uint32_t) { return 0; }
uint32_t mdec_dma_read_word() { return 0; }
uint32_t mdec_dma_read_words(uint32_t*, uint32_t) { return 0; }

uint32_t mdec_get_decode_count() { return g_mdec_decode_count; }
int mdec_recently_active(uint32_t) { return 0; }
int64_t mdec_color_age_cycles() { return -1; }
int mdec_source_active() { return 0; }

void mdec_debug_get_state(MdecDebugState* out) {
  if (out) *out = MdecDebugState{};
}
uint32_t mdec_debug_get_event_total() { return 0; }
uint32_t mdec_debug_copy_events(void*, uint32_t) { return 0; }
void mdec_debug_clear() {}
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
void mdec_debug_dma_out_start(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

uint32_t mdec_snapshot_bytes() { return 0; }
void mdec_snapshot_write(uint8_t*) {}
int mdec_snapshot_validate(const uint8_t*, uint32_t) { return 0; }
int mdec_snapshot_prepare(const uint8_t*, uint32_t) { return 0; }
int mdec_snapshot_read(const uint8_t*, uint32_t) { return 0; }
