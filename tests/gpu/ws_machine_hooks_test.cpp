// The machine's widescreen tables as every program starts with them: each
// entry of the interpreter's site table and of the GTE's GPU table is the
// GPU's own body, so the interpreter and the GTE behave as with direct calls.
#include <gtest/gtest.h>

#include "core/gte_gpu_hooks.h"
#include "core/interp_ws.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_interp.h"

namespace ws_machine_hooks_test {
namespace {

struct Entry {
  const char *name;
  const void *installed;
  const void *body;
};

const void *fn(auto f) { return reinterpret_cast<const void *>(f); }

TEST(WsMachineHooks, EveryEntryIsTheGpuBody) {
  const Entry entries[] = {
      {"site alu", fn(g_ws_site_hooks.alu), fn(interp_ws_alu)},
      {"site branch", fn(g_ws_site_hooks.branch), fn(interp_ws_branch)},
      {"site load", fn(g_ws_site_hooks.load), fn(interp_ws_load)},
      {"site store_half", fn(g_ws_site_hooks.store_half), fn(interp_ws_store_half)},
      {"site bltz_taken", fn(g_ws_site_hooks.bltz_taken), fn(ws_interp_bltz_taken)},
      {"gte present_native_43", fn(g_gte_gpu_hooks.present_native_43), fn(gpu_ws_present_native_43)},
      {"gte note_gte_sxy", fn(g_gte_gpu_hooks.note_gte_sxy), fn(gpu_ws_note_gte_sxy)},
      {"gte note_gte_project", fn(g_gte_gpu_hooks.note_gte_project), fn(psx_ws_note_gte_project)},
      {"gte render_projective_enabled", fn(g_gte_gpu_hooks.render_projective_enabled),
       fn(gpu_render_projective_enabled)},
      {"gte precise_nclip_enabled", fn(g_gte_gpu_hooks.precise_nclip_enabled), fn(gpu_ws_precise_nclip_enabled)},
      {"gte pgxp_rederive_enable", fn(g_gte_gpu_hooks.pgxp_rederive_enable), fn(gpu_pgxp_rederive_enable)},
      {"gte texture_correction_set", fn(g_gte_gpu_hooks.texture_correction_set), fn(gpu_texture_correction_set)},
  };
  for (const Entry &e : entries) EXPECT_EQ(e.installed, e.body) << e.name;
}

}  // namespace
}  // namespace ws_machine_hooks_test
