// Plugin activation and the callbacks of a running session: the frame
// callbacks and the disc-change request, the plan's main-RAM writes at the
// game's entry point and after a save-state load, package participation in
// snapshots and the save-state scope.
#include "mods/mod_activation.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/dirty_ram.h"
#include "core/hash.h"
#include "core/memory.h"
#include "core/process.h"
#include "core/site_tables.h"
#include "core/trace_hooks.h"
#include "devices/spu.h"
#include "gpu/ws_scene.h"
#include "host/host_hud.h"
#include "mods/func_override.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "netplay/netplay.h"

namespace KelvantorV4 {

namespace {

using Plugin = ModResolution::Plugin;

HookTables &tables() { return mod_hook_tables(); }

std::string s_override_activation_error;

using CallScope = ModCallScope;

void mix_plugin_pcm(int16_t *frames, uint32_t count) {
  for (const ActivePCMHook &h : tables().pcm) {
    CallScope scope(h.plugin, nullptr);
    h.callback(frames, count);
  }
}

bool plan_live(const RuntimeMods &s) { return s.initialized && s.plan.ok && !s.own_features_plan; }

void build_function_entry_hooks() {
  RuntimeMods &s = mod_runtime_state();
  HookTables &t = tables();
  for (const Plugin &p : s.plan.plugins) {
    for (const ModFunctionEntryHook &h : mod_function_entry_hooks(p.plugin_id))
      t.function_entry.push_back({h.address & 0x1FFFFFFFu, h.entry, h.filter, &p});
    for (const ModFunctionEntryHook &h : mod_guest_functions(p.plugin_id))
      t.guest_functions.push_back({h.address & 0x1FFFFFFFu, h.entry, nullptr, &p});
    for (const ModInstructionHook &h : mod_instruction_hooks(p.plugin_id))
      t.instructions.push_back({h.address & 0x1FFFFFFFu, h.word, h.instruction, &p, h.memory_address});
    if (ModPcmCallback pcm = mod_pcm_callback(p.plugin_id)) t.pcm.push_back({pcm, &p});
  }
  auto by_address = [](const auto &a, const auto &b) { return a.address < b.address; };
  std::stable_sort(t.function_entry.begin(), t.function_entry.end(), by_address);
  std::stable_sort(t.guest_functions.begin(), t.guest_functions.end(), by_address);
  std::stable_sort(t.instructions.begin(), t.instructions.end(), by_address);
  mod_hook_tables_publish();
  if (!t.pcm.empty()) spu_set_pcm_overlay(mix_plugin_pcm);
}

void apply_main_write(const ModResolution::Write &w) {
  const uint32_t base = uint32_t(w.address);
  if (w.fields.empty()) {
    for (size_t i = 0; i < w.replace.size(); ++i) psx_host_write_byte(base + uint32_t(i), w.replace[i]);
    if (!w.replace.empty()) dirty_ram_mark_executable_range(base & 0x1FFFFFFFu, uint32_t(w.replace.size()));
    return;
  }
  for (const ModResolution::Write::Field &f : w.fields) {
    const uint32_t at = base + uint32_t(f.offset);
    for (size_t i = 0; i < f.bytes.size(); ++i) psx_host_write_byte(at + uint32_t(i), f.bytes[i]);
    if (!f.bytes.empty()) dirty_ram_mark_executable_range(at & 0x1FFFFFFFu, uint32_t(f.bytes.size()));
  }
}

// The bytes the plan's main-RAM writes would store, by address.
std::map<uint32_t, uint8_t> main_write_bytes(const ModResolution &plan) {
  std::map<uint32_t, uint8_t> bytes;
  for (const ModResolution::Write &w : plan.writes) {
    if (w.target != ModPatchTarget::main_exe) continue;
    const uint32_t base = uint32_t(w.address);
    if (w.fields.empty()) {
      for (size_t i = 0; i < w.replace.size(); ++i) bytes[base + uint32_t(i)] = w.replace[i];
    } else {
      for (const ModResolution::Write::Field &f : w.fields)
        for (size_t i = 0; i < f.bytes.size(); ++i) bytes[base + uint32_t(f.offset) + uint32_t(i)] = f.bytes[i];
    }
  }
  return bytes;
}

}  // namespace

int invoke_package_override(CPUState *cpu, int32_t (*handler)(CPUState *), void *context) {
  CallScope scope(static_cast<const Plugin *>(context), cpu);
  return handler(cpu) != 0 ? 1 : 0;
}

namespace {
int32_t package_override_wrapper(CPUState *cpu, PsxFuncOverrideFn fn, void *context) {
  return invoke_package_override(cpu, fn, context);
}
}  // namespace

bool mod_runtime_savestate_scope(std::string &scope, std::string &error) {
  scope.clear();
  error.clear();
  const RuntimeMods &s = mod_runtime_state();
  if (!s.initialized) {
    if (mod_runtime_root().empty()) return true;
    error = "Save-state mod catalog is unavailable";
    return false;
  }
  if (!s.plan_installed) {
    error = "Save-state content plan has not been committed";
    return false;
  }
  bool isolated = false;
  for (const auto &p : s.plan.packages)
    if (p && p->save_compatibility == "isolated") isolated = true;
  if (isolated) {
    if (!s.plan.ok || !mod_sha256_text(s.plan.fingerprint) || !netplay_resources_verified(s.plan.resources, nullptr)) {
      error = "Isolated save states require a verified content plan";
      return false;
    }
    scope = s.plan.fingerprint;
  }
  if (g_psx_mod_immediate_live) {
    std::string text = "kelvantor/fixed-immediates/v1\n" + scope + "\n";
    for (uint32_t j = 0; j < 64; ++j) text += std::to_string(psx_mod_immediate_select(j)) + ",";
    uint8_t out[32];
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, text.data(), text.size());
    psx_sha256_final(&ctx, out);
    static const char *digits = "0123456789abcdef";
    scope.assign(64, '0');
    for (int i = 0; i < 32; ++i) {
      scope[size_t(i) * 2] = digits[out[i] >> 4];
      scope[size_t(i) * 2 + 1] = digits[out[i] & 15];
    }
  }
  return true;
}

void mod_runtime_set_own_features_plan_for_tests(bool on) { mod_runtime_state().own_features_plan = on; }

}  // namespace KelvantorV4

using namespace KelvantorV4;

extern "C" {

static uint64_t g_mod_vblanks = 0;

uint64_t mod_runtime_vblank_count(void) { return g_mod_vblanks; }

void mod_runtime_clear_function_entry_hooks(void) {
  spu_set_pcm_overlay(nullptr);
  HookTables &t = tables();
  t.pcm.clear();
  t.function_entry.clear();
  t.guest_functions.clear();
  t.instructions.clear();
  mod_hook_tables_publish();
}

void mod_runtime_activate_plugins(void) {
  LaunchTimingMark timing(HostLaunchStage::plugin_activation);
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  mod_seal_plugin_registry();
  mod_reset_plugin_sessions();
  s_override_activation_error.clear();
  func_override_reset_package_armed();
  for (FunctionOverridePlugin &r : function_override_plugins()) r.armed = false;
  psx_mod_set_disc_request_provider(nullptr);
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_ram_reset_size_request();
  psx_mod_clear_function_replacements();

  RuntimeMods &s = mod_runtime_state();
  if (!s.initialized || !s.plan.ok) {
    timing.set_success(true);
    return;
  }
  mod_runtime_clear_disc_additions(s);

  for (FunctionOverridePlugin &r : function_override_plugins()) {
    const Plugin *owner = nullptr;
    for (const Plugin &p : s.plan.plugins)
      if (p.plugin_id == r.plugin_id) {
        owner = &p;
        break;
      }
    if (!owner) continue;
    int32_t code = 2;
    if (!s.own_features_plan)
      code = func_override_add_package_scoped(r.registration.c_str(), r.address, r.function,
                                              r.guard_count ? r.guard : nullptr, r.guard_count, r.cycles,
                                              package_override_wrapper, const_cast<Plugin *>(owner));
    if (code != 0) {
      s_override_activation_error =
          "Cannot arm function override " + r.registration + " (registration error " + std::to_string(code) + ")";
      s.last_error = s_override_activation_error;
      s.plan.ok = false;
      func_override_reset_package_armed();
      for (FunctionOverridePlugin &x : function_override_plugins()) x.armed = false;
      mod_runtime_clear_function_entry_hooks();
      return;
    }
    r.armed = true;
  }
  func_override_install();

  s.activating = true;
  psx_mod_immediate_begin_activation();
  for (const Plugin &p : s.plan.plugins) {
    LaunchTimingMark each(HostLaunchStage::plugin_callback, p.package_id.c_str(), p.feature_id.c_str());
    CallScope scope(&p, nullptr);
    mod_invoke_activation_plugin(p.plugin_id);
    each.set_success(true);
  }
  psx_mod_immediate_end_activation();
  s.activating = false;
  mod_runtime_clear_function_entry_hooks();
  if (s.initialized && s.plan.ok) build_function_entry_hooks();
  timing.set_success(true);
}

const char *mod_runtime_activation_error(void) {
  return s_override_activation_error.empty() ? nullptr : s_override_activation_error.c_str();
}

void mod_runtime_on_vblank(void) {
  ++g_mod_vblanks;
  RuntimeMods &s = mod_runtime_state();
  if (!plan_live(s)) return;
  for (const Plugin &p : s.plan.plugins) {
    CallScope scope(&p, nullptr);
    mod_invoke_vblank_plugin(p.plugin_id);
  }
}

int mod_runtime_disc_request(uint32_t *value) {
  if (!value) return 0;
  *value = 0;
  const ModDiscRequestProvider provider = mod_runtime_disc_request_provider();
  const RuntimeMods &s = mod_runtime_state();
  if (!provider || !plan_live(s) || psx_netplay_active() || !fntrace_is_game_started()) return 0;
  CallScope scope(mod_runtime_disc_request_owner(), nullptr);
  return provider(reinterpret_cast<uintptr_t>(value));
}

int psx_mod_game_started(void) { return fntrace_is_game_started(); }

// Every guest dispatch asks: the record is reached without the guard of its
// first use, and a dispatch off the entry point costs one compare.
static RuntimeMods *const s_dispatch_state = &mod_runtime_state();

void mod_runtime_on_dispatch(uint32_t pc) {
  RuntimeMods &s = *s_dispatch_state;
  if (__builtin_expect((pc & 0x1FFFFFFFu) != s.game_entry_pc, 1)) return;
  if (s.main_writes_applied || !s.initialized || !s.plan.ok) return;
  const char *fp = s.plan.fingerprint.c_str();
  for (const ModResolution::Write &w : s.plan.writes) {
    if (w.target != ModPatchTarget::main_exe) continue;
    for (size_t i = 0; i < w.expected.size(); ++i) {
      const uint32_t at = uint32_t(w.address) + uint32_t(i);
      if ((psx_read_byte(at) & 0xFFu) != w.expected[i]) {
        std::fprintf(stderr,
                     "kelvantor: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n", fp,
                     at);
        std::fflush(stderr);
        s.main_writes_applied = true;
        return;
      }
    }
  }
  for (const ModResolution::Write &w : s.plan.writes)
    if (w.target == ModPatchTarget::main_exe) apply_main_write(w);
  s.main_writes_applied = true;
  if (!s.plan.writes.empty()) {
    std::printf("kelvantor: applied mod plan %s\n", fp);
    std::fflush(stdout);
  }
}

void mod_runtime_on_savestate_loaded(void) {
  RuntimeMods &s = mod_runtime_state();
  if (!plan_live(s)) return;
  const char *fp = s.plan.fingerprint.c_str();
  if (!s.main_writes_applied) {
    const std::map<uint32_t, uint8_t> modded = main_write_bytes(s.plan);
    for (const ModResolution::Write &w : s.plan.writes) {
      if (w.target != ModPatchTarget::main_exe) continue;
      for (size_t i = 0; i < w.expected.size(); ++i) {
        const uint32_t at = uint32_t(w.address) + uint32_t(i);
        const uint8_t guest = uint8_t(psx_read_byte(at));
        if (guest == w.expected[i]) continue;
        const auto it = modded.find(at);
        if (it != modded.end() && it->second == guest) continue;
        std::fprintf(stderr,
                     "kelvantor: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                     fp, at);
        std::fflush(stderr);
        return;
      }
    }
  }
  bool applied = false;
  for (const ModResolution::Write &w : s.plan.writes)
    if (w.target == ModPatchTarget::main_exe) {
      apply_main_write(w);
      applied = true;
    }
  s.main_writes_applied = true;
  for (const Plugin &p : s.plan.plugins) {
    CallScope scope(&p, nullptr);
    mod_invoke_savestate_plugin(p.plugin_id);
  }
  if (applied) {
    std::printf("kelvantor: reapplied mod plan %s after savestate restore\n", fp);
    std::fflush(stdout);
  }
}

void mod_runtime_enable_disc_patches(void) { mod_runtime_state().disc_patches_enabled = true; }

int mod_runtime_snapshot_package_active(const char *id) {
  const RuntimeMods &s = mod_runtime_state();
  if (!id || !plan_live(s)) return 0;
  const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
  if (profile && psx_mod_netplay_is_active())
    return profile->simulation_plugin && std::string(id) == profile->simulation_plugin ? 1 : 0;
  for (const auto &p : s.plan.packages)
    if (p && p->id == id) return 1;
  return 0;
}

}  // extern "C"
