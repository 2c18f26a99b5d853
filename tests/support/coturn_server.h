// A TURN server for ICE tests: Debian's coturn (`turnserver`) started as a
// child process from an argument vector, on one address (loopback unless
// told otherwise), on a free UDP port picked from a random start, with one
// long-term credential (user "kv", a password from getrandom), its database,
// pid file and log in a temporary folder of its own. Stopped by its pid
// (SIGTERM, then SIGKILL) when stop() is called or the object goes away; the
// folder is removed then.
#ifndef KELVANTOR_TESTS_SUPPORT_COTURN_SERVER_H
#define KELVANTOR_TESTS_SUPPORT_COTURN_SERVER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvantor::test {

struct CoturnOptions {
  std::string listen_ip = "127.0.0.1";  // listening and relay address
  // Peers on loopback (the ICE tests' hosts) need this; coturn refuses
  // relaying to them otherwise.
  bool allow_loopback_peers = true;
  // Put before the turnserver argument vector, e.g. {"ip", "netns", "exec",
  // "<namespace>"} to run it inside a namespace (support/netns.h).
  std::vector<std::string> wrap;
  // Non-empty: coturn's REST scheme with this shared secret instead of the
  // one long-term user (user() and password() then name nothing).
  std::string auth_secret;
  // Non-zero: listen on this port (a well-known one, inside a namespace of
  // the test's own where nothing else holds it) instead of a free one.
  uint16_t port = 0;
};

class CoturnServer {
 public:
  explicit CoturnServer(const CoturnOptions &options = CoturnOptions());
  ~CoturnServer();
  CoturnServer(const CoturnServer &) = delete;
  CoturnServer &operator=(const CoturnServer &) = delete;

  // True once turnserver reported itself ready on its port.
  bool ok() const { return pid_ > 0; }
  // Why it did not start (command, exit and the end of its log).
  const std::string &error() const { return error_; }

  pid_t pid() const { return pid_; }
  const std::string &ip() const { return ip_; }
  uint16_t port() const { return port_; }
  const std::string &realm() const { return realm_; }
  const std::string &user() const { return user_; }
  const std::string &password() const { return password_; }
  // Everything the server wrote so far (its log goes to a pipe).
  const std::string &log();

  // Stops the server by its pid and reaps it; safe to call twice.
  void stop();

 private:
  bool start_once(const CoturnOptions &options, uint16_t port);
  void drain(int timeout_ms);

  pid_t pid_ = -1;
  int log_fd_ = -1;
  std::string dir_;
  std::string ip_, realm_ = "kelvantor.test", user_ = "kv", password_;
  uint16_t port_ = 0;
  std::string log_;
  std::string error_;
};

}  // namespace kelvantor::test

#endif
