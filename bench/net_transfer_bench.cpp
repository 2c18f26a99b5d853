// Figures for state transfer and the rollback message queues on one core: an
// 8 MiB blob from host to guest over a loopback pair pumped in one thread,
// clean and with 5 % simulated loss on both receives (library clock, real
// time; the guest pumps in its own thread); and the rate of queued messages, first the queue alone (the receive
// rule of a decoded RB_FRAME_COMMIT and its take), then end to end over
// loopback (send, receive, decode, queue, take); and the rollback scheduler's
// rate, one pre-admit and one remote-miss decision per tick, logging off. Each figure is printed beside
// its target; the program fails only when a run does not finish.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "net/link_sim.h"
#include "net/proto.h"
#include "net/sched.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "net/transport.h"
#include "tests/net/rb_script/session_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using rb_script::LockstepSeat;

constexpr uint32_t kXbSession = 0xB10B;
constexpr int kXbRuns = 3;

double xb_seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool xb_pair(LockstepSeat &host, LockstepSeat &guest, uint32_t loss) {
  if (!rb_script::loopback_pair(host, guest, 2, 3, kXbSession, nullptr)) return false;
  if (loss) {
    tnet_transport_attach_sim(&host.session->transport, tnet_link_sim_create(0, 0, loss, 21));
    tnet_transport_attach_sim(&guest.session->transport, tnet_link_sim_create(0, 0, loss, 22));
  }
  const auto t0 = Clock::now();
  while (!(tnet_session_is_running(host.session) && tnet_session_is_running(guest.session))) {
    tnet_session_pump(host.session);
    tnet_session_pump(guest.session);
    if (xb_seconds(t0) > 10) return false;
  }
  return true;
}

// Seconds for one 8 MiB transfer until the sender completes (which it does
// only once the guest checked the blob), or -1. The guest pumps in a thread
// of its own, as the other machine would.
double xb_transfer(LockstepSeat &host, LockstepSeat &guest, const std::vector<uint8_t> &blob) {
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop.load()) {
      tnet_session_wait_recv(guest.session, 1);
      tnet_session_pump(guest.session);
    }
  });
  const auto t0 = Clock::now();
  double s = -1;
  if (tnet_session_state_begin(host.session, 0, 0, blob.data(), blob.size()) == 0) {
    while (!host.session->tx_complete && xb_seconds(t0) < 60) {
      tnet_session_wait_recv(host.session, 1);
      tnet_session_pump(host.session);
    }
    if (host.session->tx_complete) s = xb_seconds(t0);
  }
  stop.store(true);
  other.join();
  if (s < 0 || !guest.session->rx[0].complete) return -1;
  tnet_session_state_finish(host.session, 0);
  tnet_session_state_finish(guest.session, 0);
  return s;
}

bool xb_transfer_figures(uint32_t loss, double target) {
  LockstepSeat host, guest;
  if (!xb_pair(host, guest, loss)) return false;
  std::vector<uint8_t> blob(TNET_STATE_BLOB_MAX);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  for (int run = 0; run < kXbRuns; ++run) {
    const double s = xb_transfer(host, guest, blob);
    if (s < 0) return false;
    char label[80];
    std::snprintf(label, sizeof label, "8 MiB over loopback, %u%% loss, run %d", loss, run + 1);
    std::printf("%-56s %9.3f s (%6.1f MiB/s)   (target <= %.0f s)\n", label, s, 8.0 / s, target);
  }
  return true;
}

bool xb_queue_figures() {
  LockstepSeat host, guest;
  if (!xb_pair(host, guest, 0)) return false;
  // The queue alone: a decoded message through its receive rule, then taken.
  tnet_msg m{};
  m.kind = TNET_MSG_RB_FRAME_COMMIT;
  const int kQueued = 4000000;
  uint32_t tick = 0, digest = 0;
  uint64_t sum = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < kQueued; ++i) {
    m.commit_tick = static_cast<uint32_t>(i);
    tnet_sess_on_queued(host.session, &m, 1);
    if (!tnet_session_take_rb_frame_commit(host.session, &tick, &digest)) return false;
    sum += tick;
  }
  const double queue_rate = kQueued / xb_seconds(t0);
  std::printf("%-56s %12.0f /s   (target >= 1000000 /s)\n", "queued message, receive rule + take", queue_rate);
  // End to end: 64 sends, one pump, 64 takes.
  const int kRounds = 20000;
  uint64_t taken = 0;
  t0 = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < 64; ++i) tnet_session_send_rb_frame_commit(guest.session, static_cast<uint32_t>(i), 1);
    tnet_session_pump(host.session);
    while (tnet_session_take_rb_frame_commit(host.session, &tick, &digest)) ++taken;
  }
  const double wire_rate = static_cast<double>(taken) / xb_seconds(t0);
  std::printf("%-56s %12.0f /s   (%llu of %d arrived; figure only)\n", "queued message over loopback, send to take",
              wire_rate, static_cast<unsigned long long>(taken), kRounds * 64);
  return sum != 0;
}

}  // namespace

// The scheduler's per-tick work as rollback admission drives it: pre-admit,
// then one remote-miss decision, over a bound loopback session whose peer
// runs a tick ahead or behind, with a clock that moves 1 ms a tick.
uint32_t g_xb_sched_now = 1000;
uint32_t xb_sched_now(void *) { return g_xb_sched_now; }
uint32_t xb_sched_rtt(void *) { return 20; }
// A media section every fourth tick: gap-1 misses there invent at once.
bool xb_sched_media(void *) { return g_xb_sched_now % 4 == 0; }

bool xb_sched_figures() {
  LockstepSeat host, guest;
  if (!rb_script::loopback_pair(host, guest, 3, 2, kXbSession + 1, nullptr)) return false;
  int32_t d = 3, p = 8, slot = 0;
  tnet_sched_binding b{};
  b.session = &host.session;
  b.delay = &d;
  b.prediction = &p;
  b.local_slot = &slot;
  b.now_ms = &xb_sched_now;
  b.rtt_ms = &xb_sched_rtt;
  b.media_active = &xb_sched_media;
  tnet_sched_set_logging(false);
  tnet_sched_bind(&b);
  constexpr uint32_t kTicks = 2000000;
  uint32_t invents = 0;
  const auto t0 = Clock::now();
  for (uint32_t sim = 100; sim < 100 + kTicks; ++sim) {
    ++g_xb_sched_now;
    tnet_session_stats st{};
    const int32_t lead = static_cast<int32_t>(sim % 7) - 3;
    st.remote_tip = sim + static_cast<uint32_t>(lead);
    st.remote_lead = lead;
    const uint32_t wire = tnet_sched_wire_for_sim(sim);
    tnet_sched_pre_admit(sim, wire, &st);
    invents += tnet_sched_on_remote_miss(1, sim, wire, &st, p, nullptr) == 0;
  }
  const double s = xb_seconds(t0);
  tnet_sched_bind(nullptr);
  std::printf("%-56s %12.0f /s   (target >= 500000 /s; %u invents)\n", "scheduler tick, pre-admit + remote miss",
              kTicks / s, invents);
  return true;
}

int main() {
  bool ok = xb_transfer_figures(0, 1);
  ok = xb_transfer_figures(5, 5) && ok;
  ok = xb_queue_figures() && ok;
  ok = xb_sched_figures() && ok;
  if (!ok) std::fprintf(stderr, "kelvantor_bench_net_transfer: a run did not finish\n");
  return ok ? 0 : 1;
}
