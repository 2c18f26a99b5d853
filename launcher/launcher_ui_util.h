// Drawing helpers that several launcher pages share. Included by launcher
// .cpp files only. GUI thread only.
#pragma once

#include <imgui.h>

#include "launcher/launcher_look.h"
#include "launcher/launcher_util.h"

// Vertical space of `px` pixels.
inline void gap(float px) { ImGui::Dummy(ImVec2(0.f, px)); }

// One line of text in the theme's muted colour.
inline void muted_text(const LauncherTheme &t, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThMuted));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// Text in the theme's muted colour, wrapped at the window's edge.
inline void muted_wrapped(const LauncherTheme &t, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThMuted));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The shown form of `tip` while the last item is hovered, also when disabled.
inline void hover_tip(const char *tip) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(tip));
}
