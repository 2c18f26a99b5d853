// The identity answers of the runtime and the one table of runtime entry
// points handed to every compiled module.
#include "modules/overlay_abi.h"

#include "core/gte.h"
#include "core/gte_latency.h"
#include "core/gte_projection.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "core/latency.h"
#include "core/pgxp.h"
#include "core/precise_slice.h"
#include "core/services.h"
#include "core/traps.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_tags.h"
#include "modules/overlay_loader.h"

extern "C" {

uint32_t overlay_loader_abi_tag(void) { return PSX_OVERLAY_ABI_TAG; }
uint32_t overlay_loader_codegen_ver(void) { return PSX_OVERLAY_CODEGEN_VER; }
uint32_t overlay_loader_codegen_hash(void) { return PSX_OVERLAY_CODEGEN_HASH; }
const char *overlay_loader_arch_abi(void) { return PSX_OVERLAY_ARCH_ABI; }

}  // extern "C"

namespace {

PSXOverlayCallbacks s_callbacks;
// Precision hooks compiled code calls after loads, stores, ALU operations,
// multiply/divide and COP2 transfers while g_pgxp_active is set.
const PSXPgxpHooks s_pgxp_hooks = {reinterpret_cast<void *>(psx_pgxp_load), reinterpret_cast<void *>(psx_pgxp_store),
                                   reinterpret_cast<void *>(psx_pgxp_alu), reinterpret_cast<void *>(psx_pgxp_muldiv),
                                   reinterpret_cast<void *>(psx_pgxp_cop2)};

template <class Slot, class Fn>
void put(Slot &slot, Fn fn) {
  slot = reinterpret_cast<Slot>(fn);
}

}  // namespace

extern "C" const PSXOverlayCallbacks *overlay_loader_callbacks(void) {
  PSXOverlayCallbacks &t = s_callbacks;
  t = PSXOverlayCallbacks{};
  t.dispatch_call = overlay_dispatch_call_probed;
  t.ci = overlay_ci_wrapper;
  t.ci_at = overlay_ci_at_wrapper;
  t.cpu_charge = overlay_cpu_charge;
  t.gte_execute = gte_execute;
  t.syscall = psx_syscall;
  put(t.unknown_dispatch, psx_unknown_dispatch);
  put(t.restore_state_escape, psx_restore_state_escape);
  t.call_bail = &g_psx_call_bail;
  t.bail_first = &g_psx_bail_first;
  t.bail_resolved = &g_psx_bail_resolved;
  t.native_bad_entry = psx_native_bad_entry;
  t.load_word = psx_cyc_load_word_slow;
  t.load_half = psx_cyc_load_half_slow;
  t.load_byte = psx_cyc_load_byte;
  t.lwc2_read = psx_cyc_lwc2_read;
  t.icache_fetch = psx_icache_fetch_fn;
  t.muldiv_set = psx_muldiv_set;
  t.muldiv_stall = psx_muldiv_stall;
  t.mult_latency_s = psx_mult_latency_s;
  t.mult_latency_u = psx_mult_latency_u;
  t.gte_stall = psx_gte_stall;
  t.gte_read = psx_gte_read;
  t.gte_read_data = gte_read_data;
  t.gte_read_ctrl = gte_read_ctrl;
  t.gte_write_data = gte_write_data;
  t.gte_write_ctrl = gte_write_ctrl;
  t.rfe_mark_escape = psx_rfe_mark_escape;
  put(t.gte_precision_store_word, gte_precision_store_word);
  t.pgxp = &s_pgxp_hooks;
  put(t.gte_nclip_exact_sign, gte_nclip_exact_sign);
  t.last_store_pc = &g_debug_last_store_pc;
  put(t.mod_function_entry, psx_svc_mod_function_entry);
  put(t.mod_instruction, psx_svc_mod_instruction);
  put(t.mod_memory_address, psx_svc_mod_memory_address);
  put(t.mod_try_function_replacement, psx_svc_mod_try_function_replacement);
  put(t.step_boundary_enabled, psx_cpu_step_boundary_enabled);
  put(t.step_boundary_fn, psx_cpu_step_boundary_fn);
  put(t.game_break, psx_game_break);
  put(t.slice_block, psx_slice_block_impl);
  // Widescreen rules compiled code calls from its hooked sites.
  put(t.ws_backdrop_x, psx_ws_backdrop_x);
  put(t.ws_x_margin, psx_ws_x_margin);
  put(t.ws_sprite_tag, psx_ws_sprite_tag);
  put(t.ws_backdrop_value, psx_ws_backdrop_value);
  put(t.ws_player_x_bound, psx_ws_player_x_bound);
  put(t.ws_depth_bound, psx_ws_depth_bound);
  put(t.ws_plane_nx, psx_ws_plane_nx);
  put(t.ws_xclip_bound, psx_ws_xclip_bound);
  put(t.ws_cull_keep_result, psx_ws_cull_keep_result);
  put(t.ws_aspect_cone_result, psx_ws_aspect_cone_result);
  put(t.ws_angle_widen, psx_ws_angle_widen);
  put(t.ws_screen_x_bound, psx_ws_screen_x_bound);
  put(t.ws_masked_reject, psx_ws_masked_reject);
  put(t.ws_nclip_branch, psx_ws_nclip_branch);
  put(t.ws_cull_scale, psx_ws_cull_scale);
  // Slot 7 stays null; entries of services not built yet (site tables, the
  // cycle-faithful GPU latch) stay null too.
  return &t;
}
