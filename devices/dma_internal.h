// State shared by the DMA controller's files (registers, transfers, the
// linked-list walk and the snapshot section). Emulation thread only.
#pragma once

#include <cstdint>

#include "devices/dma.h"

namespace dma_detail {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kBusy = 1u << 24;
constexpr uint32_t kTrigger = 1u << 28;

// Channel 6 keeps only its start, trigger and bit 30; bit 1 (downward) always
// reads 1.
constexpr uint32_t otc_chcr(uint32_t value) { return (value & 0x51000000u) | 2u; }

struct Channel {
  uint32_t madr, bcr, chcr;
};

// A transfer that moves its words over guest time.
struct AsyncRecord {
  uint8_t active;
  uint8_t started;
  uint32_t total;
  uint32_t remaining;
  uint32_t credit;
  uint32_t address;
};

struct DelayedComplete {
  uint8_t active;
  uint32_t words;
  uint32_t cycles_left;
};

struct DmaState {
  Channel ch[7];
  uint32_t dpcr;
  uint32_t dicr;
  AsyncRecord mdec[2];
  AsyncRecord cdrom;
  AsyncRecord gpu_block;
  GpuLinkedListState walker;
  DelayedComplete delayed[7];
};

extern DmaState s;
extern uint32_t s_ch_initiator_pc[7];
extern uint32_t s_mdec_decoder_profile;  // MDEC comparison decoder at init

// Any comparison profile in force (only the MDEC comparison decoder can be:
// the DMA comparison machines are refused at start-up).
bool profile_active();
uint32_t dicr_read_value(uint32_t stored);
inline bool master_flag(uint32_t d) { return (dicr_read_value(d) >> 31) != 0; }

// Words per block of a BCR (a block size of 0 means 0x10000).
inline uint32_t block_size(uint32_t bcr) {
  uint32_t bs = bcr & 0xFFFFu;
  return bs ? bs : 0x10000u;
}
uint32_t ram_address(uint32_t address);
void request_service_now();
void complete_transfer(int channel);

// Linked-list side, called by the controller.
extern const GpuLinkedListOps kGpuLinkedListOps;
void start_async_gpu_linked_list();
void hold_cpu_for_gpu_linked_list();
void cancel_gpu_linked_list_walk();
void note_chcr2_read();
bool walker_emitting();
// Hold requested by a stop on channel 2 while a node is being emitted; 1 when
// the walk paused in place because the GPU queue reports no event.
bool hold_for_node_then_stop(uint32_t merged_chcr);

// Widescreen tracking of the walk around a restore.
void restore_walk_tracking(bool was_active);

// Cycle-faithful machines of the comparison profiles (dma_source.cpp).
constexpr int kDsmRows = 7;
struct DsmMachine {
  uint8_t running, halts_cpu, stage, held;
  uint32_t cursor, words_left, blk_words, blk_pos, node_count, link;
  int32_t credit;
  uint64_t served_until;
};
extern DsmMachine g_dsm[kDsmRows];
extern uint32_t g_dsm_owned;  // bit n: row n has a machine
extern uint32_t g_dsm_wait_live;
extern uint64_t g_dsm_mdec_clock;
extern uint8_t g_dsm_write_serviced;
// GPU profile of the flags word: 0 none, 1 block upload, 2 bounded linked
// list, 3 bounded quad.
extern uint32_t g_dsm_gpu_profile;
// Clears every machine and gives rows of the mask (0 otc .. 4 spu) a machine.
void dsm_reset(uint32_t owned_rows);
int dsm_kick_machine(int channel);
void dsm_start(int row);
void dsm_service_edges(uint64_t now);
void dsm_serve_remainder(uint64_t now);
void dsm_eval_halt_stall();
// A CHCR write clearing bit 24 of a running machine: flushes and stops it.
bool dsm_stop_request(int row);
bool dsm_machine_valid(const DsmMachine &m, uint64_t cycle);
bool dsm_gpu_service_model_on();
const char *dsm_row_name(int row);

// The CD-ROM machine's side of the transfer record and history (dma.cpp):
// open at a start to RAM, one word from the controller into RAM, finish at
// the final address (completes channel 3), cancel without completion.
void cdrom_machine_open();
void cdrom_machine_word(uint32_t ram_address);
void cdrom_machine_finish(uint32_t final_address);
void cdrom_machine_cancel();

}  // namespace dma_detail
