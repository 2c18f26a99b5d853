// LAN room beacons into a listener's table: every stored room keeps its
// fields terminated and its endpoint private; the table never holds more
// than 32 rooms. The input is split at 0xFF bytes into several datagrams.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/lan_beacon.h"

namespace {

tnet_lan_beacon *beacon_listener() {
  static tnet_lan_beacon *l = [] {
    tnet_lan_beacon *b = nullptr;
    // Nothing sends to it: injection alone fills the table.
    if (tnet_lan_beacon_listen_open(&b, 47999) != 0) std::abort();
    return b;
  }();
  return l;
}

void beacon_check_room(const tnet_lan_room &r) {
  if (!memchr(r.room_id, 0, sizeof r.room_id) || !memchr(r.host_endpoint, 0, sizeof r.host_endpoint) ||
      !memchr(r.name, 0, sizeof r.name) || !memchr(r.game, 0, sizeof r.game) ||
      !memchr(r.version, 0, sizeof r.version))
    std::abort();
  if (!r.room_id[0] || !tnet_lan_beacon_endpoint_ok(r.host_endpoint)) std::abort();
  if ((r.password != 0 && r.password != 1) || (r.started != 0 && r.started != 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tnet_lan_beacon *l = beacon_listener();
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0xFF) continue;
    const int before = tnet_lan_beacon_count(l);
    const int r = tnet_lan_beacon_listen_inject(l, data + start, i - start);
    if (r != 0 && r != 1) std::abort();
    if (r == 0 && tnet_lan_beacon_count(l) > before) std::abort();
    start = i + 1;
  }
  const int n = tnet_lan_beacon_count(l);
  if (n < 0 || n > TNET_LAN_BEACON_ROOMS) std::abort();
  for (int i = 0; i < n; ++i) {
    tnet_lan_room r{};
    if (tnet_lan_beacon_get(l, i, &r) != 1) std::abort();
    beacon_check_room(r);
    char ep[64];
    if (!tnet_lan_beacon_lookup(l, r.room_id, ep, sizeof ep)) std::abort();
  }
  return 0;
}
