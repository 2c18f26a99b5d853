/* Runs the GTE vector script of gte_vectors.h as COP2 instructions: LWC2 and
 * MTC2/CTC2 for the writes, the command words themselves, then MFC2, SWC2 and
 * CFC2 of every register into the dump area. MFC2 and SWC2 must agree.
 * Then times MFC2 right after a long and a short command with root counter 2.
 * Mailbox results: dump count, then the four latency probe deltas.
 * Status: 0, or 1 when the script asks for more dumps than the area holds,
 * 2 for a command word missing from the command list, 100 + dump index when
 * MFC2 and SWC2 disagree. */
#include "gte_vectors.h"
#include "mailbox.h"

#define T2_COUNT (*(volatile unsigned int*)0x1F801120u)
#define T2_MODE (*(volatile unsigned int*)0x1F801124u)

#define REGS(X)                                                                                                \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18)     \
  X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)

static void write_data(unsigned int reg, unsigned int value) {
  switch (reg) {
#define W(n) \
  case n: __asm__ volatile("mtc2 %0, $" #n "\n\tnop\n\tnop" ::"r"(value)); break;
    REGS(W)
#undef W
  }
}

static void load_data(unsigned int reg, const unsigned int* from) {
  switch (reg) {
#define L(n) \
  case n: __asm__ volatile("lwc2 $" #n ", 0(%0)\n\tnop\n\tnop" ::"r"(from) : "memory"); break;
    REGS(L)
#undef L
  }
}

static void write_ctrl(unsigned int reg, unsigned int value) {
  switch (reg) {
#define W(n) \
  case n: __asm__ volatile("ctc2 %0, $" #n "\n\tnop\n\tnop" ::"r"(value)); break;
    REGS(W)
#undef W
  }
}

static unsigned int read_data(unsigned int reg) {
  unsigned int v = 0;
  switch (reg) {
#define R(n) \
  case n: __asm__ volatile("mfc2 %0, $" #n "\n\tnop" : "=r"(v)); break;
    REGS(R)
#undef R
  }
  return v;
}

static void store_data(unsigned int reg, unsigned int* to) {
  switch (reg) {
#define S(n) \
  case n: __asm__ volatile("swc2 $" #n ", 0(%0)" ::"r"(to) : "memory"); break;
    REGS(S)
#undef S
  }
}

static unsigned int read_ctrl(unsigned int reg) {
  unsigned int v = 0;
  switch (reg) {
#define R(n) \
  case n: __asm__ volatile("cfc2 %0, $" #n "\n\tnop" : "=r"(v)); break;
    REGS(R)
#undef R
  }
  return v;
}

static int command(unsigned int word) {
  switch (word) {
#define K(w) \
  case w: __asm__ volatile("nop\n\tnop\n\t.word %0\n\tnop\n\tnop" ::"i"(w)); return 0;
    GV_COMMAND_LIST(K)
#undef K
  }
  return -1;
}

static unsigned int swc2_copy[32];

/* Counter 2 ticks from the start of the command to just after the MFC2 that
 * reads its result; `gap` puts 64 nops between them. The probes and the loop
 * that runs them sit together in one section, away from the rest of the
 * program, so the instruction cache holds all of them on the warm pass. */
#define PROBE_CODE __attribute__((noinline, aligned(16), section(".text.probe")))
#define NOPS8 "nop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\t"
#define NOPS64 NOPS8 NOPS8 NOPS8 NOPS8 NOPS8 NOPS8 NOPS8 NOPS8
#define PROBE(name, word, gap)                                                     \
  static PROBE_CODE unsigned int name(void) {                                      \
    unsigned int t0, t1, v;                                                        \
    __asm__ volatile(                                                              \
        "lw %0, 0(%3)\n\t"                                                         \
        "nop\n\t"                                                                  \
        ".word %4\n\t" gap                                                         \
        "mfc2 %2, $25\n\t"                                                         \
        "nop\n\t"                                                                  \
        "lw %1, 0(%3)\n\t"                                                         \
        "nop"                                                                      \
        : "=&r"(t0), "=&r"(t1), "=&r"(v)                                           \
        : "r"(&T2_COUNT), "i"(word)                                                \
        : "memory");                                                               \
    (void)v;                                                                       \
    return (t1 - t0) & 0xFFFFu;                                                    \
  }
PROBE(probe_long, GV_LATENCY_LONG, "")
PROBE(probe_short, GV_LATENCY_SHORT, "")
PROBE(probe_long_gap, GV_LATENCY_LONG, NOPS64)
PROBE(probe_short_gap, GV_LATENCY_SHORT, NOPS64)

static PROBE_CODE void run_probes(unsigned int probes[4]) {
  T2_MODE = 0; /* system clock, free running; the write restarts the count */
  for (int pass = 0; pass < 2; ++pass) { /* the second pass runs warm */
    probes[0] = probe_long();
    probes[1] = probe_short();
    probes[2] = probe_long_gap();
    probes[3] = probe_short_gap();
  }
}

int main(void) {
  /* Coprocessor 2 usable. */
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr |= 1u << 30;
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));

  unsigned int dumps = 0;
  for (const gv_step_t* s = gv_script; s->op != GV_END; ++s) {
    switch (s->op) {
      case GV_DATA:
        if (s->reg < 6)
          load_data(s->reg, &s->value);
        else
          write_data(s->reg, s->value);
        break;
      case GV_CTRL: write_ctrl(s->reg, s->value); break;
      case GV_CMD:
        if (command(s->value)) return 2;
        break;
      case GV_CLEAR:
        for (unsigned int r = 0; r < 32; ++r) write_data(r, 0);
        for (unsigned int r = 0; r < 32; ++r) write_ctrl(r, 0);
        break;
      case GV_DUMP: {
        if (dumps >= GV_MAX_DUMPS) return 1;
        volatile unsigned int* out = (volatile unsigned int*)(GV_DUMP_ADDRESS + dumps * GV_DUMP_WORDS * 4u);
        for (unsigned int r = 0; r < 32; ++r) out[r] = read_data(r);
        for (unsigned int r = 0; r < 32; ++r) store_data(r, &swc2_copy[r]);
        for (unsigned int r = 0; r < 32; ++r) out[32 + r] = read_ctrl(r);
        for (unsigned int r = 0; r < 32; ++r)
          if (swc2_copy[r] != out[r]) return (int)(100 + dumps);
        ++dumps;
        break;
      }
      default: break; /* expectations are the host's */
    }
  }
  kvmb_result(dumps);

  unsigned int probes[4];
  run_probes(probes);
  for (int i = 0; i < 4; ++i) kvmb_result(probes[i]);
  return 0;
}
