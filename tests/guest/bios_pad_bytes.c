/* The kernel's pad buffers byte for byte: InitPad with a 12-byte buffer
 * for port 1 and a 6-byte one for port 2 (whose bytes after the sixth must
 * stay as the program left them, 0xEE), StartPad, then both buffers after
 * a few vertical blanks.
 * Mailbox: port 1's bytes 0-3, 4-7, 8-11, then port 2's, as little-endian
 * words. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

static volatile unsigned char pad1[12], pad2[12];

static unsigned word_at(volatile unsigned char *b) { return b[0] | b[1] << 8 | b[2] << 16 | (unsigned)b[3] << 24; }

int main(void) {
  for (int i = 0; i < 12; i++) pad1[i] = pad2[i] = 0xEE;
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_init_pad((unsigned char *)pad1, sizeof(pad1), (unsigned char *)pad2, 6);
  bios_start_pad();
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
  for (int i = 0; i < 3; i++) bios_wait_event(ev);
  for (int i = 0; i < 12; i += 4) kvmb_result(word_at(pad1 + i));
  for (int i = 0; i < 12; i += 4) kvmb_result(word_at(pad2 + i));
  return 0;
}
