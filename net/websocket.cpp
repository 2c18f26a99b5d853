#include "net/websocket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hash.h"
#include "core/text.h"

namespace {

enum : uint8_t {
  kWsOpContinuation = 0x0,
  kWsOpText = 0x1,
  kWsOpClose = 0x8,
  kWsOpPing = 0x9,
};

// XORs `n` bytes with the key, key byte (index mod 4); eight bytes at a time
// where it can.
void ws_apply_mask(uint8_t* p, size_t n, const uint8_t key[4]) {
  uint8_t wide[8];
  for (int i = 0; i < 8; ++i) wide[i] = key[i & 3];
  uint64_t k64;
  std::memcpy(&k64, wide, 8);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= k64;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] ^= key[i & 3];
}

// Sends every byte, waiting out a full send buffer of a non-blocking socket.
bool ws_send_all(tnet_socket s, const uint8_t* p, size_t n) {
  while (n > 0) {
    int would_block = 0;
    const int sent = tnet_os_stream_send(s, p, n, &would_block);
    if (sent > 0) {
      p += sent;
      n -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && would_block && tnet_os_stream_wait(s, 1) > 0) continue;
    return false;
  }
  return true;
}

// What a read of part of a frame came to.
enum class WsRead { ok, nothing_waiting, closed, failed };

// Reads exactly `n` bytes, waiting for the rest once part of the frame is
// in. With `may_find_nothing`, a non-blocking socket with nothing waiting
// answers nothing_waiting before any byte is taken.
WsRead ws_read_exact(tnet_socket s, uint8_t* p, size_t n, bool may_find_nothing) {
  size_t got = 0;
  while (got < n) {
    int would_block = 0;
    const int r = tnet_os_stream_recv(s, p + got, n - got, &would_block);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) return WsRead::closed;
    if (!would_block) return WsRead::failed;
    if (got == 0 && may_find_nothing) return WsRead::nothing_waiting;
    if (tnet_os_stream_wait(s, 0) < 0) return WsRead::failed;
  }
  return WsRead::ok;
}

// Reads and drops `n` bytes (a skipped frame's payload).
bool ws_skip(tnet_socket s, size_t n) {
  uint8_t scratch[128];
  while (n > 0) {
    const size_t take = n < sizeof scratch ? n : sizeof scratch;
    if (ws_read_exact(s, scratch, take, false) != WsRead::ok) return false;
    n -= take;
  }
  return true;
}

}  // namespace

extern "C" {

int tnet_ws_write_text(tnet_socket s, const char* text, int mask) {
  if (!text) return -1;
  const size_t len = strnlen(text, size_t(TNET_WS_TEXT_MAX) + 1);
  if (len > TNET_WS_TEXT_MAX) return -1;
  uint8_t header[8];
  size_t head = 0;
  header[head++] = 0x80 | kWsOpText;
  const uint8_t mask_bit = mask ? 0x80 : 0x00;
  if (len <= 125) {
    header[head++] = static_cast<uint8_t>(mask_bit | len);
  } else {
    header[head++] = static_cast<uint8_t>(mask_bit | 126);
    header[head++] = static_cast<uint8_t>(len >> 8);
    header[head++] = static_cast<uint8_t>(len);
  }
  uint8_t key[4] = {};
  if (mask) {
    if (tnet_os_random_bytes(key, sizeof key) != 0) return -1;
    std::memcpy(header + head, key, 4);
    head += 4;
  }
  // Header and payload leave as one buffer: one send for a frame that fits.
  uint8_t* frame = static_cast<uint8_t*>(std::malloc(head + len));
  if (!frame) return -1;
  std::memcpy(frame, header, head);
  std::memcpy(frame + head, text, len);
  if (mask) ws_apply_mask(frame + head, len, key);
  const bool sent = ws_send_all(s, frame, head + len);
  std::free(frame);
  return sent ? 0 : -1;
}

int tnet_ws_read_text(tnet_socket s, char* buf, size_t cap, int* closed) {
  if (closed) *closed = 0;
  if (!buf || cap == 0) return -1;
  auto fail = [&](WsRead r) {
    if (r == WsRead::closed && closed) *closed = 1;
    return -1;
  };
  uint8_t head[2];
  const WsRead first = ws_read_exact(s, head, 2, true);
  if (first == WsRead::nothing_waiting) return 0;
  if (first != WsRead::ok) return fail(first);

  const uint8_t op = head[0] & 0x0F;
  const bool masked = (head[1] & 0x80) != 0;
  uint64_t len = head[1] & 0x7F;
  if (op == kWsOpClose) {
    if (closed) *closed = 1;
    return -1;
  }
  if (op == kWsOpPing) {
    // A control frame carries at most 125 bytes; its payload is read and
    // dropped so the next frame starts where the reader stands.
    if (len > 125) return -1;
    const size_t skip = size_t(len) + (masked ? 4 : 0);
    return ws_skip(s, skip) ? 0 : -1;
  }
  if (op != kWsOpText) return -1;  // continuation, binary, pong, unknown

  if (len == 127) return -1;
  if (len == 126) {
    uint8_t ext[2];
    const WsRead r = ws_read_exact(s, ext, 2, false);
    if (r != WsRead::ok) return fail(r);
    len = (uint64_t(ext[0]) << 8) | ext[1];
  }
  uint8_t key[4] = {};
  if (masked) {
    const WsRead r = ws_read_exact(s, key, 4, false);
    if (r != WsRead::ok) return fail(r);
  }
  if (len >= cap) return -1;
  uint8_t* payload = reinterpret_cast<uint8_t*>(buf);
  const WsRead r = ws_read_exact(s, payload, size_t(len), false);
  if (r != WsRead::ok) return fail(r);
  if (masked) ws_apply_mask(payload, size_t(len), key);
  buf[len] = '\0';
  return static_cast<int>(len);
}

int tnet_ws_accept_key(const char* client_key, char* out) {
  if (!client_key || !out) return -1;
  char joined[128];
  const int n = std::snprintf(joined, sizeof joined, "%s258EAFA5-E914-47DA-95CA-C5AB0DC85B11", client_key);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof joined) return -1;
  uint8_t digest[20];
  psx_sha1_compute(joined, static_cast<uint64_t>(n), digest);
  std::string key;
  text_base64_append(key, digest, sizeof digest);
  std::memcpy(out, key.c_str(), TNET_WS_ACCEPT_KEY_SIZE);  // 28 characters and the NUL
  return 0;
}

void tnet_sha1(const void* data, size_t len, uint8_t digest[20]) { psx_sha1_compute(data, len, digest); }

}  // extern "C"
