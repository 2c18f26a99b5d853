// Desktop icons for the game: any RGBA picture squared (aspect kept,
// centred, alpha-weighted), written as a four-size icon file or a square
// PNG, and the game's 16 x 16 save icon taken from a PS1 memory card image.
// Stateless and blocking.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LAUNCHER_ICO_FILE_SIZE 285478

void launcher_icon_square(const uint8_t *pixels, int width, int height, int edge, int nearest, uint8_t *out);
int launcher_icon_write_ico(const char *path, const uint8_t *pixels, int width, int height, int nearest);
int launcher_icon_write_png(const char *path, const uint8_t *pixels, int width, int height, int edge, int nearest);
int launcher_icon_from_memcard(const char *path, const char *const *codes, int count, uint8_t out[1024], int *block);

#ifdef __cplusplus
}  // extern "C"
#endif
