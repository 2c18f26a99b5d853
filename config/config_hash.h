// The 32-bit hash of the code-affecting parts of the per-title configuration.
// Compiled modules are cached under it, and the outside code generator
// computes the same value, so the order, tags and widths of what is fed are
// fixed.
#pragma once

#include <cstdint>
#include <vector>

#include "config/game_config.h"

namespace KelvantorV4 {

// FNV-1a over a byte stream, starting from the configuration hash seed.
struct ConfigHash {
  uint32_t state = 0x8FA669A6;

  void byte(uint8_t b) { state = (state ^ b) * 0x01000193u; }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  // The text followed by one zero byte.
  void tag(const char* t);
  // tag, then the values sorted ascending without repeats, their count and
  // each value.
  void words(const char* t, std::vector<uint32_t> values);
};

// The clip-edge width the culling hooks and the hash use: the configured
// width, else the first screen-width immediate, else 320.
uint32_t effective_clip_edge_width(const GameConfig& config);

uint32_t overlay_codegen_config_hash(const GameConfig& config);

}  // namespace KelvantorV4
