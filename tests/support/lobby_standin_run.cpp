#include "support/lobby_standin_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace kelvantor::test {

LobbyStandin::LobbyStandin(const std::string &program, const std::filesystem::path &dir, const nlohmann::json &config,
                           const LobbyStandinPlace &place)
    : transcript_(dir / "standin_transcript.jsonl"), bind_(place.bind) {
  // Each server of a test starts with an empty transcript.
  std::error_code ec;
  std::filesystem::remove(transcript_, ec);
  std::vector<std::string> argv = place.argv_prefix;
  for (const std::string &arg : {program, std::string("--bind"), place.bind, std::string("--port"),
                                  std::to_string(place.port), std::string("--transcript"), transcript_.string()})
    argv.push_back(arg);
  argv.insert(argv.end(), place.args.begin(), place.args.end());
  if (!config.is_null()) {
    const std::filesystem::path config_path = dir / "standin.json";
    std::ofstream(config_path) << config.dump();
    argv.push_back("--config");
    argv.push_back(config_path.string());
  }
  child_ = std::make_unique<ChildProcess>(argv, ChildOptions{});
  if (!child_->started() || !child_->wait_for_line("lobby_standin: control on port", std::chrono::seconds(20))) return;
  const std::string &err = child_->err();
  const std::string listening = "lobby_standin: listening on ", control = "lobby_standin: control on port ";
  const size_t at = err.find(listening);
  const size_t port_at = at == std::string::npos ? at : err.find(" port ", at);
  if (port_at != std::string::npos) port_ = std::atoi(err.c_str() + port_at + 6);
  const size_t control_at = err.find(control);
  if (control_at != std::string::npos) control_port_ = std::atoi(err.c_str() + control_at + control.size());
}

LobbyStandin::~LobbyStandin() { stop(); }

void LobbyStandin::stop() {
  if (child_ && child_->started()) child_->stop(SIGTERM, std::chrono::seconds(10));
  child_.reset();
}

std::string LobbyStandin::url(const char *scheme) const {
  return std::string(scheme) + bind_ + ":" + std::to_string(port_) + "/lobby";
}

nlohmann::json LobbyStandin::control(const nlohmann::json &command) const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(control_port_));
  ::inet_pton(AF_INET, bind_.c_str(), &a.sin_addr);
  std::string answer;
  const std::string line = command.dump() + "\n";
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buf[4096];
    while (answer.find('\n') == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (answer.find('\n') == std::string::npos) return nullptr;
  nlohmann::json j = nlohmann::json::parse(answer, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

namespace {

std::vector<std::string> lobby_lines(const std::vector<nlohmann::json> &transcript, const char *kind,
                                     const std::string &player_id) {
  std::vector<std::string> out;
  for (const auto &line : transcript) {
    if (!line.contains(kind)) continue;
    const auto &entry = line[kind];
    if (player_id.empty() || entry.value("player_id", "") == player_id) out.push_back(entry.value("text", ""));
  }
  return out;
}

}  // namespace

std::vector<std::string> LobbyStandin::lobby_texts(const std::string &player_id) const {
  return lobby_lines(transcript(), "lobby", player_id);
}

std::vector<std::string> LobbyStandin::lobby_sent(const std::string &player_id) const {
  return lobby_lines(transcript(), "lobby_sent", player_id);
}

std::vector<nlohmann::json> LobbyStandin::transcript() const {
  std::vector<nlohmann::json> lines;
  std::ifstream in(transcript_);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) lines.push_back(std::move(j));
  }
  return lines;
}

std::vector<nlohmann::json> LobbyStandin::received(const std::string &path) const {
  std::vector<nlohmann::json> out;
  for (const auto &line : transcript())
    if (line.contains("recv") && line["recv"].value("path", "") == path) out.push_back(line["recv"]);
  return out;
}

}  // namespace kelvantor::test
