// The session layer's front door: the start of a match from its settings
// (seats, delay, content identity, transport, the network session), its
// shutdown and cold reset, the host callbacks through which the session
// samples and publishes pads, the guest save sandbox, the ICE stash and the
// accessors the rest of the program reads. Main thread only.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/cycles.h"
#include "core/irq_delivery.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "modules/overlay_loader.h"
#include "net/ice_agent.h"
#include "net/os.h"
#include "net/proto.h"
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_frame.h"
#include "netplay/netplay_cd_bisect.h"
#include "netplay/netplay_diag.h"
#include "netplay/netplay_trace.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_policy.h"
#include "netplay/netplay_rb.h"
#include "netplay/netplay_rb_core.h"
#include "netplay/netplay_session_pads.h"
#include "netplay/netplay_start_internal.h"
#include "netplay/netplay_upcalls.h"
#include "netplay/netplay_view.h"
#include "netplay/netplay_xfer.h"
#include "state/savestate.h"

namespace {

// Why the last start failed at the transport (netplay_start_text.h stages).
int s_fail_stage = -1;
int s_fail_error = 0;

// The corruption seam of the test tooling, read once.
struct CorruptSeam {
  bool read = false;
  bool on = false;
  uint32_t tick = 0;
  int seat = 0;
  uint16_t mask = 0;
};
CorruptSeam s_corrupt;

void copy_text(char *dst, size_t size, const char *src) {
  if (!dst || size == 0) return;
  std::snprintf(dst, size, "%s", src ? src : "");
}

PsxNetPad neutral_pad() {
  PsxNetPad p;
  p.buttons = 0xFFFF;
  for (uint8_t &b : p.sticks) b = 0x80;
  p.type = 1;
  p.connected = 1;
  return p;
}

// Single-ICE signals go to the lobby as signal messages.
void host_on_signal(const tnet_ice_signal *sig, void *) {
  if (!sig || !netplay_upcalls.lobby_send_signal) return;
  netplay_upcalls.lobby_send_signal(static_cast<int>(sig->type), sig->flag, sig->text);
}

void destroy_pairs(tnet_session_ice_seat *pairs, uint32_t count, tnet_ice_agent *guest) {
  for (uint32_t i = 0; i < count; ++i) np_up::lobby_ice_destroy_agent(pairs[i].agent);
  np_up::lobby_ice_destroy_agent(guest);
}

void refuse_hub(const char *reason) {
  psx_netplay_ice_stash_discard();
  std::fprintf(stderr, "psx_netplay: host relay over ICE refused: %s\n", reason);
  np_up::lobby_set_last_error(reason);
}

bool first_char_not_zero(const char *name) {
  const char *v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}

// Force-TURN: the variable decides when it is set and not empty, else the
// record's flag.
int force_turn_setting(int configured) {
  const char *v = std::getenv("PSX_NET_FORCE_TURN");
  if (v && v[0]) return v[0] != '0' ? 1 : 0;
  return configured ? 1 : 0;
}

void bind_pad_session() {
  NpPadSession &p = g_np_pad_session;
  p.enabled = g_np_enabled;
  p.running = tnet_session_is_running(g_np);
  p.seat_count = g_np_seat_count;
  p.host_spectates = g_np_host_spectates;
  p.local_seat = g_np_local_slot;
  p.port_map_valid = g_np_port_map_valid;
  for (int i = 0; i < 3; ++i) p.port_map[i] = g_np_port_of_slot[i];
  p.tick = tnet_session_sim_tick(g_np);
  p.history = &g_np_ih;
}

// The single-ICE transport: settings, credentials and the start. 0, or the
// refusal code with the session destroyed.
int start_single_ice(const PsxNetplayConfig &cfg, int local_seat, int spectator) {
  TNetIceConfig ice{};
  copy_text(g_np_stun_host, sizeof g_np_stun_host, "");
  g_np_stun_port = 19302;
  g_np_has_turn = 0;
  tnet_ipv4_row rows[8];
  const int n = tnet_ipv4_enumerate(rows, 8);
  copy_text(g_np_ice_bind, sizeof g_np_ice_bind, n > 0 ? rows[0].addr : "");
  NpLobbyTurn turn{};
  if (np_up::lobby_connected() && netplay_upcalls.lobby_turn) {
    if (!netplay_upcalls.lobby_turn(&turn) && netplay_upcalls.lobby_request_turn) {
      netplay_upcalls.lobby_request_turn();
      for (int i = 0; i < 200 && !netplay_upcalls.lobby_turn(&turn); ++i) {
        np_up::lobby_pump();
        tnet_os_sleep_micros(10000);
      }
    }
    if (!netplay_upcalls.lobby_turn(&turn)) turn = NpLobbyTurn{};
  }
  if (turn.valid) {
    if (turn.stun_host[0]) {
      copy_text(g_np_stun_host, sizeof g_np_stun_host, turn.stun_host);
      g_np_stun_port = static_cast<uint16_t>(turn.stun_port > 0 ? turn.stun_port : 3478);
    }
    copy_text(g_np_turn_host, sizeof g_np_turn_host, turn.turn_host);
    copy_text(g_np_turn_user, sizeof g_np_turn_user, turn.username);
    copy_text(g_np_turn_pass, sizeof g_np_turn_pass, turn.password);
    g_np_turn_port = static_cast<uint16_t>(turn.turn_port > 0 ? turn.turn_port : 3478);
    g_np_has_turn = 1;
  }
  if (const char *h = std::getenv("PSX_NET_STUN_HOST"); h && h[0]) {
    copy_text(g_np_stun_host, sizeof g_np_stun_host, h);
    const char *p = std::getenv("PSX_NET_STUN_PORT");
    const long port = p && p[0] ? std::strtol(p, nullptr, 10) : (g_np_stun_port ? g_np_stun_port : 3478);
    g_np_stun_port = static_cast<uint16_t>(port > 0 && port < 65536 ? port : 0);
  }
  const char *th = std::getenv("PSX_NET_TURN_HOST");
  const char *tu = std::getenv("PSX_NET_TURN_USER");
  const char *tp = std::getenv("PSX_NET_TURN_PASS");
  if (th && th[0] && tu && tu[0] && tp && tp[0]) {
    copy_text(g_np_turn_host, sizeof g_np_turn_host, th);
    copy_text(g_np_turn_user, sizeof g_np_turn_user, tu);
    copy_text(g_np_turn_pass, sizeof g_np_turn_pass, tp);
    const char *p = std::getenv("PSX_NET_TURN_PORT");
    const long port = p && p[0] ? std::strtol(p, nullptr, 10) : 3478;
    g_np_turn_port = static_cast<uint16_t>(port > 0 && port < 65536 ? port : 3478);
    g_np_has_turn = 1;
  }
  if (g_np_stun_port == 0) g_np_stun_port = 19302;
  const char *stun_shown = g_np_stun_host[0] ? g_np_stun_host : "(default)";
  const char *bind_shown = g_np_ice_bind[0] ? g_np_ice_bind : "(any)";
  if (g_np_has_turn) {
    std::fprintf(stderr, "psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", stun_shown, g_np_stun_port,
                 g_np_turn_host, g_np_turn_port, g_np_turn_user, bind_shown);
  } else {
    std::fprintf(stderr,
                 "psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s — online Yarv requires Coturn (lobby "
                 "get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
                 stun_shown, g_np_stun_port, bind_shown);
    if (!first_char_not_zero("PSX_NET_ALLOW_STUN_ONLY")) return -4;
  }
  const int force = force_turn_setting(cfg.force_turn);
  if (force && !g_np_has_turn) {
    std::fprintf(stderr,
                 "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                 "PSX_NET_TURN_*)\n");
    return -4;
  }
  if (force)
    std::fprintf(stderr,
                 "psx_netplay: FORCE_TURN — ICE will use relay-only candidates (host match_caps / all peers)\n");
  ice.stun_host = g_np_stun_host;
  ice.stun_port = g_np_stun_port;
  ice.turn_host = g_np_has_turn ? g_np_turn_host : nullptr;
  ice.turn_port = g_np_turn_port;
  ice.turn_user = g_np_has_turn ? g_np_turn_user : nullptr;
  ice.turn_pass = g_np_has_turn ? g_np_turn_pass : nullptr;
  ice.bind_address = g_np_ice_bind;
  ice.local_port = 0;
  ice.controlling = local_seat == 0 && !spectator ? 1 : 0;
  ice.force_relay = force ? 1 : 0;
  if (tnet_session_start_ice(g_np, &ice) != 0) {
    std::fprintf(stderr, "psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
    return -4;
  }
  return 0;
}

// The LAN transport: the bind and peer texts are checked first so that a
// refusal names what failed.
int start_lan(const PsxNetplayConfig &cfg) {
  char host[256];
  uint16_t port = 0;
  sockaddr_in addr{};
  if (tnet_os_parse_hostport(cfg.bind, host, sizeof host, &port) != 0 ||
      tnet_os_resolve_sockaddr(host, port, &addr) != 0) {
    s_fail_stage = 2;
    return -3;
  }
  if (cfg.peer[0] && (tnet_os_parse_hostport(cfg.peer, host, sizeof host, &port) != 0 ||
                      tnet_os_resolve_sockaddr(host, port, &addr) != 0)) {
    s_fail_stage = 4;
    return -3;
  }
  errno = 0;
  if (tnet_session_start_lan(g_np, cfg.bind, cfg.peer[0] ? cfg.peer : nullptr) != 0) {
    s_fail_error = tnet_os_last_error();
    s_fail_stage = 1;
    return -3;
  }
  return 0;
}

void destroy_session() {
  tnet_session_destroy(g_np);
  g_np = nullptr;
}

// The running program's path and size for the rollback start line.
void print_binary_line() {
  char path[512];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  long long size = -1;
  if (n > 0) {
    path[n] = 0;
    struct stat st{};
    if (::stat(path, &st) == 0) size = static_cast<long long>(st.st_size);
  }
  std::printf("kelvantor: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n",
              n > 0 ? path : "(unknown)", size);
}

// The rollback core reads the match through pointers to the session layer's
// state, which lives as long as the process.
void np_rb_bind_and_start() {
  psx_netplay_rb_binding b{};
  b.session = &g_np;
  b.cpu = &g_np_cpu;
  b.input_history = &g_np_ih;
  b.hash_confirm = &g_np_hc;
  b.bios_checksum = &g_np_bios_checksum;
  b.entry_pc = &g_np_entry_pc;
  b.seat_count = &g_np_seat_count;
  b.local_slot = &g_np_local_slot;
  b.input_delay = &g_np_delay;
  b.publish_hist = np_publish_hist_sio;
  b.apply_frame_slot = np_rb_apply_frame_slot;
  psx_netplay_rb_bind(&b);
  psx_netplay_rb_start();
}

}  // namespace

void np_corrupt_seam_read() {
  if (s_corrupt.read) return;
  s_corrupt.read = true;
  const char *v = std::getenv("PSX_NET_TEST_CORRUPT");
  if (!v || !v[0]) return;
  unsigned tick = 0, seat = 0, mask = 0;
  char tail = 0;
  if (std::sscanf(v, "%u:%u:%i%c", &tick, &seat, reinterpret_cast<int *>(&mask), &tail) != 3 || seat > 8 ||
      mask == 0 || mask > 0xFFFF) {
    std::fprintf(stderr, "kelvantor: netplay PSX_NET_TEST_CORRUPT=%s ignored (tick:seat:mask)\n", v);
    return;
  }
  s_corrupt.on = true;
  s_corrupt.tick = tick;
  s_corrupt.seat = static_cast<int>(seat);
  s_corrupt.mask = static_cast<uint16_t>(mask);
  std::fprintf(stderr,
               "kelvantor: netplay TEST CORRUPT on (PSX_NET_TEST_CORRUPT=%u:%u:0x%04x): seat %u's buttons as applied "
               "on this machine change at that tick. Test tooling only.\n",
               tick, seat, mask, seat);
}

void np_corrupt_seam_reset_for_tests() { s_corrupt = CorruptSeam{}; }

uint16_t np_corrupt_buttons(int seat, uint32_t tick, uint16_t buttons) {
  if (s_corrupt.on && seat == s_corrupt.seat && tick == s_corrupt.tick) return buttons ^ s_corrupt.mask;
  return buttons;
}

void np_decode_input(const tnet_input_frame *frame, PsxNetPad *out) {
  PsxNetPad p = neutral_pad();
  if (frame && frame->valid && frame->length >= 8) {
    p.buttons = static_cast<uint16_t>(frame->payload[0] | frame->payload[1] << 8);
    for (int i = 0; i < 4; ++i) p.sticks[i] = frame->payload[2 + i];
    p.type = frame->payload[6] > 3 ? 0 : frame->payload[6];
    p.connected = 1;
    psx_netplay_normalize_pad(&p);
  }
  *out = p;
}

void np_host_sample_local(uint32_t tick, tnet_input_frame *out, void *) {
  if (!out) return;
  PsxNetPad p = neutral_pad();
  if (np_pads_staged(&p)) p.connected = 1;
  psx_netplay_normalize_pad(&p);
  std::memset(out, 0, sizeof *out);
  out->tick = tick;
  out->length = 8;
  out->payload[0] = static_cast<uint8_t>(p.buttons);
  out->payload[1] = static_cast<uint8_t>(p.buttons >> 8);
  for (int i = 0; i < 4; ++i) out->payload[2 + i] = p.sticks[i];
  out->payload[6] = p.type;
  out->payload[7] = 1;
  out->valid = 1;
}

void np_host_publish(uint32_t tick, const tnet_input_frame *rows, uint32_t count, void *) {
  force_session_pads_connected();
  g_np_pad_session.tick = tick;
  uint32_t seats = static_cast<uint32_t>(g_np_seat_count);
  if (count < seats) seats = count;
  if (seats > 3) seats = 3;
  for (uint32_t seat = 0; seat < seats; ++seat) {
    PsxNetPad pad;
    np_decode_input(rows ? &rows[seat] : nullptr, &pad);
    pad.buttons = np_corrupt_buttons(static_cast<int>(seat), tick, pad.buttons);
    apply_pad_slot(static_cast<int>(seat), &pad);
    np_pads_publish(static_cast<int>(seat), &pad, tick);
  }
}

extern "C" {

void psx_netplay_start_failure(int *stage, int *error) {
  if (stage) *stage = s_fail_stage;
  if (error) *error = s_fail_error;
}

int np_netplay_start(PsxNetplayConfig *in) {
  s_fail_stage = -1;
  s_fail_error = 0;
  // 1-3.
  if (!in || !in->enabled) return -1;
  if (np_up::profile_present() && !np_up::profile_committed()) {
    std::fprintf(stderr, "kelvantor: title netplay profile was not committed\n");
    return -1;
  }
  PsxNetplayConfig cfg = *in;
  if (cfg.rollback && !np_up::rollback_supported()) {
    cfg.rollback = 0;
    std::fprintf(stderr, "kelvantor: trusted netplay profile forces delay-sync\n");
  }
  np_corrupt_seam_read();
  // 4.
  if (g_np) np_netplay_shutdown();
  np_pads_reset();
  // An address text that was too long to keep refuses the start.
  if (const int refused = psx_netplay_config_refused_addresses()) {
    s_fail_stage = refused & PSX_NETPLAY_ADDR_BIND ? 2 : 4;
    std::fprintf(stderr, "kelvantor: netplay %s address is longer than 63 characters — refusing to start\n",
                 refused & PSX_NETPLAY_ADDR_BIND ? "bind" : "peer");
    return -3;
  }
  // 5.
  int seats = 2;
  if (cfg.host_spectates && cfg.seat_count >= 3) seats = 3;
  int32_t port_of_slot[3] = {-1, -1, -1};
  if (cfg.port_map_valid) {
    for (int i = 0; i < 3; ++i) port_of_slot[i] = cfg.port_of_slot[i];
    std::fprintf(stderr, "kelvantor: netplay slot->port map:");
    for (int i = 0; i < seats && i < 3; ++i) std::fprintf(stderr, " %d->%d", i, port_of_slot[i]);
    std::fprintf(stderr, "\n");
  }
  // 6, 7.
  int local = cfg.local_slot < 0 ? 0 : cfg.local_slot > seats - 1 ? seats - 1 : cfg.local_slot;
  tnet_session_config sc{};
  sc.seat_count = static_cast<uint8_t>(seats);
  sc.wire_slot = 0;
  sc.input_redundancy = 3;
  sc.magic = TNET_PROTO_MAGIC;
  if (cfg.spectator) {
    if (cfg.relay_slot < 1 || cfg.relay_slot > 255 || cfg.relay_slot < seats) {
      std::fprintf(stderr, "kelvantor: spectator without a usable relay slot (%d, seats=%d) — refusing to start\n",
                   cfg.relay_slot, seats);
      return -1;
    }
    sc.local_seat = static_cast<uint8_t>(seats);
    sc.wire_slot = static_cast<uint8_t>(cfg.relay_slot);
  } else {
    sc.local_seat = static_cast<uint8_t>(local);
  }
  // 8, 9.
  int delay = cfg.delay < 0 ? 0 : cfg.delay > 20 ? 20 : cfg.delay;
  if (cfg.rollback && delay >= 1 && delay <= 4) {
    std::fprintf(stderr, "kelvantor: rb session delay floor %d \xE2\x86\x92 5 (rollback min)\n", delay);
    delay = 5;
  }
  sc.input_delay = static_cast<uint8_t>(delay);
  uint32_t session_id = np_up::session_id(cfg.session_id);
  if (session_id == 0) session_id = 1;
  sc.session_id = session_id;
  // 10.
  uint32_t active = (1u << seats) - 1;
  if (cfg.occupied_mask) {
    active &= cfg.occupied_mask;
    if (!cfg.spectator) active |= 1u << local;
    if (active != (1u << seats) - 1)
      std::fprintf(stderr, "psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n",
                   cfg.occupied_mask);
  }
  sc.active_mask = active;
  // 11, 12. The execution identity and the content gate's words.
  char execution[65];
  const uint32_t cycle_word = kelvantor_netplay_cycle_word(psx_guest_cycle_scale_config(), g_psx_gcs_batch);
  if (kelvantor_netplay_execution_identity(cfg.content, cycle_word, execution) != 0) return -5;
  char identity[65] = {};
  if (netplay_upcalls.content_identity) {
    if (!netplay_upcalls.content_identity(execution, identity)) return -5;
  } else {
    std::memcpy(identity, execution, sizeof identity);
  }
  NpContentGate gate{};
  for (int i = 0; i < 64; ++i) {
    const char c = identity[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return -5;
    gate.words[i / 8] = gate.words[i / 8] << 4 | static_cast<uint32_t>(v);
  }
  if (identity[64] != '\0' || active > 0x1FF) return -5;
  const int gate_local = cfg.spectator ? seats : local;
  gate.required = active | (1u << gate_local);
  gate.seen = 1u << gate_local;
  gate.active = 1;
  gate.local_seat = gate_local;
  gate.last_send_ms = 0;
  // 13.
  const int input_player = cfg.input_player == 0 || cfg.input_player == 1 ? cfg.input_player : 0;
  // 14. The transport.
  NpLobbyJoin join{};
  const bool in_lobby = np_up::lobby_connected() && np_up::lobby_in_lobby();
  const bool have_join = in_lobby && netplay_upcalls.lobby_join && netplay_upcalls.lobby_join(&join) && join.valid;
  int transport = PSX_TRANSPORT_UDP;
  if (have_join && !cfg.force_input_relay && !cfg.relay_via_ice && !cfg.host_relay && join.transport_ice) {
    std::fprintf(stderr, "psx_netplay: lobby launch transport=ice — ICE peer-to-peer\n");
    transport = PSX_TRANSPORT_ICE;
  } else {
    transport = psx_transport_decide(cfg.transport, cfg.relay_via_ice, cfg.host_relay, cfg.force_input_relay,
                                     in_lobby ? 1 : 0, cfg.peer[0] ? 1 : 0, 1);
  }
  tnet_session_ice_seat pairs[8] = {};
  uint32_t pair_count = 0;
  tnet_ice_agent *guest_agent = nullptr;
  switch (transport) {
    case PSX_TRANSPORT_REFUSED:
      if (cfg.relay_via_ice)
        std::fprintf(stderr, "psx_netplay: host relay over ICE refused (%s)\n",
                     cfg.transport == 2 ? "PSX_NET_TRANSPORT=lan forces UDP" : "this build has no ICE");
      else
        std::fprintf(stderr, "psx_netplay: Yarv online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
      return -4;
    case PSX_TRANSPORT_ICE_HUB:
      std::fprintf(stderr,
                   "psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP bind, no "
                   "dial)\n");
      if (!np_ice_hub_acquire(cfg, seats, local, pairs, &pair_count, &guest_agent)) return -5;
      break;
    case PSX_TRANSPORT_ICE:
      break;
    default:
      if (cfg.host_relay)
        std::fprintf(stderr, "psx_netplay: host relay - LAN transport (%s)\n", cfg.peer[0] ? "dial host" : "host binds");
      else if (cfg.force_input_relay || (in_lobby && cfg.transport != 2))
        std::fprintf(stderr, "psx_netplay: server input relay - LAN transport to %s\n", cfg.peer);
      break;
  }
  // 15.
  tnet_session_host host{};
  host.sample_local = np_host_sample_local;
  host.publish = np_host_publish;
  host.emit_signal = transport == PSX_TRANSPORT_ICE ? host_on_signal : nullptr;
  host.user = &g_np;
  g_np = tnet_session_create(&sc, &host);
  if (!g_np) {
    destroy_pairs(pairs, pair_count, guest_agent);
    return -2;
  }
  // 16.
  int code = 0;
  if (transport == PSX_TRANSPORT_UDP) {
    code = start_lan(cfg);
  } else if (transport == PSX_TRANSPORT_ICE) {
    code = start_single_ice(cfg, local, cfg.spectator);
  } else {
    const int adopted = local == 0 ? tnet_session_start_ice_hub_adopt(g_np, pairs, pair_count)
                                   : tnet_session_adopt_ice_agent(g_np, guest_agent);
    if (adopted != 0) {
      destroy_pairs(pairs, pair_count, guest_agent);
      std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
      np_up::lobby_set_last_error("The connection to the host was lost before the match started.");
      code = -6;
    }
  }
  if (code != 0) {
    destroy_session();
    return code;
  }
  // 17. Common tail.
  copy_text(g_np_diag_bind, sizeof g_np_diag_bind, cfg.bind);
  copy_text(g_np_diag_peer, sizeof g_np_diag_peer, cfg.peer);
  if (netplay_upcalls.force_sw_gpu) netplay_upcalls.force_sw_gpu();
  g_np_enabled = 1;
  tnet_hc_reset(&g_np_hc);
  np_frame_state_reset();
  g_np_rollback = cfg.rollback ? 1 : 0;
  tnet_ih_reset(&g_np_ih, static_cast<uint32_t>(seats));
  g_np_transport_ice = transport == PSX_TRANSPORT_ICE ? 1 : 0;
  g_np_transport_hub = transport == PSX_TRANSPORT_ICE_HUB ? 1 : 0;
  g_np_seat_count = seats;
  g_np_local_slot = cfg.spectator ? seats : local;
  g_np_spectator = cfg.spectator ? 1 : 0;
  g_np_host_spectates = cfg.host_spectates && seats >= 3 ? 1 : 0;
  g_np_port_map_valid = cfg.port_map_valid ? 1 : 0;
  for (int i = 0; i < 3; ++i) g_np_port_of_slot[i] = port_of_slot[i];
  s_content = gate;
  np_diag_capture(cfg, seats);
  // 18.
  uint32_t peers = ((1u << seats) - 1) & active;
  if (!cfg.spectator) peers &= ~(1u << local);
  int peer_count = 0;
  for (uint32_t m = peers; m; m &= m - 1) ++peer_count;
  tnet_hc_set_peer_mask(&g_np_hc, peer_count >= 2 ? peers : 0);
  g_np_peer_seats = peers;
  // 19.
  bind_pad_session();
  np_pads_bind_session(&g_np_pad_session);
  if (g_np_host_spectates)
    std::fprintf(stderr,
                 "kelvantor: HOST SPECTATES - slot 0 runs the match with a muted pad; %d pad port(s) at session slot - "
                 "1\n",
                 static_cast<int>(np_pad_count(static_cast<uint32_t>(seats))));
  if (cfg.spectator)
    std::fprintf(stderr,
                 "kelvantor: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no input\n",
                 seats, static_cast<unsigned>(cfg.relay_slot));
  // 20.
  g_np_input_player = input_player;
  g_np_delay = delay;
  g_np_prediction = cfg.prediction < 2 ? 2 : cfg.prediction > 16 ? 16 : cfg.prediction;
  // 21.
  savestate_get_integrity(&g_np_bios_checksum, &g_np_entry_pc);
  // 22.
  if (g_np_rollback) {
    np_rb_bind_and_start();
    std::printf("kelvantor: netplay mode=rollback (D=%d P=%d invent+contract)\n", g_np_delay, g_np_prediction);
    print_binary_line();
    // Replays and invented inputs come later: every tick waits for the
    // peers' inputs as in delay mode.
    std::fprintf(stderr, "kelvantor: rb admission stays lockstep (no invented inputs)\n");
  }
  // 23.
  sio_set_multitap(np_pad_count(static_cast<uint32_t>(seats)) >= 3 ? 1 : 0);
  // 24.
  g_np_staged_valid = 0;
  g_np_xfer_state = 0;
  g_np_xfer_slot = 0;
  g_np_guest_memcard = cfg.guest_memcard ? 1 : 0;
  g_np_guest_card_settled = cfg.guest_memcard ? 0 : 1;
  // Nobody runs a tick before the memory cards agree (a watcher holds none).
  np_xfer_match_reset(!cfg.spectator);
  g_np_mc_upload_sent = 0;
  g_np_host_card_sandbox = 0;
  g_np_load_applied = g_np_load_acked = g_np_load_committed = g_np_load_apply_failed = 0;
  g_np_guest_sandbox = 0;
  g_np_save_target = 0;
  g_np_force_input_relay = cfg.force_input_relay ? 1 : 0;
  g_np_session_id = session_id;
  g_np_lobby_host = local == 0 && !cfg.spectator ? 1 : 0;
  np_diag_close();
  np_trace_reset();
  np_cd_bisect_reset();
  ++g_np_match_counter;
  g_starv = NpStarvation{};
  g_np_content_mismatch_since_ms = 0;
  g_np_stall_tag[0] = '\0';
  if (transport == PSX_TRANSPORT_ICE && in_lobby) {
    copy_text(g_np_diag_mode, sizeof g_np_diag_mode, "hosted_lobby");
    if (netplay_upcalls.lobby_endpoint)
      netplay_upcalls.lobby_endpoint(g_np_diag_lobby_endpoint, sizeof g_np_diag_lobby_endpoint);
    copy_text(g_np_diag_room_id, sizeof g_np_diag_room_id, join.lobby_id);
    if (netplay_upcalls.lobby_is_host) g_np_lobby_host = netplay_upcalls.lobby_is_host() ? 1 : 0;
  } else {
    copy_text(g_np_diag_mode, sizeof g_np_diag_mode, "direct_ip");
  }
  // 25.
  sio_netplay_canonicalize_session_pads(seats);
  const bool ice = transport != PSX_TRANSPORT_UDP;
  std::fprintf(stderr,
               "psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
               "force_turn=%d bind=%s peer=%s\n",
               psx_netplay_transport_name(), g_np_local_slot, input_player, session_id, static_cast<unsigned>(delay),
               g_np_force_input_relay, force_turn_setting(cfg.force_turn), cfg.bind, ice ? "(ice)" : cfg.peer);
  return 0;
}

void np_netplay_shutdown(void) {
  psx_netplay_rb_shutdown();
  psx_netplay_rb_bind(nullptr);
  if (g_np) {
    tnet_session_send_bye(g_np);
    destroy_session();
  }
  if (g_np_guest_sandbox) {
    memcard_flush_all();
    memcard_rebind_path(0, g_np_saved_card_path[0][0] ? g_np_saved_card_path[0] : nullptr);
    memcard_rebind_path(1, g_np_saved_card_path[1][0] ? g_np_saved_card_path[1] : nullptr);
    memcard_reload_bound();
    if (g_np_saved_state_root[0])
      savestate_configure(g_np_saved_state_root, g_np_bios_checksum, g_np_entry_pc, savestate_bios_token(),
                          savestate_openbios_wordsum());
  }
  if (g_np_host_card_sandbox) {
    memcard_flush(1);
    memcard_rebind_path(1, g_np_saved_slot2_path[0] ? g_np_saved_slot2_path : nullptr);
    memcard_reload_bound();
  }
  np_diag_close();
  np_pads_bind_session(nullptr);
  // Agents still stashed belong to no session: they are destroyed, not lost.
  psx_netplay_ice_stash_discard();
  np_module_state_clear();
  psx_netplay_cold_reset();
}

void psx_netplay_cold_reset(void) {
  psx_netplay_rb_cold_reset();
  np_pads_reset();
  np_view_reset();
  np_frame_state_reset();
  np_trace_reset();
  np_cd_bisect_reset();
  g_starv = NpStarvation{};
  overlay_loader_clear_lazy_miss();
  psx_irq_clear_resume_latches();
}

void psx_netplay_bind_cpu(CPUState *cpu) { g_np_cpu = cpu; }

void psx_netplay_bind_guest_saves(void) {
  if (!psx_netplay_active()) return;
  savestate_get_integrity(&g_np_bios_checksum, &g_np_entry_pc);
  if (g_np_local_slot != 0 && !g_np_guest_sandbox) {
    const char *root = savestate_root_dir();
    copy_text(g_np_saved_state_root, sizeof g_np_saved_state_root, root);
    for (int card = 0; card < 2; ++card) {
      const char *path = nullptr;
      memcard_debug_info(card, &path, nullptr, nullptr, nullptr);
      copy_text(g_np_saved_card_path[card], sizeof g_np_saved_card_path[card], path);
    }
    std::string base = root ? root : "";
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    const std::string sandbox = base.empty() ? std::string("saves/netplay") : base + "/netplay";
    savestate_configure(sandbox.c_str(), g_np_bios_checksum, g_np_entry_pc, savestate_bios_token(),
                        savestate_openbios_wordsum());
    memcard_rebind_dir(sandbox.c_str());
    for (int card = 0; card < 2; ++card) {
      const char *path = nullptr;
      memcard_debug_info(card, &path, nullptr, nullptr, nullptr);
      if (path && path[0]) continue;
      const std::string file = sandbox + "/card" + std::to_string(card + 1) + ".mcd";
      memcard_rebind_path(card, file.c_str());
    }
    g_np_guest_sandbox = 1;
    std::printf("kelvantor: netplay guest sandbox -> %s\n", sandbox.c_str());
  } else if (g_np_local_slot == 0 && g_np_guest_memcard && !g_np_host_card_sandbox) {
    const char *path = nullptr;
    memcard_debug_info(1, &path, nullptr, nullptr, nullptr);
    copy_text(g_np_saved_slot2_path, sizeof g_np_saved_slot2_path, path);
    memcard_flush(1);
    const char *root = savestate_root_dir();
    const std::string card = root && root[0] ? std::string(root) + "/netplay/guest_card2.mcd"
                                             : std::string("saves/netplay/guest_card2.mcd");
    memcard_rebind_path(1, card.c_str());
    g_np_host_card_sandbox = 1;
    std::printf("kelvantor: netplay host slot-2 -> guest card (%s)\n", card.c_str());
  }
}

// ---- ICE stash ------------------------------------------------------------

int psx_netplay_ice_stash_from_lobby(void) {
  NpLobbyJoin join{};
  if (!netplay_upcalls.lobby_join || !netplay_upcalls.lobby_join(&join) || !join.valid || !join.relay_via_ice_hub ||
      !netplay_upcalls.lobby_launch_pending || !netplay_upcalls.lobby_launch_pending())
    return 0;
  psx_netplay_ice_stash_discard();
  const int host = netplay_upcalls.lobby_is_host ? netplay_upcalls.lobby_is_host() : 0;
  g_np_ice_stash.taken_as_host = host ? 1 : 0;
  const char *err = netplay_upcalls.lobby_ice_launch_error ? netplay_upcalls.lobby_ice_launch_error() : "";
  if (host) {
    NpLobbyIceSeat seats[8] = {};
    const int n = netplay_upcalls.lobby_ice_take_hub ? netplay_upcalls.lobby_ice_take_hub(seats, 8) : -1;
    if (n < 0 || n > 8) {
      err = netplay_upcalls.lobby_ice_launch_error ? netplay_upcalls.lobby_ice_launch_error() : err;
      std::fprintf(stderr, "psx_netplay: ICE hub handover failed: %s\n", err ? err : "");
      return 0;
    }
    for (int i = 0; i < n; ++i) g_np_ice_stash.hub[i] = NpIceStashEntry{seats[i].slot, seats[i].agent};
    g_np_ice_stash.hub_count = n;
    return 1;
  }
  tnet_ice_agent *agent =
      netplay_upcalls.lobby_ice_take_guest_agent ? netplay_upcalls.lobby_ice_take_guest_agent() : nullptr;
  if (!agent) {
    err = netplay_upcalls.lobby_ice_launch_error ? netplay_upcalls.lobby_ice_launch_error() : err;
    std::fprintf(stderr, "psx_netplay: ICE guest handover failed: %s\n", err ? err : "");
    return 0;
  }
  g_np_ice_stash.guest_agent = agent;
  return 1;
}

int psx_netplay_ice_stash_held(void) {
  return g_np_ice_stash.guest_agent != nullptr || g_np_ice_stash.hub_count > 0 ? 1 : 0;
}

void psx_netplay_ice_stash_discard(void) {
  for (int i = 0; i < g_np_ice_stash.hub_count && i < 8; ++i) np_up::lobby_ice_destroy_agent(g_np_ice_stash.hub[i].agent);
  np_up::lobby_ice_destroy_agent(g_np_ice_stash.guest_agent);
  g_np_ice_stash = NpIceStash{};
}

// ---- Accessors -------------------------------------------------------------

int psx_netplay_is_running(void) { return psx_netplay_active() && tnet_session_is_running(g_np) ? 1 : 0; }
int psx_netplay_rollback_mode(void) { return psx_netplay_active() && g_np_rollback ? 1 : 0; }
const char *psx_netplay_transport_name(void) {
  if (!g_np) return "none";
  return g_np_transport_hub ? "ice_hub" : g_np_transport_ice ? "ice" : "lan";
}
int psx_netplay_ice_failed(void) {
  return psx_netplay_active() && g_np_transport_ice && tnet_session_ice_state(g_np) == 5 ? 1 : 0;
}
int psx_netplay_is_spectator(void) { return g_np && g_np_spectator ? 1 : 0; }
int psx_netplay_host_spectates(void) { return g_np && g_np_host_spectates ? 1 : 0; }
int psx_netplay_local_slot(void) { return psx_netplay_active() ? g_np_local_slot : -1; }
int psx_netplay_seat_count(void) { return psx_netplay_active() ? g_np_seat_count : 0; }
uint32_t psx_netplay_peer_seats(void) { return g_np_peer_seats; }

}  // extern "C"

bool np_ice_hub_acquire(const PsxNetplayConfig &cfg, int seats, int local, tnet_session_ice_seat *pairs,
                        uint32_t *count, tnet_ice_agent **guest) {
  *count = 0;
  *guest = nullptr;
  if (cfg.spectator) {
    refuse_hub("spectators are not on the ICE host-relay path");
    return false;
  }
  if (!psx_netplay_ice_stash_held() && !psx_netplay_ice_stash_from_lobby()) {
    refuse_hub("no ICE connection was handed over for this launch");
    return false;
  }
  char reason[160];
  if (g_np_ice_stash.taken_as_host) {
    if (local != 0) {
      std::snprintf(reason, sizeof reason, "host launch with a non-host seat (%d)", local);
      refuse_hub(reason);
      return false;
    }
    int32_t lobby_seats[8] = {}, session_seats[8] = {}, error = 0;
    const int n = g_np_ice_stash.hub_count;
    for (int i = 0; i < n; ++i) lobby_seats[i] = g_np_ice_stash.hub[i].lobby_seat;
    if (psx_ice_hub_map_seats(cfg.port_of_slot, cfg.port_map_valid, seats, cfg.host_spectates, lobby_seats, n,
                              session_seats, &error) != 0) {
      std::snprintf(reason, sizeof reason, "cannot seat the connected players: %s", psx_ice_hub_map_error_text(error));
      refuse_hub(reason);
      return false;
    }
    for (int i = 0; i < n; ++i) {
      pairs[i].seat = session_seats[i];
      pairs[i].agent = g_np_ice_stash.hub[i].agent;
      std::fprintf(stderr, "psx_netplay: ICE hub lobby seat %d -> session slot %d\n", lobby_seats[i],
                   session_seats[i]);
    }
    *count = static_cast<uint32_t>(n);
    g_np_ice_stash = NpIceStash{};
    return true;
  }
  if (local > 0 && g_np_ice_stash.guest_agent) {
    *guest = g_np_ice_stash.guest_agent;
    g_np_ice_stash = NpIceStash{};
    return true;
  }
  refuse_hub("guest launch holding the host seat");
  return false;
}
