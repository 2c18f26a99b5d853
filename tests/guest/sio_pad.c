/* Polls the pad in port 1 the way the BIOS pad driver does: 01h, 42h and
 * three more bytes, each answered by interrupt 7 except the last.
 * Mailbox: the five answer bytes (one word each), the ACK mask (bit n for
 * byte n) and the button word (answer bytes 3 and 4). */
#include "mailbox.h"
#include "sio_port.h"

int main(void) {
  static const unsigned char out[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  unsigned char in[5];
  unsigned int acks = 0;
  sio_select(0);
  for (int i = 0; i < 5; ++i) {
    int acked = 0;
    in[i] = sio_byte(out[i], &acked);
    if (acked) acks |= 1u << i;
    if (!acked) break; /* the pad ends the exchange */
  }
  sio_deselect();
  for (int i = 0; i < 5; ++i) kvmb_result(in[i]);
  kvmb_result(acks);
  kvmb_result((unsigned int)in[3] | (unsigned int)in[4] << 8);
  return 0;
}
