/* An interrupt armed by a register write arrives when the device raises it,
 * not when the machine next happened to look at its devices.
 * An entry in the kernel's interrupt chain takes root counter 2's interrupt:
 * it records counter 0 (the system clock, free running), masks the line and
 * acknowledges it. For each target below, with only counter 2's line
 * enabled, a read of I_STAT first leaves the devices looked at with nothing
 * near, then counter 0 is sampled and counter 2 is restarted by its mode
 * write (system clock, interrupt once at the target), and the program spins
 * in main RAM, touching no device, until the chain entry has run.
 * Results, one per target: the cycles (counter 0 ticks) from the mode write
 * to the chain entry, 0xFFFFFFFF when the interrupt never came. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#define REG(a) (*(volatile unsigned int *)(a))
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)
#define T_VALUE(n) REG(0x1F801100u + 0x10u * (n))
#define T_MODE(n) REG(0x1F801104u + 0x10u * (n))
#define T_TARGET(n) REG(0x1F801108u + 0x10u * (n))

#define NONE 0xFFFFFFFFu
#define LINE_T2 0x40u

/* Counter 0 when the chain entry saw the line; NONE until then. */
static volatile unsigned int irq_t0 = NONE;
static volatile unsigned int spins;

static unsigned int on_interrupt(void) {
  if (I_STAT & I_MASK & LINE_T2) {
    irq_t0 = T_VALUE(0);
    I_MASK = I_MASK & ~LINE_T2;
    I_STAT = ~LINE_T2;
  }
  return 0;
}

static struct kv_int_chain_entry chain_entry = {0, 0, (void *)on_interrupt, 0};

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}

static unsigned int measure(unsigned int target) {
  T_MODE(2) = 0;
  T_TARGET(2) = target;
  I_STAT = ~LINE_T2;
  irq_t0 = NONE;
  I_MASK = LINE_T2;
  (void)I_STAT;
  const unsigned int start = T_VALUE(0);
  T_MODE(2) = 0x0018u; /* system clock, reset at the target, interrupt there once */
  for (spins = 0; irq_t0 == NONE; spins = spins + 1) {
    if (spins > 100000u) return NONE;
  }
  return (irq_t0 - start) & 0xFFFFu;
}

int main(void) {
  static const unsigned int targets[] = {100u, 700u, 3000u, 9000u, 15000u};
  if (bios_enq_int_rp(0, &chain_entry) != 1) return 1;
  exit_critical();
  T_MODE(0) = 0;
  const unsigned int mask = I_MASK;
  for (unsigned int i = 0; i < sizeof targets / sizeof targets[0]; ++i) kvmb_result(measure(targets[i]));
  T_MODE(2) = 0;
  I_MASK = mask;
  bios_deq_int_rp(0, &chain_entry);
  return 0;
}
