// The debug server's command table and the handlers of the families built so
// far: the server's own commands, execution control and guest memory, the
// frame history and the event ring. Every handler runs on the emulation thread and appends
// its reply through the transport's reply functions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "debug/server_request.h"
#include "debug/server_transport.h"

struct CPUState;

using PSXDebugHandler = void (*)(const DebugRequest &req);
struct PSXDebugCommand {
  const char *name;
  PSXDebugHandler handler;
};
// The table, ended by a row whose name is null.
extern const PSXDebugCommand s_commands[];
// The first row named exactly `name`, or null.
const PSXDebugCommand *debug_command_find(const char *name);

// Runs one request line as the poll would and answers the reply text (test
// and benchmark support; the line goes through the same parser).
std::string debug_server_run_line(const std::string &line);

extern "C" {
void debug_server_set_cpu(CPUState *cpu);
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);
int debug_server_check_watchpoints(void);
void debug_server_log_call_entry_fn(uint32_t pc);
extern uint32_t g_psx_last_fn_entry;

// Called by compiled code with each dispatched guest address: captures the
// dirty break once when the address falls in its range; 1 when this call
// captured it.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState *cpu);

// The per-frame hook: counts the frame and records it into the frame history
// while the server listens with a CPU registered.
void debug_server_record_frame(void);
// The last n recorded frames as a JSON array (the freeze dump's fragment).
void debug_server_freeze_dump_frame_history_json(std::FILE *f, unsigned n);
}

// Freeze-dump fragments are written through a sink, one record at a time
// from a stack buffer, so the crash path can use them without a stdio stream.
using DebugFragmentSink = void (*)(const char *text, size_t len, void *ctx);
// The sink that writes to a stdio stream (ctx is the FILE*).
void debug_fragment_sink_file(const char *text, size_t len, void *ctx);
void debug_server_freeze_dump_frame_history_emit(DebugFragmentSink sink, void *ctx, unsigned n);
void debug_server_freeze_dump_thread_trace_emit(DebugFragmentSink sink, void *ctx, uint32_t max);
void debug_server_freeze_dump_restore_trace_emit(DebugFragmentSink sink, void *ctx, uint32_t max);
void debug_server_freeze_dump_dirty_block_emit(DebugFragmentSink sink, void *ctx, uint32_t max);
extern "C" {
void debug_server_freeze_dump_thread_trace_json(std::FILE *f, uint32_t max);
void debug_server_freeze_dump_restore_trace_json(std::FILE *f, uint32_t max);
void debug_server_freeze_dump_dirty_block_json(std::FILE *f, uint32_t max);
void debug_server_freeze_dump_fn_entry_json(std::FILE *f, int max);
// Unknown-dispatch record seq as words addr, phys, ra, a0, a1, frame; 0 when
// it is no longer (or never was) in the ring.
int crash_trace_unknown_get(uint64_t seq, uint32_t out[6]);
}

// The registered CPU state (null before start-up registers one).
CPUState *debug_server_cpu();

// Frame recorder: notes one access while the armed frame runs. Kinds: 0 RAM
// write, 1 scratchpad write, 2 I/O write, 3 I/O read, 4 RAM read.
void debug_frame_recorder_note(uint8_t kind, uint32_t addr, uint32_t val, uint32_t pc, uint32_t ra,
                               uint64_t cycle);
struct DebugRecorderEntry {
  uint8_t kind;
  uint32_t addr, val, pc, ra;
  uint64_t cycle;
};
// The recorder as it stands: the armed frame (-1 none), the records used
// and refused, and the records (null before the first).
struct DebugFrameRecording {
  int64_t frame;
  uint32_t count, overflow;
  const DebugRecorderEntry *records;
};
DebugFrameRecording debug_frame_recording();

// Start-up pieces of the families.
void frame_history_start_env();
void frame_history_start_rings();
void memory_commands_start();
// Precision tracking's store ring takes the server's frame and the last
// guest store PC from here on.
void geometry_commands_start();

// Test support: drops the frame history, fingerprints, recorder and windows,
// and zeroes the frame counter.
void frame_history_reset_for_tests();
// A state was loaded: runs the fingerprint reset asked for with
// "reset_on_load" (1 when it ran).
int frame_fingerprint_note_load();

// Appends printf-style text to a reply being built (texts over 255 bytes
// are cut; callers format one record at a time).
void debug_reply_appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Reserves `size` bytes for a reply being built; on failure answers "oom"
// for the request and returns false.
bool debug_reply_reserve(std::string &out, size_t size, int32_t id);

void handle_not_built(const DebugRequest &req);
// Live video settings, renderer and overlay diagnostics, and the frame trace.
void handle_render_thread(const DebugRequest &req);
void handle_frame_gen(const DebugRequest &req);
void handle_ws_aspect(const DebugRequest &req);
void handle_display_aspect(const DebugRequest &req);
void handle_perf(const DebugRequest &req);
void handle_hd_uploads(const DebugRequest &req);
void handle_fmv_hd(const DebugRequest &req);
void handle_window_size(const DebugRequest &req);
void handle_ws_nw(const DebugRequest &req);
void handle_scanline(const DebugRequest &req);
void handle_gl_coh_ring(const DebugRequest &req);
void handle_gl_present_ring(const DebugRequest &req);
void handle_present_ring(const DebugRequest &req);
void handle_post_aa(const DebugRequest &req);
void handle_post_shader(const DebugRequest &req);
void handle_texture_lod(const DebugRequest &req);
void handle_accurate_blending(const DebugRequest &req);
void handle_texture_filter(const DebugRequest &req);
void handle_bloom(const DebugRequest &req);
void handle_dithering(const DebugRequest &req);
void handle_gl_ws_ablate(const DebugRequest &req);
void handle_gl_interp(const DebugRequest &req);
void handle_frame_trace(const DebugRequest &req);
// Render passes, stereo pairs and the OpenXR state.
void handle_render_pass_stats(const DebugRequest &req);
void handle_openxr_stats(const DebugRequest &req);
void handle_openxr_views(const DebugRequest &req);
void handle_openxr_control(const DebugRequest &req);
void handle_openxr_input(const DebugRequest &req);
void handle_openxr_hands(const DebugRequest &req);
void handle_stereo_stats(const DebugRequest &req);
void handle_stereo_dump(const DebugRequest &req);
void handle_render_pass_dump(const DebugRequest &req);
void handle_render_pass_refuse(const DebugRequest &req);
void handle_gl_wide_fast(const DebugRequest &req);
void handle_gl_texwin_batch(const DebugRequest &req);
void handle_gl_fbo_peek(const DebugRequest &req);
void handle_gl_vram_diff(const DebugRequest &req);
void handle_overlay_status(const DebugRequest &req);
void handle_overlay_image(const DebugRequest &req);
void handle_video_info(const DebugRequest &req);
void handle_video_set(const DebugRequest &req);
void handle_display_timing(const DebugRequest &req);
void handle_hd_textures(const DebugRequest &req);
void handle_dynres(const DebugRequest &req);
void handle_dynres_force(const DebugRequest &req);
void handle_dynres_check(const DebugRequest &req);
// Widescreen diagnostics.
void handle_ws_aspect_cone_site(const DebugRequest &req);
void handle_ws_margin(const DebugRequest &req);
void handle_ws_hud_mode(const DebugRequest &req);
void handle_ws_tag_stats(const DebugRequest &req);
void handle_ws_backdrop_ring(const DebugRequest &req);
void handle_ws_ui_groups(const DebugRequest &req);
void handle_ws_backdrop_margin(const DebugRequest &req);
void handle_ws_backdrop_stretch(const DebugRequest &req);
void handle_ws_dbg_stretch(const DebugRequest &req);
void handle_ws_far_threshold(const DebugRequest &req);
void handle_ws_dome(const DebugRequest &req);
void handle_ws_dome_probe(const DebugRequest &req);
void handle_ws_census(const DebugRequest &req);
void handle_zelk_freshfix(const DebugRequest &req);
// Geometry precision (PGXP, NCLIP, batch breaks) and the GTE register file.
void handle_geom_correction(const DebugRequest &req);
void handle_pgxp(const DebugRequest &req);
void handle_pgxp_tri_ring(const DebugRequest &req);
void handle_pgxp_store_ring(const DebugRequest &req);
void handle_pgxp_shadow(const DebugRequest &req);
void handle_pgxp_miss_ring(const DebugRequest &req);
void handle_nclip_stats(const DebugRequest &req);
void handle_batch_sites(const DebugRequest &req);
void handle_gte_state(const DebugRequest &req);
void handle_gte_ring_dump(const DebugRequest &req);
void handle_gte_intpl_dump(const DebugRequest &req);
void handle_gte_frame_stats(const DebugRequest &req);
void handle_gte_latch_dump(const DebugRequest &req);
// CD-ROM controller state and recorders.
void handle_cdrom_state(const DebugRequest &req);
void handle_cdrom_sector_dump(const DebugRequest &req);
void handle_cdrom_sector_history(const DebugRequest &req);
void handle_cdrom_sector_history_clear(const DebugRequest &req);
void handle_cdrom_command_history(const DebugRequest &req);
void handle_cdrom_command_history_clear(const DebugRequest &req);
void handle_cdrom_trace_dump(const DebugRequest &req);
void handle_cdrom_trace_clear(const DebugRequest &req);
void handle_cdrom_timing_dump(const DebugRequest &req);
void handle_cdrom_instant_rate(const DebugRequest &req);
void handle_cdrom_bursts(const DebugRequest &req);
void handle_cdrom_timing(const DebugRequest &req);
void handle_dma_cdrom_history(const DebugRequest &req);
void handle_cd_read_log(const DebugRequest &req);
void handle_disc_tray_log(const DebugRequest &req);
void handle_disc_select(const DebugRequest &req);
void handle_cd_reinsert(const DebugRequest &req);
void handle_cd_overwrite(const DebugRequest &req);
// Interrupts, timers and event timing.
void handle_irq_state(const DebugRequest &req);
void handle_vblank_rate(const DebugRequest &req);
void handle_cycles_to_next_event(const DebugRequest &req);
void handle_timers_state(const DebugRequest &req);
void handle_imask_trace(const DebugRequest &req);
void handle_d44_ring(const DebugRequest &req);
void handle_irqctx_ring(const DebugRequest &req);
void handle_irq_exc_stats(const DebugRequest &req);
void handle_disp_ring(const DebugRequest &req);
void handle_sp_ring(const DebugRequest &req);
// DMA and the movie decoder.
void handle_dma_state(const DebugRequest &req);
void handle_dma_trace_dump(const DebugRequest &req);
void handle_dma_trace_clear(const DebugRequest &req);
void handle_dma_hold_stats(const DebugRequest &req);
void handle_dma_hold_ring(const DebugRequest &req);
void handle_mdec_state(const DebugRequest &req);
void handle_fmv_state(const DebugRequest &req);
void handle_mdec_trace(const DebugRequest &req);
void handle_mdec_trace_clear(const DebugRequest &req);
void handle_fmv_chroma(const DebugRequest &req);
extern "C" int debug_server_freeze_dump_dma_trace_json(std::FILE *f, uint32_t max);
// Card read summary and data-write tracker.
void handle_card_read_summary(const DebugRequest &req);
void handle_card_read_summary_reset(const DebugRequest &req);
void handle_card_data_writes(const DebugRequest &req);
void handle_card_data_writes_reset(const DebugRequest &req);
// SPU and audio.
void handle_spu_status(const DebugRequest &req);
void handle_spu_voices(const DebugRequest &req);
void handle_spu_ram(const DebugRequest &req);
void handle_spu_events(const DebugRequest &req);
void handle_spu_events_reset(const DebugRequest &req);
void handle_audio_stats(const DebugRequest &req);
void handle_audio_wav(const DebugRequest &req);
void handle_audio_events(const DebugRequest &req);
void handle_turbo_audio_sink(const DebugRequest &req);
void handle_overlay_capture_dump(const DebugRequest &req);
void handle_autocompile_status(const DebugRequest &req);
void handle_autocompile_run(const DebugRequest &req);
// Phase profiles; the sampler thread starts with the server.
void handle_phase_profile(const DebugRequest &req);
void handle_phase_hot(const DebugRequest &req);
void phase_sampler_start_runtime();
// Loader, shadow comparison, data shards, lockstep and dispatch commands.
void handle_data_shards(const DebugRequest &req);
void handle_lockstep(const DebugRequest &req);
void handle_lockstep_func(const DebugRequest &req);
void handle_overlay_diff_on(const DebugRequest &req);
void handle_overlay_diff_off(const DebugRequest &req);
void handle_overlay_shadow_dump(const DebugRequest &req);
void handle_overlay_shadow_detail(const DebugRequest &req);
void handle_overlay_native_ring(const DebugRequest &req);
void handle_overlay_fp_dump(const DebugRequest &req);
void handle_overlay_native_on(const DebugRequest &req);
void handle_overlay_native_off(const DebugRequest &req);
void handle_overlay_native_block(const DebugRequest &req);
void handle_overlay_irq_suppress_on(const DebugRequest &req);
void handle_overlay_irq_suppress_off(const DebugRequest &req);
void handle_overlay_irq_ratelimit(const DebugRequest &req);
void handle_overlay_native_event_granularity(const DebugRequest &req);
void handle_overlay_static_entries(const DebugRequest &req);
void handle_overlay_cps_probe(const DebugRequest &req);
void handle_overlay_rescan(const DebugRequest &req);
void handle_overlay_dump(const DebugRequest &req);
void handle_overlay_loader_status(const DebugRequest &req);
void handle_overlay_candidates(const DebugRequest &req);
void handle_runtime_menu(const DebugRequest &req);
void handle_idle_skip(const DebugRequest &req);
void handle_vsync_query_hle(const DebugRequest &req);
void handle_warm_cd_route(const DebugRequest &req);
void handle_dispatch_stats(const DebugRequest &req);
void handle_segment_misses(const DebugRequest &req);
void handle_dispatch_check(const DebugRequest &req);
void handle_dispatch_tail(const DebugRequest &req);
void handle_freeze_check(const DebugRequest &req);
void handle_ce_profile(const DebugRequest &req);
void handle_dirty_ram_stats(const DebugRequest &req);
void handle_dirty_ram_unsupported(const DebugRequest &req);
void handle_dirty_block_log(const DebugRequest &req);
void handle_dirty_flow_log(const DebugRequest &req);
void handle_dirty_insn_log(const DebugRequest &req);
void handle_dirty_insn_dump_file(const DebugRequest &req);
void handle_dirty_block_dump_file(const DebugRequest &req);
void handle_dirty_insn_gate(const DebugRequest &req);
void handle_thread_ctx_ring(const DebugRequest &req);
void handle_restore_trace(const DebugRequest &req);
void handle_restore_trace_window(const DebugRequest &req);
void handle_thread_trace(const DebugRequest &req);
void handle_sreg_trace_dump(const DebugRequest &req);
void handle_sreg_trace_find(const DebugRequest &req);
void handle_sreg_trace_stats(const DebugRequest &req);
void handle_probe_trace(const DebugRequest &req);
// Answers {"id":…,"ok":true} (clear commands of traces with no recorder).
void handle_ack(const DebugRequest &req);
void handle_unknown_dispatch_log(const DebugRequest &req);
void handle_continue(const DebugRequest &req);
void handle_dirty_break_clear(const DebugRequest &req);
void handle_dirty_break_range(const DebugRequest &req);
void handle_dirty_break_state(const DebugRequest &req);
void handle_event_ring_clear(const DebugRequest &req);
void handle_event_ring_dump(const DebugRequest &req);
void handle_event_ring_tail(const DebugRequest &req);
void handle_first_failure(const DebugRequest &req);
void handle_host_profile(const DebugRequest &req);
void handle_host_span_ring(const DebugRequest &req);
void handle_frame_wall_ring(const DebugRequest &req);
void handle_latency(const DebugRequest &req);
void handle_game_options(const DebugRequest &req);
void handle_menu_host(const DebugRequest &req);
void handle_parity_ctl(const DebugRequest &req);
void handle_parity_dump(const DebugRequest &req);
void handle_devtrace_ctl(const DebugRequest &req);
void handle_devtrace_dump(const DebugRequest &req);
void handle_bioscall_dump(const DebugRequest &req);
void handle_guest_tty_dump(const DebugRequest &req);
void handle_bios_info(const DebugRequest &req);
void handle_gcp_ring(const DebugRequest &req);
void handle_starv_ring(const DebugRequest &req);
void handle_fntrace_arm(const DebugRequest &req);
void handle_fntrace_arm_clear(const DebugRequest &req);
void handle_fntrace_armed(const DebugRequest &req);
void handle_fntrace_clear(const DebugRequest &req);
void handle_fntrace_dump(const DebugRequest &req);
void handle_frame(const DebugRequest &req);
void handle_frame_fingerprint(const DebugRequest &req);
void handle_frame_range(const DebugRequest &req);
void handle_frame_timeseries(const DebugRequest &req);
void handle_get_frame(const DebugRequest &req);
void handle_get_registers(const DebugRequest &req);
void handle_get_snapshots(const DebugRequest &req);
void handle_history(const DebugRequest &req);
void handle_mem_words(const DebugRequest &req);
void handle_pause(const DebugRequest &req);
void handle_ping(const DebugRequest &req);
void handle_quit(const DebugRequest &req);
void handle_read_frame_ram(const DebugRequest &req);
void handle_read_ram(const DebugRequest &req);
void handle_record_frame(const DebugRequest &req);
void handle_record_frame_dump(const DebugRequest &req);
void handle_record_reads_dump(const DebugRequest &req);
void handle_run_to_frame(const DebugRequest &req);
void handle_set_snapshot(const DebugRequest &req);
void handle_step(const DebugRequest &req);
void handle_unwatch(const DebugRequest &req);
void handle_watch(const DebugRequest &req);
void handle_write_ram(const DebugRequest &req);
// Scripted pad and host input, input routes, save-state status.
void handle_set_input(const DebugRequest &req);
void handle_press(const DebugRequest &req);
void handle_pad_status(const DebugRequest &req);
void handle_rewind_status(const DebugRequest &req);
void handle_clear_input(const DebugRequest &req);
void handle_input_route_clear(const DebugRequest &req);
void handle_input_route_append(const DebugRequest &req);
void handle_input_route_start(const DebugRequest &req);
void handle_input_route_stop(const DebugRequest &req);
void handle_input_route_status(const DebugRequest &req);
void handle_savestate(const DebugRequest &req);
void handle_savestate_status(const DebugRequest &req);
void handle_snapshot_status(const DebugRequest &req);
void handle_turbo(const DebugRequest &req);
void handle_turbo_state(const DebugRequest &req);
void handle_debug_key(const DebugRequest &req);
void handle_host_pause(const DebugRequest &req);
void handle_host_key(const DebugRequest &req);
void handle_host_button(const DebugRequest &req);
void handle_host_mouse(const DebugRequest &req);
// Pictures, picture rings, the GPU timeline and GPU inspection.
void handle_screenshot(const DebugRequest &req);
void handle_screenshot_file(const DebugRequest &req);
void handle_screenshot_hires(const DebugRequest &req);
void handle_present_shot(const DebugRequest &req);
void handle_present_shot_seq(const DebugRequest &req);
void handle_host_osd_shot(const DebugRequest &req);
void handle_display_ring_get(const DebugRequest &req);
void handle_display_ring_aux(const DebugRequest &req);
void handle_display_ring_stats(const DebugRequest &req);
void handle_dump_buffer(const DebugRequest &req);
void handle_wide_full(const DebugRequest &req);
void handle_screenshot_wide_hires(const DebugRequest &req);
void handle_wide_shot(const DebugRequest &req);
void handle_capture_mark(const DebugRequest &req);
void handle_present_image_ring_stats(const DebugRequest &req);
void handle_present_image_ring_get(const DebugRequest &req);
void handle_gpu_timeline(const DebugRequest &req);
void handle_gpu_state(const DebugRequest &req);
void handle_gpu_opcodes(const DebugRequest &req);
void handle_vram_peek(const DebugRequest &req);
void handle_capture_quads(const DebugRequest &req);
void handle_get_quads(const DebugRequest &req);
void handle_gpu_ring_stats(const DebugRequest &req);
void handle_gpu_frame_dump(const DebugRequest &req);
void handle_gp1_dump(const DebugRequest &req);
// Test support: releases a capture mark and forgets its count and file.
void picture_commands_reset_for_tests();
