// MDEC movie decoder: the command and data ports at 0x1F801820/0x1F801824,
// the word ports that DMA channels 0 (in) and 1 (out) use, the activity
// queries that tell the rest of the runtime a movie is playing, and the
// snapshot section.
//
// A decode command is executed as a whole as soon as its last parameter word
// arrives; its pixels then wait in an output buffer until the guest has read
// them all. While output is pending the decoder takes no new input: words
// written meanwhile wait in the 32-word data-in FIFO (further words are lost,
// as on the console) and go in once the output has been read.
#pragma once

#include <cstddef>
#include <cstdint>

// Start-up: clears the decoder, loads the default tables and checks the fast
// decode paths against the plain arithmetic (a mismatch stops the process
// with a message naming the path and the trial).
void mdec_init();

// Register access by physical address; only the low three bits are decoded:
// 0 is the data port (read: next output word; write: command or parameter),
// anything else the status (read) and control (write) register.
uint32_t mdec_read(uint32_t address);
// 1 when `behind` cycles of device progress without an event leave a
// register read as it is (the read sync of the I/O window).
int mdec_read_quiet_for(uint32_t address, uint64_t behind);
void mdec_write(uint32_t address, uint32_t value);

// DMA word ports (channel 0 feeds the decoder, channel 1 drains it).
int mdec_dma_write_ready();   // 1 when the decoder takes a word and the FIFO is empty
int mdec_dma_read_ready();    // 1 when output is pending
void mdec_dma_write_word(uint32_t word);
// Feeds up to `count` words; returns how many were taken. A decode that
// produces output ends the run (the rest waits until the output is read).
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_dma_read_word();
// Reads up to `count` words, stopping when the output is empty.
uint32_t mdec_dma_read_words(uint32_t* destination, uint32_t count);

// Activity queries.
// Decode commands seen since start-up (never reset).
uint32_t mdec_get_decode_count();
// 1 when the last colour (15/24-bit) decode lies at most
// n x 338,688 + 169,344 guest cycles back; 0 before any colour decode.
int mdec_recently_active(uint32_t n);
// Guest cycles since the last colour decode, -1 when none (or the clock is
// behind it).
int64_t mdec_color_age_cycles();
// Whether the cycle-timed comparison decoder (PSX_MDEC_SOURCE_MODEL, chosen by
// mdec_init) replaces this one; then every port above goes to it.
int mdec_source_active();
// Runs the comparison decoder for `cycles` guest cycles (the DMA comparison
// machines call it at every 128-cycle edge); nothing while it is off.
void mdec_source_advance(uint32_t cycles);
// Next output word of the comparison decoder and the word offset, relative
// to the channel-1 cursor, where it belongs (rows of the block laid out as
// 16x16 macroblocks); ends the process when the decoder is off.
uint32_t mdec_source_dma_read(int32_t* offset);

// Debug view of the decoder: 21 words in the order the debug server reports
// them, then the current block.
struct MdecDebugState {
  uint32_t command;
  uint32_t param_capacity;     // halfwords the current command expects
  uint32_t param_count;        // halfwords received so far
  uint32_t out_length;         // bytes produced by the last decode
  uint32_t out_position;       // bytes already read
  uint32_t depth;              // 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit
  uint32_t signed_output;
  uint32_t bit15;
  uint32_t busy;
  uint32_t input_full;         // 1 when the data-in FIFO holds its 32 words
  uint32_t dma_in_enable;
  uint32_t dma_out_enable;
  uint32_t last_status;
  uint32_t blocks_produced;    // macroblocks (colour) or blocks (monochrome)
  uint32_t blocks_started;
  uint32_t last_result;        // 0 none, 1 complete, 2..7 the block that failed
  uint32_t last_stop_position; // halfword where the last decode stopped
  uint32_t last_halfwords;     // halfwords of the last decode
  uint32_t dma_words_in;
  uint32_t out_words_read;
  uint32_t out_reads_past_end;
  uint32_t current_block;
};
void mdec_debug_get_state(MdecDebugState* out);
// There is no event trace; these answer empty.
uint32_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(void* destination, uint32_t max_events);
void mdec_debug_clear();
// Marks made by the DMA controller around its MDEC transfers.
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address, uint32_t words);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);

// Snapshot section (little-endian). `bytes` is 0 when the section would not
// fit in 32 bits; `write` does nothing without a buffer. validate/prepare/read
// answer 1 when the section is acceptable; a refused section changes nothing.
uint32_t mdec_snapshot_bytes();
void mdec_snapshot_write(uint8_t* buffer);
int mdec_snapshot_validate(const uint8_t* section, uint32_t length);
int mdec_snapshot_prepare(const uint8_t* section, uint32_t length);
int mdec_snapshot_read(const uint8_t* section, uint32_t length);

// Decode commands seen since start-up and the guest cycle of the last colour
// decode (-1000 as an unsigned value until the first).
extern uint32_t g_mdec_decode_count;
extern uint64_t mdec_last_color_decode_cycle;
