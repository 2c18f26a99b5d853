// The stand-in lobby server's pieces: one request, one answer, the route
// table, the transcript and the canned answers of a test's configuration.
//
// The HTTP and WebSocket plumbing (main.cpp) knows nothing of the routes; a
// service (the account API in account_api.cpp) registers its handlers with
// add_route and keeps its own state behind its own lock. A later service adds
// a file with its handlers and one register_ call in main.cpp.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lobby_standin {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target without its query
  std::string query;   // after '?', empty when none
  std::string body;
};

struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Sent verbatim instead of an HTTP answer, then the connection closes: lets
  // a test feed the client answers no HTTP server would write.
  bool raw = false;
  std::string raw_bytes;
  int delay_ms = 0;  // held this long before it is sent
};

inline Answer make_answer(int status, const std::string &content_type, const std::string &body) {
  Answer a;
  a.status = status;
  a.content_type = content_type;
  a.body = body;
  return a;
}

using Handler = std::function<Answer(const Request &)>;

// Appends one JSON line per event to the transcript file (none when no file
// was given). Lines are written whole under a lock and flushed at once, so a
// test may read the file while the server runs.
class Transcript {
 public:
  bool open(const std::string &path);
  void write(const nlohmann::json &line);

 private:
  std::mutex lock_;
  std::FILE *file_ = nullptr;
};

class Server {
 public:
  explicit Server(Transcript &transcript) : transcript_(transcript) {}

  void add_route(const std::string &method, const std::string &path, Handler handler);
  // Answers queued by the test's configuration for `path`: each is used
  // `times` times, in order, before the route's own handler answers again.
  void queue_answer(const std::string &path, const Answer &answer, int times);
  // The answer to one request: a queued answer, else the route, else 404.
  Answer answer(const Request &request);

  Transcript &transcript() { return transcript_; }
  // The address clients reach this server at ("127.0.0.1:PORT").
  std::string origin;
  // The account (player id) a signed-in session belongs to, empty when the
  // session is not known; filled by the account API.
  std::function<std::string(const std::string &session)> session_account;

 private:
  struct Queued {
    Answer answer;
    int left;
  };
  std::mutex lock_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::vector<Queued>> queued_;
  Transcript &transcript_;
};

// `bytes` random bytes from getrandom (the program ends when it fails).
std::string random_bytes(size_t bytes);
// Lower-case hex text of `bytes` random bytes from getrandom.
std::string random_hex(size_t bytes);

// The account API (/auth/...) and its browser approve page (/approve).
// `config` is the test's configuration (its "accounts" seed the store).
void register_account_api(Server &server, const nlohmann::json &config);

}  // namespace lobby_standin
