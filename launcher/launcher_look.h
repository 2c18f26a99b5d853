// The launcher's look: theme roles by name, the font atlas with its merged
// faces and emoji sprites, the GUI style, the backdrop, and the
// call-to-action button. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "ui_ingame/launcher_theme.h"

// The seventeen theme colours by role, in the record's order.
enum LauncherThemeColor : int {
  kThBackground = 0,
  kThPanel,
  kThRaisedPanel,
  kThStrongPanel,
  kThControl,
  kThControlHover,
  kThBorder,
  kThAccent,
  kThAccentPressed,
  kThTextOnAccent,
  kThEyebrow,
  kThText,
  kThMuted,
  kThSuccess,
  kThWarning,
  kThInfo,
  kThScanline,
};

// The eleven theme metrics by role, in the record's order.
enum LauncherThemeMetric : int {
  kThGapXs = 0,
  kThGapSmall,
  kThGapMedium,
  kThWindowPadding,
  kThCornerRadius,
  kThWindowCornerRadius,
  kThMetric7,
  kThFontSize,
  kThMetric9,
  kThMetric10,
  kThFocusRing,
};

// The theme in use for the widgets that take no theme argument.
extern const LauncherTheme *g_th;

ImVec4 th_color(const LauncherTheme &theme, LauncherThemeColor role);
ImU32 th_u32(const LauncherTheme &theme, LauncherThemeColor role, float alpha_scale = 1.0f);
float th_metric(const LauncherTheme &theme, LauncherThemeMetric role);

// Rebuilds the atlas (Latin font, merged Japanese, symbol and emoji faces,
// emoji sprites) and the style. A missing Latin font gives the library's
// default font at the same size; missing faces are not merged. Also
// recreates the OpenGL font texture when the renderer backend is running.
void apply_scale(const LauncherTheme &theme, float scale, const char *latin_font, const char *japanese_font,
                 const char *symbol_font, const char *emoji_font);
// Paints the backdrop for a rectangle (needs g_th).
void draw_crt_background(ImVec2 pos, ImVec2 size);

// --- Emoji sprites ---
enum { kEmojiSpriteMax = 1024, kEmojiByteBudget = 8388607, kEmojiSpriteSide = 256 };
struct EmojiSprite {
  std::string text;
  uint32_t codepoint = 0;
  int width = 0, height = 0;
  std::string pixels;  // RGBA
  bool ready = false;
  int rect_id = -1;
};
// Renders one emoji at a pixel size: RGBA pixels in a buffer the function
// allocated with malloc (freed by the caller), or null. The lobby's emoji
// service installs the real renderer; without one every sprite stays
// unready and the text shows without a glyph.
typedef uint8_t *(*LauncherEmojiRenderFn)(const char *text, size_t length, int pixel_size, int *width, int *height);
void launcher_emoji_set_renderer(LauncherEmojiRenderFn fn);
// The private code point of an emoji text, adding a sprite (and marking the
// atlas dirty) when it is new; 0 when the cache already holds 1024 sprites
// or the text is empty.
uint32_t launcher_emoji_sprite(const char *text);
bool launcher_emoji_atlas_dirty();
int launcher_emoji_sprite_count();
const EmojiSprite *launcher_emoji_sprite_at(int index);
size_t launcher_emoji_bytes();
// Drops every sprite (start-up and tests).
void launcher_emoji_reset();
// How many times apply_scale built the atlas (tests and the benchmark).
int launcher_atlas_builds();

// The launcher's call-to-action button; true only when enabled and clicked.
bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool play_icon);
