// The lobby client's upgrade and frame reader over a byte stream: the
// input's first byte picks the piece size, the rest is what the server
// sends (a response head answering the key below, then frames). Every
// text reaching the handler fits the frame limit; the receive buffers never
// overflow; a lost connection leaves the record closed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lobby/psx_lobby_wire.h"

namespace {

// The key whose accept text is s3pPLMBiTxaQ9kYGzzhZRbK+xOo= (RFC 6455's example).
constexpr char kStreamKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

void stream_check_text(const char *text) {
  if (std::strlen(text) > PSX_LOBBY_MAX_MESSAGE) std::abort();
}

void stream_check_record() {
  if (g_lc.ws_len > PSX_LOBBY_WS_RX || g_lc.handshake_len >= PSX_LOBBY_HANDSHAKE_RX) std::abort();
  if (g_lc.out_count < 0 || g_lc.out_count > PSX_LOBBY_OUT_QUEUE) std::abort();
  if (!g_lc.connected && (g_lc.fd != -1 || g_lc.ws_open)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  g_lobby_side_traffic_off = 1;  // made-up texts must reach no address they name
  static const bool sink_set = [] {
    lobby_set_text_sink_for_test(stream_check_text);
    return true;
  }();
  (void)sink_set;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  if (lobby_conn_adopt_for_test(pair[0], kStreamKey) != 0) {
    close(pair[1]);
    return 0;
  }
  const size_t piece = static_cast<size_t>(data[0] % 97) + 1;
  size_t at = 1;
  while (at < size && psx_lobby_connected()) {
    const size_t n = size - at < piece ? size - at : piece;
    if (send(pair[1], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    at += n;
    psx_lobby_pump();
    stream_check_record();
  }
  close(pair[1]);
  psx_lobby_pump();  // the server's end closed: the client must notice
  stream_check_record();
  if (psx_lobby_connected()) std::abort();
  return 0;
}
