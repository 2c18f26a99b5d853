// The match settings and the mod package array read from any text: a
// decoded record writes and decodes again to the same record's settings,
// and a package array that reads writes back and reads to the same packages.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lobby/psx_lobby_client_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 20000) return 0;
  g_lobby_side_traffic_off = 1;  // made-up texts must reach no address they name
  std::vector<char> text(data, data + size);
  text.push_back('\0');

  PsxLobbyMatchCaps caps{};
  if (psx_lobby_decode_match_caps(text.data(), &caps) == 1) {
    if (!caps.valid || caps.mod_count < 0 || caps.mod_count > PSX_LOBBY_MAX_MOD_PKGS) std::abort();
    if (caps.input_delay < 0 || caps.input_delay > 20 || caps.input_prediction < 2 || caps.input_prediction > 16)
      std::abort();
    std::vector<char> out(PSX_LOBBY_CAPS_JSON + 8);
    if (psx_lobby_encode_match_caps(out.data(), out.size(), &caps) == 1) {
      PsxLobbyMatchCaps again{};
      if (psx_lobby_decode_match_caps(out.data(), &again) != 1) std::abort();
      if (again.mod_count != caps.mod_count || again.input_delay != caps.input_delay ||
          again.session_bios_crc != caps.session_bios_crc ||
          std::memcmp(again.mods, caps.mods, sizeof caps.mods) != 0)
        std::abort();
    }
  }
  PsxLobbyMatchCaps direct;
  parse_match_caps_object(text.data(), &direct);
  if (direct.mod_count < 0 || direct.mod_count > PSX_LOBBY_MAX_MOD_PKGS) std::abort();
  if (!direct.valid && direct.mod_count != 0) std::abort();

  PsxLobbyModPkg pkgs[PSX_LOBBY_MAX_MOD_PKGS];
  const int n = parse_mod_pkg_array(text.data(), "mods", pkgs);
  if (n < -1 || n > PSX_LOBBY_MAX_MOD_PKGS) std::abort();
  if (n > 0) {
    std::vector<char> arr(PSX_LOBBY_PKG_ARRAY);
    if (!append_mod_pkg_array(arr.data(), pkgs, n)) std::abort();
    const std::string wrapped = std::string("{\"mods\":") + arr.data() + "}";
    PsxLobbyModPkg back[PSX_LOBBY_MAX_MOD_PKGS];
    if (parse_mod_pkg_array(wrapped.c_str(), "mods", back) != n) std::abort();
    if (std::memcmp(back, pkgs, sizeof(PsxLobbyModPkg) * static_cast<size_t>(n)) != 0) std::abort();
  }
  return 0;
}
