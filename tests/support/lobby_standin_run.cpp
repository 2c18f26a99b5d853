#include "support/lobby_standin_run.h"

#include <signal.h>

#include <chrono>
#include <fstream>

namespace kelvantor::test {

LobbyStandin::LobbyStandin(const std::string &program, const std::filesystem::path &dir, const nlohmann::json &config)
    : transcript_(dir / "standin_transcript.jsonl") {
  // Each server of a test starts with an empty transcript.
  std::error_code ec;
  std::filesystem::remove(transcript_, ec);
  std::vector<std::string> argv{program, "--port", "0", "--transcript", transcript_.string()};
  if (!config.is_null()) {
    const std::filesystem::path config_path = dir / "standin.json";
    std::ofstream(config_path) << config.dump();
    argv.push_back("--config");
    argv.push_back(config_path.string());
  }
  child_ = std::make_unique<ChildProcess>(argv, ChildOptions{});
  if (!child_->started() || !child_->wait_for_line("lobby_standin: listening", std::chrono::seconds(20))) return;
  const std::string &err = child_->err();
  const size_t at = err.find(" port ");
  if (at != std::string::npos) port_ = std::atoi(err.c_str() + at + 6);
}

LobbyStandin::~LobbyStandin() { stop(); }

void LobbyStandin::stop() {
  if (child_ && child_->started()) child_->stop(SIGTERM, std::chrono::seconds(10));
  child_.reset();
}

std::string LobbyStandin::url(const char *scheme) const {
  return std::string(scheme) + "127.0.0.1:" + std::to_string(port_) + "/lobby";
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
