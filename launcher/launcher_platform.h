// The launcher's desktop window: one SDL window with an OpenGL 3.3 core
// context sized to the display, the relation between logical UI units,
// window points and pixels, the window icon, images and textures, the native
// file and folder dialogs and the desktop message box. Main thread only,
// between SDL initialisation and the end of the launcher run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;
struct SDL_GLContextState;

typedef struct LauncherPlatform {
  struct SDL_Window *window;
  struct SDL_GLContextState *gl_context;
  int logical_width, logical_height;  // the GUI lays out in these units
  int pixel_width, pixel_height;      // drawable size: viewport and screenshots
  float display_scale;
  float point_ratio;  // window points per logical unit
  bool close_requested;
} LauncherPlatform;

typedef struct LauncherTexture {
  uint32_t id;  // 0 = none
  int width, height;
} LauncherTexture;

void launcher_platform_set_quit_sdl(int quit);
int launcher_platform_open(LauncherPlatform *p, const char *title, int width, int height);
// The size the window is created with, in logical units: the wanted size
// scaled down to fit a usable area (area sides of 0 or less: unknown).
void launcher_platform_first_size(int want_w, int want_h, int area_w, int area_h, int *out_w, int *out_h);
// The final placement inside a usable area: the size in window points, the
// position, and whether the window is maximised afterwards.
typedef struct LauncherPlacement {
  int w, h, x, y;
  int maximize;
} LauncherPlacement;
LauncherPlacement launcher_platform_place(int target_w, int target_h, int area_x, int area_y, int area_w, int area_h,
                                          int top, int left, int bottom, int right, float ratio);
void launcher_platform_refresh_metrics(LauncherPlatform *p);
void launcher_platform_set_icon(LauncherPlatform *p, const char *path);
void launcher_platform_present(LauncherPlatform *p);
void launcher_platform_close(LauncherPlatform *p);

// 8-bit RGBA pixels, rows top to bottom, or null.
uint8_t *launcher_image_load_rgba(const char *path, int *width, int *height);
void launcher_image_free(uint8_t *pixels);
// Width and height from the file's header alone; 0 when the file cannot be
// opened or its format is not decoded here.
int launcher_image_info(const char *path, int *width, int *height);
// The installed stb_image writes past its 257-entry code-length table when a
// JPEG Huffman table declares more than 256 codes, so every loader refuses
// such a file before the decoder sees it: 0 when a DHT segment (before or
// between scans) declares too many codes or overruns its segment; 1 for
// anything else, bytes that are not a JPEG included.
int launcher_jpeg_tables_sound(const uint8_t *data, size_t size);
// The same decoder over bytes in memory (the fuzz set's entry): 1 decoded;
// 0 for undecodable bytes or a header of more than max_pixels pixels.
int launcher_image_decode_memory(const uint8_t *data, size_t size, size_t max_pixels, int *width, int *height);

// Decodes bytes already in memory (after the same table check) to 8-bit RGBA
// freed with launcher_image_free; null when they do not decode or the header
// announces more than max_pixels pixels.
uint8_t *launcher_image_rgba_from_memory(const uint8_t *data, size_t size, size_t max_pixels, int *width,
                                         int *height);

LauncherTexture launcher_texture_load(const char *path);
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance);
LauncherTexture launcher_texture_from_rgba(const uint8_t *pixels, int width, int height);
void launcher_texture_free(LauncherTexture *texture);
// Alpha 0 for every pixel whose largest channel difference to the top-left
// pixel's colour is at most tolerance (0 or less: exact matches).
void launcher_colorkey_apply(uint8_t *rgba, int width, int height, int tolerance);

// File dialogs: the chosen path in buf, truncated to size.
int launcher_native_file_picker_available(void);
int launcher_pick_rom(char *buf, size_t size);
int launcher_try_pick_folder(const char *title, char *buf, size_t size);
int launcher_try_pick_folder_in(const char *title, const char *start_folder, char *buf, size_t size);
int launcher_pick_folder(const char *title, char *buf, size_t size);
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *buf, size_t size);
int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description, char *buf,
                       size_t size);
int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                                char *buf, size_t size);
int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                            char *buf, size_t size);
// 1 when the file name's extension is allowed by the patterns ("*", "*.*",
// "*.ext" compared without case); no patterns allow everything.
int launcher_extension_allowed(const char *path, const char *const *patterns, int count);
int launcher_file_picker_selftest(void);

// The dialog program's run: its argument vector (argv[0] looked up on PATH),
// the exit status (-1 when it could not start or did not exit normally) and
// its standard output. Replaceable for tests; null restores the default.
typedef int (*LauncherProcessRunFn)(const char *const *argv, char *out, size_t out_size);
void launcher_set_process_runner(LauncherProcessRunFn fn);
// The default runner: posix_spawnp, standard output read from a pipe.
int launcher_process_run_default(const char *const *argv, char *out, size_t out_size);

// The desktop message box: title, text, one button "ok", icon "info",
// "warning" or "error". Replaceable for tests; null restores the default
// (SDL_ShowMessageBox over the launcher window).
typedef void (*LauncherMessageBoxFn)(const char *title, const char *text, const char *icon);
void launcher_set_message_box(LauncherMessageBoxFn fn);
void launcher_message_box(const char *title, const char *text, const char *icon);

#ifdef __cplusplus
}  // extern "C"
#endif
