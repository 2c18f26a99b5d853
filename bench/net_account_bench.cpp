// The account sign-in's resume on loopback: a fresh record loads the saved
// secret and proves it to the stand-in lobby server (challenge, HMAC proof,
// session), timed from tnet_account_pump to the signed-in state. Prints the
// median and worst of 20 resumes beside the 200 ms target. Its files live in
// a temporary folder removed at the end.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "net/account.h"
#include "net/account_internal.h"
#include "support/lobby_standin_run.h"

int main() {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "kelvantor_bench_account_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "bench_net_account: no temporary folder\n");
    return 1;
  }
  const fs::path dir = tmpl;
  int status = 0;
  {
    const nlohmann::json config = {
        {"accounts", nlohmann::json::array({{{"player_id", "p1"}, {"secret", "bench-secret-0123456789"}}})}};
    kelvantor::test::LobbyStandin server(KELVANTOR_LOBBY_STANDIN, dir, config);
    if (!server.started()) {
      std::fprintf(stderr, "bench_net_account: the stand-in lobby server did not start\n");
      status = 1;
    } else {
      const fs::path secret = dir / "netplay_secret";
      std::vector<double> ms;
      for (int i = 0; i < 20 && status == 0; ++i) {
        std::ofstream(secret) << "p1 bench-secret-0123456789\n";
        tnet_account_reset();
        tnet_account_set_secret_path(secret.c_str());
        tnet_account_init(server.url().c_str());
        const auto t0 = std::chrono::steady_clock::now();
        tnet_account_pump();
        while (tnet_account_busy()) std::this_thread::yield();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (tnet_account_state() != TNET_ACCOUNT_SIGNED_IN) {
          std::fprintf(stderr, "bench_net_account: resume failed: %s\n", tnet_account_error());
          status = 1;
        }
      }
      tnet_account_reset();
      if (status == 0) {
        std::sort(ms.begin(), ms.end());
        std::printf("resumed sign-in on loopback: median %.2f ms, worst %.2f ms (target: at most 200 ms)\n",
                    ms[ms.size() / 2], ms.back());
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
