#include "app/session_routes.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/discovery.h"
#include "app/session.h"
#include "cdrom/disc_identity.h"
#include "host/player_devices.h"
#include "host/route_events.h"
#include "state/disc_digest.h"
#include "state/input_route_session.h"

bool session_route_identity_setup(const SessionPlan &plan, const std::string &disc_serial) {
  input_route_session_set_product(disc_serial.empty() ? plan.disc_path.c_str() : disc_serial.c_str(),
                                  plan.disc_path.c_str(), plan.bios_path.c_str());
  // The route roster: the session disc alone without a title roster, else
  // the session disc at its roster position and every other roster disc as
  // it resolves (the configured path when it does not).
  std::vector<std::string> roster;
  if (plan.disc_roster.empty()) {
    if (!plan.disc_path.empty()) roster.push_back(plan.disc_path);
  } else {
    const int at = roster_index_for_disc(plan.disc_roster, plan.disc_path);
    for (size_t i = 0; i < plan.disc_roster.size(); ++i) {
      if (int(i) == at && !plan.disc_path.empty()) {
        roster.push_back(plan.disc_path);
        continue;
      }
      const std::string resolved = KelvantorV4::resolve_disc_path(plan.disc_roster[i]).mount_path;
      roster.push_back(resolved.empty() ? plan.disc_roster[i] : resolved);
    }
  }
  std::vector<const char *> paths;
  for (const std::string &p : roster) paths.push_back(p.c_str());
  if (!input_route_session_set_disc_roster(paths.data(), int(paths.size()))) {
    std::fprintf(stderr, "input route disc roster setup failed\n");
    return false;
  }
  input_route_session_set_event_executor(input_route_apply_event);
  disc_digest_cache_set_path(plan.memcard_dir.empty() ? "" : (plan.memcard_dir + "/disc_digests.tsv").c_str());
  return true;
}

int session_route_admit(bool netplay) {
  const char *route = std::getenv("PSX_INPUT_ROUTE_FILE");
  if (!route) return 0;
  if (!*route || netplay || !input_route_session_admit(route)) {
    std::fprintf(stderr, "kelvantor: prestart input route rejected\n");
    return 2;
  }
  g_controller_route_input = 1;
  return 0;
}

int session_route_verify(bool hle, bool boot_skip) {
  if (!std::getenv("PSX_INPUT_ROUTE_FILE")) return 0;
  if (input_route_session_verify_identity(hle ? 1 : 0, boot_skip ? 1 : 0)) return 0;
  std::fflush(stdout);
  return 2;
}
