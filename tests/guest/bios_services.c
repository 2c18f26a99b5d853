/* Uses the kernel services of the BIOS that started it: TTY output through
 * printf, puts and putchar, memory and string calls, and the event calls.
 * Results go to the mailbox; the program then ends through _exit(3). */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#define EVCB_TABLE (*(volatile unsigned *)0x80000120u)
#define EVCB_SIZE (*(volatile unsigned *)0x80000124u)

static volatile unsigned handler_calls;
static void on_event(void) { handler_calls++; }

static unsigned evcb_word(unsigned ev, unsigned field) {
  return ((volatile unsigned *)(EVCB_TABLE + 28u * (ev & 0xFFFFu)))[field];
}

int main(void) {
  char buf[32];
  bios_printf("hello %d %s %x|%5d|%-3s|%c%%\n", 42, "openbios", 0xBEEFu, -17, "ab", 'Z');
  bios_puts("puts line\n");
  bios_putchar('p');
  bios_putchar('\n');

  /* Memory and strings. */
  bios_memset(buf, 'x', sizeof(buf));
  bios_strcpy(buf, "kelvantor");
  kvmb_result(bios_strlen(buf));                        /* 0: 9 */
  kvmb_result(bios_strcmp(buf, "kelvantor") == 0);      /* 1: 1 */
  kvmb_result(bios_strcmp("abc", "abd") < 0);           /* 2: 1 */
  bios_memcpy(buf + 16, buf, 4);
  kvmb_result((unsigned char)buf[16] | (unsigned char)buf[19] << 8 | (unsigned char)buf[20] << 16); /* 3 */
  bios_flush_cache();

  /* Events: a marking event fires once per delivery. */
  const unsigned cls = 0xF0000009u, event_spec = 0x0020u;
  const unsigned ev = bios_open_event(cls, event_spec, 0x2000u, 0);
  kvmb_result(ev);                                      /* 4: descriptor */
  kvmb_result(evcb_word(ev, 1));                        /* 5: 0x1000 disabled */
  kvmb_result(bios_test_event(ev));                     /* 6: 0 before enable */
  kvmb_result(bios_enable_event(ev));                   /* 7: 1 */
  bios_deliver_event(cls, event_spec);
  kvmb_result(evcb_word(ev, 1));                        /* 8: 0x4000 fired */
  kvmb_result(bios_test_event(ev));                     /* 9: 1 */
  kvmb_result(bios_test_event(ev));                     /* 10: 0 */
  bios_deliver_event(cls, event_spec + 1);                    /* other event_spec: nothing */
  kvmb_result(bios_test_event(ev));                     /* 11: 0 */
  bios_deliver_event(cls, event_spec);
  bios_undeliver_event(cls, event_spec);
  kvmb_result(evcb_word(ev, 1));                        /* 12: 0x2000 again */
  bios_deliver_event(cls, event_spec);
  kvmb_result(bios_wait_event(ev));                     /* 13: 1 (already fired) */
  kvmb_result(bios_disable_event(ev));                  /* 14: 1 */
  bios_deliver_event(cls, event_spec);
  kvmb_result(evcb_word(ev, 1));                        /* 15: 0x1000, not fired */

  /* A calling event runs its handler on each delivery. */
  const unsigned ev2 = bios_open_event(cls, event_spec, 0x1000u, on_event);
  bios_enable_event(ev2);
  bios_deliver_event(cls, event_spec);
  bios_deliver_event(cls, event_spec);
  kvmb_result(handler_calls);                           /* 16: 2 */
  kvmb_result(evcb_word(ev2, 4) == (unsigned)on_event); /* 17: 1 */
  kvmb_result(bios_close_event(ev));                    /* 18: 1 */
  kvmb_result(evcb_word(ev, 1));                        /* 19: 0 free */
  kvmb_result(bios_open_event(cls, 7, 0x2000u, 0));     /* 20: reuses the freed slot */
  kvmb_result(bios_close_event(0xF100FFFFu));           /* 21: 0, no such event */

  /* Filling the table: the last open answers -1. */
  unsigned last = 0;
  for (unsigned i = 0; i < EVCB_SIZE / 28u + 1; i++) last = bios_open_event(cls, 0x100 + i, 0x2000u, 0);
  kvmb_result(last);                                    /* 22: 0xFFFFFFFF */
  kvmb_result(EVCB_SIZE);                               /* 23: table bytes */

  kvmb_finish(0);
  bios_printf("bye\n");
  bios_exit(3);
}
