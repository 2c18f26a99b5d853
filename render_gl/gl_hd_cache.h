// The renderer's cache of replacement textures already on the GPU: 4,096
// entries under a byte budget, found through an 8,192-slot hint table and
// evicted least recently used first.
#pragma once

#include <cstdint>

namespace glr {

// Budget in bytes: PSX_HD_GL_CACHE_MIB (default 2048, at least 64, at most
// 16384) read once.
uint64_t hd_gl_cache_budget();
// Hint slot of an identity.
int hd_gl_cache_hint_slot(uint64_t a, uint64_t b);
// Finds the texture of identity (a, b), refreshing its use stamp when
// `touch`; 0 when absent.
uint32_t hd_gl_cache_find(uint64_t a, uint64_t b, bool touch);
// Lookup without touching the use clock: 1 and the size on a hit.
int hd_gl_cache_lookup(uint64_t a, uint64_t b, int* w, int* h);
// Uploads an RGBA8 image (stride must be width x 4) and caches it, evicting
// the oldest entries while the budget or the table is full; the texture, or
// 0 when the image is refused or nothing more can be evicted.
uint32_t hd_gl_cache_insert(uint64_t a, uint64_t b, const uint8_t* pixels, int w, int h, int stride);
void hd_gl_cache_clear(bool delete_textures);
uint64_t hd_gl_cache_bytes();
int hd_gl_cache_count();
uint64_t hd_gl_cache_evictions();
// Test seam: a smaller budget in bytes (0 = the configured one).
void hd_gl_cache_set_budget_for_test(uint64_t bytes);

}  // namespace glr
