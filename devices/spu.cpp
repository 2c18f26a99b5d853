// Sound processing unit: register file, sound RAM, transfer port, key on and
// key off, interrupt 9, the lazy sample clock, the output ring, the debug
// event log and the state views.
#include "devices/spu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/frame_counter.h"
#include "devices/spu_audio_trace.h"
#include "devices/spu_internal.h"
#include "devices/spu_shadow.h"

using namespace spu_internal;

namespace spu_internal {
SpuCore g_spu;
}  // namespace spu_internal

namespace {

constexpr uint32_t kWindowBase = 0x1F801C00u;
constexpr uint32_t kWindowEnd = 0x1F801DFFu;
constexpr uint32_t kVolWindowBase = 0x1F801E00u;
constexpr uint32_t kVolWindowEnd = 0x1F801E5Fu;

constexpr uint32_t kRingFrames = 0x4000;
constexpr uint32_t kEventCapacity = 0x100000;

// Output ring.
uint32_t s_out[kRingFrames];
uint32_t s_out_head = 0;
uint32_t s_out_count = 0;
uint64_t s_out_drops = 0;

// Sample clock.
uint64_t s_clock = 0;
bool s_clock_valid = false;
bool s_catching_up = false;
bool (*s_output_gate)(void) = nullptr;
int16_t s_scratch[kMaxBlock * 2];

// Debug event log, allocated on first use.
SpuEvent* s_events = nullptr;
uint64_t s_event_idx = 0;
uint64_t s_event_seq = 0;

void ring_append(const int16_t* frames, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (s_out_count == kRingFrames) {
      s_out_head = (s_out_head + 1) & (kRingFrames - 1);
      --s_out_count;
      ++s_out_drops;
    }
    uint32_t word =
        static_cast<uint16_t>(frames[2 * i]) | (static_cast<uint32_t>(static_cast<uint16_t>(frames[2 * i + 1])) << 16);
    s_out[(s_out_head + s_out_count) & (kRingFrames - 1)] = word;
    ++s_out_count;
  }
}

// Stores one half of a key latch; returns the voice mask it stands for.
uint32_t latch_half(uint32_t& latch, bool high, uint16_t value) {
  const uint32_t shift = high ? 16 : 0;
  latch = (latch & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value) << shift);
  return static_cast<uint32_t>(value) << shift;
}

uint32_t transfer_word_bytes(uint32_t len) {
  uint32_t a = g_spu.transfer_addr;
  irq_check(a, len);
  return a;
}

void transfer_advance(uint32_t len) { g_spu.transfer_addr = (g_spu.transfer_addr + len) & kRamMask; }

uint32_t active_mask() {
  uint32_t m = 0;
  for (int n = 0; n < kHwVoices; ++n)
    if (g_spu.voices[n].active) m |= 1u << n;
  return m;
}

}  // namespace

namespace spu_internal {

void key_on(uint32_t mask) {
  for (int n = 0; n < kHwVoices; ++n) {
    if (!(mask & (1u << n))) continue;
    SpuVoice& v = g_spu.voices[n];
    uint32_t bank = v.next_bank;
    v = SpuVoice{};
    v.bank = bank;
    v.active = 1;
    v.cur_addr = (voice_reg(n, R_VOICE_START) & 0xFFFEu) * 8u;
    v.loop_addr = (voice_reg(n, R_VOICE_REPEAT) & 0xFFFEu) * 8u;
    v.position = 28;
    if (source_key_timing) kt_voice_keyed_on(n);
    ++g_spu.key_on_count;
    g_spu.endx_latch &= ~(1u << n);
    log_event(SPU_EVENT_KEYON, n, v.cur_addr);
  }
}

void key_off(uint32_t mask) {
  for (int n = 0; n < kHwVoices; ++n) {
    if (!(mask & (1u << n))) continue;
    if (source_key_timing ? kt_key_off_allowed(n) : g_spu.voices[n].active != 0) release_voice(n);
  }
}

void release_voice(int v) {
  log_event(SPU_EVENT_KEYOFF, v, g_spu.voices[v].cur_addr);
  g_spu.voices[v].env_phase = 3;
  g_spu.voices[v].env_counter = 0;
}

void irq_scan(uint32_t a, uint32_t len) {
  if (len == 0) return;
  uint16_t target = g_spu.regs[R_IRQ_ADDR];
  for (uint32_t u = a / 8; u <= (a + len - 1) / 8; ++u) {
    if (static_cast<uint16_t>(u) != target) continue;
    irq_raise_at((u & 0xFFFFu) * 8u);
    return;
  }
}

void irq_raise_at(uint32_t byte_addr) {
  if (g_spu.irq_flag) return;
  g_spu.irq_flag = 1;
  psx_irq_raise(9, byte_addr);
  log_event(SPU_EVENT_IRQ, 0xFF, byte_addr);
}

void log_event(uint8_t kind, int voice, uint32_t addr) {
  if (!s_events) {
    s_events = static_cast<SpuEvent*>(std::calloc(kEventCapacity, sizeof(SpuEvent)));
    if (!s_events) return;
  }
  SpuEvent& e = s_events[s_event_idx & (kEventCapacity - 1)];
  e = SpuEvent{};
  e.seq = s_event_seq;
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.kind = kind;
  e.addr = addr;
  if (voice == 0xFF) {
    e.v = 0xFF;
  } else {
    e.v = static_cast<uint8_t>(voice);
    e.pitch = voice_word(voice, R_VOICE_PITCH);
    e.adsr_lo = voice_word(voice, R_VOICE_ADSR_LO);
    e.adsr_hi = voice_word(voice, R_VOICE_ADSR_HI);
    e.vol_l = voice_word(voice, R_VOICE_VOL_L);
    e.vol_r = voice_word(voice, R_VOICE_VOL_R);
  }
  ++s_event_idx;
  ++s_event_seq;
}

}  // namespace spu_internal

// ---------------------------------------------------------------------------
// Guest register access.

extern "C" uint16_t spu_read(uint32_t address) {
  spu_catch_up();
  if (address >= kVolWindowBase && address <= kVolWindowEnd) {
    uint32_t off = address - kVolWindowBase;
    int n = static_cast<int>(off / 4);
    int side = (off & 2) ? 1 : 0;
    if (source_key_timing) return static_cast<uint16_t>(g_spu.sweep_voice[n][side].level);
    return static_cast<uint16_t>(current_volume(voice_reg(n, R_VOICE_VOL_L + side), g_spu.sweep_voice[n][side]));
  }
  if (address < kWindowBase || address > kWindowEnd) return 0;
  int idx = static_cast<int>((address - kWindowBase) >> 1);
  if (idx < kHwVoices * 8) {
    int n = idx / 8, word = idx % 8;
    // Volume registers read back what was written, in sweep mode too; the
    // sweeping level is seen through the current-volume window.
    if (word == R_VOICE_LEVEL) return static_cast<uint16_t>(g_spu.voices[n].env_level);
    return g_spu.regs[idx];
  }
  if (source_key_timing) {
    switch (idx) {
      case R_CUR_MAIN_L: return static_cast<uint16_t>(g_spu.sweep_main[0].level);
      case R_CUR_MAIN_R: return static_cast<uint16_t>(g_spu.sweep_main[1].level);
      case R_STATUS: {
        const uint16_t status = g_spu.regs[R_STATUS];
        uint16_t v = status & 0x3F;
        if ((status & 0x30) == 0x20) v |= 0x80;
        if (g_spu.irq_flag) v |= 0x40;
        v |= static_cast<uint16_t>((g_spu.capture_pos * 4 + 0xFF8) & 0x800);
        return v;
      }
      default: break;
    }
  }
  switch (idx) {
    case R_ENDX_LO: return static_cast<uint16_t>(g_spu.endx_latch & 0xFFFF);
    case R_ENDX_HI: return static_cast<uint16_t>((g_spu.endx_latch >> 16) & 0xFF);
    case R_CUR_MAIN_L: return static_cast<uint16_t>(current_volume(g_spu.regs[R_MAIN_VOL_L], g_spu.sweep_main[0]));
    case R_CUR_MAIN_R: return static_cast<uint16_t>(current_volume(g_spu.regs[R_MAIN_VOL_R], g_spu.sweep_main[1]));
    case R_STATUS: {
      uint16_t status = g_spu.regs[R_STATUS];
      uint16_t v = status & 0x3F;
      if (status & 0x20) v |= 0x80;
      if (g_spu.irq_flag) v |= 0x40;
      if (g_spu.capture_pos & 0x200) v |= 0x800;
      return v;
    }
    default: return g_spu.regs[idx];
  }
}

extern "C" int spu_read_quiet_for(uint32_t, uint64_t) {
  // The SPU runs on its own sample clock, which the read brings up to the
  // counter; the other devices feed it only at their events (CD audio
  // sectors, the mid-frame sample pump) or at register writes (a channel 4
  // transfer runs whole when started).
  return 1;
}

extern "C" void spu_write(uint32_t address, uint16_t value) {
  spu_catch_up();
  if (address < kWindowBase || address > kWindowEnd) return;
  audio_trace_event(AUDIO_EV_SPU_REG, address, value);
  int idx = static_cast<int>((address - kWindowBase) >> 1);
  g_spu.regs[idx] = value;
  if (idx < kHwVoices * 8) {
    int n = idx / 8, word = idx % 8;
    if (word == R_VOICE_VOL_L || word == R_VOICE_VOL_R) {
      if (!source_key_timing) volume_store(g_spu.sweep_voice[n][word], value);
    } else if (word == R_VOICE_REPEAT) {
      g_spu.voices[n].loop_addr = (static_cast<uint32_t>(value) * 8u) & 0x7FFF0u;
      if (source_key_timing) g_kt.dec[n].repeat_written = 1;
    } else if (word == R_VOICE_LEVEL && source_key_timing) {
      g_spu.voices[n].env_level = static_cast<int16_t>(value);
    }
    return;
  }
  if (source_key_timing) {
    switch (idx) {
      case R_MAIN_VOL_L:
      case R_MAIN_VOL_R: return;
      case R_KON_LO:
      case R_KON_HI:
        latch_half(g_spu.kon_latch, idx == R_KON_HI, value);
        kt_key_store(false, idx == R_KON_HI, value);
        return;
      case R_KOFF_LO:
      case R_KOFF_HI:
        latch_half(g_spu.koff_latch, idx == R_KOFF_HI, value);
        kt_key_store(true, idx == R_KOFF_HI, value);
        return;
      default: break;
    }
  }
  switch (idx) {
    case R_MAIN_VOL_L: volume_store(g_spu.sweep_main[0], value); break;
    case R_MAIN_VOL_R: volume_store(g_spu.sweep_main[1], value); break;
    case R_REV_BASE: g_spu.rev_cur = (static_cast<uint32_t>(value) * 8u) & kRamMask; break;
    case R_IRQ_ADDR: irq_check(g_spu.transfer_addr, 2); break;
    case R_KON_LO:
    case R_KON_HI: key_on(latch_half(g_spu.kon_latch, idx == R_KON_HI, value)); break;
    case R_KOFF_LO:
    case R_KOFF_HI: key_off(latch_half(g_spu.koff_latch, idx == R_KOFF_HI, value)); break;
    case R_TRANSFER_ADDR:
      g_spu.transfer_addr = (static_cast<uint32_t>(value) * 8u) & kRamMask;
      irq_check(g_spu.transfer_addr, 1);
      break;
    case R_FIFO: {
      uint32_t a = transfer_word_bytes(2);
      if (a + 1 <= kRamMask) {
        g_spu.ram[a] = static_cast<uint8_t>(value);
        g_spu.ram[a + 1] = static_cast<uint8_t>(value >> 8);
      }
      transfer_advance(2);
      break;
    }
    case R_CTRL:
      if (!(value & 0x40)) g_spu.irq_flag = 0;
      else irq_check(g_spu.transfer_addr, 2);
      break;
    default: break;
  }
}

extern "C" uint16_t spu_ctrl_read(void) { return g_spu.regs[R_CTRL]; }

extern "C" void spu_dma_write(uint32_t word) {
  spu_catch_up();
  uint32_t a = transfer_word_bytes(4);
  if (a + 3 <= kRamMask) {
    for (int i = 0; i < 4; ++i) g_spu.ram[a + i] = static_cast<uint8_t>(word >> (8 * i));
  }
  transfer_advance(4);
}

extern "C" uint32_t spu_dma_read(void) {
  spu_catch_up();
  uint32_t a = transfer_word_bytes(4);
  uint32_t word = 0;
  if (a + 3 <= kRamMask) {
    for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(g_spu.ram[a + i]) << (8 * i);
  }
  transfer_advance(4);
  return word;
}

extern "C" int spu_dma_ready(void) { return 1; }

// ---------------------------------------------------------------------------
// Sample clock and output ring.

extern "C" void spu_catch_up(void) {
  uint64_t c = psx_get_cycle_count();
  if (!s_clock_valid) {
    s_clock = c;
    s_clock_valid = true;
  }
  if (c < s_clock) {
    s_clock = c;
    return;
  }
  if (c - s_clock < kCyclesPerFrame || s_catching_up) return;
  uint64_t n = (c - s_clock) / kCyclesPerFrame;
  s_clock += n * kCyclesPerFrame;
  s_catching_up = true;
  bool discard = s_output_gate && s_output_gate();
  while (n > 0) {
    uint32_t block = static_cast<uint32_t>(std::min<uint64_t>(n, kMaxBlock));
    spu_render_block(block, s_scratch);
    if (!discard) ring_append(s_scratch, block);
    n -= block;
  }
  s_catching_up = false;
}

extern "C" uint32_t spu_output_available(void) { return s_out_count; }

extern "C" uint32_t spu_output_pop(uint32_t* buffer, uint32_t count) {
  if (!buffer || count == 0) return 0;
  uint32_t n = std::min(count, s_out_count);
  for (uint32_t i = 0; i < n; ++i) buffer[i] = s_out[(s_out_head + i) & (kRingFrames - 1)];
  spu_output_drop(n);
  return n;
}

extern "C" void spu_output_drop(uint32_t count) {
  uint32_t n = std::min(count, s_out_count);
  s_out_head = (s_out_head + n) & (kRingFrames - 1);
  s_out_count -= n;
}

extern "C" void spu_output_flush(void) {
  s_out_head = 0;
  s_out_count = 0;
}

extern "C" uint64_t spu_output_overflow_drops(void) { return s_out_drops; }

extern "C" void spu_set_output_gate(bool (*gate)(void)) { s_output_gate = gate; }

namespace spu_internal {

uint32_t clock_cycles_pending(void) {
  uint64_t c = psx_get_cycle_count();
  return (s_clock_valid && c >= s_clock) ? static_cast<uint32_t>((c - s_clock) % kCyclesPerFrame) : 0;
}

void clock_restore(uint32_t pending) {
  uint64_t c = psx_get_cycle_count();
  pending %= kCyclesPerFrame;
  s_clock = c >= pending ? c - pending : c;
  s_clock_valid = true;
  spu_output_flush();
}

}  // namespace spu_internal

// ---------------------------------------------------------------------------
// Sound RAM and state views.

extern "C" uint8_t* spu_get_ram(void) { return g_spu.ram; }
extern "C" uint8_t* spu_get_ram_ptr(void) { return g_spu.ram; }
extern "C" uint32_t spu_get_ram_bytes(void) { return kRamBytes; }

extern "C" size_t spu_ram_peek(uint32_t offset, void* buffer, size_t length) {
  if (offset > kRamMask || !buffer) return 0;
  size_t n = std::min<size_t>(length, kRamBytes - offset);
  std::memcpy(buffer, g_spu.ram + offset, n);
  return n;
}

extern "C" void spu_get_voice_state(int voice, SpuVoiceState* record) {
  if (!record) return;
  *record = SpuVoiceState{};
  if (voice < 0 || voice >= kHwVoices) return;
  const SpuVoice& v = g_spu.voices[voice];
  record->active = v.active;
  record->vol_l = voice_reg(voice, R_VOICE_VOL_L);
  record->vol_r = voice_reg(voice, R_VOICE_VOL_R);
  record->pitch = voice_reg(voice, R_VOICE_PITCH);
  record->start = voice_reg(voice, R_VOICE_START);
  record->adsr_lo = voice_reg(voice, R_VOICE_ADSR_LO);
  record->adsr_hi = voice_reg(voice, R_VOICE_ADSR_HI);
  record->repeat = voice_reg(voice, R_VOICE_REPEAT);
  record->cur_addr = v.cur_addr;
  record->loop_addr = v.loop_addr;
  record->flags = v.flags;
  record->sample_idx = static_cast<uint8_t>(v.position);
  record->phase = static_cast<uint16_t>(v.pitch_counter);
  record->env = static_cast<uint16_t>(v.env_level);
  record->env_phase = v.env_phase;
  record->vol_cur_l = current_volume(record->vol_l, g_spu.sweep_voice[voice][0]);
  record->vol_cur_r = current_volume(record->vol_r, g_spu.sweep_voice[voice][1]);
}

extern "C" void spu_get_global_state(SpuGlobalState* record) {
  if (!record) return;
  *record = SpuGlobalState{};
  record->ctrl = g_spu.regs[R_CTRL];
  record->main_l = g_spu.regs[R_MAIN_VOL_L];
  record->main_r = g_spu.regs[R_MAIN_VOL_R];
  record->kon = g_spu.kon_latch & 0xFFFFFF;
  record->koff = g_spu.koff_latch & 0xFFFFFF;
  record->pmon = reg_pair(R_PMON_LO);
  record->non = reg_pair(R_NON_LO);
  record->eon = reg_pair(R_EON_LO);
  record->endx = g_spu.endx_latch & 0xFFFFFF;
  record->active_mask = active_mask();
  record->irq_flag = g_spu.irq_flag;
  record->reverb_on = (g_spu.regs[R_CTRL] >> 7) & 1;
  record->irq_addr = static_cast<uint32_t>(g_spu.regs[R_IRQ_ADDR]) * 8u;
  record->reverb_mbase = static_cast<uint32_t>(g_spu.regs[R_REV_BASE]) * 8u;
  record->reverb_cur = g_spu.rev_cur;
  record->capture_pos = g_spu.capture_pos;
  record->noise_lfsr = g_spu.noise_lfsr;
  for (int n = 0; n < kHwVoices; ++n) {
    if (voice_reg(n, R_VOICE_VOL_L) & 0x8000) record->sweep_l_mask |= 1u << n;
    if (voice_reg(n, R_VOICE_VOL_R) & 0x8000) record->sweep_r_mask |= 1u << n;
  }
  if (g_spu.regs[R_MAIN_VOL_L] & 0x8000) record->sweep_main |= 1;
  if (g_spu.regs[R_MAIN_VOL_R] & 0x8000) record->sweep_main |= 2;
}

extern "C" void spu_debug_info(SpuDebugInfo* record) {
  if (!record) return;
  *record = SpuDebugInfo{};
  record->ctrl = g_spu.regs[R_CTRL];
  uint32_t mask = active_mask();
  for (int i = 0; i < 3; ++i) record->active_mask[i] = static_cast<uint8_t>(mask >> (8 * i));
  record->main_l = static_cast<int16_t>(current_volume(g_spu.regs[R_MAIN_VOL_L], g_spu.sweep_main[0]) / 2);
  record->main_r = static_cast<int16_t>(current_volume(g_spu.regs[R_MAIN_VOL_R], g_spu.sweep_main[1]) / 2);
  record->cd_l = static_cast<int16_t>(g_spu.regs[R_CD_VOL_L]);
  record->cd_r = static_cast<int16_t>(g_spu.regs[R_CD_VOL_R]);
  record->key_on_count = g_spu.key_on_count;
  record->render_frames = g_spu.render_frames;
  record->nonzero_frames = g_spu.nonzero_frames;
  record->last_peak = g_spu.last_peak;
  record->peak = g_spu.peak;
  record->cd_frames = cd_waiting();
  cd_counters(record->cd_push_frames, record->cd_overflow_frames, record->cd_underflow_frames);
}

extern "C" uint64_t spu_event_total(void) { return s_event_seq; }

extern "C" uint32_t spu_event_get(SpuEvent* buffer, uint32_t n) {
  if (!buffer || !s_events) return 0;
  uint64_t take = std::min<uint64_t>({n, s_event_seq, kEventCapacity});
  uint64_t first = s_event_idx - take;
  for (uint64_t i = 0; i < take; ++i) buffer[i] = s_events[(first + i) & (kEventCapacity - 1)];
  return static_cast<uint32_t>(take);
}

extern "C" void spu_event_reset(void) {
  s_event_idx = 0;
  s_event_seq = 0;
}

// ---------------------------------------------------------------------------
// Lifecycle.

namespace spu_internal {

void reset_voice_record(int v) {
  g_spu.voices[v] = SpuVoice{};
  g_spu.sweep_voice[v][0] = SpuSweepEnv{};
  g_spu.sweep_voice[v][1] = SpuSweepEnv{};
}

}  // namespace spu_internal

extern "C" void spu_init(void) {
  if (&spu_sample_cycle_carry) spu_sample_cycle_carry = 0;
  if (&spu_sample_last_cycle) spu_sample_last_cycle = 0;
  key_timing_init();
  banks_reset();
  std::memset(&g_spu, 0, sizeof(g_spu));
  if (source_key_timing)
    for (int n = 0; n < kHwVoices; ++n) g_spu.voices[n].env_phase = 3;
  private_reset();
  spu_event_reset();
  spu_cd_audio_reset();
  spu_shadow_reset();
  s_clock = psx_get_cycle_count();
  s_clock_valid = true;
  s_catching_up = false;
  spu_output_flush();
  s_out_drops = 0;
}
