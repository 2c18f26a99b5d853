// A minimal non-blocking HTTP/1.1 client for one request at a time, used for
// the UPnP device description and SOAP calls of router port opening (the
// router is on the local network; only "http://" URLs are spoken). After
// http_begin (which may wait for name resolution) nothing blocks: connect,
// send and receive are checked with a zero wait on every pump. Responses
// stop at 65,535 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  TNET_HTTP_IDLE = 0,
  TNET_HTTP_CONNECTING = 1,
  TNET_HTTP_SENDING = 2,
  TNET_HTTP_RECEIVING = 3,
  TNET_HTTP_DONE = 4,
  TNET_HTTP_FAILED = 5,
  TNET_HTTP_RESPONSE_MAX = 65535,
};

// One request's state; owned by the caller, zeroed before first use (the
// socket field then reads 0: http_reset and http_begin treat a record
// whose state is idle and buffers null as fresh), released by http_free.
struct tnet_http_client {
  int32_t state;
  int32_t sock;  // -1 when closed
  char* request;
  size_t request_len;
  size_t request_sent;
  char* response;  // 64 KiB, allocated on first use and kept
  size_t response_len;
  size_t content_length;  // 0 when unknown
  size_t body_offset;     // 0 until the end of the headers was seen
  int64_t deadline_ms;
  int32_t status;
  int32_t opened;  // sock holds a descriptor of ours
};

// Starts GET (`soap_action` null) or POST of `body` to `url`: 0 started, -1
// when the URL is not "http://", its host does not resolve, memory is short
// or the connection cannot be started.
int http_begin(tnet_http_client* c, const char* url, const char* soap_action, const char* body, int timeout_ms);
// One non-blocking step; the state after it.
int http_pump(tnet_http_client* c);
// Closes the socket, frees the request, back to idle (the response buffer stays).
void http_reset(tnet_http_client* c);
// http_reset and the response buffer freed.
void http_free(tnet_http_client* c);
// Finds the end of the headers and the content length (once).
void http_scan_headers(tnet_http_client* c);
// 1 when `url` begins "http://" with a host and a non-zero port (default 80):
// host (128 bytes), port, path (512 bytes, "/" when none).
int url_parts(const char* url, char* host, uint16_t* port, char* path);
// 1 with this machine's IPv4 address toward `host` (48-byte out).
int local_ip_toward(const char* host, char* out);
void sock_close(int32_t* s);
int sock_err_would_block(void);
// The body of a finished response and its length (null, 0 before it).
const char* http_body(const tnet_http_client* c, size_t* len);
