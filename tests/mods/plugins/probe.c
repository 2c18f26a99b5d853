/* The plugin "test.probe", preloaded into the real program: it registers
 * from its constructor, before main, as plugins linked into the program do,
 * and reports its callbacks on standard error. The frame callback tries a
 * registration once the session runs, which must be refused. The library is
 * linked to bind every symbol at load, and it names every function of
 * mods/kelvantor_plugin.h: loading fails unless the program exports them
 * all. */
#include <stdio.h>

#include "mods/kelvantor_plugin.h"

static void *const every_name[] = {
    (void *)mod_runtime_set_mounted_disc_resolver,   (void *)mod_runtime_set_progress_hook,
    (void *)psx_mod_clear_function_replacements,     (void *)psx_mod_function_replacement_depth,
    (void *)psx_mod_function_replacement_restore_depth, (void *)psx_mod_netplay_aspect,
    (void *)psx_mod_netplay_content_identity,        (void *)psx_mod_netplay_has_state_digest,
    (void *)psx_mod_netplay_is_active,               (void *)psx_mod_netplay_loading,
    (void *)psx_mod_netplay_loading_feature,         (void *)psx_mod_netplay_profile,
    (void *)psx_mod_netplay_renderer_allowed,        (void *)psx_mod_netplay_requires_texture_banks,
    (void *)psx_mod_netplay_rollback_supported,      (void *)psx_mod_netplay_savestates_supported,
    (void *)psx_mod_netplay_session_id,              (void *)psx_mod_netplay_set_active,
    (void *)psx_mod_netplay_set_aspect,              (void *)psx_mod_netplay_set_loading,
    (void *)psx_mod_netplay_set_options_identity,    (void *)psx_mod_netplay_state_digest,
    (void *)psx_mod_netplay_version,                 (void *)psx_mod_register_activation_plugin,
    (void *)psx_mod_register_netplay_profile,        (void *)psx_mod_register_pcm_plugin,
    (void *)psx_mod_register_savestate_plugin,       (void *)psx_mod_register_session_reset_plugin,
    (void *)psx_mod_register_vblank_plugin,          (void *)psx_mod_set_disc_request_provider,
    (void *)psx_mod_set_function_replacement,        (void *)psx_mod_try_function_replacement,
    (void *)psx_qz_note_sibling_ot_hint,             (void *)psx_qz_note_wood_batch_ot,
    (void *)psx_qz_note_wood_batch_ot_tagged,        (void *)psx_qz_sibling_ot_hint,
    (void *)psx_qz_wood_batch_ot,                    (void *)psx_mod_register_function_override,
    (void *)func_override_call_original,             (void *)func_override_guest_call,
    (void *)psx_mod_game_started,                    (void *)psx_mod_current_resource_bytes,
    (void *)psx_mod_mounted_disc,                    (void *)psx_mod_append_disc_extent,
    (void *)psx_mod_append_cdda_tracks,              (void *)psx_mod_replace_disc_file,
    (void *)psx_mod_read_disc_file,                  (void *)psx_mod_disc_file_extent,
};

static unsigned frames;

static void late(void) {}

static void on_activation(void) { fprintf(stderr, "probe: activation\n"); }

static void on_vblank(void) {
  if (++frames == 1)
    fprintf(stderr, "probe: late registration %d\n", psx_mod_register_vblank_plugin("test.late", late));
  fprintf(stderr, "probe: frame %u game %d\n", frames, psx_mod_game_started());
}

static void on_savestate(void) { fprintf(stderr, "probe: savestate\n"); }

__attribute__((constructor)) static void register_probe(void) {
  int ok = psx_mod_register_activation_plugin("test.probe", on_activation);
  ok &= psx_mod_register_vblank_plugin("test.probe", on_vblank);
  ok &= psx_mod_register_savestate_plugin("test.probe", on_savestate);
  int named = 0;
  for (unsigned i = 0; i < sizeof every_name / sizeof every_name[0]; ++i) named += every_name[i] != 0;
  fprintf(stderr, "probe: registered %d, %d names\n", ok, named);
}
