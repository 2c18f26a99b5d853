// The emoji scanner over arbitrary text (copied to a buffer of exactly its
// length, so any read past it is caught), and the same bytes as a flag sheet.
#include <cstdint>
#include <cstring>
#include <memory>

#include "launcher/launcher_emoji.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  if (size) std::memcpy(text.get(), data, size);
  size_t pos = 0;
  for (int guard = 0; guard <= static_cast<int>(size); ++guard) {
    size_t start = 0, length = 0;
    if (!tarvic_emoji_scan(text.get(), size, pos, &start, &length)) break;
    if (start < pos || length == 0 || start + length > size) __builtin_trap();
    pos = start + length;
  }
  TarvicEmojiImage image{};
  tarvic_emoji_render(text.get(), size, 24, &image);
  tarvic_emoji_free(&image);
  if (tarvic_emoji_flags_load_memory(data, size)) {
    for (char a = 'A'; a <= 'Z'; a += 5)
      if (tarvic_emoji_flags_render(a, 'E', 16, &image)) {
        if (image.height != 16 || image.width <= 0 || !image.pixels) __builtin_trap();
        tarvic_emoji_free(&image);
      }
  }
  return 0;
}
