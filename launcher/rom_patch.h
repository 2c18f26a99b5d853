// ROM patches applied in memory: IPS (and its 32-bit-offset IPS32) and BPS.
// On success the result is a new malloc'd buffer the caller frees; on
// failure nothing is handed out and nothing stays allocated. A result larger
// than min(1 GiB, max(16 x source length, 16 MiB)) is refused before any
// allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                    uint8_t **result, size_t *result_size);
int ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **result,
              size_t *result_size);
int bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **result,
              size_t *result_size);
// 0 unknown, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const uint8_t *data, size_t size);
int bps_read_number(const uint8_t *patch, size_t limit, size_t *position, uint64_t *value);
int ips_grow(uint8_t **buffer, size_t *capacity, size_t needed);
// The largest result a patch of this source may produce.
size_t rom_patch_result_limit(size_t source_size);

#ifdef __cplusplus
}  // extern "C"
#endif
