// The pad input table of the lockstep runs: seat s samples f(s, wire tick)
// while simulating tick - D, so every admitted row of tick T holds
// f(0, T) .. f(n-1, T), apart from the first D ticks, whose frames are the
// neutral ones START seeds (length 0).
#pragma once

#include <cstdint>
#include <cstring>

#include "net/input_hist.h"

namespace rb_script {

inline void lockstep_frame(uint32_t seat, uint32_t wire_tick, tnet_input_frame *out) {
  std::memset(out, 0, sizeof *out);
  out->tick = wire_tick;
  out->valid = 1;
  out->length = 5;
  out->payload[0] = static_cast<uint8_t>(seat);
  out->payload[1] = static_cast<uint8_t>(wire_tick);
  out->payload[2] = static_cast<uint8_t>(wire_tick >> 8);
  out->payload[3] = static_cast<uint8_t>(wire_tick >> 16);
  out->payload[4] = static_cast<uint8_t>((seat * 31u + wire_tick * 7u) ^ 0x5Au);
}

// True when `row` (seat_count frames) is the table's row of `tick` for a
// match started at delay `delay`.
inline bool lockstep_row_matches(uint32_t tick, const tnet_input_frame *row, uint32_t seat_count, uint32_t delay) {
  for (uint32_t s = 0; s < seat_count; ++s) {
    if (tick < delay) {
      if (row[s].length != 0) return false;
      continue;
    }
    tnet_input_frame want;
    lockstep_frame(s, tick, &want);
    if (row[s].length != want.length || std::memcmp(row[s].payload, want.payload, want.length) != 0) return false;
  }
  return true;
}

}  // namespace rb_script
