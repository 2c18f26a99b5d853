// The panel registry, its availability tests and the small host panels.
#include "launcher/launcher_panels.h"

#include <imgui.h>

#include <cstring>

#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_players.h"

bool g_game_fill_h = false;
bool g_save_fill_h = false;
float g_game_visible_h = 0.0f;
bool g_settings_two_col = false;
bool g_disc_note_reveal = false;
float g_disc_note_top = 0.0f, g_disc_note_bottom = 0.0f;

namespace {

const LauncherPanelRow kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Whether the title offers an optional display or audio row: the bordered
// child then grows with its content.
bool display_offers(const LauncherModel *m) {
  return launcher_model_renderer_offered(m) || m->offer_widescreen || m->offer_integer_scale ||
         m->offer_internal_resolution || m->offer_antialiasing || m->offer_texture_filter || m->offer_fmv_filter ||
         m->offer_screen_kind || m->offer_scanlines || m->offer_frame_interpolation || m->offer_shader ||
         m->offer_render_pipeline || m->offer_window_width;
}

bool audio_offers(const LauncherModel *m) { return m->offer_spu_hq || m->offer_msu1 || m->audio_device_count > 0; }

}  // namespace

bool launcher_panel_display_offers(const LauncherModel *m) { return m && display_offers(m); }
bool launcher_panel_audio_offers(const LauncherModel *m) { return m && audio_offers(m); }

namespace {

void host_child(const char *id, bool auto_height, LauncherModel *model, const LauncherTheme *theme,
                void (*body)(LauncherModel *, const LauncherTheme &)) {
  const ImGuiChildFlags flags = ImGuiChildFlags_Border | (auto_height ? ImGuiChildFlags_AutoResizeY : 0);
  const ImGuiWindowFlags wflags =
      auto_height ? 0 : (ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  if (ImGui::BeginChild(id, ImVec2(0, 0), flags, wflags) && theme) body(model, *theme);
  ImGui::EndChild();
}

}  // namespace

extern "C" const LauncherPanelRow *launcher_panels_all(void) { return kPanelRegistry; }

extern "C" const LauncherPanelRow *launcher_panel_find(const char *name) {
  if (!name) return nullptr;
  for (const LauncherPanelRow *row = kPanelRegistry; row->name; ++row)
    if (std::strcmp(row->name, name) == 0) return row;
  return nullptr;
}

extern "C" bool launcher_panel_available(const LauncherPanelRow *row, const LauncherModel *model) {
  if (!row) return false;
  if (!row->available) return true;
  return row->available(model) != 0;
}

int avail_identity(const LauncherModel *model) { return model && model->offer_identity ? 1 : 0; }

int avail_save(const LauncherModel *model) {
  if (!model || !model->system_profile) return 0;
  switch (model->system_profile->card_tab_mode) {
    case 2: return 1;
    case 1: return model->sram_offered ? 1 : 0;
    default: return 0;
  }
}

int avail_input(const LauncherModel *model) {
  return launcher_model_multitap_analog_available(model) || launcher_model_virtual_stylus_available(model) ? 1 : 0;
}

int avail_system(const LauncherModel *model) { return launcher_model_bios_applies(model) ? 1 : 0; }

void panel_game_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (theme) draw_game_panel(model, *theme, g_game_fill_h);
}

void panel_identity_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (!model || !theme) return;
  if (ImGui::BeginChild("identity", ImVec2(0, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked(launcher_i18n_text("ONLINE"));
    ImGui::TextUnformatted(launcher_i18n_text("Player name"));
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputTextWithHint("##identity_name", launcher_i18n_text("console default"),
                             model->settings.identity_name, sizeof model->settings.identity_name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s",
                        "The name other players see online (the console nickname). Leave empty for the default.");
    if (model->identity_note && *model->identity_note) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PushStyleColor(ImGuiCol_Text, th_color(*theme, kThMuted));
      ImGui::TextWrapped("%s", launcher_i18n_text(model->identity_note));
      ImGui::PopStyleColor();
    }
  }
  ImGui::EndChild();
}

void panel_video_draw(LauncherModel *model, const LauncherTheme *theme) {
  host_child("disp", !model || display_offers(model) || !g_settings_two_col, model, theme, draw_display_controls);
}

void panel_audio_draw(LauncherModel *model, const LauncherTheme *theme) {
  host_child("audio", !model || audio_offers(model) || !g_settings_two_col, model, theme, draw_audio_controls);
}

void panel_input_draw(LauncherModel *model, const LauncherTheme *theme) {
  host_child("input", true, model, theme, draw_input_controls);
}

void panel_system_draw(LauncherModel *model, const LauncherTheme *theme) {
  host_child("system", true, model, theme, draw_system_controls);
}
