// WebSocket text frames (RFC 6455) on a connected stream socket: writing one
// text frame (masked, as a client must), reading one text frame, and the
// handshake's accept key with the SHA-1 it needs.
//
// Frames written: byte 0 is 0x81 (FIN, text); byte 1 holds the mask bit and
// a length of 0..125, or 126 with a 16-bit big-endian length behind it; then
// the 4-byte masking key when masked; then the payload. Texts are at most
// 65,535 bytes: the 64-bit length form is never written and never accepted.
//
// No shared state: each call works on the socket and buffers it is given;
// the caller serialises writes to one connection. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/os.h"

extern "C" {

enum {
  TNET_WS_TEXT_MAX = 65535,     // longest text a frame carries
  TNET_WS_ACCEPT_KEY_SIZE = 29  // 28 Base64 characters and a NUL
};

// Sends `text` (up to its NUL, which is not sent) as one text frame, masked
// with a fresh key from the kernel's random source when `mask` is not 0. On a
// non-blocking socket a full send buffer is waited out. 0 when the whole
// frame was sent; -1 for a null text, a text over 65,535 bytes (nothing is
// sent), an allocation or random-source failure, or a send failure. A failure
// after part of the frame left leaves the connection unusable.
int tnet_ws_write_text(tnet_socket s, const char* text, int mask);

// Reads one frame. The payload length (0 or more) with the text
// NUL-terminated in `buf`; 0 also when no byte is waiting on a non-blocking
// socket or a ping was read and skipped (its payload is consumed; no pong is
// sent); -1 on failure: a close frame, a binary, continuation, pong or
// unknown opcode, a 64-bit length, a payload of `cap` bytes or more (room
// must stay for the NUL), a null or empty buffer, a read error. Once a
// frame's first byte has arrived the rest of it is waited for. `closed`
// (may be null) is cleared first and set to 1 when the peer closed the
// connection or sent a close frame.
int tnet_ws_read_text(tnet_socket s, char* buf, size_t cap, int* closed);

// The handshake answer for the client's key: SHA-1 of the key and RFC 6455's
// GUID, in Base64, into `out` (at least 29 bytes). 0 on success; -1 for null
// arguments or a key so long that key and GUID reach 128 bytes.
int tnet_ws_accept_key(const char* client_key, char* out);

// One-shot SHA-1 (core/hash.h's) under the library's name.
void tnet_sha1(const void* data, size_t len, uint8_t digest[20]);

}  // extern "C"
