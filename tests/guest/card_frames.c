/* Reads the management frames 0..15 of the card in port 1 over the card
 * protocol (81h 52h, two ID bytes, address, ACK bytes, 128 data bytes,
 * checksum, end byte).
 * Mailbox, one word per frame: data byte 0, data byte 8 << 8, the end byte
 * << 16, and flags << 24: bit 0 the frame's bytes XOR to zero (its last
 * byte is the XOR of the others), bit 1 the transfer checksum matches the
 * address and data, bit 2 every byte before the end byte was acknowledged.
 * Status: 0, or 1 when the card did not answer the command byte. */
#include "mailbox.h"
#include "sio_port.h"

int main(void) {
  for (unsigned int frame = 0; frame < 16; ++frame) {
    const unsigned char msb = (unsigned char)(frame >> 8), lsb = (unsigned char)frame;
    const unsigned char head[6] = {0x81, 0x52, 0x00, 0x00, msb, lsb};
    unsigned char in[140];
    int acked = 0, all_acked = 1;
    sio_select(0);
    for (int i = 0; i < 140; ++i) {
      in[i] = sio_byte(i < 6 ? head[i] : 0x00, &acked);
      if (i == 0 && !acked) {
        sio_deselect();
        return 1;
      }
      if (i < 139 && !acked) all_acked = 0;
    }
    sio_deselect();
    unsigned char x = 0, sum = (unsigned char)(msb ^ lsb);
    for (int i = 0; i < 128; ++i) {
      x ^= in[10 + i];
      sum ^= in[10 + i];
    }
    const unsigned int flags = (x == 0 ? 1u : 0u) | (sum == in[138] ? 2u : 0u) | (all_acked ? 4u : 0u);
    kvmb_result((unsigned int)in[10] | ((unsigned int)in[18] << 8) | ((unsigned int)in[139] << 16) | (flags << 24));
  }
  return 0;
}
