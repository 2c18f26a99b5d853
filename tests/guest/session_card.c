/* Writes one memory-card sector (sector 0x3F, a pattern) to the card in port
 * 1 through the serial port registers, prints the card's answers and then
 * keeps running until the host stops the machine. */
#include "bios_calls.h"

KV_BIOS_STUBS;

#define JOY_DATA (*(volatile unsigned char *)0x1F801040u)
#define JOY_STAT (*(volatile unsigned short *)0x1F801044u)
#define JOY_MODE (*(volatile unsigned short *)0x1F801048u)
#define JOY_CTRL (*(volatile unsigned short *)0x1F80104Au)
#define JOY_BAUD (*(volatile unsigned short *)0x1F80104Eu)

static unsigned char xfer(unsigned char b) {
  while (!(JOY_STAT & 1u)) {
  }
  JOY_DATA = b;
  while (!(JOY_STAT & 2u)) {
  }
  unsigned char r = JOY_DATA;
  for (volatile int i = 0; i < 200; i++) {
  }
  return r;
}

int main(void) {
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  JOY_CTRL = 0x0003; /* transmit on, port 1 selected */
  const unsigned char msb = 0x00, lsb = 0x3F;
  unsigned char sum = msb ^ lsb;
  xfer(0x81);
  const unsigned char flag = xfer('W');
  const unsigned char id1 = xfer(0x00), id2 = xfer(0x00);
  xfer(msb);
  xfer(lsb);
  for (unsigned i = 0; i < 128; i++) {
    const unsigned char d = (unsigned char)(0xC0 ^ i);
    sum ^= d;
    xfer(d);
  }
  xfer(sum);
  const unsigned char ack1 = xfer(0x00), ack2 = xfer(0x00), end = xfer(0x00);
  JOY_CTRL = 0;
  bios_printf("card write flag=%x id=%x%x ack=%x%x end=%x\n", flag, id1, id2, ack1, ack2, end);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  for (;;) {
  }
}
