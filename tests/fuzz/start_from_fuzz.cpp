// The START FROM readers on arbitrary bytes, as a file: each one either
// refuses or answers values inside the format's bounds, with every thumbnail
// pixel inside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/launcher_start_from_read.h"
#include "support/temp_path.h"

namespace {

const std::string &input_path() {
  static const std::string path = [] {
    std::string tmpl_text = kelvantor::test::temp_path("kv_fuzz_start_from_XXXXXX");
    char *tmpl = tmpl_text.data();
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { ::unlink(input_path().c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = input_path();
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  namespace sf = KelvantorV4::start_from;

  uint32_t codegen = 0;
  int64_t time = 0;
  if (sf::read_state_header(path, &codegen, &time) && size < 36) __builtin_trap();

  int32_t w = -1, h = -1;
  if (sf::read_state_thumb(path, &w, &h)) {
    if (w < 1 || w > 512 || h < 1 || h > 512 || uint64_t(w) * uint64_t(h) * 4 + 12 > size) __builtin_trap();
  } else if (w != -1 || h != -1) {
    __builtin_trap();
  }

  sf::ReplayFacts r;
  if (sf::read_replay(path, &r)) {
    if (r.frames < 1 || r.frames > 1000000 || size < 28 || r.name.size() > 1023) __builtin_trap();
    if (r.thumb_width || r.thumb_height) {
      if (r.thumb_width < 1 || r.thumb_width > 512 || r.thumb_height < 1 || r.thumb_height > 512) __builtin_trap();
      if (uint64_t(r.thumb_offset) + uint64_t(r.thumb_width) * uint64_t(r.thumb_height) * 4 > size) __builtin_trap();
    }
  }
  return 0;
}
