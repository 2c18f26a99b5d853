// DMA and movie-decoder commands of the debug server: the DMA registers and
// channels with the GPU ordering-table walk statistics, the DMA trace with
// its clear, the CPU holds of GPU linked-list transfers, the MDEC state, its
// (always empty) event trace and the chroma smoothing of movie frames. Only
// the trace clear and the smoothing switch change anything.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cdrom/cdrom.h"
#include "core/frame_counter.h"
#include "core/irq_delivery.h"
#include "core/json_out.h"
#include "debug/debug_util.h"
#include "debug/reply_buffer.h"
#include "debug/server_commands.h"
#include "debug/sio_card_commands.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "host/mod_presentation.h"
#include "render_gl/gl_renderer.h"

namespace {

const char *dma_kind_name(uint32_t kind) {
  switch (kind) {
    case 'S': return "start";
    case 'C': return "complete";
    case 'W': return "write";
    default: return "unknown";
  }
}

// The trace walk shared by the dump and the freeze-dump fragment: records
// from the larger of "oldest" and total - count, those still in their slot.
struct TraceWindow {
  const DmaTraceRecord *ring = nullptr;
  uint64_t total = 0, oldest = 0, first = 0;
};
TraceWindow trace_window(uint64_t count) {
  TraceWindow w;
  w.total = dma_debug_get_trace(&w.ring);
  w.oldest = w.total > kDmaTraceSize ? w.total - kDmaTraceSize : 0;
  w.first = std::max(w.oldest, w.total > count ? w.total - count : 0);
  return w;
}

}  // namespace

void handle_dma_state(const DebugRequest &req) {
  DmaDebugState st{};
  dma_debug_get_state(&st);
  GpuOtStats ot{};
  dma_debug_get_gpu_ot_stats(&ot);
  ReplyBuffer out(4096);
  if (!out.buf) return send_oom(req);
  json_out::Writer j(out);
  j.begin_object().field("id", req.id).field("ok", true).hex_field("dpcr", st.dpcr);
  j.hex_field("dicr", dicr_with_master(st.dicr)).key("channels").begin_array();
  for (int ch = 0; ch < 7; ++ch) {
    if (ch > 0 && out.len >= 3904) break;
    const DmaDebugChannel &c = st.ch[ch];
    j.begin_object().field("ch", ch).hex_field("madr", c.madr).hex_field("bcr", c.bcr).hex_field("chcr", c.chcr);
    j.field("active", c.pending).field("remaining_words", c.remaining).field("cycles_accum", c.credit_or_cycles);
    j.end_object();
  }
  j.end_array().key("gpu_ot").begin_object().field("starts", ot.walks_started);
  j.field("starts_dropped", ot.starts_while_active).field("completes", ot.walks_completed);
  j.field("cancels", ot.walks_cancelled).field("nodes_last", ot.last_nodes).field("nodes_max", ot.max_nodes);
  j.field("words_last", ot.last_steps).field("words_max", ot.max_steps).field("cycles_last", ot.last_cycles);
  j.field("cycles_max", ot.max_cycles).field("active", unsigned(ot.active_now)).end_object();
  j.key("gpu_ot_chcr").begin_object().field("reads_total", ot.chcr_reads);
  j.field("reads_in_walk", ot.chcr_reads_during_walk).field("cancel_ring_count", unsigned(ot.walks_cancelled));
  j.hex_field("initiator_pc", ot.initiator_pc).end_object().key("gpu_ot_cancels").begin_array();
  // The cancel ring's index counts cancels; the last min(count, 8) oldest first.
  const uint64_t cancels = ot.walks_cancelled;
  const uint64_t shown = std::min<uint64_t>(cancels, 8);
  for (uint64_t i = 0; i < shown && out.len < 3904; ++i) {
    const GpuOtCancelRecord &c = ot.cancels[(ot.cancel_index + 8 - shown + i) % 8];
    j.begin_object().hex_field("pc", c.store_pc).hex_field("chcr", c.chcr).field("nodes", c.nodes);
    j.field("words", c.steps).field("cycles", c.cycles).field("polls", c.chcr_reads).end_object();
  }
  j.end_array().end_object();
  debug_server_send_line(out.buf);
}

void handle_dma_trace_dump(const DebugRequest &req) {
  const uint64_t count = uint64_t(std::clamp<int64_t>(json_arg_int(req, "count", 256), 1, kDmaTraceSize));
  const size_t stop = count * 512 - 256;
  ReplyBuffer out(count * 512 + 256, ReplyBuffer::Shared{});
  if (!out.buf) return send_oom(req);
  const TraceWindow w = trace_window(count);
  json_out::Writer j(out);
  j.begin_object().field("id", req.id).field("ok", true).field("total", w.total).field("oldest", w.oldest);
  j.key("entries").begin_array();
  int emitted = 0;
  // One record is about 400 bytes of text: written member by member, without
  // a formatted print per record.
  for (uint64_t s = w.first; s < w.total && out.len < stop; ++s) {
    const DmaTraceRecord &r = w.ring[s % kDmaTraceSize];
    if (r.seq != s) continue;
    j.begin_object().field("seq", r.seq).field("frame", r.frame).field("kind", dma_kind_name(r.kind));
    j.field("ch", r.channel).field("words", r.value).hex_field("madr", r.madr).hex_field("bcr", r.bcr);
    j.hex_field("chcr", r.chcr).hex_field("dpcr", r.dpcr).hex_field("dicr_before", dicr_with_master(r.dicr_before));
    j.hex_field("dicr_after", dicr_with_master(r.dicr_after)).hex_field("i_stat_before", r.istat_before);
    j.hex_field("i_stat_after", r.istat_after).hex_field("func", r.func_addr).hex_field("pc", r.store_pc);
    j.end_object();
    ++emitted;
  }
  j.end_array().field("emitted", emitted).end_object();
  debug_server_send_text(out.buf, out.len);
}

extern "C" int debug_server_freeze_dump_dma_trace_json(std::FILE *f, uint32_t max) {
  if (!f) return -1;
  const TraceWindow w = trace_window(std::min<uint32_t>(max, kDmaTraceSize));
  int rc = std::fprintf(f, "{\"total\":%llu,\"oldest\":%llu,\"entries\":[", ull(w.total), ull(w.oldest));
  unsigned emitted = 0;
  for (uint64_t s = w.first; s < w.total; ++s) {
    const DmaTraceRecord &r = w.ring[s % kDmaTraceSize];
    if (r.seq != s) continue;
    rc = std::fprintf(
        f,
        "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"addr\":\"0x%08X\","
        "\"val\":\"0x%08X\",\"mask\":\"0x%08X\",\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\","
        "\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\",\"i_stat_before\":"
        "\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
        emitted ? "," : "", ull(r.seq), r.frame, dma_kind_name(r.kind), r.channel, r.value, r.reg_address, r.reg_value,
        r.reg_mask, r.madr, r.bcr, r.chcr, r.dpcr, dicr_with_master(r.dicr_before), dicr_with_master(r.dicr_after),
        r.istat_before, r.istat_after, r.func_addr, r.store_pc);
    ++emitted;
  }
  rc = std::fprintf(f, "],\"emitted\":%u}", emitted);
  return rc;
}

void handle_dma_trace_clear(const DebugRequest &req) {
  dma_debug_clear_trace();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", req.id);
}

void handle_dma_hold_stats(const DebugRequest &req) {
  uint64_t t[8] = {};
  const GpuHoldRecord *ring = nullptr;
  dma_debug_get_gpu_hold(t, &ring);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
      "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
      req.id, ull(s_frame_count), ull(t[0]), ull(t[1]), ull(t[2]), ull(t[3]), ull(t[4]), ull(t[5]), ull(t[6]),
      ull(t[7]));
}

void handle_dma_hold_ring(const DebugRequest &req) {
  uint64_t t[8] = {};
  const GpuHoldRecord *ring = nullptr;
  dma_debug_get_gpu_hold(t, &ring);
  const uint64_t total = ring ? t[0] : 0;
  const int64_t frame_lo = json_arg_int(req, "frame_lo", -1);
  const int64_t frame_hi = json_arg_int(req, "frame_hi", -1);
  const uint64_t shown = std::clamp<uint64_t>(uint64_t(std::max<int64_t>(json_arg_int(req, "count", 256), 1)), 1,
                                              std::max<uint64_t>(std::min<uint64_t>(total, kGpuHoldRingSize), 1));
  const size_t stop = shown * 260 - 4;
  ReplyBuffer out(shown * 260 + 256);
  if (!out.buf) return send_oom(req);
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", req.id, ull(total));
  int emitted = 0;
  for (uint64_t s = total - std::min(shown, total); s < total && out.len < stop; ++s) {
    const GpuHoldRecord &r = ring[s % kGpuHoldRingSize];
    if (frame_lo >= 0 && r.frame < uint64_t(frame_lo)) continue;
    if (frame_hi >= 0 && r.frame > uint64_t(frame_hi)) continue;
    out.add(
        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,\"host_us\":%u,"
        "\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
        emitted ? "," : "", ull(r.hold), ull(r.start_cycle), r.frame, r.cycles, r.steps, r.iterations, r.host_us,
        r.store_pc, r.madr, unsigned(r.in_exception), unsigned(r.walk_active));
    ++emitted;
  }
  out.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(out.buf);
}

void handle_mdec_state(const DebugRequest &req) {
  MdecDebugState m{};
  mdec_debug_get_state(&m);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
      "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
      "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
      "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
      "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
      req.id, m.command, m.param_capacity, m.param_count, m.out_length, m.out_position, m.depth, m.signed_output,
      m.bit15, m.busy, m.input_full, m.dma_in_enable, m.dma_out_enable, m.last_status, m.blocks_produced,
      m.blocks_started, m.last_result, m.last_stop_position, m.last_halfwords, m.dma_words_in, m.out_words_read,
      m.out_reads_past_end, ull(mdec_debug_get_event_total()));
}

void handle_mdec_trace(const DebugRequest &req) {
  const uint64_t total = mdec_debug_get_event_total();
  uint64_t lo = 0, hi = total;
  json_arg_num(req, "seq_lo", lo);
  if (json_arg_num(req, "seq_hi", hi)) hi = std::min(hi, total);
  (void)json_arg_int(req, "count", 256);
  ReplyBuffer out(256);
  if (!out.buf) return send_oom(req);
  out.add(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":0,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[],"
      "\"emitted\":0}",
      req.id, ull(total), ull(lo), ull(hi));
  debug_server_send_line(out.buf);
}

void handle_mdec_trace_clear(const DebugRequest &req) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", req.id); }

void handle_fmv_chroma(const DebugRequest &req) {
  const int64_t on = json_arg_int(req, "on", -1);
  if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on != 0 ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", req.id, gl_renderer_fmv_chroma_smoothing(),
                        ull(gl_renderer_fmv_chroma_frames()));
}

void handle_fmv_state(const DebugRequest &req) {
  int auto_skip = 0;
  unsigned total_table = 0, movie_id = 0, no_xa_hold = 0;
  const char *path = nullptr;
  debug_get_fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
  MdecDebugState m{};
  mdec_debug_get_state(&m);
  const std::string escaped = debug_escape_path(path ? path : "(null)", 1024);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
      "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
      "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
      "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
      req.id, escaped.c_str(), auto_skip, int(no_xa_hold), total_table, movie_id, mdec_get_decode_count(),
      m.blocks_produced, m.out_words_read, cdrom_xa_stream_active(), ull(cdrom_get_dataready_fires()),
      ull(g_cdrom_deliver_count), sio_get_pad_buttons_slot(0));
}
