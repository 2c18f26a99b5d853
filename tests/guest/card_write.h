/* Writes memory-card sector 0x3F (bytes 0xC0 ^ i) to the card in port 1
 * through the serial port registers, polling the status bits, and keeps the
 * card's answers: the flag, the two id bytes, the two acknowledges and the
 * end byte. Run it with interrupts off. */
#ifndef KELVANTOR_GUEST_CARD_WRITE_H
#define KELVANTOR_GUEST_CARD_WRITE_H

#define JOY_DATA (*(volatile unsigned char *)0x1F801040u)
#define JOY_STAT (*(volatile unsigned short *)0x1F801044u)
#define JOY_MODE (*(volatile unsigned short *)0x1F801048u)
#define JOY_CTRL (*(volatile unsigned short *)0x1F80104Au)
#define JOY_BAUD (*(volatile unsigned short *)0x1F80104Eu)

struct card_write_answers {
  unsigned char flag, id1, id2, ack1, ack2, end;
};

static unsigned char card_xfer(unsigned char b) {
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

static struct card_write_answers card_write_test_sector(void) {
  struct card_write_answers a;
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  JOY_CTRL = 0x0003; /* transmit on, port 1 selected */
  const unsigned char msb = 0x00, lsb = 0x3F;
  unsigned char sum = msb ^ lsb;
  card_xfer(0x81);
  a.flag = card_xfer('W');
  a.id1 = card_xfer(0x00);
  a.id2 = card_xfer(0x00);
  card_xfer(msb);
  card_xfer(lsb);
  for (unsigned i = 0; i < 128; i++) {
    const unsigned char d = (unsigned char)(0xC0 ^ i);
    sum ^= d;
    card_xfer(d);
  }
  card_xfer(sum);
  a.ack1 = card_xfer(0x00);
  a.ack2 = card_xfer(0x00);
  a.end = card_xfer(0x00);
  JOY_CTRL = 0;
  return a;
}

#endif
