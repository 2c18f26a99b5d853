// The assist tools page (the host's assist mode switch, the whole-number
// fast-forward speed and the shortcut table) and the credits page.
#include <imgui.h>

#include "launcher/launcher.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_ui_util.h"
#include "launcher/launcher_util.h"

namespace {

void fast_forward_speed(LauncherModel *m, const LauncherTheme &t) {
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  ImGui::TextColored(th_color(t, kThEyebrow), "%s", tr("FAST-FORWARD SPEED"));
  ImGui::TextColored(th_color(t, kThMuted), "%s", tr("Target emulation speed while Fast-forward is held or latched."));
  int speed = m->settings.ff_speed_x10;
  ImGui::SetNextItemWidth(360.0f);
  if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_min, m->fast_forward_max, "%dx"))
    m->settings.ff_speed_x10 = speed < m->fast_forward_min   ? m->fast_forward_min
                               : speed > m->fast_forward_max ? m->fast_forward_max
                                                             : speed;
}

void shortcuts(LauncherModel *m, const LauncherTheme &t) {
  const bool assist = m->assist_mode != 0;
  ImGui::TextColored(th_color(t, kThEyebrow), "%s", tr(assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
  ImGui::TextColored(th_color(t, kThMuted), "%s",
                     tr(assist ? "Global controls; they only operate while Assist Tools is enabled."
                               : "Press a controller button or chord."));
  const bool pad_column = assist_pad_column_shown(m);
  if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150.0f);
    ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180.0f);
    if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180.0f);
    ImGui::TableHeadersRow();
    assist_bind_rows(m, pad_column, 170.0f, "[ press a key... ]", "[ press a button... ]", true);
    ImGui::EndTable();
  }
  assist_table_note(m, t, pad_column);
  if (ImGui::Button(tr(assist ? "Reset Assist Controls" : "Reset Host Shortcuts")))
    launcher_model_reset_assist_bindings(m);
  assist_listening_note(m, t);
}

}  // namespace

void draw_assist_tools(LauncherModel *m, const LauncherTheme &t) {
  if (!m) return;
  ImGui::BeginChild("assist_tools_page", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
  bool on = m->settings.assist_enabled != 0;
  if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) m->settings.assist_enabled = on ? 1 : 0;
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  const char *about = m->assist_description && *m->assist_description
                          ? m->assist_description
                          : "This optional host mode enables game-specific convenience features. The game window "
                            "should disclose when it is active.";
  muted_wrapped(t, tr(about));
  if (m->fast_forward_fixed <= 1 && m->fast_forward_max > m->fast_forward_min) fast_forward_speed(m, t);
  if (m->offer_host_shortcuts) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (m->host_shortcut_count > 0 && m->host_shortcut_labels) shortcuts(m, t);
  }
  ImGui::EndChild();
}

void draw_credits(LauncherModel *m, const LauncherTheme &t) {
  if (!m) return;
  ImGui::BeginChild("credits_page", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(tr("CREDITS"));
  const char *text = m->credits_text && *m->credits_text ? m->credits_text
                                                         : tr("Credits have not been supplied for this title.");
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThText));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
  ImGui::EndChild();
}
