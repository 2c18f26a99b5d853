#include "support/coturn_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "net/os.h"
#include "support/child_process.h"
#include "support/temp_path.h"

namespace kelvantor::test {

namespace {

// The line coturn prints once its listeners and relay threads are up.
constexpr const char *kCoturnReadyLine = "Total General servers";

std::string coturn_random_text(size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> raw(n);
  std::string out;
  if (tnet_os_random_bytes(raw.data(), raw.size()) != 0) return out;
  for (unsigned char b : raw) out.push_back(kAlphabet[b % 62]);
  return out;
}

}  // namespace

CoturnServer::CoturnServer(const CoturnOptions &options) : ip_(options.listen_ip) {
  password_ = coturn_random_text(24);
  std::string tmpl = temp_path("kv-coturn-XXXXXX");
  if (password_.empty() || !mkdtemp(tmpl.data())) {
    error_ = "coturn: no random password or temporary folder";
    return;
  }
  dir_ = tmpl;
  if (options.port != 0) {
    if (!start_once(options, options.port) && error_.empty()) error_ = "coturn: did not come up on its port";
    return;
  }
  // A free port from a random start; another process may take it between
  // the probe and coturn's bind, so a start that does not come up on its
  // port is retried on the next one.
  unsigned char r[2] = {0, 0};
  tnet_os_random_bytes(r, sizeof r);
  int first = 20000 + ((r[0] | (r[1] << 8)) % 30000);
  for (int attempt = 0; attempt < 4 && pid_ <= 0; ++attempt) {
    const int port = tnet_udp_find_free_port(first, 64);
    if (port <= 0) break;
    error_.clear();
    if (start_once(options, static_cast<uint16_t>(port))) return;
    first = port + 1;
  }
  if (error_.empty()) error_ = "coturn: no free UDP port";
}

CoturnServer::~CoturnServer() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool CoturnServer::start_once(const CoturnOptions &options, uint16_t port) {
  SpawnPlan plan;
  plan.argv = options.wrap;
  const std::vector<std::string> turn = {
      "turnserver",
      "-n",
      "--listening-ip=" + ip_,
      "--relay-ip=" + ip_,
      "--listening-port=" + std::to_string(port),
      "--realm=" + realm_,
      "--no-tls",
      "--no-dtls",
      "--no-tcp",
      "--no-tcp-relay",
      "--no-cli",
      "--no-software-attribute",
      "--userdb=" + dir_ + "/turndb",
      "--pidfile=" + dir_ + "/turnserver.pid",
      "--log-file=stdout",
      "--simple-log",
  };
  plan.argv.insert(plan.argv.end(), turn.begin(), turn.end());
  if (options.auth_secret.empty()) {
    plan.argv.push_back("--lt-cred-mech");
    plan.argv.push_back("--user=" + user_ + ":" + password_);
  } else {
    plan.argv.push_back("--use-auth-secret");
    plan.argv.push_back("--static-auth-secret=" + options.auth_secret);
  }
  if (options.allow_loopback_peers) plan.argv.push_back("--allow-loopback-peers");
  plan.env = test_environment();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "coturn: no pipe";
    return false;
  }
  plan.out.fd = fds[1];
  plan.err.fd = 1;
  const pid_t pid = spawn_child(plan);
  ::close(fds[1]);
  if (pid <= 0) {
    ::close(fds[0]);
    error_ = "coturn: turnserver did not start";
    return false;
  }
  pid_ = pid;
  log_fd_ = fds[0];
  log_.clear();
  port_ = port;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    drain(50);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "coturn: turnserver ended with status " + std::to_string(status) + "; log:\n" +
               log_.substr(log_.size() > 2000 ? log_.size() - 2000 : 0);
      break;
    }
    // Ready when it says so and (on this host's network) holds its port.
    if (log_.find(kCoturnReadyLine) != std::string::npos &&
        (!options.wrap.empty() || tnet_udp_port_available(port) == 0))
      return true;
  }
  if (pid_ > 0) {
    error_ = "coturn: turnserver not ready on port " + std::to_string(port);
    stop();
  }
  if (log_fd_ >= 0) ::close(log_fd_);
  log_fd_ = -1;
  port_ = 0;
  return false;
}

void CoturnServer::drain(int timeout_ms) {
  if (log_fd_ < 0) {
    // Nothing to read: still let the time pass, so callers' loops pace.
    ::poll(nullptr, 0, timeout_ms);
    return;
  }
  pollfd p{log_fd_, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0) {
    char buf[4096];
    const ssize_t n = ::read(log_fd_, buf, sizeof buf);
    if (n <= 0) {
      ::close(log_fd_);
      log_fd_ = -1;
      return;
    }
    // Only the end of a long log is kept.
    log_.append(buf, static_cast<size_t>(n));
    if (log_.size() > (1u << 20)) log_.erase(0, log_.size() - (1u << 19));
    timeout_ms = 0;
  }
}

const std::string &CoturnServer::log() {
  drain(0);
  return log_;
}

void CoturnServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; ++i) {
      drain(20);
      reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (log_fd_ >= 0) {
    ::close(log_fd_);
    log_fd_ = -1;
  }
}

}  // namespace kelvantor::test
