// The ROM patch section of the Mods page (see the header).
#include "launcher/launcher_rom_patch_section.h"

#include <imgui.h>

#include <string>

#include "launcher/display_settings.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_util.h"

namespace {

constexpr float kSectionH = 170.f, kPatchBrowseW = 95.f, kClearW = 70.f, kButtonGap = 8.f, kPatchButtonH = 28.f;

void coloured_text(const LauncherTheme &theme, LauncherThemeColor role, const char *text, bool wrapped) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, role));
  if (wrapped) ImGui::TextWrapped("%s", text);
  else ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

}  // namespace

bool draw_rom_patch(LauncherModel *model, const LauncherTheme &theme) {
  if (!model || !model->offer_rom_patch) return false;
  const TarvicLauncherCSettings &s = model->settings;
  if (ImGui::BeginChild("##rom_patch", ImVec2(-1.f, kSectionH), ImGuiChildFlags_Border)) {
    eyebrow_tracked(tr("ROM PATCH"));
    const float line_x = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
    bool on = s.rom_patch_enabled != 0;
    if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(model);
    ImGui::SameLine(line_x + avail - kPatchBrowseW - kClearW - kButtonGap);
    if (ImGui::Button(tr("Browse..."), ImVec2(kPatchBrowseW, kPatchButtonH))) {
      ui_pick_file(model, tr("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, tr("ROM patches"),
                   [model](const char *path) {
                     if (path) launcher_model_set_rom_patch(model, path);
                   });
    }
    ImGui::SameLine(0.f, kButtonGap);
    const bool have_path = s.rom_patch_path[0] != '\0';
    ImGui::BeginDisabled(!have_path);
    if (ImGui::Button(tr("Clear"), ImVec2(kClearW, kPatchButtonH))) launcher_model_clear_rom_patch(model);
    ImGui::EndDisabled();
    if (!have_path && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("No patch selected"));
    // The path, shortened from the left so its file name stays in view.
    const char *path = have_path ? s.rom_patch_path : tr("No patch selected");
    const float room = ImGui::GetContentRegionAvail().x;
    const std::string shown = ImGui::CalcTextSize(path).x <= room ? std::string(path) : settings_shorten_left(path, room);
    coloured_text(theme, kThMuted, shown.c_str(), false);
    if (have_path && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.rom_patch_path);
    if (model->rom_patch_note && model->rom_patch_note[0]) ImGui::TextWrapped("%s", tr(model->rom_patch_note));
    if (model->rom_patch_message[0]) coloured_text(theme, kThAccent, model->rom_patch_message, true);
  }
  ImGui::EndChild();
  return true;
}
