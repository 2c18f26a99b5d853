// Disc digests and the input-route identity inputs.
//
// A disc digest is kind 2 (a single image file: its SHA-256) or kind 1 (a
// cue sheet: the SHA-256 over the sheet's own digest in hex followed, per
// BINARY track, by "\n" and the track file's digest in hex). File digests
// come from the full hasher (1 MiB pieces, a process-wide cancel flag checked
// before each) or from the cache-backed hasher, which remembers digests in a
// tab-separated file ("disc_digests.tsv") keyed by size, modification time, a
// spot digest of the first and last 64 KiB, and the path.
//
// The input-route holder keeps the product's disc serial, disc path and BIOS
// name, two cached disc digests (full and cache-backed) and the disc roster
// that console events of a route count into.
#pragma once

#include <cstddef>
#include <cstdint>

struct InputRouteInfo;

enum : uint32_t { DISC_DIGEST_CUE = 1, DISC_DIGEST_FILE = 2 };

int sha256_file(const char *path, uint8_t out[32]);
int disc_digest_full_sha256(const char *path, uint8_t out[32]);
int disc_digest_cache_sha256(const char *path, uint8_t out[32]);
void disc_digest_cache_set_path(const char *path);
const char *disc_digest_cache_path();
int disc_digest_cache_cancel(int flag);
// 1 MiB pieces the full hasher has read in this process (diagnostics).
uint64_t disc_digest_pieces_read();
// The disc digest of any path; null on success, else a text.
const char *disc_digest_path(const char *path, uint32_t *kind, uint8_t digest[32], int use_cache);
// True when `text` starts with `word` (upper case), each text character
// compared upper-cased.
bool word_ci(const char *text, const char *word);
// Lower-case hex of `n` bytes into `out` (2n + 1 bytes).
void digest_hex(const uint8_t *bytes, size_t n, char *out);

// --- The input-route holder ---
void input_route_session_set_product(const char *disc_serial, const char *disc_path, const char *bios_path);
const char *input_route_session_set_disc(const char *disc_serial, const char *disc_path);
int input_route_session_set_disc_roster(const char *const *paths, int count);
int input_route_session_prefetch_disc_digest();
int input_route_session_asset_digest(const char *path, uint32_t *kind, uint8_t digest[32]);
int input_route_session_identity(InputRouteInfo *out, int hle, int boot_skip, char *error, size_t size);

// Holder queries for the session.
const char *input_route_identity_serial();
const char *input_route_identity_bios_name();
// The full digest of the product's disc (computed once, no file cache).
const char *input_route_identity_full_digest(uint32_t *kind, uint8_t digest[32]);
int input_route_roster_count();
const char *input_route_roster_path(int disc);  // 1-based; null outside the roster
// "lle", "hle-boot", "hle-calls" or "hle".
const char *input_route_boot_mode_text(int hle, int boot_skip);

// --- The replay identity holder (same inputs, its own cached digest, the
// cache-backed hasher). Callers hold the host's identity lock.
void replay_identity_set_product(const char *disc_serial, const char *disc_path, const char *bios_path);
const char *replay_identity_set_disc(const char *disc_serial, const char *disc_path);
// The holder's disc digest, cached after the first success; null or a text.
const char *replay_disc_digest(uint32_t *kind, uint8_t digest[32]);
int replay_identity_prefetch_disc_digest();
// Identity present, build pin, serial, BIOS name, boot mode and disc digest;
// the other fields stay as the caller left them.
int replay_identity_identity(InputRouteInfo *out, int hle, int boot_skip, char *error, size_t size);
const char *replay_identity_serial();
// The 40-hex-digit source revision of this build (40 zeros when unknown).
const char *replay_identity_build_pin();
