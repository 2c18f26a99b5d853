// The controller panel, its section heading and the controller configuration
// page. The player cards and binding pages are not built yet: the panels draw
// nothing; the heading is the eyebrow accent's plain text.
#include <imgui.h>

#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"

void eyebrow_tracked(const char *text) {
  if (!text) return;
  if (g_th) ImGui::PushStyleColor(ImGuiCol_Text, th_color(*g_th, kThEyebrow));
  ImGui::TextUnformatted(text);
  if (g_th) ImGui::PopStyleColor();
}

void panel_controller_draw(LauncherModel *, const LauncherTheme *) {}
void panel_controller_config_draw(LauncherModel *, const LauncherTheme *) {}
