/* The frame loop of scene-drawing guest programs: drawing set up for the
 * displayed 320 x 240 area, the pace of the vertical blank through the
 * BIOS's root-counter 3 event, and an ordering table cleared by DMA channel
 * 6, filled by hanging primitives at the head of a slot and walked by
 * channel 2 in linked-list mode from the last slot down (so lower slots draw
 * later, in front). */
#ifndef KELVANTOR_GUEST_SCENE_FRAME_H
#define KELVANTOR_GUEST_SCENE_FRAME_H

#include "bios_calls.h"
#include "dma_regs.h"

/* CPU-to-GP0 DMA, drawing to the displayed area allowed, drawing area
 * 0,0 - 319,239 at offset 0,0, DMA channels 2 and 6 on. */
static void scene_draw_setup(void) {
  volatile unsigned int *const gp0 = (volatile unsigned int *)0x1F801810u;
  *(volatile unsigned int *)0x1F801814u = 0x04000002u;
  *gp0 = 0xE1000400u;
  *gp0 = 0xE3000000u;
  *gp0 = 0xE4000000u | (239u << 10) | 319u;
  *gp0 = 0xE5000000u;
  DMA_DPCR |= 0x08000800u;
}

/* Opens and enables the vertical-blank event, starts its counter and lets
 * interrupts in. A blank raised before the event was open may still be
 * pending and fire it at once: the first wait only sets the pace. Returns 0
 * with the event in *ev, else main's exit code (1 not opened, 2 not
 * enabled). */
static int scene_vblank_start(unsigned int *ev) {
  *ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  if (*ev == 0xFFFFFFFFu) return 1;
  if (bios_enable_event(*ev) != 1) return 2;
  bios_start_rcnt(0xF2000003u);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* ExitCriticalSection */
  bios_wait_event(*ev);
  return 0;
}

static void ot_clear(unsigned int *ot, unsigned int len) {
  DMA_MADR(6) = (unsigned int)&ot[len - 1];
  DMA_BCR(6) = len;
  DMA_CHCR(6) = 0x11000002u;
  while (DMA_CHCR(6) & DMA_BUSY) {
  }
}

/* Puts a primitive of `words` words (after its tag) at the head of `slot`. */
static void ot_hang(unsigned int *ot, unsigned int *prim, unsigned int words, unsigned int slot) {
  prim[0] = (words << 24) | (ot[slot] & 0xFFFFFFu);
  ot[slot] = (ot[slot] & 0xFF000000u) | ((unsigned int)prim & 0xFFFFFFu);
}

static void ot_send(unsigned int *ot, unsigned int len) {
  DMA_MADR(2) = (unsigned int)&ot[len - 1] & 0xFFFFFFu;
  DMA_BCR(2) = 0;
  DMA_CHCR(2) = 0x01000401u;
  while (DMA_CHCR(2) & DMA_BUSY) {
  }
}

#endif
