// Probes of the cycle-faithful mode's CPU step boundary: tab-separated traces
// taken at frame-return points and at chosen boundaries (compared line by
// line with the same traces of a reference core), device histories, RAM page
// hashes and dumps, TAS state captures with their manifest, and the E-survey
// counters. Everything is off unless its environment variable switches it
// on. Trace files go to PSX_INPUT_ROUTE_CAPTURE_DIR, are created exclusively
// with mode 0644 and flushed row by row; a trace that cannot be written whole
// ends the process through the comparison models' stop. A TAS capture only
// reports its refusals and lets the run go on.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// The diagnostics of a consumed frame-return point f (CPU return probe, RAM
// page probe, TAS capture, E-survey counters, in that order).
void source_probes_return_point(CPUState *ctx, uint32_t pc, uint64_t cycle, uint32_t frame);
// The diagnostics of every boundary after the return handling: the device
// histories every 4096 cycles, then the CPU boundary window.
void source_probes_boundary(CPUState *ctx, uint32_t pc, uint64_t cycle);
// Appends the DMA, CD-ROM and SPU histories for return r.
void source_device_history_probe(uint32_t r);

// What a TAS manifest pins down besides the state file itself.
struct SourceTasRecord {
  uint32_t frame;
  uint32_t requested_frame;
  uint32_t input_consumed;
  uint64_t cycle;
  uint64_t ram_digest;
  uint32_t bios_checksum;
  uint32_t entry_pc;
  uint64_t state_bytes;
  char config_digest[65];
  char exe_sha256[65];
  char route_sha256[65];
  char card_sha256[2][65];        // "none" when the card is absent
  char input_observer_sha256[65];  // "none" without an observer checkpoint
  int32_t disc_number;
};
// Writes "<path>" as the manifest (a new file; an existing one is never
// replaced). 1 on success, 0 on failure.
int source_tas_stateio_manifest_write(const char *path, const SourceTasRecord *record, const char *state_path,
                                      const char *state_sha256);
// The manifest text itself.
int source_tas_stateio_manifest_text(const SourceTasRecord *record, const char *state_path, const char *state_sha256,
                                     char *out, uint32_t capacity);

// The E-survey's exit report (registered with the exit handlers when
// PSX_E_SURVEY is 1).
void e_survey_report(void);

// Test support: closes every trace, forgets the switches read once, the
// deferred capture and the counters.
void source_probes_reset_for_tests(void);

}  // extern "C"
