// The debug server's transport: the loopback listening socket, the I/O
// thread that reads one request line per connection, the hand-over of a
// request to the emulation thread (debug_server_poll) and of its reply back,
// and the reply builder the commands append to.
#pragma once

#include <cstdint>
#include <string>

#include "debug/server_request.h"

extern "C" {

// Starts the server on `port` when it is above 0, else on the configured
// port (4370 unless changed). Does nothing while the server listens.
void debug_server_init(int port);
// Services at most one pending request on the calling (emulation) thread.
void debug_server_poll(void);
// Appends one reply line (and its newline) to the current command's reply;
// nothing outside a command.
void debug_server_send_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void debug_server_send_line(const char *text);
// Stops the I/O thread and closes the socket.
void debug_server_shutdown(void);
void debug_server_get_status(int *listening, int *port, int *error);
int debug_server_is_connected(void);
// Milliseconds spent inside reply sends (which never wait for a client).
uint64_t debug_server_get_tcp_stall_ms(void);
// Connections the server closed before their exchange was finished: idle
// past the limit, replaced at the connection bound, refused busy at the bound,
// or a client that stopped reading its reply.
uint64_t debug_server_get_tcp_drops(void);

}  // extern "C"

// Starts the server on exactly `port` (0 asks the system for a free port,
// which the LISTENING line and debug_server_get_status then name). Does
// nothing while the server listens.
void debug_server_init_on(int port);
// Appends `{"id":<id>,"ok":true}`.
void send_ok(int32_t id);
// Appends `{"id":<id>,"ok":false,"error":"<text>"}` with the text escaped.
void send_error(int32_t id, const char *text);
// Appends `text` as a reply line unchanged (no formatting).
void debug_server_send_text(const char *text, size_t len);
// Runs one parsed request now, on the calling (emulation) thread, and
// answers its reply text; nothing while a command runs. Test and benchmark
// support: no reply of a served request may be waiting for the I/O thread.
std::string debug_server_run_request(const DebugRequest &req);
// True while a command handler runs.
bool debug_server_in_command();

// The `quit` command: once the current reply has been delivered (or could
// not be within the send limits), the poll runs the quit action on the
// emulation thread. The default action records the exit origin "tcp_quit",
// shuts the server down and exits with status 0; start-up installs the
// session's own exit path.
void debug_server_quit_after_reply();
using DebugQuitAction = void (*)();
DebugQuitAction debug_server_set_quit_action(DebugQuitAction action);

// Pieces the transport calls that live with the commands:
// the environment steps of start-up (before the socket),
void debug_server_start_env();
// the rings and slots set up once the socket listens,
void debug_server_start_rings();
// and the dispatch of one request on the emulation thread.
void debug_server_dispatch(const DebugRequest &req);

// Test support: the time a request may wait for the emulation thread before
// the busy reply (30,000 ms) and the time a connection may stay idle (10,000
// ms): sending nothing before its whole request line, or reading nothing of
// its reply.
void debug_server_set_wait_limits_for_tests(uint32_t busy_ms, uint32_t idle_ms);
