// The Transfer Pak widgets of consoles whose controllers take a pak: the pak
// combo of a port, a plugged pak's cartridge and battery-save controls, one
// port's card, and the dashboard's "tpak" panel with the plugged ports'
// cards in columns. On PS1 the pak port count is 0 and nothing here shows.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/display_settings.h"
#include "launcher/launcher.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_util.h"

static_assert(sizeof(LauncherPakInfo) == LAUNCHER_PAK_INFO_SIZE, "the cartridge description fills pak_info");

namespace {

bool picture_ok(const LauncherTexture &p) { return p.id != 0 && p.width > 0 && p.height > 0; }

// The picture fitted into w x h at the cursor, or the same space when missing.
void fitted_picture(const LauncherTexture &p, float w, float h) {
  if (!picture_ok(p)) {
    ImGui::Dummy(ImVec2(w, h));
    return;
  }
  const float scale = std::min(w / static_cast<float>(p.width), h / static_cast<float>(p.height));
  ImGui::Image((ImTextureID)(uintptr_t)p.id, ImVec2(p.width * scale, p.height * scale));
}

// A text of at most `cap` bytes, cut on a character boundary.
std::string capped(std::string text, size_t cap) {
  if (text.size() <= cap) return text;
  size_t cut = cap;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string fit_left(const char *text, float width, size_t cap) {
  return capped(settings_shorten_left(text, width), cap);
}

// The part after the last '/' or '\'.
const char *file_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  const char *back = std::strrchr(path, '\\');
  const char *last = std::max(slash, back);
  return last ? last + 1 : path;
}

// A text field of the host's record, bounded by its array.
template <size_t N>
std::string record_field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

}  // namespace

void pak_kind_picker(LauncherModel *m, int port, float width) {
  if (!m) return;
  const bool plugged = launcher_model_tpak_enabled(m, port) != 0;
  const char *none = tr("None"), *pak = tr("Transfer Pak");
  ImGui::PushID("pak");
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", plugged ? pak : none)) {
    if (ImGui::Selectable(none, !plugged) && plugged) launcher_model_toggle_tpak(m, port);
    if (ImGui::Selectable(pak, plugged) && !plugged) launcher_model_toggle_tpak(m, port);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

void pak_body_transfer(LauncherModel *m, const LauncherTheme &t, int port) {
  if (!m || port < 0 || port >= 4) return;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float x0 = origin.x, y0 = origin.y;
  const float line_h = ImGui::GetTextLineHeight();
  const float avail = ImGui::GetContentRegionAvail().x;
  fitted_picture(g_tpak, 88.0f, 112.0f);

  const char *rom = m->settings.tpak_rom[port];
  const bool has_cart = rom[0] != '\0';
  LauncherPakInfo info{};
  const bool valid = has_cart && m->pak_info_valid[port];
  if (valid) std::memcpy(&info, m->pak_info[port], sizeof info);
  const int kind = valid && info.picture_kind >= 1 && info.picture_kind <= 4 ? info.picture_kind : 0;
  const float x = x0 + 88.0f + 12.0f;
  ImGui::SetCursorScreenPos(ImVec2(x, y0));
  fitted_picture(g_cart[kind], 28.0f, 28.0f);

  const float W = std::min(avail, 420.0f);
  const float B = std::max(80.0f, W - 100.0f);
  const float T = B - 32.0f;

  std::string title, detail;
  if (!has_cart) {
    title = tr("Empty");
    detail = tr("No cartridge");
  } else {
    const std::string named = record_field(info.title);
    title = valid && !named.empty() ? named : file_name(rom);
    const std::string summary = record_field(info.save_summary), id = record_field(info.cart_id);
    if (!valid || summary.empty())
      detail = tr("No save data");
    else
      detail = id.empty() ? summary : summary + "  \xC2\xB7  ID " + id;
  }
  ImGui::SetCursorScreenPos(ImVec2(x + 32.0f, y0 + 2.0f));
  ImGui::TextColored(th_color(t, has_cart ? kThText : kThMuted), "%s", fit_left(title.c_str(), T, 127).c_str());
  ImGui::SetCursorScreenPos(ImVec2(x + 32.0f, y0 + 2.0f + line_h + 4.0f));
  ImGui::TextColored(th_color(t, kThMuted), "%s", fit_left(detail.c_str(), T, 127).c_str());

  ImGui::SetCursorScreenPos(ImVec2(x, y0 + 48.0f));
  if (ImGui::Button(tr(has_cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(B, 28.0f)))
    ui_pick_file(m, tr("Select Game Boy cartridge"), {"*.gb", "*.gbc"}, tr("Game Boy cartridge (.gb .gbc)"),
                 [m, port](const char *path) {
                   if (path && *path) launcher_model_set_tpak_rom(m, port, path);
                 });
  if (!has_cart) {
    ImGui::SetCursorScreenPos(ImVec2(x0, y0 + 122.0f));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(x, y0 + 80.0f));
  if (ImGui::Button(tr("Remove"), ImVec2(B, 26.0f))) {
    launcher_model_clear_tpak(m, port);
    // The pak stays in the port, now without a cartridge.
    if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
  }

  ImGui::SetCursorScreenPos(ImVec2(x0, y0 + 122.0f));
  ImGui::TextColored(th_color(t, kThMuted), "%s", tr("Battery save"));
  const char *save = m->settings.tpak_save[port];
  const std::string shown = fit_left(save[0] ? file_name(save) : tr("Default (runtime chooses)"), W, 159);
  ImGui::TextUnformatted(shown.c_str());
  const float small = th_metric(t, kThGapSmall);
  const float half = (W - small) / 2.0f;
  if (ImGui::Button(tr("Browse save..."), ImVec2(half, 26.0f)))
    ui_pick_file(m, tr("Select battery save"), {"*.srm"}, tr("Game Boy battery save (.srm)"),
                 [m, port](const char *path) {
                   if (path && *path) launcher_model_set_tpak_save(m, port, path);
                 });
  ImGui::SameLine(0.0f, small);
  if (ImGui::Button(tr("Use default"), ImVec2(half, 26.0f))) launcher_model_set_tpak_save(m, port, "");
}

void draw_pak_card(LauncherModel *m, const LauncherTheme &t, int port, float width) {
  if (!m) return;
  ImGui::PushID(port);
  char id[16];
  std::snprintf(id, sizeof id, "pk%d", port);
  ImGui::BeginChild(id, ImVec2(width, 0.0f), ImGuiChildFlags_AutoResizeY, ImGuiWindowFlags_NoBackground);
  std::snprintf(id, sizeof id, "pak%d", port);
  ImGui::BeginChild(id, ImVec2(width, 0.0f), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
  const bool plugged = launcher_model_tpak_enabled(m, port) != 0;
  char heading[64];
  std::snprintf(heading, sizeof heading, "%s %d - %s", tr("PLAYER"), port + 1,
                tr(plugged ? "Transfer Pak" : "None"));
  for (char *c = heading; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  eyebrow_tracked(heading);
  if (plugged) pak_body_transfer(m, t, port);
  ImGui::EndChild();
  ImGui::EndChild();
  ImGui::PopID();
}

int avail_tpak(const LauncherModel *m) {
  if (!m || !m->hide_controller_panel) return 0;
  const int ports = std::min(launcher_model_pak_ports(m), 4);
  for (int p = 0; p < ports; ++p)
    if (launcher_model_tpak_enabled(m, p)) return 1;
  return 0;
}

void panel_tpak_draw(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  const LauncherTheme &t = *theme;
  int plugged[4], n = 0;
  const int ports = std::min(launcher_model_pak_ports(m), 4);
  for (int p = 0; p < ports; ++p)
    if (launcher_model_tpak_enabled(m, p)) plugged[n++] = p;
  if (n == 0) return;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float gap = th_metric(t, kThGapMedium);
  const int columns = std::clamp(static_cast<int>(std::floor((avail + gap) / (300.0f + gap))), 1, n);
  float card_w = (avail - (columns - 1) * gap) / columns;
  if (card_w < 1.0f) card_w = avail;
  for (int i = 0; i < n; ++i) {
    if (i % columns == 0) {
      if (i > 0) ImGui::Dummy(ImVec2(0.0f, gap));
    } else {
      ImGui::SameLine(0.0f, gap);
    }
    draw_pak_card(m, t, plugged[i], card_w);
  }
}
