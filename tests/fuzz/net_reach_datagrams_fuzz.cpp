// Datagrams a host or a prober reads: the round-trip probe's text, STUN
// binding responses (every answer is checked against a transaction id taken
// from the input) and the host probe answer. Accepted results must respect
// the documented bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/host_port.h"
#include "net/rtt_probe.h"
#include "net/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Round-trip probe: the echo of a PING never exceeds 240 characters.
  char echo[300];
  std::memset(echo, 'Z', sizeof echo);
  uint64_t stamp = 0;
  const int kind = tnet_rtt_probe_parse(data, size, echo, sizeof echo, &stamp);
  if (kind < 0 || kind > 2) std::abort();
  if (kind == 1 && strnlen(echo, sizeof echo) > 240) std::abort();
  char small[4];
  tnet_rtt_probe_parse(data, size, small, sizeof small, nullptr);
  if (kind == 1 && !memchr(small, 0, sizeof small)) std::abort();

  // STUN: the transaction id is the input's own bytes 8..19 when present.
  uint8_t tx[12] = {};
  if (size >= 20) std::memcpy(tx, data + 8, 12);
  uint32_t addr = 0;
  uint16_t port = 0;
  const int r = tnet_stun_parse_binding_response_ex(data, size, tx, &addr, &port);
  if (r < -1 || r > 1) std::abort();
  if (r == 0 && (port == 0 || (addr >> 24) == 0 || addr >= 0xE0000000u)) std::abort();

  // Host probe answer: exactly 4 bytes longer, never for more than 251.
  char answer[300];
  const size_t n = tnet_host_port_probe_answer(data, size, answer, sizeof answer);
  if (n && (n != size + 4 || size > TNET_HP_PROBE_MAX)) std::abort();
  return 0;
}
