// Figures for reaching a host, one core: LAN beacon injection, a round-trip
// probe pump with nothing waiting, the STUN response parser, and router
// port opening's pump: the longest single pump in each stage it passes
// (dotted addresses only, so no pump waits for a resolver) and the rate of
// an idle finished one. Port opening runs in a network namespace of its own
// with only the loopback up when the process may make one (root), so its
// SSDP search reaches no real network; otherwise that figure is skipped.
// The library clock is replaced to walk the stages without waiting.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_slice_rate.h"
#include "net/host_port.h"
#include "net/lan_beacon.h"
#include "net/os.h"
#include "net/rtt_probe.h"
#include "net/stun.h"

namespace {

using Clock = std::chrono::steady_clock;
volatile uint32_t g_reach_sink;

void report_rate(const char *what, double per_second, double target) {
  std::printf("%-58s %12.0f /s   (target >= %.0f /s)\n", what, per_second, target);
}

void report_time(const char *what, double micros, double target_us) {
  std::printf("%-58s %12.2f us   (target <= %.0f us)\n", what, micros, target_us);
}

std::atomic<int64_t> g_bench_now{1000000};
int64_t bench_clock(void *) { return g_bench_now.load(); }

// A namespace of our own with its loopback up; false when not allowed.
bool private_loopback() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

void bench_beacon() {
  tnet_lan_beacon *l = nullptr;
  if (tnet_lan_beacon_listen_open(&l, 47998) != 0) {
    std::printf("beacon inject: no listener socket\n");
    return;
  }
  char d[64][160];
  size_t len[64];
  for (int i = 0; i < 64; ++i)
    len[i] = static_cast<size_t>(std::snprintf(d[i], sizeof d[i],
                                               "TNETBC1\nANNOUNCE\nroom%d\n192.168.1.%d:7000\nname\ngame\n1.0\n"
                                               "pw=0 players=1 max=4 started=0\n",
                                               i, i + 1));
  report_rate("LAN beacon inject (64 rooms cycling, table full)", bench_slice_rate(64, [&] {
                uint32_t acc = 0;
                for (int i = 0; i < 64; ++i) acc += tnet_lan_beacon_listen_inject(l, d[i], len[i]);
                g_reach_sink = acc;
              }),
              1e6);
  tnet_lan_beacon_close(&l);
}

void bench_probe_pump() {
  tnet_rtt_probe *p = nullptr;
  if (tnet_rtt_probe_open(&p, nullptr) != 0) {
    std::printf("probe pump: no socket\n");
    return;
  }
  const double per_second = bench_slice_rate(1000, [&] {
    uint32_t rtt = 0;
    for (int i = 0; i < 1000; ++i) g_reach_sink = static_cast<uint32_t>(tnet_rtt_probe_pump(p, &rtt));
  });
  report_time("UDP probe pump, nothing waiting", 1e6 / per_second, 5);
  tnet_rtt_probe_close(&p);
}

void bench_stun_parse() {
  uint8_t tx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t r[20 + 12 + 12 + 12];
  size_t o = 0;
  auto put16 = [&](uint16_t v) {
    r[o++] = static_cast<uint8_t>(v >> 8);
    r[o++] = static_cast<uint8_t>(v);
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v >> 16));
    put16(static_cast<uint16_t>(v));
  };
  put16(0x0101);
  put16(36);
  put32(0x2112A442u);
  std::memcpy(r + o, tx, 12);
  o += 12;
  put16(0x8022), put16(6), put32(0x636f7475), put32(0x726e0000);  // SOFTWARE "coturn"
  put16(0x0020), put16(8), put16(0x0001), put16(40000 ^ 0x2112), put32(0xCB007105u ^ 0x2112A442u);
  put16(0x0001), put16(8), put16(0x0001), put16(50000), put32(0xC6336407u);
  report_rate("STUN binding response parse (3 attributes)", bench_slice_rate(1000, [&] {
                uint32_t a = 0;
                uint16_t p = 0;
                for (int i = 0; i < 1000; ++i) g_reach_sink = a + static_cast<uint32_t>(tnet_stun_parse_binding_response_ex(r, o, tx, &a, &p));
              }),
              5e6);
}

void bench_host_port() {
  if (!private_loopback()) {
    std::printf("%-58s skipped (needs a network namespace of its own: run as root)\n", "host-port pump per stage");
    return;
  }
  tnet_os_set_clock(bench_clock, nullptr);
  tnet_host_port *hp = nullptr;
  // Router ways on: SSDP goes nowhere, no gateway, STUN to a silent port.
  if (tnet_host_port_open(&hp, 0, "127.0.0.1:9", 1) != 0) {
    std::printf("host-port pump: no room port\n");
    tnet_os_set_clock(nullptr, nullptr);
    return;
  }
  double worst[8] = {};
  int pumps[8] = {};
  for (int i = 0; i < 100000; ++i) {
    const int stage = tnet_host_port_stage(hp);
    const auto t0 = Clock::now();
    tnet_host_port_pump(hp);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    worst[stage] = std::max(worst[stage], us);
    ++pumps[stage];
    if (stage == TNET_HP_STAGE_DONE) break;
    g_bench_now += 5;
  }
  const char *names[8] = {"ssdp", "description", "add-mapping", "external-ip", "nat-pmp address", "nat-pmp mapping",
                          "stun", "done"};
  for (int s = 0; s < 8; ++s) {
    if (!pumps[s]) continue;
    char what[96];
    std::snprintf(what, sizeof what, "host-port pump, longest in stage %s (%d pumps)", names[s], pumps[s]);
    report_time(what, worst[s], 1000);
  }
  report_rate("host-port pump, finished and idle", bench_slice_rate(1000, [&] {
                for (int i = 0; i < 1000; ++i) tnet_host_port_pump(hp);
              }),
              1e5);
  tnet_host_port_release(&hp);
  tnet_os_set_clock(nullptr, nullptr);
}

}  // namespace

int main() {
  bench_beacon();
  bench_probe_pump();
  bench_stun_parse();
  bench_host_port();
  return 0;
}
