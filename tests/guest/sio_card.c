/* Writes one memory card sector through the port, then reads it back.
 * Arguments at 0x80001400: sector, pattern seed.
 * Mailbox: write end byte, read end byte, read checksum byte, the number of
 * data bytes that came back different, and the ACK count of the read.
 * Status: 0, or 1 when the card stopped answering during the write. */
#include "mailbox.h"
#include "sio_port.h"

#define ARGS ((volatile unsigned int*)0x80001400u)

static unsigned char pattern(unsigned int seed, int i) { return (unsigned char)(seed * 7u + (unsigned int)i * 13u); }

int main(void) {
  const unsigned int sector = ARGS[0], seed = ARGS[1];
  const unsigned char msb = (unsigned char)(sector >> 8), lsb = (unsigned char)sector;
  int acked = 0;

  /* Write: 81h 57h, two ID bytes, address, data, checksum, three ends. */
  unsigned char sum = (unsigned char)(msb ^ lsb);
  sio_select(0);
  const unsigned char head[6] = {0x81, 0x57, 0x00, 0x00, msb, lsb};
  for (int i = 0; i < 6; ++i) {
    sio_byte(head[i], &acked);
    if (!acked) return 1;
  }
  for (int i = 0; i < 128; ++i) {
    const unsigned char b = pattern(seed, i);
    sum ^= b;
    sio_byte(b, &acked);
    if (!acked) return 1;
  }
  sio_byte(sum, &acked);
  sio_byte(0x00, &acked);
  sio_byte(0x00, &acked);
  const unsigned char write_end = sio_byte(0x00, &acked);
  sio_deselect();

  /* Read: 81h 52h, ID, address, ACK bytes, 128 data, checksum, end. */
  unsigned int acks = 0, differ = 0;
  unsigned char in[140];
  const unsigned char rhead[6] = {0x81, 0x52, 0x00, 0x00, msb, lsb};
  sio_select(0);
  for (int i = 0; i < 140; ++i) {
    in[i] = sio_byte(i < 6 ? rhead[i] : 0x00, &acked);
    acks += (unsigned int)acked;
  }
  sio_deselect();
  for (int i = 0; i < 128; ++i) differ += in[10 + i] != pattern(seed, i);
  kvmb_result(write_end);
  kvmb_result(in[139]);
  kvmb_result(in[138]);
  kvmb_result(differ);
  kvmb_result(acks);
  return 0;
}
