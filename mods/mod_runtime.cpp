// Mod runtime: the hooks guest execution consults, guest function
// replacements, ordering-table hints, counters and resident reads. The disc
// view of the plan is mods/mod_virtual_disc.cpp; disc files for mods are
// mods/mod_disc_files.cpp.
#include "mods/mod_runtime.h"
#include "mods/mod_commands.h"

#include <mutex>

#include "cdrom/cdrom.h"
#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_runtime_state.h"

extern "C" {

// --- Host-output scope ---

int psx_mod_host_output_scope(void) { return 0; }

// --- Guest memory for plugins ---
// No plugin scope can be active yet, so every read is an ordinary bus load.
uint32_t psx_mod_read_byte(uint32_t address) { return psx_read_byte(address) & 0xFFu; }
uint32_t psx_mod_read_word(uint32_t address) { return psx_read_word(address); }

// --- Guest-function replacements: none registered ---

int psx_mod_dispatch_guest_function(CPUState *, uint32_t) { return 0; }

// --- Function-entry state ---

static int32_t s_entry_depth = 0;
static int32_t s_replacement_depth = 0;
static void *s_current_hook = nullptr;
static CPUState *s_hook_cpu = nullptr;

int psx_mod_function_entry_active(void) { return (s_entry_depth > 0 || s_replacement_depth > 0) ? 1 : 0; }

void mod_runtime_function_entry_context_save(ModFunctionEntryContext *ctx) {
  if (!ctx) return;
  ctx->entry_depth = s_entry_depth;
  ctx->replacement_depth = s_replacement_depth;
  ctx->current_hook = s_current_hook;
  ctx->hook_cpu = s_hook_cpu;
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext *ctx) {
  if (!ctx) return;
  s_entry_depth = ctx->entry_depth;
  s_replacement_depth = ctx->replacement_depth;
  s_current_hook = ctx->current_hook;
  s_hook_cpu = ctx->hook_cpu;
}

// --- Hooks the interpreter consults (guest hook dispatch is not built:
// every entry point answers "not handled") ---

void psx_mod_instruction(CPUState *, uint32_t, uint32_t) {}
uint32_t psx_mod_memory_address(CPUState *, uint32_t, uint32_t, uint32_t address) { return address; }
int psx_mod_function_entry(CPUState *, uint32_t) { return 0; }

// --- Guest function replacements ---
// At most 64 entries by physical address, in no particular order. The
// dispatcher asks on every interpreted dispatch, so the empty table costs
// one load and a branch.

namespace {

struct FunctionReplacement {
  uint32_t address;  // physical, word-aligned
  PsxModFunctionReplacement handler;
};
constexpr int kMaxReplacements = 64;
FunctionReplacement s_replacements[kMaxReplacements];
int s_replacement_count = 0;

FunctionReplacement *find_replacement(uint32_t phys) {
  for (int i = 0; i < s_replacement_count; ++i)
    if (s_replacements[i].address == phys) return &s_replacements[i];
  return nullptr;
}

}  // namespace

int psx_mod_set_function_replacement(uint32_t address, PsxModFunctionReplacement handler) {
  if (address == 0 || (address & 3u)) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  FunctionReplacement *entry = find_replacement(phys);
  if (!handler) {
    if (entry) *entry = s_replacements[--s_replacement_count];
    return 1;
  }
  if (entry) {
    entry->handler = handler;
    return 1;
  }
  if (s_replacement_count >= kMaxReplacements) return 0;
  s_replacements[s_replacement_count++] = {phys, handler};
  return 1;
}

void psx_mod_clear_function_replacements(void) { s_replacement_count = 0; }

int psx_mod_try_function_replacement(CPUState *cpu, uint32_t pc) {
  if (__builtin_expect(s_replacement_count == 0, 1) || !cpu) return 0;
  const FunctionReplacement *entry = find_replacement(pc & 0x1FFFFFFFu);
  if (!entry) return 0;
  const uint32_t return_address = cpu->gpr[31];
  const int32_t depth = s_replacement_depth;
  ++s_replacement_depth;
  const int handled = entry->handler(cpu, pc);
  s_replacement_depth = depth;
  if (!handled) return 0;
  cpu->pc = return_address;
  return 1;
}

int psx_mod_function_replacement_depth(void) { return s_replacement_depth; }

void psx_mod_function_replacement_restore_depth(int depth) { s_replacement_depth = depth; }

// --- Ordering-table hints of the title's compiled code ---

namespace {

uint32_t s_wood_batch_ot = 0;
uint32_t s_wood_batch_ot_code = 0;
uint32_t s_wood_batch_ot_glow = 0;
uint32_t s_wood_batch_ot_box = 0;
uint32_t s_sibling_ot_hint = 0;

constexpr uint32_t kTagCode = 0x45444F43u;  // "CODE"
constexpr uint32_t kTagGlow = 0x574F4C47u;  // "GLOW"
constexpr uint32_t kTagBox = 0x5F584F42u;   // "BOX_"

// Word-aligned inside 0x800F0000..0x800F7FFC.
bool ot_hint_valid(uint32_t pointer) { return (pointer & 0xFFFF8003u) == 0x800F0000u; }

}  // namespace

void psx_qz_note_wood_batch_ot(uint32_t pointer) {
  if (ot_hint_valid(pointer)) s_wood_batch_ot = pointer;
}

void psx_qz_note_wood_batch_ot_tagged(uint32_t pointer, uint32_t tag) {
  if (!ot_hint_valid(pointer)) return;
  s_wood_batch_ot = pointer;
  if (tag == kTagCode) s_wood_batch_ot_code = pointer;
  else if (tag == kTagGlow) s_wood_batch_ot_glow = pointer;
  else if (tag == kTagBox) s_wood_batch_ot_box = pointer;
}

uint32_t psx_qz_wood_batch_ot(void) {
  if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
  if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
  if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
  return s_wood_batch_ot;
}

void psx_qz_note_sibling_ot_hint(uint32_t pointer) {
  if (ot_hint_valid(pointer)) s_sibling_ot_hint = pointer;
}

uint32_t psx_qz_sibling_ot_hint(void) { return s_sibling_ot_hint; }

}  // extern "C"

// --- Services for resident disc packs ---

namespace KelvantorV4 {

namespace {

constexpr size_t kCounterNames = 128;

// Names are copied: a plugin may count under a name it builds on the stack.
// The rows are reserved once, so a name handed out by the snapshot stays
// where it is for the process.
struct Counter {
  std::string name;
  uint64_t value = 0;
  uint64_t stamp = 0;
};
struct Counters {
  std::mutex mutex;
  std::vector<Counter> named;
  uint64_t overflow = 0;
};
Counters &counters() {
  static Counters c;
  return c;
}
Counter *find_counter(Counters &c, const char *name) {
  for (auto &k : c.named)
    if (k.name == name) return &k;
  return nullptr;
}

// A copy of the named counter; zeros for a name never counted.
Counter counter_copy(const std::string &name) {
  Counters &c = counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  const Counter *k = find_counter(c, name.c_str());
  return k ? *k : Counter{};
}

}  // namespace

std::string mod_runtime_fingerprint() { return mod_runtime_state().plan.fingerprint; }

int64_t mod_counter_value(const std::string &name) { return int64_t(counter_copy(name).value); }

int64_t mod_counter_overflow() {
  Counters &c = counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  return int64_t(c.overflow);
}

uint64_t mod_counter_stamp(const std::string &name) { return counter_copy(name).stamp; }

std::vector<ModCounterRecord> mod_counters_snapshot(uint64_t *overflow) {
  Counters &c = counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  std::vector<ModCounterRecord> out;
  out.reserve(c.named.size());
  for (const Counter &k : c.named) out.push_back({k.name, k.value, k.stamp});
  if (overflow) *overflow = c.overflow;
  return out;
}

void mod_counters_reset_for_tests() {
  Counters &c = counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.named.clear();
  c.overflow = 0;
}

}  // namespace KelvantorV4

extern "C" {

void psx_mod_counter_add(const char *name, uint32_t amount) {
  if (!name || !name[0]) return;
  KelvantorV4::Counters &c = KelvantorV4::counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  KelvantorV4::Counter *k = KelvantorV4::find_counter(c, name);
  if (!k) {
    if (c.named.size() >= KelvantorV4::kCounterNames) {
      c.overflow += amount;
      return;
    }
    if (c.named.capacity() < KelvantorV4::kCounterNames) c.named.reserve(KelvantorV4::kCounterNames);
    c.named.push_back({name, 0, 0});
    k = &c.named.back();
  }
  k->value += amount;
  k->stamp = mod_runtime_vblank_count();
}

uint32_t psx_mod_counters_snapshot(const char **names, uint64_t *values, uint64_t *vblanks, uint32_t capacity,
                                   uint64_t *overflow) {
  KelvantorV4::Counters &c = KelvantorV4::counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  const uint32_t count = uint32_t(c.named.size());
  for (uint32_t i = 0; i < count && i < capacity; ++i) {
    if (names) names[i] = c.named[i].name.c_str();
    if (values) values[i] = c.named[i].value;
    if (vblanks) vblanks[i] = c.named[i].stamp;
  }
  if (overflow) *overflow = c.overflow;
  return count;
}

}  // extern "C"
