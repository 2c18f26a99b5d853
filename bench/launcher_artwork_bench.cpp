// The artwork gallery's rebuild on a serial change: the folder scanned and
// three 1024 x 1024 PNGs decoded into OpenGL textures (Mesa's software
// driver in a hidden window on the benchmark's own X server). Printed as the
// best and median of several rebuilds; no target.
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "bench/bench_gl.h"
#include "launcher/launcher_artwork.h"

namespace {

void append(void *ctx, void *data, int size) {
  static_cast<std::string *>(ctx)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

}  // namespace

int main() {
  kelvantor::bench::GlBenchWindow window;
  if (!window.open("kelvantor_bench_launcher_artwork")) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(window.window());
  if (!gl || !SDL_GL_MakeCurrent(window.window(), gl)) {
    std::fprintf(stderr, "kelvantor_bench_launcher_artwork: no GL context: %s\n", SDL_GetError());
    return 1;
  }
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("kv_artwork_bench_" + std::to_string(::getpid()));
  const fs::path folder = root / "SLUS-01234";
  fs::create_directories(folder);
  const int side = 1024;
  std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
  // A smooth gradient with noise in the low bits, so the files compress
  // about as badly as scanned covers do.
  uint32_t noise = 2463534242u;
  for (size_t i = 0; i < rgba.size(); ++i) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    const size_t px = i / 4;
    rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>((px % side) / 4 + (px / side) / 8 + (noise & 31));
  }
  size_t bytes = 0;
  for (const char *name : {"front.png", "back.png", "disc.png"}) {
    std::string png;
    stbi_write_png_to_func(append, &png, side, side, 4, rgba.data(), side * 4);
    std::ofstream(folder / name, std::ios::binary) << png;
    bytes += png.size();
  }
  const int runs = 7;
  std::vector<double> ms;
  ArtworkGallery gallery;
  for (int i = 0; i < runs; ++i) {
    gallery.clear();
    const auto start = std::chrono::steady_clock::now();
    gallery.refresh("SLUS-01234", root);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (gallery.textures.size() != 3) {
      std::fprintf(stderr, "kelvantor_bench_launcher_artwork: %zu of 3 textures loaded\n", gallery.textures.size());
      return 1;
    }
  }
  gallery.clear();
  std::sort(ms.begin(), ms.end());
  std::printf("artwork gallery rebuild, three 1024 x 1024 PNGs (%.1f MB of files) to GL textures: best %.1f ms, "
              "median %.1f ms of %d\n",
              static_cast<double>(bytes) / 1e6, ms.front(), ms[ms.size() / 2], runs);
  std::error_code ec;
  fs::remove_all(root, ec);
  SDL_GL_DestroyContext(gl);
  return 0;
}
