#include "app/session_savestates.h"

#include <vector>

#include "app/runtime_resolve.h"
#include "app/session.h"
#include "cdrom/cdrom.h"
#include "core/memory.h"
#include "host/savestate_hooks.h"
#include "kelvantor_openbios.h"
#include "state/savestate.h"

void session_configure_save_states(const SessionPlan &plan) {
  const int roster = cdrom_disc_roster_count();
  const int selected = cdrom_disc_selected();
  int scope = 0;
  if (!g_program_discs.empty())
    scope = (selected >= 1 && size_t(selected) <= g_program_discs.size()) ? g_program_discs[size_t(selected) - 1]
                                                                          : g_program_discs.front();
  else if (roster >= 2)
    scope = selected;
  savestate_set_disc_scope(scope);
  std::vector<int> discs;
  if (!g_program_discs.empty()) discs.assign(g_program_discs.begin(), g_program_discs.end());
  else if (roster >= 2)
    for (int d = 1; d <= roster; ++d) discs.push_back(d);
  savestate_set_disc_roster(discs.data(), static_cast<int>(discs.size()));
  if (scope > 0 && !plan.disc_path.empty()) g_session_disc_images[scope] = plan.disc_path;

  const uint32_t bios = memory_get_bios_checksum();
  const bool openbios = bios == KV_OPENBIOS_WORDSUM;
  savestate_configure(plan.memcard_dir.c_str(), bios, plan.entry_point, openbios ? "openbios" : "scph1001",
                      KV_OPENBIOS_WORDSUM);
  // No rewind setting exists in this build's player settings; PSX_REWIND
  // decides (off without it).
  psx_rewind_configure(bios, plan.entry_point);
}
