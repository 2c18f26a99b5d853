/* Asks the CD-ROM controller for GetID with interrupts off (polling its flag)
 * and prints the last four bytes of the answer, the region string, then
 * keeps running until the host stops the machine. */
#include "bios_calls.h"
#include "cdrom_io.h"

KV_BIOS_STUBS;

int main(void) {
  __asm__ volatile("li $a0, 1\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts off */
  char id[8];
  unsigned int second = 0;
  command(0x1A, 0, 0);
  if (wait_flag() == 3) {
    (void)CD_1; /* the status byte */
    ack();
    second = wait_flag();
    CD_INDEX = 1;
    for (int i = 0; i < 8; i++) id[i] = (char)CD_1;
    ack();
  }
  bios_printf("getid int%d %c%c%c%c\n", second, id[4], id[5], id[6], id[7]);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  for (;;) {
  }
}
