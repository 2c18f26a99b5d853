/* A widescreen scene: every frame the program projects 13 objects through
 * the GTE, spread across screen x -100..420 of the 4:3 picture, culls them
 * with its own routine (ws_cull_keep: BLTZ on x, then SLTI against 320) and
 * draws the ones it keeps as flat triangles through a DMA channel 2 ordering
 * table, with two HUD rectangles at the top corners in the front bucket.
 * The host names ws_cull_bltz_site and ws_cull_slti_site as cull sites and
 * ws_hud_packets as the HUD anchor.
 * It prints "kept N of 13 objects" whenever the count changes.
 * Mailbox (finished once set up, then kept up to date):
 *   results[0] frames drawn
 *   results[1] objects kept in the last frame */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#define REG(a) (*(volatile unsigned int *)(a))
#define GP0 REG(0x1F801810u)
#define GP1 REG(0x1F801814u)
#define MADR(n) REG(0x1F801080u + 0x10u * (n))
#define BCR(n) REG(0x1F801084u + 0x10u * (n))
#define CHCR(n) REG(0x1F801088u + 0x10u * (n))
#define DPCR REG(0x1F8010F0u)

#define OT_LEN 8
#define OBJECTS 13

/* Returns 1 to keep an object whose packed screen position is in a0, 0 to
 * cull it: x below 0 (the BLTZ) or at 320 and beyond (the SLTI). */
__asm__(
    ".set noreorder\n"
    ".text\n"
    ".globl ws_cull_keep\n"
    ".type ws_cull_keep, @function\n"
    ".align 4\n"
    "ws_cull_keep:\n"
    "sll $t0, $a0, 16\n"
    "sra $t0, $t0, 16\n"
    ".globl ws_cull_bltz_site\n"
    "ws_cull_bltz_site:\n"
    "bltz $t0, 1f\n"
    "move $v0, $zero\n"
    ".globl ws_cull_slti_site\n"
    "ws_cull_slti_site:\n"
    "slti $v0, $t0, 320\n"
    "1:\n"
    "jr $ra\n"
    "nop\n"
    ".size ws_cull_keep, . - ws_cull_keep\n"
    ".set reorder\n");

unsigned ws_cull_keep(unsigned sxy);

/* Screen x of each object's centre at 4:3: world x = 2 * (sx - 160) at
 * depth 400 with H 200. */
static const short k_screen_x[OBJECTS] = {-100, -54, -53, -1, 0, 100, 160, 250, 319, 320, 372, 373, 420};

static unsigned int ot[OT_LEN];
static unsigned int clear[4];
static unsigned int tris[OBJECTS][5];
unsigned int ws_hud_packets[2][4];

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define MTC2(value, reg) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define MFC2(out, reg) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))

static void gte_setup(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr |= 0x40000000u; /* COP2 usable */
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));
  CTC2(0x1000u, 0); /* rotation: identity */
  CTC2(0u, 1);
  CTC2(0x1000u, 2);
  CTC2(0u, 3);
  CTC2(0x1000u, 4);
  CTC2(0u, 5); /* translation 0 */
  CTC2(0u, 6);
  CTC2(0u, 7);
  CTC2(160u << 16, 24); /* OFX */
  CTC2(120u << 16, 25); /* OFY */
  CTC2(200u, 26);       /* H */
  CTC2(0u, 27);
  CTC2(0u, 28);
}

static unsigned int pack(int x, int y) { return ((unsigned int)y << 16) | ((unsigned int)x & 0xFFFFu); }

/* Projects the object's three corners with RTPT; its centre's packed screen
 * position is the apex (SXY2). */
static void project(int wx, int wy, unsigned int *sxy0, unsigned int *sxy1, unsigned int *sxy2) {
  MTC2(pack(wx - 12, wy + 12), 0);
  MTC2(400u, 1);
  MTC2(pack(wx + 12, wy + 12), 2);
  MTC2(400u, 3);
  MTC2(pack(wx, wy - 12), 4);
  MTC2(400u, 5);
  __asm__ volatile("nop\n\tnop\n\t.word 0x4A080030\n\tnop\n\tnop"); /* RTPT, sf = 1 */
  MFC2(*sxy0, 12);
  MFC2(*sxy1, 13);
  MFC2(*sxy2, 14);
}

static void hang(unsigned int *prim, unsigned int words, unsigned int slot) {
  prim[0] = (words << 24) | (ot[slot] & 0xFFFFFFu);
  ot[slot] = (ot[slot] & 0xFF000000u) | ((unsigned int)prim & 0xFFFFFFu);
}

static unsigned int draw_frame(void) {
  /* The displayed frame buffer, drawing area and offset, set again each
   * frame as games do when they flip. */
  GP1 = 0x05000000u;
  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u;
  MADR(6) = (unsigned int)&ot[OT_LEN - 1];
  BCR(6) = OT_LEN;
  CHCR(6) = 0x11000002u;
  while (CHCR(6) & 0x01000000u) {
  }

  clear[1] = 0x02301010u; /* fill, dark blue */
  clear[2] = 0u;
  clear[3] = (240u << 16) | 320u;
  hang(clear, 3, OT_LEN - 1);

  unsigned int kept = 0;
  for (unsigned int i = 0; i < OBJECTS; i++) {
    unsigned int a, b, c;
    project(2 * (k_screen_x[i] - 160), -180 + 30 * (int)i, &a, &b, &c);
    if (!ws_cull_keep(c)) continue;
    unsigned int *t = tris[kept];
    t[1] = 0x20000000u | (0x40u + 12u * i) << 16 | (0xF0u - 14u * i) << 8 | 0x30u; /* flat triangle */
    t[2] = a;
    t[3] = b;
    t[4] = c;
    hang(t, 4, 4);
    kept++;
  }

  /* The HUD: 24 x 16 rectangles in the two top corners, drawn last. */
  ws_hud_packets[0][1] = 0x6000FFFFu;
  ws_hud_packets[0][2] = (4u << 16) | 4u;
  ws_hud_packets[0][3] = (16u << 16) | 24u;
  hang(ws_hud_packets[0], 3, 0);
  ws_hud_packets[1][1] = 0x60FFFF00u;
  ws_hud_packets[1][2] = (4u << 16) | 292u;
  ws_hud_packets[1][3] = (16u << 16) | 24u;
  hang(ws_hud_packets[1], 3, 0);

  MADR(2) = (unsigned int)&ot[OT_LEN - 1] & 0xFFFFFFu;
  BCR(2) = 0;
  CHCR(2) = 0x01000401u;
  while (CHCR(2) & 0x01000000u) {
  }
  return kept;
}

static void exit_critical(void) { __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); }

int main(void) {
  GP1 = 0x00000000u;                       /* reset */
  GP1 = 0x08000001u;                       /* 320 x 240, NTSC */
  GP1 = 0x05000000u;                       /* display start 0,0 */
  GP1 = 0x03000000u;                       /* display on */
  GP1 = 0x04000002u;                       /* DMA: CPU to GP0 */
  GP0 = 0xE1000400u;                       /* drawing to the displayed area allowed */
  GP0 = 0xE3000000u;                       /* drawing area 0,0 - 319,239 */
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u;                       /* offset 0,0 */
  DPCR |= 0x08000800u;                     /* channels 2 and 6 */
  gte_setup();

  const unsigned int ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  if (ev == 0xFFFFFFFFu) return 1;
  if (bios_enable_event(ev) != 1) return 2;
  bios_start_rcnt(0xF2000003u);
  exit_critical();
  bios_wait_event(ev);

  KVMB->results[0] = 0;
  KVMB->results[1] = 0;
  KVMB->count = 2;
  kvmb_finish(0);

  unsigned int last = 0xFFFFFFFFu;
  for (unsigned int n = 0;; n++) {
    bios_wait_event(ev);
    const unsigned int kept = draw_frame();
    KVMB->results[1] = kept;
    KVMB->results[0] = n + 1;
    if (kept != last) {
      bios_printf("kept %u of %u objects\n", kept, OBJECTS);
      last = kept;
    }
  }
}
