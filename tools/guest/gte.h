/* The geometry coprocessor (COP2) from guest C: register loads and stores,
 * the commands a 3D frame uses, the fixed-point matrix set-up, and a sine
 * table. Angles are in 4096ths of a turn; matrices and unit vectors are
 * 4.12 fixed point (4096 = 1.0). */
#ifndef KELVANTOR_GUEST_GTE_H
#define KELVANTOR_GUEST_GTE_H

#include <stdint.h>

typedef struct {
  int16_t vx, vy, vz, pad;
} GteVec; /* the layout LWC2 loads into VXYn / VZn */

typedef struct {
  int16_t m[3][3];
} GteMatrix;

#define GTE_CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define GTE_MTC2(value, reg) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define GTE_MFC2(out, reg) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define GTE_CFC2(out, reg) __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define GTE_CMD(word) __asm__ volatile("nop\n\tnop\n\t.word " #word "\n\tnop\n\tnop" ::: "memory")

/* Command words: sf = 1 (results shifted by 12) unless named otherwise. */
#define GTE_RTPS() GTE_CMD(0x4A080001)
#define GTE_RTPT() GTE_CMD(0x4A080030)
#define GTE_NCLIP() GTE_CMD(0x4A080006)
#define GTE_AVSZ3() GTE_CMD(0x4A08002D)
#define GTE_AVSZ4() GTE_CMD(0x4A08002E)
#define GTE_NCDS() GTE_CMD(0x4A080413)
#define GTE_NCCS() GTE_CMD(0x4A08041B)
/* MVMVA rotation matrix * V0, no translation (cv = 3), IR not clamped. */
#define GTE_MVMVA_RT_V0() GTE_CMD(0x4A086012)
/* MVMVA rotation matrix * V0 + translation. */
#define GTE_MVMVA_RT_V0_TR() GTE_CMD(0x4A080012)

/* FLAG bit 31: a result saturated or a division overflowed. */
#define GTE_FLAG_ERROR 0x80000000u

static inline void gte_enable(void) {
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr |= 0x40000000u;
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));
}

static inline uint32_t gte_pair(int lo, int hi) { return ((uint32_t)lo & 0xFFFFu) | ((uint32_t)hi << 16); }

/* Loads a 3x3 matrix into five control registers, r0..r4. */
#define GTE_LOAD_MATRIX(mat, r0, r1, r2, r3, r4)                       \
  do {                                                                 \
    const int16_t(*m_)[3] = (mat)->m;                                  \
    GTE_CTC2(gte_pair(m_[0][0], m_[0][1]), r0);                        \
    GTE_CTC2(gte_pair(m_[0][2], m_[1][0]), r1);                        \
    GTE_CTC2(gte_pair(m_[1][1], m_[1][2]), r2);                        \
    GTE_CTC2(gte_pair(m_[2][0], m_[2][1]), r3);                        \
    GTE_CTC2((uint32_t)(uint16_t)m_[2][2], r4);                        \
  } while (0)

static inline void gte_set_rotation(const GteMatrix *m) { GTE_LOAD_MATRIX(m, 0, 1, 2, 3, 4); }

static inline void gte_set_translation(int x, int y, int z) {
  GTE_CTC2(x, 5);
  GTE_CTC2(y, 6);
  GTE_CTC2(z, 7);
}

/* Light directions, one per row. */
static inline void gte_set_light(const GteMatrix *m) { GTE_LOAD_MATRIX(m, 8, 9, 10, 11, 12); }

/* Back (ambient) colour, 4096 = full intensity. */
static inline void gte_set_back_colour(int r, int g, int b) {
  GTE_CTC2(r, 13);
  GTE_CTC2(g, 14);
  GTE_CTC2(b, 15);
}

/* Light colours, one per column. */
static inline void gte_set_colour(const GteMatrix *m) { GTE_LOAD_MATRIX(m, 16, 17, 18, 19, 20); }

/* Far (fog) colour for depth cueing, 8-bit colour components. */
static inline void gte_set_far_colour(int r, int g, int b) {
  GTE_CTC2(r << 4, 21);
  GTE_CTC2(g << 4, 22);
  GTE_CTC2(b << 4, 23);
}

static inline void gte_set_offset(int x, int y) {
  GTE_CTC2((uint32_t)x << 16, 24);
  GTE_CTC2((uint32_t)y << 16, 25);
}

static inline void gte_set_h(int h) { GTE_CTC2(h, 26); }

/* Depth cue: IR0 = (dqa * (H / SZ in 16.16) + dqb) >> 12. */
static inline void gte_set_depth_cue(int dqa, int dqb) {
  GTE_CTC2(dqa, 27);
  GTE_CTC2(dqb, 28);
}

/* OTZ = zsf * (sum of the SZ values) >> 12. */
static inline void gte_set_zsf(int zsf3, int zsf4) {
  GTE_CTC2(zsf3, 29);
  GTE_CTC2(zsf4, 30);
}

static inline void gte_load_v0(const GteVec *v) {
  __asm__ volatile("lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)\n\tnop" ::"r"(v) : "memory");
}
static inline void gte_load_v3(const GteVec *a, const GteVec *b, const GteVec *c) {
  __asm__ volatile("lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)\n\tlwc2 $2, 0(%1)\n\tlwc2 $3, 4(%1)\n\t"
                   "lwc2 $4, 0(%2)\n\tlwc2 $5, 4(%2)\n\tnop" ::"r"(a),
                   "r"(b), "r"(c)
                   : "memory");
}

/* Colour and code word (RGBC) the lighting commands scale. */
static inline void gte_set_rgbc(uint32_t rgbc) { GTE_MTC2(rgbc, 6); }

static inline uint32_t gte_flag(void) {
  uint32_t v;
  GTE_CFC2(v, 31);
  return v;
}
static inline int32_t gte_mac0(void) {
  int32_t v;
  GTE_MFC2(v, 24);
  return v;
}
static inline int gte_otz(void) {
  uint32_t v;
  GTE_MFC2(v, 7);
  return (int)(v & 0xFFFFu);
}
static inline uint32_t gte_sxy(int n) {
  uint32_t v;
  if (n == 0) GTE_MFC2(v, 12);
  else if (n == 1) GTE_MFC2(v, 13);
  else GTE_MFC2(v, 14);
  return v;
}
static inline int gte_sz3(void) {
  uint32_t v;
  GTE_MFC2(v, 19);
  return (int)(v & 0xFFFFu);
}
static inline uint32_t gte_rgb2(void) {
  uint32_t v;
  GTE_MFC2(v, 22);
  return v;
}
/* The three IR registers (after MVMVA: the transformed vector). */
static inline void gte_ir(int *x, int *y, int *z) {
  int32_t a, b, c;
  GTE_MFC2(a, 9);
  GTE_MFC2(b, 10);
  GTE_MFC2(c, 11);
  *x = (int16_t)a;
  *y = (int16_t)b;
  *z = (int16_t)c;
}
/* The three MAC registers (after RTPS: the view-space position). */
static inline void gte_mac(int *x, int *y, int *z) {
  int32_t a, b, c;
  GTE_MFC2(a, 25);
  GTE_MFC2(b, 26);
  GTE_MFC2(c, 27);
  *x = a;
  *y = b;
  *z = c;
}
/* Stores SXY0..SXY2 into three primitive words. */
static inline void gte_store_sxy3(uint32_t *p0, uint32_t *p1, uint32_t *p2) {
  __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 0(%1)\n\tswc2 $14, 0(%2)" ::"r"(p0), "r"(p1), "r"(p2) : "memory");
}
static inline void gte_store_sxy2(uint32_t *p) { __asm__ volatile("swc2 $14, 0(%0)" ::"r"(p) : "memory"); }

/* ---- Fixed-point trigonometry ----------------------------------------- */
/* sin over a quarter turn in 64 steps (4096 = 1.0), linearly interpolated. */
static const int16_t gte_quarter_sine[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285, 1380, 1474, 1567,
    1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967,
    3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857,
    3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096};

static inline int gte_sin(int a) {
  a &= 4095;
  const int half = a >= 2048;
  a &= 2047;
  if (a > 1024) a = 2048 - a;
  const int i = a >> 4, f = a & 15;
  /* A quarter turn lands on the last entry exactly; there is no next one to blend toward. */
  const int v = f ? gte_quarter_sine[i] + (((gte_quarter_sine[i + 1] - gte_quarter_sine[i]) * f) >> 4) : gte_quarter_sine[i];
  return half ? -v : v;
}
static inline int gte_cos(int a) { return gte_sin(a + 1024); }

/* Integer square root of a non-negative 32-bit value. */
static inline uint32_t gte_isqrt(uint32_t v) {
  uint32_t r = 0, bit = 1u << 30;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

/* Scales (x, y, z) to length 4096 (the vector must not be zero). */
static inline void gte_normalize(int x, int y, int z, GteVec *out) {
  /* Largest component in 8000..16000: the sum of the squares stays inside
   * 32 bits and the root keeps 13 bits or more. */
  while (x > 16000 || x < -16000 || y > 16000 || y < -16000 || z > 16000 || z < -16000) {
    x >>= 1;
    y >>= 1;
    z >>= 1;
  }
  while ((x | y | z) && x < 8000 && x > -8000 && y < 8000 && y > -8000 && z < 8000 && z > -8000) {
    x *= 2;
    y *= 2;
    z *= 2;
  }
  const int len = (int)gte_isqrt((uint32_t)(x * x + y * y + z * z));
  out->vx = (int16_t)(len ? x * 4096 / len : 0);
  out->vy = (int16_t)(len ? y * 4096 / len : 0);
  out->vz = (int16_t)(len ? z * 4096 / len : 4096);
  out->pad = 0;
}

/* out = a * b (4.12). out may be a or b. */
static inline void gte_mul_matrix(const GteMatrix *a, const GteMatrix *b, GteMatrix *out) {
  GteMatrix r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      r.m[i][j] = (int16_t)((a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j]) >> 12);
  *out = r;
}

static inline void gte_transpose(const GteMatrix *a, GteMatrix *out) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out->m[i][j] = a->m[j][i];
}

/* Rotation about x, then y, then z: R = Rz(az) * Ry(ay) * Rx(ax) (y grows
 * downwards, as on the screen). */
static inline void gte_rotation(int ax, int ay, int az, GteMatrix *out) {
  const int sx = gte_sin(ax), cx = gte_cos(ax);
  const int sy = gte_sin(ay), cy = gte_cos(ay);
  const int sz = gte_sin(az), cz = gte_cos(az);
  const GteMatrix rx = {{{4096, 0, 0}, {0, (int16_t)cx, (int16_t)-sx}, {0, (int16_t)sx, (int16_t)cx}}};
  const GteMatrix ry = {{{(int16_t)cy, 0, (int16_t)sy}, {0, 4096, 0}, {(int16_t)-sy, 0, (int16_t)cy}}};
  const GteMatrix rz = {{{(int16_t)cz, (int16_t)-sz, 0}, {(int16_t)sz, (int16_t)cz, 0}, {0, 0, 4096}}};
  GteMatrix t;
  gte_mul_matrix(&ry, &rx, &t);
  gte_mul_matrix(&rz, &t, out);
}

#endif
