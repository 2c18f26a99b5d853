// The home view's game panel: the picture, the disc verdict and checklist,
// the browse buttons, the disc of a set, the BIOS requirement, the cover
// fetch and the desktop icon of the disc-based profile.
#include "launcher/launcher_game_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_artwork.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_util.h"

namespace {

const ImVec4 kRed(0.945f, 0.322f, 0.322f, 1.0f);

bool tabbed(const LauncherModel *m) { return m && m->system_profile && m->system_profile->dashboard_tabbed; }

void wrapped_colour(const ImVec4 &colour, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The patterns a browse press asks for: the title's own, else the
// profile's, else none.
void browse_patterns(const LauncherModel *m, const char *const **patterns, int *count, const char **description) {
  *patterns = nullptr;
  *count = 0;
  *description = nullptr;
  if (m->media_patterns && m->media_pattern_count > 0) {
    *patterns = m->media_patterns;
    *count = m->media_pattern_count;
    *description = m->media_filter_label;
  } else if (m->system_profile && m->system_profile->media_patterns && m->system_profile->media_pattern_count > 0) {
    *patterns = m->system_profile->media_patterns;
    *count = m->system_profile->media_pattern_count;
    *description = m->system_profile->media_filter_label;
  }
}

// The selected disc's number when the game is a set, else 0.
int numbered_disc(const LauncherModel *m) {
  if (launcher_model_disc_count(m) < 2) return 0;
  const int n = launcher_model_disc_number(m, launcher_model_disc_selected(m));
  return n >= 1 ? n : 0;
}

void draw_browse(LauncherModel *m, float avail) {
  const int disc = numbered_disc(m);
  char label[48];
  if (disc) std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), noun(m), disc);
  else std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), noun(m));
  const char *const *patterns = nullptr;
  int count = 0;
  const char *description = nullptr;
  browse_patterns(m, &patterns, &count, &description);
  if (ImGui::Button(label, ImVec2(avail, 34))) {
    char title[96];
    if (disc) std::snprintf(title, sizeof title, "Select %s %d", noun(m), disc);
    else std::snprintf(title, sizeof title, "Select %s", noun(m));
    request_rom_picker(m, title, patterns, count, description, false);
  }
  if (!g_native_picker_failed && launcher_native_file_picker_available()) return;
  ImGui::TextColored(th_color(*g_th, kThMuted), "%s",
                     g_native_picker_failed ? "The desktop file picker could not run."
                                            : "No desktop file picker (zenity/kdialog) found.");
  char builtin[64];
  std::snprintf(builtin, sizeof builtin, "%s %s%s", tr("Browse For"), noun(m), " (built-in)");
  if (ImGui::Button(builtin, ImVec2(avail, 28))) {
    char title[96];
    std::snprintf(title, sizeof title, "Select %s", noun(m));
    PickRequest r = rom_pick_request(m, title, patterns, count, description, false);
    r.callback = [m](const char *path) {
      if (path) launcher_model_set_rom(m, path);
    };
    open_builtin_picker(m, std::move(r));
  }
}

}  // namespace

void state_mark(bool ok, const LauncherTheme &theme, const ImVec4 *cross) {
  const float s = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  auto at = [&](float x, float y) { return ImVec2(p.x + x * s, p.y + y * s); };
  if (ok) {
    const ImU32 c = th_u32(theme, kThSuccess);
    dl->AddLine(at(0.16f, 0.5f), at(0.40f, 0.76f), c, 2);
    dl->AddLine(at(0.40f, 0.76f), at(0.84f, 0.24f), c, 2);
  } else {
    const ImU32 c = cross ? ImGui::ColorConvertFloat4ToU32(*cross) : th_u32(theme, kThWarning);
    dl->AddLine(at(0.22f, 0.26f), at(0.78f, 0.74f), c, 2);
    dl->AddLine(at(0.78f, 0.26f), at(0.22f, 0.74f), c, 2);
  }
  ImGui::Dummy(ImVec2(s, s));
}

void draw_disc_selector(LauncherModel *m, const LauncherTheme &t, float width, bool inline_box) {
  if (!m || m->disc_selection_locked || launcher_model_disc_count(m) < 2) return;
  const int selected = launcher_model_disc_selected(m);
  auto combo = [&](float w) {
    ImGui::SetNextItemWidth(w);
    const std::string shown = launcher_model_disc_label(m, selected);
    if (ImGui::BeginCombo("##disc_selection", shown.c_str())) {
      for (int i = 0; i < launcher_model_disc_count(m); ++i) {
        const std::string label = launcher_model_disc_label(m, i);
        const bool is_selected = i == selected;
        if (ImGui::Selectable((label + "##disc" + std::to_string(i)).c_str(), is_selected))
          launcher_model_select_disc(m, i);
        if (is_selected) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
  };
  if (!inline_box) {
    ImGui::TextColored(th_color(t, kThMuted), "%s", tr("Disc Selection"));
    ImGui::Dummy(ImVec2(0, 4));
    combo(width);
    ImGui::Dummy(ImVec2(0, 10));
    return;
  }
  ImGui::Dummy(ImVec2(0, 10));
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float box_h = ImGui::GetFrameHeight() + 16;
  const ImVec2 p1(p0.x + width, p0.y + box_h);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float r = ImGui::GetStyle().ChildRounding;
  dl->AddRectFilled(p0, p1, th_u32(t, kThStrongPanel), r);
  dl->AddRect(p0, p1, th_u32(t, kThBorder), r, 0, 1);
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(start.x + 12, start.y + 8));
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(th_color(t, kThMuted), "%s", tr("Disc to boot"));
  ImGui::SameLine(0, 12);
  combo(std::max(1.0f, start.x + width - 12 - ImGui::GetCursorPosX()));
  ImGui::SetCursorPos(ImVec2(start.x, start.y + box_h));
  ImGui::Dummy(ImVec2(0, 0));
}

VerdictLook verdict_look(const LauncherModel *m) {
  if (!m || !m->rom_present) return {"No disc selected", 0, 0};
  switch (m->disc_check.verdict) {
    case 1: return {"Disc verified", 1, 1};
    case 2: return {"Disc verified (warnings)", 2, 2};
    case 3: return {"Disc verification failed", 3, 3};
    default: return {"Disc not recognized", 0, 0};
  }
}

bool tracks_complete(const LauncherModel *m) {
  return m && m->disc_check.track_count > 0 && (m->disc_check.verdict == 1 || m->disc_check.verdict == 2);
}

void draw_verdict_block(LauncherModel *m, const LauncherTheme &t, float width, bool stacked_selector, bool reveal) {
  if (!m) return;
  const VerdictLook look = verdict_look(m);
  const ImVec4 colour = look.colour == 1   ? th_color(t, kThSuccess)
                        : look.colour == 2 ? th_color(t, kThWarning)
                        : look.colour == 3 ? kRed
                                           : th_color(t, kThMuted);
  const LauncherTexture *pics[4] = {&g_verdict_none, &g_verdict_ok, &g_verdict_warn, &g_verdict_bad};
  const LauncherTexture &pic = *pics[look.picture];
  const char *headline = tr(look.headline);
  const float line = ImGui::GetTextLineHeight();
  const float pic_h = 1.35f * line;
  const bool has_pic = pic.id != 0 && pic.width > 0 && pic.height > 0;
  const float pic_w = has_pic ? pic_h * pic.width / pic.height : line;
  const float mark_h = has_pic ? pic_h : line;
  const float text_w = ImGui::CalcTextSize(headline).x;
  const float total = pic_w + 6 + text_w;
  const float x0 = ImGui::GetCursorPosX() + std::max(0.0f, (width - total) / 2);
  const float y0 = ImGui::GetCursorPosY();
  ImGui::SetCursorPos(ImVec2(x0, y0));
  if (has_pic) ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(pic.id)), ImVec2(pic_w, pic_h));
  else if (m->rom_present) state_mark(m->disc_check.verdict == 1, t, nullptr);
  else ImGui::Dummy(ImVec2(line, line));
  ImGui::SameLine(0, 6);
  ImGui::SetCursorPosY(y0 + std::max(0.0f, (mark_h - line) / 2));
  ImGui::TextColored(colour, "%s", headline);
  ImGui::Dummy(ImVec2(0, 8));

  if (stacked_selector) draw_disc_selector(m, t, width, false);

  const bool chosen = m->rom_present != 0;
  const LauncherDiscCheck &d = m->disc_check;
  const ImVec4 muted = th_color(t, kThMuted);
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_None, ImVec2(width, 0))) {
    const float key_w = std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18);
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, key_w);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, 28);
    auto row = [&](const char *key, const char *value, int mark, const ImVec4 *cross, bool wrap) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextColored(muted, "%s", tr(key));
      ImGui::TableSetColumnIndex(1);
      if (wrap) ImGui::TextWrapped("%s", value);
      else ImGui::TextUnformatted(value);
      ImGui::TableSetColumnIndex(2);
      if (mark >= 0) state_mark(mark == 1, t, cross);
    };
    const bool refused_serial = launcher_model_disc_serial_refused(m) != 0;
    row("Serial", chosen && d.serial[0] ? d.serial : "—", chosen ? (launcher_model_disc_serial_ok(m) ? 1 : 0) : -1,
        refused_serial ? &kRed : nullptr, false);
    row("Region", chosen && d.region[0] ? d.region : "—", chosen ? (d.region[0] ? 1 : 0) : -1, nullptr, false);
    row("ISO header", chosen ? (d.identified ? "OK" : "Mismatch") : "—", chosen ? (d.identified ? 1 : 0) : -1, nullptr,
        false);
    if (launcher_model_disc_refused_by_setup(m))
      row("Disc image", tr("Not the image this kit was made from"), 0, &kRed, true);
    if (chosen && m->system_profile && m->system_profile->verifies_media && d.track_count > 0) {
      const std::string count = std::to_string(d.track_count);
      row("Tracks", count.c_str(), tracks_complete(m) ? 1 : 0, nullptr, false);
    }
    ImGui::EndTable();
  }

  char note[256];
  int error = 0;
  launcher_model_disc_note(m, note, sizeof note, &error);
  if (note[0]) {
    ImGui::Dummy(ImVec2(0, 4));
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(error ? kRed : th_color(t, kThWarning), "%s", note);
    ImGui::PopTextWrapPos();
    const float bottom = ImGui::GetItemRectMax().y;
    if (reveal && launcher_model_disc_note_reveal(m)) {
      g_disc_note_reveal = true;
      g_disc_note_top = top;
      g_disc_note_bottom = bottom;
    }
  } else if (reveal) {
    launcher_model_disc_note_reveal(m);
  }
}

float game_panel_picture_height(const LauncherModel *m, float visible_h, float window_padding_y, float item_spacing_y,
                                float warning_h) {
  const bool disc = is_psx(m);
  float room = disc ? 372 : 198;
  if (launcher_model_disc_count(m) >= 2) room += disc && tabbed(m) ? 92 : 62;
  if (m->sram_offered) room += 96;
  if (m->password_save_path && *m->password_save_path) room += 96;
  if (m->bios_label && *m->bios_label && launcher_model_bios_missing(m)) room += 110;
  if (m->offer_msu1 && m->msu1_patch_pending) room += 198;
  if (g_native_picker_failed || !launcher_native_file_picker_available()) room += 84;
  if (warning_h > 0) room += warning_h + item_spacing_y;
  const float h = std::min(368.0f, visible_h - 2 * window_padding_y - room);
  return h < 96 ? 0 : h;
}

void draw_game_panel(LauncherModel *m, const LauncherTheme &t, bool fill) {
  if (!m) return;
  const ImGuiChildFlags flags = ImGuiChildFlags_Border | (fill ? 0 : ImGuiChildFlags_AutoResizeY);
  if (!ImGui::BeginChild("game", ImVec2(0, 0), flags)) {
    ImGui::EndChild();
    return;
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const bool disc = is_psx(m);
  const bool corners = disc && tabbed(m);
  const ImGuiStyle &style = ImGui::GetStyle();
  const float pic_h = game_panel_picture_height(m, g_game_visible_h, style.WindowPadding.y, style.ItemSpacing.y, 0);
  if (pic_h > 0) {
    if (disc) {
      draw_artwork_gallery(m, pic_h, avail);
      // The status line sits over the picture's bottom edge: the corner
      // comes before the gap moves the last item.
      if (corners) draw_cover_corner(m, t, origin, avail);
    } else {
      hero_boxart_centered(g_boxart, pic_h, avail);
    }
    ImGui::Dummy(ImVec2(0, 10));
  } else if (corners) {
    draw_cover_corner(m, t, origin, avail);
  }

  if (disc) {
    draw_verdict_block(m, t, avail, !tabbed(m), true);
  } else {
    char headline[64] = {};
    launcher_model_rom_headline(m, headline, sizeof headline);
    const bool ok = launcher_model_rom_verified(m) != 0;
    const float w = ImGui::GetTextLineHeight() + 6 + ImGui::CalcTextSize(headline).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) / 2));
    state_mark(ok, t, nullptr);
    ImGui::SameLine(0, 6);
    ImGui::TextColored(th_color(t, ok ? kThSuccess : kThWarning), "%s", headline);
    if (m->rom_message[0]) {
      ImGui::Dummy(ImVec2(0, 4));
      wrapped_colour(th_color(t, kThMuted), m->rom_message);
      if (ImGui::SmallButton(tr("Copy details"))) {
        std::vector<char> report(2048, '\0');
        launcher_model_rom_report(m, report.data(), report.size());
        ImGui::SetClipboardText(report.data());
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Copy this file's checksums and the required ROM"));
    }
  }

  ImGui::Dummy(ImVec2(0, 10));
  if (ImGui::BeginTable("meta", 2)) {
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    if (!disc && m->region_label && *m->region_label) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextColored(th_color(t, kThMuted), "%s", tr("Region"));
      ImGui::TableSetColumnIndex(1);
      ImGui::TextUnformatted(m->region_label);
    }
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(th_color(t, kThMuted), "%s", tr("File"));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(m->rom_present ? m->file_name : "(none)");
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 12));

  if (m->disc_selection_locked) {
    ImGui::BeginDisabled();
    ImGui::TextWrapped("%s", tr("This disc was chosen before the game started. To change it, quit and start again."));
    ImGui::EndDisabled();
  } else {
    draw_browse(m, avail);
    if (corners) draw_disc_selector(m, t, avail, true);
  }

  if (m->bios_label && *m->bios_label && launcher_model_bios_missing(m)) {
    ImGui::Dummy(ImVec2(0, 10));
    char need[256];
    std::snprintf(need, sizeof need, "%s %s", m->bios_label, tr("required"));
    wrapped_colour(th_color(t, kThWarning), need);
    if (m->bios_message[0]) wrapped_colour(th_color(t, kThMuted), m->bios_message);
    wrapped_colour(th_color(t, kThMuted), tr("Select it in Settings > System."));
  }
  ImGui::EndChild();
}
