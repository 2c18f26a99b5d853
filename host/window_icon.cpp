#include "host/window_icon.h"

#include <SDL3/SDL.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/file_io.h"
#include "core/jpeg_guard.h"

namespace {

namespace fs = std::filesystem;

std::string s_icon_path;
bool s_icon_resolved = false;

std::string parent_of_absolute(const char *path) {
  if (!path || !*path) return {};
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  if (ec) return {};
  return abs.parent_path().string();
}

bool regular_file(const fs::path &p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

bool read_whole(const std::string &path, std::vector<unsigned char> *out) {
  return file_read_whole(path, *out) == FileRead::ok && !out->empty();
}

}  // namespace

std::string window_icon_lookup(const char *appimage, const char *program_path, const char *sdl_base) {
  std::string base;
  if (appimage && *appimage) base = parent_of_absolute(appimage);
  if (base.empty()) base = parent_of_absolute(program_path);
  if (base.empty() && sdl_base && *sdl_base) base = sdl_base;
  if (base.empty()) base = ".";
  const fs::path b(base);
  for (const fs::path &candidate :
       {b / "assets" / "kelvantor.png", b / "kelvantor.png", b / ".." / "assets" / "kelvantor.png"})
    if (regular_file(candidate)) return candidate.string();
  return {};
}

void window_icon_reset_for_tests() {
  s_icon_path.clear();
  s_icon_resolved = false;
}

extern "C" {

const char *psx_window_icon_path(const char *program_path) {
  if (!s_icon_resolved) {
    s_icon_path = window_icon_lookup(std::getenv("APPIMAGE"), program_path, SDL_GetBasePath());
    s_icon_resolved = true;
  }
  return s_icon_path.c_str();
}

void psx_apply_window_icon(SDL_Window *window, const char *program_path) {
  if (!window) return;
  const std::string path = psx_window_icon_path(program_path);
  if (path.empty()) return;
  std::vector<unsigned char> bytes;
  if (!read_whole(path, &bytes) || bytes.size() > static_cast<size_t>(INT32_MAX) ||
      !KelvantorV4::jpeg_huffman_tables_sound(bytes.data(), bytes.size()))
    return;
  int w = 0, h = 0, comp = 0;
  stbi_uc *pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
  if (pixels && w > 0 && h > 0) {
    if (SDL_Surface *s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, pixels, 4 * w)) {
      SDL_SetWindowIcon(window, s);
      SDL_DestroySurface(s);
    }
  }
  if (pixels) stbi_image_free(pixels);
}

}  // extern "C"
