// The lobby's background connect: one joinable worker thread resolves the
// server (IPv4 only), connects with a 3 s limit per address and sends the
// WebSocket upgrade request with a fresh key from the kernel's random
// source. The owner thread starts it, polls for its result and collects it;
// every word the two threads share is atomic and the done flag is written
// last. Results of a superseded generation or a cancelled run are closed
// here and never reach the caller.
#pragma once

#include <cstddef>

enum {
  LOBBY_WS_KEY_TEXT = 25,  // 24 Base64 characters and a NUL
};

// What a collected worker handed over: a connected blocking socket with
// its upgrade request sent, and the key that request carried.
struct LobbyConnectResult {
  int fd;
  int rc;  // 0 connected; -1 cancelled or superseded, -2 unresolved, -3 unreachable, -4 send failed
  char key[LOBBY_WS_KEY_TEXT];
};

// Starts a worker for host, port and path (copied before the thread
// starts; an earlier worker is retired first): a new generation (never 0), the connecting flag set. 0 when the
// thread runs; -3 when it could not be created (the flag is cleared).
int lobby_connect_worker_start(const char *host, int port, const char *path);
// Collects a finished worker. 1 with `out` filled when it connected for the
// current generation (the caller owns out->fd); 0 when nothing finished or
// the result was a failure or stale (its socket, if any, is closed).
int lobby_finish_connect_worker(LobbyConnectResult *out);
// A connect runs: started and not yet collected.
int lobby_connect_worker_connecting();
// A connect is in progress, the thread exists or its result waits.
int lobby_connect_worker_busy();
// Supersedes the running worker without waiting for it: cancel set, a new
// generation, the connecting flag cleared; a finished one is collected (and
// its socket closed). A worker still running is collected later.
void lobby_connect_worker_cancel();
// Before a new connect: an existing worker is cancelled, joined and
// collected (its socket closed).
void lobby_connect_worker_retire();
// The generation of the latest start (tests).
unsigned lobby_connect_worker_generation();
