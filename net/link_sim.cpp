// The seeded receive-side link simulator (see link_sim.h).
#include "net/link_sim.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/env.h"
#include "net/os.h"

struct tnet_link_sim {
  struct Slot {
    uint8_t data[TNET_LINK_SIM_DATAGRAM_MAX];
    uint64_t length;
    uint64_t due_ms;
    struct sockaddr_in from;
    uint32_t used;
    uint32_t from_known;
  };
  Slot slots[TNET_LINK_SIM_SLOTS];
  uint32_t latency_ms;
  uint32_t jitter_ms;
  uint32_t loss_pct;
  uint32_t rng;
  uint64_t next_report_ms;
  uint64_t held;
  uint64_t overflow;
  uint64_t dropped;
  uint32_t queue;
  uint32_t peak_queue;
  // The overflow line was printed and no slot has freed since: a flood into
  // a full queue prints one line, not one per datagram.
  uint32_t overflow_reported;
  uint32_t unused;
  // The earliest due time among the used slots (meaningful while queue > 0):
  // a receive with nothing due answers without scanning the queue.
  uint64_t earliest_due_ms;
};

namespace {

uint64_t link_sim_now() {
  int64_t now = tnet_os_monotonic_ms();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

uint32_t link_sim_step(tnet_link_sim *sim) {
  uint32_t x = sim->rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  sim->rng = x;
  return x;
}

void link_sim_banner(const tnet_link_sim *sim) {
  std::fprintf(stderr,
               "tnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, "
               "%u%% loss (this side only; "
               "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
               sim->latency_ms, sim->jitter_ms, sim->loss_pct, static_cast<unsigned long long>(sim->held),
               static_cast<unsigned long long>(sim->dropped), static_cast<unsigned long long>(sim->overflow),
               sim->queue, static_cast<unsigned>(TNET_LINK_SIM_SLOTS));
}

// An unsigned decimal switch: digits only, at most 0xFFFFFFFF. Unset, empty,
// anything else (signs, spaces, trailing text) or a larger number reads 0.
uint32_t link_sim_env_u32(const char *name) {
  const char *v = env_value(name);
  if (!v || !*v) return 0;
  uint64_t n = 0;
  for (const char *p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

extern "C" {

tnet_link_sim *tnet_link_sim_create(uint32_t latency_ms, uint32_t jitter_ms, uint32_t loss_pct, uint32_t seed) {
  if (loss_pct > TNET_LINK_SIM_LOSS_MAX) {
    std::fprintf(stderr,
                 "tnet: TNET_SIM_LOSS_PCT=%u clamped to 90 \xE2\x80\x94 above "
                 "that the handshakes never complete and "
                 "the run measures nothing\n",
                 loss_pct);
    loss_pct = TNET_LINK_SIM_LOSS_MAX;
  }
  if (latency_ms > TNET_LINK_SIM_LATENCY_MAX) {
    std::fprintf(stderr,
                 "tnet: TNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling "
                 "\xE2\x80\x94 refusing to engage (a hold that "
                 "long is indistinguishable from a hung link)\n",
                 latency_ms, static_cast<unsigned>(TNET_LINK_SIM_LATENCY_MAX));
    return nullptr;
  }
  if (jitter_ms > latency_ms) {
    std::fprintf(stderr,
                 "tnet: TNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a "
                 "wider spread would need negative "
                 "delay)\n",
                 jitter_ms, latency_ms);
    jitter_ms = latency_ms;
  }
  // One allocation for the whole hold queue; calloc leaves every slot free.
  auto *sim = static_cast<tnet_link_sim *>(std::calloc(1, sizeof(tnet_link_sim)));
  if (!sim) return nullptr;
  sim->latency_ms = latency_ms;
  sim->jitter_ms = jitter_ms;
  sim->loss_pct = loss_pct;
  sim->rng = seed ? seed : static_cast<uint32_t>(TNET_LINK_SIM_DEFAULT_SEED);
  link_sim_banner(sim);
  sim->next_report_ms = link_sim_now() + TNET_LINK_SIM_REPORT_MS;
  return sim;
}

tnet_link_sim *tnet_link_sim_create_from_env(void) {
  uint32_t latency = link_sim_env_u32("TNET_SIM_LATENCY_MS");
  uint32_t loss = link_sim_env_u32("TNET_SIM_LOSS_PCT");
  if (latency == 0 && loss == 0) return nullptr;
  return tnet_link_sim_create(latency, link_sim_env_u32("TNET_SIM_JITTER_MS"), loss, link_sim_env_u32("TNET_SIM_SEED"));
}

void tnet_link_sim_destroy(tnet_link_sim *sim) {
  if (!sim) return;
  std::fprintf(stderr,
               "tnet: link simulator released \xE2\x80\x94 held=%llu "
               "dropped=%llu overflow=%llu peak queue=%u\n",
               static_cast<unsigned long long>(sim->held), static_cast<unsigned long long>(sim->dropped),
               static_cast<unsigned long long>(sim->overflow), sim->peak_queue);
  std::free(sim);
}

int tnet_link_sim_hold(tnet_link_sim *sim, const void *data, size_t length, const struct sockaddr_in *from) {
  if (!sim || !data || length == 0 || length > TNET_LINK_SIM_DATAGRAM_MAX) return -1;
  uint32_t x = 0;
  if (sim->loss_pct > 0) {
    x = link_sim_step(sim);
    if (x % 100u < sim->loss_pct) {
      ++sim->dropped;
      return TNET_LINK_SIM_DROPPED;
    }
  }
  tnet_link_sim::Slot *slot = nullptr;
  for (auto &s : sim->slots) {
    if (!s.used) {
      slot = &s;
      break;
    }
  }
  if (!slot) {
    ++sim->overflow;
    if (!sim->overflow_reported) {
      std::fprintf(stderr,
                   "tnet: LINK SIMULATOR OVERFLOW \xE2\x80\x94 hold queue full "
                   "at %u, delivering undelayed (total "
                   "%llu). Timings in this run are NOT the configured ones.\n",
                   sim->queue, static_cast<unsigned long long>(sim->overflow));
      sim->overflow_reported = 1;
    }
    return TNET_LINK_SIM_FULL;
  }
  uint64_t due = link_sim_now() + sim->latency_ms;
  if (sim->jitter_ms > 0) {
    // jitter <= latency, so the due time never falls before now.
    uint32_t span = 2u * sim->jitter_ms + 1u;
    x = link_sim_step(sim);
    due = due + (x % span) - sim->jitter_ms;
  }
  std::memcpy(slot->data, data, length);
  slot->length = length;
  slot->due_ms = due;
  if (from) {
    slot->from = *from;
    slot->from_known = 1;
  } else {
    std::memset(&slot->from, 0, sizeof slot->from);
    slot->from_known = 0;
  }
  slot->used = 1;
  if (sim->queue == 0 || due < sim->earliest_due_ms) sim->earliest_due_ms = due;
  ++sim->held;
  ++sim->queue;
  if (sim->queue > sim->peak_queue) sim->peak_queue = sim->queue;
  return TNET_LINK_SIM_HELD;
}

int tnet_link_sim_due(tnet_link_sim *sim, void *buf, size_t cap, struct sockaddr_in *from, int *from_known) {
  if (!sim) return -1;
  if (from_known) *from_known = 0;
  if (sim->queue == 0) return 0;
  uint64_t now = link_sim_now();
  if (now < sim->earliest_due_ms) return 0;
  // The earliest used slot (the lowest on ties) and the earliest due time
  // of the others, which becomes the queue's earliest once it leaves.
  tnet_link_sim::Slot *best = nullptr;
  uint64_t next = UINT64_MAX;
  for (auto &s : sim->slots) {
    if (!s.used) continue;
    if (!best || s.due_ms < best->due_ms) {
      if (best) next = best->due_ms;
      best = &s;
    } else if (s.due_ms < next) {
      next = s.due_ms;
    }
  }
  if (!best || best->due_ms > now) return 0;
  best->used = 0;
  --sim->queue;
  sim->earliest_due_ms = next;
  sim->overflow_reported = 0;
  size_t length = static_cast<size_t>(best->length);
  if (!buf || length > cap) {
    std::fprintf(stderr,
                 "tnet: link simulator dropping a %u-byte datagram into a "
                 "%u-byte buffer \xE2\x80\x94 this is a "
                 "caller bug, not simulated loss\n",
                 static_cast<unsigned>(length), static_cast<unsigned>(buf ? cap : 0));
    return 0;
  }
  std::memcpy(buf, best->data, length);
  if (from && best->from_known) *from = best->from;
  if (from_known) *from_known = static_cast<int>(best->from_known);
  return static_cast<int>(length);
}

void tnet_link_sim_report(tnet_link_sim *sim) {
  if (!sim) return;
  uint64_t now = link_sim_now();
  if (now < sim->next_report_ms) return;
  link_sim_banner(sim);
  sim->next_report_ms = now + TNET_LINK_SIM_REPORT_MS;
}

int tnet_link_sim_get_stats(const tnet_link_sim *sim, tnet_link_sim_stats *out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  if (!sim) return 0;
  out->latency_ms = sim->latency_ms;
  out->jitter_ms = sim->jitter_ms;
  out->loss_pct = sim->loss_pct;
  out->queue = sim->queue;
  out->peak_queue = sim->peak_queue;
  out->held = sim->held;
  out->dropped = sim->dropped;
  out->overflow = sim->overflow;
  return 0;
}

}  // extern "C"
