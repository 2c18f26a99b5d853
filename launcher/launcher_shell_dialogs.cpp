// The shell dialogs over the pages. Built so far: the first-run setup wizard
// (first of the dialogs) and the built-in file browser's modal window, opened
// every frame while the browser serves a request that is not drawn inside the
// setup wizard.
#include <imgui.h>

#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_setup_wizard.h"

void draw_shell_dialogs(LauncherModel *model, const LauncherTheme &theme) {
  draw_setup_wizard_modal(model, theme);
  if (!g_picker.open || g_picker.embedded) return;
  ImGui::OpenPopup("##builtin_picker_modal");
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    draw_builtin_rom_picker_contents(theme, true);
    ImGui::EndPopup();
  }
}
