// Path pings on hostile bytes, in an exact-size heap copy without a NUL so
// that reading past the length is caught. The first byte picks the magic the
// reader expects. Checks: what the reader takes, the writer writes again byte
// for byte; a refused datagram leaves the outputs alone; a sample is never
// negative but for its refusal and never longer than the span.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/path_ping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const char *magic = (data[0] & 1) ? "TNETHP1" : "TNETIR2";
  const size_t len = size - 1;
  char *in = static_cast<char *>(std::malloc(len ? len : 1));
  if (!in) return 0;
  if (len) std::memcpy(in, data + 1, len);
  char kind = 'z';
  uint64_t stamp = 0x5555;
  uint32_t hold = 0x6666;
  if (tnet_path_ping_parse(in, len, magic, &kind, &stamp, &hold) == 0) {
    if (len > TNET_PATH_PING_MAX) std::abort();
    char out[TNET_PATH_PING_MAX + 1];
    const int n = tnet_path_ping_format(out, sizeof out, magic, kind, stamp, hold);
    if (n < 0 || static_cast<size_t>(n) != len || std::memcmp(out, in, len) != 0) std::abort();
    const uint64_t span = hold % 60000;  // within the accepted age
    if (stamp <= UINT64_MAX - span) {
      const int64_t s = tnet_path_ping_sample(stamp, hold, stamp + span, 59999);
      if (s < 0 || static_cast<uint64_t>(s) > span) std::abort();
    }
    if (stamp != 0 && tnet_path_ping_sample(stamp, hold, stamp - 1, 59999) != -1) std::abort();
  } else if (kind != 'z' || stamp != 0x5555 || hold != 0x6666) {
    std::abort();
  }
  std::free(in);
  return 0;
}
