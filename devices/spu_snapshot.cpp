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

// The section described once: the writer emits a captured image, the reader
// fills a staged one.
template <class IO>
void spu_visit_sweep(IO& io, SpuSweepEnv& e) {
  io.i16(e.level);
  io.u32(e.counter);
}

template <class IO>
void spu_visit_voice(IO& io, SpuVoice& v, SpuSweepEnv (&sweep)[2]) {
  io.u32(v.active);
  io.u32(v.cur_addr);
  io.u32(v.loop_addr);
  io.u32(v.bank);
  io.u32(v.next_bank);
  for (int16_t& s : v.decoded) io.i16(s);
  for (int16_t& s : v.history) io.i16(s);
  io.i32(v.position);
  io.u32(v.pitch_counter);
  io.i16(v.s1);
  io.i16(v.s2);
  io.u8(v.flags);
  io.i16(v.env_level);
  io.u32(v.env_counter);
  io.u8(v.env_phase);
  spu_visit_sweep(io, sweep[0]);
  spu_visit_sweep(io, sweep[1]);
}

// The comparison model's key-timing block.
template <class IO>
void spu_visit_key_timing(IO& io, KeyTiming& kt) {
  io.mark(kKeyTimingTag, 4);
  io.u32(kt.key_on_pending);
  io.u32(kt.key_off_pending);
  io.bytes(kt.play_delay, kHwVoices);
  for (KtDecoder& d : kt.dec) {
    for (int16_t& s : d.ring) io.i16(s);
    io.u8(d.read);
    io.u8(d.write);
    io.u8(d.waiting);
    io.u8(d.shift);
    io.u8(d.filter);
    io.u8(d.repeat_written);
  }
  for (auto& side : kt.rvb_in)
    for (int16_t& s : side) io.i16(s);
  for (auto& side : kt.rvb_out)
    for (int16_t& s : side) io.i16(s);
  io.u8(kt.rvb_pos);
}

// The private voice block goes with `has_private`, the key-timing block with
// the comparison model.
template <class IO>
void spu_visit(IO& io, Image& img) {
  for (uint16_t& w : img.regs) io.u16(w);
  for (int n = 0; n < kHwVoices; ++n) spu_visit_voice(io, img.voices[n], img.sweep[n]);
  io.u32(img.transfer_addr);
  io.u32(img.key_on_count);
  io.u32(img.endx_latch);
  io.u32(img.kon_latch);
  io.u32(img.koff_latch);
  io.u8(img.irq_flag);
  io.u16(img.noise_lfsr);
  io.i32(img.noise_timer);
  io.u32(img.rev_cur);
  io.u8(img.rev_phase);
  io.i32(img.rev_in_hold_l);
  io.i32(img.rev_in_hold_r);
  io.i32(img.rev_out_l);
  io.i32(img.rev_out_r);
  io.u32(img.capture_pos);
  spu_visit_sweep(io, img.sweep_main[0]);
  spu_visit_sweep(io, img.sweep_main[1]);
  if (img.has_private) {
    for (int n = 0; n < kHwVoices; ++n) {
      for (uint16_t& w : img.private_regs[n]) io.u16(w);
      io.u8(img.private_modes[n]);
      spu_visit_voice(io, img.voices[kHwVoices + n], img.sweep[kHwVoices + n]);
    }
  }
  if (source_key_timing) spu_visit_key_timing(io, img.kt);
  io.u64(img.sample_last_cycle);
  io.u64(img.sample_carry);
  io.u32(img.pending_cycles);
}

// The live state as the section carries it.
void spu_capture(Image& img) {
  static_assert(sizeof(img.voices) == sizeof(g_spu.voices) && sizeof(img.sweep) == sizeof(g_spu.sweep_voice) &&
                sizeof(img.private_regs) == sizeof(g_spu.private_regs) &&
                sizeof(img.private_modes) == sizeof(g_spu.private_modes));
  std::memcpy(img.regs, g_spu.regs, sizeof(img.regs));
  std::memcpy(img.voices, g_spu.voices, sizeof(img.voices));
  std::memcpy(img.sweep, g_spu.sweep_voice, sizeof(img.sweep));
  img.transfer_addr = g_spu.transfer_addr;
  img.key_on_count = g_spu.key_on_count;
  img.endx_latch = g_spu.endx_latch;
  img.kon_latch = g_spu.kon_latch;
  img.koff_latch = g_spu.koff_latch;
  img.irq_flag = g_spu.irq_flag;
  img.noise_lfsr = g_spu.noise_lfsr;
  img.noise_timer = g_spu.noise_timer;
  img.rev_cur = g_spu.rev_cur;
  img.rev_phase = g_spu.rev_phase;
  img.rev_in_hold_l = g_spu.rev_in_hold_l;
  img.rev_in_hold_r = g_spu.rev_in_hold_r;
  img.rev_out_l = g_spu.rev_out_l;
  img.rev_out_r = g_spu.rev_out_r;
  img.capture_pos = g_spu.capture_pos;
  img.sweep_main[0] = g_spu.sweep_main[0];
  img.sweep_main[1] = g_spu.sweep_main[1];
  img.has_private = g_spu.private_enabled != 0;
  std::memcpy(img.private_regs, g_spu.private_regs, sizeof(img.private_regs));
  std::memcpy(img.private_modes, g_spu.private_modes, sizeof(img.private_modes));
  img.kt = g_kt;
  img.sample_last_cycle = &spu_sample_last_cycle ? spu_sample_last_cycle : 0;
  img.sample_carry = &spu_sample_cycle_carry ? spu_sample_cycle_carry : 0;
  img.pending_cycles = clock_cycles_pending();
}

// One voice state as read; false when a field is out of range. The position
// indexes the decoded block (at most 3 samples past it before the next block
// is decoded); the counter carries 12 bits.
bool voice_ok(const SpuVoice& v) {
  return v.active <= 1 && v.bank <= 31 && v.next_bank <= 31 && v.position >= 0 && v.position <= 31 &&
         v.pitch_counter <= 0xFFF && v.env_phase <= 3 && v.cur_addr <= kRamMask && v.loop_addr <= kRamMask;
}

bool key_timing_ok(const KeyTiming& kt) {
  if (kt.key_on_pending > 0xFFFFFF || kt.key_off_pending > 0xFFFFFF) return false;
  for (uint8_t delay : kt.play_delay)
    if (delay > 4) return false;
  for (const KtDecoder& d : kt.dec)
    if (d.read > 31 || d.write > 31 || d.waiting > 14 || d.shift > 15 || d.filter > 15 || d.repeat_written > 1)
      return false;
  return kt.rvb_pos < 64;
}

bool parse(const uint8_t* buffer, size_t length, Image& img) {
  if (!buffer || (length != plain_bytes() && length != private_bytes())) return false;
  std::memset(&img, 0, sizeof(img));
  img.has_private = length == private_bytes();
  PstReadVisitor r{pst_read_cursor(buffer, length)};
  spu_visit(r, img);
  if (!r.ok || !r.at_end()) return false;
  for (int n = 0; n < kHwVoices; ++n)
    if (!voice_ok(img.voices[n])) return false;
  if (img.transfer_addr > kRamMask || img.irq_flag > 1 || img.rev_cur > 0x7FFFE || img.rev_phase > 1 ||
      img.capture_pos > 0x3FE || (img.capture_pos & 1))
    return false;
  if (img.has_private) {
    for (int n = 0; n < kHwVoices; ++n)
      if (img.private_modes[n] > 3 || !voice_ok(img.voices[kHwVoices + n])) return false;
  }
  if (source_key_timing && !key_timing_ok(img.kt)) return false;
  return img.sample_carry <= 767 && img.pending_cycles <= 767;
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
  PstWriteVisitor w{buffer ? pst_buffer_cursor(buffer, spu_snapshot_bytes()) : pst_counting_cursor()};
  Image img;
  spu_capture(img);
  spu_visit(w, img);
  return w.ok ? 1 : 0;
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
