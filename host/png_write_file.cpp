// Writing a PNG file in place of another: through a temp file in the
// destination's folder, renamed over it.
#include "host/frame_diag.h"
#include "host/png_write.h"

bool png_write_rgb24(const std::string &path, const uint8_t *rgb, int width, int height, size_t stride) {
  if (!rgb || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  return psx::atomic_write_stream(path, [&](std::FILE *f) { return png_write_rgb(f, rgb, width, height, stride); });
}
