// The account sign-in's inner pieces (net/account.h is its interface): the
// readers of outside text (lobby URL, HTTP answers, JSON members, the secret
// file's line), the request-body escaping, and the seams the tests and fuzz
// targets use. Each reader bounds every length by its output's capacity and
// writes nothing it refuses.
#pragma once

#include <cstddef>
#include <string>

// Host and port of the account API from a lobby URL: a leading "ws://" or
// "wss://" is dropped, the text up to the first "/" (at most host_cap - 1
// characters) is the host unless it ends in ":digits" with no "]" after that
// colon, whose number is the port. 8765 when the URL names none; 0 when the
// port is not a number of 1..65535 (no request is then made). `tls` is 1 for
// "wss://". A null or empty URL gives an empty host.
void account_parse_endpoint(const char *url, char *host, size_t host_cap, int *port, int *tls);

// One HTTP answer of `len` bytes: the status (the number after the first 9
// characters; 0 when there is none) and its body (after the first blank line,
// empty without one) copied into `body` up to `body_cap` - 1 bytes and a NUL.
// -4 for fewer than 12 bytes, with `body` emptied.
int account_read_answer(const char *raw, size_t len, char *body, size_t body_cap);

// The string member `key` of the JSON object `text` into `out` (capacity
// `size`): 1 when it is a non-empty string, else 0 with `out` empty. With
// `whole` set a value of size or more bytes counts as missing (a cut token or
// secret is worth nothing); otherwise it is cut to size - 1 bytes at a UTF-8
// code-point boundary.
int account_json_str(const char *text, const char *key, char *out, size_t size, bool whole);

// A value for a request body: '"' and '\' escaped, bytes below 0x20 dropped,
// at most `max_len` characters (an escape pair is never split).
std::string account_json_escape(const char *value, size_t max_len);

// The secret file's content: the first line (at most 167 bytes read, cut at
// the first CR or LF) split at the first space into player id and secret.
// 1 when both are non-empty, fit (63 and 95 characters) and hold no control
// characters; else 0 and both outputs empty.
int account_parse_secret(const char *data, size_t len, char *player_id, size_t id_cap, char *secret, size_t secret_cap);

// The "error" member of an answer body for a log line: printable ASCII only,
// at most 63 characters, empty when there is none.
std::string account_error_text(const char *body);

// Seams of the tests.
// Every wait of the account code (poll spacing, resume back-off, the waits of
// login_begin and set_handle) goes through this; null restores real sleeping.
typedef void (*tnet_account_wait_fn)(int ms);
void tnet_account_set_wait_fn(tnet_account_wait_fn fn);
// The endpoint the last tnet_account_init derived.
std::string tnet_account_host();
int tnet_account_port();
// Returns the record to its state at process start (the saved sign-in is
// loaded again by the next tnet_account_init). Waits for a running job.
void tnet_account_reset();
// 1 while a job runs.
int tnet_account_busy();

// Opens `url` in the player's browser through "xdg-open" found on PATH
// (started detached by argument vector; its exit status comes back through a
// pipe): 1 when it started and did not fail within 2 s, else 0 after a line
// on standard error. Anything but an http:// or https:// URL is refused.
int tnet_open_url(const char *url);
