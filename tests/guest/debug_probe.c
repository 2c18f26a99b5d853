/* The debug server's end-to-end program: writes a 16-byte pattern at
 * 0x80180000, counts vertical blanks into the word at 0x80180010 from the
 * kernel's interrupt chain, spins until the host writes 0x5A into the byte at
 * 0x80180020, prints one line, writes the test sector to the memory card in
 * port 1 (interrupts off meanwhile), prints the card's answers and spins on. */
#include "bios_calls.h"
#include "card_write.h"

KV_BIOS_STUBS;

#define I_STAT (*(volatile unsigned *)0x1F801070u)
#define PATTERN ((volatile unsigned char *)0x80180000u)
#define COUNT (*(volatile unsigned *)0x80180010u)
#define FLAG (*(volatile unsigned char *)0x80180020u)

static unsigned on_interrupt(void) {
  if (I_STAT & 1u) COUNT = COUNT + 1;
  return 0;
}

static struct kv_int_chain_entry chain_entry = {0, 0, (void *)on_interrupt, 0};

int main(void) {
  for (unsigned i = 0; i < 16; i++) PATTERN[i] = (unsigned char)(0xA5 ^ (i * 17));
  COUNT = 0;
  FLAG = 0;
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_enq_int_rp(0, &chain_entry);
  bios_start_rcnt(0xF2000003u);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  while (FLAG != 0x5A) {
  }
  bios_printf("debug flag seen\n");
  __asm__ volatile("li $a0, 1\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts off */
  const struct card_write_answers a = card_write_test_sector();
  bios_printf("card write flag=%x end=%x\n", a.flag, a.end);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  for (;;) {
  }
}
