// SPU snapshot section: every register, voice and mixer state needed to
// continue the sound exactly. Sound RAM and the CD audio ring are separate
// sections.
#include <cstdlib>
#include <cstring>

#include "core/hash.h"
#include "devices/spu_internal.h"
#include "gpu/pst_cursor.h"

using namespace spu_internal;

namespace {

constexpr size_t kRegBytes = 512;
constexpr size_t kVoiceBytes = 114;
constexpr size_t kHwVoiceEnd = kRegBytes + kHwVoices * kVoiceBytes;  // 3248
constexpr size_t kPlainBytes = 3332;
constexpr size_t kPrivateBytes = kHwVoices * (16 + 1 + kVoiceBytes);  // 3144
constexpr size_t kWithPrivateBytes = kPlainBytes + kPrivateBytes;     // 6476

// Section sizes of the model in use (the comparison model adds its
// key-timing block).
size_t plain_bytes() { return kPlainBytes + (source_key_timing ? kKeyTimingBytes : 0); }
size_t private_bytes() { return plain_bytes() + kPrivateBytes; }
constexpr uint8_t kKeyTimingTag[4] = {'S', 'P', 'K', '3'};

// Everything the section carries, parsed before anything is applied.
struct Image {
  uint16_t regs[256];
  SpuVoice voices[kAllVoices];
  SpuSweepEnv sweep[kAllVoices][2];
  uint32_t transfer_addr, key_on_count, endx_latch, kon_latch, koff_latch;
  uint8_t irq_flag;
  uint16_t noise_lfsr;
  int32_t noise_timer;
  uint32_t rev_cur;
  uint8_t rev_phase;
  int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
  uint32_t capture_pos;
  SpuSweepEnv sweep_main[2];
  bool has_private;
  uint16_t private_regs[kHwVoices][8];
  uint8_t private_modes[kHwVoices];
  KeyTiming kt;
  uint64_t sample_last_cycle, sample_carry;
  uint32_t pending_cycles;
};

Image s_image;
uint8_t* s_digest_scratch = nullptr;
size_t s_digest_capacity = 0;

int emit_sweep(PstCursor* c, const SpuSweepEnv& e) {
  return pst_w_i16(c, e.level) && pst_w_u32(c, e.counter);
}

int emit_voice(PstCursor* c, int n) {
  const SpuVoice& v = g_spu.voices[n];
  int ok = pst_w_u32(c, v.active) && pst_w_u32(c, v.cur_addr) && pst_w_u32(c, v.loop_addr) &&
           pst_w_u32(c, v.bank) && pst_w_u32(c, v.next_bank);
  for (int16_t s : v.decoded) ok = ok && pst_w_i16(c, s);
  for (int16_t s : v.history) ok = ok && pst_w_i16(c, s);
  return ok && pst_w_i32(c, v.position) && pst_w_u32(c, v.pitch_counter) && pst_w_i16(c, v.s1) &&
         pst_w_i16(c, v.s2) && pst_w_u8(c, v.flags) && pst_w_i16(c, v.env_level) &&
         pst_w_u32(c, v.env_counter) && pst_w_u8(c, v.env_phase) &&
         emit_sweep(c, g_spu.sweep_voice[n][0]) && emit_sweep(c, g_spu.sweep_voice[n][1]);
}

int emit(PstCursor* c) {
  int ok = 1;
  for (uint16_t r : g_spu.regs) ok = ok && pst_w_u16(c, r);
  for (int n = 0; n < kHwVoices; ++n) ok = ok && emit_voice(c, n);
  ok = ok && pst_w_u32(c, g_spu.transfer_addr) && pst_w_u32(c, g_spu.key_on_count) &&
       pst_w_u32(c, g_spu.endx_latch) && pst_w_u32(c, g_spu.kon_latch) && pst_w_u32(c, g_spu.koff_latch) &&
       pst_w_u8(c, g_spu.irq_flag) && pst_w_u16(c, g_spu.noise_lfsr) && pst_w_i32(c, g_spu.noise_timer) &&
       pst_w_u32(c, g_spu.rev_cur) && pst_w_u8(c, g_spu.rev_phase) && pst_w_i32(c, g_spu.rev_in_hold_l) &&
       pst_w_i32(c, g_spu.rev_in_hold_r) && pst_w_i32(c, g_spu.rev_out_l) && pst_w_i32(c, g_spu.rev_out_r) &&
       pst_w_u32(c, g_spu.capture_pos) && emit_sweep(c, g_spu.sweep_main[0]) &&
       emit_sweep(c, g_spu.sweep_main[1]);
  if (g_spu.private_enabled) {
    for (int n = 0; n < kHwVoices && ok; ++n) {
      for (uint16_t w : g_spu.private_regs[n]) ok = ok && pst_w_u16(c, w);
      ok = ok && pst_w_u8(c, g_spu.private_modes[n]) && emit_voice(c, kHwVoices + n);
    }
  }
  if (source_key_timing) {
    ok = ok && pst_w_bytes(c, kKeyTimingTag, 4) && pst_w_u32(c, g_kt.key_on_pending) &&
         pst_w_u32(c, g_kt.key_off_pending) && pst_w_bytes(c, g_kt.play_delay, kHwVoices);
    for (const KtDecoder& d : g_kt.dec) {
      for (int16_t s : d.ring) ok = ok && pst_w_i16(c, s);
      ok = ok && pst_w_u8(c, d.read) && pst_w_u8(c, d.write) && pst_w_u8(c, d.waiting) && pst_w_u8(c, d.shift) &&
           pst_w_u8(c, d.filter) && pst_w_u8(c, d.repeat_written);
    }
    for (const auto& side : g_kt.rvb_in)
      for (int16_t s : side) ok = ok && pst_w_i16(c, s);
    for (const auto& side : g_kt.rvb_out)
      for (int16_t s : side) ok = ok && pst_w_i16(c, s);
    ok = ok && pst_w_u8(c, g_kt.rvb_pos);
  }
  const uint64_t last = &spu_sample_last_cycle ? spu_sample_last_cycle : 0;
  const uint64_t carry = &spu_sample_cycle_carry ? spu_sample_cycle_carry : 0;
  return ok && pst_w_u64(c, last) && pst_w_u64(c, carry) && pst_w_u32(c, clock_cycles_pending());
}

// Bounded little-endian reader; every field is taken only when it fits.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool ok = true;
  uint64_t take(int bytes) {
    if (!ok || left < static_cast<size_t>(bytes)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    p += bytes;
    left -= static_cast<size_t>(bytes);
    return v;
  }
  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  int16_t i16() { return static_cast<int16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  int32_t i32() { return static_cast<int32_t>(take(4)); }
  uint64_t u64() { return take(8); }
};

void parse_sweep(Reader& r, SpuSweepEnv& e) {
  e.level = r.i16();
  e.counter = r.u32();
}

// Reads one voice state; false when it does not fit or is out of range.
bool parse_voice(Reader& r, SpuVoice& v, SpuSweepEnv sweep[2]) {
  v.active = r.u32();
  v.cur_addr = r.u32();
  v.loop_addr = r.u32();
  v.bank = r.u32();
  v.next_bank = r.u32();
  for (int16_t& s : v.decoded) s = r.i16();
  for (int16_t& s : v.history) s = r.i16();
  v.position = r.i32();
  v.pitch_counter = r.u32();
  v.s1 = r.i16();
  v.s2 = r.i16();
  v.flags = r.u8();
  v.env_level = r.i16();
  v.env_counter = r.u32();
  v.env_phase = r.u8();
  parse_sweep(r, sweep[0]);
  parse_sweep(r, sweep[1]);
  // The position indexes the decoded block (at most 3 samples past it before
  // the next block is decoded); the counter carries 12 bits.
  return r.ok && v.active <= 1 && v.bank <= 31 && v.next_bank <= 31 && v.position >= 0 &&
         v.position <= 31 && v.pitch_counter <= 0xFFF && v.env_phase <= 3 &&
         v.cur_addr <= kRamMask && v.loop_addr <= kRamMask;
}

// The key-timing block; false when it does not fit or is out of range.
bool parse_key_timing(Reader& r, KeyTiming& kt) {
  bool ok = r.u8() == kKeyTimingTag[0];
  ok = (r.u8() == kKeyTimingTag[1]) && ok;
  ok = (r.u8() == kKeyTimingTag[2]) && ok;
  ok = (r.u8() == kKeyTimingTag[3]) && ok;
  kt.key_on_pending = r.u32();
  kt.key_off_pending = r.u32();
  ok = ok && kt.key_on_pending <= 0xFFFFFF && kt.key_off_pending <= 0xFFFFFF;
  for (uint8_t& delay : kt.play_delay) {
    delay = r.u8();
    ok = ok && delay <= 4;
  }
  for (KtDecoder& d : kt.dec) {
    for (int16_t& s : d.ring) s = r.i16();
    d.read = r.u8();
    d.write = r.u8();
    d.waiting = r.u8();
    d.shift = r.u8();
    d.filter = r.u8();
    d.repeat_written = r.u8();
    ok = ok && d.read <= 31 && d.write <= 31 && d.waiting <= 14 && d.shift <= 15 && d.filter <= 15 &&
         d.repeat_written <= 1;
  }
  for (auto& side : kt.rvb_in)
    for (int16_t& s : side) s = r.i16();
  for (auto& side : kt.rvb_out)
    for (int16_t& s : side) s = r.i16();
  kt.rvb_pos = r.u8();
  return ok && r.ok && kt.rvb_pos < 64;
}

bool parse(const uint8_t* buffer, size_t length, Image& img) {
  if (!buffer || (length != plain_bytes() && length != private_bytes())) return false;
  std::memset(&img, 0, sizeof(img));
  Reader r{buffer, length};
  for (uint16_t& w : img.regs) w = r.u16();
  for (int n = 0; n < kHwVoices; ++n)
    if (!parse_voice(r, img.voices[n], img.sweep[n])) return false;
  img.transfer_addr = r.u32();
  img.key_on_count = r.u32();
  img.endx_latch = r.u32();
  img.kon_latch = r.u32();
  img.koff_latch = r.u32();
  img.irq_flag = r.u8();
  img.noise_lfsr = r.u16();
  img.noise_timer = r.i32();
  img.rev_cur = r.u32();
  img.rev_phase = r.u8();
  img.rev_in_hold_l = r.i32();
  img.rev_in_hold_r = r.i32();
  img.rev_out_l = r.i32();
  img.rev_out_r = r.i32();
  img.capture_pos = r.u32();
  parse_sweep(r, img.sweep_main[0]);
  parse_sweep(r, img.sweep_main[1]);
  if (!r.ok || img.transfer_addr > kRamMask || img.irq_flag > 1 || img.rev_cur > 0x7FFFE ||
      img.rev_phase > 1 || img.capture_pos > 0x3FE || (img.capture_pos & 1))
    return false;
  img.has_private = length == private_bytes();
  if (img.has_private) {
    for (int n = 0; n < kHwVoices; ++n) {
      for (uint16_t& w : img.private_regs[n]) w = r.u16();
      img.private_modes[n] = r.u8();
      if (img.private_modes[n] > 3) return false;
      if (!parse_voice(r, img.voices[kHwVoices + n], img.sweep[kHwVoices + n])) return false;
    }
  }
  if (source_key_timing && !parse_key_timing(r, img.kt)) return false;
  img.sample_last_cycle = r.u64();
  img.sample_carry = r.u64();
  img.pending_cycles = r.u32();
  return r.ok && r.left == 0 && img.sample_carry <= 767 && img.pending_cycles <= 767;
}

void apply(const Image& img) {
  std::memcpy(g_spu.regs, img.regs, sizeof(g_spu.regs));
  const int records = img.has_private ? kAllVoices : kHwVoices;
  for (int n = 0; n < records; ++n) {
    g_spu.voices[n] = img.voices[n];
    g_spu.sweep_voice[n][0] = img.sweep[n][0];
    g_spu.sweep_voice[n][1] = img.sweep[n][1];
  }
  g_spu.transfer_addr = img.transfer_addr;
  g_spu.key_on_count = img.key_on_count;
  g_spu.endx_latch = img.endx_latch;
  g_spu.kon_latch = img.kon_latch;
  g_spu.koff_latch = img.koff_latch;
  g_spu.irq_flag = img.irq_flag;
  g_spu.noise_lfsr = img.noise_lfsr;
  g_spu.noise_timer = img.noise_timer;
  g_spu.rev_cur = img.rev_cur;
  g_spu.rev_phase = img.rev_phase;
  g_spu.rev_in_hold_l = img.rev_in_hold_l;
  g_spu.rev_in_hold_r = img.rev_in_hold_r;
  g_spu.rev_out_l = img.rev_out_l;
  g_spu.rev_out_r = img.rev_out_r;
  g_spu.capture_pos = img.capture_pos;
  g_spu.sweep_main[0] = img.sweep_main[0];
  g_spu.sweep_main[1] = img.sweep_main[1];
  if (img.has_private) {
    g_spu.private_enabled = 1;
    std::memcpy(g_spu.private_regs, img.private_regs, sizeof(g_spu.private_regs));
    std::memcpy(g_spu.private_modes, img.private_modes, sizeof(g_spu.private_modes));
  } else {
    private_reset();
  }
  if (source_key_timing) {
    g_kt = img.kt;
    g_kt.prev_out = 0;
  }
  if (&spu_sample_last_cycle) spu_sample_last_cycle = img.sample_last_cycle;
  if (&spu_sample_cycle_carry) spu_sample_cycle_carry = img.sample_carry;
  clock_restore(img.pending_cycles);
}

uint32_t crc(const uint8_t* p, size_t n) { return ~crc32_update(0xFFFFFFFFu, p, n); }

}  // namespace

extern "C" uint32_t spu_snapshot_bytes(void) {
  return static_cast<uint32_t>(g_spu.private_enabled ? private_bytes() : plain_bytes());
}

extern "C" int spu_snapshot_write(uint8_t* buffer) {
  spu_catch_up();
  PstCursor c = buffer ? pst_buffer_cursor(buffer, spu_snapshot_bytes()) : pst_counting_cursor();
  return emit(&c);
}

extern "C" int spu_snapshot_len_ok(size_t length) {
  const size_t full = length + (source_key_timing ? 0 : kKeyTimingBytes);
  return (full == kPlainBytes + kKeyTimingBytes || full == kWithPrivateBytes + kKeyTimingBytes) ? 1 : 0;
}

extern "C" int spu_snapshot_validate(const uint8_t* buffer, size_t length) {
  static Image scratch;
  return parse(buffer, length, scratch) ? 1 : 0;
}

extern "C" int spu_snapshot_read(const uint8_t* buffer, size_t length) {
  if (!parse(buffer, length, s_image)) return 0;
  apply(s_image);
  return 1;
}

extern "C" void spu_snapshot_part_digests(uint32_t out[3]) {
  if (!out) return;
  const size_t size = spu_snapshot_bytes();
  if (size > s_digest_capacity) {
    auto* grown = static_cast<uint8_t*>(std::realloc(s_digest_scratch, size));
    if (!grown) return;
    s_digest_scratch = grown;
    s_digest_capacity = size;
  }
  std::memset(s_digest_scratch, 0, size);
  if (!spu_snapshot_write(s_digest_scratch)) return;
  out[0] = crc(s_digest_scratch, kRegBytes);
  out[1] = crc(s_digest_scratch + kRegBytes, kHwVoiceEnd - kRegBytes);
  out[2] = crc(s_digest_scratch + kHwVoiceEnd, size - kHwVoiceEnd);
}
