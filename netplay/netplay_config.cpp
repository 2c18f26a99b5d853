// Netplay start settings: defaults and environment overrides.
#include "netplay/netplay_config.h"

#include <cstring>

extern "C" {

void psx_netplay_config_defaults(PsxNetplayConfig *cfg) {
  if (!cfg) return;
  std::memset(cfg, 0, sizeof *cfg);
}

void psx_netplay_apply_env(PsxNetplayConfig *cfg) { (void)cfg; }

}  // extern "C"
