/* The GTE register file for the debug server's gte_state: loads the
 * projection and vertex of the RTPS case of gte_vectors.h, runs RTPS, then
 * NCLIP on a small triangle, stores every data and control register into the
 * 64 words at 0x80100000 (data 0-31, then control 0-31), writes 0x600DF00D
 * at 0x80100100 and spins counting at 0x80100104 (an empty
 * self-loop would end the run). */
#include "gte_vectors.h"

#define GS_OUT ((volatile unsigned int *)0x80100000u)
#define GS_DONE (*(volatile unsigned int *)0x80100100u)
#define GS_SPINS (*(volatile unsigned int *)0x80100104u)

#define REGS(X)                                                                                                \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18)     \
  X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)

#define CTC2(n, v) __asm__ volatile("ctc2 %0, $" #n "\n\tnop\n\tnop" ::"r"((unsigned int)(v)))
#define MTC2(n, v) __asm__ volatile("mtc2 %0, $" #n "\n\tnop\n\tnop" ::"r"((unsigned int)(v)))

int main(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr |= 1u << 30;
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));

  /* RT identity, no translation, offset (160, 120), H = DQA = 0x100. */
  CTC2(0, GV_XY(0x1000, 0)); CTC2(1, GV_XY(0, 0)); CTC2(2, GV_XY(0x1000, 0)); CTC2(3, GV_XY(0, 0));
  CTC2(4, 0x1000); CTC2(5, 0); CTC2(6, 0); CTC2(7, 0);
  CTC2(24, 160u << 16); CTC2(25, 120u << 16); CTC2(26, 0x100); CTC2(27, 0x100); CTC2(28, 0x100000);
  MTC2(0, GV_XY(100, -50)); MTC2(1, 0x200);
  __asm__ volatile("nop\n\tnop\n\t.word %0\n\tnop\n\tnop" ::"i"(GV_RTPS));
  /* SXY2 now holds (210, 95); NCLIP of (0, 0), (10, 0), (0, 10) gives 100. */
  MTC2(12, GV_XY(0, 0)); MTC2(13, GV_XY(10, 0)); MTC2(14, GV_XY(0, 10));
  __asm__ volatile("nop\n\tnop\n\t.word %0\n\tnop\n\tnop" ::"i"(GV_NCLIP));

#define GS_STORE(n) __asm__ volatile("swc2 $" #n ", 0(%0)\n\tnop" ::"r"(&GS_OUT[n]) : "memory");
  REGS(GS_STORE)
#undef GS_STORE
#define GS_CFC(n)                                                \
  {                                                           \
    unsigned int v;                                           \
    __asm__ volatile("cfc2 %0, $" #n "\n\tnop" : "=r"(v));     \
    GS_OUT[32 + n] = v;                                         \
  }
  REGS(GS_CFC)
#undef GS_CFC
  (void)gv_script;
  GS_DONE = 0x600DF00Du;
  for (;;) GS_SPINS = GS_SPINS + 1;
}
