// The controller panel of the home view with its shared widgets: the
// section heading, flat segments, the tab strip and its player form, and the
// netplay seat guess for the first card's header.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_artwork.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_ui_util.h"
#include "launcher/launcher_util.h"

namespace {

// The selected player of the untabbed layout.
int s_player_tab = 0;

}  // namespace

void eyebrow_tracked(const char *text) {
  if (!text) return;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const ImU32 colour = g_th ? th_u32(*g_th, kThEyebrow) : ImGui::GetColorU32(ImGuiCol_Text);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(at.x, at.y + 0.12f * h), ImVec2(at.x + 3.f, at.y + 0.9f * h), colour, 1.5f);
  float x = at.x + 10.f;
  for (const char *c = text; *c; ++c) {
    dl->AddText(ImVec2(x, at.y), colour, c, c + 1);
    x += ImGui::CalcTextSize(c, c + 1).x + 2.2f;
  }
  if (ImGui::GetCurrentContext()->LogEnabled) ImGui::LogRenderedText(&at, text);
  ImGui::Dummy(ImVec2(x - at.x, h));
  ImGui::Spacing();
}

bool segment_button(const char *id, const char *label, ImVec2 size, bool selected, bool enabled,
                    const LauncherTheme &t) {
  ImGui::PushID(id);
  const bool clicked = ImGui::InvisibleButton("##segment", size);
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const float r = th_metric(t, kThCornerRadius);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const LauncherThemeColor fill = selected ? kThAccent : (enabled && hovered ? kThControlHover : kThControl);
  dl->AddRectFilled(a, b, th_u32(t, fill), r);
  dl->AddRect(a, b, th_u32(t, kThBorder), r, 0, 1.f);
  const char *text = tr(label ? label : "");
  const ImVec2 ts = ImGui::CalcTextSize(text);
  const ImVec2 pos(std::floor(a.x + (size.x - ts.x) * 0.5f), std::floor(a.y + (size.y - ts.y) * 0.5f));
  const LauncherThemeColor ink = selected ? kThTextOnAccent : (enabled ? kThText : kThMuted);
  dl->AddText(pos, th_u32(t, ink), text);
  ImGui::PopID();
  return clicked && enabled;
}

TuiPlayerTabsLook dash_tabs_look(const LauncherTheme &t) {
  TuiPlayerTabsLook look{};
  look.tab_fill = th_u32(t, kThControl);
  look.tab_hover = th_u32(t, kThControlHover);
  look.tab_selected = th_u32(t, kThRaisedPanel);
  look.tab_selected_border = th_u32(t, kThBorder);
  look.label = th_u32(t, kThMuted);
  look.label_selected = th_u32(t, kThText);
  look.accent_bar = th_u32(t, kThAccent);
  look.dot_filled = th_u32(t, kThSuccess);
  look.dot_hollow = th_u32(t, kThMuted);
  look.height = 34.f;
  look.gap = 4.f;
  look.radius = th_metric(t, kThCornerRadius);
  return look;
}

int tui_tab_columns(int count, const char *const *labels, float avail_w, const TuiPlayerTabsLook &look,
                    int max_per_row) {
  const int n = std::min(count, 8);
  if (n < 1) return 0;
  float widest = 0.f;
  for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(labels && labels[i] ? labels[i] : "").x);
  widest += 32.f;
  int columns = std::min(n, max_per_row);
  if (columns < 2) columns = 1;
  const float cell = (avail_w - look.gap * static_cast<float>(columns - 1)) / static_cast<float>(columns);
  if (widest > cell) {
    if (columns == 2)
      columns = 1;
    else if (columns > 2)
      columns = widest <= (avail_w - look.gap) / 2.f ? 2 : 1;
  }
  return columns;
}

int tui_tab_rows(const char *id, int count, int current, const char *const *labels, const bool *dots, float avail_w,
                 const TuiPlayerTabsLook &look, int max_per_row, int step) {
  if (count < 1) return 0;
  const int n = std::min(count, 8);
  int selected = std::clamp(current, 0, n - 1);
  if (step != 0) selected = ((selected + n + step) % n + n) % n;
  const int columns = tui_tab_columns(n, labels, avail_w, look, max_per_row);
  const float cell_w = (avail_w - look.gap * static_cast<float>(columns - 1)) / static_cast<float>(columns);
  const float spacing_y = ImGui::GetStyle().ItemSpacing.y;
  int clicked = -1;
  ImGui::PushID(id);
  for (int i = 0; i < n; ++i) {
    ImGui::PushID(i);
    if (i > 0) {
      if (i % columns == 0)
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() - spacing_y + look.gap);
      else
        ImGui::SameLine(0.f, look.gap);
    }
    if (ImGui::InvisibleButton("##tab", ImVec2(cell_w, look.height))) clicked = i;
    if (step != 0 && i == selected) ImGui::SetKeyboardFocusHere(-1);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const bool sel = i == selected;
    dl->AddRectFilled(a, b, sel ? look.tab_selected : (hovered ? look.tab_hover : look.tab_fill), look.radius);
    if (sel) {
      dl->AddRect(a, b, look.tab_selected_border, look.radius, 0, 1.f);
      dl->AddRectFilled(ImVec2(a.x + look.radius, b.y - 3.f), ImVec2(b.x - look.radius, b.y), look.accent_bar, 1.5f);
    }
    const char *label = labels && labels[i] ? labels[i] : "";
    const ImVec2 ts = ImGui::CalcTextSize(label);
    const float start = a.x + (cell_w - (ts.x + 16.f)) * 0.5f;
    const ImVec2 dot(start + 5.f, (a.y + b.y) * 0.5f);
    if (dots && dots[i])
      dl->AddCircleFilled(dot, 5.f, look.dot_filled);
    else
      dl->AddCircle(dot, 5.f, look.dot_hollow, 0, 1.5f);
    const ImVec2 label_at(start + 16.f, dot.y - ts.y * 0.5f);
    dl->AddText(label_at, sel ? look.label_selected : look.label, label);
    // Drawn straight into the list: handed to an active log like a widget's text.
    if (ImGui::GetCurrentContext()->LogEnabled) ImGui::LogRenderedText(&label_at, label);
    ImGui::PopID();
  }
  ImGui::PopID();
  return clicked >= 0 ? clicked : selected;
}

int tui_player_tabs(int count, int current, const bool *dots, float avail_w, const TuiPlayerTabsLook &look,
                    const char *prefix) {
  const int n = std::min(count, 8);
  char text[8][48];
  const char *labels[8] = {};
  for (int i = 0; i < n && i < 8; ++i) {
    std::snprintf(text[i], sizeof text[i], "%s %d", prefix ? prefix : "", i + 1);
    labels[i] = text[i];
  }
  const ImGuiIO &io = ImGui::GetIO();
  int step = 0;
  const bool busy = io.WantTextInput || ImGui::IsAnyItemActive() ||
                    ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ||
                    ImGui::IsKeyDown(ImGuiKey_GamepadFaceLeft);
  if (!busy)
    step = (ImGui::IsKeyPressed(ImGuiKey_GamepadR1, false) ? 1 : 0) -
           (ImGui::IsKeyPressed(ImGuiKey_GamepadL1, false) ? 1 : 0);
  return tui_tab_rows("player_tabs", n, current, labels, dots, avail_w, look, 4, step);
}

int np_guess_local_seat(const LauncherModel *m) {
  if (!m || !m->netplay_offered || !m->netplay || !m->netplay->context) return 0;
  const TarvicLauncherCNetplayCallbacks *np = m->netplay;
  if (np->fill_launch) {
    TarvicLauncherCNetplayLaunch launch{};
    if (np->fill_launch(np->context, &launch) && launch.valid && launch.local_slot >= 0) return launch.local_slot;
  }
  char name[64];
  copy_str(name, sizeof name, m->settings.netplay_name);
  if (!name[0] && np->player_name) {
    const char *answer = np->player_name(np->context);
    copy_str(name, sizeof name, answer ? answer : "");
  }
  if (np->member_count && np->member_get && name[0]) {
    const int count = np->member_count(np->context);
    for (int i = 0; i < count; ++i) {
      TarvicLauncherCNetplayMember member{};
      if (!np->member_get(np->context, i, &member)) continue;
      member.name[sizeof member.name - 1] = 0;
      if (member.name[0] && std::strcmp(member.name, name) == 0) return member.seat >= 0 ? member.seat : i;
    }
  }
  return 0;
}

void controller_card_header(const LauncherModel *m, int tab, char *out, size_t size) {
  if (!out || size == 0) return;
  if (m && tab == 0 && m->netplay_offered)
    std::snprintf(out, size, "%s %d / %s", tr("PLAYER"), np_guess_local_seat(m) + 1, tr("NETPLAY"));
  else
    std::snprintf(out, size, "%s %d", tr("PLAYER"), tab + 1);
}

namespace {

LauncherTexture pad_picture(const LauncherModel *m, int seat) {
  const LauncherSystemProfile *p = m->system_profile;
  if (!p || !p->pad_image_analog) return g_pad;
  if (seat >= 0 && seat < 8 && m->settings.source[seat] == LAUNCHER_SOURCE_KEYBOARD && !has_mode_list(m))
    return g_pad_digital;
  return pad_mode_stored(m, seat) == 2 ? g_pad_digital : g_pad_analog;
}

// The status beside "Configure": a dot and "connected" or "not assigned".
void draw_status(const LauncherTheme &t, bool assigned) {
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float shift = std::max(0.f, (32.f - line) * 0.5f);
  const ImVec2 dot(at.x + 5.f, at.y + shift + line * 0.5f);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  if (assigned)
    dl->AddCircleFilled(dot, 5.f, th_u32(t, kThSuccess));
  else
    dl->AddCircle(dot, 5.f, th_u32(t, kThMuted), 0, 1.5f);
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + shift));
  ImGui::Dummy(ImVec2(10.f, line));
  ImGui::SameLine(0.f, 8.f);
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, assigned ? kThSuccess : kThMuted));
  ImGui::TextUnformatted(tr(assigned ? "connected" : "not assigned"));
  ImGui::PopStyleColor();
}

const char *status_text(bool assigned) { return tr(assigned ? "connected" : "not assigned"); }

float status_width(bool assigned) { return 18.f + ImGui::CalcTextSize(status_text(assigned)).x; }

void card_header(const LauncherModel *m, int tab) {
  char text[64];
  controller_card_header(m, tab, text, sizeof text);
  eyebrow_tracked(text);
}

void source_combo(LauncherModel *m, const char *id, int player, float width, const char *preview, int list_mode) {
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, tr(preview))) {
    draw_source_selectables(m, player, list_mode);
    ImGui::EndCombo();
  }
}

void mouse_port_segments(LauncherModel *m, const LauncherTheme &t, float width) {
  const int port = launcher_model_mouse_pair_port(m);
  const float w = (width - 4.f) / 2.f;
  for (int p = 1; p <= 2; ++p) {
    if (p == 2) ImGui::SameLine(0.f, 4.f);
    char id[16], label[48];
    std::snprintf(id, sizeof id, "mouseport%d", p);
    std::snprintf(label, sizeof label, "%s %d", tr("Mouse in port"), p);
    if (segment_button(id, label, ImVec2(w, 28.f), port == p, true, t)) {
      launcher_model_set_mouse_pair_port(m, p);
      launcher_binds_refresh(m);
    }
  }
}

struct CardSeat {
  bool paired;    // tab 0 with the mouse paired on a port
  int seat;       // the player the pad controls act on
  int list_mode;  // the source list's mode for the tab
};

CardSeat card_seat(const LauncherModel *m, int tab) {
  CardSeat c{};
  const bool pairing = tab == 0 && launcher_model_mouse_pair_available(m);
  c.paired = pairing && launcher_model_mouse_pair_port(m) != 0;
  c.seat = c.paired ? launcher_model_mouse_pair_pad_seat(m) : tab;
  c.list_mode = pairing ? 1 : 0;
  return c;
}

// The header, the transparent child `outer` and the bordered card
// "player<tab>" in the tab's ID scope; end_card closes them.
void begin_player_card(const LauncherModel *m, int tab, const char *outer, float width) {
  card_header(m, tab);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild(outer, ImVec2(width, 0.f), ImGuiChildFlags_AutoResizeY);
  char name[16];
  std::snprintf(name, sizeof name, "player%d", tab);
  ImGui::BeginChild(name, ImVec2(0.f, 0.f), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
  ImGui::PushID(tab);
}

void end_card() {
  ImGui::PopID();
  ImGui::EndChild();
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void tabbed_card(LauncherModel *m, const LauncherTheme &t, int tab, bool paired, int seat, int list_mode) {
  const float small = th_metric(t, kThGapSmall);
  const float width = ImGui::GetContentRegionAvail().x;
  const bool wide = width >= 480.f;
  const bool typed = m->offer_pad_modes != 0;
  float type_w, src_w, col_w;
  ImVec2 pic_max(0, 0);
  if (wide) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    image_fit_centered(pad_picture(m, seat), 132.f, 86.f, 0.f);
    pic_max = ImVec2(start.x + 132.f, start.y + 86.f);
    ImGui::SetCursorScreenPos(ImVec2(start.x + 132.f + 18.f, start.y));
    ImGui::BeginGroup();
    col_w = width - 150.f;
    type_w = typed ? 150.f : 0.f;
    src_w = std::min(typed ? col_w - small - 150.f : col_w, 300.f);
  } else {
    image_fit_centered(pad_picture(m, seat), 120.f, 78.f, width);
    gap(6.f);
    type_w = typed ? 0.4f * (width - small) : 0.f;
    src_w = typed ? (width - small) - type_w : width;
    col_w = width;
  }
  const float row_x = ImGui::GetCursorPosX();
  auto label_row = [&](const char *right) {
    if (typed) {
      muted_text(t, tr("Type"));
      ImGui::SameLine(0.f, 0.f);
      ImGui::SetCursorPosX(row_x + type_w + small);
    }
    muted_text(t, right);
  };
  label_row(tr("Input"));
  const int src = m->settings.source[tab];
  const bool pointer = launcher_model_source_is_pointer(src) != 0;
  if (typed) {
    pad_mode_combo(m, tab, type_w, !paired && m->offer_pad_mode_choice && !pointer, !paired);
    ImGui::SameLine(0.f, small);
  }
  source_combo(m, "##src", tab, src_w, paired ? "PS1 Mouse" : launcher_model_player_src_label(m, tab), list_mode);
  if (paired) {
    gap(4.f);
    mouse_port_segments(m, t, col_w);
    gap(4.f);
    char text[48];
    std::snprintf(text, sizeof text, "%s %d", tr("Controller in port"), seat + 1);
    label_row(text);
    ImGui::PushID("pairpad");
    if (typed) {
      pad_mode_combo(m, seat, type_w, m->offer_pad_mode_choice && m->settings.source[seat] != LAUNCHER_SOURCE_NONE,
                     true);
      ImGui::SameLine(0.f, small);
    }
    source_combo(m, "##pairpad", seat, src_w, launcher_model_player_src_label(m, seat), 2);
    ImGui::PopID();
  }
  const char *note = launcher_model_analog_note(m);
  if (typed && m->settings.source[seat] == LAUNCHER_SOURCE_GAMEPAD && pad_mode_stored(m, seat) == 1 && note && *note)
    ImGui::TextWrapped("%s", tr(note));
  gap(6.f);
  const float button_w = wide ? 150.f : (col_w - small) / 2.f;
  if (ImGui::Button(tr("Configure"), ImVec2(button_w, 32.f))) launcher_model_open_config(m, seat);
  const bool assigned = paired || src != LAUNCHER_SOURCE_NONE;
  if (wide) {
    ImGui::SameLine(0.f, 16.f);
  } else {
    ImGui::SameLine(0.f, small);
    const float half = col_w - button_w - small;
    const float left = (half - status_width(assigned)) * 0.5f;
    if (left > 0.f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + left);
  }
  draw_status(t, assigned);
  if (wide) {
    ImGui::EndGroup();
    if (ImGui::GetCursorScreenPos().y < pic_max.y) {
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, pic_max.y));
      ImGui::Dummy(ImVec2(0.f, 0.f));
    }
  }
}

void tabbed_layout(LauncherModel *m, const LauncherTheme &t) {
  int tab = 0;
  const int tabs = launcher_model_player_tabs(m);
  if (tabs > 0) {
    bool dots[8] = {};
    for (int i = 0; i < 8; ++i) dots[i] = m->settings.source[i] != LAUNCHER_SOURCE_NONE;
    const int current = launcher_model_player_tab(m);
    const int chosen =
        tui_player_tabs(tabs, current, dots, ImGui::GetContentRegionAvail().x, dash_tabs_look(t), tr("Player"));
    if (chosen != current) launcher_model_set_player_tab(m, chosen);
    tab = std::clamp(launcher_model_player_tab(m), 0, 7);
  }
  const CardSeat c = card_seat(m, tab);
  begin_player_card(m, tab, "pc_tab", ImGui::GetContentRegionAvail().x);
  tabbed_card(m, t, tab, c.paired, c.seat, c.list_mode);
  end_card();
}

void untabbed_layout(LauncherModel *m, const LauncherTheme &t) {
  const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
  if (s_player_tab < 0 || s_player_tab >= n) s_player_tab = 0;
  const float width = ImGui::GetContentRegionAvail().x;
  const float small = th_metric(t, kThGapSmall);
  if (n >= 2) {
    const float bw = std::min((width - 4.f * static_cast<float>(n - 1)) / static_cast<float>(n), 120.f);
    for (int i = 0; i < n; ++i) {
      if (i) ImGui::SameLine(0.f, 4.f);
      const bool sel = i == s_player_tab;
      const bool has = m->settings.source[i] != LAUNCHER_SOURCE_NONE;
      ImGui::PushStyleColor(ImGuiCol_Button, th_color(t, sel ? kThAccent : kThControl));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th_color(t, sel ? kThAccent : kThControlHover));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, th_color(t, kThAccent));
      ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, sel ? kThTextOnAccent : (has ? kThText : kThMuted)));
      char label[48];
      std::snprintf(label, sizeof label, "%s %d###ptab%d", tr("PLAYER"), i + 1, i);
      if (ImGui::Button(label, ImVec2(bw, 30.f))) s_player_tab = i;
      ImGui::PopStyleColor(4);
    }
    gap(small);
  }
  const int tab = s_player_tab;
  const CardSeat card = card_seat(m, tab);
  const bool paired = card.paired;
  const int seat = card.seat;
  begin_player_card(m, tab, "pc", width);
  const float w = ImGui::GetContentRegionAvail().x;
  image_fit_centered(pad_picture(m, seat), 120.f, 78.f, w);
  gap(6.f);
  const int src = m->settings.source[tab];
  const bool per_player = m->offer_pad_modes && m->offer_pad_mode_choice;
  if (!paired && per_player && !launcher_model_source_is_pointer(src)) {
    pad_mode_selector(m, t, tab, w);
    gap(6.f);
  }
  source_combo(m, "##src", tab, w, paired ? "PS1 Mouse" : launcher_model_player_src_label(m, tab), card.list_mode);
  gap(4.f);
  if (paired) {
    mouse_port_segments(m, t, w);
    gap(4.f);
    char text[48];
    std::snprintf(text, sizeof text, "%s %d", tr("Controller in port"), seat + 1);
    muted_text(t, text);
    ImGui::PushID("pairpad");
    source_combo(m, "##pairpad", seat, w, launcher_model_player_src_label(m, seat), 2);
    ImGui::PopID();
    gap(4.f);
    if (per_player && m->settings.source[seat] != LAUNCHER_SOURCE_NONE) {
      pad_mode_selector(m, t, seat, w);
      gap(6.f);
    }
  }
  const float button_w = (w - small) / 2.f;
  if (ImGui::Button(tr("Configure"), ImVec2(button_w, 32.f))) launcher_model_open_config(m, seat);
  const bool assigned = paired || src != LAUNCHER_SOURCE_NONE;
  ImGui::SameLine(0.f, small);
  const float left = (w - button_w - small - status_width(assigned)) * 0.5f;
  if (left > 0.f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + left);
  draw_status(t, assigned);
  end_card();
}

}  // namespace

void panel_controller_draw(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || m->hide_controller_panel) return;
  const LauncherTheme &t = theme ? *theme : *g_th;
  if (!theme && !g_th) return;
  if (launcher_model_dashboard_tabbed(m))
    tabbed_layout(m, t);
  else
    untabbed_layout(m, t);
}

