/* Polled reads for guest programs that keep the drive's interrupt masked
 * and drive a controller port themselves: one pad's buttons through the
 * serial port, one 2048-byte sector from the drive's data register.
 * Include after sio_port.h and cdrom_io.h. */
#ifndef KELVANTOR_GUEST_POLLED_IO_H
#define KELVANTOR_GUEST_POLLED_IO_H

/* The kernel's critical section (syscall 1 / 2): interrupts off / on. */
static inline void polled_enter_critical(void) { __asm__ volatile("li $a0, 1\n syscall 0\n" ::: "a0", "v0", "memory"); }
static inline void polled_exit_critical(void) { __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); }

/* The pad on `port` polled through the serial port, interrupts off
 * meanwhile; its two button bytes (pressed buttons as 0 bits), or 0xFFFF
 * when no digital (0x41) or analog (0x73, 0x53) pad answered. */
static inline unsigned int pad_poll_port(int port) {
  static const unsigned char out[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  unsigned char in[5];
  int acked = 0;
  polled_enter_critical();
  const unsigned int mask = I_MASK;
  sio_select(port);
  for (unsigned int i = 0; i < 5; i++) in[i] = sio_byte(out[i], &acked);
  sio_deselect();
  I_MASK = mask;
  polled_exit_critical();
  const unsigned int id = in[1];
  return id == 0x41u || id == 0x73u || id == 0x53u ? ((unsigned int)in[3] | (unsigned int)in[4] << 8) : 0xFFFFu;
}

/* Masks the drive's interrupt (its flags are polled), resets it (Init) and
 * sets double speed with 2048-byte sectors; 0, else 20 + the failed step. */
static inline int cd_polled_setup(void) {
  I_MASK &= ~0x4u;
  int cd = exchange(0x0A, 0, 0, 1, 0);
  const unsigned char mode = 0x80;
  if (!cd) cd = exchange(0x0E, &mode, 1, 0, 1);
  if (cd) return 20 + cd;
  I_STAT = ~0x4u;
  return 0;
}

/* One 2048-byte sector at `lba` into `dst` from the data register (the
 * drive set to 2048-byte sectors); 0 when read, else exchange's step code. */
static inline int cd_read_sector(unsigned int lba, unsigned char *dst) {
  int r;
  if ((r = setloc(lba, 2))) return r;
  if ((r = exchange(0x06, 0, 0, 0, 3))) return r;
  if (wait_flag() != 1) return 30;
  ack();
  CD_3 = 0x00;
  CD_3 = 0x80;
  for (unsigned int i = 0; i < 2048u; i++) dst[i] = CD_2;
  return exchange(0x09, 0, 0, 1, 4);
}

#endif
