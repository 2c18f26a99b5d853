// Figures for the game session on one core: the idle pump, one pump that
// receives 64 datagrams, a loopback pair pumped in one thread (admitted ticks
// per second), and the bytes on the wire each way, UDP and IPv4 headers
// counted (28 bytes a datagram), for two seats paced at 60 ticks per second
// by the library clock with delay 2 and redundancy 3 and 16-byte pad frames.
// Each figure is printed beside its target; the program fails only when a
// run does not finish.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/os.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "tests/net/rb_script/session_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using rb_script::LockstepSeat;
using rb_script::TestClock;

constexpr uint32_t kBenchSession = 0xBE7C;
constexpr int kUdpIpHeader = 28;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string bench_local(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A host listening on loopback and a guest dialling it, run until both
// admitted `ticks` ticks (clock: 1 ms a round when given).
bool bench_pair(LockstepSeat &host, LockstepSeat &guest, uint32_t delay, TestClock *clock, uint32_t ticks) {
  if (!rb_script::loopback_pair(host, guest, delay, 3, kBenchSession, clock)) return false;
  for (uint64_t round = 0; round < 50000000 && (host.published < ticks || guest.published < ticks); ++round) {
    while (host.step(ticks)) {
    }
    while (guest.step(ticks)) {
    }
    if (clock) clock->advance(1);
  }
  return host.published >= ticks && guest.published >= ticks;
}

// 1 and 2: a running pair on a frozen clock; the host's pump with nothing
// waiting, and its pump with 64 INPUT datagrams waiting.
bool bench_pump_figures() {
  TestClock clock;
  LockstepSeat host, guest;
  if (!bench_pair(host, guest, 4, &clock, 200)) return false;
  const int kIdle = 400000;
  auto t0 = Clock::now();
  for (int i = 0; i < kIdle; ++i) tnet_session_pump(host.session);
  const double idle_rate = kIdle / seconds_since(t0);
  std::printf("%-56s %12.0f /s   (target >= 200000 /s)\n", "idle pump, running, nothing waiting", idle_rate);

  // 64 INPUT datagrams of the guest's seat, in the window, each repeating
  // ticks the host already holds (they are read, checked and dropped as
  // duplicates, as repeats on a real link are).
  tnet_input_frame rows[8];
  const uint32_t sim = tnet_session_sim_tick(host.session);
  for (int r = 0; r < 8; ++r) rb_script::lockstep_frame(1, sim + static_cast<uint32_t>(r), &rows[r]);
  uint8_t dgram[TNET_PROTO_MAX_DATAGRAM];
  const int len = tnet_proto_encode_input(dgram, sizeof dgram, TNET_PROTO_MAGIC, kBenchSession, 1, 0, sim, rows, 8);
  if (len <= 0) return false;
  const int kRounds = 2000;
  std::vector<double> us;
  us.reserve(kRounds);
  for (int k = 0; k < kRounds; ++k) {
    for (int i = 0; i < 64; ++i) tnet_transport_send(&guest.session->transport, dgram, static_cast<size_t>(len));
    const uint32_t before = host.session->rx_count;
    t0 = Clock::now();
    tnet_session_pump(host.session);
    us.push_back(seconds_since(t0) * 1e6);
    if (host.session->rx_count - before != 64) {
      std::fprintf(stderr, "net_session_bench: a pump read %u of 64 datagrams\n", host.session->rx_count - before);
      return false;
    }
    tnet_session_pump(guest.session);  // keeps the guest's socket empty
  }
  // The floor under it: the same 64 datagrams read from a plain socket.
  std::vector<double> raw_us;
  raw_us.reserve(kRounds);
  int sink = guest.session->transport.socket;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  for (int k = 0; k < kRounds; ++k) {
    for (int i = 0; i < 64; ++i) tnet_transport_send(&host.session->transport, dgram, static_cast<size_t>(len));
    t0 = Clock::now();
    int got = 0;
    while (got < 64 && tnet_os_recvfrom(sink, buf, sizeof buf, nullptr, nullptr) > 0) ++got;
    raw_us.push_back(seconds_since(t0) * 1e6);
  }
  std::sort(raw_us.begin(), raw_us.end());
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  std::printf("%-56s %12.1f us   (target <= 100 us; median %.1f, 99th %.1f)\n", "pump that receives 64 datagrams",
              sum / us.size(), us[us.size() / 2], us[us.size() * 99 / 100]);
  std::printf("%-56s %12.1f us   (reference: median of 64 plain recvfrom calls)\n", "  of which the system's receive calls",
              raw_us[raw_us.size() / 2]);
  return true;
}

// 3: the pair on the library's own clock, as fast as one thread pumps it.
bool bench_pair_rate() {
  LockstepSeat host, guest;
  const uint32_t kTicks = 30000;
  const auto t0 = Clock::now();
  if (!bench_pair(host, guest, 4, nullptr, kTicks)) return false;
  const double s = seconds_since(t0);
  std::printf("%-56s %12.0f /s   (target >= 10000 /s)\n", "loopback pair in one thread, admitted ticks", kTicks / s);
  return host.mismatches == 0 && guest.mismatches == 0;
}

// 4: a counting relay between the two seats, in the same thread.
struct BenchRelay {
  int to_host = -1;   // the host's peer: datagrams from the host arrive here
  int to_guest = -1;  // the guest's peer
  sockaddr_in host_addr{}, guest_addr{};
  uint64_t bytes[2] = {0, 0};  // [0] host to guest, [1] guest to host
  uint64_t datagrams[2] = {0, 0};
  uint64_t kinds[2][32] = {};  // datagrams by kind (low five bits)

  bool open() {
    sockaddr_in a{};
    tnet_os_resolve_sockaddr("127.0.0.1", 0, &a);
    for (int *fd : {&to_host, &to_guest}) {
      *fd = tnet_os_socket_create_dgram();
      if (*fd < 0 || tnet_os_bind(*fd, &a) != 0 || tnet_os_set_nonblocking(*fd) != 0) return false;
    }
    return true;
  }
  ~BenchRelay() {
    tnet_os_socket_destroy(&to_host);
    tnet_os_socket_destroy(&to_guest);
  }
  void forward() {
    uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
    for (int dir = 0; dir < 2; ++dir) {
      const int in = dir == 0 ? to_host : to_guest;
      const int out = dir == 0 ? to_guest : to_host;
      const sockaddr_in &dest = dir == 0 ? guest_addr : host_addr;
      for (;;) {
        const int n = tnet_os_recvfrom(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        bytes[dir] += static_cast<uint64_t>(n) + kUdpIpHeader;
        if (n >= 6) ++kinds[dir][buf[4] & 31];
        ++datagrams[dir];
        tnet_os_sendto(out, buf, static_cast<size_t>(n), &dest);
      }
    }
  }
};

// 16-byte pad frames, as the emulator sends.
void bench_pad_sample(uint32_t tick, tnet_input_frame *out, void *) {
  std::memset(out, 0, sizeof *out);
  out->length = sizeof(tnet_pad_frame);
  out->payload[0] = static_cast<uint8_t>(tick);
  out->payload[4] = 0xFF;
  out->payload[5] = static_cast<uint8_t>(tick >> 3);
}
void bench_publish(uint32_t, const tnet_input_frame *, uint32_t, void *user) { ++*static_cast<uint32_t *>(user); }

struct BenchPaced {
  TestClock *clock;
  uint32_t published = 0;
  static uint64_t now(void *user) { return TestClock::host_now(static_cast<BenchPaced *>(user)->clock); }
};

bool bench_wire_bytes() {
  TestClock clock;
  BenchRelay relay;
  if (!relay.open()) return false;
  BenchPaced paced[2] = {{&clock}, {&clock}};
  tnet_session *s[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    tnet_session_config cfg{};
    cfg.seat_count = 2;
    cfg.local_seat = static_cast<uint8_t>(i);
    cfg.input_delay = 2;
    cfg.input_redundancy = 3;
    cfg.session_id = kBenchSession;
    cfg.magic = TNET_PROTO_MAGIC;
    tnet_session_host host{};
    host.sample_local = bench_pad_sample;
    host.publish = [](uint32_t t, const tnet_input_frame *r, uint32_t n, void *u) {
      bench_publish(t, r, n, &static_cast<BenchPaced *>(u)->published);
    };
    host.now_ms = &BenchPaced::now;
    host.user = &paced[i];
    s[i] = tnet_session_create(&cfg, &host);
    const std::string peer = bench_local(rb_script::bound_port(i == 0 ? relay.to_host : relay.to_guest));
    if (!s[i] || tnet_session_start_lan(s[i], "127.0.0.1:0", peer.c_str()) != 0) return false;
  }
  tnet_os_resolve_sockaddr("127.0.0.1", rb_script::bound_port(s[0]->transport.socket), &relay.host_addr);
  tnet_os_resolve_sockaddr("127.0.0.1", rb_script::bound_port(s[1]->transport.socket), &relay.guest_addr);
  auto pump_all = [&] {
    tnet_session_pump(s[0]);
    relay.forward();
    tnet_session_pump(s[1]);
    relay.forward();
  };
  // Handshake first, then 60 seconds of the clock at 60 ticks a second.
  for (int i = 0; i < 5000 && !(tnet_session_is_running(s[0]) && tnet_session_is_running(s[1])); ++i) {
    pump_all();
    clock.advance(1);
  }
  const uint64_t start_bytes[2] = {relay.bytes[0], relay.bytes[1]};
  const int64_t start_ms = clock.now();
  const uint32_t kTicks = 3600;
  uint32_t stalled_ms = 0;
  for (uint32_t tick = 0; tick < kTicks; ++tick) {
    // The tick's due time: tick * 1000 / 60 ms after the start.
    const int64_t due = start_ms + static_cast<int64_t>(tick) * 1000 / 60;
    if (clock.now() < due) clock.advance(due - clock.now());
    bool done[2] = {false, false};
    for (int round = 0; round < 1000 && !(done[0] && done[1]); ++round) {
      pump_all();
      for (int i = 0; i < 2; ++i) {
        if (!done[i] && tnet_session_try_admit(s[i], tick)) {
          tnet_session_advance(s[i]);
          done[i] = true;
        }
      }
      if (round % 10 == 9) {
        clock.advance(1);
        ++stalled_ms;
      }
    }
    if (!(done[0] && done[1])) {
      std::fprintf(stderr, "net_session_bench: tick %u was not admitted\n", tick);
      return false;
    }
  }
  const double secs = static_cast<double>(clock.now() - start_ms) / 1000.0;
  for (int dir = 0; dir < 2; ++dir) {
    const double rate = static_cast<double>(relay.bytes[dir] - start_bytes[dir]) / secs;
    std::printf("%-56s %12.0f B/s  (target <= 12000 B/s)\n",
                dir == 0 ? "wire bytes host to guest, 60 ticks/s, D=2, r=3" : "wire bytes guest to host, 60 ticks/s, D=2, r=3",
                rate);
  }
  std::printf("%-56s %12u ms   (reference: clock time spent stalled)\n", "paced run stalls", stalled_ms);
  for (int dir = 0; dir < 2; ++dir) {
    std::printf("  %s datagrams by kind:", dir == 0 ? "host to guest" : "guest to host");
    for (int k = 0; k < 32; ++k)
      if (relay.kinds[dir][k]) std::printf(" %d x%llu", k, static_cast<unsigned long long>(relay.kinds[dir][k]));
    std::printf("\n");
  }
  for (tnet_session *x : s) tnet_session_destroy(x);
  return paced[0].published == kTicks && paced[1].published == kTicks;
}

}  // namespace

int main() {
  bool ok = bench_pump_figures();
  ok = bench_pair_rate() && ok;
  ok = bench_wire_bytes() && ok;
  if (!ok) std::fprintf(stderr, "net_session_bench: a run did not finish\n");
  return ok ? 0 : 1;
}
