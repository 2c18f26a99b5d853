// Fills the machine's hook tables before main runs.
//
// The machine folders (core, then modules, devices, gpu and cdrom) link below
// every other folder, so where they reach a body a higher folder carries (a
// trace ring in debug/, the mods' disc view, a save-state request), they call
// through a table they own. This file is not a member of the app library:
// kv_runtime hands its object to every program that links the runtime, so the
// program, each test program, bench and fuzz target starts with the tables
// filled as the product runs them, with no set-up of its own. The tables are
// constant-initialized with empty entries and the fill only stores function
// pointers into them, so it can run first of all static constructors (the
// priority below): the others, the device table's tests among them, already
// find the real bodies in place.
#include "app/lan_lobby_hooks.h"
#include "app/netplay_upcalls_fill.h"
#include "app/setup_host.h"
#include "config/toml_read.h"
#include "debug/machine_trace_hooks.h"
#include "devices/device_table.h"
#include "framegen/render_pass.h"
#include "gpu/ws_interp.h"
#include "lobby/psx_lobby_match_caps.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"
#include "modules/overlay_loader.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"
#include "state/state_machine_hooks.h"
#include "textures/gpu_hd_textures.h"
#include "ui_ingame/text_xlate.h"

namespace {

struct MachineHooksFill {
  MachineHooksFill() {
    debug_fill_machine_trace_hooks();
    app_fill_codegen_host_hooks();
    mods_fill_cdrom_hooks();
    state_fill_machine_hooks();
    mods_fill_gpu_hooks();
    textures_fill_gpu_hooks();
    gl_fill_gpu_hooks();
    vk_fill_gpu_hooks();
    text_xlate_fill_gpu_hooks();
    gpu_fill_machine_ws_hooks();
    framegen_fill_machine_hooks();
    devices_fill_machine_hooks();
    modules_fill_machine_hooks();
    config_fill_machine_hooks();
    lobby_fill_mod_hooks();
    app_fill_lan_lobby_hooks();
    app_fill_netplay_upcalls();
  }
};

__attribute__((init_priority(101))) const MachineHooksFill g_machine_hooks_fill;

}  // namespace
