// Interrupt, timer and event-timing commands of the debug server: the
// interrupt controller and the bound CPU's status register, VBlank
// accounting, the cycles to each device's next interrupt, the root counters,
// and the core's diagnostic rings (I_MASK writes, stores to the watched word
// 0x79D44, interrupt contexts, dispatch tails) with the per-source exception
// statistics. All of them only read.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cdrom/cdrom.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/mmio.h"
#include "debug/debug_util.h"
#include "debug/fntrace.h"
#include "debug/reply_buffer.h"
#include "debug/server_commands.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "devices/timers_vblank.h"
#include "gpu/gpu.h"

namespace {

// Cycles to a source's next interrupt, none when its I_MASK bit is clear.
uint32_t gated(uint32_t mask, uint32_t bits, uint32_t cycles) { return (mask & bits) ? cycles : 0xFFFFFFFFu; }

}  // namespace

void handle_irq_state(const DebugRequest &req) {
  const CPUState *cpu = debug_server_cpu();
  const uint32_t sr = cpu ? cpu->cop0[12] : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\",\"cop0_sr\":"
      "\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      req.id, i_stat, i_mask, i_stat & i_mask, sr, int(sr & 1), int((sr >> 10) & 1), int((sr >> 22) & 1),
      dma_get_dpcr(), dicr_with_master(dma_get_dicr()));
}

void handle_vblank_rate(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
      "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
      "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      req.id, ull(g_vblank_raise_count), ull(g_vblank_deliver_count), ull(gpu_pollhack_fire_count()), g_doff_min_last,
      g_doff_max_last, unsigned(g_doff_cnt_last), psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
      g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation());
}

void handle_cycles_to_next_event(const DebugRequest &req) {
  const uint32_t mask = i_mask;
  const uint32_t vblank = gated(mask, 1u << 0, interrupts_cycles_to_vblank());
  const uint32_t timers = gated(mask, 0x70u, timers_cycles_to_irq(mask));
  const uint32_t cdrom = gated(mask, 1u << 2, cdrom_cycles_to_irq(mask));
  const uint32_t dma = gated(mask, 1u << 3, dma_cycles_to_irq(mask));
  const uint32_t sio = gated(mask, 1u << 7, sio_cycles_to_irq(mask));
  const uint32_t next = std::min({vblank, timers, cdrom, dma, sio});
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
      "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
      req.id, i_stat, mask, next, timers, cdrom, dma, sio);
}

void handle_timers_state(const DebugRequest &req) {
  uint16_t values[3], targets[3];
  uint32_t modes[3], phases[3], remainders[3];
  timers_get_snapshot(values, modes, targets, phases, remainders);
  std::string text = "{\"id\":" + std::to_string(req.id) + ",\"ok\":true,\"timers\":[";
  for (int ch = 0; ch < 3; ++ch) {
    char entry[160];
    std::snprintf(entry, sizeof entry,
                  "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,"
                  "\"frac\":%u}",
                  ch ? "," : "", ch, unsigned(values[ch]), modes[ch] & 0xFFFFu, unsigned(targets[ch]),
                  PSX_IRQ_TIMER0 + ch, remainders[ch]);
    text += entry;
  }
  text += "]}";
  debug_server_send_line(text.c_str());
}

void handle_imask_trace(const DebugRequest &req) {
  int head = 0, total = 0;
  const ImaskTraceRecord *ring = memory_get_imask_trace(&head, &total);
  if (!ring) total = 0;
  const bool only_b7c = json_arg_int(req, "only_b7c", 0) != 0;
  int64_t count = std::min<int64_t>(json_arg_int(req, "count", 64), total);
  count = total > 0 ? std::clamp<int64_t>(count, 1, 4096) : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,"
      "\"entries\":[",
      req.id, int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()), total, int(count));
  bool first = true;
  for (int64_t i = 0; i < count; ++i) {
    const ImaskTraceRecord &r = ring[(head - count + i + 4096 * 2) % 4096];
    if (only_b7c && !r.bit7_cleared) continue;
    if (!first) debug_server_send_fmt(",");
    first = false;
    debug_server_send_fmt(
        "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,"
        "\"b7s\":%d,\"b7c\":%d,\"exc\":%d}",
        r.old_mask, r.new_mask, r.func, r.pc, r.width, r.bit7_set, r.bit7_cleared, r.in_exception);
  }
  debug_server_send_fmt("]}\n");
}

void handle_d44_ring(const DebugRequest &req) {
  uint64_t total = 0;
  const D44Record *ring = memory_get_d44_ring(&total);
  ReplyBuffer out(8192);
  if (!out.buf) return send_oom(req);
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", req.id, ull(total));
  const uint64_t n = std::min<uint64_t>(total, 32);
  for (uint64_t s = total - n; s < total && out.len < 7936; ++s) {
    const D44Record &r = ring[s % 32];
    out.add(
        "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"dma_depth\":%d,"
        "\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
        s == total - n ? "" : ",", ull(r.seq), r.frame, r.old_value, r.new_value, r.pc, int32_t(r.dma_depth),
        int32_t(r.dma_ch), r.dma_madr, r.dma_bcr);
  }
  out.add("]}");
  debug_server_send_line(out.buf);
}

void handle_irqctx_ring(const DebugRequest &req) {
  const int64_t frame_lo = json_arg_int(req, "frame_lo", -1);
  const int64_t frame_hi = json_arg_int(req, "frame_hi", -1);
  const int64_t count = std::clamp<int64_t>(json_arg_int(req, "count", 128), 1, PSX_IRQCTX_RING);
  const uint64_t total = g_irqctx_seq;
  const uint64_t n = std::min<uint64_t>({uint64_t(count), total, PSX_IRQCTX_RING});
  const size_t stop = n * 480;
  ReplyBuffer out(stop + 512);
  if (!out.buf) return send_oom(req);
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", req.id, ull(total));
  int emitted = 0;
  for (uint64_t s = total - n; s < total && out.len < stop; ++s) {
    const PsxIrqCtxRecord *r = psx_irqctx_record(s);
    if (!r) continue;
    if (frame_lo >= 0 && r->frame < uint64_t(frame_lo)) continue;
    if (frame_hi >= 0 && r->frame > uint64_t(frame_hi)) continue;
    out.add(
        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
        "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
        "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
        "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
        "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
        "\"exit_cycle\":%llu}",
        emitted ? "," : "", ull(r->seq), ull(r->cyc), r->frame, r->vblank, r->watch_word, r->cdrom_dma,
        int32_t(r->dma_depth), r->sr, r->istat, r->imask, r->resume_pc, r->epc, r->exit_pc, r->reason, r->same_thr,
        r->restored, r->v0_exit, r->v0_saved, r->v1_exit, r->v1_saved, r->ra_exit, r->ra_saved, r->restores, r->sp,
        r->pump_site, ull(r->exit_cyc));
    ++emitted;
  }
  out.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(out.buf);
}

void handle_irq_exc_stats(const DebugRequest &req) {
  // The interrupt bits in index order: 0 vblank, 1 gpu, 2 cdrom, 3 dma,
  // 4-6 the root counters, 7-8 the serial ports, 9 spu, 10 lightpen, 11 sw.
  static const char *const names[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                        "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
  std::string text;
  char head[256];
  std::snprintf(head, sizeof head,
                "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                "\"exc_cycles\":%llu,\"src\":{",
                req.id, ull(psx_cycle_count), ull(s_frame_count), ull(g_irqctx_seq), ull(g_exc_exits_total),
                ull(g_exc_cycles_total));
  text = head;
  for (int i = 0; i < 12; ++i) {
    char entry[96];
    std::snprintf(entry, sizeof entry, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", names[i],
                  ull(g_exc_src_deliveries[i]), ull(g_exc_src_cycles[i]));
    text += entry;
  }
  text += "}}";
  debug_server_send_line(text.c_str());
}

void handle_sp_ring(const DebugRequest &req) {
  const int64_t count = std::max<int64_t>(json_arg_int(req, "count", 64), 1);
  const uint64_t total = g_spdom_seq;
  const uint64_t n = std::min<uint64_t>({uint64_t(count), total, kSpDomainSize});
  const size_t stop = n * 200;
  ReplyBuffer out(n * 200 + 256);
  if (!out.buf) return send_oom(req);
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", req.id, ull(total));
  for (uint64_t s = total - n; s < total && out.len < stop; ++s) {
    const SpDomainEntry &e = g_spdom_ring[s % kSpDomainSize];
    out.add(
        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\",\"target\":"
        "\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
        s == total - n ? "" : ",", ull(e.seq), ull(e.cycle), e.frame, e.prev_sp, e.sp, e.target, e.ra, e.thread);
  }
  out.add("]}");
  debug_server_send_line(out.buf);
}

void handle_disp_ring(const DebugRequest &req) {
  const int64_t count = std::max<int64_t>(json_arg_int(req, "count", 64), 1);
  const uint64_t total = g_disp_tail_seq;
  const uint64_t n = std::min<uint64_t>({uint64_t(count), total, kDispTailSize});
  const size_t stop = n * 130 + 56;
  ReplyBuffer out(n * 130 + 256);
  if (!out.buf) return send_oom(req);
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", req.id, ull(total));
  for (uint64_t s = total - n; s < total && out.len < stop; ++s) {
    const DispTailEntry &e = g_disp_tail[s % kDispTailSize];
    out.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
            s == total - n ? "" : ",", ull(s), ull(e.cycle), e.target, e.ra, e.sp);
  }
  out.add("]}");
  debug_server_send_line(out.buf);
}
