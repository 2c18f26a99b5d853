// Background compilation of captured overlays and the code provider through
// which automatic capture, the host frame loop and the debug server reach it.
#pragma once

#include <cstdint>

extern "C" {

// The constant table of the active code provider. busy and request may be
// null in other providers; callers check.
struct PSXCodeProvider {
  const char *name;
  int (*configured)(void);
  int (*request)(void);
  int (*busy)(void);
  void (*poll_main)(void);
};

// 1 = the toolchain's include folder names this runtime's code-generation
// hash (or cannot tell), 0 = stale (sets the degraded reason).
int autocompile_check_toolchain_hash(const char *include_dir, uint32_t runtime_hash);
// A gcc, cc or clang on PATH (cached for the process).
int autocompile_toolchain_available(void);
void autocompile_set_cache_paths(const char *cache_dir, const char *capture_path);
// The one player-configured command (run through /bin/sh) and its working
// folder (null or empty = inherit).
void autocompile_configure(const char *command, const char *cwd);
int autocompile_configured(void);
int autocompile_busy(void);
int autocompile_request(void);
void autocompile_poll_main(void);
void autocompile_shutdown(void);
const char *autocompile_degraded_reason(void);
int autocompile_status_json(char *buf, int size);
int autocompile_report_json(char *buf, int size);

int code_provider_init(const char *backend, int gcc_available);
const PSXCodeProvider *code_provider_active(void);

}  // extern "C"

// The child's environment entries ("NAME=value") set by configure, in order.
int autocompile_child_env_count(void);
const char *autocompile_child_env_entry(int index);

// Tests: the monotonic clock in milliseconds, the delay between SIGTERM and
// SIGKILL at shutdown (3000 ms in the product), and a reset of all state.
void autocompile_set_clock_for_tests(uint64_t (*now_ms)(void));
void autocompile_set_kill_delay_ms_for_tests(uint32_t ms);
void autocompile_reset_for_tests(void);
// The result-line grammar: 1 and the three counts when line is valid.
int autocompile_parse_result_line(const char *line, uint32_t *ok, uint32_t *failed, uint32_t *skipped);
// The rescan callback (the module loader's rescan in the product).
void autocompile_set_rescan_for_tests(void (*rescan)(void));
