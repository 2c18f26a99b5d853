// Message sequences through the lobby client's message handler: the input
// is split at line ends into messages (each bounded like a received frame).
// A message that is not one well-formed object must change nothing; after
// every message the record stays within its bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/fuzz/lobby_record_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::memset(&g_lc, 0, sizeof g_lc);
  g_lobby_side_traffic_off = 1;  // made-up texts must reach no address they name
  lobby_client_reset_keep_identity();
  lobby_copy(g_lc.player_id, "p-local");
  lobby_copy(g_lc.game_version, size % 2 ? "dev" : "1.0");
  g_lc.ice_signal_accept = static_cast<int>(size % 3 == 0);
  static std::unique_ptr<unsigned char[]> before(new unsigned char[sizeof(PsxLobbyClient)]);
  size_t at = 0;
  while (at < size) {
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(data + at, '\n', size - at));
    const size_t len = (end ? static_cast<size_t>(end - data) : size) - at;
    if (len <= PSX_LOBBY_MAX_MESSAGE) {
      // An exact-size copy: reading past the message is caught.
      std::vector<char> text(data + at, data + at + len);
      text.push_back('\0');
      const size_t n = std::strlen(text.data());
      LobbyJsonSpan obj;
      const bool whole = lobby_json_whole_object(text.data(), n, obj);
      std::memcpy(before.get(), &g_lc, sizeof g_lc);
      handle_server_json(text.data());
      if (!whole && std::memcmp(before.get(), &g_lc, sizeof g_lc) != 0) std::abort();
      lobby_fuzz::check_record();
    }
    at += len + 1;
  }
  int type, flag;
  char text[64];
  while (psx_lobby_poll_signal(&type, &flag, text, sizeof text) == 1)
    if (!std::memchr(text, '\0', sizeof text)) std::abort();
  return 0;
}
