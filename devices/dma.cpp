// DMA controller: registers, the start rules of each channel, completion and
// the DMA interrupt, transfer progress over guest time, the CD-ROM read path
// and the deadlines reported to the device service.
#include "devices/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/dirty_ram.h"
#include "core/frame_counter.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/trace_hooks.h"
#include "devices/dma_internal.h"
#include "devices/mdec.h"
#include "devices/source_gpu_runtime.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "gpu/gpu.h"
#include "modules/overlay_capture.h"

namespace dma_detail {

DmaState s{};
uint32_t s_ch_initiator_pc[7] = {};
uint32_t s_mdec_decoder_profile = 0;

bool profile_active() { return g_dsm_owned != 0 || mdec_source_active() != 0; }

uint32_t dicr_read_value(uint32_t d) {
  d &= 0x7FFFFFFFu;
  const bool master = (d & 0x8000u) || ((d & (1u << 23)) && (d & 0x7F000000u));
  return d | (master ? 0x80000000u : 0);
}

uint32_t ram_address(uint32_t address) { return address & g_psx_ram_mask & 0x7FFFFCu; }

void request_service_now() {
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

}  // namespace dma_detail

using namespace dma_detail;

namespace {

const DmaCdromPort kCdromController = {cdrom_dma_ready, cdrom_dma_read, cdrom_dma_sector_word_count,
                                       cdrom_get_setloc_lba, cdrom_dma_read_padded};
const DmaCdromPort *s_cd = &kCdromController;

// --- Trace ring (allocated on first use) ---

std::unique_ptr<DmaTraceRecord[]> s_trace;
uint64_t s_trace_seq = 0;

DmaTraceRecord *trace_slot() {
  if (!s_trace) s_trace.reset(new DmaTraceRecord[kDmaTraceSize]());
  DmaTraceRecord *r = &s_trace[s_trace_seq % kDmaTraceSize];
  *r = DmaTraceRecord{};
  r->seq = s_trace_seq++;
  r->cycle = psx_get_cycle_count();
  r->frame = static_cast<uint32_t>(s_frame_count);
  r->dpcr = s.dpcr;
  r->func_addr = g_debug_current_func_addr;
  r->store_pc = g_debug_last_store_pc;
  return r;
}

void trace_channel(uint32_t kind, int channel, uint32_t value, uint32_t dicr_before, uint32_t istat_before) {
  DmaTraceRecord *r = trace_slot();
  r->kind = kind;
  r->channel = static_cast<uint32_t>(channel);
  r->value = value;
  if (channel >= 0 && channel <= 6) {
    r->madr = s.ch[channel].madr;
    r->bcr = s.ch[channel].bcr;
    r->chcr = s.ch[channel].chcr;
  }
  r->dicr_before = dicr_read_value(dicr_before);
  r->dicr_after = dicr_read_value(s.dicr);
  r->istat_before = istat_before;
  r->istat_after = i_stat;
}

// --- CD-ROM debug history and read log (allocated on first use) ---

std::unique_ptr<CdromDmaHistoryRecord[]> s_cd_history;
CdromDmaHistoryRecord s_cd_open{};
uint64_t s_cd_history_seq = 0;
uint8_t s_cd_history_active = 0;

struct CdLogEntry {
  uint32_t lba, address, bytes;
};
std::unique_ptr<CdLogEntry[]> s_cd_log;
uint16_t s_cd_log_head = 0;
uint32_t s_cd_log_total = 0;
constexpr uint32_t kCdLogSize = 65536;

void cd_log_append(uint32_t lba, uint32_t address, uint32_t bytes) {
  if (!s_cd_log) s_cd_log.reset(new CdLogEntry[kCdLogSize]());
  s_cd_log[s_cd_log_head] = CdLogEntry{lba, address, bytes};
  s_cd_log_head = static_cast<uint16_t>(s_cd_log_head + 1);
  ++s_cd_log_total;
}

void history_open(uint32_t words) {
  CdromDmaHistoryRecord &h = s_cd_open;
  h = CdromDmaHistoryRecord{};
  h.seq = s_cd_history_seq;
  h.frame_start = static_cast<uint32_t>(s_frame_count);
  h.start_address = s.cdrom.address;
  h.word_count = words;
  h.bcr = s.ch[3].bcr;
  h.chcr = s.ch[3].chcr;
  h.dpcr = s.dpcr;
  h.dicr_start = dicr_read_value(s.dicr);
  h.istat_start = i_stat;
  h.func_addr = g_debug_current_func_addr;
  h.store_pc = g_debug_last_store_pc;
  h.cd_start_words[0] = static_cast<uint32_t>(s_cd->setloc_lba());
  h.cd_start_words[1] = s_cd->sector_word_count();
  h.cd_start_words[2] = static_cast<uint32_t>(psx_get_cycle_count());
  h.cd_start_bytes[0] = static_cast<uint8_t>(s_cd->ready() ? 1 : 0);
  CdromDebugSnapshot cd{};
  cdrom_debug_snapshot(&cd);
  h.read_pos_start = cd.fifo_pos;
  s_cd_history_active = 1;
}

void history_note_word(uint32_t word) {
  CdromDmaHistoryRecord &h = s_cd_open;
  if (h.first_count < 16) h.first_words[h.first_count++] = word;
  if (h.last_count < 16) {
    h.last_words[h.last_count++] = word;
  } else {
    std::memmove(h.last_words, h.last_words + 1, 15 * sizeof(uint32_t));
    h.last_words[15] = word;
  }
  ++h.words_moved;
}

void history_close(uint32_t end_address, uint8_t empty, uint8_t completed) {
  if (!s_cd_history_active) return;
  CdromDmaHistoryRecord &h = s_cd_open;
  CdromDebugSnapshot cd{};
  cdrom_debug_snapshot(&cd);
  h.lba = cd.last_lba;
  h.sector_size = cd.fifo_size > 0 ? cd.fifo_size : cd.last_size;
  h.read_pos_end = cd.fifo_pos;
  h.mode = cd.last_mode ? cd.last_mode : cd.mode;
  h.completed = completed;
  h.frame_end = static_cast<uint32_t>(s_frame_count);
  h.end_address = end_address;
  h.dicr_end = dicr_read_value(s.dicr);
  h.istat_end = i_stat;
  h.cd_end_word = static_cast<uint32_t>(s_cd->setloc_lba());
  h.cd_end_flag = static_cast<uint8_t>(s_cd->ready() ? 1 : 0);
  h.empty = empty;
  if (!s_cd_history) s_cd_history.reset(new CdromDmaHistoryRecord[kCdromDmaHistorySize]());
  s_cd_history[s_cd_history_seq % kCdromDmaHistorySize] = h;
  ++s_cd_history_seq;
  s_cd_history_active = 0;
}

// --- Helpers ---

uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3u; }

// Word count of a transfer (BS x BA in block mode; a CD-ROM BS of 0 means
// one sector).
uint32_t channel_words(int channel) {
  const Channel &c = s.ch[channel];
  uint32_t bs;
  if (channel == 3 && (c.bcr & 0xFFFFu) == 0) bs = s_cd->sector_word_count();
  else bs = block_size(c.bcr);
  if (sync_mode(c.chcr) != 1) return bs;
  uint32_t ba = c.bcr < 0x10000u ? 1u : (c.bcr >> 16);
  uint64_t w = uint64_t(bs) * ba;
  return w > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(w);
}

uint32_t step_address(uint32_t address, uint32_t chcr) { return ram_address((chcr & 2u) ? address - 4 : address + 4); }

bool channel_enabled(int channel) { return (s.dpcr >> (4 * channel + 3)) & 1u; }

bool in_overlay_exempt_region(uint32_t address) { return address >= 0x1C0000u && address < 0x200000u; }

void set_context(int channel, uint32_t madr) {
  g_dma_cur_ch = static_cast<uint32_t>(channel);
  g_dma_cur_madr = madr;
  g_dma_cur_bcr = s.ch[channel].bcr;
  g_dma_initiator_pc = s_ch_initiator_pc[channel];
}

void schedule_delayed_complete(int channel, uint32_t words, uint32_t cycles_per_word) {
  if (words == 0 || g_psx_render_pass_active) {
    complete_transfer(channel);
    return;
  }
  uint64_t cycles = uint64_t(words) * cycles_per_word;
  s.delayed[channel] = DelayedComplete{1, words, cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(cycles)};
  event_ring_record_aux(8, static_cast<uint32_t>(channel), s.ch[channel].chcr);
  request_service_now();
}

[[noreturn]] void halt_insane_length(int channel, uint32_t words) {
  char msg[160];
  const Channel &c = s.ch[channel];
  std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                channel, words, c.madr, c.bcr, c.chcr);
  psx_fatal_halt(msg);
}

// --- CD-ROM transfer ---

void finish_async_cdrom_transfer(uint32_t final_address) {
  AsyncRecord &r = s.cdrom;
  const uint32_t words = r.total - r.remaining;
  history_close(final_address, 0, 1);
  const uint32_t start = r.address;
  const uint64_t bytes64 = uint64_t(words) * 4;
  if (bytes64 != 0 && !(s.ch[3].chcr & 2u) && !in_overlay_exempt_region(start)) {
    const uint32_t room = start < g_psx_ram_size ? g_psx_ram_size - start : 0;
    const uint32_t bytes = bytes64 < room ? static_cast<uint32_t>(bytes64) : room;
    const int32_t lba = s_cd->setloc_lba();
    if (lba >= 0) cd_log_append(static_cast<uint32_t>(lba), start, bytes);
    uint8_t *ram = memory_get_ram_ptr();
    overlay_capture_on_dma(start, bytes, ram ? ram + start : nullptr);
  }
  s.ch[3].madr = final_address & 0xFFFFFFu;
  r = AsyncRecord{};
  s.delayed[3] = DelayedComplete{};
  complete_transfer(3);
}

void start_async_cdrom_transfer() {
  AsyncRecord &r = s.cdrom;
  if (r.active) return;
  const uint32_t words = channel_words(3);
  r = AsyncRecord{1, 1, words, words, 0, ram_address(s.ch[3].madr)};
  history_open(words);
  if (words == 0) {
    history_close(r.address, 1, 1);
    r = AsyncRecord{};
    complete_transfer(3);
    return;
  }
  request_service_now();
}

bool cdrom_progress_allowed() {
  const uint32_t chcr = s.ch[3].chcr;
  return s.cdrom.active && (chcr & kBusy) && !(chcr & 1u) && channel_enabled(3);
}

bool cdrom_machine_owns() { return (g_dsm_owned >> 3) & 1u; }

void advance_cdrom(uint32_t cycles) {
  AsyncRecord &r = s.cdrom;
  if (cdrom_machine_owns() || !cdrom_progress_allowed() || !s_cd->ready()) return;
  r.credit = uint64_t(r.credit) + cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : r.credit + cycles;
  if (r.remaining == r.total && !in_overlay_exempt_region(r.address)) {
    const uint64_t want = uint64_t(r.remaining) * 4;
    const uint32_t room = r.address < g_psx_ram_size ? g_psx_ram_size - r.address : 0;
    overlay_capture_before_dma(r.address, want < room ? static_cast<uint32_t>(want) : room);
  }
  uint32_t address = ram_address(s.ch[3].madr);
  set_context(3, address);
  uint32_t moved = 0;
  while (r.remaining && moved < r.credit && s_cd->ready()) {
    const uint32_t word = s_cd->read();
    psx_write_word(address, word);
    history_note_word(word);
    dirty_ram_mark_executable_range(address, 4);
    address = step_address(address, s.ch[3].chcr);
    g_dma_cur_madr = address;
    --r.remaining;
    ++moved;
  }
  r.credit -= moved;
  s.ch[3].madr = address;
  if (r.remaining == 0) finish_async_cdrom_transfer(address);
}

// --- MDEC channels ---

void advance_mdec_channel(int channel, uint32_t cycles) {
  AsyncRecord &r = s.mdec[channel];
  if (!r.active) return;
  Channel &c = s.ch[channel];
  if (!(c.chcr & kBusy) || !channel_enabled(channel)) return;
  const bool from_ram = (c.chcr & 1u) != 0;
  auto finish = [&](uint32_t words) {
    if (channel == 0) mdec_debug_dma_in_end(r.address, words);
    else mdec_debug_dma_out_end(r.address, words);
    r = AsyncRecord{};
    s.delayed[channel] = DelayedComplete{};
    complete_transfer(channel);
  };
  if ((channel == 0) != from_ram) {  // wrong direction: dropped, completes at once
    finish(r.total);
    return;
  }
  if (channel == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) return;
  r.credit = uint64_t(r.credit) + cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : r.credit + cycles;
  const uint32_t cost = channel == 0 ? 1 : 14;
  const uint32_t affordable = r.credit / cost;
  if (affordable < umin(r.remaining, 32)) return;
  uint32_t address = ram_address(c.madr);
  uint32_t moved = 0;
  set_context(channel, address);
  if (channel == 1) {
    while (moved < affordable && r.remaining && mdec_dma_read_ready()) {
      psx_write_word(address, mdec_dma_read_word());
      address = step_address(address, c.chcr);
      g_dma_cur_madr = address;
      --r.remaining;
      ++moved;
    }
  } else if (c.chcr & 2u) {
    while (moved < affordable && r.remaining && mdec_dma_write_ready()) {
      mdec_dma_write_word(psx_read_word(address));
      address = step_address(address, c.chcr);
      --r.remaining;
      ++moved;
    }
  } else {
    const uint8_t *ram = memory_get_ram_ptr();
    while (ram && moved < affordable && r.remaining && mdec_dma_write_ready() && address + 4 <= g_psx_ram_size) {
      uint32_t run = umin(umin(r.remaining, affordable - moved), (g_psx_ram_size - address) / 4);
      const uint32_t took = mdec_dma_write_words(reinterpret_cast<const uint32_t *>(ram + address), run);
      if (took == 0) break;
      address = ram_address(address + took * 4);
      r.remaining -= took;
      moved += took;
    }
  }
  if (moved == 0) return;
  r.credit -= moved * cost;
  c.madr = address;
  if (r.remaining == 0) finish(r.total);
}

// --- GPU block upload ---

void advance_gpu_block(uint32_t cycles) {
  AsyncRecord &r = s.gpu_block;
  Channel &c = s.ch[2];
  if (!r.active || !(s.dpcr & (1u << 11)) || !(c.chcr & kBusy) || !r.remaining) return;
  set_context(2, c.madr);
  for (uint32_t i = 0; i < cycles && r.remaining; ++i) {
    if (!gpu_queue_has_space()) break;
    const uint32_t address = c.madr & 0x1FFFFCu;
    g_dma_cur_madr = address;
    g_psx_devices->gpu_set_gp0_source(address);
    g_psx_devices->gpu_write_gp0(psx_read_word(address));
    c.madr = ((c.chcr & 2u) ? address - 4 : address + 4) & 0x1FFFFCu;
    --r.remaining;
  }
  if (r.remaining == 0) {
    r = AsyncRecord{};
    complete_transfer(2);
  }
}

void advance_walk(uint32_t cycles) {
  GpuLinkedListState &w = s.walker;
  if (!w.active || !(s.ch[2].chcr & kBusy) || !(s.dpcr & (1u << 11))) return;
  set_context(2, w.node_address);
  uint32_t left = cycles;
  while (left && w.active) {
    if (walker_emitting() && !gpu_queue_has_space()) break;
    const uint32_t step = umin(dma_gpu_ll_cycles_to_event(&w), left);
    dma_gpu_ll_advance(&w, step, &kGpuLinkedListOps, nullptr);
    left -= step;
  }
}

// --- Channel starts ---

void start_channel_rule(int channel) {
  Channel &c = s.ch[channel];
  const uint32_t start = ram_address(c.madr);
  const bool from_ram = (c.chcr & 1u) != 0;
  switch (channel) {
    case 0:
    case 1: {
      const uint32_t words = channel_words(channel);
      s.mdec[channel] = AsyncRecord{1, 0, words, words, 0, start};
      if (channel == 0) mdec_debug_dma_in_start(start);
      else mdec_debug_dma_out_start(start, words);
      s.mdec[channel].started = 1;
      request_service_now();
      return;
    }
    case 2:
      if ((c.chcr & 0x601u) == 0x401u) {
        start_async_gpu_linked_list();
        request_service_now();
        if (g_psx_render_pass_active && s.walker.active)
          dma_gpu_ll_advance(&s.walker, 0xFFFFFFFFu, &kGpuLinkedListOps, nullptr);
        hold_cpu_for_gpu_linked_list();
        return;
      }
      if (from_ram) {
        const uint32_t words = channel_words(2);
        s.gpu_block = AsyncRecord{1, 0, words, words, 0, 0};
        request_service_now();
        return;
      }
      {
        uint32_t moved = 0;
        uint32_t address = start;
        if (sync_mode(c.chcr) == 1) {
          const uint32_t total = (c.bcr & 0xFFFFu) * (c.bcr >> 16);
          for (; moved < total; ++moved) {
            psx_write_word(address, g_psx_devices->gpu_read_gpuread());
            address = step_address(address, c.chcr);
          }
        }
        c.madr = address;
        schedule_delayed_complete(2, moved, 1);
      }
      return;
    case 3:
      if (from_ram) {
        c.chcr &= ~(kBusy | kTrigger);
        return;
      }
      start_async_cdrom_transfer();
      return;
    case 4: {
      const uint32_t words = channel_words(4);
      uint32_t address = start;
      for (uint32_t i = 0; i < words; ++i) {
        if (from_ram) spu_dma_write(psx_read_word(address));
        else psx_write_word(address, spu_dma_read());
        address = step_address(address, c.chcr);
      }
      audio_trace_event(from_ram ? 8 : 11, words, start);
      c.madr = address;
      schedule_delayed_complete(4, words, 48);
      return;
    }
    case 5: {
      const uint32_t words = channel_words(5);
      uint32_t address = start;
      for (uint32_t i = 0; i < words; ++i) {
        if (from_ram) (void)psx_read_word(address);
        else psx_write_word(address, 0);
        address = step_address(address, c.chcr);
      }
      c.madr = address;
      complete_transfer(5);
      return;
    }
    case 6: {
      const uint32_t words = block_size(c.bcr);
      uint32_t address = c.madr & g_psx_ram_mask & 0x7FFFFFu;
      for (uint32_t i = 0; i < words; ++i) {
        const uint32_t value = (i + 1 == words) ? 0xFFFFFFu : ((address - 4) & 0xFFFFFCu);
        psx_write_word(address & 0x7FFFFCu, value);
        address = ram_address(address - 4);
      }
      complete_transfer(6);
      return;
    }
    default: {
      char msg[96];
      std::snprintf(msg, sizeof msg, "DMA ch%d: transfer triggered but not implemented (CHCR=0x%08X)", channel, c.chcr);
      psx_fatal_halt(msg);
    }
  }
}

void try_execute(int channel) {
  Channel &c = s.ch[channel];
  if (!(c.chcr & kBusy)) return;
  if (channel == 5 && profile_active()) return;
  if (!channel_enabled(channel)) return;
  // The ordering-table clear waits for its trigger; bit 24 stays set meanwhile.
  if (channel == 6 && !(c.chcr & kTrigger) && dsm_kick_machine(6) < 0) return;
  if (!profile_active()) c.chcr &= ~kTrigger;
  const uint32_t words = channel_words(channel);
  trace_channel('S', channel, words, s.dicr, i_stat);
  event_ring_record_aux(5, static_cast<uint32_t>(channel), c.chcr);
  event_ring_record_aux(9, static_cast<uint32_t>(channel + 1), words);
  if (!(channel == 2 && sync_mode(c.chcr) == 2) && words > 0x80000u) halt_insane_length(channel, words);
  s_ch_initiator_pc[channel] = g_debug_last_store_pc;
  g_dma_initiator_pc = g_debug_last_store_pc;
  ++g_dma_exec_depth;
  g_dma_cur_ch = static_cast<uint32_t>(channel);
  g_dma_cur_madr = c.madr;
  g_dma_cur_bcr = c.bcr;
  if (const int row = dsm_kick_machine(channel); row >= 0) dsm_start(row);
  else start_channel_rule(channel);
  --g_dma_exec_depth;
  g_dma_cur_ch = 0xFFFFFFFFu;
}

void cancel_async_transfer(int channel) {
  if (channel <= 1) s.mdec[channel] = AsyncRecord{};
  if (channel == 2) {
    s.gpu_block = AsyncRecord{};
    if (s.walker.active) cancel_gpu_linked_list_walk();
  }
  if (channel == 3) {
    history_close(s.ch[3].madr, 0, 0);
    s.cdrom = AsyncRecord{};
  }
  s.delayed[channel] = DelayedComplete{};
}

int running_machine(int channel) {
  if (channel == 2) return g_dsm[1].running ? 1 : (g_dsm[2].running ? 2 : -1);
  const int row = dsm_kick_machine(channel);
  return row >= 0 && g_dsm[row].running ? row : -1;
}

// CHCR writes while a machine exists: masked values, stop flushes of running
// machines and starts handed to the machines. False when the standard rules
// should take the (masked) value.
bool machine_chcr(int channel, uint32_t *value, uint32_t *mask) {
  Channel &c = s.ch[channel];
  const uint32_t old = c.chcr;
  uint32_t merged = (*value & *mask) | (old & ~*mask);
  merged = channel == 6 ? otc_chcr(merged) : (merged & 0x71770703u);
  if (channel == 5) {
    c.chcr = merged;
    return true;
  }
  if (const int row = running_machine(channel); row >= 0) {
    c.chcr = merged;
    if ((old & kBusy) && !(merged & kBusy)) dsm_stop_request(row);
    return true;
  }
  if (channel == 6) {
    c.chcr = merged;
    if ((old & kBusy) && !(merged & kBusy)) s.delayed[6] = DelayedComplete{};
    // A start, or the trigger of a start that was waiting for it.
    if ((merged & kBusy) && (!(old & kBusy) || ((merged & kTrigger) && !(old & kTrigger)))) try_execute(6);
    return true;
  }
  c.chcr = merged;
  const bool starts = !(old & kBusy) && (merged & kBusy) && dsm_kick_machine(channel) >= 0;
  c.chcr = old;
  if (starts) {
    c.chcr = merged;
    try_execute(channel);
    return true;
  }
  *value = merged;
  *mask = 0xFFFFFFFFu;
  return false;
}

void write_chcr(int channel, uint32_t value, uint32_t mask) {
  if (profile_active() && machine_chcr(channel, &value, &mask)) return;
  Channel &c = s.ch[channel];
  uint32_t merged = (value & mask) | (c.chcr & ~mask);
  if (channel == 6) merged = otc_chcr(merged);
  const bool top = (mask & 0xFF000000u) == 0xFF000000u;
  if (channel == 2 && s.walker.active) {
    if (top && !(c.chcr & kBusy) && !(value & kBusy)) {
      c.chcr = merged;
      return;
    }
    if (top && (s.dpcr & (1u << 11)) && !(value & kBusy) && walker_emitting()) {
      if (hold_for_node_then_stop(merged)) return;
    }
    if ((value & mask & kBusy) && !(c.chcr & kBusy) &&
        (sync_mode(merged) != 2 || (c.madr & 0xFFFFFFu) != (s.walker.node_address & 0xFFFFFFu)))
      cancel_gpu_linked_list_walk();
  }
  c.chcr = merged;
  if (top && !(value & kBusy)) {
    cancel_async_transfer(channel);
    return;
  }
  if (!top) return;
  if (c.chcr & kBusy) try_execute(channel);
}

void write_dicr(uint32_t value, uint32_t mask) {
  const uint32_t old = s.dicr;
  const uint32_t istat_before = i_stat;
  if (profile_active()) value &= ~0x40u;
  const uint32_t w = value & mask & 0x00FF807Fu;
  const uint32_t merged = (old & ~(mask & 0x00FF807Fu)) | w;
  const uint32_t next = merged & (~(value & mask) | 0x80FFFFFFu) & 0x7FFFFFFFu;
  s.dicr = next;
  if (!master_flag(old) && ((w & 0x8000u) || ((merged & (1u << 23)) && (next & 0x7F000000u))))
    psx_irq_raise(PSX_IRQ_DMA, (next >> 24) & 0x7Fu);
  DmaTraceRecord *r = trace_slot();
  r->kind = 'W';
  r->channel = 0xFFFFFFFFu;
  r->reg_address = 0x1F8010F4u;
  r->reg_value = value;
  r->reg_mask = mask;
  r->dicr_before = dicr_read_value(old);
  r->dicr_after = dicr_read_value(s.dicr);
  r->istat_before = istat_before;
  r->istat_after = i_stat;
}

// Which deadline candidates a DICR enable bit belongs to (0xFF: ignore the
// enable bits).
bool deliverable(uint32_t enable_bit, bool only_deliverable) {
  if (!only_deliverable) return true;
  return (s.dicr & (1u << enable_bit)) && (s.dicr & (1u << 23));
}

// The distances below are counted from device time `base`.
uint32_t cycles_to_next_edge(uint64_t base) { return 128u - static_cast<uint32_t>(base & 127u); }

uint32_t gpu_block_event(uint64_t base) {
  if (!s.gpu_block.active || !(s.dpcr & (1u << 11))) return kNone;
  return gpu_queue_has_space_at(base) ? 1 : gpu_queue_cycles_to_event_from(base);
}

uint32_t irq_deadline(uint32_t i_mask_value, bool only_deliverable, uint64_t base) {
  if (!(i_mask_value & 0x08u)) return kNone;
  uint32_t m = kNone;
  if (deliverable(18, only_deliverable)) {
    m = umin(m, gpu_block_event(base));
    m = umin(m, dma_gpu_ll_cycles_to_event(&s.walker));
  }
  const AsyncRecord *recs[3] = {&s.mdec[0], &s.mdec[1], &s.cdrom};
  const uint32_t bits[3] = {16, 17, 19};
  for (int i = 0; i < 3; ++i) {
    const AsyncRecord &r = *recs[i];
    if (!r.active || !r.remaining || !deliverable(bits[i], only_deliverable)) continue;
    m = umin(m, r.remaining > r.credit ? r.remaining - r.credit : 0);
  }
  for (int n = 0; n < 7; ++n)
    if (s.delayed[n].active && deliverable(16 + n, only_deliverable)) m = umin(m, s.delayed[n].cycles_left);
  // A running machine may complete its channel at the next 128-cycle edge.
  const uint32_t running = dma_source_transfer_active_mask();
  for (int n = 0; n < 7 && running; ++n)
    if (((running >> n) & 1u) && (s.dicr & (1u << (16 + n))) && (s.dicr & (1u << 23)))
      m = umin(m, cycles_to_next_edge(base));
  return m;
}

}  // namespace

namespace dma_detail {

void complete_transfer(int channel) {
  Channel &c = s.ch[channel];
  const uint32_t old = s.dicr;
  const uint32_t istat_before = i_stat;
  c.chcr &= ~(kBusy | kTrigger);
  // Block mode counts its blocks down to none; the block size stays.
  if (sync_mode(c.chcr) == 1) c.bcr &= 0xFFFFu;
  const bool enabled = (s.dicr >> (16 + channel)) & 1u;
  const bool flag = profile_active() ? enabled : (enabled && (s.dicr & (1u << 23)));
  if (flag) {
    s.dicr |= 1u << (24 + channel);
    if (!master_flag(old) && master_flag(s.dicr)) psx_irq_raise(PSX_IRQ_DMA, (s.dicr >> 24) & 0x7Fu);
  }
  trace_channel('C', channel, 0, old, istat_before);
  event_ring_record_aux(6, static_cast<uint32_t>(channel), c.chcr);
  event_ring_record_aux(10, static_cast<uint32_t>(channel + 1), c.chcr);
}

void cdrom_machine_open() { start_async_cdrom_transfer(); }

void cdrom_machine_word(uint32_t address) {
  const uint32_t word = s_cd->read_padded ? s_cd->read_padded() : s_cd->read();
  psx_write_word(address, word);
  history_note_word(word);
  dirty_ram_mark_executable_range(address, 4);
}

void cdrom_machine_finish(uint32_t final_address) {
  if (!s.cdrom.active) {
    complete_transfer(3);
    return;
  }
  finish_async_cdrom_transfer(final_address);
}

void cdrom_machine_cancel() {
  history_close(s.ch[3].madr, 0, 0);
  s.cdrom = AsyncRecord{};
  s.delayed[3] = DelayedComplete{};
}

}  // namespace dma_detail

extern "C" {

void dma_init(void) {
  struct Var {
    const char *name;
    const char *models[3];
    const char *message;
  };
  const Var vars[3] = {
      {"PSX_GPU_DMA_MODEL",
       {"octoshock-2.2.2-vram-upload", "octoshock-2.2.2-bounded-linked-list", "octoshock-2.2.2-bounded-quad"},
       "invalid source GPU model or missing route"},
      {"PSX_CD_DMA_MODEL", {"octoshock-2.2.2", nullptr, nullptr}, "invalid source CD model or missing route"},
      {"PSX_INPUT_ROUTE_DMA_MODEL",
       {"octoshock-2.2.2-otc", nullptr, nullptr},
       "invalid source OTC model or missing route"},
  };
  const char *route = std::getenv("PSX_INPUT_ROUTE_FILE");
  uint32_t rows = 0;
  uint32_t gpu_profile = 0;
  for (const Var &v : vars) {
    const char *value = std::getenv(v.name);
    if (!value || !value[0]) continue;
    int known = -1;
    for (int i = 0; i < 3; ++i)
      if (v.models[i] && std::strcmp(value, v.models[i]) == 0) known = i;
    if (known < 0 || !route) {
      char line[160];
      std::snprintf(line, sizeof line, "[dma-model] %s\n", v.message);
      psx_refuse_exit(2, line);
    }
    if (&v == &vars[0]) {
      // Block upload and SPU machines; the bounded profiles add the
      // linked-list machine.
      gpu_profile = uint32_t(known) + 1;
      rows |= (1u << 1) | (1u << 4) | (known > 0 ? 1u << 2 : 0u);
    } else if (&v == &vars[1]) {
      rows |= 1u << 3;
    } else {
      rows |= 1u;
    }
  }
  // The MDEC comparison decoder is chosen by mdec_init, after this; its
  // variable already decides the DPCR reset value (mdec_init refuses a bad
  // name).
  const char *mdec_model = std::getenv("PSX_MDEC_SOURCE_MODEL");
  const bool any_profile = rows != 0 || (mdec_model && mdec_model[0]);
  s = DmaState{};
  std::memset(s_ch_initiator_pc, 0, sizeof s_ch_initiator_pc);
  s.dpcr = 0x07654321u;
  s.dicr = 0;
  s_mdec_decoder_profile = 0;
  dma_debug_clear_trace();
  dma_debug_clear_cdrom_history();
  g_dma_exec_depth = 0;
  g_dma_cur_ch = 0xFFFFFFFFu;
  g_dma_cur_madr = g_dma_cur_bcr = g_dma_initiator_pc = 0;
  g_dma_cpu_read_wait = 0;
  dsm_reset(rows);
  g_dsm_gpu_profile = gpu_profile;
  if (any_profile) s.dpcr = 0;
}

uint32_t dma_read(uint32_t address) {
  address &= ~3u;
  if (address >= 0x1F801080u && address < 0x1F8010F0u) {
    const int n = static_cast<int>((address - 0x1F801080u) >> 4);
    switch (address & 0xFu) {
      case 0x0: return s.ch[n].madr;
      case 0x4: return s.ch[n].bcr;
      case 0x8:
        if (n == 2) note_chcr2_read();
        return s.ch[n].chcr;
      default: return profile_active() ? s.ch[n].chcr : 0;
    }
  }
  if (address == 0x1F8010F0u) return s.dpcr;
  if (address == 0x1F8010F4u) return dicr_read_value(s.dicr);
  ++g_io_openbus_reads;
  return 0;
}

int dma_read_quiet_for(uint32_t, uint64_t) {
  // The plain channels move words and change their registers only at their
  // events (a running CD-ROM or GPU block channel has one every cycle); the
  // service-model machines move on edges of their own.
  return profile_active() || dma_source_transfer_active() ? 0 : 1;
}

void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

static void dma_write_register(uint32_t address, uint32_t value, uint32_t mask);

void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
  if (profile_active() && !g_dsm_write_serviced) {
    // Machines catch up with the guest clock before the write lands.
    g_dsm_write_serviced = 1;
    if (dsm_gpu_service_model_on()) {
      source_gpu_runtime_dma_write();
    } else {
      dsm_service_edges(psx_cycle_count);
      dsm_serve_remainder(psx_cycle_count);
    }
    dma_write_register(address, value, mask);
    dsm_eval_halt_stall();
    g_dsm_write_serviced = 0;
    return;
  }
  dma_write_register(address, value, mask);
}

static void dma_write_register(uint32_t address, uint32_t value, uint32_t mask) {
  address &= ~3u;
  if (address >= 0x1F801080u && address < 0x1F8010F0u) {
    const int n = static_cast<int>((address - 0x1F801080u) >> 4);
    Channel &c = s.ch[n];
    switch (address & 0xFu) {
      case 0x0: c.madr = ((value & mask) | (c.madr & ~mask)) & 0xFFFFFFu; return;
      case 0x4: c.bcr = (value & mask) | (c.bcr & ~mask); return;
      case 0x8: write_chcr(n, value, mask); return;
      default:
        if (profile_active()) write_chcr(n, value, mask);
        return;
    }
  }
  if (address == 0x1F8010F0u) {
    s.dpcr = (value & mask) | (s.dpcr & ~mask);
    return;
  }
  if (address == 0x1F8010F4u) {
    write_dicr(value, mask);
    return;
  }
  ++g_io_openbus_writes;
}

void dma_advance(uint32_t cycles) {
  if (cycles == 0) return;
  ++g_dma_exec_depth;
  if (profile_active() && !dsm_gpu_service_model_on()) dsm_service_edges(psx_cycle_count);
  advance_mdec_channel(0, cycles);
  advance_mdec_channel(1, cycles);
  advance_walk(cycles);
  advance_gpu_block(cycles);
  advance_cdrom(cycles);
  for (int n = 0; n < 7; ++n) {
    DelayedComplete &d = s.delayed[n];
    if (!d.active) continue;
    if (d.cycles_left <= cycles) {
      d = DelayedComplete{};
      complete_transfer(n);
    } else {
      d.cycles_left -= cycles;
    }
  }
  --g_dma_exec_depth;
  g_dma_cur_ch = 0xFFFFFFFFu;
}

uint32_t dma_cycles_to_irq(uint32_t i_mask_value) { return irq_deadline(i_mask_value, false, psx_get_cycle_count()); }

uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask_value) {
  return irq_deadline(i_mask_value, true, psx_get_cycle_count());
}

uint32_t dma_cycles_to_internal_event(void) { return dma_cycles_to_internal_event_from(psx_get_cycle_count()); }

uint32_t dma_cycles_to_irq_from(uint32_t i_mask_value, uint64_t base) { return irq_deadline(i_mask_value, false, base); }

uint32_t dma_cycles_to_deliverable_irq_from(uint32_t i_mask_value, uint64_t base) {
  return irq_deadline(i_mask_value, true, base);
}

uint32_t dma_cycles_to_internal_event_from(uint64_t base) {
  uint32_t m = gpu_block_event(base);
  for (int ch = 0; ch < 2; ++ch) {
    const AsyncRecord &r = s.mdec[ch];
    const Channel &c = s.ch[ch];
    if (!r.active || !r.remaining || !(c.chcr & kBusy) || !channel_enabled(ch)) continue;
    if ((ch == 0) != ((c.chcr & 1u) != 0)) return 1;
    if (ch == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) continue;
    const uint32_t need = (ch == 0 ? 1 : 14) * umin(r.remaining, 32);
    m = umin(m, need > r.credit ? need - r.credit : 1);
  }
  if (s.cdrom.active && !cdrom_machine_owns() && channel_enabled(3) && (s.ch[3].chcr & kBusy)) {
    if (s.ch[3].chcr & 1u) return 1;
    if (s_cd->ready()) m = umin(m, 1);
  }
  if (s.walker.active && (s.ch[2].chcr & kBusy) && (s.dpcr & (1u << 11))) {
    if (walker_emitting() && !gpu_queue_has_space_at(base)) m = umin(m, gpu_queue_cycles_to_event_from(base));
    else m = umin(m, dma_gpu_ll_cycles_to_event(&s.walker));
  }
  for (int n = 0; n < 7; ++n)
    if (s.delayed[n].active) m = umin(m, s.delayed[n].cycles_left);
  if (mdec_source_active() || dma_source_transfer_active()) m = umin(m, cycles_to_next_edge(base));
  return m;
}

int dma_cdrom_transfer_active(void) {
  return (s.cdrom.active && (s.ch[3].chcr & kBusy) && !(s.ch[3].chcr & 1u) && (s.dpcr & (1u << 15))) ? 1 : 0;
}

uint32_t dma_get_dicr(void) { return dicr_read_value(s.dicr); }
uint32_t dma_get_dpcr(void) { return s.dpcr; }

uint32_t dma_channels_busy_mask(void) {
  uint32_t m = 0;
  for (int n = 0; n < 7; ++n)
    if (s.ch[n].chcr & kBusy) m |= 1u << n;
  return m;
}

int dma_gpu_linked_list_active(void) { return s.walker.active ? 1 : 0; }

int dma_host_cdrom_write(uint32_t address, const void *data, uint32_t length, int32_t lba) {
  if ((address & 3u) || (length & 3u) || (!data && length)) return 0;
  const uint32_t position = ram_address(address);
  if (position >= g_psx_ram_size || g_psx_ram_size - position < length) return 0;
  if (length == 0) return 1;
  ++g_dma_exec_depth;
  const uint32_t saved_ch = g_dma_cur_ch, saved_madr = g_dma_cur_madr, saved_bcr = g_dma_cur_bcr;
  g_dma_cur_ch = 3;
  g_dma_cur_bcr = length / 4;
  const bool exempt = in_overlay_exempt_region(position);
  if (!exempt) overlay_capture_before_dma(position, length);
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (uint32_t i = 0; i < length; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    g_dma_cur_madr = position + i;
    psx_write_word(position + i, word);
  }
  dirty_ram_mark_executable_range(position, length);
  if (!exempt) {
    if (lba >= 0) cd_log_append(static_cast<uint32_t>(lba), position, length);
    uint8_t *ram = memory_get_ram_ptr();
    overlay_capture_on_dma(position, length, ram ? ram + position : nullptr);
  }
  g_dma_cur_ch = saved_ch;
  g_dma_cur_madr = saved_madr;
  g_dma_cur_bcr = saved_bcr;
  --g_dma_exec_depth;
  return 1;
}

const DmaCdromPort *dma_set_cdrom_port(const DmaCdromPort *port) {
  const DmaCdromPort *old = s_cd;
  s_cd = port ? port : &kCdromController;
  return old;
}

uint32_t cd_dma_log_get_total(void) { return s_cd_log_total; }

void cd_dma_log_get_entry(uint32_t index, uint32_t *lba, uint32_t *address, uint32_t *bytes) {
  const uint32_t first = s_cd_log_total > kCdLogSize ? s_cd_log_total - kCdLogSize : 0;
  if (index < first || index >= s_cd_log_total || !s_cd_log) {
    if (lba) *lba = 0xFFFFFFFFu;
    return;
  }
  const CdLogEntry &e = s_cd_log[index & 0xFFFFu];
  if (lba) *lba = e.lba;
  if (address) *address = e.address;
  if (bytes) *bytes = e.bytes;
}

void dma_debug_get_state(DmaDebugState *out) {
  if (!out) return;
  *out = DmaDebugState{};
  out->dpcr = s.dpcr;
  out->dicr = dicr_read_value(s.dicr);
  for (int n = 0; n < 7; ++n) {
    DmaDebugChannel &d = out->ch[n];
    d.madr = s.ch[n].madr;
    d.bcr = s.ch[n].bcr;
    d.chcr = s.ch[n].chcr;
    const AsyncRecord *r = nullptr;
    if (n <= 1) r = &s.mdec[n];
    if (n == 2) r = &s.gpu_block;
    if (n == 3) r = &s.cdrom;
    if (n == 2 && s.walker.active) {
      d.pending = 1;
      d.remaining = s.walker.stage == 3 ? s.walker.payload_count - s.walker.payload_done : 0;
      d.credit_or_cycles = s.walker.wait;
    } else if (r && r->active) {
      d.pending = 1;
      d.remaining = r->remaining;
      d.credit_or_cycles = r->credit;
    } else if (s.delayed[n].active) {
      d.pending = 1;
      d.remaining = s.delayed[n].words;
      d.credit_or_cycles = s.delayed[n].cycles_left;
    }
  }
}

uint64_t dma_debug_get_trace(const DmaTraceRecord **ring) {
  if (ring) {
    if (!s_trace) s_trace.reset(new DmaTraceRecord[kDmaTraceSize]());
    *ring = s_trace.get();
  }
  return s_trace_seq;
}

void dma_debug_clear_trace(void) {
  if (s_trace) std::memset(static_cast<void *>(s_trace.get()), 0, sizeof(DmaTraceRecord) * kDmaTraceSize);
  s_trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryRecord **ring) {
  if (ring) {
    if (!s_cd_history) s_cd_history.reset(new CdromDmaHistoryRecord[kCdromDmaHistorySize]());
    *ring = s_cd_history.get();
  }
  return s_cd_history_seq;
}

void dma_debug_clear_cdrom_history(void) {
  if (s_cd_history)
    std::memset(static_cast<void *>(s_cd_history.get()), 0, sizeof(CdromDmaHistoryRecord) * kCdromDmaHistorySize);
  s_cd_open = CdromDmaHistoryRecord{};
  s_cd_history_seq = 0;
  s_cd_history_active = 0;
}

}  // extern "C"
