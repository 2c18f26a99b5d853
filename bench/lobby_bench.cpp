// The lobby client's figures: how many 32-room "lobby_list" messages the
// message handler reads per second (target: at least 5,000), and the heap
// allocations it makes per received message (target: none), counted with a
// replaced operator new. Prints its figures and ends; leaves no files.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <ctime>

#include <sys/socket.h>
#include <unistd.h>

#include "lobby/lan_lobby.h"
#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_client_internal.h"
#include "lobby/psx_lobby_wire.h"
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
int bench_idle_pump() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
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

  return 0;
}
