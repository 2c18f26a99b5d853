/* Open BIOS kernel: start-up, the kernel's tables, the exception handler,
 * events, threads, interrupt chains and root counters. */
#include "kernel.h"

/* Exit record read by whoever runs the machine: magic "EXIT" and the code. */
u32 kv_exit_status[2];

static u8 s_unknown_seen[3][32];
static u32 s_rcnt_autoack[4];
static IntRP s_timer_irq;
static KvJmpBuf *s_custom_exit;
static KvJmpBuf s_default_exit;
static u32 s_default_exit_set;

#define SYSTAB(off) REG32(KV_SYSTAB + (off))

u32 kv_enqueue_timer_irqs(u32 priority);

static u32 align16(u32 v) { return (v + 15u) & ~15u; }

void kv_tables_init(u32 tcb_count, u32 event_count) {
  if (tcb_count == 0) tcb_count = KV_DEFAULT_TCB_COUNT;
  if (tcb_count > KV_MAX_TCB_COUNT) tcb_count = KV_MAX_TCB_COUNT;
  if (event_count == 0) event_count = KV_DEFAULT_EVENT_COUNT;
  if (event_count > KV_MAX_EVENT_COUNT) event_count = KV_MAX_EVENT_COUNT;

  kv_memset((void *)KV_TABLE_AREA, 0, KV_TABLE_AREA_END - KV_TABLE_AREA);
  u32 a = KV_TABLE_AREA;
  const u32 chains = a;
  a += align16(4 * sizeof(IntRP *));
  const u32 pcb = a;
  a += 16;
  const u32 tcb = a;
  a += align16(tcb_count * KV_TCB_SIZE);
  const u32 evcb = a;

  kv_memset((void *)KV_SYSTAB, 0, 0x30);
  SYSTAB(KV_SYSTAB_INTCHAINS) = chains;
  SYSTAB(KV_SYSTAB_INTCHAINS_SIZE) = 4 * sizeof(IntRP *);
  SYSTAB(KV_SYSTAB_PCB) = pcb;
  SYSTAB(KV_SYSTAB_PCB_SIZE) = 4;
  SYSTAB(KV_SYSTAB_TCB) = tcb;
  SYSTAB(KV_SYSTAB_TCB_SIZE) = tcb_count * KV_TCB_SIZE;
  SYSTAB(KV_SYSTAB_EVCB) = evcb;
  SYSTAB(KV_SYSTAB_EVCB_SIZE) = event_count * KV_EVCB_SIZE;

  for (u32 i = 0; i < tcb_count; i++) REG32(tcb + i * KV_TCB_SIZE) = TCB_STATUS_FREE;
  REG32(tcb) = TCB_STATUS_USED;
  REG32(pcb) = tcb;
  kv_enqueue_timer_irqs(3);
}

/* --- Interrupt chains --------------------------------------------------- */

static IntRP **chains(void) { return (IntRP **)SYSTAB(KV_SYSTAB_INTCHAINS); }

u32 kv_enq_int_rp(u32 priority, IntRP *entry) {
  if (priority > 3 || !entry) return 0;
  IntRP **head = &chains()[priority];
  for (IntRP *e = *head; e; e = e->next)
    if (e == entry) return 1;
  entry->next = *head;
  *head = entry;
  return 1;
}

u32 kv_deq_int_rp(u32 priority, IntRP *entry) {
  if (priority > 3 || !entry) return 0;
  for (IntRP **p = &chains()[priority]; *p; p = &(*p)->next) {
    if (*p == entry) {
      *p = entry->next;
      entry->next = NULL;
      return 1;
    }
  }
  return 0;
}

/* Root counters 0-2 raise lines 4-6; counter 3 is the vertical blank. */
static u32 rcnt_line(u32 n) { return n == 3 ? 0u : 4u + n; }

static u32 timer_irq_first(void) {
  const u32 pending = I_STAT & I_MASK;
  if (pending & 1u) kv_pad_vblank();
  for (u32 n = 0; n < 4; n++) {
    const u32 bit = 1u << rcnt_line(n);
    if (!(pending & bit)) continue;
    kv_deliver_event(0xF2000000u | n, 0x0002u);
    if (s_rcnt_autoack[n]) I_STAT = ~bit;
  }
  return 0;
}

u32 kv_enqueue_timer_irqs(u32 priority) {
  s_timer_irq.next = NULL;
  s_timer_irq.first = timer_irq_first;
  s_timer_irq.second = NULL;
  return kv_enq_int_rp(priority, &s_timer_irq);
}

u32 kv_change_clear_rcnt(u32 n, u32 flag) {
  if (n > 3) return 0;
  const u32 old = s_rcnt_autoack[n];
  s_rcnt_autoack[n] = flag;
  return old;
}

#define RCNT_BASE(n) (0x1F801100u + 0x10u * (n))

/* SetRCnt flags, as the programming library names them: 0x1000 interrupt
 * at the target, 0x0010 gate (the counter's sync mode), 0x0001 the second
 * clock source (dot clock, HBlank, or system clock / 8 for counter 2). The
 * counter resets at the target and its interrupt repeats. */
u32 kv_set_rcnt(u32 event_spec, u32 target, u32 mode) {
  const u32 n = event_spec & 0xFu;
  if (n > 2) return 0;
  I_MASK &= ~(1u << rcnt_line(n));
  REG16(RCNT_BASE(n) + 4) = 0;
  REG16(RCNT_BASE(n) + 8) = (u16)target;
  u32 m = 0x48u;
  if (mode & 0x10u) m |= 0x01u;
  if (mode & 0x1000u) m |= 0x10u;
  if (mode & 0x1u) m |= n == 2 ? 0x200u : 0x100u;
  REG16(RCNT_BASE(n) + 4) = (u16)m;
  return 1;
}

u32 kv_get_rcnt(u32 event_spec) {
  const u32 n = event_spec & 0xFu;
  return n > 2 ? 0 : REG16(RCNT_BASE(n));
}

u32 kv_start_rcnt(u32 event_spec) {
  const u32 n = event_spec & 0xFu;
  if (n > 3) return 0;
  I_MASK |= 1u << rcnt_line(n);
  return 1;
}

u32 kv_stop_rcnt(u32 event_spec) {
  const u32 n = event_spec & 0xFu;
  if (n > 3) return 0;
  I_MASK &= ~(1u << rcnt_line(n));
  return 1;
}

u32 kv_reset_rcnt(u32 event_spec) {
  const u32 n = event_spec & 0xFu;
  if (n > 2) return 0;
  REG16(RCNT_BASE(n)) = 0;
  return 1;
}

/* --- Events --------------------------------------------------------------- */

static EvCB *ev_table(u32 *count) {
  *count = SYSTAB(KV_SYSTAB_EVCB_SIZE) / KV_EVCB_SIZE;
  return (EvCB *)SYSTAB(KV_SYSTAB_EVCB);
}

static volatile EvCB *ev_entry(u32 ev) {
  u32 n;
  EvCB *t = ev_table(&n);
  const u32 i = ev & 0xFFFFu;
  return (t && i < n) ? &t[i] : NULL;
}

u32 kv_deliver_event(u32 cls, u32 event_spec) {
  u32 n;
  volatile EvCB *t = ev_table(&n);
  for (u32 i = 0; i < n; i++) {
    volatile EvCB *e = &t[i];
    if (e->status != EV_STATUS_ENABLED || e->cls != cls || e->event_spec != event_spec) continue;
    if (e->mode == EV_MODE_CALL) {
      if (e->handler) kv_call_event_handler(e->handler);
    } else if (e->mode == EV_MODE_MARK) {
      e->status = EV_STATUS_FIRED;
    }
  }
  return 0;
}

u32 kv_undeliver_event(u32 cls, u32 event_spec) {
  u32 n;
  volatile EvCB *t = ev_table(&n);
  for (u32 i = 0; i < n; i++) {
    volatile EvCB *e = &t[i];
    if (e->status == EV_STATUS_FIRED && e->cls == cls && e->event_spec == event_spec && e->mode == EV_MODE_MARK)
      e->status = EV_STATUS_ENABLED;
  }
  return 0;
}

u32 kv_open_event(u32 cls, u32 event_spec, u32 mode, u32 handler) {
  u32 n;
  volatile EvCB *t = ev_table(&n);
  for (u32 i = 0; i < n; i++) {
    volatile EvCB *e = &t[i];
    if (e->status != EV_STATUS_FREE) continue;
    e->cls = cls;
    e->event_spec = event_spec;
    e->mode = mode;
    e->handler = handler;
    e->status = EV_STATUS_DISABLED;
    return EV_DESC_BASE | i;
  }
  return 0xFFFFFFFFu;
}

u32 kv_close_event(u32 ev) {
  volatile EvCB *e = ev_entry(ev);
  if (!e) return 0;
  e->status = EV_STATUS_FREE;
  return 1;
}

u32 kv_test_event(u32 ev) {
  volatile EvCB *e = ev_entry(ev);
  if (!e || e->status != EV_STATUS_FIRED) return 0;
  e->status = EV_STATUS_ENABLED;
  return 1;
}

/* Spins while the word at `status` holds `value`. The loop is a branch to
 * itself whose delay slot reloads the word (the branch sees the load of the
 * pass before: it leaves one pass late). A branch and its delay slot are
 * never parted, so the only instruction boundary in the loop is the branch:
 * the interrupt that ends the wait is taken there, with the same registers,
 * whether the wait runs pass by pass or the runtime's idle-loop skipping
 * jumps over whole passes to the next event. */
static inline __attribute__((always_inline)) void spin_while_equal(volatile u32 *status, u32 value) {
  u32 seen;
  __asm__ volatile(
      ".set push\n"
      ".set noreorder\n"
      "lw %0, 0(%1)\n"
      "nop\n"
      "1: beq %0, %2, 1b\n"
      "lw %0, 0(%1)\n"
      ".set pop\n"
      : "=&r"(seen)
      : "r"(status), "r"(value)
      : "memory");
}

u32 kv_wait_event(u32 ev) {
  volatile EvCB *e = ev_entry(ev);
  if (!e) return 0;
  spin_while_equal(&e->status, EV_STATUS_ENABLED);
  if (e->status != EV_STATUS_FIRED) return 0;
  e->status = EV_STATUS_ENABLED;
  return 1;
}

u32 kv_enable_event(u32 ev) {
  volatile EvCB *e = ev_entry(ev);
  if (!e) return 0;
  if (e->status != EV_STATUS_FREE) e->status = EV_STATUS_ENABLED;
  return 1;
}

u32 kv_disable_event(u32 ev) {
  volatile EvCB *e = ev_entry(ev);
  if (!e) return 0;
  if (e->status != EV_STATUS_FREE) e->status = EV_STATUS_DISABLED;
  return 1;
}

/* --- Threads ---------------------------------------------------------------- */

static u32 *tcb_at(u32 i) {
  const u32 n = SYSTAB(KV_SYSTAB_TCB_SIZE) / KV_TCB_SIZE;
  return i < n ? (u32 *)(SYSTAB(KV_SYSTAB_TCB) + i * KV_TCB_SIZE) : NULL;
}

u32 kv_open_thread(u32 pc, u32 sp, u32 gp) {
  for (u32 i = 0;; i++) {
    u32 *t = tcb_at(i);
    if (!t) return 0xFFFFFFFFu;
    if (t[0] == TCB_STATUS_USED) continue;
    kv_memset(t, 0, KV_TCB_SIZE);
    t[0] = TCB_STATUS_USED;
    t[TCB_EPC] = pc;
    t[TCB_REG(29)] = sp;
    t[TCB_REG(30)] = sp;
    t[TCB_REG(28)] = gp;
    t[TCB_SR] = 0x404u; /* interrupts on once the thread is entered */
    return 0xFF000000u | i;
  }
}

u32 kv_close_thread(u32 handle) {
  u32 *t = tcb_at(handle & 0xFFFFu);
  if (!t) return 0;
  t[0] = TCB_STATUS_FREE;
  return 1;
}

u32 kv_change_thread(u32 handle) {
  u32 *t = tcb_at(handle & 0xFFFFu);
  if (!t || t[0] != TCB_STATUS_USED) return 0xFFFFFFFFu;
  return kv_syscall(3, (u32)t);
}

/* --- Exception handling ---------------------------------------------------- */

static void run_int_chains(void) {
  IntRP **c = chains();
  for (u32 p = 0; p < 4; p++) {
    for (IntRP *e = c[p]; e; e = e->next) {
      if (!e->first) continue;
      const u32 r = e->first();
      if (r && e->second) e->second(r);
    }
  }
}

void kv_exception_c(u32 *tcb) {
  const u32 cause = tcb[TCB_CAUSE];
  const u32 code = (cause >> 2) & 31u;
  if (code == 0) {
    run_int_chains();
    if (s_custom_exit) kv_longjmp(s_custom_exit, 1);
    return;
  }
  if (code == 8) {
    tcb[TCB_EPC] += 4;
    const u32 fn = tcb[TCB_REG(4)];
    if (fn == 1) {
      tcb[TCB_REG(2)] = (tcb[TCB_SR] >> 2) & 1u;
      tcb[TCB_SR] &= ~0x4u;
    } else if (fn == 2) {
      tcb[TCB_SR] |= 0x404u;
    } else if (fn == 3) {
      u32 *next = (u32 *)tcb[TCB_REG(5)];
      const u32 base = SYSTAB(KV_SYSTAB_TCB), size = SYSTAB(KV_SYSTAB_TCB_SIZE);
      const u32 off = (u32)next - base;
      if (off < size && off % KV_TCB_SIZE == 0 && next[0] == TCB_STATUS_USED) {
        tcb[TCB_REG(2)] = 1;
        REG32(SYSTAB(KV_SYSTAB_PCB)) = (u32)next;
      } else {
        tcb[TCB_REG(2)] = 0;
      }
    }
    return;
  }
  /* Nothing claims it: A0:40 as the table holds it now. A program's own
   * handler may fix the saved context (EPC in the current thread's block)
   * and return; the thread then resumes from its block. */
  ((void (*)(void))KV_A0_ENTRY(0x40))();
}

void kv_unresolved_exception(void) {
  const u32 *tcb = *(const u32 *const *)SYSTAB(KV_SYSTAB_PCB);
  const u32 cause = tcb[TCB_CAUSE];
  kv_printf("kernel: unexpected exception %u at %08x (cause %08x)\n", (cause >> 2) & 31u, tcb[TCB_EPC], cause);
  kv_halt();
}

u32 kv_set_custom_exit(KvJmpBuf *buf) {
  s_custom_exit = buf;
  return 1;
}

u32 kv_set_default_exit(void) {
  s_custom_exit = s_default_exit_set ? &s_default_exit : NULL;
  return 1;
}

/* --- Table access (programs patch entries through these) ------------------ */

extern void *const kv_b0_table[0x5E], *const kv_c0_table[0x1E];
u32 kv_get_b0_table(void) { return (u32)kv_b0_table; }
u32 kv_get_c0_table(void) { return (u32)kv_c0_table; }

/* --- Calls the kernel does not provide, exit and stop ----------------------- */

u32 kv_unknown_call(u32 vector, u32 fn) {
  const u32 v = vector == 0xA0 ? 0 : vector == 0xB0 ? 1 : 2;
  const u32 i = fn & 0xFFu;
  if (fn > 0xFFu || !(s_unknown_seen[v][i >> 3] & (1u << (i & 7)))) {
    if (fn <= 0xFFu) s_unknown_seen[v][i >> 3] |= (u8)(1u << (i & 7));
    kv_printf("kernel: %02X:%02X is not provided\n", vector, fn);
  }
  return 0;
}

void kv_exit(int code) {
  kv_printf("kernel: program exited with code %d\n", code);
  kv_exit_status[1] = (u32)code;
  kv_exit_status[0] = 0x54495845u; /* "EXIT" */
  kv_halt();
}

void kv_stop(const char *why) {
  kv_printf("kernel: %s\n", why);
  kv_halt();
}

/* --- Start-up ---------------------------------------------------------------- */

static void install_stub(u32 at, const u32 *stub) {
  for (u32 i = 0; i < 4; i++) REG32(at + 4 * i) = stub[i];
}

void kv_kernel_main(void) {
  kv_memcpy((void *)KV_A0_TABLE, kv_a0_table, sizeof kv_a0_table);
  install_stub(0x80000080u, kv_stub_exception);
  install_stub(0x800000A0u, kv_stub_a0);
  install_stub(0x800000B0u, kv_stub_b0);
  install_stub(0x800000C0u, kv_stub_c0);
  kv_tables_init(KV_DEFAULT_TCB_COUNT, KV_DEFAULT_EVENT_COUNT);
  for (u32 n = 0; n < 4; n++) s_rcnt_autoack[n] = 1;
  kv_flush_cache();
  /* Kernel vectors in RAM from now on; interrupts stay off until the
   * program enables them. */
  __asm__ volatile("mtc0 %0, $12" ::"r"(0x00000400u));
  kv_printf("Kelvantor open BIOS\n");
  kv_boot();
}
