// The texts of a netplay start that failed: the sentence shown to the player
// and the variant written into the launcher's report, which hides the
// addresses.
#pragma once

#include <cstddef>

extern "C" {

// `code` is the start's answer; `has_netplay` 0 for a build without the
// netplay session; `stage` which step failed (1 binding the UDP port, 2 a bad
// listen address, 3 opening the socket, 4 a bad peer address, other: none);
// `error` and `error_text` the system error. Writes at most `size` bytes.
void netplay_start_failure_text(int code, int has_netplay, const char *bind, const char *peer, int stage, int error,
                                const char *error_text, char *out, size_t size);
void netplay_start_failure_report_text(int code, int has_netplay, const char *bind, const char *peer, int stage,
                                       int error, const char *error_text, char *out, size_t size);

// Whether a seat whose device is of `kind` (0 pad, 1 PS1 Mouse, 2 neGcon,
// 3 GunCon, other) is refused for a match, with the sentence for `port`.
int netplay_seat_refusal(int kind, int port, char *text, size_t size);

}  // extern "C"
