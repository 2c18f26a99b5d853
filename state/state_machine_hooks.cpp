#include "state/state_machine_hooks.h"

#include "core/state_hooks.h"
#include "state/boot_state.h"
#include "state/input_route.h"
#include "state/input_route_observer.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "state/stateio_digest.h"
#include "state/text_source.h"

void state_fill_machine_hooks() {
  PsxStateHooks &h = g_psx_state_hooks;
  h.set_disc_scope = savestate_set_disc_scope;
  h.disc_scope = savestate_disc_scope;
  h.get_integrity = savestate_get_integrity;
  h.boot_state_save = boot_state_save;
  h.config_digest_hex = source_stateio_config_digest_hex;
  h.exe_sha256 = source_stateio_exe_sha256;
  h.route_sha256 = source_stateio_route_sha256;
  h.page_hash = input_route_page_hash;
  h.observer_terminal_frame = input_route_observer_terminal_frame;
  h.observer_checkpoint_active = input_route_observer_checkpoint_active;
  h.savestate_poll = savestate_poll;
  h.rewind_poll = psx_rewind_poll;
  h.text_source_mismatch = psx_text_source_mismatch;
}
