// The launcher's window, OpenGL context, textures, dialogs and message box.
#include "launcher/launcher_platform.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <GL/glcorearb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher.h"

extern char **environ;

namespace {

int s_quit_sdl = 1;
SDL_Window *s_message_parent = nullptr;
LauncherProcessRunFn s_runner = nullptr;
LauncherMessageBoxFn s_message_box = nullptr;

// The few OpenGL entry points the layer uses, looked up through SDL for the
// current context (the program does not link libGL).
struct LauncherGl {
  SDL_GLContext context = nullptr;
  PFNGLGENTEXTURESPROC GenTextures = nullptr;
  PFNGLDELETETEXTURESPROC DeleteTextures = nullptr;
  PFNGLBINDTEXTUREPROC BindTexture = nullptr;
  PFNGLTEXPARAMETERIPROC TexParameteri = nullptr;
  PFNGLTEXIMAGE2DPROC TexImage2D = nullptr;
  PFNGLPIXELSTOREIPROC PixelStorei = nullptr;
  PFNGLGETINTEGERVPROC GetIntegerv = nullptr;
};

const LauncherGl *gl() {
  static LauncherGl g;
  SDL_GLContext current = SDL_GL_GetCurrentContext();
  if (!current) return nullptr;
  if (g.context != current) {
    g.context = current;
    g.GenTextures = reinterpret_cast<PFNGLGENTEXTURESPROC>(SDL_GL_GetProcAddress("glGenTextures"));
    g.DeleteTextures = reinterpret_cast<PFNGLDELETETEXTURESPROC>(SDL_GL_GetProcAddress("glDeleteTextures"));
    g.BindTexture = reinterpret_cast<PFNGLBINDTEXTUREPROC>(SDL_GL_GetProcAddress("glBindTexture"));
    g.TexParameteri = reinterpret_cast<PFNGLTEXPARAMETERIPROC>(SDL_GL_GetProcAddress("glTexParameteri"));
    g.TexImage2D = reinterpret_cast<PFNGLTEXIMAGE2DPROC>(SDL_GL_GetProcAddress("glTexImage2D"));
    g.PixelStorei = reinterpret_cast<PFNGLPIXELSTOREIPROC>(SDL_GL_GetProcAddress("glPixelStorei"));
    g.GetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(SDL_GL_GetProcAddress("glGetIntegerv"));
  }
  if (!g.GenTextures || !g.DeleteTextures || !g.BindTexture || !g.TexParameteri || !g.TexImage2D || !g.PixelStorei ||
      !g.GetIntegerv)
    return nullptr;
  return &g;
}

// RIR_FORCE_USABLE_BOUNDS as "WxH": both numbers read and positive.
bool forced_bounds(int *w, int *h) {
  const char *v = std::getenv("RIR_FORCE_USABLE_BOUNDS");
  if (!v || !*v) return false;
  int a = 0, b = 0;
  if (std::sscanf(v, "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

void copy_out(char *buf, size_t size, const char *text) {
  if (!buf || !size) return;
  std::snprintf(buf, size, "%s", text ? text : "");
}

}  // namespace

extern "C" {

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit; }

void launcher_platform_first_size(int want_w, int want_h, int area_w, int area_h, int *out_w, int *out_h) {
  int w = want_w, h = want_h;
  if (want_w > 0 && want_h > 0 && area_w > 64 && area_h > 64) {
    const int avail_w = area_w - 64, avail_h = area_h - 64;
    if (want_w > avail_w || want_h > avail_h) {
      const float s = std::min(static_cast<float>(avail_w) / static_cast<float>(want_w),
                               static_cast<float>(avail_h) / static_cast<float>(want_h));
      if (s > 0.f && s < 1.f) {
        w = static_cast<int>(static_cast<float>(want_w) * s);
        if (area_w >= 884) w = std::max(w, 820);
        h = static_cast<int>(static_cast<float>(want_h) * s);
        if (area_h >= 664) h = std::max(h, 600);
        w = std::min(w, avail_w);
        h = std::min(h, avail_h);
        if (w < 1) w = want_w;
        if (h < 1) h = want_h;
      }
    }
  }
  if (out_w) *out_w = w;
  if (out_h) *out_h = h;
}

LauncherPlacement launcher_platform_place(int target_w, int target_h, int area_x, int area_y, int area_w, int area_h,
                                          int top, int left, int bottom, int right, float ratio) {
  LauncherPlacement p{};
  if (!(ratio > 0.f)) ratio = 1.f;
  const int margin = 2 * static_cast<int>(16.f * ratio);
  const int avail_w = area_w - margin - left - right;
  const int avail_h = area_h - margin - top - bottom;
  if (avail_w < 1 || avail_h < 1 || (target_w <= avail_w && target_h <= avail_h)) {
    p.w = target_w;
    p.h = target_h;
  } else {
    p.w = std::min(target_w, avail_w);
    p.h = std::min(target_h, avail_h);
    p.maximize = 1;
  }
  const int half_x = std::max(0, (area_w - (p.w + left + right)) / 2);
  p.x = area_x + left + half_x;
  p.y = std::max(area_y + top, area_y + top + (area_h - (p.h + top + bottom)) / 2);
  return p;
}

int launcher_platform_open(LauncherPlatform *p, const char *title, int width, int height) {
  if (!p) return 0;
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("tui:platform_open:begin");
  SDL_SetMainReady();
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return 0;
  }
  const int version = SDL_GetVersion();
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", SDL_VERSIONNUM_MAJOR(version),
               SDL_VERSIONNUM_MINOR(version), SDL_VERSIONNUM_MICRO(version), SDL_GetRevision());
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (std::getenv("RIR_SCRIPT") && std::getenv("RIR_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;

  int first_w = width, first_h = height;
  if (width > 0 && height > 0) {
    int area_w = 0, area_h = 0;
    if (!forced_bounds(&area_w, &area_h)) {
      SDL_Rect r{};
      if (SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &r)) {
        area_w = r.w;
        area_h = r.h;
      }
    }
    launcher_platform_first_size(width, height, area_w, area_h, &first_w, &first_h);
  }
  p->window = SDL_CreateWindow(title ? title : "Launcher", first_w, first_h, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    if (s_quit_sdl) SDL_Quit();
    return 0;
  }
  p->gl_context = SDL_GL_CreateContext(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    if (s_quit_sdl) SDL_Quit();
    return 0;
  }
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);
  s_message_parent = p->window;
  launcher_platform_refresh_metrics(p);

  if (width > 0 && height > 0) {
    const float r = p->point_ratio > 0.f ? p->point_ratio : 1.f;
    const int target_w = static_cast<int>(static_cast<float>(width) * r);
    const int target_h = static_cast<int>(static_cast<float>(height) * r);
    SDL_Rect area{};
    bool have_area = forced_bounds(&area.w, &area.h);
    if (!have_area) have_area = SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(p->window), &area);
    if (!have_area) {
      if (r != 1.f) {
        SDL_SetWindowSize(p->window, target_w, target_h);
        const SDL_DisplayID d = SDL_GetDisplayForWindow(p->window);
        SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED_DISPLAY(d), SDL_WINDOWPOS_CENTERED_DISPLAY(d));
        SDL_SyncWindow(p->window);
        launcher_platform_refresh_metrics(p);
      }
    } else {
      int top = 0, left = 0, bottom = 0, right = 0;
      if (!SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right)) top = left = bottom = right = 0;
      const LauncherPlacement place =
          launcher_platform_place(target_w, target_h, area.x, area.y, area.w, area.h, top, left, bottom, right, r);
      SDL_SetWindowSize(p->window, place.w, place.h);
      if (place.maximize) SDL_MaximizeWindow(p->window);
      SDL_SetWindowPosition(p->window, place.x, place.y);
      SDL_SyncWindow(p->window);
      launcher_platform_refresh_metrics(p);
    }
  }
  launcher_boot_timing_mark("tui:platform_open:window+gl_ready");
  return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform *p) {
  if (!p || !p->window) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(p->window, &w, &h);
  SDL_GetWindowSizeInPixels(p->window, &p->pixel_width, &p->pixel_height);
  float scale = SDL_GetDisplayContentScale(SDL_GetDisplayForWindow(p->window));
  if (!(scale > 0.f)) scale = 1.f;
  const char *forced = std::getenv("RIR_FORCE_SCALE");
  if (forced && *forced) {
    const float f = std::strtof(forced, nullptr);
    if (f > 1.f && f <= 4.f) scale = f;
  }
  p->display_scale = scale;
  p->logical_width = w;
  p->logical_height = h;
  p->point_ratio = 1.f;
  if (w > 0 && scale > 1.f && p->pixel_width == w) {
    p->logical_width = static_cast<int>(static_cast<float>(w) / scale);
    p->logical_height = static_cast<int>(static_cast<float>(h) / scale);
    if (p->logical_width > 0) p->point_ratio = static_cast<float>(w) / static_cast<float>(p->logical_width);
  }
}

void launcher_platform_set_icon(LauncherPlatform *p, const char *path) {
  if (!p || !p->window || !path || !*path) return;
  int w = 0, h = 0;
  uint8_t *pixels = launcher_image_load_rgba(path, &w, &h);
  if (!pixels) return;
  SDL_Surface *surface = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, pixels, w * 4);
  if (surface) {
    SDL_SetWindowIcon(p->window, surface);
    SDL_DestroySurface(surface);
  }
  launcher_image_free(pixels);
}

void launcher_platform_present(LauncherPlatform *p) {
  if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform *p) {
  if (!p) return;
  if (p->gl_context) {
    SDL_GL_DestroyContext(p->gl_context);
    p->gl_context = nullptr;
  }
  if (p->window) {
    if (s_message_parent == p->window) s_message_parent = nullptr;
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
  }
  if (s_quit_sdl) SDL_Quit();
}

// --- Textures ---

void launcher_colorkey_apply(uint8_t *rgba, int width, int height, int tolerance) {
  if (!rgba || width <= 0 || height <= 0) return;
  if (tolerance < 0) tolerance = 0;
  const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) {
    uint8_t *px = rgba + i * 4;
    const int d = std::max({std::abs(px[0] - kr), std::abs(px[1] - kg), std::abs(px[2] - kb)});
    if (d <= tolerance) px[3] = 0;
  }
}

LauncherTexture launcher_texture_from_rgba(const uint8_t *pixels, int width, int height) {
  LauncherTexture t{};
  if (!pixels || width <= 0 || height <= 0) return t;
  const LauncherGl *g = gl();
  if (!g) return t;
  GLuint id = 0;
  g->GenTextures(1, &id);
  if (!id) return t;
  g->BindTexture(GL_TEXTURE_2D, id);
  g->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  g->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  g->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  g->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  g->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  g->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  g->BindTexture(GL_TEXTURE_2D, 0);
  t.id = id;
  t.width = width;
  t.height = height;
  return t;
}

static LauncherTexture texture_load(const char *path, bool keyed, int tolerance) {
  LauncherTexture t{};
  int w = 0, h = 0;
  // The header decides before any pixel is decoded.
  if (!launcher_image_info(path, &w, &h) || w <= 0 || h <= 0) return t;
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > 16777216u) return t;
  const LauncherGl *g = gl();
  if (!g) return t;
  GLint max_size = 0;
  g->GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (w > max_size || h > max_size) return t;
  uint8_t *pixels = launcher_image_load_rgba(path, &w, &h);
  if (!pixels) return t;
  if (keyed) launcher_colorkey_apply(pixels, w, h, tolerance > 0 ? tolerance : 0);
  t = launcher_texture_from_rgba(pixels, w, h);
  launcher_image_free(pixels);
  return t;
}

LauncherTexture launcher_texture_load(const char *path) { return texture_load(path, false, 0); }

LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance) {
  return texture_load(path, true, tolerance);
}

void launcher_texture_free(LauncherTexture *texture) {
  if (!texture) return;
  if (texture->id) {
    const LauncherGl *g = gl();
    GLuint id = texture->id;
    if (g) g->DeleteTextures(1, &id);
  }
  texture->id = 0;
}

// --- Dialogs ---

void launcher_set_process_runner(LauncherProcessRunFn fn) { s_runner = fn; }

int launcher_process_run_default(const char *const *argv, char *out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!argv || !argv[0]) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  size_t used = 0;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Whatever does not fit is read and dropped so the program never blocks.
    if (out && out_size > used + 1) {
      const size_t take = std::min(static_cast<size_t>(n), out_size - 1 - used);
      std::memcpy(out + used, chunk, take);
      used += take;
    }
  }
  close(fds[0]);
  if (out && out_size) out[used] = '\0';
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

enum class DialogKind { open_file, folder, save_file };

std::string filter_argument(const char *const *patterns, int count, const char *description) {
  if (!patterns || count <= 0) return std::string();
  std::string text = description && *description ? std::string(description) : std::string("Files");
  text += " |";
  for (int i = 0; i < count; ++i)
    if (patterns[i] && *patterns[i]) text += std::string(" ") + patterns[i];
  return "--file-filter=" + text;
}

// Runs the dialog program: 1 with a path in buf, 0 cancelled (exit 1, or no
// path), -1 when it failed (not found, crashed, another status).
int run_dialog(DialogKind kind, const char *title, const char *start, const char *const *patterns, int count,
               const char *description, char *buf, size_t size) {
  std::vector<std::string> args{"zenity", "--file-selection", std::string("--title=") + title};
  if (kind == DialogKind::folder) args.push_back("--directory");
  if (kind == DialogKind::save_file) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
  }
  if (start && *start) args.push_back(std::string("--filename=") + start);
  if (kind != DialogKind::folder) {
    std::string filter = filter_argument(patterns, count, description);
    if (!filter.empty()) args.push_back(filter);
  }
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<char> out(size + 2, '\0');
  LauncherProcessRunFn run = s_runner ? s_runner : launcher_process_run_default;
  const int status = run(argv.data(), out.data(), out.size());
  if (status != 0 && status != 1) return -1;
  std::string path(out.data());
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (status == 1 || path.empty()) return 0;
  copy_out(buf, size, path.c_str());
  return 1;
}

bool ends_with_ci(const std::string &text, const std::string &tail) {
  if (tail.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(tail[i])))
      return false;
  return true;
}

}  // namespace

int launcher_native_file_picker_available(void) { return 1; }

int launcher_extension_allowed(const char *path, const char *const *patterns, int count) {
  if (!path || !*path) return 0;
  if (!patterns || count <= 0) return 1;
  const char *slash = std::strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  const char *dot = std::strrchr(name, '.');
  for (int i = 0; i < count; ++i) {
    const char *pat = patterns[i];
    if (!pat || !*pat) continue;
    if (std::strcmp(pat, "*") == 0 || std::strcmp(pat, "*.*") == 0) return 1;
    if (dot && std::strlen(pat) > 2 && pat[0] == '*' && pat[1] == '.' &&
        ends_with_ci(std::string("*") + dot, std::string(pat)))
      return 1;
  }
  return 0;
}

int launcher_pick_rom(char *buf, size_t size) {
  if (!buf || !size) return 0;
  buf[0] = '\0';
  return run_dialog(DialogKind::open_file, "Select game file", "", nullptr, 0, nullptr, buf, size) == 1 ? 1 : 0;
}

int launcher_try_pick_folder_in(const char *title, const char *start_folder, char *buf, size_t size) {
  if (!buf || !size) return -1;
  buf[0] = '\0';
  return run_dialog(DialogKind::folder, title ? title : "Select folder", start_folder ? start_folder : "", nullptr, 0,
                    nullptr, buf, size);
}

int launcher_try_pick_folder(const char *title, char *buf, size_t size) {
  if (!buf || !size) return -1;
  buf[0] = '\0';
  return run_dialog(DialogKind::folder, title ? title : "Select folder", "", nullptr, 0, nullptr, buf, size);
}

int launcher_pick_folder(const char *title, char *buf, size_t size) {
  return launcher_try_pick_folder(title, buf, size) == 1 ? 1 : 0;
}

int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *buf, size_t size) {
  if (!buf || !size) return -1;
  buf[0] = '\0';
  const char *shown = title ? title : "Select file";
  const int r = run_dialog(DialogKind::open_file, shown, "", patterns, count, description, buf, size);
  if (r != 1) return r;
  if (patterns && count > 0 && !launcher_extension_allowed(buf, patterns, count)) {
    launcher_message_box(title && *title ? title : "Select file",
                         "That file type is not allowed for this picker.\nPlease choose a file matching the filter "
                         "(for PlayStation discs, select the .cue sheet).",
                         "warning");
    buf[0] = '\0';
    return 0;
  }
  return 1;
}

int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description, char *buf,
                       size_t size) {
  return launcher_try_pick_file(title, patterns, count, description, buf, size) == 1 ? 1 : 0;
}

int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                                char *buf, size_t size) {
  if (!buf || !size) return -1;
  buf[0] = '\0';
  return run_dialog(DialogKind::save_file, title ? title : "Save file", "", patterns, count, description, buf, size);
}

int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                            char *buf, size_t size) {
  return launcher_try_pick_save_file(title, patterns, count, description, buf, size) == 1 ? 1 : 0;
}

int launcher_file_picker_selftest(void) {
  const char *v = std::getenv("TARVIC_UI_PICKER_SELFTEST");
  if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return 0;
  std::printf("[picker-selftest] native_available=%d\n", 1);
  char path[1024] = {};
  const int chosen = launcher_pick_rom(path, sizeof path);
  std::printf("[picker-selftest] result=%d path=[%s]\n", chosen ? 1 : 0, chosen ? path : "");
  std::printf("[picker-selftest] builtin_fallback=%s\n", "no");
  std::fflush(stdout);
  return 1;
}

// --- Message box ---

void launcher_set_message_box(LauncherMessageBoxFn fn) { s_message_box = fn; }

void launcher_message_box(const char *title, const char *text, const char *icon) {
  if (s_message_box) {
    s_message_box(title, text, icon);
    return;
  }
  SDL_MessageBoxFlags flags = SDL_MESSAGEBOX_INFORMATION;
  if (icon && std::strcmp(icon, "warning") == 0) flags = SDL_MESSAGEBOX_WARNING;
  if (icon && std::strcmp(icon, "error") == 0) flags = SDL_MESSAGEBOX_ERROR;
  SDL_MessageBoxButtonData button{};
  button.flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  button.buttonID = 0;
  button.text = "ok";
  SDL_MessageBoxData data{};
  data.flags = flags;
  data.window = s_message_parent;
  data.title = title ? title : "";
  data.message = text ? text : "";
  data.numbuttons = 1;
  data.buttons = &button;
  int pressed = -1;
  SDL_ShowMessageBox(&data, &pressed);
}

}  // extern "C"
