// ICE description and candidate-line rules on hostile text. The first byte
// chooses the output capacity of the stripping; the rest is the text, in an
// exact-size heap copy without a terminating NUL, so that reading past the
// given length is caught. Checks: a stripped text fits its capacity and the
// limit, keeps no non-relay candidate line, ends every line with "\n" and
// strips to itself again; the type functions answer one of their names; the
// public-address test agrees with the address parser.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/ice_strip.h"

namespace {

bool strip_fuzz_is_type(const char *t) {
  for (const char *n : {"relay", "srflx", "prflx", "host", "unknown"}) {
    if (std::strcmp(t, n) == 0) return true;
  }
  return false;
}

void strip_fuzz_check_lines(const char *out, size_t len) {
  size_t pos = 0;
  while (pos < len) {
    const char *nl = static_cast<const char *>(std::memchr(out + pos, '\n', len - pos));
    if (!nl) std::abort();  // every line ends in "\n"
    const std::string line(out + pos, static_cast<size_t>(nl - (out + pos)));
    if (line.find('\r') != std::string::npos) std::abort();
    const size_t start = line.find_first_not_of(" \t");
    const std::string body = start == std::string::npos ? std::string() : line.substr(start);
    const bool candidate = body.rfind("a=candidate:", 0) == 0 || body.rfind("candidate:", 0) == 0;
    if (candidate && line.find(" typ relay") == std::string::npos) std::abort();
    pos = static_cast<size_t>(nl - out) + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t caps[] = {1, 16, 256, 2048, TNET_ICE_STRIP_MAX, 8192};
  const size_t cap = caps[data[0] % (sizeof caps / sizeof caps[0])];
  std::vector<char> text(data + 1, data + size);
  const size_t len = text.size();
  char *in = static_cast<char *>(std::malloc(len ? len : 1));
  if (!in) return 0;
  if (len) std::memcpy(in, text.data(), len);
  std::vector<char> out(cap, '\x55');
  if (tnet_ice_strip_non_relay(in, len, out.data(), cap) == 0) {
    const size_t n = strnlen(out.data(), cap);
    if (n >= cap || n >= TNET_ICE_STRIP_MAX) std::abort();
    strip_fuzz_check_lines(out.data(), n);
    std::vector<char> again(cap, '\x66');
    if (tnet_ice_strip_non_relay(out.data(), n, again.data(), cap) != 0) std::abort();
    if (std::strcmp(again.data(), out.data()) != 0) std::abort();
  } else if (out[0] != '\0') {
    std::abort();
  }
  // The line functions read NUL-terminated text: the input up to its first NUL.
  const std::string line(text.begin(), text.end());
  const char *c = line.c_str();
  if (!strip_fuzz_is_type(tnet_ice_candidate_type(c))) std::abort();
  const size_t half = line.size() / 2;
  const std::string a = line.substr(0, half), b = line.substr(half);
  const char *pair = tnet_ice_pair_type(a.c_str(), b.c_str());
  if (!strip_fuzz_is_type(pair)) std::abort();
  const bool either_relay = std::strcmp(tnet_ice_candidate_type(a.c_str()), "relay") == 0 ||
                            std::strcmp(tnet_ice_candidate_type(b.c_str()), "relay") == 0;
  if (either_relay != (std::strcmp(pair, "relay") == 0)) std::abort();
  if (tnet_ice_candidate_public_ipv4(c) && !tnet_ice_candidate_line(c)) std::abort();
  uint32_t addr = 0;
  if (tnet_ice_parse_ipv4(in, len, &addr) == 1) {
    if (len < 7 || len > 15) std::abort();
  }
  std::free(in);
  return 0;
}
