// Draws the intro movie's pictures and writes them as a movie file
// (movie_file.h):
//   kv_make_movie --out FILE [--frames N] [--width W] [--height H] [--quant Q]
//                 [--hold N]
// Q is the quantiser scale written into every block (1..62, 16 by default;
// larger is coarser and smaller); --hold is how many display frames each
// movie frame stays on screen (1..4, 1 by default). Prints the file's size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "tools/mdec/movie_file.h"
#include "tools/mdec/movie_frames.h"

namespace {

int usage(const char *why) {
  std::fprintf(stderr, "kv_make_movie: %s\nusage: kv_make_movie --out FILE [--frames N] [--width W] "
               "[--height H] [--quant Q] [--hold N]\n", why);
  return 2;
}

bool parse_int(const char *text, int lo, int hi, int &out) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  namespace km = kelvantor::mdec;
  km::MovieSettings settings;
  // Steeper than the encoder's default tables: the movie spends its bits on
  // the low frequencies the plasma and the shapes' faces are made of.
  for (int k = 1; k < 64; ++k) {
    settings.tables.luma[k] = static_cast<uint8_t>(8 + k);
    settings.tables.chroma[k] = static_cast<uint8_t>(10 + k * 3 / 2);
  }
  settings.tables.quant_scale = 16;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) return usage("an option without its value");
    const char *value = argv[++i];
    int quant = 0;
    if (a == "--out") {
      out = value;
    } else if (a == "--frames") {
      if (!parse_int(value, 1, static_cast<int>(km::kMovieMaxFrames), settings.frames)) return usage("bad --frames");
    } else if (a == "--width") {
      if (!parse_int(value, 16, 320, settings.width)) return usage("bad --width");
    } else if (a == "--height") {
      if (!parse_int(value, 16, 240, settings.height)) return usage("bad --height");
    } else if (a == "--quant") {
      if (!parse_int(value, 1, 62, quant)) return usage("bad --quant");
      settings.tables.quant_scale = static_cast<uint8_t>(quant);
    } else if (a == "--hold") {
      if (!parse_int(value, 1, 4, settings.hold)) return usage("bad --hold");
    } else {
      return usage("unknown option");
    }
  }
  if (out.empty()) return usage("no --out");

  std::vector<std::vector<uint8_t>> pictures;
  for (int f = 0; f < settings.frames; ++f)
    pictures.push_back(km::movie_picture(f, settings.frames, settings.width, settings.height));
  std::string error;
  const std::vector<uint8_t> file = km::movie_file_build(pictures, settings, &error);
  if (file.empty()) {
    std::fprintf(stderr, "kv_make_movie: %s\n", error.c_str());
    return 1;
  }
  if (!file_replace(out, std::string_view(reinterpret_cast<const char *>(file.data()), file.size()), &error)) {
    std::fprintf(stderr, "kv_make_movie: %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  std::printf("%s: %d frames of %dx%d, %zu bytes\n", out.c_str(), settings.frames, settings.width,
              settings.height, file.size());
  return 0;
}
