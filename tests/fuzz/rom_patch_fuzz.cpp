// ROM patches on arbitrary bytes: the first byte picks a source length
// (0..255 bytes of a fixed pattern), the rest is the patch. A result is
// never larger than the patch limit for that source, and a failure hands
// nothing out.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t source[256];
  const size_t source_size = data[0];
  for (size_t i = 0; i < source_size; ++i) source[i] = static_cast<uint8_t>(i * 37 + 11);
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  size_t out_size = 12345;
  const int ok = rom_patch_apply(source_size ? source : nullptr, source_size, data + 1, size - 1, &out, &out_size);
  if (ok) {
    if (!out || out_size > rom_patch_result_limit(source_size)) __builtin_trap();
    volatile uint8_t sink = out_size ? out[out_size - 1] : 0;
    (void)sink;
    std::free(out);
  } else if (out != reinterpret_cast<uint8_t *>(1) || out_size != 12345) {
    __builtin_trap();
  }
  uint64_t v = 0;
  size_t pos = 1;
  bps_read_number(data, size, &pos, &v);
  if (pos > size) __builtin_trap();
  return 0;
}
