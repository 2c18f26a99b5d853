// State and routines shared by the SPU's source files (register file,
// synthesis, reverb, inputs and snapshot). Not for use outside devices/spu*.
#pragma once

#include <cstdint>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/spu.h"

// State of the core's SPU sample event (the mid-frame audio pump on sample
// boundaries); the SPU clears it at boot and carries it in its snapshot.
// Weak: absent while the core's event is not linked in.
extern "C" {
extern uint64_t spu_sample_cycle_carry __attribute__((weak));
extern uint64_t spu_sample_last_cycle __attribute__((weak));
}

namespace spu_internal {

constexpr uint32_t kRamBytes = 0x80000;
constexpr uint32_t kRamMask = 0x7FFFF;
constexpr int kHwVoices = 24;
constexpr int kAllVoices = 48;
constexpr uint32_t kCyclesPerFrame = 768;
constexpr uint32_t kMaxBlock = 2048;

// Register word indices (word i is guest address 0x1F801C00 + 2i).
enum Reg : int {
  R_VOICE_VOL_L = 0,  // + 8n for voice n
  R_VOICE_VOL_R = 1,
  R_VOICE_PITCH = 2,
  R_VOICE_START = 3,
  R_VOICE_ADSR_LO = 4,
  R_VOICE_ADSR_HI = 5,
  R_VOICE_LEVEL = 6,
  R_VOICE_REPEAT = 7,
  R_MAIN_VOL_L = 0xC0,
  R_MAIN_VOL_R = 0xC1,
  R_REV_OUT_L = 0xC2,
  R_REV_OUT_R = 0xC3,
  R_KON_LO = 0xC4,
  R_KON_HI = 0xC5,
  R_KOFF_LO = 0xC6,
  R_KOFF_HI = 0xC7,
  R_PMON_LO = 0xC8,
  R_NON_LO = 0xCA,
  R_EON_LO = 0xCC,
  R_ENDX_LO = 0xCE,
  R_ENDX_HI = 0xCF,
  R_REV_BASE = 0xD1,
  R_IRQ_ADDR = 0xD2,
  R_TRANSFER_ADDR = 0xD3,
  R_FIFO = 0xD4,
  R_CTRL = 0xD5,
  R_TRANSFER_CTRL = 0xD6,
  R_STATUS = 0xD7,
  R_CD_VOL_L = 0xD8,
  R_CD_VOL_R = 0xD9,
  R_CUR_MAIN_L = 0xDC,
  R_CUR_MAIN_R = 0xDD,
  R_REV_FIRST = 0xE0,  // 0x1F801DC0: reverb settings through 0xFF
};

// Reverb setting word indices (left registers; the right one follows).
enum RevReg : int {
  RV_APF_OFF1 = 0xE0,
  RV_APF_OFF2 = 0xE1,
  RV_IIR_VOL = 0xE2,
  RV_COMB_VOL1 = 0xE3,  // through RV_COMB_VOL1 + 3
  RV_WALL_VOL = 0xE7,
  RV_APF_VOL1 = 0xE8,
  RV_APF_VOL2 = 0xE9,
  RV_SAME_L = 0xEA,
  RV_COMB1_L = 0xEC,
  RV_COMB2_L = 0xEE,
  RV_SAME_DELAY_L = 0xF0,
  RV_DIFF_L = 0xF2,
  RV_COMB3_L = 0xF4,
  RV_COMB4_L = 0xF6,
  RV_DIFF_DELAY_L = 0xF8,
  RV_APF1_L = 0xFA,
  RV_APF2_L = 0xFC,
  RV_IN_VOL_L = 0xFE,
};

struct SpuVoice {
  uint32_t active;
  uint32_t cur_addr;
  uint32_t loop_addr;
  uint32_t bank;
  uint32_t next_bank;
  int16_t decoded[28];
  int16_t history[3];
  int32_t position;
  uint32_t pitch_counter;
  int16_t s1, s2;
  uint8_t flags;
  int16_t env_level;
  uint32_t env_counter;
  uint8_t env_phase;
};

struct SpuSweepEnv {
  int16_t level;
  uint32_t counter;
};

struct SpuCore {
  uint8_t ram[kRamBytes];
  uint16_t regs[256];
  uint32_t transfer_addr;
  uint32_t kon_latch, koff_latch;
  uint32_t endx_latch;
  uint8_t irq_flag;
  uint32_t key_on_count;
  SpuVoice voices[kAllVoices];
  SpuSweepEnv sweep_voice[kAllVoices][2];
  SpuSweepEnv sweep_main[2];
  uint32_t capture_pos;
  uint16_t noise_lfsr;
  int32_t noise_timer;
  uint32_t rev_cur;
  uint8_t rev_phase;
  int32_t rev_in_hold_l, rev_in_hold_r;
  int32_t rev_out_l, rev_out_r;
  uint64_t render_frames, nonzero_frames;
  uint32_t last_peak, peak;
  // Private voices (records 24-47 of voices).
  uint32_t private_enabled;
  uint16_t private_regs[kHwVoices][8];
  uint8_t private_modes[kHwVoices];
};

extern SpuCore g_spu;

inline int16_t clamp16(int32_t v) {
  return static_cast<int16_t>(v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v));
}
inline uint16_t& voice_reg(int voice, int word) { return g_spu.regs[voice * 8 + word]; }
// Register word w of voice record v (hardware register or private block).
inline uint16_t voice_word(int v, int word) {
  return v < kHwVoices ? g_spu.regs[v * 8 + word] : g_spu.private_regs[v - kHwVoices][word];
}
// Store to a volume register: a fixed volume sets the current level at once;
// either mode restarts the sweep counter.
inline void volume_store(SpuSweepEnv& env, uint16_t value) {
  if (!(value & 0x8000)) env.level = static_cast<int16_t>(value * 2);
  env.counter = 0;
}
inline uint32_t reg_pair(int lo) {
  return g_spu.regs[lo] | (static_cast<uint32_t>(g_spu.regs[lo + 1]) << 16);
}
// Current volume as applied: the register doubled in fixed mode, else the
// sweep level.
inline int16_t current_volume(uint16_t reg, const SpuSweepEnv& env) {
  return (reg & 0x8000) ? env.level : static_cast<int16_t>(reg * 2);
}

// Cycles since the last rendered sample boundary (0-767), and the inverse
// used by the snapshot loader (also empties the output ring).
uint32_t clock_cycles_pending(void);
void clock_restore(uint32_t pending);

// Interrupt check over bytes [a, a + len - 1]: only while the interrupt is
// armed (SPU enable and interrupt enable), the scan itself is in spu.cpp.
void irq_scan(uint32_t a, uint32_t len);
inline bool irq_armed() { return (g_spu.regs[R_CTRL] & 0x8040) == 0x8040; }
inline void irq_check(uint32_t a, uint32_t len) {
  if (irq_armed()) irq_scan(a, len);
}
// Raises interrupt 9 for the byte address unless it is already pending.
void irq_raise_at(uint32_t byte_addr);
// Debug event log (spu.cpp).
void log_event(uint8_t kind, int voice, uint32_t addr);
void reset_voice_record(int v);
// Key off of one voice record: KEYOFF event, release phase.
void release_voice(int v);
// Key on and key off of the hardware voices in a mask (bits 0-23).
void key_on(uint32_t mask);
void key_off(uint32_t mask);

// Synthesis (spu_voice.cpp).
// On (the default), rendering leaves out work whose result is known: voices
// that cannot sound or change within a block, and reverb line accesses while
// the reverb can neither write, be heard nor raise the interrupt. Off runs
// every step in full; the output, sound RAM and state are the same either way.
extern bool g_render_skips;
void spu_render_block(uint32_t count, int16_t* out);
void sweep_env_step(SpuSweepEnv& env, uint16_t reg);
void adsr_run(int index, SpuVoice& voice);
void decode_block(int index, SpuVoice& voice);
// Gaussian interpolation at the voice's position and pitch-counter phase.
int32_t interpolate(const SpuVoice& voice);
// The same over four samples, oldest first.
int32_t gauss4(int16_t s0, int16_t s1, int16_t s2, int16_t s3, uint32_t pitch_counter);

// Reverb (spu_reverb.cpp): one output frame through the half-rate driver.
void reverb_frame(int32_t send_l, int32_t send_r, int32_t& out_l, int32_t& out_r);

// Comparison key-timing model (spu_keytiming.cpp): the hardware voices follow
// another core's key timing, four-sample decoding, envelope and sweep rules
// and 22,050 Hz resampled reverb, so that recorded runs compare sample for
// sample. On only while the cycle-faithful GPU/DMA model is selected.
struct KtDecoder {
  int16_t ring[32];
  uint8_t read, write, waiting, shift, filter, repeat_written;
};
struct KeyTiming {
  uint32_t key_on_pending, key_off_pending;
  uint8_t play_delay[kHwVoices];
  KtDecoder dec[kHwVoices];
  int32_t prev_out;  // output of the previous hardware voice this frame
  int16_t rvb_in[2][64];
  int16_t rvb_out[2][32];
  uint8_t rvb_pos;
};
extern KeyTiming g_kt;
extern bool source_key_timing;
extern bool source_keyoff_1119;
constexpr uint32_t kKeyTimingBytes = 2101;

// Reads the model switches (refuses and exits on a bad key-off model) and
// clears the model's state; called by spu_init.
void key_timing_init(void);
// Store to a key-on or key-off register half while the model is on.
void kt_key_store(bool off, bool high, uint16_t value);
// Key-on of hardware voice n: decoder reset and the start delay.
void kt_voice_keyed_on(int n);
// Whether a key-off reaches hardware voice n under the model's rules.
bool kt_key_off_allowed(int n);
// One frame of hardware voice n; returns its output.
int32_t kt_voice_frame(int n, uint32_t pmon, uint32_t non);
void kt_sweep_step(SpuSweepEnv& env, uint16_t reg);
void kt_adsr_run(int index, SpuVoice& voice);
void kt_reverb_frame(int32_t send_l, int32_t send_r, int32_t& out_l, int32_t& out_r);
// After the frame's output: pending key-offs, then key-ons; a disabled SPU
// forces every hardware voice to release at level 0.
void kt_frame_end(uint16_t ctrl);

// CD input and sample banks (spu_cd.cpp).
bool cd_take_frame(int16_t& left, int16_t& right);
void cd_count_underflow(void);
uint64_t cd_pushed_total(void);
uint32_t cd_waiting(void);
void cd_counters(uint64_t& pushed, uint64_t& overflow, uint64_t& underflow);
const uint8_t* bank_block(uint32_t bank, uint32_t offset);
// One byte of a loaded bank; -1 outside it or for a bank not loaded.
int bank_byte(uint32_t bank, uint32_t offset);
void banks_reset(void);
void private_reset(void);
void pcm_overlay_apply(int16_t* frames, uint32_t count);

}  // namespace spu_internal
