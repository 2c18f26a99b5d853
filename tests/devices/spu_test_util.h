// Helpers shared by the SPU tests: a fresh SPU at guest cycle 0, register
// stores by offset, guest time in output frames, ADPCM block building.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "devices/spu_internal.h"

namespace spu_test {

constexpr uint32_t kBase = 0x1F801C00u;
constexpr uint32_t kCtrl = 0x1AA, kStatus = 0x1AE, kTransferAddr = 0x1A6, kFifo = 0x1A8;
constexpr uint32_t kIrqAddr = 0x1A4, kKonLo = 0x188, kKonHi = 0x18A, kKoffLo = 0x18C;
constexpr uint32_t kMainL = 0x180, kMainR = 0x182, kEndxLo = 0x19C, kEndxHi = 0x19E;
constexpr uint32_t kCdVolL = 0x1B0, kCdVolR = 0x1B2, kRevBase = 0x1A2;
constexpr uint32_t kPmonLo = 0x190, kNonLo = 0x194, kEonLo = 0x198;

inline void reset() {
  psx_cycle_count = 0;
  g_psx_cyc_batch = 0;
  i_stat = 0;
  audio_trace_init();
  spu_init();
  spu_set_output_gate(nullptr);
  spu_set_pcm_overlay(nullptr);
}

inline void poke(uint32_t offset, uint16_t value) { spu_write(kBase + offset, value); }
inline uint16_t peek(uint32_t offset) { return spu_read(kBase + offset); }
inline void voice_poke(int voice, uint32_t word_offset, uint16_t value) {
  poke(static_cast<uint32_t>(voice) * 16 + word_offset, value);
}

// Advances guest time by n output frames and renders them.
inline void advance_frames(uint64_t n) {
  psx_cycle_count += 768 * n;
  spu_catch_up();
}

inline std::vector<uint32_t> drain() {
  std::vector<uint32_t> out(spu_output_available());
  if (!out.empty()) out.resize(spu_output_pop(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}
inline int16_t left(uint32_t frame) { return static_cast<int16_t>(frame & 0xFFFF); }
inline int16_t right(uint32_t frame) { return static_cast<int16_t>(frame >> 16); }

// Writes bytes at a sound RAM byte address (multiple of 8) through DMA.
inline void upload(uint32_t address, const std::vector<uint8_t>& bytes) {
  poke(kTransferAddr, static_cast<uint16_t>(address / 8));
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k) w |= static_cast<uint32_t>(bytes[i + k]) << (8 * k);
    spu_dma_write(w);
  }
}

// One 16-byte ADPCM block from 28 nibbles (each -8..7).
inline std::array<uint8_t, 16> adpcm_block(uint8_t header, uint8_t flags, const std::array<int, 28>& nib) {
  std::array<uint8_t, 16> b{};
  b[0] = header;
  b[1] = flags;
  for (int i = 0; i < 14; ++i)
    b[2 + i] = static_cast<uint8_t>((nib[2 * i] & 0xF) | ((nib[2 * i + 1] & 0xF) << 4));
  return b;
}

inline void append(std::vector<uint8_t>& out, const std::array<uint8_t, 16>& block) {
  out.insert(out.end(), block.begin(), block.end());
}

inline int16_t ram16(uint32_t address) {
  uint8_t b[2] = {0, 0};
  spu_ram_peek(address, b, 2);
  return static_cast<int16_t>(b[0] | (b[1] << 8));
}

inline bool spu_irq_raised() { return (i_stat >> PSX_IRQ_SPU) & 1; }

// The SPU's snapshot section as written now (empty when writing fails).
inline std::vector<uint8_t> section() {
  std::vector<uint8_t> s(spu_snapshot_bytes());
  if (!spu_snapshot_write(s.data())) s.clear();
  return s;
}

// Stores a little-endian 32-bit value into a section.
inline void put32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace spu_test
