// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 ordering-table clear), their registers at
// 0x1F801080-0x1F8010F7, transfer progress over guest time, the GPU
// linked-list walk, the DMA interrupt (line 3) and the snapshot section.
#pragma once

#include <cstdint>

// The current-DMA context (g_dma_exec_depth, g_dma_initiator_pc, g_dma_cur_*)
// and the CPU read wait live in the core, which reads them on its own paths.
#include "core/device_hooks.h"

extern "C" {

void dma_init(void);

// Registers (called by the I/O decode).
uint32_t dma_read(uint32_t address);
// 1 when `behind` cycles of the channels' progress without an event leave a
// register read as it is (the read sync of the I/O window).
int dma_read_quiet_for(uint32_t address, uint64_t behind);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t word_address, uint32_t value, uint32_t mask);

// Device service.
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
uint32_t dma_cycles_to_irq(uint32_t i_mask);
// The same three from device time `base` (the GPU's drawing timer and the
// machines' 128-cycle edges fall at absolute cycles).
uint32_t dma_cycles_to_internal_event_from(uint64_t base);
uint32_t dma_cycles_to_deliverable_irq_from(uint32_t i_mask, uint64_t base);
uint32_t dma_cycles_to_irq_from(uint32_t i_mask, uint64_t base);
uint32_t dma_cpu_read_penalty(void);
int dma_cdrom_transfer_active(void);
int dma_source_transfer_active(void);
int dma_cpu_source_halted(void);
void dma_source_gpu_service_at(uint64_t cycle);
void dma_source_gpu_service_at_exact(uint64_t cycle);
void dma_source_mdec_service_at_exact(uint64_t cycle);
// Which comparison machines exist: bits 0-1 GPU profile (1 block upload,
// 2 bounded linked list, 3 bounded quad), bit 2 CD-ROM, bit 3 ordering-table
// clear, bit 4 SPU, bit 5 GPU service model on. 0: none of them.
uint32_t dsm_flags(void);
void dma_cpu_read_wait_boundary(void);
uint32_t dma_source_transfer_active_mask(void);
void dma_source_dma_live(int *upload, int *ll, int *spu);
// Flips bit 0 of one machine field ("cd.credit", "wait.live", ...); 1 when known.
int dma_src_perturb(const char *name);

// Status for probes.
uint32_t dma_get_dicr(void);
uint32_t dma_get_dpcr(void);
uint32_t dma_channels_busy_mask(void);
int dma_gpu_linked_list_active(void);

// Writes a host block into RAM as if a CD-ROM DMA had delivered it; 1 when
// written, 0 when refused (unaligned, outside RAM, no data).
int dma_host_cdrom_write(uint32_t address, const void *data, uint32_t length, int32_t lba);
uint32_t cd_dma_log_get_total(void);

// The CD-ROM controller's DMA side as channel 3 sees it; the controller's own
// functions unless replaced (null restores them). Returns the previous port.
struct DmaCdromPort {
  int (*ready)(void);
  uint32_t (*read)(void);
  uint32_t (*sector_word_count)(void);
  int (*setloc_lba)(void);
  // Reads past the sector's end as the comparison machine sees them (null:
  // `read`).
  uint32_t (*read_padded)(void);
};
const DmaCdromPort *dma_set_cdrom_port(const DmaCdromPort *port);
void cd_dma_log_get_entry(uint32_t index, uint32_t *lba, uint32_t *address, uint32_t *bytes);

// Snapshot section.
uint32_t dma_snapshot_bytes(void);
uint32_t dma_snapshot_write(uint8_t *buffer);
int dma_snapshot_validate(const uint8_t *section, uint32_t length);
int dma_snapshot_read(const uint8_t *section, uint32_t length);
int dma_src_active(void);
uint32_t dma_src_wire_bytes(void);
uint32_t dma_src_wire_write(uint8_t *buffer);
int dma_src_wire_read(const uint8_t *section, uint32_t length);

// --- Debug records ---

struct DmaTraceRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t kind;  // 'S' start, 'C' completion, 'W' DICR write
  uint32_t channel;
  uint32_t value;
  uint32_t reg_address;
  uint32_t reg_value;
  uint32_t reg_mask;
  uint32_t madr, bcr, chcr;
  uint32_t dpcr;
  uint32_t dicr_before, dicr_after;
  uint32_t istat_before, istat_after;
  uint32_t func_addr;
  uint32_t store_pc;
};
constexpr uint32_t kDmaTraceSize = 16384;

struct DmaDebugChannel {
  uint32_t madr, bcr, chcr;
  uint32_t pending;
  uint32_t remaining;
  uint32_t credit_or_cycles;
};
struct DmaDebugState {
  uint32_t dpcr;
  uint32_t dicr;
  DmaDebugChannel ch[7];
};
void dma_debug_get_state(DmaDebugState *out);
// Hands out the trace ring (kDmaTraceSize records, record n at n modulo the
// size); returns the sequence.
uint64_t dma_debug_get_trace(const DmaTraceRecord **ring);
void dma_debug_clear_trace(void);

struct CdromDmaHistoryRecord {
  uint64_t seq;
  uint32_t frame_start, frame_end;
  uint32_t start_address, end_address;
  uint32_t word_count, words_moved;
  uint32_t bcr, chcr;
  uint32_t dpcr, dicr_start;
  uint32_t dicr_end, istat_start, istat_end;
  uint32_t func_addr, store_pc;
  uint32_t cd_start_words[3];  // Setloc LBA, sector word count, guest cycle (low)
  uint8_t cd_start_bytes[2];   // data ready, 0
  uint32_t cd_end_word;        // Setloc LBA at the end
  uint8_t cd_end_flag;         // data ready at the end
  uint8_t empty;               // 1: nothing to move
  uint8_t first_count, last_count;
  uint32_t first_words[16];
  uint32_t last_words[16];
  // The controller's side: the last sector's LBA, the data FIFO size (the
  // last sector's size when the FIFO is empty), the FIFO read position at
  // start and end, the last sector's mode (the mode register when 0), and
  // whether the transfer completed (0: cancelled).
  int32_t lba;
  int32_t sector_size;
  int32_t read_pos_start, read_pos_end;
  uint8_t mode;
  uint8_t completed;
};
constexpr uint32_t kCdromDmaHistorySize = 8192;
uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryRecord **ring);
void dma_debug_clear_cdrom_history(void);

// Linked-list walk statistics.
struct GpuOtCancelRecord {
  uint32_t store_pc, chcr, nodes, steps, cycles, chcr_reads;
};
struct GpuOtStats {
  uint64_t walks_started;
  uint64_t starts_while_active;
  uint64_t walks_completed;
  uint64_t walks_cancelled;
  uint32_t last_nodes, max_nodes;
  uint32_t last_steps, max_steps;
  uint64_t last_cycles, max_cycles;
  uint8_t active_now;
  uint32_t initiator_pc;
  uint64_t chcr_reads;
  uint64_t chcr_reads_during_walk;
  uint32_t cancel_index;
  GpuOtCancelRecord cancels[8];
};
void dma_debug_get_gpu_ot_stats(GpuOtStats *out);

struct GpuHoldRecord {
  uint64_t hold;
  uint64_t start_cycle;
  uint32_t cycles, steps, iterations, host_us, frame, store_pc, madr;
  uint8_t in_exception, walk_active;
};
constexpr uint32_t kGpuHoldRingSize = 4096;
// totals: holds, cycles, host us, steps, iterations, then holds, cycles and
// host us of holds begun inside an exception handler.
void dma_debug_get_gpu_hold(uint64_t totals[8], const GpuHoldRecord **ring);

}  // extern "C"

// --- GPU linked-list walker (usable on any chain in guest memory) ---

struct GpuLinkedListState {
  uint8_t active;
  uint8_t stage;  // 1 header, 2 begin node, 3 emit payload
  uint8_t emit;
  uint8_t failed;
  uint32_t start_address;
  uint32_t node_address;
  uint32_t next_address;
  uint32_t payload_count;
  uint32_t payload_done;
  uint32_t wait;
  uint32_t nodes;
  uint32_t node_limit;  // 0 = no limit
  uint32_t steps;
  int32_t ot_rank;
};

struct GpuLinkedListOps {
  uint32_t (*resolve_address)(void *context, uint32_t address);
  uint32_t (*read_word)(void *context, uint32_t address);
  void (*observe_header)(void *context, uint32_t node_address, uint32_t header);
  int (*begin_node)(void *context, uint32_t node_address, uint32_t payload_count);
  void (*emit_word)(void *context, uint32_t word_address, uint32_t word);
  void (*complete)(void *context, int failed);
};

constexpr uint32_t kGpuLinkedListNodeLimit = 0x40000;

void dma_gpu_ll_start(GpuLinkedListState *state, uint32_t address, uint32_t node_limit);
void dma_gpu_ll_cancel(GpuLinkedListState *state);
uint32_t dma_gpu_ll_cycles_to_event(const GpuLinkedListState *state);
// Runs the walker for `cycles` guest cycles (0xFFFFFFFF: to its end).
void dma_gpu_ll_advance(GpuLinkedListState *state, uint32_t cycles, const GpuLinkedListOps *ops, void *context);
