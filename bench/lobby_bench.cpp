// The lobby client's figures: how many 32-room "lobby_list" messages the
// message handler reads per second (target: at least 5,000), and the heap
// allocations it makes per received message (target: none), counted with a
// replaced operator new; the probes' figures (a list measurement of 32 rooms
// with 5 endpoints each, 160 pings, started in one pump within 2 ms, and a
// pump with every probe open and nothing waiting under 20 us), taken in a
// network namespace of the bench's own so that no ping leaves the machine.
// Prints its figures and ends; leaves no files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <ctime>

#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lobby/lan_lobby.h"
#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_client_internal.h"
#include "lobby/psx_lobby_wire.h"
#include "net/os.h"
#include "net/websocket.h"

namespace {

std::atomic<long> g_lobby_bench_allocations{0};

using BenchClock = std::chrono::steady_clock;

double bench_thread_cpu_secs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A list as a busy server sends it: 32 rooms with every member the client
// reads (and a few it does not), 24 online players.
std::string bench_lobby_list() {
  std::string t = "{\"op\":\"lobby_list\",\"lobbies\":[";
  for (int i = 0; i < 32; ++i) {
    char room[768];
    std::snprintf(room, sizeof room,
                  "%s{\"lobby_id\":\"room-%04d-5f0c9a\",\"name\":\"Friday night \\\"%d\\\" caf\\u00e9\","
                  "\"game_name\":\"TESTGAME\",\"game_version\":\"1.0\",\"player_count\":%d,\"max_slots\":4,"
                  "\"has_password\":%s,\"host_endpoint\":\"203.0.113.%d:%d\",\"lan_endpoints\":[\"10.0.0.%d:7777\","
                  "\"192.168.1.%d:7777\"],\"host_country\":\"DE\",\"allow_spectators\":true,\"max_spectators\":4,"
                  "\"spectator_count\":%d,\"created_at\":1734460000,\"tags\":{\"region\":\"eu\",\"mode\":\"vs\"}}",
                  i ? "," : "", i, i, 1 + i % 4, i % 3 ? "false" : "true", i + 1, 7000 + i, i + 2, i + 2, i % 2);
    t += room;
  }
  t += "],\"players\":[";
  for (int i = 0; i < 24; ++i) {
    char player[256];
    std::snprintf(player, sizeof player,
                  "%s{\"display_name\":\"Player %d\",\"country\":\"FR\",\"lobby_id\":\"room-%04d-5f0c9a\","
                  "\"lobby_name\":\"Room\",\"hosting\":%s,\"tag\":\"pro\",\"game_name\":\"TESTGAME\",\"account\":\"a%d\"}",
                  i ? "," : "", i, i, i % 2 ? "true" : "false", i);
    t += player;
  }
  t += "]}";
  return t;
}

// ---- the connection's figure: an idle pump ------------------------------
// An open connection with nothing waiting: the pump's cost per call (target
// under 5 us) and its heap allocations (target none). The server's end is a
// socketpair that answered the upgrade.
// Opens the client's connection on a socketpair whose other end (`server`)
// answered the upgrade; 0 when the WebSocket is open.
int bench_open_connection(int *server) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  *server = pair[1];
  static constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
  char accept[TNET_WS_ACCEPT_KEY_SIZE];
  if (tnet_ws_accept_key(kKey, accept) != 0 || lobby_conn_adopt_for_test(pair[0], kKey) != 0) return 1;
  const std::string response =
      std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: ") + accept + "\r\n\r\n";
  if (send(pair[1], response.data(), response.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(response.size())) return 1;
  for (int i = 0; i < 1000 && !psx_lobby_ws_open(); ++i) psx_lobby_pump();
  if (!psx_lobby_ws_open()) {
    std::fprintf(stderr, "lobby bench: the upgrade did not complete\n");
    return 1;
  }
  return 0;
}

int bench_idle_pump() {
  int pair[2] = {-1, -1};
  if (bench_open_connection(&pair[1]) != 0) return 1;
  constexpr int kPumps = 200000;
  const long before = g_lobby_bench_allocations.load();
  const auto t0 = BenchClock::now();
  for (int i = 0; i < kPumps; ++i) psx_lobby_pump();
  const double secs = std::chrono::duration<double>(BenchClock::now() - t0).count();
  const long allocations = g_lobby_bench_allocations.load() - before;
  const bool still_open = psx_lobby_ws_open() == 1;
  psx_lobby_disconnect();
  close(pair[1]);
  if (!still_open) {
    std::fprintf(stderr, "lobby bench: the idle connection closed\n");
    return 1;
  }
  std::printf("idle pump of an open connection: %.2f us each (target < 5 us), %.3f heap allocations each\n",
              secs * 1e6 / kPumps, static_cast<double>(allocations) / kPumps);
  return 0;
}

// ---- the probes' figures --------------------------------------------------

// The library clock, held while the probes are measured: no deadline passes.
std::atomic<int64_t> g_bench_now{1000000};
int64_t bench_clock(void *) { return g_bench_now.load(); }

// Brings loopback up and gives it 10.0.0.1/8 and 192.168.0.1/16, so that
// datagrams to those networks are sent and go nowhere.
bool bench_namespace_addresses() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  struct Alias {
    const char *name, *addr, *mask;
  };
  for (const Alias &a : {Alias{"lo:1", "10.0.0.1", "255.0.0.0"}, Alias{"lo:2", "192.168.0.1", "255.255.0.0"}}) {
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", a.name);
    auto *sin = reinterpret_cast<sockaddr_in *>(&r.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, a.addr, &sin->sin_addr);
    ok = ok && ioctl(fd, SIOCSIFADDR, &r) == 0;
    inet_pton(AF_INET, a.mask, &sin->sin_addr);
    ok = ok && ioctl(fd, SIOCSIFNETMASK, &r) == 0;
  }
  close(fd);
  return ok;
}

// 32 listed rooms, each with four private LAN endpoints and a host endpoint.
void bench_list_rooms() {
  g_lc.lobby_count = 32;
  for (int r = 0; r < 32; ++r) {
    PsxLobbyListEntry &e = g_lc.lobbies[r];
    e = PsxLobbyListEntry{};
    std::snprintf(e.lobby_id, sizeof e.lobby_id, "room-%02d", r);
    std::snprintf(e.host_endpoint, sizeof e.host_endpoint, "10.%d.0.9:7777", r + 1);
    for (int k = 0; k < 4; ++k)
      std::snprintf(e.lan_endpoints[k], sizeof e.lan_endpoints[k], "192.168.%d.%d:7777", r + 1, k + 10);
    e.lan_endpoint_count = 4;
    e.rtt_ms = -1;
  }
}

int bench_probes() {
  if (unshare(CLONE_NEWNET) != 0 || !bench_namespace_addresses()) {
    std::printf("probe figures: skipped (a network namespace of its own needs root)\n");
    return 0;
  }
  tnet_os_set_clock(&bench_clock, nullptr);
  int server = -1;
  if (bench_open_connection(&server) != 0) return 1;
  bench_list_rooms();

  // The list measurement: every start closes the last one and sends anew.
  constexpr int kStarts = 301;
  std::vector<double> took;
  for (int i = 0; i < kStarts; ++i) {
    const auto t0 = BenchClock::now();
    lobby_list_rtt_start(1);
    const double secs = std::chrono::duration<double>(BenchClock::now() - t0).count();
    int pending = 0;
    lobby_probes_open(&pending);
    if (pending != 160) {
      std::fprintf(stderr, "lobby bench: the list measurement sent %d pings, not 160\n", pending);
      return 1;
    }
    took.push_back(secs);
  }
  std::sort(took.begin(), took.end());
  std::printf("list measurement of 32 rooms x 5 endpoints (160 pings) in one pump: %.3f ms median, %.3f ms at the "
              "90th percentile (target < 2 ms)\n",
              took[kStarts / 2] * 1e3, took[kStarts * 9 / 10] * 1e3);

  // A guest in a two-seat room with TURN credentials: the direct and ICE
  // probes run toward the host, the list measurement waits, the automatch
  // probe is in flight.
  g_lc.in_lobby = 1;
  g_lc.is_host = 0;
  lobby_copy(g_lc.player_id, "p-local");
  lobby_copy(g_lc.host_player_id, "p-h");
  lobby_copy(g_lc.join.lobby_id, "r-1");
  lobby_copy(g_lc.join.host_endpoint, "10.0.0.9:7777");
  lobby_copy(g_lc.join.peer, "10.0.0.9:7777");
  g_lc.join.max_slots = 2;
  g_lc.join.player_count = 2;
  g_lc.member_count = 2;
  g_lc.members[0] = PsxLobbyMember{};
  lobby_copy(g_lc.members[0].player_id, "p-h");
  g_lc.members[1] = PsxLobbyMember{};
  g_lc.members[1].slot = 1;
  lobby_copy(g_lc.members[1].player_id, "p-local");
  PsxLobbyTurnCredentials &t = g_lc.turn;
  t = PsxLobbyTurnCredentials{};
  lobby_copy(t.stun_host, "10.0.0.1");
  lobby_copy(t.turn_host, "10.0.0.1");
  lobby_copy(t.username, "bench");
  lobby_copy(t.password, "bench");
  t.stun_port = t.turn_port = 3478;
  t.ttl_secs = 3600;
  t.received_at = static_cast<int64_t>(std::time(nullptr));
  t.valid = 1;
  lobby_copy(g_am.probe_host, "10.0.0.1");
  g_am.probe_port = 9;
  automatch_probe_send();
  for (int i = 0; i < 8; ++i) {
    lobby_side_pump();
    lobby_automatch_probe_pump();
  }
  int pending = 0;
  const int open = lobby_probes_open(&pending);
  if (open != 7 || pending != 160 || g_am.probe_fd < 0) {
    std::fprintf(stderr, "lobby bench: probes open %d (want 7), %d list pings waiting, automatch probe %d\n", open,
                 pending, g_am.probe_fd);
    return 1;
  }
  constexpr int kPumps = 20000;
  const double cpu0 = bench_thread_cpu_secs();
  const auto t0 = BenchClock::now();
  for (int i = 0; i < kPumps; ++i) {
    lobby_side_pump();
    lobby_automatch_probe_pump();
  }
  const double secs = std::chrono::duration<double>(BenchClock::now() - t0).count();
  const double cpu = bench_thread_cpu_secs() - cpu0;
  std::printf("pump with the direct, ICE, list and automatch probes open and nothing waiting: %.2f us each "
              "(target < 20 us), %.2f us of CPU time\n",
              secs * 1e6 / kPumps, cpu * 1e6 / kPumps);

  lobby_room_probes_close(0);
  lobby_list_rtt_close();
  lobby_lan_beacon_close_all();
  automatch_reset_disconnect();
  psx_lobby_disconnect();
  close(server);
  tnet_os_set_clock(nullptr, nullptr);
  return 0;
}

}  // namespace

void *operator new(std::size_t n) {
  g_lobby_bench_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

// The LAN lobby: one idle pass of a host (its room file read, the socket
// drained; target under 50 us) and the reading of an 8-seat YARV5 UPDATE
// (target at least 200,000 per second). The host's room has started, so the
// pass sends no beacon: the bench never broadcasts on the machine's network.
static int bench_lan_lobby() {
  using namespace KelvantorV4;
  char folder[] = "/tmp/kv-lan-benchXXXXXX";
  if (!mkdtemp(folder)) return 1;
  ae_np_lan_set_folder(folder);
  AeLanLobbyState room;
  room.room_name = "Bench";
  room.endpoint = "127.0.0.1:7777";
  room.password = "pw";
  room.started = true;
  room.seat_count = 8;
  room.session_no = 12345;
  for (int i = 0; i < 8; ++i) {
    room.seat_names[i] = "Player " + std::to_string(i);
    room.seat_ids[i] = "0123abcd-0000-0000-0000-00000000000" + std::to_string(i);
  }
  g_lnch_hosting_lan = true;
  int rc = 0;
  if (!ae_np_write_lan_state(room) || !ae_np_lan_udp_ensure(true, 0)) {
    std::fprintf(stderr, "lobby bench: the LAN room could not be made\n");
    rc = 1;
  }
  if (rc == 0) {
    constexpr int kPasses = 20000;
    const double cpu0 = bench_thread_cpu_secs();
    for (int i = 0; i < kPasses; ++i) ae_np_lan_udp_pump();
    const double cpu = bench_thread_cpu_secs() - cpu0;
    std::printf("LAN host idle pass with its room file read: %.1f us of CPU time (target < 50)\n",
                cpu * 1e6 / kPasses);

    const std::string update = ae_np_lan_update_texts(room)[2].substr(13);
    constexpr int kParses = 200000;
    std::string body;
    const double p0 = bench_thread_cpu_secs();
    for (int i = 0; i < kParses; ++i) {
      body = update;
      AeLanLobbyState copy;
      if (ae_np_lan_parse_yarv5_update(body.data(), &copy) != 0) {
        std::fprintf(stderr, "lobby bench: the YARV5 UPDATE did not read\n");
        rc = 1;
        break;
      }
    }
    const double pcpu = bench_thread_cpu_secs() - p0;
    if (rc == 0)
      std::printf("8-seat YARV5 UPDATE (%zu bytes): %.0f reads/s of CPU time (target >= 200000)\n", update.size(),
                  kParses / pcpu);
  }
  ae_np_lan_udp_close();
  g_lnch_hosting_lan = false;
  std::remove(ae_np_lan_file().c_str());
  rmdir(folder);
  ae_np_lan_set_folder("");
  return rc;
}

int main() {
  lobby_copy(g_lc.game_name, "TESTGAME");
  lobby_copy(g_lc.game_version, "1.0");
  const std::string list = bench_lobby_list();
  handle_server_json(list.c_str());
  if (psx_lobby_list_count() != 32 || psx_lobby_online_count() != 24) {
    std::fprintf(stderr, "lobby bench: the list read %d rooms and %d players, not 32 and 24\n",
                 psx_lobby_list_count(), psx_lobby_online_count());
    return 1;
  }

  constexpr int kMessages = 20000;
  const long before = g_lobby_bench_allocations.load();
  const double cpu0 = bench_thread_cpu_secs();
  const auto t0 = BenchClock::now();
  for (int i = 0; i < kMessages; ++i) handle_server_json(list.c_str());
  const double secs = std::chrono::duration<double>(BenchClock::now() - t0).count();
  const double cpu = bench_thread_cpu_secs() - cpu0;
  const long allocations = g_lobby_bench_allocations.load() - before;
  // The thread's own CPU time is the figure a loaded machine does not move.
  std::printf("lobby_list of 32 rooms (%zu bytes): %.0f messages/s of CPU time (target >= 5000), %.1f us each; "
              "%.0f messages/s of wall time\n",
              list.size(), kMessages / cpu, cpu * 1e6 / kMessages, kMessages / secs);
  std::printf("heap allocations per received message: %.3f (target 0)\n",
              static_cast<double>(allocations) / kMessages);

  // ---- idle pump figure (the connection's side) ----
  if (bench_idle_pump() != 0) return 1;

  // ---- LAN lobby figures ----
  if (bench_lan_lobby() != 0) return 1;

  // ---- probe figures (last: they move the process into a namespace) ----
  if (bench_probes() != 0) return 1;

  return 0;
}
