// The account worker writes the record while a second thread reads the
// state and every text, as the launcher does: resume, rename, sign-out and a
// refused sign-in against the stand-in lobby server on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "net/account.h"
#include "net/account_internal.h"
#include "support/lobby_standin_run.h"
#include "support/temp_path.h"

namespace {

void account_tsan_wait_idle() {
  for (int i = 0; i < 3000 && tnet_account_busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(tnet_account_busy(), 0);
}

TEST(AccountTsan, WorkerAndPollingThreadShareTheRecord) {
  std::string tmpl = kelvantor::test::temp_path("account_tsan_XXXXXX");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const nlohmann::json config = {
      {"accounts", nlohmann::json::array({{{"player_id", "p1"}, {"secret", "tsan-secret-0123456789"}}})},
      {"answers", nlohmann::json::array({{{"path", "/auth/discord/start"}, {"status", 503}, {"body", "{}"}}})}};
  kelvantor::test::LobbyStandin server(KELVANTOR_LOBBY_STANDIN, dir, config);
  ASSERT_TRUE(server.started());
  const std::filesystem::path secret = dir / "netplay_secret";
  std::ofstream(secret) << "p1 tsan-secret-0123456789\n";

  std::atomic<bool> stop{false};
  std::atomic<size_t> seen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      size_t n = static_cast<size_t>(tnet_account_state()) + static_cast<size_t>(tnet_account_available());
      n += std::strlen(tnet_account_handle()) + std::strlen(tnet_account_username());
      n += std::strlen(tnet_account_error()) + std::strlen(tnet_account_session());
      seen.fetch_add(n + 1);
    }
  });

  ASSERT_EQ(tnet_account_set_secret_path(secret.c_str()), 0);
  tnet_account_init(server.url().c_str());
  tnet_account_pump();
  account_tsan_wait_idle();
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_IN) << tnet_account_error();
  EXPECT_EQ(tnet_account_set_handle("Renamed"), 0) << tnet_account_error();
  EXPECT_STREQ(tnet_account_handle(), "Renamed");
  tnet_account_init(server.url().c_str());  // the launcher changes the URL while idle
  ASSERT_EQ(tnet_account_sign_out(), 0);
  account_tsan_wait_idle();
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_OUT);
  ASSERT_EQ(tnet_account_login_begin(), 0);
  account_tsan_wait_idle();
  EXPECT_EQ(tnet_account_available(), 0);
  stop.store(true);
  reader.join();
  EXPECT_GT(seen.load(), 0u);
  tnet_account_reset();
  server.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
