// Helpers of the lobby client's record tests: a fixture that starts every
// test from a closed client with a known identity, a snapshot of the whole
// record, and the cut that fixed-size fields apply to a text.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "lobby/psx_lobby_client_internal.h"

namespace lobby_record_test {

// The record's bytes, for "nothing changed" checks.
struct RecordSnapshot {
  std::unique_ptr<unsigned char[]> bytes{new unsigned char[sizeof(PsxLobbyClient)]};
  RecordSnapshot() { std::memcpy(bytes.get(), &g_lc, sizeof g_lc); }
  bool same_as_now() const { return std::memcmp(bytes.get(), &g_lc, sizeof g_lc) == 0; }
};

// A text as a field of `size` bytes holds it: at most size-1 bytes, never
// ending inside a UTF-8 sequence.
inline std::string field_cut(const std::string &s, size_t size) {
  if (s.size() <= size - 1) return s.substr(0, s.find('\0'));
  size_t n = size - 1;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n).substr(0, s.find('\0'));
}

// A connection for the record without a server: a socket pair whose one end
// the record holds, connected with the WebSocket not open, so every message
// waits in the outgoing queue. Both ends close when it goes away.
struct QueuedConnection {
  int fds[2] = {-1, -1};
  QueuedConnection() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fds[0] = fds[1] = -1;
  }
  ~QueuedConnection() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  QueuedConnection(const QueuedConnection &) = delete;
  QueuedConnection &operator=(const QueuedConnection &) = delete;
  bool ok() const { return fds[0] >= 0; }
  void attach() const {
    g_lc.fd = fds[0];
    g_lc.connected = 1;
  }
};

class LobbyRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_lc, 0, sizeof g_lc);
    lobby_client_reset_keep_identity();
    lobby_copy(g_lc.display_name, "Alice");
    lobby_copy(g_lc.player_id, "p-local");
    psx_lobby_set_max_slots(2);
  }
  void TearDown() override {
    std::memset(&g_lc, 0, sizeof g_lc);
    lobby_client_reset_keep_identity();
    g_lobby_handoff_active = 0;
  }
};

}  // namespace lobby_record_test
