#include "state/state_machine_hooks.h"

#include "core/state_hooks.h"
#include "devices/state_hooks.h"
#include "state/boot_state.h"
#include "state/input_route.h"
#include "state/input_route_observer.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "state/stateio_digest.h"
#include "state/text_source.h"

void state_fill_machine_hooks() {
  MachineStateHooks &t = g_machine_state_hooks;
  t.set_disc_scope = savestate_set_disc_scope;
  t.disc_scope = savestate_disc_scope;
  t.get_integrity = savestate_get_integrity;
  t.boot_state_save = boot_state_save;
  t.config_digest_hex = source_stateio_config_digest_hex;
  t.exe_sha256 = source_stateio_exe_sha256;
  t.route_sha256 = source_stateio_route_sha256;
  t.page_hash = input_route_page_hash;
  t.observer_terminal_frame = input_route_observer_terminal_frame;
  t.observer_checkpoint_active = input_route_observer_checkpoint_active;

  PsxStateHooks &h = g_psx_state_hooks;
  h.savestate_poll = savestate_poll;
  h.rewind_poll = psx_rewind_poll;
  h.text_source_mismatch = psx_text_source_mismatch;
}
