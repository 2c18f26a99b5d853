/* The sound processor from guest programs: registers, voices, envelopes,
 * key on/off, reverb and sound-RAM upload by DMA channel 4.
 * Sound RAM addresses are byte addresses (the registers hold them / 8). */
#ifndef KELVANTOR_GUEST_SPU_H
#define KELVANTOR_GUEST_SPU_H

#include <stdint.h>

#define SPU_REG(off) (*(volatile uint16_t *)(0x1F801C00u + (off)))
#define SPU_VOICE_REG(v, off) SPU_REG((unsigned)(v) * 16u + (off))

/* Per voice (SPU_VOICE_REG). */
#define SPU_V_VOL_L 0x0u
#define SPU_V_VOL_R 0x2u
#define SPU_V_PITCH 0x4u   /* 0x1000 = 44,100 samples per second */
#define SPU_V_START 0x6u
#define SPU_V_ADSR_LO 0x8u /* attack, decay, sustain level */
#define SPU_V_ADSR_HI 0xAu /* sustain rate, release */
#define SPU_V_REPEAT 0xEu

/* Global (SPU_REG). */
#define SPU_MAIN_VOL_L 0x180u
#define SPU_MAIN_VOL_R 0x182u
#define SPU_REV_OUT_L 0x184u
#define SPU_REV_OUT_R 0x186u
#define SPU_KEY_ON 0x188u  /* voices 0-15; +2 voices 16-23 */
#define SPU_KEY_OFF 0x18Cu
#define SPU_PITCH_MOD 0x190u
#define SPU_NOISE_ON 0x194u
#define SPU_REVERB_ON 0x198u
#define SPU_REV_BASE 0x1A2u
#define SPU_XFER_ADDR 0x1A6u
#define SPU_CNT 0x1AAu
#define SPU_XFER_CTRL 0x1ACu
#define SPU_STAT 0x1AEu
#define SPU_CD_VOL_L 0x1B0u
#define SPU_CD_VOL_R 0x1B2u
#define SPU_EXT_VOL_L 0x1B4u
#define SPU_EXT_VOL_R 0x1B6u
#define SPU_REV_REGS 0x1C0u /* 32 reverb settings through 0x1FE */

/* SPUCNT bits. */
#define SPUCNT_ON 0x8000u
#define SPUCNT_UNMUTE 0x4000u
#define SPUCNT_REVERB 0x0080u
#define SPUCNT_DMA_WRITE 0x0020u
#define SPUCNT_CD_REVERB 0x0004u
#define SPUCNT_CD_AUDIO 0x0001u

#define SPU_RAM_BYTES 0x80000u

/* ADSR words. Attack/decay/sustain/release "shift" values: larger is slower. */
#define SPU_ADSR_LO(attack_exp, attack_shift, attack_step, decay_shift, sustain_level)                           \
  ((uint16_t)(((attack_exp) ? 0x8000u : 0u) | ((unsigned)(attack_shift) << 10) | ((unsigned)(attack_step) << 8) | \
              ((unsigned)(decay_shift) << 4) | (unsigned)(sustain_level)))
#define SPU_ADSR_HI(sustain_exp, sustain_down, sustain_shift, sustain_step, release_exp, release_shift)            \
  ((uint16_t)(((sustain_exp) ? 0x8000u : 0u) | ((sustain_down) ? 0x4000u : 0u) | ((unsigned)(sustain_shift) << 8) | \
              ((unsigned)(sustain_step) << 6) | ((release_exp) ? 0x20u : 0u) | (unsigned)(release_shift)))

#define SPU_DMA_MADR (*(volatile uint32_t *)0x1F8010C0u)
#define SPU_DMA_BCR (*(volatile uint32_t *)0x1F8010C4u)
#define SPU_DMA_CHCR (*(volatile uint32_t *)0x1F8010C8u)
#define SPU_DMA_DPCR (*(volatile uint32_t *)0x1F8010F0u)

/* Writes SPUCNT and waits (bounded) until SPUSTAT shows its mode bits. */
static inline void spu_set_cnt(uint16_t value) {
  SPU_REG(SPU_CNT) = value;
  for (int i = 0; i < 2000 && (SPU_REG(SPU_STAT) & 0x3Fu) != (value & 0x3Fu); ++i) {
  }
}

/* Reset to a quiet, running SPU: every voice keyed off and silent, no
 * reverb, CD input off. Leaves SPUCNT at `cnt`. */
static inline void spu_reset(uint16_t cnt) {
  spu_set_cnt(0);
  SPU_REG(SPU_MAIN_VOL_L) = 0;
  SPU_REG(SPU_MAIN_VOL_R) = 0;
  SPU_REG(SPU_KEY_OFF) = 0xFFFFu;
  SPU_REG(SPU_KEY_OFF + 2) = 0x00FFu;
  SPU_REG(SPU_PITCH_MOD) = 0;
  SPU_REG(SPU_PITCH_MOD + 2) = 0;
  SPU_REG(SPU_NOISE_ON) = 0;
  SPU_REG(SPU_NOISE_ON + 2) = 0;
  SPU_REG(SPU_REVERB_ON) = 0;
  SPU_REG(SPU_REVERB_ON + 2) = 0;
  SPU_REG(SPU_REV_OUT_L) = 0;
  SPU_REG(SPU_REV_OUT_R) = 0;
  SPU_REG(SPU_CD_VOL_L) = 0;
  SPU_REG(SPU_CD_VOL_R) = 0;
  SPU_REG(SPU_EXT_VOL_L) = 0;
  SPU_REG(SPU_EXT_VOL_R) = 0;
  for (unsigned v = 0; v < 24; ++v) {
    SPU_VOICE_REG(v, SPU_V_VOL_L) = 0;
    SPU_VOICE_REG(v, SPU_V_VOL_R) = 0;
  }
  spu_set_cnt(cnt);
}

/* Copies `bytes` (a multiple of 16) from main RAM (word aligned) to sound
 * RAM at `addr` (a multiple of 8) by DMA 4; SPUCNT goes back to `cnt`.
 * 0 when the transfer never finished. */
static inline int spu_upload(uint32_t addr, const void *src, uint32_t bytes, uint16_t cnt) {
  SPU_REG(SPU_XFER_CTRL) = 0x0004; /* normal transfer */
  SPU_REG(SPU_XFER_ADDR) = (uint16_t)(addr / 8u);
  spu_set_cnt((uint16_t)((cnt & ~0x30u) | SPUCNT_DMA_WRITE));
  SPU_DMA_DPCR |= (0x8u | 3u) << 16;
  SPU_DMA_MADR = (uint32_t)src;
  SPU_DMA_BCR = ((bytes / 16u) << 16) | 4u; /* blocks of four words */
  SPU_DMA_CHCR = 0x01000201u;               /* from RAM, block mode, start */
  int ok = 0;
  for (int spins = 0; spins < 400000; ++spins) {
    if (!(SPU_DMA_CHCR & 0x01000000u)) {
      ok = 1;
      break;
    }
  }
  for (int i = 0; i < 2000 && (SPU_REG(SPU_STAT) & 0x0400u); ++i) {
  } /* transfer busy */
  spu_set_cnt(cnt);
  return ok;
}

/* Zeroes `bytes` (a multiple of 64) of sound RAM from `addr` by DMA. */
static inline int spu_clear(uint32_t addr, uint32_t bytes, uint16_t cnt) {
  static const uint32_t zeros[16];
  for (uint32_t at = 0; at < bytes; at += sizeof zeros)
    if (!spu_upload(addr + at, zeros, sizeof zeros, cnt)) return 0;
  return 1;
}

/* A voice's sound, pitch, envelope and fixed volumes (0..0x3FFF). */
static inline void spu_voice_setup(unsigned v, uint32_t addr, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi,
                                   uint16_t vol_l, uint16_t vol_r) {
  SPU_VOICE_REG(v, SPU_V_VOL_L) = vol_l & 0x3FFFu;
  SPU_VOICE_REG(v, SPU_V_VOL_R) = vol_r & 0x3FFFu;
  SPU_VOICE_REG(v, SPU_V_PITCH) = pitch;
  SPU_VOICE_REG(v, SPU_V_START) = (uint16_t)(addr / 8u);
  SPU_VOICE_REG(v, SPU_V_ADSR_LO) = adsr_lo;
  SPU_VOICE_REG(v, SPU_V_ADSR_HI) = adsr_hi;
}

/* Key on / off a set of voices 0-23 (bit n = voice n). */
static inline void spu_key_on(uint32_t voices) {
  if (voices & 0xFFFFu) SPU_REG(SPU_KEY_ON) = (uint16_t)voices;
  if (voices >> 16) SPU_REG(SPU_KEY_ON + 2) = (uint16_t)(voices >> 16);
}
static inline void spu_key_off(uint32_t voices) {
  if (voices & 0xFFFFu) SPU_REG(SPU_KEY_OFF) = (uint16_t)voices;
  if (voices >> 16) SPU_REG(SPU_KEY_OFF + 2) = (uint16_t)(voices >> 16);
}

/* A reverb preset: the 32 settings at 0x1DC0.. in register order and the
 * size in bytes of the work area it walks. */
typedef struct {
  uint32_t work_bytes;
  uint16_t regs[32];
} SpuReverbPreset;

/* A small room: short early reflections and two combs. */
static inline const SpuReverbPreset *spu_reverb_room(void) {
  static const SpuReverbPreset room = {
      0x26C0u,
      {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
       0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
       0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000}};
  return &room;
}

/* Puts the reverb's work area at the top of sound RAM, cleared, and writes
 * the preset's settings with the reverb's output volumes (SPUCNT at `cnt`
 * meanwhile). The reverb unit runs once SPUCNT_REVERB is set; voices feed
 * it through SPU_REVERB_ON. */
static inline void spu_reverb_setup(const SpuReverbPreset *p, uint16_t out_l, uint16_t out_r, uint16_t cnt) {
  SPU_REG(SPU_REV_OUT_L) = 0;
  SPU_REG(SPU_REV_OUT_R) = 0;
  const uint32_t base = SPU_RAM_BYTES - p->work_bytes;
  SPU_REG(SPU_REV_BASE) = (uint16_t)(base / 8u);
  spu_clear(base, p->work_bytes, cnt);
  for (unsigned i = 0; i < 32; ++i) SPU_REG(SPU_REV_REGS + 2u * i) = p->regs[i];
  SPU_REG(SPU_REV_OUT_L) = out_l;
  SPU_REG(SPU_REV_OUT_R) = out_r;
}

#endif
