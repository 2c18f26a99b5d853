// The ICE round-trip probe's reader on hostile bytes. The first five bytes
// choose the clocks (arrival, and the handling time as an offset that may lie
// before it) and the answer buffer's size; the rest is the datagram, in an
// exact-size heap copy without a NUL so that reading past its length is
// caught. Checks: a ping's answer is the exact answer form with the same
// stamp and the wait as its hold, and fits its buffer; a sample is the span
// less the hold (0 at least), never above 59999; a refusal touches nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/ice_rtt.h"
#include "net/path_ping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const uint64_t arrival = (uint64_t{data[0]} << 16 | uint64_t{data[1]} << 8 | data[2]) * 997;
  const uint64_t now = data[3] & 0x80 ? arrival + (data[3] & 0x7F) * 131 : arrival - std::min<uint64_t>(arrival, data[3]);
  const size_t caps[] = {0, 1, 16, TNET_PATH_PING_MAX, TNET_PATH_PING_MAX + 1, 64};
  const size_t cap = caps[data[4] % (sizeof caps / sizeof caps[0])];
  const size_t len = size - 5;
  char *in = static_cast<char *>(std::malloc(len ? len : 1));
  if (!in) return 0;
  if (len) std::memcpy(in, data + 5, len);
  std::vector<char> answer(cap + 1, '\x55');
  uint32_t sample = 0xABCD1234u;
  const int kind = tnet_ice_rtt_read_datagram(in, len, arrival, now, cap ? answer.data() : nullptr, cap, &sample);
  char pk = 0;
  uint64_t stamp = 0;
  uint32_t hold = 0;
  const bool parsed = tnet_path_ping_parse(in, len, "TNETIR2", &pk, &stamp, &hold) == 0;
  if (kind == 1) {
    const size_t n = strnlen(answer.data(), cap);
    if (!parsed || pk != 'P' || n >= cap || sample != 0xABCD1234u) std::abort();
    char ak = 0;
    uint64_t astamp = 0;
    uint32_t ahold = 0;
    if (tnet_path_ping_parse(answer.data(), n, "TNETIR2", &ak, &astamp, &ahold) != 0) std::abort();
    if (ak != 'Q' || astamp != stamp || ahold != (now > arrival ? now - arrival : 0)) std::abort();
  } else if (kind == 2) {
    if (!parsed || pk != 'Q' || stamp > arrival || arrival - stamp > TNET_ICE_RTT_MAX_SAMPLE_MS) std::abort();
    const uint64_t span = arrival - stamp;
    if (sample != (span > hold ? span - hold : 0)) std::abort();
    if (answer[0] != '\x55') std::abort();
  } else if (kind == 0) {
    if (sample != 0xABCD1234u || answer[0] != '\x55') std::abort();
    if (parsed && pk == 'Q' && stamp <= arrival && arrival - stamp <= TNET_ICE_RTT_MAX_SAMPLE_MS) std::abort();
  } else {
    std::abort();
  }
  std::free(in);
  return 0;
}
