// The settings view. For the PS1 it is a tab bar over the PS1 settings page
// (General, Display) and the hotkeys panel, always entered on "General"; for
// the other consoles it arranges the profile's settings panels in one or two
// columns.
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_util.h"

namespace {

// The frame in which the settings view was last drawn.
int s_settings_frame = -1000;

void psx_settings(LauncherModel *m, const LauncherTheme &t) {
  const int frame = ImGui::GetFrameCount();
  const bool entering = s_settings_frame != frame - 1;
  s_settings_frame = frame;
  if (!ImGui::BeginTabBar("Settings tabs")) return;
  if (ImGui::BeginTabItem(tr("General"), nullptr, entering ? ImGuiTabItemFlags_SetSelected : 0)) {
    draw_psx_settings_page(m, t, 0);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem(tr("Display"))) {
    draw_psx_settings_page(m, t, 1);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem(tr("Hotkeys"))) {
    panel_hotkeys_draw(m, &t);
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

// The profile's settings panel named so when the registry has it and the
// title offers it, else null.
const LauncherPanelRow *listed_panel(const LauncherModel *m, const char *name) {
  const LauncherSystemProfile *p = m->system_profile;
  if (!p || !p->settings_panels) return nullptr;
  for (int i = 0; i < p->settings_panel_count && p->settings_panels[i]; ++i) {
    if (std::strcmp(p->settings_panels[i], name) != 0) continue;
    const LauncherPanelRow *row = launcher_panel_find(name);
    return launcher_panel_available(row, m) ? row : nullptr;
  }
  return nullptr;
}

void draw_row(const LauncherPanelRow *row, LauncherModel *m, const LauncherTheme &t) {
  if (row && row->draw) row->draw(m, &t);
}

void other_settings(LauncherModel *m, const LauncherTheme &t) {
  if (m->settings_file_supported) {
    ImGui::TextDisabled("%s", tr("Changes are saved when you press Play or close the launcher."));
    ImGui::Spacing();
  }
  const float gap = th_metric(t, kThGapMedium);
  const float half = (ImGui::GetContentRegionAvail().x - gap) / 2.0f;
  const float needed = ImGui::CalcTextSize(tr("Affine background smoothing")).x + 150.0f + 3.0f * gap;
  const bool two = needed <= half;
  g_settings_two_col = two;
  const LauncherPanelRow *video = listed_panel(m, "video");
  const LauncherPanelRow *audio = listed_panel(m, "audio");
  const LauncherPanelRow *hotkeys = listed_panel(m, "hotkeys");

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float column_w = two ? half : 0.0f;
  const bool left_auto = launcher_panel_display_offers(m) || !two;
  const ImGuiChildFlags auto_y = left_auto ? ImGuiChildFlags_AutoResizeY : 0;
  ImGui::BeginChild("set_l", ImVec2(column_w, left_auto ? 0.0f : 240.0f), auto_y);
  draw_row(video, m, t);
  ImGui::EndChild();
  float left_bottom = ImGui::GetItemRectMax().y;
  float right_bottom = origin.y - gap;
  const float right_x = two ? origin.x + half + gap : origin.x;
  if (two) {
    ImGui::SameLine(0, gap);
    const bool right_auto = launcher_panel_audio_offers(m);
    ImGui::BeginChild("set_r", ImVec2(column_w, right_auto ? 0.0f : 240.0f),
                      right_auto ? ImGuiChildFlags_AutoResizeY : 0);
  } else {
    ImGui::Dummy(ImVec2(0, gap - ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginChild("set_r", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY);
  }
  draw_row(audio, m, t);
  ImGui::EndChild();
  right_bottom = ImGui::GetItemRectMax().y;
  if (!two) left_bottom = right_bottom;

  bool hotkeys_drawn = false;
  const LauncherSystemProfile *p = m->system_profile;
  for (int i = 0; p && p->settings_panels && i < p->settings_panel_count && p->settings_panels[i]; ++i) {
    const char *name = p->settings_panels[i];
    if (std::strcmp(name, "video") == 0 || std::strcmp(name, "audio") == 0) continue;
    if (std::strcmp(name, "hotkeys") == 0 && !is_psx(m)) continue;
    const LauncherPanelRow *row = launcher_panel_find(name);
    if (!launcher_panel_available(row, m) || row->slot != 1) continue;
    if (std::strcmp(name, "hotkeys") == 0) hotkeys_drawn = true;
    if (two) {
      ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + gap));
      const std::string id = std::string("set_r_") + name;
      ImGui::BeginChild(id.c_str(), ImVec2(column_w, 0), ImGuiChildFlags_AutoResizeY);
      draw_row(row, m, t);
      ImGui::EndChild();
    } else {
      ImGui::Dummy(ImVec2(0, gap - ImGui::GetStyle().ItemSpacing.y));
      draw_row(row, m, t);
    }
    right_bottom = ImGui::GetItemRectMax().y;
  }
  const float bottom = two ? std::max(left_bottom, right_bottom) : right_bottom;
  ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom + gap));
  if (hotkeys && !hotkeys_drawn) draw_row(hotkeys, m, t);
  else ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace

void draw_settings(LauncherModel *m, const LauncherTheme &t) {
  if (!m) return;
  if (m->system_profile && is_psx(m)) psx_settings(m, t);
  else other_settings(m, t);
}
