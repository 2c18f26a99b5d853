// Shared pieces of the LAN lobby tests: a clean LAN lobby in a temporary
// folder, loopback UDP peers standing in for the other machines, and a
// hosted room whose socket listens on a loopback port. Nothing here
// broadcasts: the host's receive pass (which beacons) runs only inside the
// namespace rows.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "lobby/lan_lobby.h"
#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_client.h"
#include "tests/support/temp_path.h"

namespace KelvantorV4::lan_test {

inline void reset_lan() {
  ae_np_lan_udp_close();
  g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
  g_lnch_lan_my_slot = -1;
  g_lnch_lan_endpoint.clear();
  g_lnch_lobby_input_delay = 6;
  g_lnch_lobby_input_prediction = 10;
  g_lnch_rollback = 1;
  g_lnch_guest_memcard = 1;
  g_netplay_content_negotiation = false;
  g_lnch_netplay_game_name.clear();
  ae_np_set_session_bios_token(nullptr, 0);
  g_lnch_remote_lan_state = AeLanLobbyState{};
  for (int i = 0; i < kLanSeats; ++i) ae_np_lan_reset_seat_side(i);
  g_lnch_lan_swap = AeLanSwapState{};
  g_lnch_lan_guest_memcard_allow = 1;
  g_lnch_lan_guest_memcard_active = 0;
  g_lnch_lan_start_plan_session = 0;
  g_lnch_lan_latency_ms = false;
  g_lnch_lan_discovered_n = 0;
  g_lan_browse_file_pending = false;
  g_lnch_lan_beacon_announce_ms = g_lnch_lan_join_pulse_ms = 0;
  ae_np_lan_chat_clear();
  ae_np_lan_set_random_source(nullptr);
  ae_np_lan_set_hooks(LanLobbyHooks{});
  ae_np_lan_forget_player_id();
  PsxLobbyMemcardOffer no_card{};
  psx_lobby_set_memcard_offer(&no_card);
  psx_lobby_set_last_error("");
  psx_lobby_set_display_name("");
}

// One UDP socket on 127.0.0.1 standing in for another machine.
class UdpPeer {
 public:
  UdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof addr_;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&addr_), &len);
  }
  ~UdpPeer() { close(fd_); }
  UdpPeer(const UdpPeer &) = delete;
  UdpPeer &operator=(const UdpPeer &) = delete;

  const sockaddr_in &addr() const { return addr_; }
  int port() const { return ntohs(addr_.sin_port); }
  void send_to(int port, const std::string &text) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  }
  // What has arrived (loopback delivers at the send, so a datagram the code
  // under test sent before this call is here).
  std::vector<std::string> take() {
    std::vector<std::string> got;
    char buf[9000];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) break;
      got.emplace_back(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // The first datagram starting with `prefix`, waiting up to `limit_ms`.
  std::string wait_for(const std::string &prefix, int limit_ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
      for (const std::string &d : take())
        if (d.rfind(prefix, 0) == 0) return d;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }

 private:
  int fd_ = -1;
  sockaddr_in addr_{};
};

inline bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

inline std::vector<std::string> with_prefix(const std::vector<std::string> &all, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &d : all)
    if (starts_with(d, prefix)) out.push_back(d);
  return out;
}

// Hands a datagram to the receive pass's dispatch as if it came from `from`.
inline void deliver(const std::string &text, const sockaddr_in &from) {
  std::vector<char> buf(text.begin(), text.end());
  buf.resize(kLanDatagramMax + 1);
  ae_np_lan_handle_datagram(buf.data(), text.size(), from);
}

// The identity tail this build would send.
inline std::string own_tail() {
  char buf[448] = "";
  int n = 0;
  ae_np_append_lan_bios_join(buf, sizeof buf, &n);
  return std::string(buf, static_cast<size_t>(n));
}

inline std::string join_text(const std::string &id, const std::string &name, const std::string &password) {
  return "YARV3 JOIN\n" + id + "\n" + name + "\n" + password + "\n" + own_tail();
}

inline std::vector<std::string> chat_texts() {
  std::vector<std::string> out;
  for (int i = 0; i < g_lnch_lan_chat_count; ++i)
    out.push_back(g_lnch_lan_chat[(g_lnch_lan_chat_head + i) % kLanChatLines].text);
  return out;
}

inline std::string read_file(const std::string &path) {
  std::string text;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// A clean LAN lobby whose state file lives in a temporary folder.
class LanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = kelvantor::test::temp_path("lanlobbyXXXXXX");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ae_np_lan_set_folder(dir_);
    reset_lan();
  }
  void TearDown() override {
    reset_lan();
    ae_np_lan_set_folder("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Hosts `room` on a loopback port: the state file written, the host socket
  // open; the room's endpoint names that port.
  void host(AeLanLobbyState room) {
    ASSERT_TRUE(ae_np_lan_udp_ensure(true, 0));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(g_lnch_lan_udp, reinterpret_cast<sockaddr *>(&a), &len);
    host_port_ = ntohs(a.sin_port);
    room.endpoint = "127.0.0.1:" + std::to_string(host_port_);
    g_lnch_hosting_lan = true;
    ASSERT_TRUE(ae_np_write_lan_state(room));
  }
  AeLanLobbyState room() const {
    AeLanLobbyState s;
    EXPECT_TRUE(ae_np_read_lan_state(&s));
    return s;
  }
  std::string file_text() const { return read_file(ae_np_lan_file()); }

  std::string dir_;
  int host_port_ = 0;
};

inline AeLanLobbyState make_room(const std::string &name, const std::string &password, int seats,
                                 const std::string &host_name = "Host", const std::string &host_id = "host-id") {
  AeLanLobbyState s;
  s.room_name = name;
  s.game_name = "PSX";
  s.password = password;
  s.seat_count = seats;
  s.session_no = 41;
  s.seat_names[0] = host_name;
  s.seat_ids[0] = host_id;
  return s;
}

}  // namespace KelvantorV4::lan_test
