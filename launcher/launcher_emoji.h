// Emoji in lobby names and chat: a scanner for emoji sequences in UTF-8 text,
// and country flags drawn from one sheet of 26 x 26 tiles (row: the code's
// first letter, column: its second). No colour-emoji backend exists in this
// build: it is named "none" and renders flags only. Launcher thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarvicEmojiImage {
  int width;
  int height;
  uint8_t *pixels;  // 8-bit RGBA, rows top to bottom; freed by tarvic_emoji_free
} TarvicEmojiImage;

int tarvic_emoji_scan(const char *text, size_t length, size_t start, size_t *found_start, size_t *found_length);
const char *tarvic_emoji_backend_name(void);
int tarvic_emoji_backend_available(void);
int tarvic_emoji_render_win32(const char *text, size_t length, int pixel_height, TarvicEmojiImage *image);
int tarvic_emoji_render_freetype(const char *text, size_t length, int pixel_height, TarvicEmojiImage *image);
const char *tarvic_emoji_freetype_name(void);
int tarvic_emoji_render(const char *text, size_t length, int pixel_height, TarvicEmojiImage *image);
void tarvic_emoji_free(TarvicEmojiImage *image);

int tarvic_emoji_flags_load(const char *path);
// The same from bytes in memory (the file's whole content).
int tarvic_emoji_flags_load_memory(const uint8_t *data, size_t size);
int tarvic_emoji_flags_available(void);
int tarvic_emoji_flags_has(char first, char second);
int tarvic_emoji_flags_code(const char *text, size_t length, char *first, char *second);
int tarvic_emoji_flags_render(char first, char second, int pixel_height, TarvicEmojiImage *image);
// Drops the loaded sheet (tests; the launcher keeps it to the end).
void tarvic_emoji_flags_unload(void);

#ifdef __cplusplus
}  // extern "C"
#endif
