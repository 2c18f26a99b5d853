#include "app/session_netplay.h"

#include <SDL3/SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/launcher_bridge.h"
#include "app/runtime_resolve.h"
#include "app/session_shutdown.h"
#include "app/start_status.h"
#include "app/title_apply.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_roster.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/idle_skip.h"
#include "core/module_hooks.h"
#include "core/scheduler.h"
#include "debug/freeze_dump.h"
#include "debug/guest_cycle_profile.h"
#include "framegen/frame_clock.h"
#include "host/controller_read.h"
#include "host/host_frame.h"
#include "host/host_hud.h"
#include "host/host_window.h"
#include "host/mod_presentation.h"
#include "host/netplay_capture.h"
#include "host/netplay_present.h"
#include "host/pad_ext.h"
#include "host/player_devices.h"
#include "host/present_cadence.h"
#include "mods/mod_lobby_caps.h"
#include "mods/mod_plan.h"
#include "mods/mod_netplay.h"
#include "modules/overlay_loader.h"
#include "net/os.h"
#include "netplay/netplay.h"
#include "netplay/netplay_frame.h"
#include "netplay/netplay_xfer.h"
#include "netplay/netplay_session_pads.h"
#include "netplay/netplay_start_text.h"
#include "netplay/netplay_upcalls.h"

namespace {

bool has_device(const std::string &device) { return !device.empty() && device != "none"; }

int refuse(const char *code, const char *title, const std::string &text) {
  refuse_start(code, title, text, player_message_seq());
  return 1;
}

}  // namespace

int netplay_settle_input_player(int configured, int local_slot, const bool dev[2]) {
  if (configured == 0 || configured == 1) return configured;
  if (dev[0]) return 0;
  if ((local_slot == 0 || local_slot == 1) && dev[local_slot]) return local_slot;
  if (dev[0] != dev[1]) return dev[0] ? 0 : 1;
  return 0;
}

int netplay_seat_kind(const std::string &device, int pad_mode) {
  if (device == "mouse") return 1;
  if (device == "guncon" || device == "lightgun" || device == "light_gun") return 3;
  if (pad_mode == 3) return 2;
  return 0;
}

int session_netplay_gates(PsxNetplayConfig &cfg, const NetplayGateInputs &in) {
  // 1. The disc must be valid for online play.
  if (in.disc.empty()) {
    std::fprintf(stderr,
                 "kelvantor: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n");
    return refuse("netplay_disc", "Disc not valid for online play",
                  "Online play needs a verified disc image and none is selected, so the match cannot start. Select "
                  "the disc image this build needs: its .cue file, or a .chd.");
  }
  const std::string serial = KelvantorV4::disc_roster_expected_serial(in.roster, g_route_disc_serials,
                                                                      g_program_discs, in.disc, in.expected_serial);
  const KelvantorV4::NetplayDiscExpect expect = KelvantorV4::netplay_expect_for_disc(in.disc);
  const KelvantorV4::DiscIdentity id =
      KelvantorV4::identify_disc(in.disc, serial, in.expected_crc, in.has_crc, false, &expect);
  if (!id.netplay_accepted || id.toc_fingerprint.empty()) {
    const std::string reason = id.netplay_message;
    std::fprintf(stderr, "kelvantor: netplay refused — disc mount not valid for online (%s)\n",
                 reason.empty() ? "TOC fingerprint missing or policy failed" : reason.c_str());
    return refuse("netplay_disc", "Disc not valid for online play",
                  "This disc image cannot be used for online play, so the match cannot start.\n\n" +
                      (reason.empty() ? std::string("Its track list could not be read or does not match the disc "
                                                    "this build needs.")
                                      : reason));
  }
  // 2. A listen address.
  // (A text too long for its field was refused and emptied: the start
  // refuses it with the listen address it could not use.)
  if (!cfg.bind[0] && !(psx_netplay_config_refused_addresses() & PSX_NETPLAY_ADDR_BIND)) {
    std::fprintf(stderr, "kelvantor: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n",
                 cfg.bind, cfg.peer, cfg.session_id);
    return refuse("netplay_address", "Match could not start",
                  "No address to listen on was given for this match, so it cannot start.");
  }
  // 3, 4. Input player and seats (two in every match started here).
  const bool dev[2] = {has_device(in.device[0]), has_device(in.device[1])};
  cfg.input_player = netplay_settle_input_player(cfg.input_player, cfg.local_slot, dev);
  cfg.seat_count = 2;
  // 5, 6. The mod plan both machines must run: with content negotiation on,
  // the session's plan fingerprint unless the lobby room agreed on the plan.
  const PsxLobbyMatchCaps *caps = KelvantorV4::mod_lobby_match_caps();
  psx_netplay_config_set_plan_content(&cfg, g_netplay_content_negotiation ? 1 : 0, cfg.transport == 2 ? 1 : 0,
                                      caps && caps->valid ? 1 : 0,
                                      KelvantorV4::mod_runtime_session_plan_fp().c_str());
  // 7. The machine timing joins the identity at the start; say what it asks.
  if (const uint32_t scale = psx_guest_cycle_scale_config(); scale != 1)
    std::fprintf(stderr, "kelvantor: netplay requires guest_cycle_scale %u, batch profile %d on every peer\n", scale,
                 g_psx_gcs_batch ? 1 : 0);
  // 8. The local seat must hold a pad.
  char sentence[160] = {};
  const int ip = cfg.input_player;
  const bool seat_refused = netplay_seat_refusal(dev[ip] ? netplay_seat_kind(in.device[ip], in.pad_mode[ip]) : 0,
                                                 ip + 1, sentence, sizeof sentence) != 0;
  if (seat_refused) {
    std::fprintf(stderr, "kelvantor: netplay refused — %s\n", sentence);
    // From the lobby the match starts and ends at once, so that the lobby
    // shows the sentence.
    if (!in.from_lobby) return refuse("netplay_seat", "Match could not start", sentence);
  }
  // 9. The session.
  g_netplay_from_lobby = in.from_lobby;
  const int code = psx_netplay_start(&cfg);
  if (code == 0 && seat_refused) {
    netplay_soft_exit("netplay_seat_not_pad");
    g_netplay_exit_reason_text = sentence;
    return 0;
  }
  if (code == 0) {
    netplay_overlay_pin();
    std::printf("kelvantor: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
                "session=%u\n",
                cfg.transport == 1 ? "ice" : "lan", cfg.local_slot, cfg.input_player, cfg.delay, cfg.force_turn,
                cfg.bind, cfg.transport == 1 ? "(ice)" : cfg.peer, cfg.session_id);
    std::fflush(stdout);
    return 0;
  }
  char shown[192], report[192];
  const int built = psx_netplay_built();
  const NetplayStartProbe probe = code == -3 ? netplay_probe_listen(cfg.bind, cfg.peer) : NetplayStartProbe{};
  const char *bind_text = probe.canonical[0] ? probe.canonical : cfg.bind;
  netplay_start_failure_text(code, built, bind_text, cfg.peer, probe.result, probe.error, probe.message, shown,
                             sizeof shown);
  netplay_start_failure_report_text(code, built, bind_text, cfg.peer, probe.result, probe.error, probe.message, report,
                                    sizeof report);
  std::fprintf(stderr, "kelvantor: netplay start failed (%d) — %s%s%s%s (slot=%d bind=%s peer=%s)\n", code, shown,
               probe.message[0] ? " [system: " : "", probe.message, probe.message[0] ? "]" : "", cfg.local_slot,
               cfg.bind, cfg.peer);
  if (in.from_lobby) {
    netplay_soft_exit("netplay_start_failed");
    g_netplay_exit_reason_text = shown;
    return 0;
  }
  refuse_start_reported(shown, report);
  return 1;
}

// ---- Addresses -------------------------------------------------------------

int netplay_hostport_addr(const char *text, sockaddr_in *out) {
  if (!text || !out) return -1;
  const char *colon = std::strrchr(text, ':');
  if (!colon) return -1;
  const size_t host_len = static_cast<size_t>(colon - text);
  if (host_len > 127) return -1;
  const char *port_text = colon + 1;
  if (!*port_text) return -1;
  uint32_t port = 0;
  for (const char *p = port_text; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    port = port * 10 + static_cast<uint32_t>(*p - '0');
    if (port > 65535) return -1;
  }
  char host[128];
  std::memcpy(host, text, host_len);
  host[host_len] = 0;
  // "" and "0.0.0.0" are any address, a dotted address is taken as is, a
  // name gives its first IPv4 answer.
  sockaddr_in a{};
  if (tnet_os_resolve_sockaddr(host, static_cast<uint16_t>(port), &a) != 0) return -1;
  *out = a;
  return 0;
}

NetplayStartProbe netplay_probe_listen(const char *bind, const char *peer) {
  NetplayStartProbe p;
  sockaddr_in a{};
  if (netplay_hostport_addr(bind, &a) != 0) {
    p.result = 2;
    return p;
  }
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  std::snprintf(p.canonical, sizeof p.canonical, "%s:%u", ip, static_cast<unsigned>(ntohs(a.sin_port)));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  auto fail = [&](int result) {
    p.result = result;
    p.error = errno;
    std::snprintf(p.message, sizeof p.message, "%s", std::strerror(p.error));
  };
  if (fd < 0) {
    fail(3);
    return p;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
    fail(1);
    ::close(fd);
    return p;
  }
  ::close(fd);
  sockaddr_in b{};
  p.result = peer && peer[0] && (netplay_hostport_addr(peer, &b) != 0 || b.sin_port == 0) ? 4 : 0;
  return p;
}

// ---- Soft exit state and the overlay pin -------------------------------------

bool g_netplay_from_lobby = false;
std::string g_netplay_exit_reason_text;

namespace {
bool s_overlay_pin_held = false;
}  // namespace

void netplay_overlay_pin() {
  static const bool disabled = env_flag_starts_with_one("PSX_NETPLAY_NO_OVERLAY_PIN");
  if (s_overlay_pin_held || disabled) return;
  overlay_loader_tier_hold(1);
  s_overlay_pin_held = true;
}

void netplay_overlay_unpin() {
  if (!s_overlay_pin_held) return;
  overlay_loader_tier_release(1);
  s_overlay_pin_held = false;
}

// ---- Admission barrier ---------------------------------------------------------

namespace {

constexpr uint64_t kLinkStallMs = 90000;
constexpr uint64_t kWaitLogEveryMs = 2000;

// The session's clock: the network library's.
uint64_t library_now_ms() { return static_cast<uint64_t>(tnet_os_monotonic_ms()); }
int64_t session_wait_recv(int32_t ms) { return psx_netplay_wait_recv(ms); }
int session_windowed() { return host_frame_headless() ? 0 : 1; }
void session_link_diag(char *text, size_t size) { psx_netplay_link_diag(text, size); }

int content_mismatch_held() {
  int mismatch = 0;
  psx_netplay_content_state(nullptr, &mismatch);
  return mismatch;
}

const NetplayBarrierOps k_session_ops = {
    psx_netplay_active,
    library_now_ms,
    psx_netplay_is_running,
    psx_netplay_state_transfer_busy,
    psx_netplay_admit_wait_info,
    psx_netplay_pump,
    psx_netplay_touch_peer_liveness,
    psx_netplay_running_liveness_timeout_ms,
    psx_netplay_peer_disconnected,
    psx_netplay_consume_load_apply_failed,
    psx_netplay_content_mismatch_expired,
    content_mismatch_held,
    psx_netplay_input_desync,
    psx_netplay_needs_local_sample,
    psx_netplay_stage_local,
    psx_netplay_poll_admit,
    session_wait_recv,
    netplay_soft_exit,
    session_windowed,
    session_link_diag,
};
const NetplayBarrierOps *s_ops = &k_session_ops;

bool s_desync_latched = false;

uint32_t admit_stall_limit_ms() {
  static const uint32_t limit = netplay_admit_stall_limit_parse(env_value("PSX_NET_ADMIT_STALL_MS"));
  return limit;
}

struct TestInput {
  uint32_t seed = 0;
  uint32_t from = 0;
  bool hold = false;
};
const TestInput &test_input() {
  static const TestInput t = [] {
    TestInput v;
    auto number = [](const char *name) -> uint32_t {
      const char *text = env_value(name);
      if (!text || !*text) return 0;
      char *end = nullptr;
      const unsigned long n = std::strtoul(text, &end, 10);
      return end && *end == 0 && n <= 0xFFFFFFFFul ? static_cast<uint32_t>(n) : 0;
    };
    v.seed = number("PSX_NET_TEST_INPUT_SEED");
    v.from = number("PSX_NET_TEST_INPUT_FROM");
    v.hold = env_flag_starts_with_one("PSX_NET_TEST_INPUT_HOLD");
    if (v.seed)
      std::fprintf(stderr,
                   "kelvantor: netplay TEST INPUT on (PSX_NET_TEST_INPUT_SEED=%u, from sim tick %u): this player's pad "
                   "is scripted. Test tooling only.\n",
                   v.seed, v.from);
    return v;
  }();
  return t;
}

// Step 1 of every barrier: pending quit events are dropped, so that only a
// quit asked while the barrier holds ends the match.
void drop_pending_quits() {
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);
}

// The window's events while the barrier holds the guest: the host's input
// sink sees each first; a quit or the Escape key soft-exits. False when the
// barrier must end (the soft exit asked for the return to the lobby).
bool drain_barrier_events(const NetplayBarrierOps &ops) {
  static const bool no_gamepad_update = env_flag_exactly_one("PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT");
  SDL_Window *window = host_window();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (psx_host_input_sink_dispatch(&e)) continue;
    const char *reason = nullptr;
    switch (e.type) {
      case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        if (window && e.window.windowID == SDL_GetWindowID(window)) reason = "sdl_window_close";
        break;
      case SDL_EVENT_QUIT: reason = "sdl_window_close"; break;
      case SDL_EVENT_KEY_DOWN:
        if (e.key.key == SDLK_ESCAPE && !e.key.repeat) reason = "netplay_barrier_escape";
        break;
      case SDL_EVENT_GAMEPAD_ADDED:
      case SDL_EVENT_GAMEPAD_REMOVED: refresh_player_devices(); break;
      default: break;
    }
    if (reason) {
      ops.soft_exit(reason);
      if (psx_return_to_lobby_requested()) return false;
    }
  }
  if (!no_gamepad_update && SDL_WasInit(SDL_INIT_GAMEPAD)) SDL_UpdateGamepads();
  return true;
}

}  // namespace

const NetplayBarrierOps *netplay_barrier_set_ops(const NetplayBarrierOps *ops) {
  const NetplayBarrierOps *old = s_ops;
  s_ops = ops ? ops : &k_session_ops;
  return old == &k_session_ops ? nullptr : old;
}

uint32_t netplay_admit_stall_limit_parse(const char *text) {
  constexpr uint32_t kDefault = 20000;
  if (!text || !*text) return kDefault;
  uint64_t v = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefault;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 600000) return kDefault;
  }
  return v >= 2000 ? static_cast<uint32_t>(v) : kDefault;
}

PsxNetPad netplay_test_input_pad(uint32_t seed, uint32_t from, bool hold, uint32_t tick) {
  PsxNetPad pad{};
  pad.type = 1;
  pad.connected = 1;
  if (tick < from) return pad;
  if (hold) {
    pad.buttons = 0xBFFF;
    return pad;
  }
  uint32_t h = ((tick / 8) * 0x9E3779B1u) ^ seed;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  if (h & (1u << 20))
    pad.buttons = static_cast<uint16_t>(0xFFFFu & ~((0x10u << ((h >> 28) & 3)) | (0x1000u << ((h >> 24) & 3))));
  return pad;
}

PsxNetPad netplay_pad_word_sample(uint16_t buttons, uint32_t mode, bool wheel) {
  PsxNetPad pad{};
  pad.connected = 1;
  pad.buttons = buttons;
  // Mode 1 drives the left stick from the d-pad (active low: up 0x10,
  // right 0x20, down 0x40, left 0x80).
  if (mode == 1) {
    pad.sticks[0] = !(buttons & 0x20) ? 0xFF : !(buttons & 0x80) ? 0x00 : 0x80;
    pad.sticks[1] = !(buttons & 0x40) ? 0xFF : !(buttons & 0x10) ? 0x00 : 0x80;
  }
  pad.type = wheel ? 2 : mode == 1 ? 1 : 0;
  return pad;
}

PsxNetPad netplay_barrier_sample(int32_t pad_word, uint32_t tick) {
  NetplaySampleSeat seat;
  seat.mod_input_active = KelvantorV4::mod_runtime_netplay_input_active();
  seat.spectator = psx_netplay_is_spectator() != 0;
  seat.local_slot = psx_netplay_local_slot();
  return netplay_barrier_sample(pad_word, tick, seat);
}

PsxNetPad netplay_barrier_sample(int32_t pad_word, uint32_t tick, const NetplaySampleSeat &seat) {
  const TestInput &t = test_input();
  PsxNetPad pad{};
  pad.connected = 1;
  bool captured = false;
  if (t.seed) {
    pad = netplay_test_input_pad(t.seed, t.from, t.hold, tick);
  } else if (pad_word >= 0 || (host_frame_headless() && g_netplay_content_negotiation)) {
    // The host frame sampled the player's buttons (a headless match with
    // content negotiation sends them released); player 1's pad mode, or a
    // mod's controller policy, shapes the rest.
    const uint16_t buttons = pad_word >= 0 ? static_cast<uint16_t>(pad_word) : 0xFFFF;
    const PlayerInput &p1 = g_players[0];
    const int configured =
        p1.source == PlayerInput::None && dev_any_input_enabled() ? 1 : static_cast<int>(p1.pad_mode);
    PadSources sources;
    sources.device = p1.source != PlayerInput::None;
    sources.keyboard = true;
    sources.any_device = dev_any_input_enabled();
    const int mode = controller_policy_resolve_mode(0, 1, configured, sources, p1, buttons, pad.sticks);
    pad = netplay_pad_word_sample(buttons, static_cast<uint32_t>(mode), p1.is_wheel != 0);
  } else if (host_frame_headless()) {
    pad.type = 1;
  } else {
    capture_local_human_pad(&pad);
    captured = true;
  }
  if (seat.mod_input_active && !seat.spectator && (seat.local_slot == 0 || seat.local_slot == 1))
    mod_pad_transform_netpad(seat.local_slot, &pad, captured);
  // The first 64 ticks run with the pad at rest on every machine.
  if (tick <= 63) {
    pad.buttons = 0xFFFF;
    for (uint8_t &b : pad.sticks) b = 0x80;
  }
  return pad;
}

int netplay_barrier_admit(int32_t pad_word) {
  const NetplayBarrierOps &ops = *s_ops;
  if (!ops.active()) return 1;
  drop_pending_quits();
  const uint64_t start = ops.now_ms();
  // With timing: the guest ran since the previous barrier ended.
  const bool timing = netplay_timing_enabled();
  const uint64_t entered = timing ? frame_clock_counter() : 0;
  if (timing) netplay_timing_barrier_enter(entered);
  const bool windowed = ops.windowed() != 0;
  freeze_heartbeat_set_paused(1);
  const uint32_t stall_limit = admit_stall_limit_ms();
  uint64_t stall_start = 0;
  int32_t best_lead = INT32_MIN;
  uint64_t last_log = start;
  bool first = true;
  int admitted = 0;
  // Stages the local sample when asked for and polls admission once.
  static const bool no_tip_hold_capture = env_flag_exactly_one("PSX_START_BISECT_NO_TIPHOLD_CAPTURE");
  const auto admit_once = [&](uint32_t tick) {
    // A held rollback tip samples too, unless a diagnostics switch forbids it.
    if (ops.needs_local_sample() || (psx_netplay_rb_tip_holding() && !no_tip_hold_capture)) {
      const PsxNetPad pad = netplay_barrier_sample(pad_word, tick);
      ops.stage_local(&pad);
    }
    if (ops.poll_admit() != 1) return false;
    s_desync_latched = false;
    if (timing) netplay_timing_barrier_admitted(entered, frame_clock_counter());
    return true;
  };
  for (;;) {
    const uint64_t now = ops.now_ms();
    const bool running = ops.running() != 0;
    char stall[64] = {};
    uint32_t tick = 0;
    int32_t lead = 0;
    ops.wait_info(stall, sizeof stall, &tick, &lead);
    if (running && (lead > best_lead || stall_start == 0)) {
      if (lead > best_lead) best_lead = lead;
      stall_start = now + (now == 0);
    }
    ops.pump();
    if (first) {
      ops.touch_liveness();
      first = false;
    }
    const bool state_barrier = ops.in_state_barrier() != 0;
    const char *why = stall[0] ? stall : "?";
    const uint64_t limit = state_barrier || !running ? 0 : static_cast<uint64_t>(ops.liveness_ms());
    const char *exit_reason = nullptr;
    uint32_t desync_tick = 0;
    if (ops.load_failed()) {
      // A coordinated load that failed leaves each machine where it stood
      // when it tried: a divergence seen after it follows from the failure.
      exit_reason = "netplay_load_failed";
    } else if (psx_netplay_desync_end_pending(&desync_tick)) {
      // Delay mode cannot repair a confirmed divergence; the peer that saw
      // it too may have left already, and the divergence is the cause.
      exit_reason = "netplay_desync";
    } else if (ops.peer_disconnected(limit)) {
      // A peer that left may still have handed over the inputs and
      // confirmations of the ticks before its last one: those are admitted
      // first. Its leaving can follow a divergence it saw at such a tick, and
      // this side confirms that divergence only once it has run the tick;
      // ending on the disconnect first would hide the cause.
      if (admit_once(tick)) {
        admitted = 1;
        break;
      }
      // Peers whose content differs never play: the first to give up leaves
      // the other here, and the difference is the cause, not the leaving.
      exit_reason = ops.content_mismatch() ? "netplay_content_mismatch" : "netplay_peer_disconnect";
    } else if (ops.content_mismatch_expired(now)) {
      // Peers that run different content never agree: waiting on would only
      // end in an admit stall that blames the link.
      exit_reason = "netplay_content_mismatch";
    } else if (state_barrier && now - start >= kLinkStallMs) {
      std::fprintf(stderr,
                   "kelvantor: netplay state barrier timeout sim=%u stall=%s lead=%d — returning to lobby\n", tick,
                   why, lead);
      exit_reason = "netplay_load_stall";
    } else if (!running && !state_barrier && now - start >= kLinkStallMs) {
      std::fprintf(stderr, "kelvantor: netplay link stall timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                   tick, why, lead);
      exit_reason = "netplay_link_stall";
    } else if (running && !state_barrier && stall_start && now - stall_start >= stall_limit) {
      std::fprintf(stderr, "kelvantor: netplay admit stall timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                   tick, why, lead);
      exit_reason = "netplay_admit_stall";
    } else if (now - last_log >= kWaitLogEveryMs) {
      last_log = now;
      const uint64_t since = running && stall_start ? now - stall_start : now - start;
      std::printf("kelvantor: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", tick, why, lead,
                  static_cast<unsigned long long>(since), running ? "" : ", linking");
      if (!running) {
        char diag[320] = {};
        ops.link_diag(diag, sizeof diag);
        std::printf("kelvantor: netplay link not up: %s\n", diag);
      }
      std::fflush(stdout);
    }
    // Outside the lobby the soft exit ends the process; from the lobby it
    // asks for the return, which ends the barrier.
    if (exit_reason) {
      ops.soft_exit(exit_reason);
      break;
    }
    np_up::lobby_pump();
    uint32_t dtick = 0, dlocal = 0, dremote = 0;
    if (ops.input_desync(&dtick, &dlocal, &dremote)) {
      if (!s_desync_latched) {
        s_desync_latched = true;
        std::fprintf(stderr, "kelvantor: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", dtick,
                     dlocal, dremote);
      }
      ops.wait_recv(16);
      continue;
    }
    if (admit_once(tick)) {
      admitted = 1;
      break;
    }
    // A window close or Escape soft-exits from inside the event drain.
    if (windowed && !drain_barrier_events(ops)) break;
    if (psx_return_to_lobby_requested()) break;
    // Rollback holding the picture keeps presenting it, so the window lives.
    if (windowed && (psx_netplay_rb_tip_holding() || (psx_netplay_rb_fmv_media_active() &&
                                                      psx_netplay_rollback_mode() && !psx_netplay_is_resimulating())))
      netplay_hold_last_present_tick();
    ops.wait_recv(1);
    starvation_watchdog_heartbeat();
  }
  freeze_heartbeat_set_paused(0);
  return admitted;
}

int netplay_boot_barrier(bool rematch) {
  if (!psx_netplay_active()) return 1;
  std::printf("kelvantor: netplay waiting for peer START + tick-0 admit…\n");
  std::fflush(stdout);
  netplay_barrier_admit(-1);
  if (psx_return_to_lobby_requested()) return 0;
  g_netplay_vsync_forced_off = 1;
  apply_present_cadence();
  if (g_idle_skip_enabled) {
    g_idle_skip_enabled = 0;
    std::printf("kelvantor: netplay — idle_skip forced off\n");
  }
  g_auto_skip_fmv = 0;
  std::printf("kelvantor: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
  if (rematch) {
    char stall[64] = {};
    uint32_t tick = 0;
    int32_t lead = 0;
    s_ops->wait_info(stall, sizeof stall, &tick, &lead);
    std::fprintf(stderr, "kelvantor: rematch enter-guest sim=%u stall=%s lead=%d device_svc=%d call_unit=%d cyc=%llu\n",
                 tick, stall[0] ? stall : "-", lead, psx_in_device_service ? 1 : 0, g_call_unit_depth,
                 static_cast<unsigned long long>(psx_get_cycle_count()));
  }
  std::fflush(stdout);
  return 1;
}
