// MDEC comparison decoder: the cycle-timed replacement of the standard MDEC
// for replaying recorded input routes. It works word by word through two
// 32-word FIFOs, decodes one 8x8 block at a time and charges a fixed number
// of guest cycles per block; the block arithmetic is the standard decoder's
// (mdec_decode.h). mdec.cpp routes its registers and word ports here while it
// is on; the DMA comparison machines advance it with guest time.
// Emulation thread only.
#pragma once

#include <cstdint>

struct PstCursor;

namespace mdec_source {

// The decoder's tables live in the MDEC's own storage (the snapshot section
// carries them): quantisation bytes in upload order, luma then chroma, and the
// scale halfwords as uploaded (neither transposed nor shifted).
struct Tables {
  uint8_t* luma;
  uint8_t* chroma;
  int16_t* scale;
};

// Known model names and their cost of one decoded block (0: unknown name).
uint32_t cycles_per_block_of(const char* model);
// Switches the decoder on with cleared tables and state.
void enable(uint32_t cycles_per_block, const Tables& tables);
void disable();
bool enabled();

// Ports; each entry that runs the decoder ends the process through the
// refusal routine when the decoder met something it cannot model.
uint32_t read_status();
uint32_t read_data();  // pops the output FIFO (0 when empty); does not run
void write_control(uint32_t value);
void write_data(uint32_t word);  // data port (may open a budget of 1)
void dma_write_word(uint32_t word);
uint32_t dma_write_words(const uint32_t* words, uint32_t count);
int dma_write_ready();
int dma_read_ready();
// Next output word and the word offset where the channel-1 machine places it
// relative to its cursor.
uint32_t dma_read(int32_t* offset);
void advance(uint32_t cycles);

// Snapshot tail ("SMF1"): exactly kTailBytes; check before load, load only a
// checked tail (its error flag is cleared).
constexpr uint32_t kTailBytes = 913;
void write_tail(PstCursor* cursor);
bool check_tail(const uint8_t* tail);
void load_tail(const uint8_t* tail);

// Test seam: the error flag (set when the decoder cannot model its input).
uint32_t error_flag();
// Test seam: cycle budget left (at most 128; negative after a block).
int32_t budget();

}  // namespace mdec_source
