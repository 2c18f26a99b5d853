// The password record of a title's password save file (22 bytes at the
// title's offset): "VOQPASS", a zero byte, version 1, twelve digits 1..8 as
// byte values, and a check byte. Its reader (the launcher model) and its
// writer share these constants.
#pragma once

#include <stdint.h>

#define LAUNCHER_PASSWORD_RECORD_SIZE 22
#define LAUNCHER_PASSWORD_TAG "VOQPASS"
#define LAUNCHER_PASSWORD_VERSION 1
#define LAUNCHER_PASSWORD_DIGITS 12
// The check byte starts from this seed XOR the first digit; each following
// digit multiplies by the (odd) factor modulo 256 and XORs the digit.
#define LAUNCHER_PASSWORD_SEED 0x5Au
#define LAUNCHER_PASSWORD_FACTOR 0x1Du

static inline uint8_t launcher_password_check_byte(const uint8_t *digits) {
  uint32_t check = (LAUNCHER_PASSWORD_SEED ^ digits[0]) & 0xFFu;
  for (int i = 1; i < LAUNCHER_PASSWORD_DIGITS; ++i) check = ((check * LAUNCHER_PASSWORD_FACTOR) & 0xFFu) ^ digits[i];
  return (uint8_t)check;
}
