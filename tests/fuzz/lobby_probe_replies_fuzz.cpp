// Probe replies on hostile bytes, sent over loopback to the lobby's probe
// sockets. The first byte picks the probe (bit 0: automatch, else list), and
// with bit 1 the datagram is made to carry what the probe waits for (the
// automatch nonce at offset 6; a PONG line with the list pings' stamp ahead
// of the rest), so that the accepting paths are reached as often as the
// refusing ones. Checks: the automatch probe takes a reply exactly when it
// has 10 bytes or more with the nonce at offset 6, and a refused reply
// changes nothing; a list reply gives at most one room a round trip, never
// more than the time that passed, and a refused one leaves every room as it
// was and the measurement running.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lobby/psx_lobby_wire.h"
#include "net/os.h"

namespace {

std::atomic<int64_t> g_fuzz_now{500000};
int64_t fuzz_clock(void *) { return g_fuzz_now.load(); }

// The target's own socket on loopback: the probes' peer.
struct Peer {
  int fd = -1;
  uint16_t port = 0;
  Peer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      std::abort();
    port = ntohs(a.sin_port);
  }
  // One datagram (bounded wait); its bytes and sender.
  std::string take(sockaddr_in *from) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) std::abort();
    char buf[512];
    socklen_t len = sizeof *from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(from), &len);
    if (n < 0) std::abort();
    return std::string(buf, static_cast<size_t>(n));
  }
  void drain() const {
    char buf[512];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
  }
  void send_to(const std::string &bytes, const sockaddr_in &to) const {
    if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
      std::abort();
  }
};

void automatch_case(const Peer &peer, std::string reply, bool fit) {
  automatch_reset_disconnect();
  lobby_copy(g_am.probe_host, "127.0.0.1");
  g_am.probe_port = peer.port;
  g_am.probe_magic = 0x4d415456u;
  automatch_probe_send();
  if (g_am.probe_fd < 0) std::abort();
  sockaddr_in from{};
  const std::string sent = peer.take(&from);
  if (sent.size() != 14) std::abort();
  if (fit && reply.size() >= 10) reply.replace(6, 4, sent.substr(6, 4));
  const bool match = reply.size() >= 10 && reply.compare(6, 4, sent, 6, 4) == 0;
  peer.send_to(reply, from);
  g_fuzz_now += 25;
  // Loopback queues the datagram on the probe's socket before sendto returns.
  lobby_automatch_probe_pump();
  if (match != (g_am.probe_fd < 0)) std::abort();
  if (match ? g_am.rtt_ms != 25 : g_am.rtt_ms != -1) std::abort();
  automatch_reset_disconnect();
}

void list_case(const Peer &peer, const uint8_t *data, size_t size, bool fit) {
  const int rooms = 1 + (size % 3);
  g_lc.lobby_count = rooms;
  const std::string ep = "127.0.0.1:" + std::to_string(peer.port);
  for (int r = 0; r < rooms; ++r) {
    g_lc.lobbies[r] = PsxLobbyListEntry{};
    std::string id = "r-fuzz-" + std::to_string(r);
    lobby_copy(g_lc.lobbies[r].lobby_id, id.c_str());
    lobby_copy(g_lc.lobbies[r].host_endpoint, ep.c_str());
  }
  lobby_list_rtt_start(1);
  if (!lobby_list_rtt_running()) std::abort();
  sockaddr_in from{};
  const std::string ping = peer.take(&from);  // every room's ping carries the same stamp
  peer.drain();
  const std::string head = "TNETDJ1\nPING\n";
  if (ping.compare(0, head.size(), head) != 0) std::abort();
  std::string reply(reinterpret_cast<const char *>(data), size);
  if (fit) reply = "TNETDJ1\nPONG\n" + ping.substr(head.size()) + reply;
  if (reply.size() > 400) reply.resize(400);
  peer.send_to(reply, from);
  g_fuzz_now += 40;
  lobby_side_pump();
  int measured = 0;
  for (int r = 0; r < rooms; ++r) {
    const int rtt = g_lc.lobbies[r].rtt_ms;
    if (rtt != -1 && (rtt < 0 || rtt > 40)) std::abort();
    measured += rtt >= 0;
  }
  if (measured > 1) std::abort();
  if (measured == 0 && !lobby_list_rtt_running()) std::abort();
  if (measured == 1 && g_lc.lobbies[0].rtt_ms < 0) std::abort();  // the first pending ping is answered first
  lobby_list_rtt_close();
  peer.drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const Peer peer;
  static const bool once = [] {
    tnet_os_set_clock(&fuzz_clock, nullptr);
    return true;
  }();
  (void)once;
  std::memset(&g_lc, 0, sizeof g_lc);
  g_lobby_side_traffic_off = 0;
  const bool fit = (data[0] & 2) != 0;
  // An exact-size copy of the datagram: a read past it is caught.
  std::string reply(reinterpret_cast<const char *>(data + 1), size - 1);
  if (reply.size() > 256) reply.resize(256);
  if (data[0] & 1)
    automatch_case(peer, reply, fit);
  else
    list_case(peer, data + 1, reply.size(), fit);
  return 0;
}
