// The host on-screen display: text, volume and badge images built lazily into
// static buffers, the present protocol, and the SDL software path.
#include "ui_ingame/host_osd.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "state/savestate.h"
#include "ui_ingame/font8x8.h"
#include "ui_ingame/host_menu_overlay.h"
#include "ui_ingame/host_volume.h"

namespace {

using KelvantorV4::ui_font::glyph8x8;

constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kText = 0xFFFFFFFFu;
constexpr uint32_t kVolFrame = 0xFFE0E0E0u;
constexpr uint32_t kVolLevel = 0xFFFFFFFFu;
constexpr uint32_t kRecColour = 0xFFE8262Au;
constexpr int kMaxW = 616, kMaxH = 64;
constexpr int kLineChars = 38;
constexpr int32_t kDefaultMs = 2000;

uint32_t sdl_now() { return static_cast<uint32_t>(SDL_GetTicks()); }
uint32_t (*g_clock)() = sdl_now;

// Toast.
char s_msg[256];
uint32_t s_expire_ms;
bool s_active;
// Status line.
char s_status_msg[256];
bool s_status_active;
// Diagnostics: two 38-byte fields compared as one block.
char s_diagnostic_msg[76];
bool s_diagnostic_active;
// Volume bar (the master volume itself lives in host_volume.cpp).
int32_t s_vol_pct = 100;
uint32_t s_vol_expire_ms;
bool s_vol_active;
// Badge.
bool s_rec_visible;
bool s_rec_ready;
uint32_t s_rec_img[72 * 16];
// Images and their "built" marks.
uint32_t s_img[kMaxW * kMaxH];
int32_t s_img_w, s_img_h;
uint32_t s_vol_img[32 * 240];
int s_img_dirty, s_status_dirty, s_diagnostic_dirty, s_vol_dirty;
int s_needs_clear;
// Lines of the last built text image.
char s_lines[3][kLineChars + 1];
int s_line_count;

// SDL texture cache, one per overlay, for the renderer of the previous draw.
struct SdlSlot {
  SDL_Texture* tex;
  int tw, th;
};
SDL_Renderer* s_sdl_ren;
SdlSlot s_sdl_tex, s_sdl_vol_tex, s_sdl_rec_tex, s_sdl_rw_tex, s_sdl_ssm_tex;

bool expired(uint32_t expiry) { return static_cast<int32_t>(g_clock() - expiry) >= 0; }

bool give(const uint32_t* px, int32_t w, int32_t h, const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (pixels) *pixels = px;
  if (width) *width = px ? w : 0;
  if (height) *height = px ? h : 0;
  return px != nullptr;
}

void copy_cut(char* dst, size_t cap, const char* src) {
  size_t n = std::min(std::strlen(src), cap - 1);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

void drop_expired_toast() {
  if (s_active && expired(s_expire_ms)) {
    s_active = false;
    s_msg[0] = 0;
    s_needs_clear = 1;
    s_img_dirty = 0;
  }
}

bool volume_bar_live() {
  if (!s_vol_active) return false;
  if (expired(s_vol_expire_ms)) {
    s_vol_active = false;
    s_needs_clear = 1;
    s_vol_dirty = 0;
    return false;
  }
  return true;
}

// One word-wrapped line of at most 38 characters; advances p.
std::string wrap_line(const char*& p) {
  while (*p == ' ') ++p;
  std::string line;
  while (*p) {
    const char* w = p;
    while (*p && *p != ' ') ++p;
    size_t wl = static_cast<size_t>(p - w);
    if (line.empty()) {
      if (wl > kLineChars) {  // hard cut; the next line continues inside the word
        line.assign(w, kLineChars);
        p = w + kLineChars;
        return line;
      }
      line.assign(w, wl);
    } else if (line.size() + 1 + wl <= kLineChars) {
      line += ' ';
      line.append(w, wl);
    } else {
      p = w;
      return line;
    }
    const char* q = p;
    while (*q == ' ') ++q;
    if (!*q) {
      p = q;
      break;
    }
    p = q;
  }
  return line;
}

bool rest_empty(const char* p) {
  while (*p == ' ') ++p;
  return *p == 0;
}

// Wraps into at most max lines; true when everything fit.
bool wrap_into(const char* text, int max, std::string* out, int* n) {
  const char* p = text;
  *n = 0;
  while (*n < max && !rest_empty(p)) out[(*n)++] = wrap_line(p);
  return rest_empty(p);
}

void layout_lines(const char* main_text, std::string lines[3], int* n, int* line_h) {
  *n = 0;
  if (s_diagnostic_active) {
    std::string pieces[3] = {std::string(main_text).substr(0, 63), std::string(s_diagnostic_msg),
                             std::string(s_diagnostic_msg + 38)};
    std::string all;
    for (auto& piece : pieces) {
      if (piece.empty()) continue;
      if (!all.empty()) all += '\n';
      all += piece;
    }
    if (all.size() > 116) all.resize(116);
    size_t start = 0;
    while (*n < 3 && start <= all.size()) {
      size_t nl = all.find('\n', start);
      std::string part = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      lines[(*n)++] = part.substr(0, kLineChars);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    *line_h = 16;
    return;
  }
  *line_h = 20;
  size_t len = std::strlen(main_text);
  if (len == 0) return;
  if (len <= kLineChars) {
    lines[0] = main_text;
    *n = 1;
    return;
  }
  const char* colon = std::strstr(main_text, ": ");
  if (colon && colon - main_text <= 37 && colon[2]) {
    std::string rest[2];
    int rn = 0;
    const char* after = colon + 2;
    while (*after == ' ') ++after;
    if (wrap_into(after, 2, rest, &rn)) {
      lines[0].assign(main_text, static_cast<size_t>(colon - main_text) + 1);
      *n = 1;
      for (int i = 0; i < rn; ++i) lines[(*n)++] = rest[i];
      return;
    }
  }
  if (!wrap_into(main_text, 3, lines, n) && *n == 3) {
    if (lines[2].size() > 35) lines[2].resize(35);
    lines[2] += "...";
  }
}

void draw_glyph(uint32_t* img, int iw, int ih, int x, int y, unsigned char c, int scale, uint32_t colour) {
  const uint8_t* g = glyph8x8(c);
  for (int r = 0; r < 8; ++r)
    for (int b = 0; b < 8; ++b) {
      if (!((g[r] >> b) & 1)) continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx) {
          int px = x + b * scale + dx, py = y + r * scale + dy;
          if (px >= 0 && py >= 0 && px < iw && py < ih) img[py * iw + px] = colour;
        }
    }
}

// The text in the font's characters: a dash written as U+2013 or U+2014
// (three bytes of UTF-8) is the font's '-' and takes one cell; every other
// byte stays as it is (outside the font it draws '?').
std::string font_dashes(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(p[0]) == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
        (static_cast<unsigned char>(p[2]) == 0x93 || static_cast<unsigned char>(p[2]) == 0x94)) {
      out.push_back('-');
      p += 2;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

void build_text_image() {
  const std::string main_text = font_dashes(s_active ? s_msg : (s_status_active ? s_status_msg : ""));
  std::string lines[3];
  int n = 0, line_h = 20;
  layout_lines(main_text.c_str(), lines, &n, &line_h);
  size_t longest = 0;
  for (int i = 0; i < n; ++i) longest = std::max(longest, lines[i].size());
  int w = 16 * static_cast<int>(longest) + 8;
  int h = n == 0 ? 24 : (s_diagnostic_active ? 16 * n + 8 : 20 * n + 4);
  w = std::min(w, kMaxW);
  h = std::min(h, kMaxH);
  s_img_w = w;
  s_img_h = h;
  std::fill(s_img, s_img + w * h, kBackground);
  for (int l = 0; l < n; ++l)
    for (size_t c = 0; c < lines[l].size(); ++c)
      draw_glyph(s_img, w, h, 4 + 16 * static_cast<int>(c), 4 + line_h * l, static_cast<unsigned char>(lines[l][c]),
                 2, kText);
  s_line_count = n;
  for (int l = 0; l < 3; ++l) copy_cut(s_lines[l], sizeof s_lines[l], l < n ? lines[l].c_str() : "");
}

void build_volume_image() {
  std::fill(std::begin(s_vol_img), std::end(s_vol_img), kBackground);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 32; ++x)
      if (y < 4 || y >= 236 || x < 4 || x >= 28) s_vol_img[y * 32 + x] = kVolFrame;
  int level = (s_vol_pct * 232 + 50) / 100;
  for (int y = 236 - level; y <= 235; ++y)
    for (int x = 4; x < 28; ++x) s_vol_img[y * 32 + x] = kVolLevel;
  s_vol_dirty = 1;
}

void build_rec_image() {
  std::fill(std::begin(s_rec_img), std::end(s_rec_img), 0u);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      int a = 2 * i - 7, b = 2 * j - 7;
      if (a * a + b * b > 64) continue;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) s_rec_img[(2 * j + dy) * 72 + 2 * i + dx] = kRecColour;
    }
  const char* rec = "REC";
  for (int c = 0; c < 3; ++c) draw_glyph(s_rec_img, 72, 16, 24 + 16 * c, 0, rec[c], 2, kRecColour);
  s_rec_ready = true;
}

bool anything_active() { return s_active || s_status_active || s_diagnostic_active || s_vol_active || s_rec_visible; }

// SDL path --------------------------------------------------------------

void output_size(SDL_Renderer* ren, int* w, int* h) {
  int lw = 0, lh = 0;
  SDL_RendererLogicalPresentation mode;
  if (!SDL_GetRenderLogicalPresentation(ren, &lw, &lh, &mode) || lw <= 0 || lh <= 0) {
    lw = lh = 0;
    if (!SDL_GetRenderOutputSize(ren, &lw, &lh)) lw = lh = 0;
  }
  *w = lw > 0 ? lw : 640;
  *h = lh > 0 ? lh : 480;
}

void forget_texture(SdlSlot& slot, SDL_Renderer* ren) {
  // A texture of another renderer may already be gone with its renderer; only
  // a texture SDL still knows as belonging to the old renderer is destroyed.
  if (slot.tex && SDL_GetRendererFromTexture(slot.tex) == s_sdl_ren && s_sdl_ren == ren) SDL_DestroyTexture(slot.tex);
  slot.tex = nullptr;
}

void sdl_blit_argb(SDL_Renderer* ren, SdlSlot& slot, const uint32_t* px, int w, int h, float dx, float dy, float dw,
                   float dh) {
  if (!slot.tex || slot.tw != w || slot.th != h || ren != s_sdl_ren) {
    forget_texture(slot, ren);
    slot.tw = w;
    slot.th = h;
    slot.tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!slot.tex) return;
    SDL_SetTextureBlendMode(slot.tex, SDL_BLENDMODE_BLEND);
  }
  void* dst = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(slot.tex, nullptr, &dst, &pitch)) {
    for (int y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(dst) + static_cast<size_t>(y) * pitch, px + static_cast<size_t>(y) * w,
                  static_cast<size_t>(w) * 4);
    SDL_UnlockTexture(slot.tex);
  }
  SDL_FRect rect{dx, dy, dw > 0 ? dw : static_cast<float>(w), dh > 0 ? dh : static_cast<float>(h)};
  SDL_RenderTexture(ren, slot.tex, nullptr, &rect);
}

}  // namespace

namespace KelvantorV4::host_osd {
void set_clock(uint32_t (*now)()) { g_clock = now ? now : sdl_now; }
uint32_t now_ms() { return g_clock(); }
const char* toast_text() { return s_active ? s_msg : ""; }
uint32_t toast_expire_ms() { return s_active ? s_expire_ms : 0; }
void reset_for_tests() {
  s_msg[0] = s_status_msg[0] = 0;
  s_active = s_status_active = s_diagnostic_active = s_vol_active = s_rec_visible = false;
  std::memset(s_diagnostic_msg, 0, sizeof s_diagnostic_msg);
  host_volume_set(100);
  s_vol_pct = 100;
  s_img_dirty = s_status_dirty = s_diagnostic_dirty = s_vol_dirty = 0;
  s_needs_clear = 0;
  s_line_count = 0;
  s_sdl_ren = nullptr;
  for (SdlSlot* s : {&s_sdl_tex, &s_sdl_vol_tex, &s_sdl_rec_tex, &s_sdl_rw_tex, &s_sdl_ssm_tex}) *s = SdlSlot{};
}
int built_line_count() { return s_line_count; }
const char* built_line(int index) { return index >= 0 && index < 3 ? s_lines[index] : ""; }
}  // namespace KelvantorV4::host_osd

extern "C" {

void host_osd_push(const char* text, int32_t duration_ms) {
  if (!text || !text[0]) return;
  copy_cut(s_msg, sizeof s_msg, text);
  s_expire_ms = g_clock() + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : kDefaultMs);
  s_active = true;
  s_needs_clear = 0;
  s_img_dirty = 0;
}

void host_osd_set_status(const char* text) {
  if (text && text[0]) {
    copy_cut(s_status_msg, sizeof s_status_msg, text);
    s_status_active = true;
    s_needs_clear = 0;
  } else {
    if (s_status_active) s_needs_clear = 1;
    s_status_msg[0] = 0;
    s_status_active = false;
  }
  s_status_dirty = 0;
}

void host_osd_set_diagnostics(const char* line1, const char* line2) {
  char block[76] = {};
  std::snprintf(block, 38, "%.37s", line1 ? line1 : "");
  std::snprintf(block + 38, 38, "%.37s", line2 ? line2 : "");
  if (std::memcmp(block, s_diagnostic_msg, sizeof block) == 0) return;
  std::memcpy(s_diagnostic_msg, block, sizeof block);
  bool was = s_diagnostic_active;
  s_diagnostic_active = block[0] || block[38];
  if (was && !s_diagnostic_active) s_needs_clear = 1;
  s_diagnostic_dirty = 0;
}

void host_osd_show_volume(int32_t percent, int32_t duration_ms) {
  s_vol_pct = std::clamp(percent, 0, 100);
  s_vol_expire_ms = g_clock() + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : kDefaultMs);
  s_vol_active = true;
  s_needs_clear = 0;
  s_vol_dirty = 0;
}

int32_t host_volume_adjust(int32_t delta) {
  int64_t v = static_cast<int64_t>(host_volume_get()) + delta;
  host_volume_set(static_cast<int>(std::clamp<int64_t>(v, 0, 100)));
  host_osd_show_volume(host_volume_get(), kDefaultMs);
  return host_volume_get();
}

void host_osd_set_rec(int on) {
  if (!on && s_rec_visible) s_needs_clear = 1;
  s_rec_visible = on != 0;
}

bool host_osd_image(const uint32_t** pixels, int32_t* width, int32_t* height) {
  drop_expired_toast();
  if (!s_active && !s_status_active && !s_diagnostic_active) return give(nullptr, 0, 0, pixels, width, height);
  if (!(s_img_dirty && s_status_dirty && s_diagnostic_dirty)) {
    build_text_image();
    s_img_dirty = s_status_dirty = s_diagnostic_dirty = 1;
  }
  return give(s_img, s_img_w, s_img_h, pixels, width, height);
}

bool host_osd_volume_image(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (!volume_bar_live()) return give(nullptr, 0, 0, pixels, width, height);
  if (!s_vol_dirty) build_volume_image();
  return give(s_vol_img, 32, 240, pixels, width, height);
}

bool host_osd_rec_image(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (!s_rec_visible) return give(nullptr, 0, 0, pixels, width, height);
  if (!s_rec_ready) build_rec_image();
  return give(s_rec_img, 72, 16, pixels, width, height);
}

bool host_osd_needs_present(void) {
  if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return true;
  drop_expired_toast();
  if (s_active) return true;
  if (s_status_active || s_diagnostic_active) return true;
  if (volume_bar_live()) return true;
  if (s_rec_visible) return true;
  return s_needs_clear != 0;
}

void host_osd_present_done(void) {
  if (!anything_active()) s_needs_clear = 0;
}

void host_osd_draw_sdl(SDL_Renderer* ren) {
  if (!ren) return;
  int W, H;
  output_size(ren, &W, &H);
  int s = std::clamp(H / 480, 1, 8);
  int m = 8 * s;
  const uint32_t* px;
  int32_t w, h;
  if (host_osd_image(&px, &w, &h))
    sdl_blit_argb(ren, s_sdl_tex, px, w, h, static_cast<float>(m), static_cast<float>(m), static_cast<float>(w * s),
                  static_cast<float>(h * s));
  auto right_x = [&](int ws) { return ws + m < W ? W - m - ws : m; };
  if (host_osd_volume_image(&px, &w, &h)) {
    int y = h * s < H ? (H - h * s) / 2 : m;
    sdl_blit_argb(ren, s_sdl_vol_tex, px, w, h, static_cast<float>(right_x(w * s)), static_cast<float>(y),
                  static_cast<float>(w * s), static_cast<float>(h * s));
  }
  if (host_osd_rec_image(&px, &w, &h))
    sdl_blit_argb(ren, s_sdl_rec_tex, px, w, h, static_cast<float>(right_x(w * s)), static_cast<float>(m),
                  static_cast<float>(w * s), static_cast<float>(h * s));
  host_osd_present_done();
  if (psx_rewind_overlay_image(&px, &w, &h)) {
    output_size(ren, &W, &H);
    int d = static_cast<int64_t>(h) * H >= 3840 ? static_cast<int>(static_cast<int64_t>(h) * H / 480) : h;
    float f = std::clamp(psx_rewind_slide(), 0.0f, 1.0f);
    int y = H - static_cast<int>(f * d + 0.5f);
    sdl_blit_argb(ren, s_sdl_rw_tex, px, w, h, 0.0f, static_cast<float>(y), static_cast<float>(W),
                  static_cast<float>(d));
  }
  if (psx_host_menu_overlay_image(&px, &w, &h)) {
    output_size(ren, &W, &H);
    sdl_blit_argb(ren, s_sdl_ssm_tex, px, w, h, 0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H));
  }
  s_sdl_ren = ren;
}

}  // extern "C"
