// The stand-in's lobby protocol at "/lobby" (lobby.cpp): the WebSocket
// upgrade and frames of its own (so a test can make it answer what no
// library would), the rooms and their messages, and the control commands a
// test sends to the control port.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "standin.h"

namespace lobby_standin {

class Lobby;

// `bind_ip` is the address the server listens on; the server relay's UDP
// forwarders bind there too.
std::shared_ptr<Lobby> make_lobby(Server &server, const nlohmann::json &config, const std::string &bind_ip);

// Serves one upgraded lobby connection on the socket `fd` until it closes.
// `headers` holds the request's header fields by lower-case name; `leftover`
// the bytes the HTTP reader took past the request. The descriptor is closed
// on return.
void serve_lobby(Lobby &lobby, int fd, const std::string &peer_ip, const std::map<std::string, std::string> &headers,
                 const std::string &leftover);

// One control command (a JSON object text) and its answer (one JSON object
// text, no line end).
std::string lobby_control(Lobby &lobby, const std::string &line);

}  // namespace lobby_standin
