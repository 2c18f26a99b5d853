// account_probe URL SECRET_PATH: a fresh process that loads the saved
// sign-in, resumes it against the lobby at URL and reports the outcome on
// standard error as "account_probe: state N handle H". Exit status 0 when
// the job ended, 1 when it did not within 30 s.
#include <chrono>
#include <cstdio>
#include <thread>

#include "net/account.h"
#include "net/account_internal.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: account_probe URL SECRET_PATH\n");
    return 2;
  }
  tnet_account_set_secret_path(argv[2]);
  tnet_account_init(argv[1]);
  tnet_account_pump();
  for (int i = 0; i < 3000 && tnet_account_busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::fprintf(stderr, "account_probe: state %d handle %s\n", tnet_account_state(), tnet_account_handle());
  return tnet_account_busy() ? 1 : 0;
}
