/* Sound: the instruments of DATA\SOUND.VB in sound RAM, a looped tune on
 * voices 1-4 stepped once per frame, through the reverb; the Cross tone on
 * voice 0; CD audio from the disc's audio track into the SPU's CD input
 * (the tune rests while it plays). */
#include "bios.h"
#include "cd.h"
#include "game.h"
#include "kvlib.h"
#include "spu.h"

/* Sound RAM: the first 4 KB hold the SPU's capture buffers. */
#define TONE_ADDR 0x1000u
#define BANK_ADDR 0x1040u

#define SPUCNT_BASE (SPUCNT_ON | SPUCNT_UNMUTE | SPUCNT_REVERB)

/* DATA\SOUND.VB (made by tools/demo/assets/make_assets.py). */
#define SOUND_MAX_INSTRUMENTS 8
#define SOUND_HEADER_BYTES (16 + 8 * SOUND_MAX_INSTRUMENTS)
#define SOUND_FILE_WORDS 2048
typedef struct {
  char magic[4];
  uint32_t count, data_bytes, crc;
  struct {
    uint32_t offset, size;
  } inst[SOUND_MAX_INSTRUMENTS];
} SoundHeader;
enum { INST_BASS, INST_LEAD, INST_KICK, INST_HAT, INST_COUNT };

/* The tone: two looping blocks, one period of 56 samples (+7 << 12, then
 * -7 << 12). Padded to a whole DMA block. */
static const uint32_t tone_square[16] __attribute__((aligned(4))) = {
    0x77770400u, 0x77777777u, 0x77777777u, 0x77777777u,
    0x99990300u, 0x99999999u, 0x99999999u, 0x99999999u,
};

/* Pitches of C4..B4 for a loop of 56 samples per period:
 * f * 56 * 4096 / 44100. */
static const uint16_t note_pitch[12] = {1361, 1442, 1527, 1618, 1714, 1816, 1924, 2039, 2160, 2289, 2425, 2569};

/* The tune: four bars of sixteen steps, STEP_FRAMES frames a step.
 * Melody: MIDI note numbers; HOLD keeps the note, OFF releases it. */
#define STEP_FRAMES 8
#define TUNE_STEPS 64
#define HOLD 0
#define OFF 1
static const uint8_t tune_lead[TUNE_STEPS] = {
    76, HOLD, HOLD, 74, 72, HOLD, 69, HOLD, 72, HOLD, 74, HOLD, 76, HOLD, HOLD, OFF,
    77, HOLD, HOLD, 76, 72, HOLD, 69, HOLD, 65, HOLD, 69, HOLD, 72, HOLD, HOLD, OFF,
    79, HOLD, HOLD, 76, 72, HOLD, 76, HOLD, 79, HOLD, 81, HOLD, 79, HOLD, 76, HOLD,
    74, HOLD, HOLD, 71, 67, HOLD, 71, HOLD, 74, HOLD, HOLD, HOLD, 71, HOLD, HOLD, OFF};
/* Bass: the bar's root (A2 F2 C3 G2) on a rhythm: 1 root, 2 octave up, 3 off. */
static const uint8_t bass_root[4] = {45, 41, 48, 43};
static const uint8_t bass_rhythm[16] = {1, 0, 0, 1, 0, 0, 2, 0, 1, 0, 0, 1, 0, 2, 0, 3};
/* Drums: bit n = step n of every bar. */
#define KICK_STEPS 0x1111u /* steps 0, 4, 8, 12 */
#define HAT_STEPS 0xEEEEu  /* the steps between */

enum { V_TONE = 0, V_BASS = 1, V_LEAD = 2, V_KICK = 3, V_HAT = 4 };
#define TUNE_VOICES ((1u << V_BASS) | (1u << V_LEAD) | (1u << V_KICK) | (1u << V_HAT))

static uint32_t s_file[SOUND_FILE_WORDS];
static uint16_t s_cnt;
static int s_ready, s_tune_ready, s_tone_on, s_cd_on;
static uint32_t s_step, s_step_frame;

static uint16_t pitch_of(unsigned note) {
  const int octave = (int)(note / 12u) - 5; /* MIDI 60 is C4 */
  const unsigned p = note_pitch[note % 12u];
  return (uint16_t)(octave >= 0 ? p << octave : p >> -octave);
}

/* Reads and checks the instrument file; its sound data's length, 0 when
 * the file is missing or damaged. */
static uint32_t read_bank(void) {
  const int fd = bios_file_open("cdrom:\\DATA\\SOUND.VB;1", 1);
  if (fd < 0) return 0;
  const int got = bios_file_read(fd, s_file, sizeof s_file);
  bios_file_close(fd);
  const SoundHeader *h = (const SoundHeader *)s_file;
  if (got < SOUND_HEADER_BYTES || memcmp(h->magic, "KVSB", 4) != 0 || h->count < INST_COUNT ||
      h->count > SOUND_MAX_INSTRUMENTS || (h->data_bytes & 15u) || h->data_bytes > (uint32_t)got - SOUND_HEADER_BYTES)
    return 0;
  const uint8_t *data = (const uint8_t *)s_file + SOUND_HEADER_BYTES;
  if (kv_crc32(data, h->data_bytes) != h->crc) return 0;
  for (unsigned i = 0; i < h->count; ++i)
    if ((h->inst[i].offset & 15u) || h->inst[i].offset > h->data_bytes ||
        h->inst[i].size > h->data_bytes - h->inst[i].offset)
      return 0; /* sounds start on a block */
  return h->data_bytes;
}

static uint32_t inst_addr(unsigned i) { return BANK_ADDR + ((const SoundHeader *)s_file)->inst[i].offset; }

void audio_init(void) {
  s_cnt = SPUCNT_BASE;
  spu_reset(s_cnt);
  SPU_REG(SPU_MAIN_VOL_L) = 0x3FFF;
  SPU_REG(SPU_MAIN_VOL_R) = 0x3FFF;
  spu_upload(TONE_ADDR, tone_square, sizeof tone_square, s_cnt);
  spu_voice_setup(V_TONE, TONE_ADDR, 0x0800, SPU_ADSR_LO(0, 0, 0, 0, 15), SPU_ADSR_HI(0, 0, 31, 3, 0, 4), 0x2000,
                  0x2000);
  s_ready = 1;

  const uint32_t bytes = read_bank();
  if (!bytes || !spu_upload(BANK_ADDR, (const uint8_t *)s_file + SOUND_HEADER_BYTES, bytes, s_cnt)) {
    bios_printf("audio: no sound bank\n");
    return;
  }
  spu_reverb_setup(spu_reverb_room(), 0x1800, 0x1800, s_cnt);
  spu_voice_setup(V_BASS, inst_addr(INST_BASS), pitch_of(45), SPU_ADSR_LO(0, 2, 0, 6, 10),
                  SPU_ADSR_HI(1, 1, 18, 0, 1, 8), 0x2400, 0x2000);
  spu_voice_setup(V_LEAD, inst_addr(INST_LEAD), pitch_of(69), SPU_ADSR_LO(0, 8, 0, 8, 12),
                  SPU_ADSR_HI(1, 1, 20, 0, 1, 12), 0x1600, 0x1C00);
  spu_voice_setup(V_KICK, inst_addr(INST_KICK), 0x0800, SPU_ADSR_LO(0, 0, 0, 0, 15),
                  SPU_ADSR_HI(0, 0, 31, 3, 1, 6), 0x3000, 0x3000);
  spu_voice_setup(V_HAT, inst_addr(INST_HAT), 0x0800, SPU_ADSR_LO(0, 0, 0, 0, 15),
                  SPU_ADSR_HI(0, 0, 31, 3, 1, 6), 0x0E00, 0x1200);
  SPU_REG(SPU_REVERB_ON) = TUNE_VOICES;
  s_step = 0;
  s_step_frame = 0;
  s_tune_ready = 1;
}

/* One step of the tune: the voices it keys on and off. */
static void tune_step(unsigned step) {
  uint32_t on = 0, off = 0;
  const unsigned bar = step / 16u, beat = step % 16u;
  const uint8_t lead = tune_lead[step];
  if (lead == OFF) {
    off |= 1u << V_LEAD;
  } else if (lead != HOLD) {
    SPU_VOICE_REG(V_LEAD, SPU_V_PITCH) = pitch_of(lead);
    on |= 1u << V_LEAD;
  }
  const uint8_t bass = bass_rhythm[beat];
  if (bass == 3) {
    off |= 1u << V_BASS;
  } else if (bass) {
    SPU_VOICE_REG(V_BASS, SPU_V_PITCH) = pitch_of(bass_root[bar] + (bass == 2 ? 12u : 0u));
    on |= 1u << V_BASS;
  }
  if (KICK_STEPS & (1u << beat)) on |= 1u << V_KICK;
  if (HAT_STEPS & (1u << beat)) on |= 1u << V_HAT;
  if (off) spu_key_off(off);
  if (on) spu_key_on(on);
}

void audio_frame(void) {
  if (!s_tune_ready || s_cd_on) return; /* the tune rests under CD audio */
  if (s_step_frame == 0) {
    tune_step(s_step);
    if (++s_step == TUNE_STEPS) s_step = 0;
  }
  if (++s_step_frame == STEP_FRAMES) s_step_frame = 0;
}

void audio_tone(int on) {
  on = on != 0;
  if (!s_ready || on == s_tone_on) return;
  s_tone_on = on;
  if (on)
    spu_key_on(1u << V_TONE);
  else
    spu_key_off(1u << V_TONE);
}

void audio_cd_play(int track) {
  if (!s_ready) return;
  if (track > 0) {
    if (s_cd_on) return;
    spu_key_off(TUNE_VOICES);
    cdc_audio_volume(0x80, 0x00, 0x80, 0x00);
    cdc_command(CDC_DEMUTE, 0, 0, 0);
    /* Audio plays at normal speed. */
    if (!cdc_set_mode(CDC_MODE_CDDA) || !cdc_play((unsigned)track)) {
      cdc_set_mode(CDC_MODE_DOUBLE_SPEED);
      return;
    }
    SPU_REG(SPU_CD_VOL_L) = 0x5000;
    SPU_REG(SPU_CD_VOL_R) = 0x5000;
    s_cnt |= SPUCNT_CD_AUDIO;
    spu_set_cnt(s_cnt);
    s_cd_on = 1;
    return;
  }
  if (!s_cd_on) return;
  s_cd_on = 0;
  s_step = 0;
  s_step_frame = 0;
  s_cnt &= (uint16_t)~SPUCNT_CD_AUDIO;
  spu_set_cnt(s_cnt);
  SPU_REG(SPU_CD_VOL_L) = 0;
  SPU_REG(SPU_CD_VOL_R) = 0;
  /* Back to what the BIOS's file reads expect: paused, double speed,
   * 2048-byte sectors. */
  cdc_command_complete(CDC_PAUSE, 0);
  cdc_set_mode(CDC_MODE_DOUBLE_SPEED);
}
