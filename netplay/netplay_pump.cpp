// The session between frames: the pump the device service points call, the
// content gate that holds a match until every peer runs the same content,
// and tick admission in delay-based lockstep with its starvation latch,
// plus what start-up's barrier reads to time out and explain a wait.
// Main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/sio.h"
#include "net/os.h"
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_diag.h"
#include "netplay/netplay_frame.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_start_internal.h"
#include "netplay/netplay_upcalls.h"
#include "netplay/netplay_xfer.h"

namespace {

// A content part travels as an RB_SYNC message of kind 4: the epoch field
// carries the tag "PMD1", mismatch and load the part's two words, target the
// sender's seen mask, seat the part index (bit 7: the sender saw a
// mismatch), flags the part count 4; the sender is the datagram's seat.
constexpr uint32_t kContentKind = 0x504D4431u;  // "PMD1"
constexpr uint8_t kContentSyncKind = 4;
constexpr uint64_t kContentResendMs = 100;
constexpr uint64_t kContentMismatchEndMs = 1000;

void set_stall(const char *tag) { std::snprintf(g_np_stall_tag, sizeof g_np_stall_tag, "%s", tag ? tag : ""); }

// A starvation switch: a whole decimal number 0..64, else the default.
int starvation_setting(const char *name, int fallback) {
  const char *v = std::getenv(name);
  if (!v || !v[0]) return fallback;
  char *end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (!end || *end != '\0' || n < 0 || n > 64 || !(v[0] >= '0' && v[0] <= '9')) return fallback;
  return static_cast<int>(n);
}

bool starvation_diag() {
  static const bool on = [] {
    const char *d = std::getenv("PSX_NET_DELAY_SYNC_DIAG");
    if (d && d[0]) return d[0] != '0';
    const char *s = std::getenv("PSX_NET_STARVATION_DIAG");
    return s && s[0] && s[0] != '0';
  }();
  return on;
}

bool gate_complete() {
  const NpContentGate &g = s_content;
  if (g.seen != g.required) return false;
  const uint32_t others = g.seen & ~(1u << g.local_seat);
  return (others & ~g.confirmed) == 0;
}

uint64_t now_ms() { return static_cast<uint64_t>(tnet_os_monotonic_ms()); }

void drain_lobby_signals() {
  if (!netplay_upcalls.lobby_poll_signal) return;
  int type = 0, flag = 0;
  static char text[TNET_SESSION_ICE_TEXT];
  while (netplay_upcalls.lobby_poll_signal(&type, &flag, text, sizeof text)) {
    if (g_np_transport_hub) continue;
    tnet_ice_signal sig{};
    sig.type = static_cast<uint32_t>(type == 1 ? 2 : type == 3 ? 4 : type);
    sig.flag = static_cast<uint8_t>(flag);
    sig.seat = 255;
    std::snprintf(sig.text, sizeof sig.text, "%s", text);
    tnet_session_push_signal(g_np, &sig);
  }
}

// Every peer seat the gate needs has sent ticks past 90.
bool peers_past_90() {
  const uint32_t peers = s_content.required & ~(1u << s_content.local_seat);
  for (uint32_t seat = 0; seat < 9; ++seat) {
    if (!(peers & (1u << seat))) continue;
    uint32_t tip = 0;
    if (!tnet_session_remote_tip(g_np, seat, &tip) || tip <= 90) return false;
  }
  return true;
}

void content_gate_step() {
  NpContentGate &g = s_content;
  if (!g.active) return;
  // Until the rollback core pumps its own messages, a rollback match takes
  // the content syncs here as a delay match does.
  if (tnet_session_is_running(g_np)) {
    uint32_t tag = 0, a = 0, b = 0, mask = 0;
    uint8_t part = 0, kind = 0, count = 0;
    while (tnet_session_take_rb_sync(g_np, &tag, &a, &b, &mask, &part, &kind, &count)) {
      // Other kinds belong to the rollback core's episodes.
      if (kind != kContentSyncKind) continue;
      psx_netplay_content_note(tag, a, b, mask, tnet_session_rb_last_take_from(g_np), count, part);
    }
  }
  const uint64_t now = now_ms();
  const bool quiet = gate_complete() && tnet_session_sim_tick(g_np) > 90 && peers_past_90();
  if (!quiet && (g.last_send_ms == 0 || now - g.last_send_ms >= kContentResendMs)) {
    for (uint32_t p = 0; p < 4; ++p) {
      const uint8_t part = static_cast<uint8_t>(p | (g.mismatch ? 0x80 : 0));
      tnet_session_send_rb_sync(g_np, kContentKind, g.words[2 * p], g.words[2 * p + 1], g.seen, part,
                                kContentSyncKind, 4);
    }
    g.last_send_ms = now + (now == 0);
  }
}

}  // namespace

void np_pump_session() {
  if (!g_np) return;
  // 1, 2.
  if (g_np_transport_ice || np_up::lobby_connected()) np_up::lobby_pump();
  drain_lobby_signals();
  // 3.
  tnet_session_pump(g_np);
  if (tnet_session_state_busy(g_np))
    for (int i = 0; i < 12; ++i) tnet_session_pump(g_np);
  g_np_pad_session.running = tnet_session_is_running(g_np);
  g_np_pad_session.tick = tnet_session_sim_tick(g_np);
  // 4.
  np_drain_peer_frame_commits();
  // 6. The content gate; nothing further until the peers agree.
  content_gate_step();
  if (s_content.active && (s_content.mismatch || !gate_complete())) return;
  // 7.
  np_xfer_pump();
}

extern "C" {

int psx_netplay_content_note(uint32_t kind, uint32_t word_a, uint32_t word_b, uint32_t sender_mask, int from_seat,
                             uint32_t count, uint32_t part) {
  NpContentGate &g = s_content;
  if (kind != kContentKind || count != 4 || !g.active) return 0;
  if (from_seat < 0 || from_seat > 8 || from_seat == g.local_seat || !(g.required & (1u << from_seat))) return 1;
  const uint32_t p = part & 3;
  const bool was = g.mismatch != 0;
  if ((part & 0x80) || word_a != g.words[2 * p] || word_b != g.words[2 * p + 1]) {
    g.mismatch = 1;
  } else {
    g.parts[from_seat] = static_cast<uint8_t>(g.parts[from_seat] | (1u << p));
    if (g.parts[from_seat] == 0xF) g.seen |= 1u << from_seat;
    if ((sender_mask & g.required) == g.required) g.confirmed |= 1u << from_seat;
  }
  if (g.mismatch && !was) {
    const uint64_t now = now_ms();
    g_np_content_mismatch_since_ms = now + (now == 0);
    std::fprintf(stderr,
                 "kelvantor: LAN content differs between peers; choose matching mods, options and media before "
                 "restarting.\n");
  }
  return 1;
}

int psx_netplay_content_state(int *complete, int *mismatch) {
  const bool on = psx_netplay_active() && s_content.active;
  if (complete) *complete = on && gate_complete() ? 1 : 0;
  if (mismatch) *mismatch = on && s_content.mismatch ? 1 : 0;
  return on ? 1 : 0;
}

int psx_netplay_content_mismatch_expired(uint64_t now) {
  if (!psx_netplay_active() || !s_content.mismatch || g_np_content_mismatch_since_ms == 0) return 0;
  return now >= g_np_content_mismatch_since_ms && now - g_np_content_mismatch_since_ms >= kContentMismatchEndMs
             ? 1
             : 0;
}

const char *psx_netplay_stall_tag(void) { return g_np_stall_tag; }

}  // extern "C"

namespace {

void np_try_admit_gameplay(bool *ok) {
  const uint32_t tick = tnet_session_sim_tick(g_np);
  if (tnet_session_try_admit(g_np, tick)) {
    g_np_admitted = 1;
    *ok = true;
  } else {
    force_session_pads_connected();
    *ok = false;
  }
}

void starvation_clear() {
  g_starv.exit_count = 0;
  g_starv.starving = 0;
  g_starv.fail_count = 0;
  g_starv.recovering = 0;
}

int delay_mode_admit() {
  const int enter = starvation_setting("PSX_NET_STARVATION_ENTER_FRAMES", 4);
  const int exit = starvation_setting("PSX_NET_STARVATION_EXIT_FRAMES", 3);
  bool ok = false;
  const uint32_t tick = tnet_session_sim_tick(g_np);
  // 1-3: a coordinated transfer and the first 60 ticks admit plainly; the
  // coordinated save holds at its target.
  if (g_np_xfer_state != 0 || tick < 60) {
    starvation_clear();
    int answer = 0;
    if (g_np_xfer_state == NP_XFER_SAVE_COORD && np_xfer_admit(&answer)) return answer;
    np_try_admit_gameplay(&ok);
    return ok ? 1 : 0;
  }
  tnet_session_stats st;
  tnet_session_get_stats(g_np, &st);
  // 4.
  if (g_starv.starving) {
    const int delay = st.delay ? st.delay : 2;
    const int runway = delay + starvation_setting("PSX_NET_STARVATION_EXIT_HR_LEAD", 0);
    if (st.remote_lead < runway) {
      g_starv.exit_count = 0;
      return 0;
    }
    if (++g_starv.exit_count < exit) return 0;
    g_starv.starving = 0;
    g_starv.exit_count = 0;
    g_starv.recovering = 1;
    g_starv.latched_logged = 0;
  }
  // 5.
  np_try_admit_gameplay(&ok);
  if (ok) {
    g_starv.fail_count = 0;
    if (g_starv.recovering) {
      g_starv.recovering = 0;
      g_starv.catchup_budget = starvation_setting("PSX_NET_STARVATION_RECOVERY_BURST", 0);
      if (starvation_diag()) {
        if (g_starv.catchup_budget > 0)
          std::fprintf(stderr, "kelvantor: delay_sync_starvation cleared sim=%u lead=%d D=%d — recovery burst %d\n",
                       tick, st.remote_lead, g_np_delay, g_starv.catchup_budget);
        else
          std::fprintf(stderr,
                       "kelvantor: delay_sync_starvation cleared sim=%u lead=%d D=%d — resume 1:1 (rebuild input "
                       "buffer)\n",
                       tick, st.remote_lead, g_np_delay);
      }
    }
    return 1;
  }
  // 6.
  g_starv.recovering = 0;
  if (++g_starv.fail_count >= enter) {
    g_starv.starving = 1;
    g_starv.fail_count = 0;
    if (!g_starv.latched_logged) {
      g_starv.latched_logged = 1;
      if (starvation_diag())
        std::fprintf(stderr, "kelvantor: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", tick,
                     st.remote_lead, g_np_delay, enter);
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int psx_netplay_poll_admit(void) {
  if (!psx_netplay_active()) return 1;
  // 1, 2.
  np_pump_session();
  if (!tnet_session_is_running(g_np)) {
    psx_netplay_diag_tick();
    sio_netplay_canonicalize_session_pads(g_np_seat_count);
    g_starv = NpStarvation{};
    return 0;
  }
  // 3.
  if (s_content.active) {
    if (s_content.mismatch) {
      set_stall("content_mismatch");
      return 0;
    }
    if (!gate_complete()) {
      set_stall("content_agreement");
      return 0;
    }
    if (!std::strcmp(g_np_stall_tag, "content_agreement")) set_stall("");
  }
  // 4.
  if (!g_np_mc_synced) return 0;
  // 5, 6. (7: the rollback core is not part of this build.)
  int answer = 0;
  if ((g_np_xfer_state == NP_XFER_LOAD_APPLY || g_np_xfer_state == NP_XFER_LOAD_READY) && np_xfer_admit(&answer))
    return answer;
  // 8.
  if (g_np_admitted) return 1;
  // 10. Delay mode.
  return delay_mode_admit();
}

int64_t psx_netplay_wait_recv(int32_t ms) {
  if (!psx_netplay_active()) return g_np_enabled ? 0 : 1;
  return tnet_session_wait_recv(g_np, ms);
}

bool psx_netplay_peer_disconnected(uint64_t timeout_ms) {
  if (!psx_netplay_active()) return false;
  return tnet_session_peer_disconnected(g_np, timeout_ms) != 0;
}

void psx_netplay_touch_peer_liveness(void) {
  if (psx_netplay_active()) tnet_session_touch_peer_liveness(g_np);
}

int32_t psx_netplay_running_liveness_timeout_ms(void) {
  if (!psx_netplay_active()) return 1500;
  if (tnet_session_sim_tick(g_np) < 48) return 0;
  if (!std::strcmp(g_np_stall_tag, "boot_tip_wait") || !std::strcmp(g_np_stall_tag, "boot_dig0_wait") ||
      !std::strcmp(g_np_stall_tag, "pcap_freeze"))
    return 0;
  static const int32_t limit = [] {
    const char *v = std::getenv("PSX_NET_LIVENESS_MS");
    if (!v || !v[0]) return 1500;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end && *end == '\0' && n >= 500 && n <= 60000 ? static_cast<int32_t>(n) : 1500;
  }();
  return limit;
}

bool psx_netplay_input_desync(uint32_t *tick, uint32_t *local_hash, uint32_t *remote_hash) {
  if (!psx_netplay_active()) return false;
  return tnet_session_input_desync(g_np, tick, local_hash, remote_hash) != 0;
}

void psx_netplay_admit_wait_info(char *text, size_t size, uint32_t *tick, int32_t *lead) {
  tnet_session_stats st;
  tnet_session_get_stats(psx_netplay_active() ? g_np : nullptr, &st);
  const char *label = psx_netplay_active() ? tnet_admit_stall_name(st.admit_code) : "inactive";
  char xfer[96];
  if (psx_netplay_active() && np_xfer_wait_label(label, xfer, sizeof xfer)) label = xfer;
  if (psx_netplay_active() && s_content.active) {
    if (s_content.mismatch) label = "content_mismatch";
    else if (!gate_complete()) label = "content_agreement";
  }
  if (text && size) std::snprintf(text, size, "%s", label);
  if (tick) *tick = st.sim_tick;
  if (lead) *lead = st.remote_lead;
}

}  // extern "C"
