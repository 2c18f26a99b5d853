// The sockets layer: every call of the network library into the operating
// system goes through these free functions. IPv4 UDP sockets and their
// options, datagram receive and send, the clocks, sleeping, waiting for
// readability, the last error code, random bytes, endpoint texts (host,
// colon, port) and their resolution; beside them the ranked list of this
// machine's IPv4 interface addresses, the free UDP port search and the port
// rewrite of an endpoint text.
//
// Results: 0 or a non-negative count on success, -1 on failure, unless a
// function says otherwise. Nothing here logs; the only state is the clock
// hook below (tests replace the monotonic clock), everything else may be
// called from any thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// A socket handle: any negative value is invalid; -1 is what a closed or
// failed handle holds.
typedef int32_t tnet_socket;

enum {
  TNET_IPV4_NAME_MAX = 128,  // interface name field, NUL included
  TNET_IPV4_ADDR_TEXT = 16,  // "255.255.255.255" and its NUL
};

// One interface address handed to the normaliser: the address in host byte
// order and the interface name (NUL-terminated; at most 127 characters).
struct tnet_ipv4_candidate {
  uint32_t addr;
  char name[TNET_IPV4_NAME_MAX];
};

// One row for callers: dotted-decimal address and interface name.
struct tnet_ipv4_row {
  char addr[TNET_IPV4_ADDR_TEXT];
  char name[TNET_IPV4_NAME_MAX];
};

// A candidate during ranking: default_route is 0 or 1; pref_class 0 private
// (10/8, 172.16/12, 192.168/16), 1 shared space (100.64/10), 2 public,
// 3 link-local (169.254/16), 4 loopback (127/8).
struct tnet_ranked_candidate {
  tnet_ipv4_candidate cand;
  int default_route;
  int pref_class;
};

// POSIX needs no start-up; the hook for platforms that do.
void tnet_os_startup(void);
// 1 when the handle is not negative, else 0.
int tnet_os_socket_valid(tnet_socket s);
// A new IPv4 UDP socket (close-on-exec), or -1.
tnet_socket tnet_os_socket_create_dgram(void);
// Null: nothing. A valid handle is closed and set to -1; an invalid one is
// left alone.
void tnet_os_socket_destroy(tnet_socket* s);
// Socket options; each returns the system's result (0 or -1).
int tnet_os_setsockopt_reuseaddr(tnet_socket s, int value);
int tnet_os_setsockopt_broadcast(tnet_socket s, int flag);
int tnet_os_setsockopt_recvbuf(tnet_socket s, int bytes);
int tnet_os_bind(tnet_socket s, const struct sockaddr_in* addr);
// Adds non-blocking mode to the descriptor flags; -1 when reading or
// writing the flags fails.
int tnet_os_set_nonblocking(tnet_socket s);
// Receives one datagram: its length, or -1. `from` (may be null) gets the
// sender. `would_block` (may be null) is cleared first and set to 1 when the
// failure is "no datagram waiting on a non-blocking socket".
int tnet_os_recvfrom(tnet_socket s, void* buf, size_t cap, struct sockaddr_in* from,
                     int* would_block);

// Up to `count` datagrams in one system call: datagram k lands in
// bufs + k * stride (at most `stride` bytes; a longer one is cut, as
// tnet_os_recvfrom cuts it), its length in lens[k] and its source in
// from[k]. Returns how many arrived (at least 1), or -1 with the
// would-block flag as tnet_os_recvfrom sets it.
int tnet_os_recv_batch(tnet_socket s, uint8_t* bufs, size_t stride, int* lens, struct sockaddr_in* from,
                       int count, int* would_block);
// Bytes sent, or -1.
int tnet_os_sendto(tnet_socket s, const void* data, size_t len, const struct sockaddr_in* to);

// Stream sockets (TCP, socketpair). A send never raises SIGPIPE on a
// connection the peer closed: it fails with EPIPE instead. Both repeat a
// call interrupted by a signal. `would_block` (may be null) is cleared first
// and set to 1 when the failure is "would block on a non-blocking socket".
// Bytes sent (at least 1 for a non-empty `len`), or -1.
int tnet_os_stream_send(tnet_socket s, const void* data, size_t len, int* would_block);
// Bytes received; 0 when the peer closed the connection (or `cap` is 0);
// -1 on failure.
int tnet_os_stream_recv(tnet_socket s, void* buf, size_t cap, int* would_block);
// Waits without a time limit until the socket is readable (`for_write` 0)
// or writable (1), or reports an error or hang-up: 1 then, -1 for a
// negative handle or a failed wait.
int tnet_os_stream_wait(tnet_socket s, int for_write);

// Wall-clock milliseconds since 1970; 0 when the clock cannot be read.
int64_t tnet_os_wall_ms(void);
// The library's monotonic milliseconds; every time-out of the library is
// measured with it. Reads the hook set by tnet_os_set_clock when one is set,
// else the system's monotonic clock (0 when that cannot be read).
int64_t tnet_os_monotonic_ms(void);
// Replaces the monotonic clock: `fn(user)` answers every later
// tnet_os_monotonic_ms. A null `fn` restores the system clock. Meant for
// tests, which set it before starting the objects that read it and restore
// it after they are gone; the hook itself is read and written atomically.
typedef int64_t (*tnet_os_clock_fn)(void* user);
void tnet_os_set_clock(tnet_os_clock_fn fn, void* user);
// Sleeps `us` microseconds; 0 returns at once.
void tnet_os_sleep_micros(uint64_t us);
// -1 for a negative handle or a failed wait; 1 when the socket is readable
// (or reports an error or hang-up) within `timeout_ms` (0 or less: no wait),
// 0 when the time ran out.
int tnet_os_poll_recv(tnet_socket s, int timeout_ms);
// The calling thread's last system error number.
int tnet_os_last_error(void);
// Fills `buf` with `len` bytes of the kernel's random source (getrandom).
// 0 for a length of 0; -1 for a null buffer with a non-zero length and for
// any failure (the buffer then counts as unfilled).
int tnet_os_random_bytes(void* buf, size_t len);

// Splits "host:port" at the last colon. `host` (capacity `host_cap`; both
// may be absent / 0) gets the host part, "0.0.0.0" when it is empty; the
// port must be decimal digits to the end and below 65536 (0 is accepted).
int tnet_os_parse_hostport(const char* text, char* host, size_t host_cap, uint16_t* port);
// Fills `out` with family IPv4, `port` and the host's address: missing,
// empty or "0.0.0.0" is the any-address, a dotted address is converted, any
// other name goes to the system resolver (IPv4, UDP; may block).
int tnet_os_resolve_sockaddr(const char* host, uint16_t port, struct sockaddr_in* out);

// This machine's IPv4 addresses of interfaces that are up, ranked (the
// address used toward the outside first, then private, shared, public,
// link-local, loopback; lower address first), one row per distinct address.
// Returns the number of distinct addresses, which may exceed `cap` (only
// `cap` rows are written), or -1.
int tnet_ipv4_enumerate(struct tnet_ipv4_row* rows, size_t cap);
// The filter, ranking and de-duplication of tnet_ipv4_enumerate on given
// candidates; `default_route` is the outward address in host order (0 for
// none). Returns the distinct count (may exceed `cap`), or -1.
int tnet_ipv4_normalize_candidates(const struct tnet_ipv4_candidate* cands, size_t count,
                                   uint32_t default_route, struct tnet_ipv4_row* rows, size_t cap);
// The ranking order: default route first, then lower class, then lower
// address, then interface name (strcmp). <0, 0 or >0.
int ranked_candidate_compare(const struct tnet_ranked_candidate* a,
                             const struct tnet_ranked_candidate* b);

// 1 when a fresh UDP socket binds `port` on all addresses (the probe is
// closed at once; no address reuse), else 0 (also for ports outside 1..65535).
int tnet_udp_port_available(int port);
// The first port from `first` up that tnet_udp_port_available accepts, or
// -1. `first` outside 1..65535 becomes 7777; `tries` of 0 or less becomes 32;
// the search stops after `tries` ports or at 65535.
int tnet_udp_find_free_port(int first, int tries);
// The same search with the bind test given: `probe(port, user)` answers 1
// for a free port. The launcher and the tests share the search through it.
typedef int (*tnet_udp_port_probe)(int port, void* user);
int tnet_udp_find_free_port_with(int first, int tries, tnet_udp_port_probe probe, void* user);
// Rewrites the port of the endpoint text in `text` (capacity `cap`, at
// least 4) to `port` (1..65535): "host:port", with "0.0.0.0" for an empty
// host. 0 when the result fitted; -1 otherwise (untouched on bad arguments,
// truncated when it did not fit).
int tnet_endpoint_set_port(char* text, size_t cap, int port);

}  // extern "C"
