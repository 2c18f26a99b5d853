// Plugin commands: handlers plugins register by name, which the debug
// server's `mod_cmd` runs; and a copy of the mod counters for reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// (argument text, reply buffer, reply size) -> result; -1 means "no such
// command".
typedef int32_t (*PsxModCommandFn)(const char *args, char *reply, uint32_t reply_size);
// Registers `handler` under `name` (1 to 63 characters); a name that exists
// gets the new handler. 1 recorded, 0 refused (bad arguments or 16 names in
// use).
int32_t psx_mod_register_command(const char *name, PsxModCommandFn handler);
// Runs the command `name`: the handler's result, or -1 for a null reply, a
// capacity of 0 or less (reply untouched), a null name or an unknown name
// (reply empty). The reply is emptied before the handler runs and its last
// byte forced to 0 afterwards.
int32_t psx_mod_run_command(const char *name, const char *args, char *reply, int32_t reply_capacity);
// Copies the first min(count, capacity) counters in table order (any array
// may be null) and the overflow total when `overflow` is given; returns the
// number of counters in the table. Names stay valid for the process.
uint32_t psx_mod_counters_snapshot(const char **names, uint64_t *values, uint64_t *vblanks, uint32_t capacity,
                                   uint64_t *overflow);
}

namespace KelvantorV4 {

// psx_mod_run_command with an unsigned reply size.
int32_t mod_run_command(const char *name, const char *args, char *reply, uint32_t reply_size);
void mod_commands_clear_for_tests();

struct ModCounterRecord {
  std::string name;
  uint64_t count = 0;
  uint64_t last = 0;  // VBlank count at the last addition
};
// The counters in the order their names were first counted, and the
// overflow total.
std::vector<ModCounterRecord> mod_counters_snapshot(uint64_t *overflow);

}  // namespace KelvantorV4
