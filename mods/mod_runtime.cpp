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
#include "core/dirty_ram.h"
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

struct Counter {
  std::string name;
  int64_t value = 0;
  uint64_t stamp = 0;
};
struct Counters {
  std::mutex mutex;
  std::vector<Counter> named;
  int64_t overflow = 0;
};
Counters &counters() {
  static Counters c;
  return c;
}
const Counter *find_counter(const Counters &c, const std::string &name) {
  for (const auto &k : c.named)
    if (k.name == name) return &k;
  return nullptr;
}

// A copy of the named counter; zeros for a name never counted.
Counter counter_copy(const std::string &name) {
  Counters &c = counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  const Counter *k = find_counter(c, name);
  return k ? *k : Counter{};
}

}  // namespace

std::string mod_runtime_fingerprint() { return mod_runtime_state().plan.fingerprint; }

int64_t mod_counter_value(const std::string &name) { return counter_copy(name).value; }

int64_t mod_counter_overflow() {
  Counters &c = counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.overflow;
}

uint64_t mod_counter_stamp(const std::string &name) { return counter_copy(name).stamp; }

std::vector<ModCounterRecord> mod_counters_snapshot(uint64_t *overflow) {
  Counters &c = counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  std::vector<ModCounterRecord> out;
  out.reserve(c.named.size());
  for (const Counter &k : c.named) out.push_back({k.name, static_cast<uint64_t>(k.value), k.stamp});
  if (overflow) *overflow = static_cast<uint64_t>(c.overflow);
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

void psx_mod_counter_add(const char *name, int64_t amount) {
  if (!name || !name[0]) return;
  KelvantorV4::Counters &c = KelvantorV4::counters();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto *k = const_cast<KelvantorV4::Counter *>(KelvantorV4::find_counter(c, name));
  if (!k) {
    if (c.named.size() >= KelvantorV4::kCounterNames) {
      c.overflow += amount;
      return;
    }
    c.named.push_back({name, 0, 0});
    k = &c.named.back();
  }
  k->value += amount;
  k->stamp = mod_runtime_vblank_count();
}

// --- HD texture pack control ---
// Texture packs are not opened for plugins in this build: the pack is
// refused and the game runs with its own textures.
int psx_mod_set_hd_texture_pack(const char *, int, int) { return 0; }

// --- Served reads from a resident pack ---

namespace {

struct ResidentCopy {
  uint32_t offset;  // in main RAM
  const uint8_t *data;
  uint64_t bytes;
};

int copy_resident_sectors(void *context) {
  const auto *copy = static_cast<const ResidentCopy *>(context);
  for (uint64_t i = 0; i < copy->bytes; i += 4) {
    const uint8_t *p = copy->data + i;
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    psx_host_write_word(0x80000000u + copy->offset + uint32_t(i), word);
  }
  dirty_ram_mark_executable_range(copy->offset, uint32_t(copy->bytes));
  return 1;
}

}  // namespace

int psx_mod_resident_cd_read(uint32_t address, const uint8_t *data, uint32_t lba, uint32_t count) {
  if (!data || (address & 3u) || count < 1 || count > 2097151u || lba > 0x7FFFFFFFu) return 0;
  if (address >= 0xC0000000u) return 0;
  const uint32_t offset = address & 0x1FFFFFFFu;
  const uint64_t bytes = uint64_t(count) * 2048;
  const uint32_t ram = memory_get_ram_bytes();
  if (offset >= ram || bytes > uint64_t(ram - offset)) return 0;
  ResidentCopy copy{offset, data, bytes};
  return cdrom_resident_complete_read(int32_t(lba), int32_t(count), data + (bytes - 2048), copy_resident_sectors,
                                      &copy);
}

int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t *data) {
  if (!data || lba > 0x7FFFFFFFu) return 0;
  return cdrom_resident_feed_sector(int32_t(lba), data);
}

}  // extern "C"
