// State identity digests: what proves that a captured state is resumed by
// the same executable, input route and behaviour-changing configuration.
// Digests are 64 lower-case hex digits in a buffer of at least 65 bytes; an
// empty string (and false) means none was produced. Emulation thread only;
// the executable, route and content-binding caches are unguarded.
#pragma once

#include <cstddef>

extern "C" {

bool source_stateio_file_sha256(const char *path, char out[65]);
// The running executable (/proc/self/exe), hashed once per process.
bool source_stateio_exe_sha256(char out[65]);
// The file PSX_INPUT_ROUTE_FILE names, hashed once per process.
bool source_stateio_route_sha256(char out[65]);
// "content:<sha256 hex>:<size>" of a file.
bool source_stateio_content_binding(const char *path, char *out, size_t capacity);
// The configuration digest over the behaviour-changing PSX_ variables, with
// the files PSX_REPLAY_FILE and PSX_CD_SOURCE_CLOCK_TAPE name bound by
// content.
bool source_stateio_config_digest_hex(char out[65]);
// The legacy-clock form (no content binding, the clock tape named by the
// checked legacy path).
bool source_stateio_config_digest_legacy_hex(char out[65]);
// The form without PSX_SPU_KEYOFF_MODEL for states from before it existed.
bool source_stateio_config_digest_spu_keyoff_legacy_hex(char out[65], bool with_legacy_clock);
// True when `digest` equals an accepted form; kind 0 current, 1 legacy
// clock, 2 SPU key-off legacy, 3 that with the legacy clock.
bool source_stateio_config_digest_accepts(const char *digest, int *kind);

}  // extern "C"

namespace KelvantorV4::stateio_digest_test {
// Forgets the cached executable, route and content-binding digests.
void reset_caches();
}  // namespace KelvantorV4::stateio_digest_test
