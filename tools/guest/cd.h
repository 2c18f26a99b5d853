/* The CD-ROM controller from guest programs for CD audio: commands sent and
 * answered by polling the controller's interrupt flags (the CD line of
 * I_MASK stays off), the drive's audio volumes. */
#ifndef KELVANTOR_GUEST_CD_H
#define KELVANTOR_GUEST_CD_H

#include <stdint.h>

#define CDC_INDEX (*(volatile uint8_t *)0x1F801800u)
#define CDC_REG1 (*(volatile uint8_t *)0x1F801801u)
#define CDC_REG2 (*(volatile uint8_t *)0x1F801802u)
#define CDC_REG3 (*(volatile uint8_t *)0x1F801803u)

#define CDC_STAT_RESPONSE 0x20u
#define CDC_STAT_BUSY 0x80u

enum {
  CDC_GETSTAT = 0x01,
  CDC_PLAY = 0x03,
  CDC_PAUSE = 0x09,
  CDC_MUTE = 0x0B,
  CDC_DEMUTE = 0x0C,
  CDC_SETMODE = 0x0E
};

/* Drive status bits (first response byte). */
#define CDC_DRIVE_ERROR 0x01u
#define CDC_DRIVE_PLAYING 0x80u

/* Mode bits. */
#define CDC_MODE_CDDA 0x01u
#define CDC_MODE_AUTOPAUSE 0x02u
#define CDC_MODE_DOUBLE_SPEED 0x80u

/* Polls give up after this many rounds. */
#define CDC_POLL_LIMIT 3000000u

typedef struct {
  uint8_t bytes[16];
  uint8_t count;
} CdcResponse;

static inline void cdc_ack(void) {
  CDC_INDEX = 1;
  CDC_REG3 = 0x1F;
  CDC_INDEX = 0;
}

/* The next interrupt's type (1-5; 0 when none came), its response kept in
 * r (if given) and acknowledged. */
static inline unsigned cdc_wait(CdcResponse *r) {
  CDC_INDEX = 1;
  unsigned flags = 0;
  for (unsigned n = 0; n < CDC_POLL_LIMIT && !flags; n++) flags = CDC_REG3 & 7u;
  CDC_INDEX = 0;
  unsigned count = 0;
  while ((CDC_INDEX & CDC_STAT_RESPONSE) && count < 16) {
    const uint8_t b = CDC_REG1;
    if (r) r->bytes[count] = b;
    ++count;
  }
  if (r) r->count = (uint8_t)count;
  cdc_ack();
  return flags;
}

/* Sends a command and answers the type of its first answer (3 = taken).
 * Interrupts still flagged from before are acknowledged first. */
static inline unsigned cdc_command(unsigned cmd, const uint8_t *params, unsigned count, CdcResponse *r) {
  for (unsigned n = 0; n < CDC_POLL_LIMIT && (CDC_INDEX & CDC_STAT_BUSY); n++) {
  }
  cdc_ack();
  CDC_INDEX = 0;
  for (unsigned i = 0; i < count; i++) CDC_REG2 = params[i];
  CDC_REG1 = (uint8_t)cmd;
  return cdc_wait(r);
}

/* A command answered twice (Pause, Init): 1 when taken and completed. */
static inline int cdc_command_complete(unsigned cmd, CdcResponse *r) {
  if (cdc_command(cmd, 0, 0, r) != 3) return 0;
  return cdc_wait(r) == 2;
}

static inline int cdc_set_mode(uint8_t mode) { return cdc_command(CDC_SETMODE, &mode, 1, 0) == 3; }

/* Plays audio track `track` (1-99) from its start. */
static inline int cdc_play(unsigned track) {
  const uint8_t bcd = (uint8_t)(((track / 10u) << 4) | (track % 10u));
  return cdc_command(CDC_PLAY, &bcd, 1, 0) == 3;
}

/* The drive's audio volume matrix (0x80 = full), applied at once. */
static inline void cdc_audio_volume(uint8_t left_to_left, uint8_t left_to_right, uint8_t right_to_right,
                                    uint8_t right_to_left) {
  CDC_INDEX = 2;
  CDC_REG2 = left_to_left;
  CDC_REG3 = left_to_right;
  CDC_INDEX = 3;
  CDC_REG1 = right_to_right;
  CDC_REG2 = right_to_left;
  CDC_REG3 = 0x20; /* apply */
  CDC_INDEX = 0;
}

#endif
