// The account API's answers: the whole input is one HTTP answer (status and
// body), its body is read for every member the sign-in reads, cut and whole,
// into exact-size buffers, and the input as a lobby URL gives an endpoint.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/account_internal.h"

namespace {

void answer_check_member(const char *body, const char *key, size_t size, bool whole) {
  std::vector<char> out(size, 'Z');
  const int got = account_json_str(body, key, out.data(), size, whole);
  const size_t len = strnlen(out.data(), size);
  if (len >= size) std::abort();
  if (got != (len > 0 ? 1 : 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy: reading past the answer is caught.
  std::vector<char> raw(data, data + size);
  std::vector<char> body(4096, 'Z');
  const int status = account_read_answer(raw.data(), raw.size(), body.data(), body.size());
  if (strnlen(body.data(), body.size()) >= body.size()) std::abort();
  if (size < 12 ? status != -4 : (status < 0 || status > 999)) std::abort();
  static const struct {
    const char *key;
    size_t size;
  } members[] = {{"url", 1024},          {"code", 128},     {"session", 1024}, {"handle", 64}, {"discord_username", 64},
                 {"netplay_secret", 96}, {"player_id", 64}, {"nonce", 128},    {"error", 8}};
  for (const auto &m : members) {
    answer_check_member(body.data(), m.key, m.size, true);
    answer_check_member(body.data(), m.key, m.size, false);
  }
  if (account_error_text(body.data()).size() > 63) std::abort();
  if (account_json_escape(body.data(), 159).size() > 159) std::abort();

  std::string url(data, data + size);
  url = url.c_str();  // a URL ends at its first NUL
  char host[192];
  int port = -1, tls = -1;
  account_parse_endpoint(url.c_str(), host, sizeof host, &port, &tls);
  if (strnlen(host, sizeof host) >= sizeof host || port < 0 || port > 65535 || (tls != 0 && tls != 1)) std::abort();
  return 0;
}
