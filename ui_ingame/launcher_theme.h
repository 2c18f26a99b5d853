// The colour theme of the launcher and the in-game menu renderers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherTheme {
  // 0 window background, 1, 2 panel, 3 hovered, 4 button, 5 selection,
  // 6 separator/border, 7 accent, 8 pressed, 9 on accent, 10 title/outline,
  // 11 text, 12 dim text, 13..16 shared extras.  Red, green, blue, alpha.
  float colors[17][4];
  // Metrics 0..7 (1 item spacing, 2 inner padding, 3 window padding,
  // 4 rounding, 5 window rounding, 6 row height).
  float metrics[8];
  float extra_metrics[2];
  float final_metric;
  int32_t flag;
} LauncherTheme;

// Fills the theme for a platform key ("psx", "gba", ...); unknown keys and
// null give the default theme.
void launcher_theme_by_name(LauncherTheme* out, const char* platform);
void launcher_theme_n64(LauncherTheme* out);
void launcher_theme_nes(LauncherTheme* out);
void launcher_theme_gbc(LauncherTheme* out);
void launcher_theme_gb(LauncherTheme* out);
void launcher_theme_genesis(LauncherTheme* out);

#ifdef __cplusplus
}  // extern "C"
#endif
