#include "netplay/netplay_diag.h"

#include <cstdint>
#include <cstdio>

#include "net/ice_agent.h"
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_internal.h"

namespace {

// The configuration summary of the last match ("off" before the first).
struct DiagSummary {
  char architecture[32] = "off";
  int32_t max_players = 0;
  int32_t player_count = 0;
  bool configured = false;
};
DiagSummary s_summary;

const char *or_dash(const char *text) { return text && text[0] ? text : "-"; }
const char *state_name(uint32_t state) { return state <= TNET_ICE_FAILED ? tnet_ice_state_name(state) : "?"; }

}  // namespace

void netplay_link_diag_text(const tnet_session_stats &st, char *out, size_t size) {
  if (!out || size == 0) return;
  // The record's texts are the session's fixed fields; bound each read by
  // its field all the same.
  std::snprintf(out, size, "ice=%s path=%.*s local=%.*s remote=%.*s rx=%u recv_drops=%u rx_age_ms=%llu",
                state_name(st.ice_state), static_cast<int>(sizeof st.ice_path), or_dash(st.ice_path),
                static_cast<int>(sizeof st.ice_local), or_dash(st.ice_local), static_cast<int>(sizeof st.ice_remote),
                or_dash(st.ice_remote), st.rx_count, static_cast<unsigned>(st.ice_recv_drops),
                static_cast<unsigned long long>(st.since_rx_ms));
}

extern "C" int psx_netplay_link_diag(char *out, size_t size) {
  if (!out || size == 0) return 0;
  if (!psx_netplay_active()) {
    std::snprintf(out, size, "inactive");
    return 0;
  }
  tnet_session_stats st{};
  tnet_session_get_stats(g_np, &st);
  netplay_link_diag_text(st, out, size);
  return 1;
}

void np_diag_capture(const PsxNetplayConfig &cfg, int seats) {
  const char *arch = cfg.relay_via_ice ? "ice_host_relay"
                     : cfg.force_input_relay ? "server_relay"
                     : seats > 2 ? "host_relay"
                                 : "p2p";
  std::snprintf(s_summary.architecture, sizeof s_summary.architecture, "%s", arch);
  s_summary.max_players = seats;
  s_summary.player_count = cfg.player_count > 0 ? cfg.player_count : seats;
  s_summary.configured = true;
}

extern "C" int psx_netplay_diag_snapshot(char *text, size_t size, int *max_players, int *player_count) {
  if (text && size) std::snprintf(text, size, "%s", s_summary.architecture);
  if (max_players) *max_players = s_summary.max_players;
  if (player_count) *player_count = s_summary.player_count;
  return s_summary.configured ? 1 : 0;
}
