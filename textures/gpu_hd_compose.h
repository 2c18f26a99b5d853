// Composition of several DuckStation-layout replacement parts over a draw's
// own VRAM texels into one image, and the cache of composed images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "textures/duck_texture_pack.h"
#include "textures/hd_texture_pack.h"

namespace hdcompose {

struct Composition {
  std::vector<uint64_t> keys;  // the signature it was built for
  std::vector<uint8_t> rgba;   // width * height * 4
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t key = 0;  // top bit set, low bits the serial number
  uint64_t last_use = 0;
  uint64_t mask = 0;  // bit i: part i had decoded pixels
};

constexpr size_t kCompositionMaxCount = 256;
constexpr uint64_t kCompositionMaxBytes = 67108864;
constexpr uint32_t kCompositionMaxSide = 8192;

// The cache with its counters; `serial` numbers composed images from 1.
struct CompositionCache {
  std::vector<std::shared_ptr<Composition>> items;
  uint64_t bytes = 0;
  uint64_t use_clock = 0;
  uint64_t hits = 0;
  uint64_t builds = 0;
  uint64_t pixels = 0;
  uint64_t* serial = nullptr;  // shared numbering; a private one when null
  uint64_t own_serial = 0;
  void clear() {
    items.clear();
    bytes = 0;
  }
};

// The palette the draw reads (16, 256 or no entries), wrapping in its row.
std::vector<uint16_t> draw_palette(const HdTextureDrawQuery& q);
// Signature: page and depth, UV box, hash of the sampled VRAM, hash of the
// palette, linear filter flag, then ten words per part.
std::vector<uint64_t> composition_signature(const HdTextureDrawQuery& q, const DuckTextureMatch* parts, size_t count,
                                            const std::vector<uint16_t>& palette, int linear_filter);
// A cached composition with this exact signature and mask (counted as a hit).
std::shared_ptr<Composition> find_composition(CompositionCache& cache, const std::vector<uint64_t>& keys,
                                              uint64_t mask);
// Composes the decoded parts (entries with null rgba are not ready) over the
// draw's texels; null when the box leaves VRAM, no room, or too large.
std::shared_ptr<Composition> compose(CompositionCache& cache, const HdTextureDrawQuery& q,
                                     const DuckTextureMatch* parts, const DuckTexturePixels* decoded, size_t count,
                                     const std::vector<uint64_t>& keys, const std::vector<uint16_t>& palette,
                                     int linear_filter);

}  // namespace hdcompose
