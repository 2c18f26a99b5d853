/* Integer kernels that exercise the interpreter's instruction semantics. The
 * same source runs on the host; where C leaves a result undefined (division
 * by zero, INT_MIN / -1, shifts of 32 or more) the guest uses the instruction
 * directly and the host spells out what the R3000A gives. */
#include "interp_kernels.h"

typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

static u32 mix(u32 h, u32 v) { return (h ^ v) * 0x01000193u; }

static u32 lcg(u32 *s) {
  *s = *s * 1664525u + 1013904223u;
  return *s;
}

static const u32 edge[] = {0u, 1u, 2u, 0x7FFu, 0x800u, 0xFFFFFu, 0x100000u, 0x7FFFFFFFu,
                           0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x12345678u, 0xDEADBEEFu};
#define NEDGE (sizeof(edge) / sizeof(edge[0]))

static void sdiv(s32 a, s32 b, u32 *q, u32 *r) {
#ifdef __mips__
  u32 lo, hi;
  __asm__ volatile("div $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(a), "r"(b));
  *q = lo;
  *r = hi;
#else
  if (b == 0) {
    *q = a < 0 ? 1u : 0xFFFFFFFFu;
    *r = (u32)a;
  } else if ((u32)a == 0x80000000u && b == -1) {
    *q = 0x80000000u;
    *r = 0;
  } else {
    *q = (u32)(a / b);
    *r = (u32)(a % b);
  }
#endif
}

static void udiv(u32 a, u32 b, u32 *q, u32 *r) {
#ifdef __mips__
  u32 lo, hi;
  __asm__ volatile("divu $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(a), "r"(b));
  *q = lo;
  *r = hi;
#else
  if (b == 0) {
    *q = 0xFFFFFFFFu;
    *r = a;
  } else {
    *q = a / b;
    *r = a % b;
  }
#endif
}

static void kernel_alu(void) {
  u32 s = 12345u, h = 0;
  for (int i = 0; i < 200; i++) {
    u32 a = lcg(&s), b = lcg(&s);
    h = mix(h, a + b);
    h = mix(h, a - b);
    h = mix(h, a & b);
    h = mix(h, a | b);
    h = mix(h, a ^ b);
    h = mix(h, ~(a | b));
    h = mix(h, (s32)a < (s32)b);
    h = mix(h, a < b);
    h = mix(h, (s32)a < -5);
    h = mix(h, a < 0xFFFF8000u);
    h = mix(h, a + 0x7FFFu);
    h = mix(h, a - 0x8000u);
    h = mix(h, a & 0xF0F0u);
    h = mix(h, a | 0x0F0Fu);
    h = mix(h, a ^ 0xFFFFu);
    h = mix(h, b << 16);
  }
  kvmb_result(h);
  /* Signed overflow wraps (ADD behaves as ADDU on this console). */
  volatile u32 big = 0x7FFFFFFFu;
  kvmb_result(big + 1u);
}

static void kernel_shifts(void) {
  u32 h = 0;
  for (u32 i = 0; i < NEDGE; i++) {
    u32 v = edge[i];
    for (u32 n = 0; n < 40; n += 3) {
      h = mix(h, v << (n & 31));
      h = mix(h, v >> (n & 31));
      h = mix(h, (u32)((s32)v >> (n & 31)));
    }
    h = mix(h, v << 7);
    h = mix(h, v >> 13);
    h = mix(h, (u32)((s32)v >> 31));
  }
  kvmb_result(h);
}

static void kernel_muldiv(void) {
  u32 hm = 0, hd = 0;
  for (u32 i = 0; i < NEDGE; i++) {
    for (u32 j = 0; j < NEDGE; j++) {
      u32 a = edge[i], b = edge[j];
      s64 sp = (s64)(s32)a * (s64)(s32)b;
      u64 up = (u64)a * (u64)b;
      hm = mix(hm, (u32)sp);
      hm = mix(hm, (u32)((u64)sp >> 32));
      hm = mix(hm, (u32)up);
      hm = mix(hm, (u32)(up >> 32));
      u32 q, r;
      sdiv((s32)a, (s32)b, &q, &r);
      hd = mix(hd, q);
      hd = mix(hd, r);
      udiv(a, b, &q, &r);
      hd = mix(hd, q);
      hd = mix(hd, r);
    }
  }
  kvmb_result(hm);
  kvmb_result(hd);
  u32 q, r;
  sdiv(-7, 0, &q, &r);
  kvmb_result(q);
  kvmb_result(r);
  sdiv((s32)0x80000000u, -1, &q, &r);
  kvmb_result(q);
  kvmb_result(r);
  udiv(9u, 0u, &q, &r);
  kvmb_result(q);
  kvmb_result(r);
}

static volatile unsigned char bytes[16] = {0x01, 0x80, 0x7F, 0xFF, 0xFE, 0x10, 0x22, 0x33,
                                           0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
static volatile unsigned short halves[4] = {0x8001u, 0x7FFFu, 0xFFFFu, 0x1234u};
static volatile signed char sbytes[4] = {-128, -1, 0, 127};
static volatile short shalves[4] = {-32768, -1, 1, 32767};
static volatile u32 words[4];

/* Sign-extending loads; the compiler prefers zero-extending ones. */
static u32 load_sb(const volatile void *p) {
#ifdef __mips__
  u32 v;
  __asm__ volatile("lb %0, 0(%1)" : "=r"(v) : "r"(p));
  return v;
#else
  return (u32)(s32) * (const volatile signed char *)p;
#endif
}

static u32 load_sh(const volatile void *p) {
#ifdef __mips__
  u32 v;
  __asm__ volatile("lh %0, 0(%1)" : "=r"(v) : "r"(p));
  return v;
#else
  return (u32)(s32) * (const volatile short *)p;
#endif
}

static void kernel_loads_stores(void) {
  u32 h = 0;
  for (int i = 0; i < 16; i++) {
    h = mix(h, (u32)(s32)(signed char)bytes[i]);
    h = mix(h, (u32)bytes[i]);
  }
  for (int i = 0; i < 4; i++) {
    h = mix(h, (u32)(s32)(short)halves[i]);
    h = mix(h, (u32)halves[i]);
  }
  for (int i = 0; i < 4; i++) {
    h = mix(h, load_sb(&sbytes[i]));
    h = mix(h, load_sh(&shalves[i]));
    h = mix(h, load_sb(&bytes[i * 3]));
    h = mix(h, load_sh(&halves[i]));
  }
  words[0] = 0xA1B2C3D4u;
  ((volatile unsigned char *)words)[5] = 0x5Au;
  ((volatile unsigned short *)words)[5] = 0xBEEFu;
  words[3] = words[0] + 1u;
  for (int i = 0; i < 4; i++) h = mix(h, words[i]);
  kvmb_result(h);
}

struct __attribute__((packed)) unaligned_rec {
  unsigned char pad;
  u32 value;
  unsigned char pad2[2];
  u32 value2;
};

static unsigned char src_buf[64];
static unsigned char dst_buf[64];

static void kernel_unaligned(void) {
  for (int i = 0; i < 64; i++) src_buf[i] = (unsigned char)(i * 37 + 11);
  u32 h = 0;
  for (int off = 0; off < 4; off++) {
    volatile struct unaligned_rec *in = (volatile struct unaligned_rec *)(src_buf + off);
    struct unaligned_rec *out = (struct unaligned_rec *)(dst_buf + 3 - off);
    u32 v = in->value, v2 = in->value2;
    out->value = v ^ 0x5A5A5A5Au;
    out->value2 = v2 + 1u;
    h = mix(h, v);
    h = mix(h, v2);
  }
  for (int i = 0; i < 64; i += 4)
    h = mix(h, (u32)dst_buf[i] | (u32)dst_buf[i + 1] << 8 | (u32)dst_buf[i + 2] << 16 | (u32)dst_buf[i + 3] << 24);
  kvmb_result(h);
}

/* BLTZAL/BGEZAL: whether the branch was taken and r31 minus the branch's
 * address (8 whether or not it branches). */
static u32 link_probe(s32 x, int ge) {
#ifdef __mips__
  u32 taken, delta;
  /* The same probe for either instruction: r31 is saved around it. */
#define LINK_PROBE(op)                                  \
  __asm__ volatile(                                     \
      ".set push\n\t.set noreorder\n\t"               \
      "move $t1, $ra\n\t"                              \
      "li %0, 0\n\t"                                   \
      "la $t2, 0f\n\t"                                 \
      "0: " op " %2, 1f\n\t"                           \
      "nop\n\t"                                        \
      "b 2f\n\t"                                       \
      "nop\n\t"                                        \
      "1: li %0, 1\n\t"                                \
      "2: subu %1, $ra, $t2\n\t"                       \
      "move $ra, $t1\n\t"                              \
      ".set pop"                                        \
      : "=&r"(taken), "=&r"(delta)                      \
      : "r"(x)                                          \
      : "$t1", "$t2", "$31")
  if (ge)
    LINK_PROBE("bgezal");
  else
    LINK_PROBE("bltzal");
#undef LINK_PROBE
  return taken | delta << 8;
#else
  u32 taken = ge ? (x >= 0) : (x < 0);
  return taken | 8u << 8;
#endif
}

static void kernel_links(void) {
  static const s32 xs[] = {-5, 0, 7, (s32)0x80000000u};
  for (int i = 0; i < 4; i++) kvmb_result(link_probe(xs[i], 0) | link_probe(xs[i], 1) << 16);
}

static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static u32 ackermann(u32 m, u32 n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

static void kernel_recursion(void) {
  kvmb_result(fib(15));
  kvmb_result(ackermann(2, 3));
}

static u32 __attribute__((noinline)) dense_switch(u32 k, u32 v) {
  switch (k) {
    case 0: return v + 1;
    case 1: return v * 3;
    case 2: return v ^ 0xAAAAu;
    case 3: return v >> 2;
    case 4: return v << 3;
    case 5: return v - 77;
    case 6: return ~v;
    case 7: return v | 0x100u;
    case 8: return v & 0xFF00u;
    case 9: return v + v;
    case 10: return v * v;
    case 11: return 0x1234u;
    default: return v;
  }
}

typedef u32 (*op_fn)(u32);
static u32 op_a(u32 v) { return v + 9; }
static u32 op_b(u32 v) { return v ^ 0xF0F0u; }
static u32 op_c(u32 v) { return v * 5; }
static op_fn const ops[3] = {op_a, op_b, op_c};

static void kernel_jump_tables(void) {
  u32 s = 99u, h = 0;
  for (int i = 0; i < 100; i++) {
    u32 r = lcg(&s);
    h = mix(h, dense_switch((r >> 8) % 13u, r));
    h = mix(h, ops[(r >> 4) % 3u](r));
  }
  kvmb_result(h);
}

void run_interp_kernels(void) {
  kernel_alu();
  kernel_shifts();
  kernel_muldiv();
  kernel_loads_stores();
  kernel_unaligned();
  kernel_links();
  kernel_recursion();
  kernel_jump_tables();
}
