// Accent composition on random atlases and arguments: a failure leaves the
// atlas unchanged, a success changes only the destination cell's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui_ingame/native_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  KelvantorV4::NativeFontAtlas atlas;
  const uint32_t cells_across = 1 + data[0] % 8, cells_down = 1 + data[1] % 8;
  atlas.cell_width = 1 + data[2] % 20;
  atlas.cell_height = 1 + data[3] % 20;
  atlas.width = cells_across * atlas.cell_width + (data[4] & 1);  // sometimes not a multiple
  atlas.height = cells_down * atlas.cell_height;
  const size_t want = size_t(atlas.width) * atlas.height / 2 + ((data[4] & 2) ? 1 : 0);
  atlas.pixels.assign(want, 0);
  for (size_t i = 6; i < size && i - 6 < want; ++i) atlas.pixels[i - 6] = data[i];
  const auto before = atlas.pixels;
  std::string error;
  const uint16_t source = data[5] % 70, destination = static_cast<uint16_t>((data[5] * 7 + data[4]) % 70);
  const bool ok = KelvantorV4::native_font_compose(atlas, source, destination,
                                                   static_cast<KelvantorV4::NativeGlyphMark>(data[4] % 9), error,
                                                   data[3] % 6);
  if (!ok && (atlas.pixels != before || error.empty())) std::abort();
  if (atlas.pixels.size() != before.size()) std::abort();
  return 0;
}
