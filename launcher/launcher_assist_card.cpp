// The assist shortcuts card of the controller configuration page, and the
// pieces of the shortcut table it shares with the assist tools page: when
// player 1's controller column shows, the key and pad cell texts, the rows
// with their capture buttons and the notes below the table.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_ui_util.h"
#include "launcher/launcher_util.h"

namespace {

bool capturing(const LauncherModel *m, int action, bool pad) {
  return m->capture_active && m->assist_capture && (m->capture_pad != 0) == pad && m->capture_slot == action;
}

// Stores a typed or dragged speed (in whole units) as the nearest step of the
// title's scale inside its range; nothing for a value that is not finite.
void store_speed(LauncherModel *m, double value) {
  if (!std::isfinite(value)) return;
  const int scale = m->fast_forward_fixed;
  const double lo = static_cast<double>(m->fast_forward_min) / scale;
  const double hi = static_cast<double>(m->fast_forward_max) / scale;
  value = value < lo ? lo : value > hi ? hi : value;
  m->settings.ff_speed_x10 = static_cast<int32_t>(std::lround(value * scale));
}

void fast_forward_section(LauncherModel *m) {
  const float scale = static_cast<float>(m->fast_forward_fixed);
  ImGui::SeparatorText(tr("FAST FORWARD"));
  float speed = static_cast<float>(m->settings.ff_speed_x10) / scale;
  ImGui::SetNextItemWidth(220.0f);
  if (ImGui::SliderFloat("##ff_slider", &speed, m->fast_forward_min / scale, m->fast_forward_max / scale, "%.1fx"))
    store_speed(m, speed);
  hover_tip(
      "Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the original "
      "speed.");
  ImGui::SameLine();
  float typed = static_cast<float>(m->settings.ff_speed_x10) / scale;
  ImGui::SetNextItemWidth(120.0f);
  if (ImGui::InputFloat(tr("Speed"), &typed, 0.1f, 1.0f, "%.1f")) store_speed(m, typed);
  hover_tip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");

  for (int n = 2; n <= 5; ++n) {
    if (n > 2) ImGui::SameLine();
    char label[16];
    std::snprintf(label, sizeof label, "%dx", n);
    if (ImGui::Button(label)) m->settings.ff_speed_x10 = n * m->fast_forward_fixed;
    hover_tip("Select this fast-forward speed preset.");
  }

  const char *modes[2] = {tr("Hold"), tr("Toggle")};
  const int mode = m->settings.ff_toggle_mode ? 1 : 0;
  if (ImGui::BeginCombo(tr("Shortcut mode"), modes[mode])) {
    for (int i = 0; i < 2; ++i)
      if (ImGui::Selectable(modes[i], i == mode)) m->settings.ff_toggle_mode = i;
    ImGui::EndCombo();
  }
  hover_tip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
  ImGui::TextWrapped("%s", tr("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. "
                              "Fast-forward Toggle always switches on/off independently."));
}

}  // namespace

bool assist_pad_column_shown(const LauncherModel *m) {
  if (!m) return false;
  if (!is_psx(m)) return true;
  const TarvicLauncherCSettings &s = m->settings;
  if (s.source[0] != LAUNCHER_SOURCE_GAMEPAD) return false;
  for (int i = 0; i < g_pad_count && i < LAUNCHER_MAX_PADS; ++i) {
    const LauncherPadInfo &pad = g_pads[i];
    if (s.pad_instance[0] > 0 && static_cast<int64_t>(pad.id) == static_cast<int64_t>(s.pad_instance[0]) - 1)
      return true;
    if (s.pad_guid[0][0] && pad.guid[0] && std::strncmp(pad.guid, s.pad_guid[0], sizeof pad.guid) == 0) return true;
  }
  return false;
}

void assist_key_text(int code, char *out, size_t size) {
  if (!out || !size) return;
  const char *name = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
  std::snprintf(out, size, "%s", name && *name ? name : tr("(unbound)"));
}

void assist_pad_text(const LauncherModel *m, int code, char *out, size_t size) {
  if (!out || !size) return;
  char label[96];
  settings_pad_label(code, label, sizeof label);
  if (m && is_psx(m) && code >= 1 && code <= 999)
    std::snprintf(out, size, "select + %s", label);
  else
    std::snprintf(out, size, "%s", label);
}

void assist_bind_rows(LauncherModel *m, bool pad_column, float button_width, const char *key_wait,
                      const char *pad_wait, bool align_names) {
  if (!m || !m->host_shortcut_labels) return;
  const int count = m->host_shortcut_count < 8 ? m->host_shortcut_count : 8;
  for (int i = 0; i < count; ++i) {
    ImGui::PushID(i);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    if (align_names) ImGui::AlignTextToFramePadding();
    const char *name = m->host_shortcut_labels[i];
    ImGui::TextUnformatted(tr(name ? name : ""));

    ImGui::TableNextColumn();
    ImGui::PushID("key");
    char text[128];
    if (capturing(m, i, false))
      std::snprintf(text, sizeof text, "%s", tr(key_wait));
    else
      assist_key_text(m->settings.assist_key_binds[i], text, sizeof text);
    if (ImGui::Button(text, ImVec2(button_width, 0.0f))) launcher_model_begin_assist_capture(m, i, 0);
    ImGui::PopID();

    if (pad_column) {
      ImGui::TableNextColumn();
      ImGui::PushID("pad");
      if (capturing(m, i, true))
        std::snprintf(text, sizeof text, "%s", tr(pad_wait));
      else
        assist_pad_text(m, m->settings.assist_pad_binds[i], text, sizeof text);
      if (ImGui::Button(text, ImVec2(button_width, 0.0f))) launcher_model_begin_assist_capture(m, i, 1);
      ImGui::PopID();
    }
    ImGui::PopID();
  }
}

void assist_table_note(const LauncherModel *m, const LauncherTheme &t, bool pad_column) {
  if (!m) return;
  const char *note = nullptr;
  if (pad_column) {
    if (is_psx(m)) {
      const int count = m->host_shortcut_count < 8 ? m->host_shortcut_count : 8;
      for (int i = 0; i < count; ++i) {
        const int code = m->settings.assist_pad_binds[i];
        if (code >= 1 && code <= 999)
          note = "Single-button shortcuts fire with Select held; capture two buttons together for a chord without "
                 "Select.";
      }
    }
  } else if (m->settings.source[0] == LAUNCHER_SOURCE_GAMEPAD) {
    note = "Controller shortcuts hidden: Player 1's gamepad is not connected.";
  } else {
    note = "Controller shortcuts hidden: set Player 1's input source to a gamepad.";
  }
  if (!note) return;
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThMuted));
  ImGui::TextWrapped("%s", tr(note));
  ImGui::PopStyleColor();
}

void assist_listening_note(const LauncherModel *m, const LauncherTheme &t) {
  if (!m || !m->capture_active || !m->assist_capture) return;
  ImGui::TextColored(th_color(t, kThWarning), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
}

void draw_controller_assist_shortcuts(LauncherModel *m, const LauncherTheme &t) {
  if (!m) return;
  const bool assist = m->assist_mode != 0;
  ImGui::TextColored(th_color(t, kThEyebrow), "%s", tr(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
  ImGui::SameLine();
  ImGui::TextColored(th_color(t, kThMuted), "%s",
                     tr(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"));

  if (m->fast_forward_fixed > 1) fast_forward_section(m);

  const bool pad_column = assist_pad_column_shown(m);
  if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    assist_bind_rows(m, pad_column, -FLT_MIN, "[ key... ]", "[ button... ]", false);
    ImGui::EndTable();
  }
  assist_table_note(m, t, pad_column);
  assist_listening_note(m, t);
}

bool cfg_card_assist(LauncherModel *m, const LauncherTheme &t, int player) {
  if (!m || m->host_shortcut_count < 1 || !m->host_shortcut_labels) return false;
  ImGui::BeginChild("cfg_assist_binds", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
  if (player == 0) {
    draw_controller_assist_shortcuts(m, t);
  } else {
    ImGui::TextColored(th_color(t, kThMuted), "%s", tr("Host shortcuts fire from Player 1's controller."));
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::BeginDisabled();
    draw_controller_assist_shortcuts(m, t);
    ImGui::EndDisabled();
  }
  ImGui::EndChild();
  return true;
}
