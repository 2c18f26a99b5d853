// A configurable stand-in for the mod runtime's disc view and the host span
// recorder, linked into the mod-hook test program instead of the real ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fake {

struct CddaEntry {
  uint32_t start = 0;
  uint32_t length = 0;
  bool in_memory = false;
  std::vector<uint8_t> pcm;  // length * 2352 bytes when in memory
  uint32_t stock_lba = 0;    // disc LBA of the first sector otherwise
};

struct Patch {
  uint32_t lba = 0;
  size_t user_offset = 0;  // within the 2048 bytes of user data
  uint8_t value = 0;
};

struct PatchCall {
  uint32_t lba;
  int raw;
  size_t length;
};

struct Span {
  uint32_t kind;
  uint64_t start;
  uint32_t arg;
};

struct ModPlan {
  uint32_t extent_start = 0;                         // 0: no extent
  std::vector<std::array<uint8_t, 2336>> extent;     // stored sectors (subheader onward)
  std::vector<Patch> patches;
  std::vector<CddaEntry> cdda;                       // empty: no CD-DA table
};

// The plan the fake answers from; reset() empties it and the records.
ModPlan& plan();
void reset();
const std::vector<PatchCall>& patch_calls();
const std::vector<Span>& spans();
int extent_reads();

}  // namespace fake
