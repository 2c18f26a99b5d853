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

class LobbyStandin {
 public:
  // `program` is the stand-in's path (the build passes it to the tests as
  // KELVANTOR_LOBBY_STANDIN); `config` is written to `dir`/standin.json and
  // given with --config unless it is null.
  LobbyStandin(const std::string &program, const std::filesystem::path &dir,
               const nlohmann::json &config = nlohmann::json());
  ~LobbyStandin();

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // "<scheme>127.0.0.1:<port>/lobby".
  std::string url(const char *scheme = "ws://") const;
  // Every line of the transcript so far, parsed.
  std::vector<nlohmann::json> transcript() const;
  // The requests received for `path`, in order (their "recv" objects).
  std::vector<nlohmann::json> received(const std::string &path) const;
  // Stops the server (also done by the destructor).
  void stop();

 private:
  std::unique_ptr<ChildProcess> child_;
  std::filesystem::path transcript_;
  int port_ = 0;
};

}  // namespace kelvantor::test
