// Account sign-in: the record, the jobs of the worker thread, one HTTP
// request per call and the secret file (see account.h).
#include "net/account.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/file_io.h"
#include "core/outside_file.h"
#include "net/account_internal.h"
#include "net/hmac.h"

namespace {

// The account state: one instance for the process. busy, cancel, state and
// unavailable are atomic; everything else is read and written under
// g_acct_lock, which no one holds across a request or a wait.
struct TNetAccount {
  char host[192];
  int port;
  std::atomic<int> state;
  std::atomic<int> unavailable;
  std::atomic<int> cancel;
  std::atomic<int> busy;
  char secret[96];
  char session[1024];
  char player_id[64];
  char handle[64];
  char username[64];
  char error[192];
  char code[128];
  char new_handle[64];
  int job;
  int thread_started;
  std::thread::id thread;
  int initialized;
  int resume_started;
  int tls;              // the lobby URL was "wss://": nothing is sent
  int file_unreadable;  // the secret file exists but could not be read: never replaced
};

TNetAccount g_acct;
std::mutex g_acct_lock;
char g_secret_path[512];
std::atomic<tnet_account_wait_fn> g_acct_wait{nullptr};

constexpr int kSessionBackoffMs[2] = {250, 750};
constexpr int kPollLimit = 150;
constexpr size_t kAnswerCap = 4096;

enum AcctJob { kJobSignIn = 1, kJobResume = 2, kJobRename = 3, kJobSignOut = 4 };

template <size_t N>
void acct_set(char (&dst)[N], const char *src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

template <size_t N>
void acct_wipe(char (&dst)[N]) {
  explicit_bzero(dst, N);
}

void acct_wait(int ms) {
  if (tnet_account_wait_fn fn = g_acct_wait.load()) fn(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string acct_secret_path_locked() { return g_secret_path[0] ? g_secret_path : "netplay_secret"; }

// The saved credentials, copied out for a request.
struct AcctCreds {
  char player_id[64] = {};
  char secret[96] = {};
  ~AcctCreds() {
    explicit_bzero(player_id, sizeof player_id);
    explicit_bzero(secret, sizeof secret);
  }
  bool present() const { return player_id[0] && secret[0]; }
};

void acct_load_creds(AcctCreds *c) {
  std::lock_guard<std::mutex> hold(g_acct_lock);
  acct_set(c->player_id, g_acct.player_id);
  acct_set(c->secret, g_acct.secret);
}

// Ends a job with `state` and, when given, the player's error text; the text
// is stored before the state.
void acct_finish(int state, const char *error) {
  if (error) {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_set(g_acct.error, error);
  }
  g_acct.state.store(state);
}

// ------------------------------------------------------------------ HTTP --

int acct_connect(const addrinfo *ai) {
  const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return -1;
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    rc = ::poll(&p, 1, 5000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// One POST to the account API: the status, or -1 (no endpoint or no
// address), -2 (no connection), -3 (send failed), -4 (short answer).
int http_post(const char *path, const std::string &body, char *answer, size_t size) {
  answer[0] = '\0';
  char host[192];
  int port = 0;
  int tls = 0;
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_set(host, g_acct.host);
    port = g_acct.port;
    tls = g_acct.tls;
  }
  if (tls || !host[0] || port <= 0) return -1;
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  int fd = -1;
  for (const addrinfo *ai = found; ai && fd < 0; ai = ai->ai_next) fd = acct_connect(ai);
  ::freeaddrinfo(found);
  if (fd < 0) return -2;
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char request[2048];
  const int n = std::snprintf(request, sizeof request,
                              "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                              "Content-Length: %zu\r\nConnection: close\r\n\r\n%s",
                              path, host, port, body.size(), body.c_str());
  // A request that does not fit is not sent cut short.
  bool sent = n > 0 && static_cast<size_t>(n) < sizeof request;
  for (size_t done = 0; sent && done < static_cast<size_t>(n);) {
    const ssize_t w = ::send(fd, request + done, static_cast<size_t>(n) - done, MSG_NOSIGNAL);
    if (w <= 0) sent = false;
    else done += static_cast<size_t>(w);
  }
  explicit_bzero(request, sizeof request);
  if (!sent) {
    ::close(fd);
    return -3;
  }
  char raw[kAnswerCap];
  size_t got = 0;
  while (got < kAnswerCap - 1) {
    const ssize_t r = ::recv(fd, raw + got, kAnswerCap - 1 - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  const int status = account_read_answer(raw, got, answer, size);
  explicit_bzero(raw, sizeof raw);
  return status;
}

// hex(HMAC-SHA-256(hex(SHA-256(secret)), nonce)).
void acct_proof(const char *secret, const char *nonce, char proof[65]) {
  uint8_t digest[32];
  tnet_sha256_compute(secret, std::strlen(secret), digest);
  char key[65];
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < 32; ++i) {
    key[2 * i] = digits[digest[i] >> 4];
    key[2 * i + 1] = digits[digest[i] & 15];
  }
  key[64] = '\0';
  hmac_sha256_hex(key, nonce, proof);
  explicit_bzero(digest, sizeof digest);
  explicit_bzero(key, sizeof key);
}

// POST /auth/challenge: the status; `nonce` is set only with 200 and a nonce.
int acct_challenge(const AcctCreds &c, char (&nonce)[128], char *answer) {
  nonce[0] = '\0';
  const int status = http_post("/auth/challenge", "{\"player_id\":\"" + account_json_escape(c.player_id, 127) + "\"}",
                               answer, kAnswerCap);
  if (status == 200) account_json_str(answer, "nonce", nonce, sizeof nonce, true);
  return status;
}

// The body of a proven request: player id, nonce, proof and `extra` members.
std::string acct_proven_body(const AcctCreds &c, const char *nonce, const std::string &extra = {}) {
  char proof[65];
  acct_proof(c.secret, nonce, proof);
  std::string body = "{\"player_id\":\"" + account_json_escape(c.player_id, 127) + "\",\"nonce\":\"" +
                     account_json_escape(nonce, 255) + "\",\"proof\":\"" + proof + "\"" + extra + "}";
  explicit_bzero(proof, sizeof proof);
  return body;
}

// ----------------------------------------------------------- secret file --

bool acct_valid_store_text(const char *text, bool allow_space) {
  if (!text || !*text) return false;
  for (const char *p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || (c == ' ' && !allow_space)) return false;
  }
  return true;
}

// Writes the secret file (temporary file, 0600, rename). When it cannot be
// written the record keeps what it had.
bool secret_store(const char *player_id, const char *secret) {
  std::string path;
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    if (g_acct.file_unreadable) return false;
    path = acct_secret_path_locked();
  }
  if (!acct_valid_store_text(player_id, false) || !acct_valid_store_text(secret, true) || std::strlen(player_id) > 63 ||
      std::strlen(secret) > 95)
    return false;
  std::string line = std::string(player_id) + " " + secret + "\n";
  FileReplaceOptions options;
  options.mode = 0600;
  options.sync = true;
  const bool ok = file_replace(path, line, nullptr, options);
  explicit_bzero(line.data(), line.size());
  if (!ok) return false;
  std::lock_guard<std::mutex> hold(g_acct_lock);
  acct_set(g_acct.player_id, player_id);
  acct_set(g_acct.secret, secret);
  return true;
}

enum class AcctFile { loaded, missing, unusable, unreadable };

// Reads a secret file. `import_only` takes only a regular file owned by this
// user without group or other access; otherwise a looser file is set to 0600.
AcctFile acct_read_secret_file(const std::string &path, bool import_only, char (&id)[64], char (&secret)[96]) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? AcctFile::missing : AcctFile::unreadable;
  KelvantorV4::OutsideFile file;
  if (!file.open(path)) return AcctFile::unreadable;
  if (::fstat(file.fd(), &st) != 0) return AcctFile::unreadable;
  if (import_only && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) return AcctFile::unusable;
  if (!import_only && (st.st_mode & 077) != 0) ::fchmod(file.fd(), 0600);
  char data[168];
  const size_t n = file.read_at(0, data, 167);
  const int ok = account_parse_secret(data, n, id, sizeof id, secret, sizeof secret);
  explicit_bzero(data, sizeof data);
  return ok ? AcctFile::loaded : AcctFile::unusable;
}

void acct_load_saved() {
  std::string path;
  bool custom = false;
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_wipe(g_acct.secret);
    acct_wipe(g_acct.player_id);
    path = acct_secret_path_locked();
    custom = g_secret_path[0] != '\0';
  }
  g_acct.state.store(TNET_ACCOUNT_SIGNED_OUT);
  AcctCreds c;
  const AcctFile got = acct_read_secret_file(path, false, c.player_id, c.secret);
  if (got == AcctFile::loaded) {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_set(g_acct.player_id, c.player_id);
    acct_set(g_acct.secret, c.secret);
  } else if (got == AcctFile::unreadable) {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    g_acct.file_unreadable = 1;
  } else if (got == AcctFile::missing && custom &&
             acct_read_secret_file("netplay_secret", true, c.player_id, c.secret) == AcctFile::loaded) {
    // An older build kept the file in the working folder: copy it over and
    // leave the old one where it is.
    if (!secret_store(c.player_id, c.secret)) {
      std::lock_guard<std::mutex> hold(g_acct_lock);
      acct_set(g_acct.player_id, c.player_id);
      acct_set(g_acct.secret, c.secret);
    }
  }
  std::lock_guard<std::mutex> hold(g_acct_lock);
  g_acct.initialized = 1;
}

// Deletes the secret file and forgets the saved sign-in and this run's texts.
void acct_forget(bool texts_too) {
  std::lock_guard<std::mutex> hold(g_acct_lock);
  if (!g_acct.file_unreadable) ::unlink(acct_secret_path_locked().c_str());
  acct_wipe(g_acct.secret);
  acct_wipe(g_acct.player_id);
  acct_wipe(g_acct.session);
  if (texts_too) {
    acct_wipe(g_acct.handle);
    acct_wipe(g_acct.username);
  }
}

// ------------------------------------------------------------------ jobs --

// Reads the members of a signed-in answer into the record: 1 when it carried
// a session token.
bool acct_take_session(const char *answer) {
  char session[1024];
  char handle[64];
  char username[64];
  if (!account_json_str(answer, "session", session, sizeof session, true)) return false;
  account_json_str(answer, "handle", handle, sizeof handle, false);
  account_json_str(answer, "discord_username", username, sizeof username, false);
  std::lock_guard<std::mutex> hold(g_acct_lock);
  acct_set(g_acct.session, session);
  acct_set(g_acct.handle, handle);
  acct_set(g_acct.username, username);
  explicit_bzero(session, sizeof session);
  return true;
}

void acct_job_sign_in(char *answer) {
  char url[1024];
  char code[128];
  const int status = http_post("/auth/discord/start", "{}", answer, kAnswerCap);
  const bool started = status == 200 && account_json_str(answer, "url", url, sizeof url, true) &&
                       account_json_str(answer, "code", code, sizeof code, true);
  if (g_acct.cancel.load()) return;
  if (!started) {
    if (status == 503) {
      g_acct.unavailable.store(1);
      acct_finish(TNET_ACCOUNT_ERROR, "This lobby server does not offer Discord sign-in.");
    } else {
      acct_finish(TNET_ACCOUNT_ERROR, "Could not reach the lobby server to start the sign-in.");
    }
    return;
  }
  g_acct.unavailable.store(0);
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_set(g_acct.code, code);
  }
  if (!tnet_open_url(url)) {
    acct_finish(TNET_ACCOUNT_ERROR, "Could not launch a browser. Check your default browser setup, then press Retry.");
    return;
  }
  const std::string body = "{\"code\":\"" + account_json_escape(code, 159) + "\"}";
  for (int poll = 0; poll < kPollLimit; ++poll) {
    if (g_acct.cancel.load()) return;
    const int got = http_post("/auth/discord/poll", body, answer, kAnswerCap);
    if (g_acct.cancel.load()) return;
    if (got == 202) {
      for (int step = 0; step < 8; ++step) {
        if (g_acct.cancel.load()) return;
        acct_wait(250);
      }
      continue;
    }
    // A 200 without a session token signs nobody in.
    if (got == 200 && acct_take_session(answer)) {
      AcctCreds fresh;
      if (account_json_str(answer, "netplay_secret", fresh.secret, sizeof fresh.secret, true) &&
          account_json_str(answer, "player_id", fresh.player_id, sizeof fresh.player_id, true))
        secret_store(fresh.player_id, fresh.secret);
      explicit_bzero(answer, kAnswerCap);
      acct_finish(TNET_ACCOUNT_SIGNED_IN, nullptr);
      return;
    }
    // The body may carry secrets: only the status and its "error" member.
    std::fprintf(stderr, "tnet_account: poll ended with HTTP %d %s\n", got, account_error_text(answer).c_str());
    const char *error = "Discord sign-in did not complete. Press Retry.";
    if (got == 403 && std::strstr(answer, "expired"))
      error = "That sign-in expired before it finished. Press Retry to start a new one.";
    else if (got < 0) error = "Lost contact with the lobby server during sign-in. Press Retry.";
    acct_finish(TNET_ACCOUNT_ERROR, error);
    return;
  }
  acct_finish(TNET_ACCOUNT_ERROR, "Discord did not answer in time. Press Retry.");
}

bool acct_refused(int status) { return status == 401 || status == 403 || status == 404; }

void acct_job_resume(char *answer) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (g_acct.cancel.load()) return;
    if (attempt > 0) {
      acct_wait(kSessionBackoffMs[attempt - 1]);
      if (g_acct.cancel.load()) return;
    }
    AcctCreds c;
    acct_load_creds(&c);
    if (!c.present()) {
      acct_forget(false);
      acct_finish(TNET_ACCOUNT_SIGNED_OUT, nullptr);
      return;
    }
    char nonce[128];
    int status = acct_challenge(c, nonce, answer);
    if (status == 200 && nonce[0]) {
      status = http_post("/auth/session", acct_proven_body(c, nonce), answer, kAnswerCap);
      if (status == 200 && acct_take_session(answer)) {
        explicit_bzero(answer, kAnswerCap);
        acct_finish(TNET_ACCOUNT_SIGNED_IN, nullptr);
        return;
      }
    }
    if (acct_refused(status)) {
      acct_forget(false);
      acct_finish(TNET_ACCOUNT_SIGNED_OUT, nullptr);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_wipe(g_acct.session);
  }
  acct_finish(TNET_ACCOUNT_ERROR,
              "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
}

void acct_job_rename(char *answer) {
  AcctCreds c;
  acct_load_creds(&c);
  char wanted[64];
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_set(wanted, g_acct.new_handle);
  }
  auto refuse = [](const char *text) {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_set(g_acct.error, text);
  };
  if (!c.present()) return refuse("Sign in before changing your name.");
  char nonce[128];
  if (acct_challenge(c, nonce, answer) != 200 || !nonce[0]) return refuse("Could not reach the lobby server.");
  const std::string extra = ",\"handle\":\"" + account_json_escape(wanted, 159) + "\"";
  const int status = http_post("/auth/handle", acct_proven_body(c, nonce, extra), answer, kAnswerCap);
  char handle[64];
  if (status == 200 && account_json_str(answer, "handle", handle, sizeof handle, false)) {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_set(g_acct.handle, handle);
    return;
  }
  refuse("That name can't be used. Please pick another one.");
}

void acct_job_sign_out(char *answer) {
  AcctCreds c;
  acct_load_creds(&c);
  if (c.present()) {
    char nonce[128];
    if (acct_challenge(c, nonce, answer) == 200 && nonce[0])
      http_post("/auth/secret/revoke", acct_proven_body(c, nonce), answer, kAnswerCap);
  }
  acct_forget(true);
  acct_finish(TNET_ACCOUNT_SIGNED_OUT, nullptr);
}

void auth_worker(int job) {
  static thread_local char answer[kAnswerCap];
  switch (job) {
    case kJobSignIn: acct_job_sign_in(answer); break;
    case kJobResume: acct_job_resume(answer); break;
    case kJobRename: acct_job_rename(answer); break;
    case kJobSignOut: acct_job_sign_out(answer); break;
    default: break;
  }
  explicit_bzero(answer, sizeof answer);
  g_acct.busy.store(0);
}

// Starts `job` on a detached thread: 0, or -1 when a job runs or no thread
// starts.
int acct_start_job(int job) {
  int idle = 0;
  if (!g_acct.busy.compare_exchange_strong(idle, 1)) return -1;
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    g_acct.job = job;
  }
  try {
    std::thread worker(auth_worker, job);
    {
      std::lock_guard<std::mutex> hold(g_acct_lock);
      g_acct.thread = worker.get_id();
      g_acct.thread_started = 1;
    }
    worker.detach();
  } catch (const std::system_error &) {
    g_acct.busy.store(0);
    return -1;
  }
  return 0;
}

// A copy of a record text for the calling thread.
template <size_t N>
const char *acct_text(const char (&field)[N]) {
  static thread_local char copy[N];
  std::lock_guard<std::mutex> hold(g_acct_lock);
  std::memcpy(copy, field, N);
  copy[N - 1] = '\0';
  return copy;
}

}  // namespace

extern "C" {

int tnet_account_set_secret_path(const char *path) {
  if (path && std::strlen(path) > 511) return -1;
  std::lock_guard<std::mutex> hold(g_acct_lock);
  acct_set(g_secret_path, path);
  return 0;
}

void tnet_account_init(const char *lobby_url) {
  bool load = false;
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    account_parse_endpoint(lobby_url, g_acct.host, sizeof g_acct.host, &g_acct.port, &g_acct.tls);
    load = !g_acct.initialized && !g_acct.busy.load();
  }
  if (load) acct_load_saved();
}

void tnet_account_pump(void) {
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    if (!g_acct.initialized || g_acct.resume_started || !g_acct.secret[0] || !g_acct.player_id[0]) return;
    if (g_acct.busy.load()) return;
    g_acct.resume_started = 1;
  }
  const int before = g_acct.state.exchange(TNET_ACCOUNT_WORKING);
  if (acct_start_job(kJobResume) != 0) g_acct.state.store(before);
}

int tnet_account_available(void) { return g_acct.unavailable.load() ? 0 : 1; }

int tnet_account_login_begin(void) {
  if (g_acct.busy.load()) {
    g_acct.cancel.store(1);
    for (int i = 0; i < 40 && g_acct.busy.load(); ++i) acct_wait(50);
    if (g_acct.busy.load()) {
      std::lock_guard<std::mutex> hold(g_acct_lock);
      acct_set(g_acct.error, "Still finishing the last sign-in attempt. Try again in a moment.");
      return -1;
    }
  }
  g_acct.cancel.store(0);
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_wipe(g_acct.error);
  }
  const int before = g_acct.state.exchange(TNET_ACCOUNT_WORKING);
  if (acct_start_job(kJobSignIn) != 0) {
    g_acct.state.store(before);
    return -1;
  }
  return 0;
}

int tnet_account_state(void) { return g_acct.state.load(); }
const char *tnet_account_handle(void) { return acct_text(g_acct.handle); }
const char *tnet_account_username(void) { return acct_text(g_acct.username); }
const char *tnet_account_error(void) { return acct_text(g_acct.error); }
const char *tnet_account_session(void) { return acct_text(g_acct.session); }

int tnet_account_sign_out(void) { return acct_start_job(kJobSignOut); }

int tnet_account_set_handle(const char *handle) {
  if (!handle || !*handle || g_acct.busy.load()) return -1;
  {
    std::lock_guard<std::mutex> hold(g_acct_lock);
    acct_set(g_acct.new_handle, handle);
    acct_wipe(g_acct.error);
  }
  if (acct_start_job(kJobRename) != 0) return -1;
  for (int i = 0; i < 400 && g_acct.busy.load(); ++i) acct_wait(10);
  // An answer still outstanding is no success.
  if (g_acct.busy.load()) return -1;
  std::lock_guard<std::mutex> hold(g_acct_lock);
  return g_acct.error[0] ? -1 : 0;
}

}  // extern "C"

void tnet_account_set_wait_fn(tnet_account_wait_fn fn) { g_acct_wait.store(fn); }

std::string tnet_account_host() {
  std::lock_guard<std::mutex> hold(g_acct_lock);
  return g_acct.host;
}

int tnet_account_port() {
  std::lock_guard<std::mutex> hold(g_acct_lock);
  return g_acct.port;
}

int tnet_account_busy() { return g_acct.busy.load(); }

void tnet_account_reset() {
  g_acct.cancel.store(1);
  while (g_acct.busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard<std::mutex> hold(g_acct_lock);
  acct_wipe(g_acct.host);
  g_acct.port = 0;
  g_acct.state.store(0);
  g_acct.unavailable.store(0);
  g_acct.cancel.store(0);
  acct_wipe(g_acct.secret);
  acct_wipe(g_acct.session);
  acct_wipe(g_acct.player_id);
  acct_wipe(g_acct.handle);
  acct_wipe(g_acct.username);
  acct_wipe(g_acct.error);
  acct_wipe(g_acct.code);
  acct_wipe(g_acct.new_handle);
  g_acct.job = 0;
  g_acct.thread_started = 0;
  g_acct.thread = std::thread::id();
  g_acct.initialized = 0;
  g_acct.resume_started = 0;
  g_acct.tls = 0;
  g_acct.file_unreadable = 0;
  acct_wipe(g_secret_path);
}
