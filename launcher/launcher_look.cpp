// Fonts, emoji sprites, style, backdrop and the call-to-action button.
#include "launcher/launcher_look.h"

#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include "core/outside_file.h"
#include "launcher/launcher_emoji.h"

const LauncherTheme *g_th = nullptr;

namespace {

struct EmojiCache {
  std::vector<EmojiSprite> sprites;
  std::unordered_map<std::string, int> index;
  int pixel_size = 0;
  size_t bytes = 0;
  bool dirty = false;
  bool backend_printed = false;
};

EmojiCache &emoji() {
  static EmojiCache cache;
  return cache;
}

LauncherEmojiRenderFn s_emoji_render = nullptr;
int s_atlas_builds = 0;

// Latin-1 and the general punctuation the pages use.
const ImWchar kLatinRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
const ImWchar kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};

constexpr size_t kFontFileMax = 64u << 20;

// A font file's bytes in an ImGui allocation the atlas takes over, or null
// when the file is missing, not a regular file, too large or not a font the
// rasteriser can open (an empty or cut file falls back instead of failing
// the whole atlas).
void *load_font(const char *path, int *size) {
  *size = 0;
  if (!path || !*path) return nullptr;
  std::string bytes;
  if (!KelvantorV4::read_outside_file(path, kFontFileMax, bytes, nullptr) || bytes.size() < 12) return nullptr;
  stbtt_fontinfo info;
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  const int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0 || static_cast<size_t>(offset) + 12 > bytes.size()) return nullptr;
  if (!stbtt_InitFont(&info, data, offset) || info.numGlyphs <= 0) return nullptr;
  void *copy = ImGui::MemAlloc(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  *size = static_cast<int>(bytes.size());
  return copy;
}

ImFont *add_font(ImFontAtlas *atlas, const char *path, float size, float scale, const ImWchar *ranges, bool merge,
                 bool snap) {
  int bytes = 0;
  void *data = load_font(path, &bytes);
  if (!data) return nullptr;
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 2;
  config.RasterizerDensity = scale;
  config.MergeMode = merge;
  config.PixelSnapH = snap;
  return atlas->AddFontFromMemoryTTF(data, bytes, size, &config, ranges);
}

void render_sprites(float size) {
  EmojiCache &cache = emoji();
  const int pixel = static_cast<int>(size + 0.5f);
  if (pixel == cache.pixel_size) return;
  cache.pixel_size = pixel;
  cache.bytes = 0;
  for (EmojiSprite &sprite : cache.sprites) {
    sprite.pixels.clear();
    sprite.ready = false;
    sprite.width = sprite.height = 0;
    if (cache.bytes > kEmojiByteBudget || !s_emoji_render) continue;
    int w = 0, h = 0;
    uint8_t *rgba = s_emoji_render(sprite.text.data(), sprite.text.size(), pixel, &w, &h);
    if (!rgba) continue;
    // A picture larger than a glyph could ever be is refused: the atlas
    // could not pack it.
    const size_t count =
        (w > 0 && h > 0 && w <= kEmojiSpriteSide && h <= kEmojiSpriteSide) ? static_cast<size_t>(w) * h * 4 : 0;
    if (count && cache.bytes + count <= kEmojiByteBudget) {
      sprite.pixels.assign(reinterpret_cast<const char *>(rgba), count);
      sprite.width = w;
      sprite.height = h;
      sprite.ready = true;
      cache.bytes += count;
    }
    std::free(rgba);
  }
}

void copy_sprites(ImFontAtlas *atlas) {
  EmojiCache &cache = emoji();
  bool any = false;
  for (const EmojiSprite &sprite : cache.sprites) any |= sprite.ready && sprite.rect_id >= 0;
  if (!any) return;
  unsigned char *pixels = nullptr;
  int tex_w = 0, tex_h = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
  if (!pixels) return;
  for (const EmojiSprite &sprite : cache.sprites) {
    if (!sprite.ready || sprite.rect_id < 0) continue;
    const ImFontAtlasCustomRect *rect = atlas->GetCustomRectByIndex(sprite.rect_id);
    if (!rect || !rect->IsPacked()) continue;
    const int w = std::min<int>(sprite.width, rect->Width);
    for (int y = 0; y < rect->Height && y < sprite.height; ++y) {
      if (rect->Y + y >= tex_h || rect->X + w > tex_w) break;
      std::memcpy(pixels + (static_cast<size_t>(rect->Y + y) * tex_w + rect->X) * 4,
                  sprite.pixels.data() + static_cast<size_t>(y) * sprite.width * 4, static_cast<size_t>(w) * 4);
    }
  }
}

void apply_style(const LauncherTheme &t) {
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.WindowRounding = style.ChildRounding = th_metric(t, kThWindowCornerRadius);
  style.FrameRounding = style.GrabRounding = th_metric(t, kThCornerRadius);
  const float pad = th_metric(t, kThWindowPadding);
  style.WindowPadding = ImVec2(pad, pad);
  const ImVec2 gaps(th_metric(t, kThGapMedium), th_metric(t, kThGapSmall));
  style.FramePadding = gaps;
  style.ItemSpacing = gaps;
  style.ChildBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  ImVec4 *c = style.Colors;
  c[ImGuiCol_Text] = th_color(t, kThText);
  c[ImGuiCol_TextDisabled] = th_color(t, kThMuted);
  c[ImGuiCol_WindowBg] = th_color(t, kThBackground);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = th_color(t, kThRaisedPanel);
  c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = th_color(t, kThBorder);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = th_color(t, kThControl);
  const ImVec4 hover = th_color(t, kThControlHover);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = hover;
  c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = hover;
  c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = th_color(t, kThAccent);
  // This library version has no link colour; the project's link widget
  // draws in the eyebrow accent itself. The navigation highlight is the
  // cursor colour.
  c[ImGuiCol_NavHighlight] = th_color(t, kThInfo);
  ImGui::GetStyle() = style;
}

}  // namespace

ImVec4 th_color(const LauncherTheme &theme, LauncherThemeColor role) {
  const float *c = theme.colors[role];
  return ImVec4(c[0], c[1], c[2], c[3]);
}

ImU32 th_u32(const LauncherTheme &theme, LauncherThemeColor role, float alpha_scale) {
  ImVec4 c = th_color(theme, role);
  c.w *= alpha_scale;
  return ImGui::ColorConvertFloat4ToU32(c);
}

float th_metric(const LauncherTheme &theme, LauncherThemeMetric role) {
  if (role < 8) return theme.metrics[role];
  if (role < 10) return theme.extra_metrics[role - 8];
  return theme.final_metric;
}

void launcher_emoji_set_renderer(LauncherEmojiRenderFn fn) { s_emoji_render = fn; }

uint32_t launcher_emoji_sprite(const char *text) {
  if (!text || !*text) return 0;
  EmojiCache &cache = emoji();
  auto found = cache.index.find(text);
  if (found != cache.index.end()) return cache.sprites[found->second].codepoint;
  if (cache.sprites.size() >= kEmojiSpriteMax) return 0;
  EmojiSprite sprite;
  sprite.text = text;
  sprite.codepoint = 0xF0000u + static_cast<uint32_t>(cache.sprites.size());
  cache.index.emplace(sprite.text, static_cast<int>(cache.sprites.size()));
  cache.sprites.push_back(std::move(sprite));
  cache.dirty = true;
  // A new sprite is rendered at the next rebuild whatever the size.
  cache.pixel_size = 0;
  return cache.sprites.back().codepoint;
}

bool launcher_emoji_atlas_dirty() { return emoji().dirty; }
int launcher_emoji_sprite_count() { return static_cast<int>(emoji().sprites.size()); }
const EmojiSprite *launcher_emoji_sprite_at(int index) {
  const EmojiCache &cache = emoji();
  return index >= 0 && index < static_cast<int>(cache.sprites.size()) ? &cache.sprites[index] : nullptr;
}
size_t launcher_emoji_bytes() { return emoji().bytes; }
void launcher_emoji_reset() {
  EmojiCache &cache = emoji();
  const bool printed = cache.backend_printed;
  cache = EmojiCache{};
  cache.backend_printed = printed;
}
int launcher_atlas_builds() { return s_atlas_builds; }

void apply_scale(const LauncherTheme &theme, float scale, const char *latin_font, const char *japanese_font,
                 const char *symbol_font, const char *emoji_font) {
  if (!(scale > 0.0f)) scale = 1.0f;
  const float size = th_metric(theme, kThFontSize) > 0 ? th_metric(theme, kThFontSize) : 18.0f;
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  ImFont *main = add_font(atlas, latin_font, size, scale, kLatinRanges, false, false);
  if (!main) {
    ImFontConfig config;
    config.SizePixels = size;
    config.RasterizerDensity = scale;
    main = atlas->AddFontDefault(&config);
  }
  add_font(atlas, japanese_font, size, scale, atlas->GetGlyphRangesJapanese(), true, false);
  add_font(atlas, symbol_font, size, scale, kSymbolRanges, true, true);
  add_font(atlas, emoji_font, size, scale, kEmojiRanges, true, true);

  render_sprites(size);
  for (EmojiSprite &sprite : emoji().sprites) {
    sprite.rect_id = -1;
    if (!sprite.ready || !main) continue;
    sprite.rect_id = atlas->AddCustomRectFontGlyph(main, static_cast<ImWchar>(sprite.codepoint), sprite.width,
                                                   sprite.height, static_cast<float>(sprite.width + 1),
                                                   ImVec2(0.0f, (size - sprite.height) / 2.0f));
  }
  if (!atlas->Build()) {
    // A face the rasteriser refused after all: the default font alone.
    atlas->Clear();
    ImFontConfig config;
    config.SizePixels = size;
    atlas->AddFontDefault(&config);
    for (EmojiSprite &sprite : emoji().sprites) sprite.rect_id = -1;
    atlas->Build();
  }
  copy_sprites(atlas);
  ++s_atlas_builds;
  EmojiCache &cache = emoji();
  cache.dirty = false;
  if (!cache.backend_printed) {
    cache.backend_printed = true;
    std::fprintf(stderr, "[tui] color emoji backend: %s; flags: %s\n", tarvic_emoji_backend_name(),
                 tarvic_emoji_flags_available() ? "bundled sheet" : "provider");
  }
  if (ImGui::GetIO().BackendRendererUserData) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  apply_style(theme);
}

void draw_crt_background(ImVec2 pos, ImVec2 size) {
  if (!g_th) return;
  const LauncherTheme &t = *g_th;
  ImDrawList *bg = ImGui::GetBackgroundDrawList();
  const ImU32 back = th_u32(t, kThBackground), panel = th_u32(t, kThPanel);
  const float split = pos.y + size.y * 0.42f;
  bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, split), back, back, panel, panel);
  bg->AddRectFilledMultiColor(ImVec2(pos.x, split), ImVec2(pos.x + size.x, pos.y + size.y), panel, panel, back, back);
  const ImU32 glow = th_u32(t, kThAccent, 0.10f), clear = th_u32(t, kThAccent, 0.0f);
  bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90.0f), glow, glow, clear, clear);
  if (t.flag) {
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    const ImU32 line = th_u32(t, kThScanline);
    for (float y = pos.y; y < pos.y + size.y; y += 3.0f)
      fg->AddLine(ImVec2(pos.x, y + 0.5f), ImVec2(pos.x + size.x, y + 0.5f), line, 1.0f);
  }
}

bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool play_icon) {
  static const LauncherTheme kFallback = {};
  const LauncherTheme &t = g_th ? *g_th : kFallback;
  const float r = th_metric(t, kThCornerRadius);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  if (!enabled) ImGui::BeginDisabled(true);
  const bool clicked = ImGui::InvisibleButton(id, size);
  const bool hovered = enabled && ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused() && !GImGui->NavDisableHighlight;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + size.x, p.y + size.y);
  const ImVec4 accent = th_color(t, kThAccent);
  if (enabled) {
    const float g = hovered ? 0.16f : 0.10f;
    static const float kGrow[6] = {12, 10, 8, 6, 4, 2};
    for (int k = 1; k <= 6; ++k) {
      const float grow = kGrow[k - 1];
      const ImVec4 c(accent.x, accent.y, accent.z, accent.w * g * k / 6.0f);
      dl->AddRectFilled(ImVec2(p.x - grow, p.y - grow), ImVec2(q.x + grow, q.y + grow),
                        ImGui::ColorConvertFloat4ToU32(c), r + grow);
    }
  }
  const ImU32 fill = enabled ? th_u32(t, kThAccentPressed) : th_u32(t, kThRaisedPanel);
  dl->AddRectFilled(p, q, fill, r);
  dl->PushClipRect(p, q, true);
  const ImU32 top = enabled ? th_u32(t, kThAccent) : th_u32(t, kThStrongPanel);
  dl->AddRectFilledMultiColor(p, q, top, top, fill, fill);
  dl->PopClipRect();
  if (enabled) {
    const ImVec4 c(accent.x, accent.y, accent.z, accent.w * (hovered ? 0.9f : 0.5f));
    dl->AddRect(p, q, ImGui::ColorConvertFloat4ToU32(c), r, 0, 1.0f);
  } else {
    dl->AddRect(p, q, th_u32(t, kThBorder), r, 0, 1.0f);
  }
  if (focused)
    dl->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), th_u32(t, kThInfo), r + 2, 0,
                th_metric(t, kThFocusRing));
  const ImU32 text = enabled ? th_u32(t, kThTextOnAccent) : th_u32(t, kThMuted);
  const char *shown = label ? label : "";
  const ImVec2 label_size = ImGui::CalcTextSize(shown, nullptr, true);
  const float icon_w = play_icon ? 11.0f + 10.0f : 0.0f;
  const float x0 = p.x + (size.x - (icon_w + label_size.x)) * 0.5f;
  const float mid = p.y + size.y * 0.5f;
  if (play_icon) {
    const float h = 12.1f;
    dl->AddTriangleFilled(ImVec2(x0, mid - h / 2), ImVec2(x0, mid + h / 2), ImVec2(x0 + 11.0f, mid), text);
  }
  dl->AddText(ImVec2(x0 + icon_w, mid - ImGui::GetTextLineHeight() * 0.5f), text, shown,
              ImGui::FindRenderedTextEnd(shown));
  if (!enabled) ImGui::EndDisabled();
  return enabled && clicked;
}

#undef STB_TRUETYPE_IMPLEMENTATION
#undef STBTT_STATIC
