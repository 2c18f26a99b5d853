// The stand-in lobby server (tests/support/lobby_standin) as a child process
// of a test: started by argument vector on a free loopback port, with the
// test's configuration and a transcript file in the test's folder, stopped
// by its pid when the object goes away.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace kelvantor::test {

// Where the stand-in listens and how it is started: `argv_prefix` goes in
// front of its argument vector (`ip netns exec <ns>` for a stand-in inside a
// network namespace; its control port is then reached from inside too).
struct LobbyStandinPlace {
  std::string bind = "127.0.0.1";
  int port = 0;
  std::vector<std::string> argv_prefix;
  // Options after the ones the starter gives (--offer-ms N, ...).
  std::vector<std::string> args;
};

class LobbyStandin {
 public:
  // `program` is the stand-in's path (the build passes it to the tests as
  // KELVANTOR_LOBBY_STANDIN); `config` is written to `dir`/standin.json and
  // given with --config unless it is null.
  LobbyStandin(const std::string &program, const std::filesystem::path &dir,
               const nlohmann::json &config = nlohmann::json(), const LobbyStandinPlace &place = {});
  ~LobbyStandin();

  bool started() const { return port_ > 0 && control_port_ > 0; }
  int port() const { return port_; }
  int control_port() const { return control_port_; }
  // "<scheme><bind>:<port>/lobby".
  std::string url(const char *scheme = "ws://") const;
  // Sends one control command and waits (10 s at most) for its answer; a
  // null answer when there was none. Connects to the bind address from the
  // calling thread's network namespace.
  nlohmann::json control(const nlohmann::json &command) const;
  // The lobby texts the server received, in order, from one player (all
  // players for an empty id).
  std::vector<std::string> lobby_texts(const std::string &player_id = std::string()) const;
  // The lobby texts the server sent to one player, in order.
  std::vector<std::string> lobby_sent(const std::string &player_id) const;
  // Every line of the transcript so far, parsed.
  std::vector<nlohmann::json> transcript() const;
  // The requests received for `path`, in order (their "recv" objects).
  std::vector<nlohmann::json> received(const std::string &path) const;
  // Stops the server (also done by the destructor).
  void stop();

 private:
  std::unique_ptr<ChildProcess> child_;
  std::filesystem::path transcript_;
  std::string bind_;
  int port_ = 0;
  int control_port_ = 0;
};

}  // namespace kelvantor::test
