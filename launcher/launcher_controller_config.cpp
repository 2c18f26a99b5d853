// The controller configuration page: a row of player segments and, for the
// chosen player, a stack of cards (input source and pad profile with the
// deadzone and the title's controller options, controller pak, mouse,
// motion aiming, 3D-camera keys, light gun, bindings, assist shortcuts) in
// one column, or in two beside each other in a fullscreen launcher. Each card
// decides by itself whether it applies. Launcher thread only, immediate mode:
// the page keeps only its rename dialogs and the N64 saved-note deadline.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/text.h"
#include "launcher/display_settings.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_features.h"
#include "launcher/launcher_option_widgets.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_ui_util.h"
#include "launcher/launcher_util.h"

namespace {

const char kChooseGamepadFirst[] = "Choose a gamepad as the input source first.";
const char kPlayerSettingsPackage[] = "psx.runtime.settings";
// Dialog titles carry their own ids: the buttons that open them show the
// same words.
const char kPsxRenameDialog[] = "Rename Gamepad###psx_rename";
const char kListening[] = "Listening... (Esc cancels, Backspace unbinds)";

// One rename dialog: open until Cancel, OK or Enter; the buffer is filled
// when its button is pressed.
struct RenameDialog {
  bool open = false;
  char name[64] = {};
};
RenameDialog s_rename_snes, s_rename_n64, s_rename_psx;
// GUI time until which the N64 "Input Profile Saved!" note shows.
double s_n64_saved_until = -1.0;

void role_text(const LauncherTheme &t, LauncherThemeColor role, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, role));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// A bordered card of automatic height over the available width.
bool begin_card(const char *id) {
  return ImGui::BeginChild(id, ImVec2(0.f, 0.f), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
}

bool has_known_pad(const LauncherModel *m, int player) {
  return m->settings.source[player] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[player][0] != '\0';
}

// A disabled button's reason, shown while the pointer rests on it.
void disabled_tip(bool disabled, const char *tip) {
  if (disabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(tip));
}

// Continues the current line when `width` more pixels (plus the item gap)
// fit before the content's right edge, else starts a new line.
void same_line_if_room(float width, float right) {
  ImGui::SameLine();
  if (ImGui::GetCursorPosX() + width > right) ImGui::NewLine();
}

bool enabled_button(const char *label, ImVec2 size, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, size);
  ImGui::EndDisabled();
  return pressed && enabled;
}

void open_rename(RenameDialog &d, const char *title, const char *current) {
  copy_str(d.name, sizeof d.name, current ? current : "");
  d.open = true;
  ImGui::OpenPopup(title);
}

// The modal rename dialog; true when OK or Enter confirmed a non-empty name
// (then in `d.name`) and closed it.
bool rename_dialog(RenameDialog &d, const char *title, const char *prompt, const char *field) {
  if (!d.open) return false;
  if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool confirmed = false;
  if (ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(tr(prompt));
    ImGui::SetNextItemWidth(320.f);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enter = ImGui::InputText(field, d.name, sizeof d.name, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(tr("Cancel"), ImVec2(120.f, 0.f))) {
      d.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool ok = enabled_button(tr("OK"), ImVec2(120.f, 0.f), d.name[0] != '\0');
    if ((ok || enter) && d.name[0]) {
      confirmed = true;
      d.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  } else {
    d.open = false;
  }
  return confirmed;
}

// The SNES and N64 profile row beside the source combo.
struct ProfileRow {
  const char *rename_label, *delete_label, *dialog, *prompt, *field;
  void (*save)(LauncherModel *, int);
  void (*rename)(LauncherModel *, int, const char *);
  void (*remove)(LauncherModel *, int);
  const char *delete_tip;
  RenameDialog *dialog_state;
};

const char kSaveTip[] = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";

const ProfileRow kSnesRow = {"Rename",
                             "Delete Profile",
                             "Rename Controller###snes_rename",
                             "Display name for this controller:",
                             "##snes_rename_pad",
                             launcher_binds_save_snes_gamepad,
                             launcher_binds_rename_snes_gamepad,
                             launcher_binds_delete_snes_gamepad,
                             "Forget this controller's saved profile. The mapping in use is not changed.",
                             &s_rename_snes};
const ProfileRow kN64Row = {"Rename Gamepad",
                            "Delete Gamepad",
                            "Rename Gamepad###n64_rename",
                            "Display name for this gamepad:",
                            "##n64_rename_pad",
                            launcher_binds_save_n64_gamepad,
                            launcher_binds_rename_n64_gamepad,
                            launcher_binds_delete_n64_gamepad,
                            "Forget this controller's saved mapping, name and deadzone.",
                            &s_rename_n64};

void profile_row(LauncherModel *m, const LauncherTheme &t, int player, const ProfileRow &row, bool n64, float right) {
  const bool enabled = has_known_pad(m, player);
  const char *save = tr("Save Profile");
  same_line_if_room(ImGui::CalcTextSize(save).x + ImGui::GetStyle().FramePadding.x * 2.f, right);
  if (enabled_button(save, ImVec2(0.f, 0.f), enabled)) {
    row.save(m, player + 1);
    if (n64) s_n64_saved_until = ImGui::GetTime() + 2.5;
  }
  hover_tip(kSaveTip);
  const char *rename = tr(row.rename_label);
  same_line_if_room(ImGui::CalcTextSize(rename).x + ImGui::GetStyle().FramePadding.x * 2.f, right);
  if (enabled_button(rename, ImVec2(0.f, 0.f), enabled))
    open_rename(*row.dialog_state, row.dialog, m->pad_names[player]);
  ImGui::SameLine();
  if (ImGui::GetCursorPosX() <= right - 130.f) ImGui::SetCursorPosX(right - 130.f);
  else ImGui::NewLine();
  if (enabled_button(tr(row.delete_label), ImVec2(130.f, 0.f), enabled)) row.remove(m, player + 1);
  hover_tip(row.delete_tip);
  if (rename_dialog(*row.dialog_state, row.dialog, row.prompt, row.field))
    row.rename(m, player + 1, row.dialog_state->name);
  if (n64 && ImGui::GetTime() < s_n64_saved_until) role_text(t, kThEyebrow, tr("Input Profile Saved!"));
}

// The PS1 pad profile buttons in the right column: Rename on the combo's
// row, Delete directly below.
void psx_pad_buttons(LauncherModel *m, int player, float right) {
  const bool enabled = has_known_pad(m, player);
  ImGui::SameLine();
  ImGui::SetCursorPosX(right - 150.f);
  if (enabled_button(tr("Rename Gamepad"), ImVec2(150.f, 30.f), enabled))
    open_rename(s_rename_psx, kPsxRenameDialog, m->pad_names[player]);
  disabled_tip(!enabled, kChooseGamepadFirst);
  ImGui::SetCursorPosX(right - 150.f);
  if (enabled_button(tr("Delete Gamepad"), ImVec2(150.f, 30.f), enabled))
    launcher_binds_delete_psx_gamepad(m, player + 1);
  disabled_tip(!enabled, kChooseGamepadFirst);
  if (rename_dialog(s_rename_psx, kPsxRenameDialog, "Display name for this gamepad:", "##rename_pad"))
    launcher_binds_rename_psx_gamepad(m, player + 1, s_rename_psx.name);
}

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool contains_ci(const char *text, const char *word) {
  std::string a(text ? text : ""), b(word ? word : "");
  auto lower = [](std::string &s) { s = text_to_lower(s); };
  lower(a);
  lower(b);
  return a.find(b) != std::string::npos;
}

// The title's per-player controller options: the "controller." options of
// the player settings' "general" page.
void controller_options(LauncherModel *m, int player) {
  TarvicLauncherCModProvider *p = m->mod_provider;
  if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !p->feature_set_option ||
      !p->feature_choice_get)
    return;
  TarvicLauncherCModFeature feature{};
  bool found = false;
  const int count = p->feature_count(p->context);
  for (int i = 0; i < count && !found; ++i) {
    feature = TarvicLauncherCModFeature{};
    if (!p->feature_get(p->context, i, &feature)) continue;
    mod_record_settle(&feature);
    found = std::strcmp(feature.id, "general") == 0 && std::strcmp(feature.package_id, kPlayerSettingsPackage) == 0;
  }
  if (!found) return;
  const bool mouse = m->settings.source[player] == LAUNCHER_SOURCE_MOUSE;
  const bool jogcon = contains_ci(m->pad_names[player], "jogcon");
  ImGui::PushID(feature.id);
  ImGui::PushID(feature.package_id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  for (int i = 0; i < feature.option_count; ++i) {
    TarvicLauncherCModOption option{};
    if (!p->feature_option_get(p->context, feature.package_id, feature.id, i, &option)) continue;
    mod_record_settle(&option);
    if (!starts_with(option.id, "controller.")) continue;
    if (starts_with(option.id, "controller.mouse_") && !mouse) continue;
    if (std::strcmp(option.id, "controller.experimental_jogcon_force_feedback_invert") == 0 && !jogcon) continue;
    draw_mod_feature_option(m, feature, option);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

// The first enabled feature of the provider that takes camera input.
bool camera_feature_enabled(const LauncherModel *m) {
  const TarvicLauncherCModProvider *p = m->mod_provider;
  if (!p || !p->feature_count || !p->feature_get) return false;
  const int count = p->feature_count(p->context);
  for (int i = 0; i < count; ++i) {
    TarvicLauncherCModFeature f{};
    if (!p->feature_get(p->context, i, &f)) continue;
    // The camera-input flag travels in the record's `reserved` member.
    if (f.enabled && f.reserved) return true;
  }
  return false;
}

// The player 1 pad the motion card reads: by device, else by GUID.
const LauncherPadInfo *motion_pad(const LauncherModel *m) {
  if (m->settings.source[0] != LAUNCHER_SOURCE_GAMEPAD) return nullptr;
  const int count = std::clamp(g_pad_count, 0, static_cast<int>(LAUNCHER_MAX_PADS));
  for (int i = 0; i < count; ++i) {
    const LauncherPadInfo &pad = g_pads[i];
    const bool by_device = m->settings.pad_instance[0] != 0 && static_cast<int>(pad.id) == m->pad_instance_ids[0];
    const bool by_guid = m->settings.pad_guid[0][0] && std::strcmp(pad.guid, m->settings.pad_guid[0]) == 0;
    if (by_device || by_guid) return &pad;
  }
  return nullptr;
}

void gyro_meter(const LauncherTheme &t, float fraction, bool live) {
  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + 26.f);
  const ImRect bb(a, b);
  ImGui::ItemSize(bb);
  if (!ImGui::ItemAdd(bb, ImGui::GetID("##gyro_meter"))) return;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float r = th_metric(t, kThCornerRadius);
  dl->AddRectFilled(a, b, th_u32(t, kThControl), r);
  dl->AddRect(a, b, th_u32(t, kThBorder), r, 0, 1.f);
  const float cx = a.x + w * 0.5f;
  const float offsets[5] = {0.f, -0.2f, 0.2f, -0.4f, 0.4f};
  for (float o : offsets) {
    const float x = cx + o * w;
    const float half = o == 0.f ? 1.f : 0.5f;
    dl->AddRectFilled(ImVec2(x - half, a.y + 7.f), ImVec2(x + half, b.y - 7.f),
                      th_u32(t, o == 0.f ? kThMuted : kThBorder));
  }
  const float x = cx + fraction * w * 0.5f;
  if (fraction != 0.f)
    dl->AddRectFilled(ImVec2(std::min(cx, x), a.y + 9.f), ImVec2(std::max(cx, x), b.y - 9.f), th_u32(t, kThAccent),
                      3.f);
  dl->AddRectFilled(ImVec2(x - 1.5f, a.y + 3.f), ImVec2(x + 1.5f, b.y - 3.f),
                    th_u32(t, live ? kThSuccess : kThWarning));
}

const char *const kCameraActions[12] = {"Look up",         "Look down",      "Look left",  "Look right",
                                        "Roll left",       "Roll right",     "Zoom in",    "Zoom out",
                                        "Sprites smaller", "Sprites larger", "Reset view", "Toggle 3D view"};
const char *const kCameraPadDefaults[4] = {"Right stick up", "Right stick down", "Right stick left",
                                           "Right stick right"};

// The two columns of a fullscreen page.
void two_columns(LauncherModel *m, const LauncherTheme &t, int player, float width) {
  const float medium = th_metric(t, kThGapMedium);
  const float column = (width - medium) / 2.f;
  g_psx_compact_settings = true;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("cfg_left", ImVec2(column, 0.f), ImGuiChildFlags_AutoResizeY);
  cfg_card_source(m, t, player);
  if (!m->hide_binding_editor) {
    gap(medium);
    cfg_card_binds(m, t, player);
  }
  ImGui::EndChild();
  const float left_bottom = ImGui::GetItemRectMax().y;
  ImGui::SetCursorScreenPos(ImVec2(start.x + column + medium, start.y));
  ImGui::BeginChild("cfg_right", ImVec2(column, 0.f), ImGuiChildFlags_AutoResizeY);
  bool shown = cfg_card_assist(m, t, player);
  auto next = [&](bool applies, void (*card)(LauncherModel *, const LauncherTheme &, int)) {
    if (!applies) return;
    if (shown) gap(medium);
    card(m, t, player);
    shown = true;
  };
  next(player < launcher_model_pak_ports(m), cfg_card_pak);
  next(m->offer_mouse && m->settings.source[player] == LAUNCHER_SOURCE_KEYBOARD, cfg_card_mouse);
  next(m->offer_gyro && player == 0, cfg_card_motion);
  next(player == 0 && camera_feature_enabled(m), cfg_card_camera);
  next(m->offer_zapper != 0, cfg_card_zapper);
  ImGui::EndChild();
  const float right_bottom = ImGui::GetItemRectMax().y;
  ImGui::PopStyleColor();
  g_psx_compact_settings = false;
  ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(left_bottom, right_bottom) + medium));
  ImGui::Dummy(ImVec2(0.f, 0.f));
}

}  // namespace

void panel_controller_config_draw(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || (!theme && !g_th)) return;
  const LauncherTheme &t = theme ? *theme : *g_th;
  int player = clamp_player(m->config_player);
  if (console_is(m, "psx") && has_known_pad(m, player) && m->pad_names[player][0] == '\0')
    launcher_binds_hydrate_psx_pad_names(m);

  // Player segments: one row of eight, or two rows of four when narrow.
  const float avail = ImGui::GetContentRegionAvail().x;
  float seg_w = (avail - 28.f) / 8.f;
  const bool two_rows = seg_w < 88.f;
  if (two_rows) seg_w = (avail - 12.f) / 4.f;
  const int visible = launcher_model_visible_player_count(m);
  int chosen = player;
  ImGui::PushID("cfgtabs");
  for (int i = 0; i < 8; ++i) {
    if (i > 0) {
      if (two_rows && i == 4) ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 4.f);
      else ImGui::SameLine(0.f, 4.f);
    }
    char id[8], label[48];
    std::snprintf(id, sizeof id, "tab%d", i);
    std::snprintf(label, sizeof label, "%s %d", tr("Player"), i + 1);
    const bool enabled = i < visible;
    if (segment_button(id, label, ImVec2(seg_w, 30.f), i == player && enabled, enabled, t)) chosen = i;
  }
  ImGui::PopID();
  gap(6.f);
  if (chosen != player) {
    launcher_model_open_config(m, chosen);
    player = clamp_player(m->config_player);
  }

  const float width = ImGui::GetContentRegionAvail().x;
  const int mode = m->settings.fullscreen;
  if ((mode == 1 || mode == 2) && width >= 760.f) {
    two_columns(m, t, player, width);
    return;
  }
  cfg_card_source(m, t, player);
  cfg_card_pak(m, t, player);
  cfg_card_mouse(m, t, player);
  cfg_card_motion(m, t, player);
  cfg_card_camera(m, t, player);
  cfg_card_binds(m, t, player);
  cfg_card_zapper(m, t, player);
  cfg_card_assist(m, t, player);
}

void cfg_card_source(LauncherModel *m, const LauncherTheme &t, int player) {
  if (!m) return;
  player = clamp_player(player);
  const bool paired = launcher_model_mouse_pair_port(m) != 0 && player == launcher_model_mouse_pair_pad_seat(m);
  if (begin_card("cfg_src")) {
    char heading[96];
    if (paired)
      std::snprintf(heading, sizeof heading, "%s 1 - %s %d", tr("CONTROLLER - PLAYER"), tr("PORT"), player + 1);
    else std::snprintf(heading, sizeof heading, "%s %d", tr("CONTROLLER - PLAYER"), player + 1);
    role_text(t, kThEyebrow, heading);
    ImGui::Spacing();

    const float medium = th_metric(t, kThGapMedium);
    const float right = ImGui::GetWindowContentRegionMax().x;
    muted_text(t, tr("Input source"));
    ImGui::SameLine(0.f, medium);
    const float column_x = ImGui::GetCursorPosX();
    const float control_w = std::max(120.f, right - 150.f - medium - column_x);
    ImGui::SetNextItemWidth(control_w);
    if (ImGui::BeginCombo("##csrc", tr(launcher_model_player_src_label(m, player)))) {
      draw_source_selectables(m, player, paired ? 2 : 0);
      ImGui::EndCombo();
    }
    if (console_is(m, "snes")) profile_row(m, t, player, kSnesRow, false, right);
    else if (console_is(m, "n64")) profile_row(m, t, player, kN64Row, true, right);
    else if (console_is(m, "psx")) psx_pad_buttons(m, player, right);

    gap(4.f);
    muted_text(t, tr("Deadzone"));
    ImGui::SameLine();
    ImGui::SetCursorPosX(column_x);
    ImGui::SetNextItemWidth(control_w);
    int deadzone = std::clamp(m->settings.deadzone_pct[player], 0, 100);
    const int top = deadzone > 50 ? 100 : 50;
    if (ImGui::SliderInt("##dz", &deadzone, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
      launcher_model_set_deadzone(m, player, deadzone);

    if (console_is(m, "psx")) {
      gap(4.f);
      controller_options(m, player);
    }
  }
  ImGui::EndChild();
}

void cfg_card_pak(LauncherModel *m, const LauncherTheme &t, int player) {
  if (!m) return;
  player = clamp_player(player);
  if (player >= launcher_model_pak_ports(m)) return;
  if (begin_card("cfg_pak")) {
    eyebrow_tracked(tr("CONTROLLER PAK"));
    ImGui::PushID(player);
    pak_kind_picker(m, player, ImGui::GetContentRegionAvail().x);
    if (launcher_model_tpak_enabled(m, player)) {
      gap(8.f);
      pak_body_transfer(m, t, player);
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

void cfg_card_mouse(LauncherModel *m, const LauncherTheme &t, int player) {
  if (!m) return;
  player = clamp_player(player);
  if (!m->offer_mouse || m->settings.source[player] != LAUNCHER_SOURCE_KEYBOARD) return;
  if (begin_card("cfg_mouse")) {
    eyebrow_tracked(tr("MOUSE"));
    const float medium = th_metric(t, kThGapMedium);
    auto row = [&](const char *label) {
      muted_text(t, tr(label));
      ImGui::SameLine(0.f, medium);
      ImGui::SetNextItemWidth(200.f);
    };
    row("Sensitivity");
    float sensitivity = m->settings.mouse_sensitivity;
    if (ImGui::SliderFloat("##msens", &sensitivity, 0.01f, 0.5f, "%.2f"))
      launcher_model_set_mouse_sensitivity(m, sensitivity);
    bool invert_x = m->settings.mouse_invert_x != 0, invert_y = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox(tr("Invert X"), &invert_x)) launcher_model_toggle_mouse_invert_x(m);
    if (ImGui::Checkbox(tr("Invert Y"), &invert_y)) launcher_model_toggle_mouse_invert_y(m);

    const LauncherSystemProfile *profile = m->system_profile;
    const int count = profile && profile->button_rows ? std::max(profile->button_count, 0) : 0;
    const char *const kClicks[3] = {"Left click", "Right click", "Middle click"};
    for (int b = 0; b < 3; ++b) {
      ImGui::PushID(b);
      const int bound = m->settings.mouse_bind[b];
      const char *preview =
          bound >= 0 && bound < count && profile->button_rows[bound].name ? profile->button_rows[bound].name : "None";
      row(kClicks[b]);
      if (ImGui::BeginCombo("##mbtn", tr(preview))) {
        if (ImGui::Selectable(tr("None"), bound < 0)) launcher_model_set_mouse_bind(m, b, -1);
        for (int i = 0; i < count; ++i) {
          ImGui::PushID(i);
          const char *name = profile->button_rows[i].name ? profile->button_rows[i].name : "";
          if (ImGui::Selectable(tr(name), bound == i)) launcher_model_set_mouse_bind(m, b, i);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
}

void cfg_card_motion(LauncherModel *m, const LauncherTheme &t, int player) {
  if (!m || player != 0 || !m->offer_gyro) return;
  if (begin_card("cfg_motion")) {
    eyebrow_tracked(tr("MOTION"));
    muted_text(t, tr("Gyro sensitivity"));
    ImGui::SameLine(0.f, th_metric(t, kThGapMedium));
    ImGui::SetNextItemWidth(200.f);
    float gyro = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &gyro, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, gyro);

    const LauncherPadInfo *pad = motion_pad(m);
    const bool live = pad && pad->motion_valid;
    const float sensor = live ? pad->gyro : 0.f;
    float output = std::clamp(-128.f * sensor * m->settings.gyro_sensitivity, -1536.f, 1536.f);
    if (output == 0.f) output = 0.f;  // no "-0" at rest
    ImGui::Spacing();
    if (!pad) ImGui::TextUnformatted(tr("No gyro controller detected"));
    else if (live) ImGui::TextUnformatted(pad->name);
    else ImGui::TextUnformatted(tr("Selected controller has no gyro sensor"));
    gyro_meter(t, output / 1536.f, live);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, sensor);
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThMuted));
    ImGui::TextWrapped("%s", tr("A compatible controller motion sensor is used automatically. Mouse drag remains "
                                "available as a fallback."));
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
}

void cfg_card_camera(LauncherModel *m, const LauncherTheme &t, int player) {
  if (!m || player != 0 || !camera_feature_enabled(m)) return;
  launcher_binds_refresh_camera(m);
  if (begin_card("cfg_camera")) {
    eyebrow_tracked(tr("3D CAMERA"));
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThMuted));
    ImGui::TextWrapped("%s", tr("These bindings are active while the enabled 3D-camera mod is running. Right-stick "
                                "look is the gamepad default; keyboard actions use the numpad."));
    ImGui::PopStyleColor();
    ImGui::Spacing();
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
      ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableHeadersRow();
      for (int i = 0; i < 12; ++i) {
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(tr(kCameraActions[i]));
        ImGui::TableNextColumn();
        const bool listening = m->camera_capture_active && m->camera_capture_index == i;
        if (listening) {
          ImGui::PushStyleColor(ImGuiCol_Button, th_color(t, kThAccent));
          ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThTextOnAccent));
        }
        char label[64];
        std::snprintf(label, sizeof label, "%s##key", listening ? tr("[ press a key... ]") : m->camera_labels[i]);
        if (ImGui::Button(label, ImVec2(-FLT_MIN, 0.f))) launcher_model_begin_camera_capture(m, i);
        if (listening) ImGui::PopStyleColor(2);
        ImGui::TableNextColumn();
        muted_text(t, i < 4 ? tr(kCameraPadDefaults[i]) : "-");
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
    if (m->camera_capture_active) role_text(t, kThWarning, tr(kListening));
  }
  ImGui::EndChild();
}

void cfg_card_zapper(LauncherModel *m, const LauncherTheme &t, int) {
  if (!m || !m->offer_zapper) return;
  if (begin_card("cfg_zapper")) {
    role_text(t, kThAccent, tr("ZAPPER (LIGHT GUN)"));
    ImGui::Spacing();
    muted_text(t, tr("The mouse is the Zapper: move to aim, left-click to fire."));
    gap(4.f);
    bool mouse = m->zapper_mouse_flag != 0, crosshair = m->zapper_crosshair_flag != 0;
    if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &crosshair))
      launcher_model_toggle_zapper_crosshair(m);
  }
  ImGui::EndChild();
}
