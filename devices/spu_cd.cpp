// SPU inputs besides its own voices: the CD audio ring, mod sample banks,
// private voices and the PCM overlay.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "devices/devices_util.h"
#include "devices/spu_audio_trace.h"
#include "devices/spu_internal.h"

uint32_t g_spu_cd_restored = 0;

using namespace spu_internal;

namespace {

constexpr uint32_t kCdFrames = 352800;  // 8 s at 44,100 Hz
constexpr int kBanks = 32;

int16_t s_cd_ring[kCdFrames * 2];
uint32_t s_cd_read = 0, s_cd_write = 0, s_cd_count = 0;
uint64_t s_cd_push = 0, s_cd_overflow = 0, s_cd_underflow = 0;

struct SampleBank {
  uint8_t* data = nullptr;
  uint32_t length = 0;
};
SampleBank s_banks[kBanks];
uint32_t s_bank_epoch = 0;

// Played in place of a bank block that lies outside its bank: loop end,
// no repeat, silence.
const uint8_t kSilentBlock[16] = {0x00, 0x01};

SpuPcmOverlay s_pcm_overlay = nullptr;

bool bank_loaded(int bank) { return bank >= 1 && bank < kBanks && s_banks[bank].data; }

void set_private_volume(int voice, uint16_t left, uint16_t right) {
  const int rec = kHwVoices + voice;
  g_spu.private_regs[voice][R_VOICE_VOL_L] = left;
  g_spu.private_regs[voice][R_VOICE_VOL_R] = right;
  volume_store(g_spu.sweep_voice[rec][0], left);
  volume_store(g_spu.sweep_voice[rec][1], right);
}

}  // namespace

// ---------------------------------------------------------------------------
// CD audio ring.

extern "C" void spu_cd_audio_push(const int16_t* frames, int count) {
  spu_catch_up();
  if (count <= 0 || !frames) return;
  uint32_t n = static_cast<uint32_t>(count);
  if (n > kCdFrames) {
    const uint32_t skip = n - kCdFrames;
    s_cd_overflow += skip;
    frames += 2 * static_cast<size_t>(skip);
    n = kCdFrames;
  }
  if (s_cd_count + n > kCdFrames) {
    const uint32_t excess = s_cd_count + n - kCdFrames;
    s_cd_read = (s_cd_read + excess) % kCdFrames;
    s_cd_count -= excess;
    s_cd_overflow += excess;
  }
  for (uint32_t done = 0; done < n;) {
    const uint32_t chunk = std::min(n - done, kCdFrames - s_cd_write);
    std::memcpy(&s_cd_ring[2 * static_cast<size_t>(s_cd_write)], frames + 2 * static_cast<size_t>(done),
                chunk * 2 * sizeof(int16_t));
    s_cd_write = (s_cd_write + chunk) % kCdFrames;
    done += chunk;
  }
  s_cd_count += n;
  s_cd_push += static_cast<uint32_t>(count);
  audio_trace_pcm(1, frames, static_cast<int>(n));
  audio_trace_event(AUDIO_EV_CD_PUSH, static_cast<uint32_t>(psx_get_cycle_count()), s_cd_count);
}

extern "C" void spu_cd_audio_reset(void) {
  std::memset(s_cd_ring, 0, sizeof(s_cd_ring));
  s_cd_read = s_cd_write = s_cd_count = 0;
  s_cd_push = s_cd_overflow = s_cd_underflow = 0;
}

extern "C" uint32_t spu_cd_snapshot_bytes(void) { return 4 + 4 * s_cd_count; }

extern "C" void spu_cd_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(s_cd_count >> (8 * i));
  uint8_t* p = buffer + 4;
  for (uint32_t i = 0; i < s_cd_count; ++i) {
    const uint32_t at = (s_cd_read + i) % kCdFrames;
    for (int side = 0; side < 2; ++side) {
      const uint16_t v = static_cast<uint16_t>(s_cd_ring[2 * static_cast<size_t>(at) + side]);
      *p++ = static_cast<uint8_t>(v);
      *p++ = static_cast<uint8_t>(v >> 8);
    }
  }
}

extern "C" int spu_cd_snapshot_validate(const uint8_t* buffer, size_t length) {
  if (!buffer || length < 4) return 0;
  const uint32_t count = rd32(buffer);
  if (count > kCdFrames) return 0;
  return length == 4 + 4 * static_cast<size_t>(count) ? 1 : 0;
}

extern "C" int spu_cd_snapshot_read(const uint8_t* buffer, size_t length) {
  if (!spu_cd_snapshot_validate(buffer, length)) return 0;
  const uint32_t count = rd32(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = buffer + 4 + 4 * static_cast<size_t>(i);
    s_cd_ring[2 * static_cast<size_t>(i)] = static_cast<int16_t>(p[0] | (p[1] << 8));
    s_cd_ring[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(p[2] | (p[3] << 8));
  }
  s_cd_read = 0;
  s_cd_write = count % kCdFrames;
  s_cd_count = count;
  g_spu_cd_restored = 1;
  return 1;
}

namespace spu_internal {

bool cd_take_frame(int16_t& left, int16_t& right) {
  if (s_cd_count == 0) {
    left = right = 0;
    return false;
  }
  left = s_cd_ring[2 * static_cast<size_t>(s_cd_read)];
  right = s_cd_ring[2 * static_cast<size_t>(s_cd_read) + 1];
  s_cd_read = (s_cd_read + 1) % kCdFrames;
  --s_cd_count;
  return true;
}

void cd_count_underflow(void) { ++s_cd_underflow; }
uint64_t cd_pushed_total(void) { return s_cd_push; }
uint32_t cd_waiting(void) { return s_cd_count; }

void cd_counters(uint64_t& pushed, uint64_t& overflow, uint64_t& underflow) {
  pushed = s_cd_push;
  overflow = s_cd_overflow;
  underflow = s_cd_underflow;
}

// ---------------------------------------------------------------------------
// Sample banks.

const uint8_t* bank_block(uint32_t bank, uint32_t offset) {
  if (bank >= kBanks || !s_banks[bank].data || s_banks[bank].length < 16 ||
      offset > s_banks[bank].length - 16)
    return kSilentBlock;
  return s_banks[bank].data + offset;
}

int bank_byte(uint32_t bank, uint32_t offset) {
  if (bank == 0 || bank >= kBanks || !s_banks[bank].data || offset >= s_banks[bank].length) return -1;
  return s_banks[bank].data[offset];
}

void banks_reset(void) {
  if (++s_bank_epoch == 0) s_bank_epoch = 1;
  for (auto& b : s_banks) {
    std::free(b.data);
    b = SampleBank{};
  }
}

void private_reset(void) {
  g_spu.private_enabled = 0;
  std::memset(g_spu.private_regs, 0, sizeof(g_spu.private_regs));
  std::memset(g_spu.private_modes, 0, sizeof(g_spu.private_modes));
  for (int v = kHwVoices; v < kAllVoices; ++v) reset_voice_record(v);
}

void pcm_overlay_apply(int16_t* frames, uint32_t count) {
  if (s_pcm_overlay) s_pcm_overlay(frames, count);
}

}  // namespace spu_internal

extern "C" uint32_t spu_sample_bank_epoch(void) { return s_bank_epoch; }

extern "C" int spu_register_sample_bank(int index, const void* data, uint32_t length) {
  if (length % 16 != 0 || index < 1 || index >= kBanks || !data || length == 0 || length > 0x80000)
    return 0;
  SampleBank& b = s_banks[index];
  if (b.data) return (b.length == length && std::memcmp(b.data, data, length) == 0) ? 1 : 0;
  auto* copy = static_cast<uint8_t*>(std::malloc(length));
  if (!copy) return 0;
  std::memcpy(copy, data, length);
  b.data = copy;
  b.length = length;
  return 1;
}

extern "C" int spu_bind_next_voice_bank(int voice, int bank) {
  if (voice < 0 || voice >= kHwVoices || bank < 0 || bank >= kBanks) return 0;
  if (bank != 0 && !bank_loaded(bank)) return 0;
  g_spu.voices[voice].next_bank = static_cast<uint32_t>(bank);
  return 1;
}

// ---------------------------------------------------------------------------
// Private voices.

extern "C" int spu_private_voice_play(int voice, int bank, const uint16_t* registers, int mode) {
  if (!bank_loaded(bank) || voice < 0 || voice >= kHwVoices || mode < 0 || mode > 3 || !registers)
    return 0;
  g_spu.private_enabled = 1;
  g_spu.private_modes[voice] = static_cast<uint8_t>(mode);
  std::memcpy(g_spu.private_regs[voice], registers, sizeof(g_spu.private_regs[voice]));
  const int rec = kHwVoices + voice;
  SpuVoice& v = g_spu.voices[rec];
  v = SpuVoice{};
  v.active = 1;
  v.bank = static_cast<uint32_t>(bank);
  v.cur_addr = (registers[R_VOICE_START] & 0xFFFEu) * 8u;
  v.loop_addr = (registers[R_VOICE_REPEAT] & 0xFFFEu) * 8u;
  v.position = 28;
  set_private_volume(voice, registers[R_VOICE_VOL_L], registers[R_VOICE_VOL_R]);
  ++g_spu.key_on_count;
  log_event(SPU_EVENT_KEYON, rec, v.cur_addr);
  return 1;
}

extern "C" void spu_private_voice_stop(uint32_t mask) {
  for (int n = 0; n < kHwVoices; ++n) {
    if (!(mask & (1u << n))) continue;
    if (g_spu.voices[kHwVoices + n].active) release_voice(kHwVoices + n);
  }
}

extern "C" int spu_private_voice_volume(int voice, uint16_t left, uint16_t right) {
  if (voice < 0 || voice >= kHwVoices) return 0;
  set_private_volume(voice, left, right);
  return 1;
}

extern "C" uint32_t spu_private_voice_active(void) {
  uint32_t mask = 0;
  for (int n = 0; n < kHwVoices; ++n)
    if (g_spu.voices[kHwVoices + n].active) mask |= 1u << n;
  return mask;
}

extern "C" void spu_set_pcm_overlay(SpuPcmOverlay callback) { s_pcm_overlay = callback; }
