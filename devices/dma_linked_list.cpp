// GPU linked-list walk of DMA channel 2: the walker that steps through a
// chain of GPU packets one word per guest cycle, its bindings to guest
// memory and the GP0 port, the CPU hold while a walk runs, and the walk
// statistics.
#include <ctime>
#include <memory>

#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/frame_counter.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/trace_hooks.h"
#include "devices/dma.h"
#include "devices/dma_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"

// --- The walker ---

namespace {

constexpr uint32_t kEndMarker = 0xFFFFFFu;

uint32_t resolve(const GpuLinkedListOps *ops, void *context, uint32_t address) {
  return ops->resolve_address ? ops->resolve_address(context, address) : address;
}

// Any link with bit 23 set ends the chain, unless it resolves to an address
// that keeps bit 23 (memory beside RAM that the chain may continue into).
bool chain_ends(const GpuLinkedListOps *ops, void *context, uint32_t link) {
  if (!(link & 0x800000u)) return false;
  return link == kEndMarker || !(resolve(ops, context, link) & 0x800000u);
}

uint8_t begin(const GpuLinkedListOps *ops, void *context, uint32_t node, uint32_t count) {
  return ops->begin_node ? (ops->begin_node(context, node, count) != 0 ? 1 : 0) : 1;
}

void end_walk(GpuLinkedListState *st, const GpuLinkedListOps *ops, void *context, int failed) {
  st->active = 0;
  st->stage = 0;
  st->wait = 0;
  if (ops->complete) ops->complete(context, failed);
}

}  // namespace

void dma_gpu_ll_start(GpuLinkedListState *st, uint32_t address, uint32_t node_limit) {
  *st = GpuLinkedListState{};
  st->active = 1;
  st->stage = 1;
  st->start_address = address;
  st->node_address = address;
  st->wait = 1;
  st->node_limit = node_limit;
  st->ot_rank = -1;
}

void dma_gpu_ll_cancel(GpuLinkedListState *st) { *st = GpuLinkedListState{}; }

uint32_t dma_gpu_ll_cycles_to_event(const GpuLinkedListState *st) {
  if (!st->active) return 0xFFFFFFFFu;
  return st->wait > 1 ? st->wait : 1;
}

void dma_gpu_ll_advance(GpuLinkedListState *st, uint32_t cycles, const GpuLinkedListOps *ops, void *context) {
  if (!ops || !ops->read_word || cycles == 0 || !st->active) return;
  uint32_t cost = st->wait;
  if (cycles < cost) {
    st->wait = cost - cycles;
    return;
  }
  for (;;) {
    st->wait = 0;
    uint32_t next_cost = 1;
    bool ended = false;
    int failed = 0;
    switch (st->stage) {
      case 3: {
        const uint32_t address = resolve(ops, context, st->node_address + 4 + 4 * st->payload_done);
        if (st->emit) {
          const uint32_t word = ops->read_word(context, address);
          if (ops->emit_word) ops->emit_word(context, address, word);
        }
        ++st->payload_done;
        ++st->steps;
        if (st->payload_done >= st->payload_count) {
          if (chain_ends(ops, context, st->next_address)) {
            ended = true;
          } else {
            st->stage = 1;
            st->node_address = resolve(ops, context, st->next_address);
          }
        }
        break;
      }
      case 2:
        st->emit = begin(ops, context, st->node_address, st->payload_count);
        st->stage = 3;
        break;
      case 1: {
        // The node limit holds in every mode: a cyclic chain ends as a
        // failed walk instead of running for ever.
        if (st->node_limit && st->nodes >= st->node_limit) {
          st->failed = 1;
          failed = 1;
          ended = true;
          break;
        }
        st->node_address = resolve(ops, context, st->node_address);
        const uint32_t header = ops->read_word(context, st->node_address);
        if (ops->observe_header) ops->observe_header(context, st->node_address, header);
        st->payload_count = header >> 24;
        st->payload_done = 0;
        st->next_address = header & 0xFFFFFFu;
        ++st->nodes;
        ++st->steps;
        if (st->payload_count == 0) {
          ++st->ot_rank;
          st->emit = begin(ops, context, st->node_address, 0);
          if (chain_ends(ops, context, st->next_address)) ended = true;
          else st->node_address = resolve(ops, context, st->next_address);
        } else {
          st->stage = 2;
          st->emit = 1;
          next_cost = 0;
        }
        break;
      }
      default:
        st->failed = 1;
        failed = 1;
        ended = true;
        break;
    }
    cycles -= cost;
    st->wait = next_cost;
    if (ended) {
      end_walk(st, ops, context, failed);
      return;
    }
    if (cycles == 0 && next_cost == 1) return;
    if (cycles < next_cost) {
      st->wait = next_cost - cycles;
      return;
    }
    cost = next_cost;
  }
}

// --- The DMA controller's walk ---

using namespace dma_detail;

namespace {

GpuOtStats s_ot{};
uint64_t s_ot_start_cycle = 0;
uint32_t s_ot_polls_this_walk = 0;

uint64_t s_hold_totals[8] = {};
std::unique_ptr<GpuHoldRecord[]> s_hold_ring;

uint32_t op_resolve(void *, uint32_t address) { return psx_mod_gpu_dma_resolve_address(address); }
uint32_t op_read(void *, uint32_t address) { return psx_read_word(address); }
void op_observe(void *, uint32_t node, uint32_t header) { gpu_ws_validate_linked_list_header(node, header); }
int op_begin(void *, uint32_t node, uint32_t count) {
  gpu_ws_validate_linked_list_node(node, count);
  gpu_set_gp0_linked_list_node(node, count);
  return 1;
}
void op_emit(void *, uint32_t address, uint32_t word) {
  g_psx_devices->gpu_set_gp0_source(address);
  g_psx_devices->gpu_write_gp0(word);
}

void note_walk_end_stats() {
  const GpuLinkedListState &w = s.walker;
  const uint64_t now = psx_get_cycle_count();
  const uint64_t cycles = now >= s_ot_start_cycle ? now - s_ot_start_cycle : 0;
  s_ot.last_nodes = w.nodes;
  s_ot.last_steps = w.steps;
  s_ot.last_cycles = cycles;
  if (w.nodes > s_ot.max_nodes) s_ot.max_nodes = w.nodes;
  if (w.steps > s_ot.max_steps) s_ot.max_steps = w.steps;
  if (cycles > s_ot.max_cycles) s_ot.max_cycles = cycles;
}

void gpu_ll_complete(void *, int failed) {
  ++s_ot.walks_completed;
  note_walk_end_stats();
  gpu_timeline_note(5, s.walker.nodes, s.walker.steps);
  // A chain that ended leaves its last link in MADR.
  s.ch[2].madr = (failed ? s.walker.node_address : s.walker.next_address) & 0xFFFFFFu;
  gpu_ws_end_linked_list();
  complete_transfer(2);
}

uint64_t host_microseconds() {
  timespec ts{};
  timespec_get(&ts, TIME_UTC);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

}  // namespace

namespace dma_detail {

const GpuLinkedListOps kGpuLinkedListOps = {op_resolve, op_read, op_observe, op_begin, op_emit, gpu_ll_complete};

bool walker_emitting() { return s.walker.active && (s.walker.stage == 2 || s.walker.stage == 3); }

void note_chcr2_read() {
  ++s_ot.chcr_reads;
  if (s.walker.active) {
    ++s_ot.chcr_reads_during_walk;
    ++s_ot_polls_this_walk;
  }
}

void start_async_gpu_linked_list() {
  Channel &c = s.ch[2];
  if (s.walker.active) {
    ++s_ot.starts_while_active;
    return;
  }
  if (c.madr & (1u << 23)) {
    const uint32_t old = s.dicr;
    c.chcr &= ~(kBusy | kTrigger);
    s.dicr |= 0x8000u;
    if (!master_flag(old)) psx_irq_raise(3, (old >> 24) & 0x7Fu);
    return;
  }
  const uint32_t address = psx_mod_gpu_dma_resolve_address(c.madr);
  gpu_ws_begin_linked_list();
  gpu_ws_prepass_linked_list(address);
  dma_gpu_ll_start(&s.walker, address, kGpuLinkedListNodeLimit);
  gpu_timeline_note(4, address, 0);
  event_ring_record_aux(8, 2, c.chcr);
  ++s_ot.walks_started;
  s_ot_start_cycle = psx_get_cycle_count();
  s_ot_polls_this_walk = 0;
}

void cancel_gpu_linked_list_walk() {
  if (!s.walker.active) return;
  note_walk_end_stats();
  GpuOtCancelRecord &r = s_ot.cancels[s_ot.cancel_index & 7u];
  r.store_pc = g_debug_last_store_pc;
  r.chcr = s.ch[2].chcr;
  r.nodes = s.walker.nodes;
  r.steps = s.walker.steps;
  r.cycles = s_ot.last_cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(s_ot.last_cycles);
  r.chcr_reads = s_ot_polls_this_walk;
  ++s_ot.cancel_index;
  ++s_ot.walks_cancelled;
  gpu_ws_end_linked_list();
  dma_gpu_ll_cancel(&s.walker);
}

bool hold_for_node_then_stop(uint32_t merged_chcr) {
  // Guest time cannot move here: nothing would ever finish the node.
  if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return false;
  psx_cyc_batch_flush();
  const uint32_t node = s.walker.node_address;
  // A node has at most 256 steps; the bound only guards against a GPU queue
  // that never drains.
  for (uint32_t guard = 0; walker_emitting() && guard < (1u << 20); ++guard) {
    const uint32_t step = gpu_queue_has_space() ? 1 : gpu_queue_cycles_to_event();
    if (step == kNone) {
      s.ch[2].chcr = merged_chcr;
      s.ch[2].madr = s.walker.node_address & 0xFFFFFFu;
      request_service_now();
      return true;
    }
    psx_advance_cycles(step);
    psx_devices_service_to_now();
    if (!(walker_emitting() && s.walker.node_address == node)) break;
  }
  if (s.walker.active && s.walker.stage == 1) s.ch[2].madr = s.walker.node_address & 0xFFFFFFu;
  return false;
}

void hold_cpu_for_gpu_linked_list() {
  if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
  psx_cyc_batch_flush();  // compiled code's pending charge comes first
  const uint64_t start_cycle = psx_get_cycle_count();
  const uint64_t start_us = host_microseconds();
  const uint32_t start_steps = s.walker.steps;
  uint32_t iterations = 0;
  const bool in_exception = psx_get_in_exception() != 0;
  for (;;) {
    const GpuLinkedListState &w = s.walker;
    if (!w.active || !(s.ch[2].chcr & kBusy) || !(s.dpcr & (1u << 11)) || w.nodes > 0x7FFFFu) break;
    if (walker_emitting() && !gpu_queue_has_space()) break;
    const uint32_t steps_before = w.steps;
    psx_advance_cycles(dma_gpu_ll_cycles_to_event(&w));
    psx_devices_service_to_now();
    ++iterations;
    if (s.walker.active && s.walker.steps == steps_before) break;
  }
  const uint64_t cycles = psx_get_cycle_count() - start_cycle;
  const uint64_t us = host_microseconds() - start_us;
  const uint32_t steps = s.walker.steps >= start_steps ? s.walker.steps - start_steps : s.walker.steps;
  if (!s_hold_ring) s_hold_ring.reset(new GpuHoldRecord[kGpuHoldRingSize]());
  GpuHoldRecord &r = s_hold_ring[s_hold_totals[0] % kGpuHoldRingSize];
  r.hold = s_hold_totals[0];
  r.start_cycle = start_cycle;
  r.cycles = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
  r.steps = steps;
  r.iterations = iterations;
  r.host_us = us > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.store_pc = g_debug_last_store_pc;
  r.madr = s.ch[2].madr;
  r.in_exception = in_exception ? 1 : 0;
  r.walk_active = s.walker.active;
  s_hold_totals[0] += 1;
  s_hold_totals[1] += cycles;
  s_hold_totals[2] += us;
  s_hold_totals[3] += steps;
  s_hold_totals[4] += iterations;
  if (in_exception) {
    s_hold_totals[5] += 1;
    s_hold_totals[6] += cycles;
    s_hold_totals[7] += us;
  }
}

void restore_walk_tracking(bool was_active) {
  if (was_active) gpu_ws_end_linked_list();
  if (s.walker.active) {
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(s.walker.start_address);
    gpu_ws_restore_linked_list_rank(s.walker.ot_rank);
  }
}

}  // namespace dma_detail

extern "C" {

void dma_debug_get_gpu_ot_stats(GpuOtStats *out) {
  if (!out) return;
  *out = s_ot;
  out->active_now = s.walker.active;
  out->initiator_pc = s_ch_initiator_pc[2];
}

void dma_debug_get_gpu_hold(uint64_t totals[8], const GpuHoldRecord **ring) {
  if (totals)
    for (int i = 0; i < 8; ++i) totals[i] = s_hold_totals[i];
  if (ring) {
    if (!s_hold_ring) s_hold_ring.reset(new GpuHoldRecord[kGpuHoldRingSize]());
    *ring = s_hold_ring.get();
  }
}

}  // extern "C"
