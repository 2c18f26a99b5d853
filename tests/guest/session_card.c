/* Writes one memory-card sector (sector 0x3F, a pattern) to the card in port
 * 1 through the serial port registers, prints the card's answers and then
 * keeps running until the host stops the machine. */
#include "bios_calls.h"
#include "card_write.h"

KV_BIOS_STUBS;

int main(void) {
  const struct card_write_answers a = card_write_test_sector();
  bios_printf("card write flag=%x id=%x%x ack=%x%x end=%x\n", a.flag, a.id1, a.id2, a.ack1, a.ack2, a.end);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  for (;;) {
  }
}
