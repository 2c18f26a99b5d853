// The saved secret file: the input is the file's content, read through the
// line reader directly and through the first tnet_account_init of a fresh
// record, which must never rewrite the file it loads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_work.h"
#include "net/account.h"
#include "net/account_internal.h"

namespace {
void secret_fuzz_no_wait(int) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char id[64], secret[96];
  const int ok = account_parse_secret(reinterpret_cast<const char *>(data), size, id, sizeof id, secret, sizeof secret);
  if (strnlen(id, sizeof id) >= sizeof id || strnlen(secret, sizeof secret) >= sizeof secret) std::abort();
  if (ok ? (!id[0] || !secret[0] || std::strchr(id, ' ')) : (id[0] || secret[0])) std::abort();

  static const std::filesystem::path dir = kelvantor_fuzz::work_folder("kelvantor_fuzz", "net_account_secret");
  const std::filesystem::path file = dir / "netplay_secret";
  kelvantor_fuzz::write_input(file, data, size);
  tnet_account_reset();
  tnet_account_set_wait_fn(secret_fuzz_no_wait);
  if (tnet_account_set_secret_path(file.c_str()) != 0) std::abort();
  tnet_account_init(nullptr);
  tnet_account_pump();  // no endpoint: a started resume fails without a request
  while (tnet_account_busy()) {}
  std::ifstream in(file, std::ios::binary);
  std::stringstream back;
  back << in.rdbuf();
  if (back.str() != std::string(reinterpret_cast<const char *>(data), size)) std::abort();
  return 0;
}
