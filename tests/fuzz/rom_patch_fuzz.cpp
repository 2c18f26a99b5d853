// ROM patches on arbitrary bytes: the first byte picks a source length
// (0..255 bytes of a fixed pattern), the rest is the patch. A result is
// never larger than the patch limit for that source, and a failure hands
// nothing out. A BPS patch is also run a second time with its source and
// patch CRCs made right, so mutations reach the action decoder instead of
// stopping at the checks; an IPS patch gives the same answer through the
// dispatch as through ips_apply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/launcher_digests.h"
#include "launcher/rom_patch.h"

namespace {

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Applies through `fn`, checks the contract, and returns the result (empty
// on failure) with the answer in `*ok`.
std::vector<uint8_t> run(int (*fn)(const uint8_t *, size_t, const uint8_t *, size_t, uint8_t **, size_t *),
                         const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                         int *ok) {
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  size_t out_size = 12345;
  *ok = fn(source, source_size, patch, patch_size, &out, &out_size);
  std::vector<uint8_t> result;
  if (*ok) {
    if (!out || out_size > rom_patch_result_limit(source_size)) __builtin_trap();
    result.assign(out, out + out_size);
    std::free(out);
  } else if (out != reinterpret_cast<uint8_t *>(1) || out_size != 12345) {
    __builtin_trap();
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t source[256];
  const size_t source_size = data[0];
  for (size_t i = 0; i < source_size; ++i) source[i] = static_cast<uint8_t>(i * 37 + 11);
  const uint8_t *src = source_size ? source : nullptr;
  const uint8_t *patch = data + 1;
  const size_t patch_size = size - 1;
  int ok = 0;
  const std::vector<uint8_t> result = run(rom_patch_apply, src, source_size, patch, patch_size, &ok);
  const int format = ips_detect_format(patch, patch_size);
  if (format == 1 || format == 2) {
    int direct_ok = 0;
    if (run(ips_apply, src, source_size, patch, patch_size, &direct_ok) != result || direct_ok != ok)
      __builtin_trap();
  }
  if (format == 3 && patch_size >= 19) {
    std::vector<uint8_t> fixed(patch, patch + patch_size);
    put_le32(&fixed[patch_size - 12], tarvicui_crc32_compute(src, source_size));
    put_le32(&fixed[patch_size - 4], tarvicui_crc32_compute(fixed.data(), patch_size - 4));
    run(rom_patch_apply, src, source_size, fixed.data(), fixed.size(), &ok);
  }
  uint64_t v = 0;
  size_t pos = 1;
  bps_read_number(data, size, &pos, &v);
  if (pos > size) __builtin_trap();
  return 0;
}
