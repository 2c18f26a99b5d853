// The Mods page and the room's mod summary. Not built yet: the page shows
// only the mods message line; the room has no summary.
#include <imgui.h>

#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"

void draw_mods_page(LauncherModel *model, const LauncherTheme &theme) {
  if (!model || !model->mod_message[0]) return;
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, kThWarning));
  ImGui::TextWrapped("%s", model->mod_message);
  ImGui::PopStyleColor();
}

const char *mods_room_summary(LauncherModel *) { return nullptr; }
