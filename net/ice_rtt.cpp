// The ICE round-trip probe: its agent, the relay fallback, the path pings.
#include "net/ice_rtt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "net/os.h"
#include "net/path_ping.h"

namespace {

constexpr const char kRttMagic[] = "TNETIR2";
constexpr const char kRttPending[] = "pending";

}  // namespace

struct tnet_ice_rtt {
  tnet_ice_agent *agent = nullptr;
  tnet_ice_emit_fn emit = nullptr;
  void *emit_user = nullptr;
  uint32_t pinger = 0;
  int32_t best_ms = -1;
  uint32_t samples = 0;
  uint64_t next_ping_ms = 0;
  uint64_t start_ms = 0;
  uint32_t relay_attempted = 0;
  char path[TNET_ICE_RTT_PATH_MAX + 1] = {};
};

namespace {

uint64_t rtt_now() {
  const int64_t now = tnet_os_monotonic_ms();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

void rtt_set_path(tnet_ice_rtt *p, const char *text) { std::snprintf(p->path, sizeof p->path, "%s", text); }

void rtt_forward(const tnet_ice_signal *sig, void *user) {
  auto *p = static_cast<tnet_ice_rtt *>(user);
  if (p->emit) p->emit(sig, p->emit_user);
}

bool rtt_connected(uint32_t state) { return state == TNET_ICE_CONNECTED || state == TNET_ICE_COMPLETED; }

// The one relay restart: only while no direct path is up (nor has failed)
// and a TURN server exists to restart on.
void rtt_maybe_fall_back(tnet_ice_rtt *p, uint32_t state, uint64_t now) {
  if (p->relay_attempted || tnet_ice_agent_is_force_relay(p->agent) || !tnet_ice_agent_has_turn(p->agent)) return;
  if (rtt_connected(state) || state == TNET_ICE_FAILED) return;
  if (now < p->start_ms || now - p->start_ms < TNET_ICE_RTT_FALLBACK_MS) return;
  p->relay_attempted = 1;
  if (tnet_ice_agent_restart_force_relay(p->agent) != 0) return;
  p->start_ms = now;
  p->best_ms = -1;
  p->samples = 0;
  rtt_set_path(p, kRttPending);
}

void rtt_take_datagrams(tnet_ice_rtt *p, uint64_t now) {
  // One byte more than a ping may have: a datagram that fills it was longer.
  uint8_t buf[TNET_PATH_PING_READ_MAX + 1];
  size_t len = 0;
  uint64_t arrival = 0;
  while (tnet_ice_agent_recv_at(p->agent, buf, sizeof buf, &len, &arrival) == 0) {
    char answer[TNET_PATH_PING_MAX + 1];
    uint32_t sample = 0;
    const int kind = tnet_ice_rtt_read_datagram(buf, len, arrival, now, answer, sizeof answer, &sample);
    if (kind == 1) {
      tnet_ice_agent_send(p->agent, answer, std::strlen(answer));
    } else if (kind == 2) {
      const int32_t s = static_cast<int32_t>(sample);
      p->best_ms = p->best_ms < 0 ? s : std::min(p->best_ms, s);
      ++p->samples;
    }
  }
}

}  // namespace

extern "C" {

int tnet_ice_rtt_read_datagram(const void *data, size_t length, uint64_t arrival_ms, uint64_t now_ms, char *answer,
                               size_t answer_cap, uint32_t *sample_ms) {
  char kind = 0;
  uint64_t stamp = 0;
  uint32_t hold = 0;
  if (tnet_path_ping_parse(data, length, kRttMagic, &kind, &stamp, &hold) != 0) return 0;
  if (kind == 'P') {
    const uint64_t waited = now_ms > arrival_ms ? now_ms - arrival_ms : 0;
    const uint32_t held = static_cast<uint32_t>(std::min<uint64_t>(waited, UINT32_MAX));
    char out[TNET_PATH_PING_MAX + 1];
    const int n = tnet_path_ping_format(out, sizeof out, kRttMagic, 'Q', stamp, held);
    if (n < 0 || !answer || answer_cap <= static_cast<size_t>(n)) return 0;
    std::memcpy(answer, out, static_cast<size_t>(n) + 1);
    return 1;
  }
  const int64_t sample = tnet_path_ping_sample(stamp, hold, arrival_ms, TNET_ICE_RTT_MAX_SAMPLE_MS);
  if (sample < 0) return 0;
  if (sample_ms) *sample_ms = static_cast<uint32_t>(sample);
  return 2;
}

int tnet_ice_rtt_open(tnet_ice_rtt **out, const TNetIceConfig *config, tnet_ice_emit_fn emit, void *user) {
  if (!out) return -1;
  *out = nullptr;
  if (!config) return -1;
  auto *p = new (std::nothrow) tnet_ice_rtt;
  if (!p) return -1;
  p->emit = emit;
  p->emit_user = user;
  p->pinger = config->controlling ? 1 : 0;
  p->start_ms = rtt_now();
  rtt_set_path(p, kRttPending);
  p->agent = tnet_ice_agent_create(config, rtt_forward, p);
  if (!p->agent || tnet_ice_agent_start_gathering(p->agent) != 0) {
    tnet_ice_agent_destroy(p->agent);
    delete p;
    return -1;
  }
  *out = p;
  return 0;
}

void tnet_ice_rtt_close(tnet_ice_rtt **ptr) {
  if (!ptr || !*ptr) return;
  tnet_ice_agent_destroy((*ptr)->agent);
  delete *ptr;
  *ptr = nullptr;
}

int tnet_ice_rtt_push_signal(tnet_ice_rtt *p, const tnet_ice_signal *sig) {
  if (!p) return -1;
  return tnet_ice_agent_push_signal(p->agent, sig);
}

void tnet_ice_rtt_pump(tnet_ice_rtt *p) {
  if (!p || !p->agent) return;
  tnet_ice_agent_poll(p->agent);
  uint32_t state = tnet_ice_agent_state(p->agent);
  const uint64_t now = rtt_now();
  if (!p->relay_attempted) {
    rtt_maybe_fall_back(p, state, now);
    if (p->relay_attempted) {
      tnet_ice_agent_poll(p->agent);
      state = tnet_ice_agent_state(p->agent);
    }
  }
  if (rtt_connected(state)) {
    char type[TNET_ICE_RTT_PATH_MAX + 1];
    tnet_ice_agent_selected_info(p->agent, type, sizeof type, nullptr, 0, nullptr, 0);
    rtt_set_path(p, type[0] ? type : kRttPending);
    rtt_take_datagrams(p, now);
    if (p->pinger && now >= p->next_ping_ms) {
      char ping[TNET_PATH_PING_MAX + 1];
      const int n = tnet_path_ping_format(ping, sizeof ping, kRttMagic, 'P', now, 0);
      if (n > 0) tnet_ice_agent_send(p->agent, ping, static_cast<size_t>(n));
      p->next_ping_ms = now + TNET_ICE_RTT_PING_MS;
    }
  } else if (state == TNET_ICE_FAILED) {
    rtt_set_path(p, "failed");
  }
}

uint32_t tnet_ice_rtt_state(const tnet_ice_rtt *p) { return p ? tnet_ice_agent_state(p->agent) : 0; }

int32_t tnet_ice_rtt_ms(const tnet_ice_rtt *p) { return p ? p->best_ms : -1; }

uint32_t tnet_ice_rtt_samples(const tnet_ice_rtt *p) { return p ? p->samples : 0; }

int tnet_ice_rtt_relay_attempted(const tnet_ice_rtt *p) { return p && p->relay_attempted ? 1 : 0; }

size_t tnet_ice_rtt_selected_path(const tnet_ice_rtt *p, char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  const char *text = !p ? "none" : p->path[0] ? p->path : kRttPending;
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return n;
}

}  // extern "C"
