// The save-state menu's state and its picture.
#include "ui_ingame/savestate_menu.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "state/replay_session.h"
#include "state/savestate.h"
#include "ui_ingame/font8x8.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/runtime_ui.h"

namespace {

constexpr int kW = SAVESTATE_MENU_W;
constexpr int kH = SAVESTATE_MENU_H;
constexpr int kRows = SAVESTATE_MENU_STATE_ROWS;
constexpr size_t kTextMax = 95;
constexpr int kThumbW = 128;
constexpr int kThumbH = 96;

constexpr uint32_t kPage = 0xFF0F1118u;
constexpr uint32_t kBand = 0xFF171B25u;
constexpr uint32_t kAccent = 0xFFFFD24Du;
constexpr uint32_t kMenuText = 0xFFE2E5EBu;
constexpr uint32_t kDim = 0xFF7F8796u;
constexpr uint32_t kSecondary = 0xFFB8BDC8u;
constexpr uint32_t kLight = 0xFFB2B8C2u;
constexpr uint32_t kCard = 0xFF191D27u;
constexpr uint32_t kCardSelected = 0xFF2B2830u;
constexpr uint32_t kCardOutline = 0xFF303746u;
constexpr uint32_t kNoThumb = 0xFF242A35u;
constexpr uint32_t kNoThumbOutline = 0xFF3A4352u;
constexpr uint32_t kMenuPlaceholder = 0xFF707887u;
constexpr uint32_t kNoticeBand = 0xFF3A3218u;
constexpr uint32_t kRecord = 0xFFE8262Au;
constexpr uint32_t kRouteFill = 0xFF202631u;
constexpr uint32_t kRouteOff = 0xFF596171u;
constexpr uint32_t kWarning = 0xFFFF6B6Bu;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

int s_open = 0;
int s_selected = 0;
int s_replays = 0;
char s_notice[kTextMax + 1] = "";
char s_unavailable[kTextMax + 1] = "";
int s_runtime_open = 0;
int s_route_swapped = 0;
int s_route_available = 0;
TarvicRuntimeUi* s_runtime_ui = nullptr;
int s_dirty = 0;  // 1 = s_panel shows the current state
uint32_t s_panel[kW * kH];
bool s_have_thumb[kRows];
uint32_t s_thumbs[kRows][kThumbW * kThumbH];
char s_names[kRows][97];
int s_rebuilds = 0;

void stale() { s_dirty = 0; }

void copy_cut_max(char* dst, const char* src) {
  const size_t n = strnlen(src, kTextMax);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

void fill_rect(int x, int y, int w, int h, uint32_t c) {
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w > kW ? kW : x + w, y1 = y + h > kH ? kH : y + h;
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) s_panel[yy * kW + xx] = c;
}

void put(int x, int y, uint32_t c) {
  if (x >= 0 && y >= 0 && x < kW && y < kH) s_panel[y * kW + x] = c;
}

void stroke_rect(int x, int y, int w, int h, uint32_t c) {
  if (w <= 0 || h <= 0) return;
  for (int i = 0; i < w; ++i) {
    put(x + i, y, c);
    put(x + i, y + h - 1, c);
  }
  for (int j = 0; j < h; ++j) {
    put(x, y + j, c);
    put(x + w - 1, y + j, c);
  }
}

// The panel's font covers 0x20..0x5A: lower case is drawn upper case and
// everything else outside the range as '?'.
unsigned char font_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
  return c >= 0x20 && c <= 0x5A ? c : '?';
}

void draw_menu_text(int x, int y, const char* text, uint32_t colour, int scale) {
  if (!text || !text[0] || scale < 1) return;
  for (int i = 0; text[i]; ++i) {
    const uint8_t* g = KelvantorV4::ui_font::glyph8x8(font_char(static_cast<unsigned char>(text[i])));
    const int cx = x + i * 8 * scale;
    if (cx >= kW) break;
    for (int row = 0; row < 8; ++row)
      for (int bit = 0; bit < 8; ++bit)
        if (g[row] & (1u << bit)) fill_rect(cx + bit * scale, y + row * scale, scale, scale, colour);
  }
}

void block2(int x, int y, uint32_t c) { fill_rect(x, y, 2, 2, c); }

void stroke_line2(int x0, int y0, int x1, int y1, uint32_t c) {
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; ++i) {
    const int x = x0 + (steps ? (x1 - x0) * i / steps : 0);
    const int y = y0 + (steps ? (y1 - y0) * i / steps : 0);
    block2(x, y, c);
  }
}

// One pad button icon in columns x..x+17 of rows 425..441.
void draw_psx_button(int x, char kind) {
  const int cx = x + 9, cy = 433;
  switch (kind) {
    case 'o':
      for (int y = 425; y <= 441; ++y)
        for (int xx = x; xx <= x + 17; ++xx) {
          const int d = (xx - cx) * (xx - cx) + (y - cy) * (y - cy);
          if (d <= 25) put(xx, y, kBand);
          else if (d <= 64) put(xx, y, 0xFFFF6B6Bu);
        }
      break;
    case 'x':
      stroke_line2(x + 3, 427, x + 13, 437, 0xFF5FA8FFu);
      stroke_line2(x + 13, 427, x + 3, 437, 0xFF5FA8FFu);
      break;
    case 't':
      stroke_line2(x + 9, 427, x + 3, 439, 0xFF5FE0B0u);
      stroke_line2(x + 9, 427, x + 15, 439, 0xFF5FE0B0u);
      fill_rect(x + 2, 438, 14, 2, 0xFF5FE0B0u);
      break;
    case 's':
      stroke_rect(x + 3, 427, 13, 13, 0xFFFF7EB6u);
      stroke_rect(x + 4, 428, 11, 11, 0xFFFF7EB6u);
      break;
    default:
      fill_rect(x + 7, 426, 5, 15, 0xFFD7DCE6u);
      fill_rect(x + 2, 431, 15, 5, 0xFFD7DCE6u);
      break;
  }
}

// "<label> MENU" with the action's key, or the fallback key when unbound.
void key_line(char* out, size_t capacity, int action, const char* fallback, const char* what) {
  char label[64];
  host_keymap_label(action, label, sizeof label);
  std::snprintf(out, capacity, "%s %s", label[0] ? label : fallback, what);
}

bool format_date(int64_t when, char* out, size_t capacity) {
  const time_t t = static_cast<time_t>(when);
  struct tm local{};
  if (!localtime_r(&t, &local)) return false;
  return std::strftime(out, capacity, "%Y-%m-%d %H:%M", &local) > 0;
}

// The modification time of the row's file: the save state, or the replay.
bool row_date(int row, char* out, size_t capacity) {
  int64_t when = 0;
  if (!s_replays) {
    if (!savestate_slot_mtime(row, &when)) return false;
  } else {
    char path[1024];
    struct stat st{};
    if (!replay_session_slot_path(row, path, sizeof path) || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
      return false;
    when = static_cast<int64_t>(st.st_mtime);
  }
  return format_date(when, out, capacity);
}

// The rows of the shown tab: the replays tab has no quick row.
int tab_rows() { return s_replays ? SAVESTATE_MENU_ROWS : SAVESTATE_MENU_STATE_ROWS; }

void read_rows() {
  for (int r = 0; r < tab_rows(); ++r) {
    s_names[r][0] = 0;
    if (!s_replays) {
      s_have_thumb[r] = savestate_read_thumb(r, s_thumbs[r], kThumbW, kThumbH) != 0;
    } else {
      // Cleared first: a replay without a thumbnail leaves the buffer alone.
      std::memset(s_thumbs[r], 0, sizeof s_thumbs[r]);
      const bool ok = replay_session_slot_info(r, s_names[r], sizeof s_names[r], s_thumbs[r]) != 0;
      s_names[r][sizeof s_names[r] - 1] = 0;
      if (!ok) s_names[r][0] = 0;
      s_have_thumb[r] = ok && (s_thumbs[r][0] >> 24) != 0;
    }
  }
}

void draw_thumb(int row, int y0) {
  constexpr int bx = 146, bw = 136, bh = 102;
  const int by = y0 + 3;
  if (s_have_thumb[row]) {
    for (int dy = 0; dy < bh; ++dy)
      for (int dx = 0; dx < bw; ++dx)
        put(bx + dx, by + dy, s_thumbs[row][(dy * kThumbH / bh) * kThumbW + dx * kThumbW / bw] | 0xFF000000u);
    return;
  }
  fill_rect(bx, by, bw, bh, kNoThumb);
  stroke_rect(bx, by, bw, bh, kNoThumbOutline);
  if (s_replays && replay_session_slot_exists(row)) {
    for (int dy = -12; dy <= 12; ++dy)
      for (int dx = -12; dx <= 12; ++dx)
        if (dx * dx + dy * dy <= 144) put(214 + dx, y0 + 54 + dy, kRecord);
    return;
  }
  draw_menu_text(197, y0 + 46, s_replays ? "---" : "NEW", kMenuPlaceholder, 1);
}

void draw_slot_page() {
  fill_rect(0, 0, kW, kH, kPage);
  fill_rect(0, 0, kW, 60, kBand);
  draw_menu_text(24, 14, s_replays ? "REPLAYS" : "SAVE STATES", kAccent, 2);
  draw_menu_text(330, 42, s_replays ? "TAB / L1 R1: STATES" : "TAB / L1 R1: REPLAYS", kDim, 1);
  char line[128];
  key_line(line, sizeof line, HOST_KEY_SAVE_STATE_MENU, "F7", "MENU");
  draw_menu_text(330, 16, line, kSecondary, 1);
  read_rows();

  const int rows = tab_rows();
  const int selected = std::min(s_selected, rows - 1);
  const int v = selected < 1 ? 1 : selected > rows - 2 ? rows - 2 : selected;
  std::snprintf(line, sizeof line, "%02d-%02d / %02d", v, v + 2, rows);
  draw_menu_text(24, 42, line, kDim, 1);
  for (int k = 0; k < 3; ++k) {
    const int r = v - 1 + k;
    const int y0 = 58 + 114 * k;
    const bool sel = r == selected;
    fill_rect(28, y0, 584, 108, sel ? kCardSelected : kCard);
    stroke_rect(28, y0, 584, 108, sel ? kAccent : kCardOutline);
    if (!s_replays && r == SAVESTATE_MENU_QUICK_ROW)
      std::snprintf(line, sizeof line, "QUICK SLOT");
    else
      std::snprintf(line, sizeof line, s_replays ? "REPLAY %02d" : "SLOT %02d", r + 1);
    draw_menu_text(46, y0 + 18, line, sel ? kAccent : kMenuText, 1);
    draw_thumb(r, y0);
    if (s_replays && s_names[r][0]) {
      char shown[128];
      KelvantorV4::savestate_menu::font_name(s_names[r], shown, sizeof shown);
      draw_menu_text(306, y0 + 22, shown, kSecondary, 1);
    }
    char date[64];
    if (!row_date(r, date, sizeof date)) std::snprintf(date, sizeof date, "%s", s_replays ? "EMPTY" : "NEW SLOT");
    draw_menu_text(306, y0 + 42, date, sel ? kWhite : kLight, 1);
    if (sel) draw_menu_text(524, y0 + 82, "SELECT", kAccent, 1);
  }

  fill_rect(0, 410, kW, 70, kBand);
  draw_psx_button(32, 'd');
  draw_menu_text(56, 428, "SLOT", kMenuText, 1);
  draw_psx_button(132, 'x');
  draw_menu_text(156, 428, s_replays ? "PLAY" : "LOAD", kMenuText, 1);
  draw_psx_button(230, 's');
  draw_menu_text(254, 428, s_replays ? "EXPORT" : "SAVE", kMenuText, 1);
  if (s_replays) {
    draw_psx_button(352, 't');
    draw_menu_text(376, 428, "DELETE", kMenuText, 1);
    draw_psx_button(470, 'o');
    draw_menu_text(494, 428, "BACK", kMenuText, 1);
  } else {
    draw_psx_button(352, 'o');
    draw_menu_text(376, 428, "BACK", kMenuText, 1);
  }

  if (!s_replays && s_unavailable[0]) {
    draw_menu_text(32, 454, s_unavailable, kAccent, 1);
  } else if (s_notice[0]) {
    fill_rect(0, 446, kW, 24, kNoticeBand);
    draw_menu_text(32, 454, s_notice, kAccent, 1);
  } else {
    draw_menu_text(32, 454,
                   s_replays ? "KEYS: ARROWS  ENTER PLAY  E EXPORT  DEL DELETE  F2 RENAME  ESC"
                             : "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK",
                   kSecondary, 1);
  }
}

void draw_runtime_page() {
  fill_rect(0, 0, kW, kH, kPage);
  fill_rect(0, 0, kW, 54, kBand);
  draw_menu_text(24, 16, "RUNTIME SETTINGS", kAccent, 2);
  char line[128];
  key_line(line, sizeof line, HOST_KEY_RUNTIME_MENU, "F1", "MENU");
  draw_menu_text(480, 20, line, kSecondary, 1);
  draw_menu_text(44, 96, "CONTROLLER ROUTE", kMenuText, 1);
  fill_rect(36, 124, 568, 96, kRouteFill);
  stroke_rect(36, 124, 568, 96, s_route_available ? kAccent : kRouteOff);
  draw_menu_text(58, 146, "HOST CONTROLLER 1", kLight, 1);
  draw_menu_text(58, 174, "CONNECTED TO", kDim, 1);
  if (s_route_available) {
    draw_menu_text(360, 158, s_route_swapped ? "PORT 2" : "PORT 1", kAccent, 2);
    draw_menu_text(58, 236,
                   s_route_swapped ? "SWAPPED: CONTROLLER 1 DRIVES CONSOLE PORT 2"
                                   : "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1",
                   kMenuText, 1);
  } else {
    draw_menu_text(296, 158, "UNAVAILABLE", kWarning, 2);
    draw_menu_text(58, 236, "DISABLED DURING NETPLAY OR MULTITAP", kSecondary, 1);
  }
  key_line(line, sizeof line, HOST_KEY_SWAP_PORTS, "F6", "QUICK SWAP");
  draw_menu_text(58, 284, line, kLight, 1);
  draw_menu_text(58, 316, "ENTER / LEFT / RIGHT  TOGGLE ROUTE", kMenuText, 1);
  draw_menu_text(58, 344, "ESC / BACK  RESUME GAME", kMenuText, 1);
  draw_menu_text(58, 396, "THE GAME IS PAUSED WHILE THIS MENU IS OPEN.", kDim, 1);
}

void clear_out(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
}

}  // namespace

namespace KelvantorV4::savestate_menu {

void font_name(const char* name, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  std::string shown;
  const auto* p = reinterpret_cast<const unsigned char*>(name ? name : "");
  while (*p) {
    if (p[0] < 0x80) {
      shown.push_back(static_cast<char>(*p++));
    } else if (p[0] == 0xC2 && p[1] == 0xB7) {
      shown.push_back('-');
      p += 2;
    } else {
      // One '?' for the lead byte and the continuation bytes after it.
      shown.push_back('?');
      ++p;
      while (*p >= 0x80 && *p < 0xC0) ++p;
    }
  }
  if (shown.size() > 36) shown = shown.substr(0, 34) + "..";
  std::snprintf(out, capacity, "%s", shown.c_str());
}

}  // namespace KelvantorV4::savestate_menu

namespace KelvantorV4::savestate_menu_test {

int rebuild_count() { return s_rebuilds; }

void reset() {
  s_open = s_selected = s_replays = 0;
  s_notice[0] = s_unavailable[0] = 0;
  s_runtime_open = s_route_swapped = s_route_available = 0;
  s_runtime_ui = nullptr;
  s_dirty = 0;
  s_rebuilds = 0;
}

}  // namespace KelvantorV4::savestate_menu_test

extern "C" {

void psx_savestate_menu_set_state(int open, int selected) {
  const int row = selected < 0 ? 0 : selected > kRows - 1 ? kRows - 1 : selected;
  const int flag = open ? 1 : 0;
  if (flag != s_open || row != s_selected) stale();
  s_open = flag;
  s_selected = row;
}

void psx_savestate_menu_set_replays(int on) {
  const int flag = on ? 1 : 0;
  if (flag != s_replays) stale();
  s_replays = flag;
}

void psx_savestate_menu_set_notice(const char* text) {
  const char* t = text ? text : "";
  if (std::strncmp(t, s_notice, kTextMax) == 0) return;
  copy_cut_max(s_notice, t);
  stale();
}

void psx_savestate_menu_set_unavailable(const char* text) {
  const char* t = text ? text : "";
  if (std::strcmp(t, s_unavailable) == 0) return;
  copy_cut_max(s_unavailable, t);
  stale();
}

void psx_savestate_menu_set_runtime_settings(int runtime_open, int route_swapped, int route_available) {
  const int o = runtime_open ? 1 : 0, s = route_swapped ? 1 : 0, a = route_available ? 1 : 0;
  if (o != s_runtime_open || s != s_route_swapped || a != s_route_available) stale();
  s_runtime_open = o;
  s_route_swapped = s;
  s_route_available = a;
}

void psx_savestate_menu_set_runtime_ui(TarvicRuntimeUi* ui) {
  if (ui != s_runtime_ui) stale();
  s_runtime_ui = ui;
}

void psx_savestate_menu_note_slots_changed(void) { stale(); }

void psx_savestate_menu_note_runtime_changed(void) { stale(); }

int psx_savestate_menu_needs_present(void) { return s_open || s_runtime_open ? 1 : 0; }

void psx_savestate_menu_get_state(int* open, int* row, int* unavailable) {
  if (open) *open = s_open;
  if (row) *row = s_selected;
  if (unavailable) *unavailable = s_unavailable[0] ? 1 : 0;
}

bool psx_savestate_menu_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (!s_open && !s_runtime_open) {
    clear_out(pixels, width, height);
    return false;
  }
  if (s_runtime_open && s_runtime_ui) {
    fill_rect(0, 0, kW, kH, kPage);
    tarvic_runtime_ui_render_argb8888(s_runtime_ui, s_panel, kW, kH, kW * 4);
    s_dirty = 1;
  } else if (!s_dirty) {
    if (s_runtime_open) draw_runtime_page();
    else draw_slot_page();
    ++s_rebuilds;
    s_dirty = 1;
  }
  if (pixels) *pixels = s_panel;
  if (width) *width = kW;
  if (height) *height = kH;
  return true;
}

}  // extern "C"
