// Frame diagnostics of the host frame: the periodic frame report, the
// wall-clock exit timer, the runtime-performance diagnostics with their exact
// benchmark window, the FPS readout, and the atomic file writer. Every switch
// is read on the first frame and kept; with every switch off each tick is a
// cached flag test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace psx {
// Writes `data` to a temporary file beside `destination` and renames it over
// the destination, so readers see the old file or the complete new one.
bool atomic_write_file(const std::filesystem::path &destination, std::string_view data,
                       std::string *error = nullptr);
// The same for content written by `writer` to the temporary file's stream
// (false from the writer fails the write; the temporary file is removed).
bool atomic_write_stream(const std::filesystem::path &destination, const std::function<bool(std::FILE *)> &writer,
                         std::string *error = nullptr);
}  // namespace psx

extern "C" {
// Pacer ticks (ns) waited by the wall pacing; read by the frame report.
extern uint64_t g_frame_report_wait_ticks;
}

// The ticks of one host frame, in the frame body's order.
void openxr_ready_report_tick(uint64_t frame);
void frame_report_tick(uint64_t frame);
void exit_after_tick();
// True once the PSX_EXIT_AFTER_MS time has passed (reads the variable on the
// first call, like exit_after_tick).
bool exit_after_due();
void runtime_perf_diag_tick();
void fps_telemetry_tick(uint64_t frame, bool headless, bool pal);
// The FPS readout hotkey: flips the readout (resolving PSX_FPS_TELEMETRY
// first), clears the status line when it turns off, and shows its toast.
void fps_telemetry_toggle();
// Whether the FPS readout is on (resolving it first).
bool fps_telemetry_enabled();
// Starts the FPS window again (after a load or a pause).
void fps_telemetry_restart();

// Frame-scope timing: call at the start and at every way out of the body.
void runtime_perf_frame_begin();
void runtime_perf_frame_end();

// A "start:end" benchmark window: both whole unsigned numbers, start >= 1,
// end > start.
bool parse_bench_window(const char *text, uint64_t *start, uint64_t *end);
// The runtime-performance interval: a whole base-10 number clamped to
// 250..600000; false (interval untouched) when the text is not one.
bool parse_perf_interval(const char *text, uint32_t *interval_ms);

// Test support: forget every cached switch and state, as before the first
// frame.
void frame_diag_reset_for_tests();
