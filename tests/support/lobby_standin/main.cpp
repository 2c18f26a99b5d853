// lobby_standin: the stand-in lobby server the tests start as a child
// process on loopback (or inside a network namespace) and stop by its pid.
//
//   lobby_standin [--bind ADDR] [--port N] [--transcript FILE] [--config FILE]
//                 [--offer-ms N] [--cooldown-ms N]
//
// It listens on ADDR (127.0.0.1) and port N (0: any free port) and, once
// listening, prints "lobby_standin: listening on ADDR port P" to standard
// error. HTTP and the WebSocket upgrade share the one port and the one parser
// (Boost.Beast, synchronous, one thread per connection):
//   - the account API and its approve page (account_api.cpp);
//   - "/echo": a WebSocket endpoint that sends every message back with the
//     same type (text or binary), in one frame. Beast's RFC 6455 code is
//     independent of the project's and strict: it refuses unmasked client
//     frames.
//   - "/lobby" (any path but the ones above): the lobby protocol (lobby.cpp).
// A second listener on ADDR, the control port, takes one JSON command a line
// and answers one JSON line (lobby.cpp lists the commands); once it listens,
// "lobby_standin: control on port C" follows the line above.
// --config names a JSON file of the test's: "accounts" to seed the account
// store, the lobby's settings ("room_limit", "relay_host", "turn",
// "launch_mode", "chat_words": the word list file of the chat filter,
// default the project's) and "answers" ({"path", "status", "body" | "raw", "times",
// "delay_ms"}) to answer a path with a canned reply before its handler does.
// --offer-ms and --cooldown-ms shorten the automatch offer's and the
// decline cooldown's time (lobby.cpp) for tests that wait them out.
// --transcript names a file that receives one JSON line per request received
// ({"recv": {...}}) and per answer sent ({"sent": {...}}).
#include <sys/random.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "lobby.h"
#include "net/chat_filter.h"
#include "standin.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace lobby_standin {

bool Transcript::open(const std::string &path) {
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void Transcript::write(const nlohmann::json &line) {
  if (!file_) return;
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> hold(lock_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

void Server::add_route(const std::string &method, const std::string &path, Handler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  routes_[method + " " + path] = std::move(handler);
}

void Server::queue_answer(const std::string &path, const Answer &answer, int times) {
  std::lock_guard<std::mutex> hold(lock_);
  queued_[path].push_back({answer, times < 1 ? 1 : times});
}

Answer Server::answer(const Request &request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto q = queued_.find(request.path);
    if (q != queued_.end() && !q->second.empty()) {
      Answer a = q->second.front().answer;
      if (--q->second.front().left == 0) q->second.erase(q->second.begin());
      return a;
    }
    auto r = routes_.find(request.method + " " + request.path);
    if (r != routes_.end()) handler = r->second;
  }
  if (!handler) return make_answer(404, "application/json", R"({"error":"no such path"})");
  return handler(request);
}

std::string random_bytes(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::getrandom(raw.data() + done, bytes - done, 0);
    if (n <= 0) {
      std::fprintf(stderr, "lobby_standin: getrandom failed\n");
      std::exit(2);
    }
    done += static_cast<size_t>(n);
  }
  return raw;
}

std::string random_hex(size_t bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : random_bytes(bytes)) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

namespace {

void echo_websocket(tcp::socket socket, const http::request<http::string_body> &upgrade, Server &server) {
  websocket::stream<tcp::socket> ws(std::move(socket));
  // Every message goes back as one frame, as the lobby's clients expect.
  ws.auto_fragment(false);
  beast::error_code ec;
  ws.accept(upgrade, ec);
  if (ec) return;
  for (;;) {
    beast::flat_buffer message;
    ws.read(message, ec);
    if (ec) break;
    const bool text = ws.got_text();
    server.transcript().write({{"ws", {{"text", text}, {"bytes", message.size()}}}});
    ws.text(text);
    ws.write(message.data(), ec);
    if (ec) break;
  }
}

// Header fields by lower-case name.
std::map<std::string, std::string> header_map(const http::request<http::string_body> &req) {
  std::map<std::string, std::string> out;
  for (const auto &field : req) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    out[name] = std::string(field.value());
  }
  return out;
}

void serve_connection(tcp::socket socket, Server &server, Lobby &lobby) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    http::request<http::string_body> req = parser.release();
    const std::string target(req.target());
    Request request;
    request.method = std::string(req.method_string());
    const size_t mark = target.find('?');
    request.path = target.substr(0, mark);
    if (mark != std::string::npos) request.query = target.substr(mark + 1);
    request.body = req.body();
    if (websocket::is_upgrade(req) && request.path == "/echo") {
      server.transcript().write({{"recv", {{"method", request.method}, {"path", request.path}, {"upgrade", true}}}});
      echo_websocket(std::move(socket), req, server);
      return;
    }
    if (websocket::is_upgrade(req)) {
      server.transcript().write({{"recv",
                                  {{"method", request.method},
                                   {"path", request.path},
                                   {"upgrade", true},
                                   {"host", std::string(req[http::field::host])}}}});
      beast::error_code peer_ec;
      const std::string peer_ip = socket.remote_endpoint(peer_ec).address().to_string();
      const auto leftover = buffer.data();
      const std::string extra(static_cast<const char *>(leftover.data()), leftover.size());
      serve_lobby(lobby, socket.release(), peer_ip, header_map(req), extra);
      return;
    }
    server.transcript().write(
        {{"recv",
          {{"method", request.method}, {"path", request.path}, {"query", request.query}, {"body", request.body}}}});
    const Answer a = server.answer(request);
    if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    if (a.raw) {
      server.transcript().write({{"sent", {{"path", request.path}, {"raw", a.raw_bytes}}}});
      asio::write(socket, asio::buffer(a.raw_bytes), ec);
      break;
    }
    server.transcript().write({{"sent", {{"path", request.path}, {"status", a.status}, {"body", a.body}}}});
    http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
    res.set(http::field::server, "lobby_standin");
    res.set(http::field::content_type, a.content_type);
    res.keep_alive(req.keep_alive());
    res.body() = a.body;
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void queue_configured_answers(Server &server, const nlohmann::json &config) {
  if (!config.contains("answers")) return;
  for (const auto &row : config["answers"]) {
    Answer a;
    a.status = row.value("status", 200);
    a.body = row.value("body", std::string());
    if (row.contains("raw")) {
      a.raw = true;
      a.raw_bytes = row["raw"].get<std::string>();
    }
    a.delay_ms = row.value("delay_ms", 0);
    server.queue_answer(row.at("path").get<std::string>(), a, row.value("times", 1));
  }
}

void serve_control(tcp::socket socket, Lobby &lobby) {
  beast::error_code ec;
  asio::streambuf in;
  for (;;) {
    asio::read_until(socket, in, '\n', ec);
    if (ec) break;
    std::istream lines(&in);
    std::string line;
    std::getline(lines, line);
    const std::string answer = lobby_control(lobby, line) + "\n";
    asio::write(socket, asio::buffer(answer), ec);
    if (ec) break;
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: lobby_standin [--bind ADDR] [--port N] [--transcript FILE] [--config FILE] [--offer-ms N] "
               "[--cooldown-ms N]\n");
  return 2;
}

}  // namespace
}  // namespace lobby_standin

int main(int argc, char **argv) {
  using namespace lobby_standin;
  std::string bind = "127.0.0.1";
  std::string transcript_path;
  std::string config_path;
  unsigned long port = 0;
  long offer_ms = 0, cooldown_ms = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char *value = argv[++i];
    if (arg == "--bind") bind = value;
    else if (arg == "--port") port = std::strtoul(value, nullptr, 10);
    else if (arg == "--transcript") transcript_path = value;
    else if (arg == "--config") config_path = value;
    else if (arg == "--offer-ms") offer_ms = std::strtol(value, nullptr, 10);
    else if (arg == "--cooldown-ms") cooldown_ms = std::strtol(value, nullptr, 10);
    else return usage();
  }
  if (port > 65535 || offer_ms < 0 || offer_ms > 600000 || cooldown_ms > 600000) return usage();
  nlohmann::json config = nlohmann::json::object();
  if (!config_path.empty()) {
    std::ifstream in(config_path);
    config = nlohmann::json::parse(in, nullptr, false);
    if (config.is_discarded() || !config.is_object()) {
      std::fprintf(stderr, "lobby_standin: %s is not a JSON object\n", config_path.c_str());
      return 2;
    }
  }
  if (offer_ms > 0) config["offer_ms"] = offer_ms;
  if (cooldown_ms >= 0) config["cooldown_ms"] = cooldown_ms;
  Transcript transcript;
  if (!transcript_path.empty() && !transcript.open(transcript_path)) {
    std::fprintf(stderr, "lobby_standin: cannot open %s\n", transcript_path.c_str());
    return 2;
  }
  try {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address(bind), static_cast<unsigned short>(port)));
    const unsigned short bound = acceptor.local_endpoint().port();
    Server server(transcript);
    server.origin = bind + ":" + std::to_string(bound);
    register_account_api(server, config);
    queue_configured_answers(server, config);
    const std::string words = config.value("chat_words", std::string(KELVANTOR_STANDIN_CHAT_WORDS));
    if (tnet_chat_filter_use_file_for_test(words.c_str()) <= 0) {
      std::fprintf(stderr, "lobby_standin: no chat words in %s\n", words.c_str());
      return 2;
    }
    std::shared_ptr<Lobby> lobby = make_lobby(server, config, bind);
    tcp::acceptor control(io, tcp::endpoint(asio::ip::make_address(bind), 0));
    std::thread([&control, &io, lobby] {
      for (;;) {
        tcp::socket socket(io);
        beast::error_code ec;
        control.accept(socket, ec);
        if (ec) continue;
        std::thread(serve_control, std::move(socket), std::ref(*lobby)).detach();
      }
    }).detach();
    std::fprintf(stderr, "lobby_standin: listening on %s port %u\n", bind.c_str(), bound);
    std::fprintf(stderr, "lobby_standin: control on port %u\n", control.local_endpoint().port());
    std::fflush(stderr);
    for (;;) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      if (ec) continue;
      std::thread(serve_connection, std::move(socket), std::ref(server), std::ref(*lobby)).detach();
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "lobby_standin: %s\n", e.what());
    return 1;
  }
}
