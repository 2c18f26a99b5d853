/* A game's text routine: xl_print copies the Shift-JIS string it is given
 * into a RAM buffer (one 256-byte slot per call) and uploads an 8x8 glyph
 * rectangle with GP0 0xA0. xl_main prints two strings; compiled, each call
 * to xl_print is a guest function dispatch. */
#define OUT ((volatile unsigned char *)0x80180000u)
#define GP0 (*(volatile unsigned int *)0x1F801810u)

/* Each string follows a zero byte: whole strings, as a game keeps them. */
static const char s_first[] = "\0\x83\x41\x83\x43\x83\x45\x83\x47";
static const char s_second[] = "\0\x83\x4A\x83\x4C\x83\x4E\x83\x50";

void __attribute__((noinline)) xl_print(const char *s, unsigned int slot) {
  volatile unsigned char *out = OUT + slot * 0x100u;
  unsigned int i = 0;
  while (s[i] != 0 && i < 255) {
    out[i] = (unsigned char)s[i];
    ++i;
  }
  out[i] = 0;
  GP0 = 0xA0000000u;
  GP0 = (16u << 16) | (16u + slot * 16u);
  GP0 = (8u << 16) | 8u;
  for (unsigned int k = 0; k < 32; ++k) GP0 = (0x400u + 2u * k + 1u) << 16 | (0x400u + 2u * k);
}

int __attribute__((noinline)) xl_main(void) {
  xl_print(s_first + 1, 0);
  xl_print(s_second + 1, 1);
  return 0;
}

int main(void) { return xl_main(); }
