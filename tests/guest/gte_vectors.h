/* GTE vectors shared by the guest program gte_vectors.exe and its host test.
 * A script of (op, reg, value) triples: the guest issues the writes and the
 * commands as COP2 instructions and dumps every CP2 word at each GV_DUMP; the
 * host replays the same script on its own GTE and compares the dumps, then
 * checks the GV_EXPECT_* values (worked out by hand, the same inputs and
 * results as the host-level command tests) against the dump before them. */
#ifndef KELVANTOR_GUEST_GTE_VECTORS_H
#define KELVANTOR_GUEST_GTE_VECTORS_H

#define GV_END 0u
#define GV_DATA 1u  /* data register: LWC2 for V0-V2 (0-5), MTC2 otherwise */
#define GV_CTRL 2u  /* control register: CTC2 */
#define GV_CMD 3u   /* command word */
#define GV_DUMP 4u  /* MFC2, SWC2 and CFC2 of all 64 words */
#define GV_CLEAR 5u /* every data, then every control register written 0 */
#define GV_EXPECT_DATA 6u
#define GV_EXPECT_CTRL 7u
#define GV_EXPECT_WHOLE 8u /* every word not named since the dump equals the dump before it */

/* Where the guest leaves its dumps: 64 words each (data 0-31, control 0-31). */
#define GV_DUMP_ADDRESS 0x80100000u
#define GV_DUMP_WORDS 64u
#define GV_MAX_DUMPS 256u

#define GV_CMDW(op, sf, lm, mx, v, cv)                                                                          \
  (0x4A000000u | ((sf) ? 1u << 19 : 0u) | ((unsigned)(mx) << 17) | ((unsigned)(v) << 15) |                     \
   ((unsigned)(cv) << 13) | ((lm) ? 1u << 10 : 0u) | ((unsigned)(op)&63u))

/* Every command word the script issues (one entry each: the guest turns the
 * list into COP2 instructions). */
#define GV_RTPS GV_CMDW(0x01, 1, 0, 0, 0, 0)
#define GV_RTPS_SF0 GV_CMDW(0x01, 0, 0, 0, 0, 0)
#define GV_NCLIP GV_CMDW(0x06, 1, 0, 0, 0, 0)
#define GV_OP GV_CMDW(0x0C, 1, 0, 0, 0, 0)
#define GV_DPCS GV_CMDW(0x10, 1, 0, 0, 0, 0)
#define GV_INTPL GV_CMDW(0x11, 1, 0, 0, 0, 0)
#define GV_MVMVA GV_CMDW(0x12, 1, 0, 0, 0, 0)
#define GV_MVMVA_LM GV_CMDW(0x12, 1, 1, 0, 0, 0)
#define GV_MVMVA_FC GV_CMDW(0x12, 1, 0, 0, 0, 2)
#define GV_MVMVA_MX3 GV_CMDW(0x12, 1, 0, 3, 0, 3)
#define GV_NCDS GV_CMDW(0x13, 1, 0, 0, 0, 0)
#define GV_CDP GV_CMDW(0x14, 1, 0, 0, 0, 0)
#define GV_NCDT GV_CMDW(0x16, 1, 0, 0, 0, 0)
#define GV_NCCS GV_CMDW(0x1B, 1, 0, 0, 0, 0)
#define GV_CC GV_CMDW(0x1C, 1, 0, 0, 0, 0)
#define GV_NCS GV_CMDW(0x1E, 1, 0, 0, 0, 0)
#define GV_NCT GV_CMDW(0x20, 1, 0, 0, 0, 0)
#define GV_SQR_SF0 GV_CMDW(0x28, 0, 0, 0, 0, 0)
#define GV_DCPL GV_CMDW(0x29, 1, 0, 0, 0, 0)
#define GV_DPCT GV_CMDW(0x2A, 1, 0, 0, 0, 0)
#define GV_AVSZ3 GV_CMDW(0x2D, 1, 0, 0, 0, 0)
#define GV_AVSZ4 GV_CMDW(0x2E, 1, 0, 0, 0, 0)
#define GV_RTPT GV_CMDW(0x30, 1, 0, 0, 0, 0)
#define GV_GPF GV_CMDW(0x3D, 1, 0, 0, 0, 0)
#define GV_GPL GV_CMDW(0x3E, 1, 0, 0, 0, 0)
#define GV_NCCT GV_CMDW(0x3F, 1, 0, 0, 0, 0)

#define GV_COMMAND_LIST(X)                                                                                      \
  X(GV_RTPS) X(GV_RTPS_SF0) X(GV_NCLIP) X(GV_OP) X(GV_DPCS) X(GV_INTPL) X(GV_MVMVA) X(GV_MVMVA_LM)            \
  X(GV_MVMVA_FC) X(GV_MVMVA_MX3) X(GV_NCDS) X(GV_CDP) X(GV_NCDT) X(GV_NCCS) X(GV_CC) X(GV_NCS) X(GV_NCT)       \
  X(GV_SQR_SF0) X(GV_DCPL) X(GV_DPCT) X(GV_AVSZ3) X(GV_AVSZ4) X(GV_RTPT) X(GV_GPF) X(GV_GPL) X(GV_NCCT)    \
  GV_WIDE_COMMAND_LIST(X)

typedef struct {
  unsigned int op, reg, value;
} gv_step_t;

#define GV_XY(x, y) (((unsigned)(x)&0xFFFFu) | ((unsigned)(y) << 16))
#define GV_RGB(r, g, b, c) ((unsigned)(r) | (unsigned)(g) << 8 | (unsigned)(b) << 16 | (unsigned)(c) << 24)
#define GV_U(v) ((unsigned int)(v))
#define GV_SUMMARY 0x80000000u
#define GV_BIT(n) (1u << (n))

#define D(r, v) {GV_DATA, r, GV_U(v)},
#define C(r, v) {GV_CTRL, r, GV_U(v)},
#define CMD(w) {GV_CMD, 0, w},
#define DUMP {GV_DUMP, 0, 0},
#define CLEAR {GV_CLEAR, 0, 0},
#define ED(r, v) {GV_EXPECT_DATA, r, GV_U(v)},
#define EC(r, v) {GV_EXPECT_CTRL, r, GV_U(v)},
#define VEC(n, x, y, z) D(2 * (n), GV_XY(x, y)) D(2 * (n) + 1, z)
#define IR(a, b, c) D(9, a) D(10, b) D(11, c)
#define TRIPLE(base, a, b, c) C(base, a) C((base) + 1, b) C((base) + 2, c)
#define MATRIX(base, m0, m1, m2, m3, m4, m5, m6, m7, m8) \
  C(base, GV_XY(m0, m1)) C((base) + 1, GV_XY(m2, m3)) C((base) + 2, GV_XY(m4, m5)) C((base) + 3, GV_XY(m6, m7)) C((base) + 4, m8)
#define IDENTITY(base) MATRIX(base, 0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000)
#define EMAC(a, b, c) ED(25, a) ED(26, b) ED(27, c)
#define EIR(a, b, c) ED(9, a) ED(10, b) ED(11, c)
#define EFLAG(v) EC(31, v)
#define WHOLE {GV_EXPECT_WHOLE, 0, 0},
/* RT identity, no translation, screen offset (160, 120), H = DQA = 0x100. */
#define PROJECTION IDENTITY(0) TRIPLE(5, 0, 0, 0) C(24, 160u << 16) C(25, 120u << 16) \
  C(26, 0x100) C(27, 0x100) C(28, 0x100000)
#define COLOUR_FIFO D(20, 0xAAAAAAAAu) D(21, 0xBBBBBBBBu) D(22, 0xCCCCCCCCu)
#define NORMAL_COLOUR CLEAR COLOUR_FIFO IDENTITY(8) IDENTITY(16) TRIPLE(13, 0x100, 0, 0x300) \
  D(6, GV_RGB(0x80, 0x40, 0xFF, 0x3C)) VEC(0, 0x800, 0x400, -0x200) VEC(1, 0, 0, 0) VEC(2, 0x1000, 0x1000, 0x1000)

#include "gte_wide_vectors.h"

static const gv_step_t gv_script[] = {
    /* Register transfers: SXYP pushes, IRGB/ORGB, H read sign-extended, LZCR. */
    CLEAR D(12, 1) D(13, 2) D(14, 3) D(15, 4) D(28, 0x7FFF) C(26, 0x8000) D(30, 0x00F00000) DUMP
    ED(12, 2) ED(13, 3) ED(14, 4) ED(15, 4) EIR(0xF80, 0xF80, 0xF80) ED(29, 0x7FFF) EC(26, 0xFFFF8000u) ED(31, 8)
    D(30, 0xFFF00000u) D(28, 0x0421) DUMP ED(31, 12) EIR(0x80, 0x80, 0x80) ED(29, 0x0421)

    /* RTPS: projection and depth cue. */
    CLEAR PROJECTION D(12, 0x11111111) D(13, 0x22222222) D(14, 0x33333333) D(17, 1) D(18, 2) D(19, 3)
    VEC(0, 100, -50, 0x200) CMD(GV_RTPS) DUMP
    ED(12, 0x22222222) ED(13, 0x33333333) ED(14, GV_XY(210, 95)) ED(15, GV_XY(210, 95)) ED(16, 1) ED(17, 2)
    ED(18, 3) ED(19, 0x200) EMAC(100, -50, 0x200) EIR(100, -50, 0x200) ED(24, 0x900000) ED(8, 0x900) EFLAG(0)

    /* RTPT: three vertices, the last depth-cued. */
    CLEAR PROJECTION D(19, 7) VEC(0, 100, -50, 0x200) VEC(1, 200, 40, 0x400) VEC(2, -64, 64, 0x100)
    CMD(GV_RTPT) DUMP
    ED(12, GV_XY(210, 95)) ED(13, GV_XY(210, 130)) ED(14, GV_XY(96, 184)) ED(16, 7) ED(17, 0x200) ED(18, 0x400)
    ED(19, 0x100) EMAC(-64, 64, 0x100) ED(24, 0x1100000) ED(8, 0x1000) EFLAG(GV_BIT(12))

    /* Screen saturation, SZ3 = 0 division overflow, sf = 0. */
    CLEAR PROJECTION C(27, 0) C(28, 0) VEC(0, 3000, -3000, 0x100) CMD(GV_RTPS) DUMP
    ED(14, GV_XY(0x3FF, -0x400)) ED(19, 0x100) EIR(3000, -3000, 0x100) EFLAG(GV_SUMMARY | GV_BIT(14) | GV_BIT(13))
    CLEAR PROJECTION C(27, 0) C(28, 0) VEC(0, 1, 1, 0) CMD(GV_RTPS) DUMP
    ED(14, GV_XY(161, 121)) ED(19, 0) EFLAG(GV_SUMMARY | GV_BIT(17))
    CLEAR PROJECTION C(27, 0) C(28, 0) VEC(0, 100, -50, 0x200) CMD(GV_RTPS_SF0) DUMP
    ED(14, GV_XY(0x3FF, -0x400)) EIR(0x7FFF, -0x8000, 0x7FFF)
    EFLAG(GV_SUMMARY | GV_BIT(24) | GV_BIT(23) | GV_BIT(14) | GV_BIT(13))

    /* NCLIP: signed area and MAC0 overflow. */
    CLEAR D(12, GV_XY(0, 0)) D(13, GV_XY(10, 0)) D(14, GV_XY(0, 10)) CMD(GV_NCLIP) DUMP ED(24, 100) EFLAG(0)
    D(12, GV_XY(-32768, -32768)) D(13, GV_XY(32767, -32768)) D(14, GV_XY(-32768, 32767)) CMD(GV_NCLIP) DUMP
    ED(24, -131071) EFLAG(GV_SUMMARY | GV_BIT(16))

    /* AVSZ3 / AVSZ4. */
    CLEAR C(29, 0x155) D(16, 9999) D(17, 100) D(18, 200) D(19, 300) CMD(GV_AVSZ3) DUMP
    ED(24, 204600) ED(7, 49) EFLAG(0)
    C(30, 0x100) D(16, 100) D(17, 200) D(18, 300) D(19, 400) CMD(GV_AVSZ4) DUMP ED(24, 256000) ED(7, 62) EFLAG(0)

    /* MVMVA: RT * V0 + TR, lm, the far-colour quirk and the substitute matrix. */
    CLEAR MATRIX(0, 0x1000, 0x800, 0, 0, 0x1000, -0x1000, 0x2000, 0, 0x1000) TRIPLE(5, 5, -7, 100)
    VEC(0, 10, 20, 30) CMD(GV_MVMVA) DUMP EMAC(25, -17, 150) EIR(25, -17, 150) EFLAG(0)
    CMD(GV_MVMVA_LM) DUMP EMAC(25, -17, 150) EIR(25, 0, 150) EFLAG(GV_SUMMARY | GV_BIT(23))
    TRIPLE(21, 0x10000, 0, 0x7FFFFFFF) CMD(GV_MVMVA_FC) DUMP EMAC(10, -10, 30) EIR(10, -10, 30)
    EFLAG(GV_SUMMARY | GV_BIT(28) | GV_BIT(24) | GV_BIT(22))
    MATRIX(0, 0, 0, 0x800, 0, 0x400, 0, 0, 0, 0) D(6, GV_RGB(0x10, 0, 0, 0)) D(8, 0x1000) CMD(GV_MVMVA_MX3) DUMP
    EMAC(30, 30, 15)

    /* SQR and OP. */
    CLEAR IR(3, -4, 0x200) CMD(GV_SQR_SF0) DUMP EMAC(9, 16, 0x40000) EIR(9, 16, 0x7FFF) EFLAG(GV_BIT(22))
    MATRIX(0, 0x1000, 0, 0, 0, 0x2000, 0, 0, 0, 0x3000) IR(2, 5, -1) CMD(GV_OP) DUMP EMAC(-17, 7, 1) EIR(-17, 7, 1)

    /* DPCS, DPCT, INTPL. */
    CLEAR COLOUR_FIFO D(6, GV_RGB(0x80, 0x40, 0x20, 0x2C)) TRIPLE(21, 0x1000, 0, 0x800) D(8, 0x800)
    CMD(GV_DPCS) DUMP EMAC(0xC00, 0x200, 0x500) EIR(0xC00, 0x200, 0x500) ED(20, 0xBBBBBBBBu) ED(21, 0xCCCCCCCCu)
    ED(22, GV_RGB(0xC0, 0x20, 0x50, 0x2C)) EFLAG(0)
    CLEAR D(6, GV_RGB(0, 0, 0, 0x5A)) D(20, GV_RGB(1, 2, 3, 0x99)) D(21, GV_RGB(4, 5, 6, 0x98))
    D(22, GV_RGB(0x10, 0x20, 0x30, 0x97)) D(8, 0) CMD(GV_DPCT) DUMP ED(20, GV_RGB(1, 2, 3, 0x5A))
    ED(21, GV_RGB(4, 5, 6, 0x5A)) ED(22, GV_RGB(0x10, 0x20, 0x30, 0x5A)) EMAC(0x100, 0x200, 0x300)
    CLEAR COLOUR_FIFO D(6, GV_RGB(0, 0, 0, 0x11)) TRIPLE(21, 0x1000, 0, 0) D(8, 0x800) IR(0x100, 0x200, -0x100)
    CMD(GV_INTPL) DUMP EMAC(0x880, 0x100, -0x80) EIR(0x880, 0x100, -0x80) ED(22, GV_RGB(0x88, 0x10, 0, 0x11))
    EFLAG(GV_BIT(19))

    /* CC, CDP, DCPL. */
    CLEAR COLOUR_FIFO IDENTITY(16) D(6, GV_RGB(0x80, 0x80, 0x80, 0x33)) TRIPLE(21, 0x100, 0x200, 0x300)
    IR(0x1000, 0x800, 0x400) CMD(GV_CC) DUMP EMAC(0x800, 0x400, 0x200) ED(22, GV_RGB(0x80, 0x40, 0x20, 0x33))
    IR(0x1000, 0x800, 0x400) D(8, 0x1000) TRIPLE(13, 0x10, 0, 0) CMD(GV_CDP) DUMP EMAC(0x100, 0x200, 0x300)
    ED(22, GV_RGB(0x10, 0x20, 0x30, 0x33))
    IR(0x1000, 0x800, 0x400) D(8, 0x800) CMD(GV_DCPL) DUMP EMAC(0x480, 0x300, 0x280)
    ED(22, GV_RGB(0x48, 0x30, 0x28, 0x33)) EFLAG(0)

    /* Normal colour commands, single and triple. */
    NORMAL_COLOUR CMD(GV_NCS) DUMP EMAC(0x900, 0x400, 0x100) ED(22, GV_RGB(0x90, 0x40, 0x10, 0x3C)) EFLAG(0)
    NORMAL_COLOUR CMD(GV_NCT) DUMP ED(20, GV_RGB(0x90, 0x40, 0x10, 0x3C)) ED(21, GV_RGB(0x10, 0x00, 0x30, 0x3C))
    ED(22, GV_RGB(0xFF, 0xFF, 0xFF, 0x3C)) EMAC(0x1100, 0x1000, 0x1300) EFLAG(GV_BIT(21) | GV_BIT(20) | GV_BIT(19))
    NORMAL_COLOUR CMD(GV_NCCS) DUMP EMAC(0x480, 0x100, 0xFF) ED(22, GV_RGB(0x48, 0x10, 0x0F, 0x3C))
    TRIPLE(21, 0x100, 0x200, 0x300) D(8, 0x800) CMD(GV_NCDS) DUMP EMAC(0x2C0, 0x180, 0x1FF)
    ED(22, GV_RGB(0x2C, 0x18, 0x1F, 0x3C)) EFLAG(0)
    CMD(GV_NCDT) DUMP CMD(GV_NCCT) DUMP

    /* GPF, then GPL adding to MAC. */
    CLEAR COLOUR_FIFO D(6, GV_RGB(0, 0, 0, 0x77)) D(8, 0x800) D(25, 0x55) D(26, 0x66) D(27, 0x77)
    IR(0x200, -0x100, 0x2000) CMD(GV_GPF) DUMP EMAC(0x100, -0x80, 0x1000) ED(22, GV_RGB(0x10, 0, 0xFF, 0x77))
    EFLAG(GV_BIT(20) | GV_BIT(19))
    D(25, 0x10) D(26, 0x20) D(27, 0x30) IR(0x200, -0x100, 0x2000) CMD(GV_GPL) DUMP EMAC(0x110, -0x60, 0x1030)
    ED(22, GV_RGB(0x11, 0, 0xFF, 0x77))

    /* Sums past 32 bits with sf = 0: IR from the 32-bit MAC. */
    GV_WIDE_CASES
    {GV_END, 0, 0}};

#undef D
#undef C
#undef CMD
#undef DUMP
#undef CLEAR
#undef ED
#undef EC
#undef VEC
#undef IR
#undef TRIPLE
#undef MATRIX
#undef IDENTITY
#undef EMAC
#undef EIR
#undef EFLAG
#undef WHOLE
#undef PROJECTION
#undef COLOUR_FIFO
#undef NORMAL_COLOUR

/* Latency probe: the guest times, with root counter 2 on the system clock,
 * a command followed at once by MFC2 and the same with a gap of nops before
 * the MFC2. Results: [long, short, long after gap, short after gap]. */
#define GV_LATENCY_LONG GV_NCDT
#define GV_LATENCY_SHORT GV_SQR_SF0
#define GV_LATENCY_GAP_NOPS 64

#endif
