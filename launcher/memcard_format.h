// The blank PS1 memory card: 131,072 bytes, "MC" header, fifteen free
// directory frames, an empty broken-sector list, the write-test copy of the
// header, and 0xFF in every data block.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARVICUI_MEMCARD_SIZE 131072

// Fills `image` (131,072 bytes) with a blank formatted card.
void tarvicui_memcard_blank_image(uint8_t *image);
// Writes a blank card to a new file: the image goes to a temporary file in
// the target's folder, is flushed, then linked to its name (the folder is
// synced and the temporary removed), so an existing file is never opened or
// replaced and no partial card ever carries the name. 0 on success, -1 on
// failure (nothing left behind).
int tarvicui_memcard_format_file(const char *path);

#ifdef __cplusplus
}  // extern "C"
#endif
