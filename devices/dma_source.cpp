// Cycle-faithful DMA machines of the comparison profiles: a channel owned by
// a machine moves its words only as fast as a per-word cost allows, the cost
// being granted at every 128-cycle edge of guest time. Burst transfers halt
// the CPU; a block upload to the GPU makes CPU reads wait. Rows: 0 otc,
// 1 upload, 2 ll, 3 cd, 4 spu, 5 mdec_in, 6 mdec_out. Emulation thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/trace_hooks.h"
#include "devices/dma.h"
#include "devices/dma_internal.h"
#include "devices/mdec.h"
#include "devices/source_gpu_runtime.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"

using namespace dma_detail;

namespace dma_detail {

DsmMachine g_dsm[kDsmRows] = {};
uint32_t g_dsm_owned = 0;
uint32_t g_dsm_wait_live = 0;
uint64_t g_dsm_mdec_clock = 0;
uint8_t g_dsm_write_serviced = 0;
uint32_t g_dsm_gpu_profile = 0;

}  // namespace dma_detail

namespace {

constexpr int kChannelOfRow[kDsmRows] = {6, 2, 2, 3, 4, 0, 1};
constexpr const char *kRowNames[kDsmRows] = {"otc", "upload", "ll", "cd", "spu", "mdec_in", "mdec_out"};
constexpr int32_t kCreditCap = 0x40000000;
constexpr int32_t kStartCredit = 64;
constexpr int32_t kFlushBudget = 2048;

[[noreturn]] void dma_model_stop(const char *why) {
  char line[160];
  std::snprintf(line, sizeof line, "[dma-model] %s\n", why);
  psx_refuse_exit(2, line);
  std::abort();
}

uint32_t channel_sync_mode(int ch) { return (s.ch[ch].chcr >> 9) & 3u; }
bool from_ram(int ch) { return (s.ch[ch].chcr & 1u) != 0; }

bool device_ready(int row) {
  const int ch = kChannelOfRow[row];
  if (ch == 6) return (s.ch[6].chcr & kTrigger) != 0;
  if (ch == 0) return mdec_dma_write_ready() != 0;
  if (ch == 1) return mdec_dma_read_ready() != 0;
  if (ch == 2) {
    if (!from_ram(2)) return true;
    const int answer = gpu_dma_source_ll_ready();
    if (answer < 0 && row == 2) dma_model_stop("source GPU linked list: GPU state outside the profile");
    return answer > 0;
  }
  return true;
}

// A machine that no longer runs: nothing left, no credit, no flags.
void idle_machine(DsmMachine &m) {
  m.words_left = 0;
  m.credit = 0;
  m.running = m.halts_cpu = m.stage = m.held = 0;
}

// Stops the machine after a cursor with bit 23: no completion, DICR bit 15.
void abort_machine(int row) {
  const int ch = kChannelOfRow[row];
  idle_machine(g_dsm[row]);
  if (row == 3) cdrom_machine_cancel();
  s.ch[ch].chcr &= ~(kBusy | kTrigger);
  const uint32_t old = s.dicr;
  s.dicr |= 0x8000u;
  if (!master_flag(old)) psx_irq_raise(PSX_IRQ_DMA, (s.dicr >> 24) & 0x7Fu);
}

void finish_machine(int row) {
  const uint32_t cursor = g_dsm[row].cursor;
  idle_machine(g_dsm[row]);
  if (row == 3 && !from_ram(3)) {
    // The CD-ROM transfer record ends at the cursor; MADR keeps its value.
    const uint32_t madr = s.ch[3].madr;
    cdrom_machine_finish(cursor);
    s.ch[3].madr = madr;
    return;
  }
  complete_transfer(kChannelOfRow[row]);
}

int32_t word_cost(int ch) {
  const bool chopping = (s.ch[ch].chcr & 0x100u) != 0;
  switch (ch) {
    case 6: return 1;
    case 4: return 48;
    case 3: return from_ram(3) ? 1 : 9;
    default: return chopping ? 8 : 1;
  }
}

// Moves one word of a block row; false when the transfer aborted.
bool block_word(int row) {
  DsmMachine &m = g_dsm[row];
  const int ch = kChannelOfRow[row];
  Channel &c = s.ch[ch];
  const bool live = channel_sync_mode(ch) == 0 && (c.chcr & 0x700u) == 0x100u;
  if (live) {
    m.cursor = c.madr & 0xFFFFFFu;
    m.words_left = c.bcr & 0xFFFFu;
  }
  if (m.cursor & 0x800000u) {
    abort_machine(row);
    return false;
  }
  const uint32_t address = ram_address(m.cursor);
  const bool out = from_ram(ch);
  if (ch == 0) {
    if (out) mdec_dma_write_word(psx_read_word(address));
    else psx_write_word(address, 0);
  } else if (ch == 1) {
    if (out) {
      (void)psx_read_word(address);
    } else {
      int32_t offset = 0;
      const uint32_t word = mdec_source_dma_read(&offset);
      psx_write_word(ram_address(m.cursor + 4u * uint32_t(offset)), word);
    }
  } else if (ch == 3) {
    if (out) (void)psx_read_word(address);
    else cdrom_machine_word(address);
  } else if (ch == 2) {
    if (out) {
      g_psx_devices->gpu_set_gp0_source(address);
      g_psx_devices->gpu_write_gp0(psx_read_word(address));
    } else {
      psx_write_word(address, g_psx_devices->gpu_read_gpuread());
    }
  } else if (ch == 4) {
    if (out) spu_dma_write(psx_read_word(address));
    else psx_write_word(address, spu_dma_read());
  }
  m.cursor = (m.cursor + ((c.chcr & 2u) ? 0xFFFFFFFCu : 4u)) & 0xFFFFFFu;
  m.words_left -= 1;
  m.blk_pos += 1;
  m.credit -= word_cost(ch);
  if (live) {
    c.madr = (c.madr & ~0xFFFFFFu) | m.cursor;
    c.bcr = (c.bcr & 0xFFFF0000u) | (m.words_left & 0xFFFFu);
  }
  if (row == 3) s.cdrom.remaining = m.words_left;
  return true;
}

// After the last word of a block; true when the whole transfer is done.
bool block_ended(int row) {
  DsmMachine &m = g_dsm[row];
  Channel &c = s.ch[kChannelOfRow[row]];
  if (channel_sync_mode(kChannelOfRow[row]) != 1) return true;
  c.madr = m.cursor;
  m.stage = 0;
  return c.bcr <= 0xFFFFu;
}

void steps_block(int row) {
  DsmMachine &m = g_dsm[row];
  const int ch = kChannelOfRow[row];
  Channel &c = s.ch[ch];
  while (m.running && m.credit > 0) {
    if (m.stage == 0) {
      if (!device_ready(row)) {
        m.held = 1;
        return;
      }
      m.stage = 1;
      m.held = 0;
      m.blk_pos = 0;
      m.node_count += 1;
      m.blk_words = m.words_left = block_size(c.bcr);
      m.cursor = c.madr & 0xFFFFFFu;
      if (channel_sync_mode(ch) == 1) {
        c.bcr -= 0x10000u;
        m.link = m.cursor;
        if (row == 1 || row == 2) m.credit -= 7;
      }
      continue;
    }
    if (!block_word(row)) return;
    if (m.words_left == 0 && block_ended(row)) {
      finish_machine(row);
      return;
    }
  }
}

void steps_otc(DsmMachine &m) {
  Channel &c = s.ch[6];
  while (m.running && m.credit > 0) {
    if (m.stage == 0) {
      if (!(c.chcr & kTrigger)) {
        m.held = 1;
        return;
      }
      m.stage = 1;
      m.held = 0;
      m.node_count += 1;
      m.words_left = m.blk_words = block_size(c.bcr);
      m.cursor = c.madr & 0xFFFFFFu;
      continue;
    }
    if (m.cursor & 0x800000u) {
      abort_machine(0);
      return;
    }
    const uint32_t value = m.words_left == 1 ? 0xFFFFFFu : ((m.cursor - 4) & 0x1FFFFFu);
    psx_write_word(ram_address(m.cursor), value);
    m.cursor = (m.cursor - 4) & 0xFFFFFFu;
    m.words_left -= 1;
    m.credit -= 1;
    if (m.words_left == 0) {
      finish_machine(0);
      return;
    }
  }
}

bool gp0_word_allowed(uint32_t word) {
  const uint32_t top = word >> 24;
  return top == 0x00 || top == 0x01 || (top >= 0xE1 && top <= 0xE6);
}

// One linked-list word inside a node; false when the walk aborted.
bool ll_word(DsmMachine &m, bool check) {
  if (m.cursor & 0x800000u) {
    abort_machine(2);
    return false;
  }
  const uint32_t address = ram_address(m.cursor);
  const uint32_t word = psx_read_word(address);
  if (check && !gp0_word_allowed(word)) dma_model_stop("source GPU linked list: command outside the bounded profile");
  g_psx_devices->gpu_set_gp0_source(address);
  g_psx_devices->gpu_write_gp0(word);
  m.cursor = (m.cursor + 4) & 0xFFFFFFu;
  m.words_left -= 1;
  m.credit -= 1;
  return true;
}

void steps_ll(DsmMachine &m) {
  Channel &c = s.ch[2];
  while (m.running && m.credit > 0) {
    if (m.stage == 0) {
      if (!device_ready(2)) {
        m.held = 1;
        return;
      }
      m.held = 0;
      if (c.madr & 0x800000u) {
        abort_machine(2);
        return;
      }
      const uint32_t header_address = c.madr & 0x1FFFFCu;
      const uint32_t header = psx_read_word(ram_address(header_address));
      c.madr = header & 0xFFFFFFu;
      const uint32_t n = header >> 24;
      gpu_set_gp0_linked_list_node(header_address, n);
      m.cursor = (header_address + 4) & 0xFFFFFFu;
      m.words_left = n;
      m.node_count += 1;
      m.credit -= n == 0 ? 10 : 15;
      m.stage = 1;
    } else if (m.words_left > 0) {
      if (!ll_word(m, !dsm_gpu_service_model_on())) return;
    }
    if (m.stage == 1 && m.words_left == 0) {
      m.stage = 0;
      if (c.madr & 0x800000u) {  // any link with bit 23 ends the chain
        finish_machine(2);
        return;
      }
    }
  }
}

void take_steps(int row) {
  if (row == 0) steps_otc(g_dsm[0]);
  else if (row == 2) steps_ll(g_dsm[2]);
  else steps_block(row);
}

bool machine_exists(int row) {
  if (row >= 5) return mdec_source_active() != 0;
  return (g_dsm_owned >> row) & 1u;
}

// Brings the MDEC comparison decoder to cycle c: 128-cycle steps, then the
// rest of a long gap at once.
void advance_mdec_decoder(uint64_t c) {
  if (!mdec_source_active()) {
    if (g_dsm_mdec_clock < c) g_dsm_mdec_clock = c;
    return;
  }
  for (int n = 0; n < 4096 && g_dsm_mdec_clock < c; ++n) {
    const uint64_t step = c - g_dsm_mdec_clock < 128 ? c - g_dsm_mdec_clock : 128;
    g_dsm_mdec_clock += step;
    mdec_source_advance(uint32_t(step));
  }
  if (g_dsm_mdec_clock < c) {
    const uint64_t rest = c - g_dsm_mdec_clock;
    g_dsm_mdec_clock = c;
    mdec_source_advance(rest < 0x7FFFFFFFu ? uint32_t(rest) : 0x7FFFFFFFu);
  }
}

void serve_at(uint64_t c) {
  advance_mdec_decoder(c);
  static constexpr int kOrder[kDsmRows] = {5, 6, 1, 2, 3, 4, 0};
  for (int row : kOrder) {
    DsmMachine &m = g_dsm[row];
    if (m.served_until < c) {
      if (m.running) {
        const uint64_t gap = c - m.served_until;
        const int64_t grant = gap < uint64_t(kCreditCap) ? int64_t(gap) : kCreditCap;
        const int64_t sum = int64_t(m.credit) + grant;
        m.credit = int32_t(sum < kCreditCap ? sum : kCreditCap);
      }
      m.served_until = c;
    }
    if (m.running) {
      take_steps(row);
      if (m.running && m.credit > 0) m.credit = 0;
    }
  }
  dsm_eval_halt_stall();
}

uint64_t latest_served() {
  uint64_t latest = 0;
  for (const DsmMachine &m : g_dsm) latest = m.served_until > latest ? m.served_until : latest;
  return latest;
}

bool any_running() {
  for (const DsmMachine &m : g_dsm)
    if (m.running) return true;
  return false;
}

}  // namespace

namespace dma_detail {

bool dsm_gpu_service_model_on() { return source_gpu_runtime_active() != 0; }

void dsm_reset(uint32_t owned_rows) {
  std::memset(g_dsm, 0, sizeof g_dsm);
  g_dsm_owned = owned_rows & 0x1Fu;
  for (DsmMachine &m : g_dsm) m.served_until = psx_cycle_count;
  g_dsm_mdec_clock = psx_cycle_count;
  g_dsm_wait_live = 0;
  g_dma_cpu_read_wait = 0;
  g_dsm_write_serviced = 0;
}

int dsm_kick_machine(int channel) {
  int row = -1;
  switch (channel) {
    case 6: row = 0; break;
    case 2: row = channel_sync_mode(2) == 2 ? 2 : 1; break;
    case 3: row = 3; break;
    case 4: row = 4; break;
    case 0: row = 5; break;
    case 1: row = 6; break;
    default: return -1;
  }
  return machine_exists(row) ? row : -1;
}

void dsm_eval_halt_stall() {
  bool halted = false;
  for (int row = 0; row < kDsmRows; ++row) {
    DsmMachine &m = g_dsm[row];
    const int ch = kChannelOfRow[row];
    m.halts_cpu = row != 2 && m.running && m.stage && m.words_left != 0 && (s.ch[ch].chcr & 0x700u) == 0;
    halted = halted || m.halts_cpu;
  }
  g_dsm_wait_live = 0;
  const Channel &c2 = s.ch[2];
  if ((c2.chcr & 0x700u) == 0x200u && g_dsm[1].running && !halted) {
    const uint32_t bs = c2.bcr & 0xFFFFu;
    uint32_t wait = bs ? (bs - 1 < 200 ? bs - 1 : 200) : 0;
    if (from_ram(2) && gpu_dma_source_ll_ready() <= 0) wait = 0;
    g_dsm_wait_live = wait;
  }
  if (!dsm_gpu_service_model_on()) g_dma_cpu_read_wait = int32_t(g_dsm_wait_live);
}

void dsm_start(int row) {
  const int ch = kChannelOfRow[row];
  s_ch_initiator_pc[ch] = g_debug_last_store_pc;
  g_dma_exec_depth += 1;
  const uint32_t mode = channel_sync_mode(ch);
  if (row == 2 && !from_ram(2)) dma_model_stop("source GPU linked list: direction to RAM");
  if (row != 0 && row != 2 && mode >= 2) dma_model_stop("source DMA: SyncMode 2/3 outside channel 2");
  // A block upload the GPU does not take as VRAM words (a command word sent
  // by block DMA, as libraries send GP0(E1)) reaches GP0 as commands, as on
  // the console.
  const uint32_t chcr = s.ch[ch].chcr;
  if (row == 3 && !from_ram(3)) cdrom_machine_open();
  if (row == 4) {
    const uint32_t ba = (s.ch[4].bcr >> 16) ? (s.ch[4].bcr >> 16) : 0x10000u;
    audio_trace_event((chcr & 1u) ? 8 : 11, block_size(s.ch[4].bcr) * (mode == 0 ? 1u : ba), s.ch[4].madr & 0x1FFFFCu);
  }
  DsmMachine &m = g_dsm[row];
  m = DsmMachine{};
  m.running = 1;
  m.credit = kStartCredit;
  m.served_until = psx_cycle_count;
  take_steps(row);
  if (m.running && m.credit > 0) m.credit = 0;
  dsm_eval_halt_stall();
  while (dma_cpu_source_halted() && !dsm_gpu_service_model_on()) {
    psx_advance_cycles(128u - uint32_t(psx_cycle_count & 127u));
    dsm_service_edges(psx_cycle_count);
  }
  g_dma_exec_depth -= 1;
  g_dma_cur_ch = kNone;
}

void dsm_service_edges(uint64_t now) {
  uint64_t edge = (latest_served() & ~uint64_t(127)) + 128;
  if (now < edge) return;
  if (!any_running() && !mdec_source_active()) {
    const uint64_t base = now & ~uint64_t(127);
    for (DsmMachine &m : g_dsm) m.served_until = base;
    if (g_dsm_mdec_clock < base) g_dsm_mdec_clock = base;
    dsm_eval_halt_stall();
    return;
  }
  for (; edge <= now; edge += 128) serve_at(edge);
}

void dsm_serve_remainder(uint64_t now) {
  for (const DsmMachine &m : g_dsm) {
    if (m.served_until < now) {
      serve_at(now);
      return;
    }
  }
  dsm_eval_halt_stall();
}

bool dsm_stop_request(int row) {
  DsmMachine &m = g_dsm[row];
  if (!m.running) return false;
  if (row == 2) {
    for (int n = 0; m.stage == 1 && m.words_left > 0 && n < 2048; ++n)
      if (!ll_word(m, false)) break;
  } else if (row != 0 && m.stage == 1) {
    m.credit = kFlushBudget;
    while (m.running && m.words_left > 0 && m.credit > 0)
      if (!block_word(row)) break;
  }
  idle_machine(m);
  if (row == 3) cdrom_machine_cancel();
  dsm_eval_halt_stall();
  return true;
}

bool dsm_machine_valid(const DsmMachine &m, uint64_t cycle) {
  if (m.running > 1 || m.halts_cpu > 1 || m.stage > 1 || m.held > 1) return false;
  if (!m.running && (m.halts_cpu || m.stage)) return false;
  if (m.cursor > 0xFFFFFFu || m.link > 0xFFFFFFu) return false;
  if (m.words_left > 0x10000u || m.blk_words > 0x10000u) return false;
  if (m.credit < -kFlushBudget || m.credit > kCreditCap) return false;
  return m.served_until <= cycle;
}

const char *dsm_row_name(int row) { return row >= 0 && row < kDsmRows ? kRowNames[row] : nullptr; }

}  // namespace dma_detail

extern "C" {

uint32_t dma_cpu_read_penalty(void) { return uint32_t(g_dma_cpu_read_wait); }
void dma_cpu_read_wait_boundary(void) { g_dma_cpu_read_wait = int32_t(g_dsm_wait_live); }

int dma_source_transfer_active(void) { return any_running() ? 1 : 0; }

int dma_cpu_source_halted(void) {
  for (const DsmMachine &m : g_dsm)
    if (m.halts_cpu) return 1;
  return 0;
}

uint32_t dma_source_transfer_active_mask(void) {
  uint32_t mask = 0;
  for (int row = 0; row < kDsmRows; ++row)
    if (g_dsm[row].running) mask |= 1u << kChannelOfRow[row];
  return mask;
}

void dma_source_dma_live(int *upload, int *ll, int *spu) {
  if (upload) *upload = g_dsm[1].running;
  if (ll) *ll = g_dsm[2].running;
  if (spu) *spu = g_dsm[4].running;
}

void dma_source_gpu_service_at(uint64_t cycle) {
  g_dma_exec_depth += 1;
  dsm_service_edges(cycle);
  dsm_serve_remainder(cycle);
  g_dma_exec_depth -= 1;
}

void dma_source_gpu_service_at_exact(uint64_t cycle) {
  g_dma_exec_depth += 1;
  dsm_serve_remainder(cycle);
  g_dma_exec_depth -= 1;
}

void dma_source_mdec_service_at_exact(uint64_t cycle) { dma_source_gpu_service_at_exact(cycle); }

uint32_t dsm_flags(void) {
  uint32_t flags = g_dsm_gpu_profile & 3u;
  if (g_dsm_owned & (1u << 3)) flags |= 1u << 2;
  if (g_dsm_owned & 1u) flags |= 1u << 3;
  if (g_dsm_owned & (1u << 4)) flags |= 1u << 4;
  if (dsm_gpu_service_model_on()) flags |= 1u << 5;
  return flags;
}

int dma_src_perturb(const char *name) {
  if (!name) return 0;
  if (std::strcmp(name, "wait.live") == 0) {
    g_dsm_wait_live ^= 1u;
    return 1;
  }
  if (std::strcmp(name, "wait.published") == 0) {
    g_dma_cpu_read_wait ^= 1;
    return 1;
  }
  if (std::strcmp(name, "mdec.clock") == 0) {
    g_dsm_mdec_clock ^= 1u;
    return 1;
  }
  const char *dot = std::strchr(name, '.');
  if (!dot) return 0;
  for (int row = 0; row < kDsmRows; ++row) {
    const size_t len = std::strlen(kRowNames[row]);
    if (size_t(dot - name) != len || std::strncmp(name, kRowNames[row], len) != 0) continue;
    DsmMachine &m = g_dsm[row];
    const char *field = dot + 1;
    struct Field {
      const char *name;
      void (*flip)(DsmMachine &);
    };
    static const Field kFields[] = {
        {"running", [](DsmMachine &x) { x.running ^= 1u; }},
        {"halts_cpu", [](DsmMachine &x) { x.halts_cpu ^= 1u; }},
        {"stage", [](DsmMachine &x) { x.stage ^= 1u; }},
        {"held", [](DsmMachine &x) { x.held ^= 1u; }},
        {"cursor", [](DsmMachine &x) { x.cursor ^= 1u; }},
        {"words_left", [](DsmMachine &x) { x.words_left ^= 1u; }},
        {"blk_words", [](DsmMachine &x) { x.blk_words ^= 1u; }},
        {"blk_pos", [](DsmMachine &x) { x.blk_pos ^= 1u; }},
        {"node_count", [](DsmMachine &x) { x.node_count ^= 1u; }},
        {"link", [](DsmMachine &x) { x.link ^= 1u; }},
        {"credit", [](DsmMachine &x) { x.credit ^= 1; }},
        {"served_until", [](DsmMachine &x) { x.served_until ^= 1u; }},
    };
    for (const Field &f : kFields) {
      if (std::strcmp(field, f.name) == 0) {
        f.flip(m);
        return 1;
      }
    }
    return 0;
  }
  return 0;
}

}  // extern "C"
