/* GPU ports and the 320x240 NTSC display set-up shared by the GPU guest
 * programs. */
#ifndef KELVANTOR_GUEST_GPU_DISPLAY_H
#define KELVANTOR_GUEST_GPU_DISPLAY_H

#define GP0 (*(volatile unsigned int*)0x1F801810u)
#define GP1 (*(volatile unsigned int*)0x1F801814u)
#define GPUREAD GP0
#define GPUSTAT GP1

static void gpu_display_320x240(void) {
  GP1 = 0x00000000u;                               /* reset */
  GP1 = 0x08000001u;                               /* 320 wide, NTSC, 15-bit */
  GP1 = 0x06000000u | 608u | (608u + 2560u) << 12; /* horizontal range */
  GP1 = 0x07000000u | 16u | 256u << 10;            /* 240 lines */
  GP1 = 0x05000000u;                               /* display start (0, 0) */
  GP1 = 0x03000000u;                               /* display on */
}

/* Stores the first word of a command once GPUSTAT says the GPU is ready for
 * a command (bit 26); the rest of the command may follow at once. */
static inline void gpu_cmd(unsigned int word) {
  while (!(GPUSTAT & (1u << 26))) {
  }
  GP0 = word;
}

/* Stores a word of a transfer once GPUSTAT says the FIFO takes more (bit 28). */
static inline void gpu_put_data(unsigned int word) {
  while (!(GPUSTAT & (1u << 28))) {
  }
  GP0 = word;
}

static unsigned int xy(int x, int y) { return ((unsigned int)y << 16) | ((unsigned int)x & 0xFFFFu); }

#endif
