// The page router: one full-window host with the header, the body of the
// current view and the footer, then the shell dialogs.
#include "launcher/launcher_ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"

namespace {

bool s_rehome = false;
bool s_nav_always = false;

bool netplay_view(int view) { return view == 3 || view == 7 || view == 8 || view == 9; }

bool in_profile_list(const char *const *list, int count, const char *name) {
  if (!list) return false;
  for (int i = 0; (count <= 0 || i < count) && list[i]; ++i)
    if (std::strcmp(list[i], name) == 0) return true;
  return false;
}

// A dashboard panel that is listed, registered and available, or null.
const LauncherPanelRow *dashboard_panel(const LauncherModel *m, const char *name) {
  const LauncherSystemProfile *p = m ? m->system_profile : nullptr;
  if (!p || !in_profile_list(p->dashboard_panels, p->dashboard_panel_count, name)) return nullptr;
  const LauncherPanelRow *row = launcher_panel_find(name);
  return launcher_panel_available(row, m) ? row : nullptr;
}

void draw_panel(const LauncherPanelRow *row, LauncherModel *m, const LauncherTheme &t) {
  if (row && row->draw) row->draw(m, &t);
}

const char *media_noun(const LauncherModel *m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }

void header(LauncherModel *m, const LauncherTheme &t) {
  const float top = ImGui::GetCursorPosY();
  const float line = ImGui::GetTextLineHeight();
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title && *m->title ? m->title : "Unknown Game");
  ImGui::SetWindowFontScale(1.0f);
  const char *subtitle = m->console_name && *m->console_name ? m->console_name
                         : m->system_profile                 ? m->system_profile->name
                                                             : nullptr;
  if (subtitle && *subtitle) ImGui::TextColored(th_color(t, kThMuted), "%s", subtitle);
  ImGui::EndGroup();
  (void)line;

  const float right = ImGui::GetWindowContentRegionMax().x;
  const ImVec2 button(110, 34);
  const float spacing = 6;
  const int view = m->view;
  if (view == 0) {
    const char *labels[4];
    const int n = launcher_home_header_buttons(m, labels);
    float x = right - (n * button.x + (n - 1) * spacing);
    for (int i = 0; i < n; ++i) {
      ImGui::SetCursorPos(ImVec2(x + i * (button.x + spacing), top + 6));
      const char *label = labels[i];
      if (std::strcmp(label, "Mods") == 0) {
        const bool can = launcher_model_can_open_mods(m) != 0;
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(tr(label), button)) launcher_model_set_view(m, 4);
        ImGui::EndDisabled();
        if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
          ImGui::SetTooltip("%s", tr("Please select a valid game disc first."));
        continue;
      }
      if (ImGui::Button(tr(label), button)) {
        if (std::strcmp(label, "Settings") == 0) launcher_model_set_view(m, 1);
        else if (std::strcmp(label, "Assist Tools") == 0) launcher_model_set_view(m, 5);
        else launcher_model_set_view(m, 6);
      }
    }
  } else if (view == 7) {
    const char *summary = mods_room_summary(m);
    const char *text = summary && *summary ? summary : "LOBBY";
    const float w = ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPos(ImVec2(right - w, top + 6));
    ImGui::TextColored(th_color(t, kThEyebrow), "%s", text);
  } else {
    ImGui::SetCursorPos(ImVec2(right - button.x, top + 6));
    if (view == 3 || view == 8) {
      ImGui::SetCursorPos(ImVec2(right - 2 * button.x - spacing, top + 6));
      draw_netplay_player_name_button(m, t);
      ImGui::SetCursorPos(ImVec2(right - button.x, top + 6));
    }
    if (ImGui::Button(tr("< Back"), button)) launcher_model_set_view(m, launcher_back_target(view));
  }
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), top + 6 + button.y));
}

void header_rule(const LauncherTheme &t) {
  ImGui::Dummy(ImVec2(0, 8));
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImU32 left = th_u32(t, kThEyebrow, 0.90f), right = th_u32(t, kThEyebrow, 0.15f);
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), left, right, right, left);
  static const float kGrow[3] = {6, 4, 2};
  static const float kAlpha[3] = {1.0f / 60, 1.0f / 30, 1.0f / 20};
  for (int i = 0; i < 3; ++i)
    dl->AddRectFilled(ImVec2(p.x - kGrow[i], p.y - kGrow[i]), ImVec2(p.x + w / 2 + kGrow[i], p.y + 2 + kGrow[i]),
                      th_u32(t, kThEyebrow, kAlpha[i]), kGrow[i]);
  ImGui::Dummy(ImVec2(w, 2));
  ImGui::Dummy(ImVec2(0, 12));
}

void home(LauncherModel *m, const LauncherTheme &t, int width) {
  g_game_visible_h = ImGui::GetWindowHeight();
  const float gap = th_metric(t, kThGapMedium);
  const float avail = ImGui::GetContentRegionAvail().x;
  const HomeLayout layout = launcher_home_layout(m, width, avail - 400 - gap, gap);
  const LauncherPanelRow *game = layout.game ? launcher_panel_find("game") : nullptr;
  const LauncherPanelRow *controller = layout.controller ? launcher_panel_find("controller") : nullptr;
  const LauncherPanelRow *save = layout.save ? launcher_panel_find("save") : nullptr;
  const LauncherPanelRow *tpak = layout.tpak ? launcher_panel_find("tpak") : nullptr;
  const LauncherPanelRow *identity = layout.identity ? launcher_panel_find("identity") : nullptr;
  if (layout.one_column) {
    g_game_fill_h = false;
    const LauncherPanelRow *order[] = {game, controller, tpak, identity, save};
    bool first = true;
    for (const LauncherPanelRow *row : order) {
      if (!row) continue;
      if (!first) ImGui::Spacing();
      first = false;
      draw_panel(row, m, t);
    }
    if (layout.start_from) {
      ImGui::Spacing();
      draw_start_from(m, t, ImGui::GetContentRegionAvail().x, 0);
    }
    return;
  }
  auto gap_then = [&](const LauncherPanelRow *row, bool *any) {
    if (!row) return;
    if (*any) ImGui::Dummy(ImVec2(0, gap));
    *any = true;
    draw_panel(row, m, t);
  };
  if (!save) {
    g_game_fill_h = true;
    ImGui::BeginChild("dash_l", ImVec2(400, 0));
    draw_panel(game, m, t);
    ImGui::EndChild();
    if (controller) {
      ImGui::SameLine(0, gap);
      ImGui::BeginChild("dash_r", ImVec2(0, 0));
      bool any = false;
      gap_then(controller, &any);
      gap_then(tpak, &any);
      gap_then(identity, &any);
      ImGui::EndChild();
    }
    return;
  }
  g_game_fill_h = false;
  const bool tabbed = launcher_model_dashboard_tabbed(m) != 0;
  ImGui::BeginChild("dash_l", ImVec2(400, 0), ImGuiChildFlags_AutoResizeY);
  draw_panel(game, m, t);
  ImGui::EndChild();
  const float left_h = ImGui::GetItemRectSize().y;
  if (!tabbed) {
    if (!controller) return;
    ImGui::SameLine(0, gap);
    bool any = false;
    if (launcher_model_visible_player_count(m) < 3) {
      ImGui::BeginChild("dash_r", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY);
      gap_then(controller, &any);
      gap_then(tpak, &any);
      gap_then(identity, &any);
      gap_then(save, &any);
      ImGui::EndChild();
    } else {
      ImGui::BeginChild("dash_r", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y)), 0,
                        ImGuiWindowFlags_NoScrollbar);
      ImGui::BeginChild("dash_ctrl", ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - gap)));
      draw_panel(controller, m, t);
      ImGui::EndChild();
      any = true;
      gap_then(tpak, &any);
      gap_then(identity, &any);
      g_save_fill_h = true;
      gap_then(save, &any);
      g_save_fill_h = false;
      ImGui::EndChild();
    }
    return;
  }
  ImGui::SameLine(0, gap);
  const float right_w = std::min(608.0f, ImGui::GetContentRegionAvail().x);
  ImGui::BeginChild("dash_r", ImVec2(right_w, 0), ImGuiChildFlags_AutoResizeY);
  bool any = false;
  if (!m->hide_controller_panel) gap_then(controller, &any);
  gap_then(tpak, &any);
  gap_then(identity, &any);
  gap_then(save, &any);
  if (layout.start_from && !layout.start_from_third_column) {
    if (any) ImGui::Dummy(ImVec2(0, gap));
    draw_start_from(m, t, right_w, 0);
  }
  ImGui::EndChild();
  const float right_h = ImGui::GetItemRectSize().y;
  if (layout.start_from && layout.start_from_third_column) {
    ImGui::SameLine(0, gap);
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::BeginChild("start_from_col", ImVec2(w, 0), ImGuiChildFlags_AutoResizeY);
    draw_start_from(m, t, w, std::max(left_h, right_h));
    ImGui::EndChild();
  }
}

void body(LauncherModel *m, const LauncherTheme &t, int width) {
  switch (m->view) {
    case 0: home(m, t, width); break;
    case 1: draw_settings(m, t); break;
    case 2: {
      const LauncherSystemProfile *p = m->system_profile;
      if (p && in_profile_list(p->controller_panels, p->controller_panel_count, "controller_config")) {
        const LauncherPanelRow *row = launcher_panel_find("controller_config");
        if (launcher_panel_available(row, m)) draw_panel(row, m, t);
      }
      break;
    }
    case 3: draw_netplay_browser(m, t); break;
    case 4: draw_mods_page(m, t); break;
    case 5: draw_assist_tools(m, t); break;
    case 6: draw_credits(m, t); break;
    case 7: draw_lobby(m, t); break;
    case 8: draw_netplay_landing(m, t); break;
    case 9: draw_netplay_sign_in(m, t); break;
    default: break;
  }
}

constexpr const char *kRecordReplayTip =
    "Record this session from power-on until you quit, or stop\nwith the replay hotkey (F12 by default). Files go "
    "to\nsaves/replays in the\ngame folder. Only for this launch: it is not remembered.\n\nRecorded: Player 1's pad, "
    "the memory cards at boot and the\nsettings that change game timing.\nNot recorded: Player 2 (port 2 gets no "
    "input while\nrecording).\nNeeds a pad or the keyboard in port 1: with a mouse, neGcon\nor GunCon in either port, "
    "nothing is recorded.\n\nThe replay plays on this build for Windows, Linux and\nmacOS, with the same disc file and "
    "BIOS. A later build may\nnot stay in sync with it: record again on that build.\n\nWhile it records, save states "
    "and rewind are off, and\noverlays run interpreted, so some games run slower.";

void footer(LauncherModel *m, const LauncherTheme &t) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImU32 left = th_u32(t, kThBorder, 0.20f), right = th_u32(t, kThEyebrow, 0.70f);
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 1.5f), left, right, right, left);
  const float top = ImGui::GetCursorPosY();
  const float row = top + 23.75f;
  const float x0 = ImGui::GetCursorPosX();
  const float right_edge = x0 + w;
  const int view = m->view;

  if (view == 1 && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorPos(ImVec2(x0, row + 6));
    if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  } else if (view == 0) {
    const float box_h = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(x0, row + (46 - box_h) / 2));
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
    if (m->offer_record_replay) {
      ImGui::SameLine(0, 18);
      bool record = m->settings.record_replay != 0;
      if (ImGui::Checkbox(tr("Record replay"), &record)) launcher_model_toggle_record_replay(m);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", tr(kRecordReplayTip));
    }
  }
  if (view == 3) draw_netplay_browser_actions(m, t);
  if (view == 7) {
    draw_netplay_room_footer(m, t);
    ImGui::SetCursorPosY(row + 46);
    return;
  }

  // Rehome: Start, B/Circle or Backspace gives the next button the focus.
  const ImGuiIO &io = ImGui::GetIO();
  const bool backspace = ImGui::IsKeyPressed(ImGuiKey_Backspace, false);
  const bool free = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                    !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  s_rehome = free && (ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) ||
                      ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) || backspace);
  ImGuiContext &g = *GImGui;
  const bool nav_cursor_before = !g.NavDisableHighlight;
  // The focus goes to the button just drawn, without activating it.
  bool rehome_pending = s_rehome;
  auto rehome_here = [&] {
    if (!rehome_pending) return;
    rehome_pending = false;
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
  };

  const float play_x = right_edge - 210;
  const bool secondary_quit = m->in_game;
  const bool secondary_netplay = !m->in_game && m->netplay_offered && view >= 0 && view <= 2;
  if (secondary_quit || secondary_netplay) {
    ImGui::SetCursorPos(ImVec2(play_x - 12 - 170, row));
    if (ImGui::Button(tr(secondary_quit ? "QUIT GAME" : "NETPLAY"), ImVec2(170, 46))) {
      if (secondary_quit) m->pending_action = 2;
      else launcher_model_set_view(m, 8);
    }
    rehome_here();
  }
  if (view != 8) {
    ImGui::SetCursorPos(ImVec2(play_x, row));
    const bool enabled = launcher_play_enabled(m);
    const ImGuiID play_id = ImGui::GetID("##play");
    const bool focused_before = g.NavId == play_id;
    const bool clicked = neon_cta("##play", tr(launcher_play_label(m)), ImVec2(210, 46), enabled, true);
    if (ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
    rehome_here();
    // While "Launching..." shows, PLAY is disabled for no fault of the
    // player: no gate tooltip and no wizard.
    if (!enabled && !launcher_model_launch_announced(m)) {
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        char tip[640];
        const int rule = launcher_play_disabled_reason(m, tip, sizeof tip);
        if (rule == 7) {
          ImGui::BeginTooltip();
          ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
          ImGui::TextUnformatted(tip);
          ImGui::PopTextWrapPos();
          ImGui::EndTooltip();
        } else {
          ImGui::SetTooltip("%s", tip);
        }
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && m->offer_setup_flow) m->setup_open = 1;
      }
    } else if (clicked) {
      if (launcher_model_bios_blocks_play(m)) launcher_model_bios_play_prompt(m);
      else if (m->in_game) launch_play_now(m);
      else launcher_model_launch_request(m);
    }
    const bool enter = ImGui::IsKeyPressed(ImGuiKey_Enter, false), space = ImGui::IsKeyPressed(ImGuiKey_Space, false);
    if (settings_trace_on() && (s_rehome || enter || space)) {
      const char *size = m->size_text[0] ? m->size_text : "<empty>";
      std::fprintf(stderr,
                   "[qtrk482-trace] play backspace=%d enter=%d space=%d rehome=%d focused_before=%d "
                   "nav_cursor_before=%d item=%u focused=%d clicked=%d enabled=%d can_launch=%d bios_block=%d "
                   "rom_present=%d rom_size=%s verify=%d has_bios=%d bios_ok=%d bios_regen=%d preparing=%d "
                   "launch_pending=%d setup_open=%d nav_cursor=%d nav_always=%d nav_window=%d "
                   "nav_window_flags=%llu no_nav_inputs=%d windowing=%d active=%u nav=%u activate=%u "
                   "activate_down=%u activate_pressed=%u activate_flags=%u enter_owner=%u enter_noowner_down=%d "
                   "enter_noowner_pressed=%d\n",
                   backspace, enter, space, s_rehome, focused_before, nav_cursor_before, play_id,
                   ImGui::IsItemFocused(), clicked, enabled, launcher_model_can_launch(m),
                   launcher_model_bios_blocks_play(m), m->rom_present, size, m->disc_check.verdict, m->offer_bios,
                   m->bios_ok, m->regen_requested, m->job_running, m->launch_state, m->setup_open,
                   !g.NavDisableHighlight, s_nav_always,
                   g.NavWindow != nullptr, g.NavWindow ? (unsigned long long)g.NavWindow->Flags : 0ULL,
                   (g.IO.ConfigFlags & ImGuiConfigFlags_NavNoCaptureKeyboard) ? 1 : 0, g.NavWindowingTarget != nullptr,
                   g.ActiveId, g.NavId, g.NavActivateId, g.NavActivateDownId, g.NavActivatePressedId,
                   (unsigned)g.NavActivateFlags, ImGui::GetKeyOwner(ImGuiKey_Enter),
                   ImGui::IsKeyDown(ImGuiKey_Enter, ImGuiKeyOwner_None),
                   ImGui::IsKeyPressed(ImGuiKey_Enter, ImGuiKeyOwner_None, ImGuiInputFlags_None));
    }
  }
  ImGui::SetCursorPosY(row + 46);
}

}  // namespace

int launcher_back_target(int view) { return view == 3 || view == 9 ? 8 : 0; }

int launcher_home_header_buttons(const LauncherModel *m, const char *out[4]) {
  int n = 0;
  out[n++] = "Settings";
  if (m && m->mod_provider) out[n++] = "Mods";
  if (m && m->assist_mode) out[n++] = "Assist Tools";
  if (m && m->credits_text && *m->credits_text) out[n++] = "Credits";
  return n;
}

HomeLayout launcher_home_layout(const LauncherModel *m, int window_width, float right_width, float gap) {
  HomeLayout l;
  l.one_column = window_width < 820;
  l.game = dashboard_panel(m, "game") != nullptr;
  l.controller = dashboard_panel(m, "controller") != nullptr;
  l.save = dashboard_panel(m, "save") != nullptr;
  l.tpak = dashboard_panel(m, "tpak") != nullptr;
  l.identity = dashboard_panel(m, "identity") != nullptr;
  l.start_from = launcher_model_start_from_available(m) != 0;
  l.start_from_third_column =
      l.start_from && !l.one_column && l.save && launcher_model_dashboard_tabbed(m) && right_width >= 608 + gap + 300;
  return l;
}

const char *launcher_play_label(const LauncherModel *m) {
  if (launcher_model_launch_announced(m)) return "Launching...";
  return m && m->in_game ? "RESUME" : "PLAY";
}

bool launcher_play_enabled(const LauncherModel *m) {
  return (launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m)) && !launcher_model_launch_announced(m);
}

int launcher_play_disabled_reason(const LauncherModel *m, char *out, size_t size) {
  if (!m || !out || size == 0) return 0;
  const char *noun = media_noun(m);
  const bool needs_bios = launcher_model_bios_applies(m) != 0;
  if (m->bios_label && *m->bios_label && launcher_model_bios_missing(m)) {
    std::snprintf(out, size, tr("Select the %s first"), m->bios_label);
    return 1;
  }
  if (needs_bios && !m->bios_ok && launcher_model_bundled_bios_offered(m)) {
    std::snprintf(out, size, "%s", tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
    return 2;
  }
  if (needs_bios && !m->bios_ok) {
    std::snprintf(out, size, "%s", tr("Select a valid BIOS first."));
    return 3;
  }
  if (!m->rom_present || std::strcmp(m->size_text, "--") == 0) {
    std::snprintf(out, size, tr("Select a valid %s first"), noun);
    return 4;
  }
  if (m->system_profile && m->system_profile->verifies_media &&
      (m->disc_check.verdict == 0 || m->disc_check.verdict == 3)) {
    std::snprintf(out, size, tr("Select a verified %s first"), noun);
    return 5;
  }
  if (m->job_running) {
    std::snprintf(out, size, "%s", tr("Wait for the current setup job to finish"));
    return 6;
  }
  if (m->rom_message[0]) {
    char headline[64] = {};
    launcher_model_rom_headline(m, headline, sizeof headline);
    std::snprintf(out, size, "%s\n%s", headline, m->rom_message);
    return 7;
  }
  std::snprintf(out, size, tr("Select a valid %s first"), noun);
  return 8;
}

void launcher_room_gate(LauncherModel *m) {
  if (!m || !m->netplay_offered) return;
  const TarvicLauncherCNetplayCallbacks *np = m->netplay;
  const bool in_room = (np && np->in_lobby) ? np->in_lobby(np->context) != 0 : m->lobby_room_flag != 0;
  if (in_room) {
    if (m->view != 7) {
      launcher_model_set_view(m, 7);
      netplay_room_settings_unsynced(m);
    }
  } else if (m->view == 7) {
    m->lobby_room_flag = 0;
    netplay_room_dialogs_close(m);
    netplay_room_settings_unsynced(m);
    launcher_model_set_view(m, 3);
  }
}

bool launcher_rehome_fired() { return s_rehome; }
void launcher_set_nav_always(bool on) { s_nav_always = on; }

void draw_ui(LauncherModel *m, const LauncherTheme &t, int width) {
  if (!m) return;
  s_rehome = false;
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor();
  if (s_nav_always) GImGui->NavDisableHighlight = false;
  launcher_room_gate(m);
  header(m, t);
  header_rule(t);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92);
  ImGui::BeginChild("body", ImVec2(0, body_h), 0, 0);
  ImGui::PopStyleColor();
  const ImVec2 body_min = ImGui::GetWindowPos();
  body(m, t, width);
  if (g_disc_note_reveal) {
    g_disc_note_reveal = false;
    const float shift =
        launcher_model_scroll_into_view(g_disc_note_top, g_disc_note_bottom, body_min.y, body_min.y + body_h, 10);
    if (shift != 0) ImGui::SetScrollY(ImGui::GetScrollY() + shift);
  }
  ImGui::EndChild();
  footer(m, t);
  ImGui::End();
  draw_shell_dialogs(m, t);
}
