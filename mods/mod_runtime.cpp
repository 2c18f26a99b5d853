// Mod runtime: the hooks guest execution consults, guest function
// replacements, ordering-table hints, counters and resident reads. The disc
// view of the plan is mods/mod_virtual_disc.cpp; disc files for mods are
// mods/mod_disc_files.cpp.
#include "mods/mod_runtime.h"
#include "mods/mod_commands.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cdrom/cdrom.h"
#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"
#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/env.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/trace_hooks.h"
#include "devices/dma.h"
#include "framegen/render_pass.h"
#include "mods/func_override.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_runtime_state.h"
#include "netplay/netplay.h"

// Guest hooks, guest memory and guest calls for plugins: the hook dispatch
// the interpreter and compiled code reach through the gates, the
// host-output scope that keeps netplay peers in step, and the mod call
// context saved around every call into plugin code.

extern "C" {

// --- Host-output scope ---
// A host-output plugin's function-entry hook runs for the local player only
// in netplay with per-player features; while it runs (depth above 0 with the
// own-features plan installed) nothing a plugin does may change the guest.

static int32_t s_host_output_depth = 0;

static bool own_features_plan() { return KelvantorV4::mod_runtime_state().own_features_plan; }

int psx_mod_host_output_scope(void) { return s_host_output_depth > 0 && own_features_plan() ? 1 : 0; }

// Changes to the guest are refused inside a scope, and from any callback of
// a host-output plugin while the own-features plan is installed.
bool mod_runtime_guest_changes_blocked() {
  const KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  if (!s.own_features_plan) return false;
  if (s_host_output_depth > 0) return true;
  return s.callback_plugin && s.callback_plugin->host_output;
}

// --- Guest memory for plugins ---
// Scope reads peek the aligned word (no read watchers, no replay or read
// recording); a failed peek reads 0.

static uint32_t scope_peek_word(uint32_t address) {
  uint32_t word = 0;
  if (!psx_peek_word(address & ~3u, &word)) return 0;
  return word;
}
static uint32_t ho_peek_word(uint32_t address) { return scope_peek_word(address); }
static uint32_t ho_peek_half(uint32_t address) {
  const uint32_t word = scope_peek_word(address);
  return (address & 2u) ? word >> 16 : word & 0xFFFFu;
}
static uint32_t ho_peek_byte(uint32_t address) { return (scope_peek_word(address) >> ((address & 3u) * 8)) & 0xFFu; }
static void ho_drop_word(uint32_t, uint32_t) {}
static void ho_drop_half(uint32_t, uint32_t) {}
static void ho_drop_byte(uint32_t, uint32_t) {}

uint32_t psx_mod_read_byte(uint32_t address) {
  if (__builtin_expect(s_host_output_depth > 0, 0) && own_features_plan()) return ho_peek_byte(address);
  return psx_read_byte(address) & 0xFFu;
}
uint32_t psx_mod_read_half(uint32_t address) {
  if (__builtin_expect(s_host_output_depth > 0, 0) && own_features_plan()) return ho_peek_half(address);
  return psx_read_half(address) & 0xFFFFu;
}
uint32_t psx_mod_read_word(uint32_t address) {
  if (__builtin_expect(s_host_output_depth > 0, 0) && own_features_plan()) return ho_peek_word(address);
  return psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint32_t value) {
  if (!mod_runtime_guest_changes_blocked()) psx_host_write_byte(address, value & 0xFFu);
}
void psx_mod_write_half(uint32_t address, uint32_t value) {
  if (!mod_runtime_guest_changes_blocked()) psx_host_write_half(address, value & 0xFFFFu);
}
void psx_mod_write_word(uint32_t address, uint32_t value) {
  if (!mod_runtime_guest_changes_blocked()) psx_host_write_word(address, value);
}
void psx_mod_write_code_word(uint32_t address, uint32_t value) {
  if (mod_runtime_guest_changes_blocked()) return;
  psx_host_write_word(address, value);
  dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
  return mod_runtime_guest_changes_blocked() ? 0 : psx_mod_memory_alloc(length, alignment);
}
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
  return mod_runtime_guest_changes_blocked() ? 0 : psx_mod_gpu_dma_memory_alloc(length, alignment);
}

int psx_mod_dma_write_ram(uint32_t address, const void *data, uint32_t length, int32_t tag) {
  if (mod_runtime_guest_changes_blocked()) return 0;
  return dma_host_cdrom_write(address, data, length, tag) ? 1 : 0;
}

int psx_mod_host_write_ram(uint32_t address, const void *data, uint32_t length) {
  if (mod_runtime_guest_changes_blocked() || (!data && length) || address > 0xBFFFFFFFu) return 0;
  const uint64_t offset = address & 0x1FFFFFFFu;
  if (offset + length > memory_get_ram_bytes()) return 0;
  const auto *p = static_cast<const uint8_t *>(data);
  uint32_t at = address;
  uint32_t left = length;
  while (left && (at & 3u)) {
    psx_host_write_byte(at++, *p++);
    --left;
  }
  for (; left >= 4; left -= 4, at += 4, p += 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    psx_host_write_word(at, word);
  }
  while (left--) psx_host_write_byte(at++, *p++);
  return 1;
}

// --- Guest calls ---

namespace {

struct SavedRegisters {
  uint32_t gpr[32];
  uint32_t pc, hi, lo;
};

// Steps 2..5 of a guest call: registers in, the call under the host-call
// mark (snapshots refused meanwhile), v0 out, every register back.
uint32_t call_guest(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1, uint32_t a2,
                    uint32_t a3) {
  SavedRegisters saved;
  std::memcpy(saved.gpr, cpu->gpr, sizeof saved.gpr);
  saved.pc = cpu->pc;
  saved.hi = cpu->hi;
  saved.lo = cpu->lo;
  cpu->gpr[4] = a0;
  cpu->gpr[5] = a1;
  cpu->gpr[6] = a2;
  cpu->gpr[7] = a3;
  cpu->gpr[31] = return_address;
  struct HostCallMark {
    HostCallMark() { psx_snapshot_host_call_begin(); }
    ~HostCallMark() { psx_snapshot_host_call_end(); }
  };
  uint32_t v0;
  {
    HostCallMark mark;
    psx_dispatch_call(cpu, function, return_address);
    v0 = cpu->gpr[2];
  }
  std::memcpy(cpu->gpr, saved.gpr, sizeof saved.gpr);
  cpu->pc = saved.pc;
  cpu->hi = saved.hi;
  cpu->lo = saved.lo;
  return v0;
}

// The per-context fields after the bus callbacks (load-delay state and
// similar), kept across an uncharged call that stayed within its limit.
constexpr size_t kTailOffset = offsetof(CPUState, muldiv_ready_cycle);
constexpr size_t kTailBytes = sizeof(CPUState) - kTailOffset;

}  // namespace

uint32_t psx_mod_call_guest(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
  if (!cpu || mod_runtime_guest_changes_blocked()) return 0;
  return call_guest(cpu, function, return_address, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint64_t cycle_limit,
                                              int32_t *charged, uint64_t *cycles) {
  if (charged) *charged = 0;
  if (cycles) *cycles = 0;
  if (!cpu || mod_runtime_guest_changes_blocked()) return 0;
  uint8_t tail[kTailBytes];
  std::memcpy(tail, reinterpret_cast<const uint8_t *>(cpu) + kTailOffset, kTailBytes);
  PsxCycleSave timing{};
  const bool region = psx_cycle_uncharged_begin(&timing, cycle_limit) != 0;
  const uint32_t v0 = call_guest(cpu, function, return_address, a0, a1, a2, a3);
  int32_t was_charged = 0;
  uint64_t ran = 0;
  if (region) {
    ran = psx_cycle_uncharged_counted();
    if (psx_cycle_uncharged_end(&timing)) std::memcpy(reinterpret_cast<uint8_t *>(cpu) + kTailOffset, tail, kTailBytes);
    else was_charged = 1;
  }
  if (charged) *charged = was_charged;
  if (cycles) *cycles = ran;
  return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint64_t cycle_limit, int32_t *charged) {
  return psx_mod_call_guest_uncharged_counted(cpu, function, return_address, a0, a1, a2, a3, cycle_limit, charged,
                                              nullptr);
}

// --- Mod call context ---

static int32_t s_entry_depth = 0;
static int32_t s_replacement_depth = 0;

int psx_mod_function_entry_active(void) {
  return (s_entry_depth != 0 || s_replacement_depth != 0 || func_override_active()) ? 1 : 0;
}

int mod_runtime_function_entry_context_save(ModCallContext *ctx) {
  if (!ctx) return 0;
  const KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  ctx->entry_depth = s_entry_depth;
  ctx->replacement_depth = s_replacement_depth;
  ctx->callback_plugin = s.callback_plugin;
  ctx->callback_cpu = s.callback_cpu;
  ctx->finish_requested = s.callback_finish_requested;
  return ctx->finish_requested ? 1 : 0;
}

void mod_runtime_function_entry_context_restore(const ModCallContext *ctx) {
  if (!ctx) return;
  KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  s_entry_depth = ctx->entry_depth;
  psx_mod_function_replacement_restore_depth(ctx->replacement_depth);
  s.callback_plugin = static_cast<const KelvantorV4::ModResolution::Plugin *>(ctx->callback_plugin);
  s.callback_cpu = ctx->callback_cpu;
  s.callback_finish_requested = ctx->finish_requested;
}

}  // extern "C"

// --- Guest hook dispatch ---

namespace KelvantorV4 {

HookTables &mod_hook_tables() {
  static HookTables t;
  return t;
}

void mod_hook_tables_publish() {
  mod_runtime_services_install();
  HookTables &t = mod_hook_tables();
  g_psx_mod_function_entry_hooks = int32_t(t.function_entry.size() + t.game_netplay.size());
  g_psx_mod_guest_functions = t.guest_functions.empty() ? 0 : 1;
  g_psx_mod_instruction_hooks = t.instructions.empty() ? 0 : 1;
}

ModCallScope::ModCallScope(const ModResolution::Plugin *plugin, CPUState *cpu) {
  mod_runtime_function_entry_context_save(&saved_);
  RuntimeMods &s = mod_runtime_state();
  s.callback_plugin = plugin;
  s.callback_cpu = cpu;
  s.callback_finish_requested = false;
}

ModCallScope::~ModCallScope() { mod_runtime_function_entry_context_restore(&saved_); }

namespace {

// -1 unread; else whether PSX_GAME_FILTER_OFFLINE_PROBE is exactly "1".
int s_offline_probe = -1;

bool offline_probe() {
  if (s_offline_probe < 0) {
    s_offline_probe = env_flag_exactly_one("PSX_GAME_FILTER_OFFLINE_PROBE") ? 1 : 0;
  }
  return s_offline_probe == 1;
}

// The first record at the physical address, or the list's end.
template <typename List>
auto first_at(List &list, uint32_t phys) {
  return std::lower_bound(list.begin(), list.end(), phys,
                          [](const auto &record, uint32_t a) { return record.address < a; });
}

// Own-features mode outside a local-view pass: guest functions, instruction
// and memory-address hooks stand still, entry hooks take the host-output form.
bool own_features_outside_local_view() { return mod_runtime_state().own_features_plan && !psx_mod_local_view_scope(); }

int game_netplay_function_entry(CPUState *cpu, uint32_t phys) {
  std::vector<ActiveFunctionEntryHook> &list = mod_hook_tables().game_netplay;
  if (list.empty()) return 0;
  if (!psx_netplay_active() && !offline_probe()) return 0;
  for (auto it = first_at(list, phys); it != list.end() && it->address == phys; ++it) {
    if (it->entry) it->entry(cpu, phys);
    if (it->filter && it->filter(cpu, phys)) {
      cpu->pc = cpu->gpr[31];
      return 1;
    }
  }
  return 0;
}

void host_output_entry(CPUState *cpu, uint32_t phys) {
  std::vector<ActiveFunctionEntryHook> &list = mod_hook_tables().function_entry;
  for (auto it = first_at(list, phys); it != list.end() && it->address == phys; ++it) {
    if (!it->plugin || !it->plugin->host_output || !it->entry) continue;
    CPUState copy = *cpu;
    copy.read_word = ho_peek_word;
    copy.write_word = ho_drop_word;
    copy.read_half = ho_peek_half;
    copy.write_half = ho_drop_half;
    copy.read_byte = ho_peek_byte;
    copy.write_byte = ho_drop_byte;
    struct Depth {
      int32_t saved = s_host_output_depth;
      Depth() { ++s_host_output_depth; }
      ~Depth() { s_host_output_depth = saved; }
    } depth;
    ModCallScope scope(it->plugin, &copy);
    it->entry(&copy, phys);
    mod_runtime_state().callback_finish_requested = false;
  }
}

void halt_on_pc_change(const ModResolution::Plugin *plugin, uint32_t address) {
  char message[192];
  std::snprintf(message, sizeof message, "mod plugin %s changed the PC in its instruction hook at 0x%08X",
                plugin ? plugin->plugin_id.c_str() : "(unknown)", address);
  psx_fatal_halt(message);
}

// An instruction-hook record applies while its expected word is the given
// word and still the word in guest memory.
bool word_matches(const ActiveInstructionHook &h, uint32_t word, uint32_t address) {
  return h.word == word && psx_mod_read_word(address) == word;
}

}  // namespace

void mod_game_netplay_hooks_reset_for_tests() {
  mod_hook_tables().game_netplay.clear();
  mod_hook_tables_publish();
  s_offline_probe = -1;
}

}  // namespace KelvantorV4

using KelvantorV4::ActiveFunctionEntryHook;
using KelvantorV4::ActiveInstructionHook;
using KelvantorV4::mod_hook_tables;
using KelvantorV4::ModCallScope;

extern "C" {

int psx_mod_function_entry(CPUState *cpu, uint32_t address) {
  if (!cpu || g_psx_mod_function_entry_hooks == 0) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (KelvantorV4::own_features_outside_local_view()) {
    KelvantorV4::host_output_entry(cpu, phys);
    return KelvantorV4::game_netplay_function_entry(cpu, phys);
  }
  std::vector<ActiveFunctionEntryHook> &list = mod_hook_tables().function_entry;
  for (auto it = KelvantorV4::first_at(list, phys); it != list.end() && it->address == phys; ++it) {
    bool handled = false;
    {
      ModCallScope scope(it->plugin, cpu);
      ++s_entry_depth;
      if (it->entry) {
        it->entry(cpu, address);
        handled = KelvantorV4::mod_runtime_state().callback_finish_requested;
      }
      if (!handled && it->filter) handled = it->filter(cpu, address) != 0;
    }
    if (handled) {
      cpu->pc = cpu->gpr[31];
      return 1;
    }
  }
  return KelvantorV4::game_netplay_function_entry(cpu, phys);
}

int psx_mod_finish_function(CPUState *cpu) {
  KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  if (s_host_output_depth > 0 && s.own_features_plan) return 0;
  if (!cpu || cpu != s.callback_cpu || !s.callback_plugin) return 0;
  s.callback_finish_requested = true;
  return 1;
}

int psx_mod_dispatch_guest_function(CPUState *cpu, uint32_t address) {
  if (address > 0xBFFFFFFFu || !cpu || !g_psx_mod_guest_functions) return 0;
  if (KelvantorV4::own_features_outside_local_view()) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  std::vector<ActiveFunctionEntryHook> &list = mod_hook_tables().guest_functions;
  auto it = KelvantorV4::first_at(list, phys);
  if (it == list.end() || it->address != phys || !it->entry) return 0;
  {
    ModCallScope scope(it->plugin, cpu);
    it->entry(cpu, address);
  }
  cpu->pc = cpu->gpr[31];
  return 1;
}

void psx_mod_instruction(CPUState *cpu, uint32_t pc, uint32_t word) {
  if (pc > 0xBFFFFFFFu || !cpu || !g_psx_mod_instruction_hooks) return;
  if (KelvantorV4::own_features_outside_local_view()) return;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  std::vector<ActiveInstructionHook> &list = mod_hook_tables().instructions;
  for (auto it = KelvantorV4::first_at(list, phys); it != list.end() && it->address == phys; ++it) {
    if (!it->instruction || !KelvantorV4::word_matches(*it, word, pc)) continue;
    const uint32_t before = cpu->pc;
    {
      ModCallScope scope(it->plugin, nullptr);
      it->instruction(cpu, pc);
    }
    if (cpu->pc != before) KelvantorV4::halt_on_pc_change(it->plugin, pc);
    cpu->gpr[0] = 0;
  }
}

uint32_t psx_mod_memory_address(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t address) {
  if (pc > 0xBFFFFFFFu || !cpu || !g_psx_mod_instruction_hooks) return address;
  if (KelvantorV4::own_features_outside_local_view()) return address;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  std::vector<ActiveInstructionHook> &list = mod_hook_tables().instructions;
  for (auto it = KelvantorV4::first_at(list, phys); it != list.end() && it->address == phys; ++it) {
    if (!it->memory_address || !KelvantorV4::word_matches(*it, word, pc)) continue;
    uint32_t answer;
    {
      ModCallScope scope(it->plugin, nullptr);
      answer = it->memory_address(cpu, pc, word, address);
    }
    if ((answer & 3u) == (address & 3u)) address = answer;
    else psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
  }
  return address;
}

// --- Registration wrappers ---

int psx_mod_register_function_entry_plugin(const char *id, uint32_t address,
                                           void (*entry)(CPUState *cpu, uint32_t address)) {
  if (!address || !id || !entry) return 0;
  return KelvantorV4::mod_register_function_entry_plugin(id, address, entry) ? 1 : 0;
}
int psx_mod_register_function_filter_plugin(const char *id, uint32_t address,
                                            int (*filter)(CPUState *cpu, uint32_t address)) {
  if (!address || !id || !filter) return 0;
  return KelvantorV4::mod_register_function_filter_plugin(id, address, filter) ? 1 : 0;
}
int psx_mod_register_guest_function_plugin(const char *id, uint32_t address,
                                           void (*function)(CPUState *cpu, uint32_t address)) {
  if (!id) return 0;
  return KelvantorV4::mod_register_guest_function_plugin(id, address, function) ? 1 : 0;
}
int psx_mod_register_instruction_plugin(const char *id, uint32_t address, uint32_t word,
                                        void (*callback)(CPUState *cpu, uint32_t address)) {
  if (!id) return 0;
  return KelvantorV4::mod_register_instruction_plugin(id, address, word, callback) ? 1 : 0;
}
int psx_mod_register_memory_address_plugin(const char *id, uint32_t address, uint32_t word,
                                           uint32_t (*callback)(const CPUState *cpu, uint32_t pc, uint32_t word,
                                                                uint32_t address)) {
  if (!id) return 0;
  return KelvantorV4::mod_register_memory_address_plugin(id, address, word, callback) ? 1 : 0;
}

static int register_game_netplay_hook(uint32_t address, KelvantorV4::ModEntryCallback entry,
                                      KelvantorV4::ModFilterCallback filter) {
  if (!address || (!entry && !filter)) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  std::vector<ActiveFunctionEntryHook> &list = mod_hook_tables().game_netplay;
  for (const ActiveFunctionEntryHook &h : list)
    if (h.address == phys && h.entry == entry && h.filter == filter) return 1;
  list.push_back({phys, entry, filter, nullptr});
  std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.address < b.address; });
  KelvantorV4::mod_hook_tables_publish();
  return 1;
}

int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState *cpu, uint32_t address)) {
  return entry ? register_game_netplay_hook(address, entry, nullptr) : 0;
}
int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState *cpu, uint32_t address)) {
  return filter ? register_game_netplay_hook(address, nullptr, filter) : 0;
}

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
  mod_runtime_services_install();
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
