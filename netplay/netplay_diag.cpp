#include "netplay/netplay_diag.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/env.h"
#include "core/json_out.h"
#include "net/ice_agent.h"
#include "net/os.h"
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

constexpr const char *kDiagPath = "saves/netplay/net_diag.jsonl";

// The diagnostics file of the current match.
struct DiagFile {
  std::FILE *file = nullptr;
  uint32_t match = 0;      // the match counter it was opened for
  bool summary_written = false;
  uint64_t last_write_ms = 0;  // 0: never
  uint32_t failed_match = 0;  // the match whose file could not be opened (0 none)
  bool switches_read = false;
  bool enabled = false;
  uint32_t interval_ms = 500;
};
DiagFile s_diag;

// The longest text each field keeps.
constexpr size_t kCutEndpoint = 279, kCutShort = 79, kCutHost = 139, kCutCandidate = 119;

const char *or_dash(const char *text) { return text && text[0] ? text : "-"; }
const char *state_name(uint32_t state) { return state <= TNET_ICE_FAILED ? tnet_ice_state_name(state) : "?"; }

// A text field: control characters dropped, cut to `cut` characters, then
// written escaped. `bound` limits the read of a fixed field.
void text_field(json_out::Writer<json_out::StringSink> &w, std::string_view name, const char *text, size_t cut,
                size_t bound = SIZE_MAX) {
  char kept[288];
  size_t n = 0;
  if (text)
    for (size_t i = 0; i < bound && text[i] && n < cut && n < sizeof kept; ++i)
      if (static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7F) kept[n++] = text[i];
  w.field(name, std::string_view(kept, n));
}

// The session's selected path as a terminated text (its field may be full),
// and the path a record names.
struct RecordPath {
  char selected[sizeof(tnet_session_stats::ice_path) + 1] = {};
  const char *name;
  RecordPath(const tnet_session_stats &st, bool single_ice) {
    std::memcpy(selected, st.ice_path, sizeof st.ice_path);
    name = np_diag_ice_path(st.ice_state, selected, single_ice);
  }
  RecordPath(const RecordPath &) = delete;
  RecordPath &operator=(const RecordPath &) = delete;
};

void close_file() {
  if (s_diag.file) std::fclose(s_diag.file);
  s_diag.file = nullptr;
  s_diag.summary_written = false;
  s_diag.last_write_ms = 0;
}

void read_switches() {
  if (s_diag.switches_read) return;
  s_diag.switches_read = true;
  s_diag.enabled = env_flag_set_not_zero("PSX_NET_DIAG");
  s_diag.interval_ms = np_diag_interval_ms(env_value("PSX_NET_DIAG_HZ"));
}

NpDiagMatch current_match() {
  NpDiagMatch m;
  m.match_kind = g_np_diag_mode[0] ? g_np_diag_mode : "unknown";
  m.lobby_endpoint = g_np_diag_lobby_endpoint;
  m.room_id = g_np_diag_room_id;
  m.lobby_host = g_np_lobby_host;
  m.slot = g_np_local_slot;
  m.session_id = g_np_session_id;
  m.input_delay = g_np_delay;
  m.force_input_relay = g_np_force_input_relay;
  m.transport = !g_np ? "none" : g_np_transport_hub ? "ice_hub" : g_np_transport_ice ? "ice" : "lan";
  m.single_ice = g_np_transport_ice && !g_np_transport_hub;
  m.bind = g_np_diag_bind;
  m.peer = g_np_diag_peer;
  m.turn_configured = g_np_has_turn;
  m.stun_host = g_np_stun_host;
  m.stun_port = g_np_stun_port;
  m.turn_host = g_np_turn_host;
  m.turn_port = g_np_turn_port;
  m.frames_finished = g_np_frames_finished;
  return m;
}

bool open_file() {
  if (s_diag.failed_match == g_np_match_counter) return false;
  // The folders are made for each match's file: a player may have removed
  // them since the last.
  for (const char *dir : {"saves", "saves/netplay"})
    if (::mkdir(dir, 0755) != 0 && errno != EEXIST)
      std::fprintf(stderr, "psx_netplay: diag cannot create %s: %s\n", dir, std::strerror(errno));
  s_diag.file = std::fopen(kDiagPath, "w");
  if (!s_diag.file) {
    s_diag.failed_match = g_np_match_counter;
    std::fprintf(stderr, "psx_netplay: diag cannot open %s: %s\n", kDiagPath, std::strerror(errno));
    return false;
  }
  std::setvbuf(s_diag.file, nullptr, _IOLBF, 4096);
  s_diag.match = g_np_match_counter;
  s_diag.summary_written = false;
  s_diag.last_write_ms = 0;
  std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", kDiagPath,
               s_diag.interval_ms);
  return true;
}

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

const char *np_diag_ice_nat(const char *path, bool single_ice) {
  if (!single_ice) return "lan";
  if (!path || !path[0] || !std::strcmp(path, "pending")) return "pending";
  if (!std::strcmp(path, "failed")) return "failed";
  if (!std::strcmp(path, "relay")) return "turn";
  if (!std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "stun";
  if (!std::strcmp(path, "host")) return "host";
  return "unknown";
}

const char *np_diag_ice_path(uint32_t ice_state, const char *selected, bool single_ice) {
  if (!single_ice) return "lan";
  if (ice_state == TNET_ICE_FAILED) return "failed";
  const bool known = selected && selected[0] && std::strcmp(selected, "pending") != 0 &&
                     std::strcmp(selected, "unknown") != 0;
  if (known) return selected;
  return ice_state == TNET_ICE_CONNECTED || ice_state == TNET_ICE_COMPLETED ? "unknown" : "pending";
}

int32_t np_diag_unsigned(const char *text, int32_t fallback) {
  if (!text || !text[0]) return fallback;
  int64_t n = 0;
  for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(n);
}

int32_t env_u(const char *name, int32_t fallback) { return np_diag_unsigned(env_value(name), fallback); }

uint32_t np_diag_interval_ms(const char *hz_text) {
  int32_t hz = np_diag_unsigned(hz_text, 2);
  if (hz < 1) hz = 1;
  if (hz > 30) hz = 30;
  return 1000u / static_cast<uint32_t>(hz);
}

bool np_diag_summary_ready(const tnet_session_stats &st, bool single_ice) {
  if (!single_ice) return true;
  if (st.ice_state == TNET_ICE_FAILED || st.ice_state == TNET_ICE_CONNECTED || st.ice_state == TNET_ICE_COMPLETED)
    return true;
  const RecordPath rp(st, single_ice);
  return rp.selected[0] && std::strcmp(rp.selected, "pending") != 0 && std::strcmp(rp.selected, "unknown") != 0;
}

void np_diag_summary_line(const NpDiagMatch &m, const tnet_session_stats &st, uint64_t t_ms, std::string &out) {
  const RecordPath rp(st, m.single_ice);
  const char *path = rp.name;
  json_out::StringSink sink{out};
  json_out::Writer<json_out::StringSink> w(sink);
  w.begin_object();
  w.field("type", "summary");
  w.field("t_ms", static_cast<unsigned>(t_ms));
  text_field(w, "match", m.match_kind, kCutShort);
  text_field(w, "lobby_server", m.lobby_endpoint, kCutEndpoint);
  text_field(w, "lobby_id", m.room_id, kCutShort);
  w.field("is_host", static_cast<int>(m.lobby_host));
  w.field("slot", static_cast<int>(m.slot));
  w.field("session_id", static_cast<unsigned>(m.session_id));
  w.field("input_delay", static_cast<int>(m.input_delay));
  w.field("force_input_relay", static_cast<int>(m.force_input_relay));
  w.field("transport", m.single_ice ? "ice" : "lan");
  text_field(w, "bind", m.bind, kCutShort);
  text_field(w, "peer", m.peer, kCutShort);
  w.field("turn_configured", static_cast<int>(m.turn_configured));
  text_field(w, "stun_host", m.stun_host, kCutHost);
  w.field("stun_port", static_cast<unsigned>(m.stun_port));
  text_field(w, "turn_host", m.turn_host, kCutHost);
  w.field("turn_port", static_cast<unsigned>(m.turn_port));
  w.field("ice_state", state_name(st.ice_state));
  w.field("ice_path", path);
  w.field("ice_nat", np_diag_ice_nat(path, m.single_ice));
  text_field(w, "ice_local", st.ice_local, kCutCandidate, sizeof st.ice_local);
  text_field(w, "ice_remote", st.ice_remote, kCutCandidate, sizeof st.ice_remote);
  w.end_object();
  out.push_back('\n');
}

void np_diag_status_line(const NpDiagMatch &m, const tnet_session_stats &st, uint64_t t_ms, std::string &out) {
  const RecordPath rp(st, m.single_ice);
  const char *path = rp.name;
  json_out::StringSink sink{out};
  json_out::Writer<json_out::StringSink> w(sink);
  w.begin_object();
  w.field("t_ms", static_cast<unsigned>(t_ms));
  w.field("slot", static_cast<int>(m.slot));
  w.field("transport", m.transport ? m.transport : "none");
  w.field("ice_state", state_name(st.ice_state));
  w.field("ice_path", path);
  w.field("ice_nat", np_diag_ice_nat(path, m.single_ice));
  w.field("turn", !std::strcmp(path, "relay") ? 1 : 0);
  text_field(w, "ice_local", st.ice_local, kCutCandidate, sizeof st.ice_local);
  text_field(w, "ice_remote", st.ice_remote, kCutCandidate, sizeof st.ice_remote);
  w.field("running", st.running ? 1 : 0);
  w.field("sim_tick", static_cast<unsigned>(st.sim_tick));
  w.field("frames_finished", static_cast<unsigned>(m.frames_finished));
  w.field("delay", static_cast<unsigned>(st.delay));
  w.field("stall", tnet_admit_stall_name(st.admit_code));
  w.field("stall_ms", static_cast<unsigned>(st.stall_ms));
  w.field("stall_max_ms", static_cast<unsigned>(st.max_stall_ms));
  w.field("stall_streaks", static_cast<unsigned>(st.stall_episodes));
  w.field("consec_stalls", static_cast<unsigned>(st.stall_run));
  w.field("admit_ok", static_cast<unsigned>(st.admitted));
  w.field("remote_lead", static_cast<int>(st.remote_lead));
  w.field("remote_wire", static_cast<unsigned>(st.remote_tip));
  w.field("peer_rx_age_ms", static_cast<unsigned long long>(st.since_rx_ms));
  w.field("peer_gone", st.bye_seen ? 1 : 0);
  w.field("desync", st.desync ? 1 : 0);
  w.field("desync_tick", static_cast<unsigned>(st.desync_tick));
  w.field("state_busy", st.xfer_active ? 1 : 0);
  w.field("state_op", static_cast<unsigned>(st.xfer_kind));
  w.field("pkts_rx", static_cast<unsigned>(st.rx_count));
  w.field("input_sends", static_cast<unsigned>(st.input_sent));
  w.end_object();
  out.push_back('\n');
}

void np_diag_close() { close_file(); }

void np_diag_reread_switches() { s_diag.switches_read = false; }

extern "C" void psx_netplay_diag_tick(void) {
  read_switches();
  if (!s_diag.enabled || !psx_netplay_active()) return;
  // 1.
  tnet_session_stats st{};
  tnet_session_get_stats(g_np, &st);
  const NpDiagMatch m = current_match();
  // 2.
  if (!s_diag.summary_written && !np_diag_summary_ready(st, m.single_ice)) return;
  // 3.
  const uint64_t now = static_cast<uint64_t>(tnet_os_monotonic_ms());
  if (s_diag.file && s_diag.match == g_np_match_counter && s_diag.summary_written && s_diag.last_write_ms != 0 &&
      now - s_diag.last_write_ms < s_diag.interval_ms)
    return;
  // 4.
  if (s_diag.file && s_diag.match != g_np_match_counter) close_file();
  if (!s_diag.file && !open_file()) return;
  std::string lines;
  lines.reserve(1536);
  // 5, 6.
  if (!s_diag.summary_written) np_diag_summary_line(m, st, now, lines);
  np_diag_status_line(m, st, now, lines);
  std::fwrite(lines.data(), 1, lines.size(), s_diag.file);
  s_diag.summary_written = true;
  s_diag.last_write_ms = now + (now == 0);
}
