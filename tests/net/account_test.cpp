// Account sign-in against the stand-in lobby server's account API on
// loopback: browser sign-in through a fake "xdg-open" that fetches the
// approve page with curl, resume by challenge and response (also in a fresh
// process), sign-out, rename, the server's refusals and malformed answers,
// the secret file, and that no secret, token, nonce or proof the server
// issued or received shows up on standard error or in an error text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/account.h"
#include "net/account_internal.h"
#include "support/child_process.h"
#include "support/lobby_standin_run.h"
#include "support/saved_env.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::LobbyStandin;

std::vector<int> g_account_waits;
void account_record_wait(int ms) { g_account_waits.push_back(ms); }

std::string account_slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void account_write(const fs::path &p, const std::string &text, mode_t mode) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = kelvantor::test::temp_path("account_XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "bin");
    tnet_account_reset();
    tnet_account_set_wait_fn(nullptr);
    secret_ = dir_ / "netplay_secret";
    ASSERT_EQ(tnet_account_set_secret_path(secret_.c_str()), 0);
    path_env_ = std::make_unique<kelvantor::test::SavedEnv>("PATH");
    const char *old = std::getenv("PATH");
    setenv("PATH", ((dir_ / "bin").string() + ":" + (old ? old : "/usr/bin:/bin")).c_str(), 1);
    // Standard error goes to a file for the leak check.
    std::fflush(stderr);
    saved_err_ = ::dup(2);
    const int fd = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
  }

  void TearDown() override {
    finish();
    const std::string error = tnet_account_error();
    tnet_account_reset();
    tnet_account_set_wait_fn(nullptr);
    std::fflush(stderr);
    ::dup2(saved_err_, 2);
    ::close(saved_err_);
    path_env_.reset();
    // Nothing the server issued or was sent as a proof reaches standard
    // error or an error text.
    const std::string err = account_slurp(dir_ / "stderr.txt");
    if (server_) {
      for (const std::string &v : server_secrets()) {
        EXPECT_EQ(err.find(v), std::string::npos) << "standard error holds " << v;
        EXPECT_EQ(error.find(v), std::string::npos) << "the error text holds " << v;
      }
      server_.reset();
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Secrets, session tokens and nonces the server sent; proofs it received.
  std::set<std::string> server_secrets() const {
    std::set<std::string> out;
    for (const auto &line : server_->transcript()) {
      const bool sent = line.contains("sent");
      const auto &o = sent ? line["sent"] : line.contains("recv") ? line["recv"] : nlohmann::json();
      if (!o.is_object() || !o.contains("body") || !o["body"].is_string()) continue;
      const auto body = nlohmann::json::parse(o["body"].get<std::string>(), nullptr, false);
      if (!body.is_object()) continue;
      for (const char *key : {"netplay_secret", "session", "nonce", "proof"})
        if (body.contains(key) && body[key].is_string() && body[key].get<std::string>().size() >= 8)
          out.insert(body[key].get<std::string>());
    }
    return out;
  }

  void start_server(const nlohmann::json &config = nlohmann::json()) {
    server_ = std::make_unique<LobbyStandin>(KELVANTOR_LOBBY_STANDIN, dir_, config);
    ASSERT_TRUE(server_->started()) << "the stand-in lobby server did not start";
  }

  // The browser: fetches the approve page, or (approve false) does nothing.
  void install_browser(bool approve) {
    const std::string script = approve ? "#!/bin/sh\nexec curl -sf -o /dev/null \"$1\"\n" : "#!/bin/sh\nexit 0\n";
    account_write(dir_ / "bin/xdg-open", script, 0755);
  }

  // Waits until no job runs (a safety bound, not a timing check).
  void finish() {
    for (int i = 0; i < 3000 && tnet_account_busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(tnet_account_busy(), 0) << "a job did not end";
  }

  mode_t secret_mode() const {
    struct stat st;
    return ::stat(secret_.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  fs::path dir_, secret_;
  std::unique_ptr<LobbyStandin> server_;
  std::unique_ptr<kelvantor::test::SavedEnv> path_env_;
  int saved_err_ = -1;
};

nlohmann::json account_seeded(const nlohmann::json &answers = nlohmann::json::array()) {
  return {{"accounts",
           {{{"player_id", "p77"},
             {"secret", "seeded-secret-0123456789"},
             {"handle", "Seeded"},
             {"username", "seeded_user"}}}},
          {"answers", answers}};
}

TEST_F(AccountTest, BrowserSignInSavesThePrivateSecretAndAFreshProcessResumes) {
  start_server();
  install_browser(true);
  const mode_t old_mask = ::umask(0);
  tnet_account_init(server_->url().c_str());
  ASSERT_EQ(tnet_account_login_begin(), 0);
  finish();
  ::umask(old_mask);
  ASSERT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_IN) << tnet_account_error();
  EXPECT_STREQ(tnet_account_username(), "standin_user");
  EXPECT_NE(std::string(tnet_account_handle()), "");
  EXPECT_NE(std::string(tnet_account_session()), "");
  EXPECT_EQ(tnet_account_available(), 1);
  // The file holds what the server issued, owner-only even under umask 0.
  std::string id, secret;
  for (const auto &line : server_->transcript())
    if (line.contains("sent") && line["sent"]["path"] == "/auth/discord/poll" && line["sent"]["status"] == 200) {
      const auto body = nlohmann::json::parse(line["sent"]["body"].get<std::string>());
      id = body["player_id"], secret = body["netplay_secret"];
    }
  ASSERT_FALSE(secret.empty());
  EXPECT_EQ(account_slurp(secret_), id + " " + secret + "\n");
  EXPECT_EQ(secret_mode(), 0600u);

  // A fresh process resumes without a browser: a spy takes the opener's place.
  account_write(dir_ / "bin/xdg-open", "#!/bin/sh\ntouch \"" + (dir_ / "opened").string() + "\"\n", 0755);
  kelvantor::test::ChildOptions options;
  kelvantor::test::ChildProcess probe({KELVANTOR_ACCOUNT_PROBE, server_->url(), secret_.string()}, options);
  ASSERT_TRUE(probe.started());
  EXPECT_EQ(probe.wait_exit(std::chrono::seconds(30)), 0) << probe.err();
  EXPECT_NE(probe.err().find("account_probe: state 2 handle " + std::string(tnet_account_handle())), std::string::npos)
      << probe.err();
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
  EXPECT_EQ(server_->received("/auth/discord/start").size(), 1u);
  ASSERT_EQ(server_->received("/auth/session").size(), 1u);
  // The secret travelled once, in the sign-in's answer, never in a request.
  for (const auto &line : server_->transcript())
    if (line.contains("recv")) {
      EXPECT_EQ(line["recv"].dump().find(secret), std::string::npos);
    }
}

TEST_F(AccountTest, ResumeRejectedByTheServerForgetsTheSignIn) {
  for (int status : {401, 403, 404}) {
    SCOPED_TRACE(status);
    tnet_account_reset();
    ASSERT_EQ(tnet_account_set_secret_path(secret_.c_str()), 0);
    start_server({{"answers", {{{"path", "/auth/challenge"}, {"status", status}, {"body", "{}"}}}}});
    account_write(secret_, "p1 s1-secret\n", 0600);
    tnet_account_init(server_->url().c_str());
    tnet_account_pump();
    finish();
    EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_OUT);
    EXPECT_STREQ(tnet_account_error(), "");
    EXPECT_FALSE(fs::exists(secret_));
    EXPECT_EQ(server_->received("/auth/challenge").size(), 1u);
  }
}

TEST_F(AccountTest, UnreachableServerThreeTimesKeepsTheSavedSignIn) {
  start_server();
  const std::string url = server_->url();
  server_->stop();
  server_.reset();
  account_write(secret_, "p1 s1-secret\n", 0600);
  g_account_waits.clear();
  tnet_account_set_wait_fn(account_record_wait);
  tnet_account_init(url.c_str());
  tnet_account_pump();
  finish();
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_ERROR);
  EXPECT_STREQ(tnet_account_error(),
               "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
  EXPECT_EQ(g_account_waits, (std::vector<int>{250, 750}));
  EXPECT_EQ(account_slurp(secret_), "p1 s1-secret\n");
  // Not tried again in this process.
  tnet_account_pump();
  EXPECT_EQ(tnet_account_busy(), 0);
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_ERROR);
}

TEST_F(AccountTest, SignOutRevokesTheSecretAndDeletesTheFile) {
  start_server(account_seeded());
  account_write(secret_, "p77 seeded-secret-0123456789\n", 0600);
  tnet_account_init(server_->url().c_str());
  tnet_account_pump();
  finish();
  ASSERT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_IN) << tnet_account_error();
  EXPECT_STREQ(tnet_account_handle(), "Seeded");
  ASSERT_EQ(tnet_account_sign_out(), 0);
  finish();
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_OUT);
  EXPECT_FALSE(fs::exists(secret_));
  EXPECT_STREQ(tnet_account_handle(), "");
  EXPECT_STREQ(tnet_account_session(), "");
  // The server accepted the proof: the revoke answered 200.
  bool revoked = false;
  for (const auto &line : server_->transcript())
    if (line.contains("sent") && line["sent"]["path"] == "/auth/secret/revoke") revoked = line["sent"]["status"] == 200;
  EXPECT_TRUE(revoked);
}

TEST_F(AccountTest, RenameTakesAFreeNameAndReportsRefusals) {
  start_server(account_seeded());
  tnet_account_init(server_->url().c_str());
  // Signed out: refused by the job.
  EXPECT_EQ(tnet_account_set_handle("Someone"), -1);
  EXPECT_STREQ(tnet_account_error(), "Sign in before changing your name.");
  EXPECT_EQ(tnet_account_set_handle(""), -1);
  EXPECT_EQ(tnet_account_set_handle(nullptr), -1);

  tnet_account_reset();
  ASSERT_EQ(tnet_account_set_secret_path(secret_.c_str()), 0);
  account_write(secret_, "p77 seeded-secret-0123456789\n", 0600);
  tnet_account_init(server_->url().c_str());
  tnet_account_pump();
  finish();
  ASSERT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_IN) << tnet_account_error();
  EXPECT_EQ(tnet_account_set_handle("New \"Name\""), 0) << tnet_account_error();
  EXPECT_STREQ(tnet_account_handle(), "New \"Name\"");
  EXPECT_EQ(tnet_account_set_handle("taken"), -1);
  EXPECT_STREQ(tnet_account_error(), "That name can't be used. Please pick another one.");
  EXPECT_STREQ(tnet_account_handle(), "New \"Name\"");
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_IN);
}

// The sign-in's start and poll answered otherwise than "go on".
TEST_F(AccountTest, SignInFailuresGiveTheirTexts) {
  struct Row {
    const char *name;
    nlohmann::json answer;
    const char *error;
    int available;
  } rows[] = {
      {"start 503",
       {{"path", "/auth/discord/start"}, {"status", 503}, {"body", "{}"}},
       "This lobby server does not offer Discord sign-in.",
       0},
      {"start 500",
       {{"path", "/auth/discord/start"}, {"status", 500}, {"body", "{}"}},
       "Could not reach the lobby server to start the sign-in.",
       1},
      {"start without code",
       {{"path", "/auth/discord/start"}, {"status", 200}, {"body", R"({"url":"http://x/"})"}},
       "Could not reach the lobby server to start the sign-in.",
       1},
      {"poll 403 expired",
       {{"path", "/auth/discord/poll"}, {"status", 403}, {"body", R"({"error":"expired"})"}},
       "That sign-in expired before it finished. Press Retry to start a new one.",
       1},
      {"poll 403",
       {{"path", "/auth/discord/poll"}, {"status", 403}, {"body", R"({"error":"denied"})"}},
       "Discord sign-in did not complete. Press Retry.",
       1},
      {"poll cut short",
       {{"path", "/auth/discord/poll"}, {"raw", "HTTP/1"}},
       "Lost contact with the lobby server during sign-in. Press Retry.",
       1},
      {"poll 200 without session",
       {{"path", "/auth/discord/poll"},
        {"status", 200},
        {"body", R"({"handle":"h","netplay_secret":"leaked-secret-1","player_id":"p9"})"}},
       "Discord sign-in did not complete. Press Retry.",
       1},
      {"poll 200 not JSON",
       {{"path", "/auth/discord/poll"}, {"status", 200}, {"body", "session=abc"}},
       "Discord sign-in did not complete. Press Retry.",
       1},
  };
  install_browser(false);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    tnet_account_reset();
    ASSERT_EQ(tnet_account_set_secret_path(secret_.c_str()), 0);
    start_server({{"answers", nlohmann::json::array({row.answer})}});
    tnet_account_init(server_->url().c_str());
    ASSERT_EQ(tnet_account_login_begin(), 0);
    finish();
    EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_ERROR);
    EXPECT_STREQ(tnet_account_error(), row.error);
    EXPECT_EQ(tnet_account_available(), row.available);
    EXPECT_FALSE(fs::exists(secret_));
  }
  // The failed poll's line names the status and the "error" member only.
  const std::string err = account_slurp(dir_ / "stderr.txt");
  EXPECT_NE(err.find("tnet_account: poll ended with HTTP 403 expired\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("leaked-secret-1"), std::string::npos) << err;
}

// Malformed answers to the resume's challenge and session requests: each
// attempt fails, the sign-in stays saved.
TEST_F(AccountTest, MalformedResumeAnswersKeepTheSavedSignIn) {
  struct Row {
    const char *name, *path;
    nlohmann::json answer;
  } rows[] = {
      {"short", "/auth/challenge", {{"raw", "HTTP/1.1"}}},
      {"no blank line", "/auth/challenge", {{"raw", "HTTP/1.1 200 OK\r\nX: {\"nonce\":\"abc\"}"}}},
      {"not JSON", "/auth/challenge", {{"status", 200}, {"body", "{nonce:abc"}}},
      {"nonce a number", "/auth/challenge", {{"status", 200}, {"body", R"({"nonce":12345})"}}},
      {"nonce too long",
       "/auth/challenge",
       {{"status", 200}, {"body", "{\"nonce\":\"" + std::string(200, 'n') + "\"}"}}},
      {"status text", "/auth/challenge", {{"raw", "HTTP/1.1 OK!\r\n\r\n{\"nonce\":\"abc\"}"}}},
      {"huge answer", "/auth/challenge", {{"status", 200}, {"body", "{\"pad\":\"" + std::string(9000, 'p') + "\"}"}}},
      {"session missing", "/auth/session", {{"status", 200}, {"body", R"({"handle":"h"})"}}},
      {"session too long",
       "/auth/session",
       {{"status", 200}, {"body", "{\"session\":\"" + std::string(1500, 's') + "\"}"}}},
      {"session 500", "/auth/session", {{"status", 500}, {"body", "{}"}}},
  };
  tnet_account_set_wait_fn(account_record_wait);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    tnet_account_reset();
    tnet_account_set_wait_fn(account_record_wait);
    ASSERT_EQ(tnet_account_set_secret_path(secret_.c_str()), 0);
    nlohmann::json answer = row.answer;
    answer["path"] = row.path;
    answer["times"] = 3;
    start_server(account_seeded(nlohmann::json::array({answer})));
    account_write(secret_, "p77 seeded-secret-0123456789\n", 0600);
    tnet_account_init(server_->url().c_str());
    tnet_account_pump();
    finish();
    EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_ERROR);
    EXPECT_STREQ(tnet_account_session(), "");
    EXPECT_EQ(account_slurp(secret_), "p77 seeded-secret-0123456789\n");
    EXPECT_EQ(server_->received(row.path).size(), 3u);
  }
}

TEST_F(AccountTest, SecureLobbyUrlSendsNothing) {
  start_server(account_seeded());
  install_browser(true);
  account_write(secret_, "p77 seeded-secret-0123456789\n", 0600);
  tnet_account_set_wait_fn(account_record_wait);
  tnet_account_init(server_->url("wss://").c_str());
  tnet_account_pump();
  finish();
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_ERROR);
  EXPECT_EQ(account_slurp(secret_), "p77 seeded-secret-0123456789\n");
  ASSERT_EQ(tnet_account_login_begin(), 0);
  finish();
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_ERROR);
  EXPECT_STREQ(tnet_account_error(), "Could not reach the lobby server to start the sign-in.");
  EXPECT_TRUE(server_->transcript().empty());
}

TEST_F(AccountTest, OnlyHttpUrlsReachTheOpener) {
  const fs::path spy = dir_ / "opened";
  account_write(dir_ / "bin/xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + spy.string() + "\"\n", 0755);
  for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", " http://x/", "HTTP://x/", ""})
    EXPECT_EQ(tnet_open_url(url), 0) << url;
  EXPECT_EQ(tnet_open_url(nullptr), 0);
  EXPECT_FALSE(fs::exists(spy));
  // An http URL reaches it as one argument, however it is written.
  EXPECT_EQ(tnet_open_url("http://127.0.0.1/a b;touch x"), 1);
  EXPECT_EQ(account_slurp(spy), "http://127.0.0.1/a b;touch x\n");
  // A failing opener, and none on PATH.
  account_write(dir_ / "bin/xdg-open", "#!/bin/sh\nexit 3\n", 0755);
  EXPECT_EQ(tnet_open_url("https://127.0.0.1/"), 0);
  setenv("PATH", (dir_ / "empty").c_str(), 1);
  EXPECT_EQ(tnet_open_url("https://127.0.0.1/"), 0);
  const std::string err = account_slurp(dir_ / "stderr.txt");
  EXPECT_NE(err.find("tnet_account: refusing to open a non-http(s) URL\n"), std::string::npos);
  EXPECT_NE(err.find("tnet_account: could not launch a browser; visit:\n  https://127.0.0.1/\n"), std::string::npos);
}

TEST_F(AccountTest, NewSignInCancelsARunningPollOrSaysItIsStillFinishing) {
  // A poll that waits on a browser that never approves is cancelled.
  start_server();
  install_browser(false);
  tnet_account_init(server_->url().c_str());
  ASSERT_EQ(tnet_account_login_begin(), 0);
  for (int i = 0; i < 3000 && server_->received("/auth/discord/poll").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(server_->received("/auth/discord/poll").empty());
  ASSERT_EQ(tnet_account_login_begin(), 0);
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_WORKING);
  for (int i = 0; i < 3000 && server_->received("/auth/discord/start").size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server_->received("/auth/discord/start").size(), 2u);
  tnet_account_reset();
  server_.reset();

  // A job held in a request past the waits answers -1.
  ASSERT_EQ(tnet_account_set_secret_path(secret_.c_str()), 0);
  start_server({{"answers", {{{"path", "/auth/discord/start"}, {"status", 503}, {"body", "{}"}, {"delay_ms", 1500}}}}});
  tnet_account_set_wait_fn(account_record_wait);
  tnet_account_init(server_->url().c_str());
  ASSERT_EQ(tnet_account_login_begin(), 0);
  EXPECT_EQ(tnet_account_login_begin(), -1);
  EXPECT_STREQ(tnet_account_error(), "Still finishing the last sign-in attempt. Try again in a moment.");
  finish();
  // The cancelled job ended without touching state or error.
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_WORKING);
  EXPECT_STREQ(tnet_account_error(), "Still finishing the last sign-in attempt. Try again in a moment.");
}

TEST_F(AccountTest, SavedSignInFileRules) {
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  const fs::path here = fs::current_path();
  fs::current_path(work);
  struct Restore {
    fs::path p;
    ~Restore() { fs::current_path(p); }
  } restore{here};

  // A private file in the working folder is copied to the set path and stays.
  account_write(work / "netplay_secret", "p5 imported-secret\n", 0600);
  tnet_account_init("ws://127.0.0.1:1/");
  EXPECT_EQ(account_slurp(secret_), "p5 imported-secret\n");
  EXPECT_EQ(secret_mode(), 0600u);
  EXPECT_TRUE(fs::exists(work / "netplay_secret"));

  // A working-folder file others may read is not imported.
  tnet_account_reset();
  fs::remove(secret_);
  ASSERT_EQ(tnet_account_set_secret_path(secret_.c_str()), 0);
  ::chmod((work / "netplay_secret").c_str(), 0644);
  tnet_account_init("ws://127.0.0.1:1/");
  EXPECT_FALSE(fs::exists(secret_));
  tnet_account_pump();
  EXPECT_EQ(tnet_account_busy(), 0);

  // A set-path file others may read is loaded and made private.
  tnet_account_reset();
  ASSERT_EQ(tnet_account_set_secret_path(secret_.c_str()), 0);
  account_write(secret_, "p6 loose-secret\n", 0644);
  tnet_account_init("ws://127.0.0.1:1/");
  EXPECT_EQ(secret_mode(), 0600u);

  // A line without a space is no saved sign-in: nothing starts, nothing is
  // rewritten.
  tnet_account_reset();
  ASSERT_EQ(tnet_account_set_secret_path(secret_.c_str()), 0);
  account_write(secret_, "nospace\n", 0600);
  tnet_account_init("ws://127.0.0.1:1/");
  tnet_account_pump();
  EXPECT_EQ(tnet_account_busy(), 0);
  EXPECT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_OUT);
  EXPECT_EQ(account_slurp(secret_), "nospace\n");

  // Path length limit.
  EXPECT_EQ(tnet_account_set_secret_path(std::string(512, 'x').c_str()), -1);
  EXPECT_EQ(tnet_account_set_secret_path(std::string(511, 'x').c_str()), 0);
}

}  // namespace
