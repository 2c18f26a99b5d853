// Launcher themes by platform key, read by the runtime menu renderers.
#include "ui_ingame/launcher_theme.h"

#include <cctype>

namespace {

enum Theme { PSX, GBA, NDS, N64, NES, GBC, GB, GENESIS, DEFAULT, THEME_COUNT };

// Colours 0..12, red green blue, one column per theme.
const float kRgb[13][THEME_COUNT][3] = {
    {{.039f, .047f, .078f},
     {.047f, .043f, .09f},
     {.035f, .043f, .055f},
     {.075f, .078f, .086f},
     {.051f, .055f, .063f},
     {.055f, .039f, .063f},
     {.043f, .055f, .031f},
     {.035f, .047f, .075f},
     {.039f, .051f, .086f}},
    {{.063f, .078f, .122f},
     {.082f, .075f, .145f},
     {.059f, .071f, .086f},
     {.106f, .11f, .122f},
     {.086f, .094f, .106f},
     {.09f, .063f, .102f},
     {.071f, .09f, .051f},
     {.059f, .082f, .129f},
     {.071f, .09f, .145f}},
    {{.071f, .094f, .149f},
     {.094f, .086f, .165f},
     {.075f, .086f, .102f},
     {.098f, .102f, .114f},
     {.098f, .106f, .118f},
     {.102f, .071f, .114f},
     {.082f, .102f, .059f},
     {.067f, .094f, .149f},
     {.078f, .102f, .157f}},
    {{.11f, .153f, .251f},
     {.145f, .133f, .247f},
     {.114f, .133f, .157f},
     {.145f, .153f, .169f},
     {.149f, .161f, .18f},
     {.157f, .106f, .176f},
     {.122f, .153f, .086f},
     {.106f, .153f, .235f},
     {.125f, .165f, .243f}},
    {{.086f, .114f, .18f},
     {.118f, .11f, .2f},
     {.094f, .11f, .129f},
     {.125f, .129f, .145f},
     {.125f, .137f, .153f},
     {.129f, .09f, .145f},
     {.098f, .125f, .071f},
     {.082f, .114f, .176f},
     {.106f, .137f, .208f}},
    {{.129f, .176f, .271f},
     {.161f, .149f, .271f},
     {.133f, .165f, .192f},
     {.176f, .184f, .204f},
     {.173f, .188f, .212f},
     {.18f, .125f, .204f},
     {.141f, .176f, .098f},
     {.122f, .173f, .263f},
     {.145f, .188f, .278f}},
    {{.157f, .196f, .282f},
     {.204f, .188f, .325f},
     {.204f, .235f, .267f},
     {.204f, .212f, .235f},
     {.2f, .216f, .239f},
     {.235f, .161f, .263f},
     {.18f, .22f, .125f},
     {.149f, .204f, .298f},
     {.169f, .208f, .314f}},
    {{.18f, .49f, 1.f},
     {.463f, .427f, .945f},
     {.078f, .788f, .886f},
     {.878f, .227f, .184f},
     {.898f, .196f, .153f},
     {.859f, .239f, .616f},
     {.545f, .675f, .059f},
     {.09f, .635f, .902f},
     {.604f, .361f, 1.f}},
    {{.102f, .353f, .839f},
     {.325f, .29f, .741f},
     {.047f, .553f, .667f},
     {.686f, .145f, .114f},
     {.659f, .118f, .09f},
     {.643f, .157f, .451f},
     {.376f, .51f, .098f},
     {.055f, .451f, .702f},
     {.431f, .247f, .812f}},
    {{1.f, 1.f, 1.f},
     {1.f, 1.f, 1.f},
     {.02f, .043f, .055f},
     {1.f, 1.f, 1.f},
     {1.f, 1.f, 1.f},
     {1.f, 1.f, 1.f},
     {.043f, .055f, .031f},
     {1.f, 1.f, 1.f},
     {1.f, 1.f, 1.f}},
    {{.18f, .49f, 1.f},
     {.463f, .427f, .945f},
     {.329f, .573f, .929f},
     {.204f, .451f, .878f},
     {.898f, .196f, .153f},
     {.604f, .361f, 1.f},
     {.604f, .361f, 1.f},
     {.09f, .635f, .902f},
     {.604f, .361f, 1.f}},
    {{.91f, .925f, .961f},
     {.922f, .918f, .957f},
     {.925f, .941f, .957f},
     {.929f, .933f, .945f},
     {.925f, .925f, .933f},
     {.937f, .918f, .945f},
     {.914f, .929f, .878f},
     {.914f, .929f, .961f},
     {.925f, .933f, .965f}},
    {{.494f, .541f, .639f},
     {.525f, .51f, .647f},
     {.557f, .596f, .639f},
     {.541f, .557f, .596f},
     {.541f, .557f, .588f},
     {.596f, .541f, .62f},
     {.545f, .573f, .475f},
     {.498f, .545f, .643f},
     {.529f, .565f, .659f}},
};

const float kShared[4][4] = {
    {0.275f, 0.89f, 0.608f, 1.f}, {0.961f, 0.698f, 0.235f, 1.f}, {0.22f, 0.882f, 0.902f, 1.f}, {0.f, 0.f, 0.f, 0.18f}};
const float kMetrics[8] = {4, 8, 16, 24, 6, 14, 44, 18};

void fill(LauncherTheme* out, Theme t) {
  if (!out) return;
  for (int c = 0; c < 13; ++c) {
    for (int k = 0; k < 3; ++k) out->colors[c][k] = kRgb[c][t][k];
    out->colors[c][3] = 1.f;
  }
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) out->colors[13 + c][k] = kShared[c][k];
  for (int m = 0; m < 8; ++m) out->metrics[m] = kMetrics[m];
  out->extra_metrics[0] = 34;
  out->extra_metrics[1] = 13;
  out->final_metric = 2.5f;
  out->flag = (t == NES || t == GENESIS || t == DEFAULT) ? 1 : 0;
}

Theme theme_of(const char* key) {
  if (!key || !key[0]) return DEFAULT;
  auto up = [&](int i) { return static_cast<char>(std::toupper(static_cast<unsigned char>(key[i]))); };
  char a = up(0);
  char b = a ? up(1) : 0;
  char c = b ? up(2) : 0;
  if (a == 'P' && b == 'S') return PSX;
  if (a == 'G') {
    if (b == 'B') return c == 'A' ? GBA : (c == 'C' ? GBC : GB);
    if (b == 'E') return GENESIS;
  }
  if (a == 'N') {
    if (b == 'D' && c == 'S') return NDS;
    if (key[1] == '6' && key[2] == '4') return N64;
    if (b == 'E' && c == 'S') return NES;
  }
  return DEFAULT;
}

}  // namespace

extern "C" {
void launcher_theme_by_name(LauncherTheme* out, const char* platform) { fill(out, theme_of(platform)); }
void launcher_theme_n64(LauncherTheme* out) { fill(out, N64); }
void launcher_theme_nes(LauncherTheme* out) { fill(out, NES); }
void launcher_theme_gbc(LauncherTheme* out) { fill(out, GBC); }
void launcher_theme_gb(LauncherTheme* out) { fill(out, GB); }
void launcher_theme_genesis(LauncherTheme* out) { fill(out, GENESIS); }
}
