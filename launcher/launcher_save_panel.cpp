// The home view's memory-card panel: two card tabs with their used blocks,
// and for the current card its picture, the inserted switch, the name, the
// strip of fifteen blocks, and Browse / New (a blank card through the
// launcher model's new-card operation).
#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "launcher/launcher.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_save_panel.h"
#include "launcher/launcher_util.h"

namespace {

int used_count(const LauncherModel *m, int slot) {
  return std::popcount(static_cast<unsigned>(launcher_model_memcard_blocks_used(m, slot) & 0x7FFF));
}

bool inserted(const LauncherModel *m, int slot) { return m->settings.memcard_enabled[slot] != 0; }

bool memcard_picture_ok() { return g_memcard.width > 0 && g_memcard.height > 0; }

// The picture (or the same space) at the cursor, `height` high; its width.
float card_picture(float height, float empty_width) {
  const float w = memcard_picture_ok() ? g_memcard.width * height / g_memcard.height : empty_width;
  if (memcard_picture_ok() && g_memcard.id)
    ImGui::Image((ImTextureID)(uintptr_t)g_memcard.id, ImVec2(w, height));
  else
    ImGui::Dummy(ImVec2(w, height));
  return w;
}

void enabled_box(LauncherModel *m, int slot) {
  bool on = inserted(m, slot);
  if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
}

void card_name_text(const LauncherModel *m, const LauncherTheme &t, int slot) {
  char name[40];
  memcard_display_name(m->settings.memcard_path[slot], slot, name, sizeof name);
  ImGui::TextColored(th_color(t, inserted(m, slot) ? kThAccent : kThMuted), "%s", name);
}

void used_text(const LauncherModel *m, const LauncherTheme &t, int slot) {
  ImGui::TextColored(th_color(t, kThMuted), "%d / 15", used_count(m, slot));
}

void refusal_note(const LauncherModel *m, const LauncherTheme &t) {
  const char *note = launcher_model_memcard_message(m);
  if (!note || !*note) return;
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThWarning));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(tr(note));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void wide_layout(LauncherModel *m, const LauncherTheme &t, int slot) {
  ImGui::PushID(slot);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float pw = card_picture(108.0f, 97.4634f);
  const float bottom = p0.y + 108.0f;
  ImGui::SetCursorScreenPos(ImVec2(p0.x + pw + 18.0f, p0.y));
  ImGui::BeginGroup();
  enabled_box(m, slot);
  ImGui::SameLine(0.0f, 16.0f);
  card_name_text(m, t, slot);
  ImGui::SameLine(0.0f, 12.0f);
  used_text(m, t, slot);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (inserted(m, slot) ? 1.0f : 0.4f));
  memcard_block_strip(t, static_cast<uint16_t>(launcher_model_memcard_blocks_used(m, slot)));
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  memcard_browse_new(m, t, slot, 150.0f, 32.0f);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  if (bottom > ImGui::GetCursorScreenPos().y) {
    ImGui::SetCursorScreenPos(ImVec2(p0.x, bottom));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
  }
  ImGui::PopID();
}

}  // namespace

void memcard_display_name(const char *path, int slot, char *out, size_t size) {
  if (!out || !size) return;
  const char *p = path ? path : "";
  const char *slash = std::strrchr(p, '/');
  const char *back = std::strrchr(p, '\\');
  const char *name = std::max(slash, back);
  name = name ? name + 1 : p;
  if (*name)
    std::snprintf(out, size, "%s", name);
  else
    std::snprintf(out, size, "%s %d", tr("Memory Card"), slot + 1);
}

void memcard_block_strip(const LauncherTheme &t, uint16_t mask) {
  const float s = std::max(1.0f, std::min((ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f, 18.0f));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  // Through the style's opacity, so a removed card's strip is dimmed.
  const ImU32 used = ImGui::GetColorU32(th_color(t, kThAccent));
  const ImU32 free_block = ImGui::GetColorU32(th_color(t, kThControl));
  const ImU32 border = ImGui::GetColorU32(th_color(t, kThBorder));
  for (int i = 0; i < 15; ++i) {
    const ImVec2 a(p.x + i * (s + 4.0f), p.y), b(a.x + s, a.y + s);
    dl->AddRectFilled(a, b, (mask >> i) & 1 ? used : free_block, 3.0f);
    dl->AddRect(a, b, border, 3.0f, 0, 1.0f);
  }
  ImGui::Dummy(ImVec2(15.0f * s + 56.0f, s));
}

void memcard_browse_new(LauncherModel *m, const LauncherTheme &t, int slot, float w, float h) {
  if (ImGui::Button(tr("Browse"), ImVec2(w, h)))
    ui_pick_file(m, tr("Select memory card image"), {"*.mcd", "*.mcr", "*.mc"}, tr("PS1 memory card (.mcd .mcr .mc)"),
                 [m, slot](const char *path) {
                   if (path && *path) launcher_model_set_memcard_path(m, slot, path);
                 });
  ImGui::SameLine(0.0f, th_metric(t, kThGapSmall));
  if (ImGui::Button(tr("New"), ImVec2(w, h))) {
    PickRequest r;
    r.kind = 1;
    r.title = tr("Create new memory card");
    r.patterns = {"*.mcd", "*.mcr", "*.mc"};
    r.description = tr("PS1 memory card (.mcd)");
    r.embedded = false;
    r.callback = [m, slot](const char *path) {
      if (path && *path) launcher_model_new_memcard(m, slot, path);
    };
    ui_pick(m, std::move(r));
  }
}

void draw_memcard_slot(LauncherModel *m, const LauncherTheme &t, int slot) {
  ImGui::PushID(slot);
  const float avail_w = ImGui::GetContentRegionAvail().x;
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  float b = 108.0f;
  if (g_save_fill_h) {
    b = std::min(avail_w * 0.5f * 41.0f / 37.0f, ImGui::GetContentRegionAvail().y - 110.0f);
    b = std::clamp(b, 92.0f, 200.0f);
  }
  const float pw = card_picture(b, 0.902439f * b);
  const float x1 = p0.x + pw + 14.0f;
  ImGui::SetCursorScreenPos(ImVec2(x1, p0.y));
  enabled_box(m, slot);
  const float name_y = p0.y + ImGui::GetFrameHeight() + 10.0f;
  ImGui::SetCursorScreenPos(ImVec2(x1, name_y));
  card_name_text(m, t, slot);
  ImGui::SetCursorScreenPos(ImVec2(x1, name_y + ImGui::GetTextLineHeight() + 6.0f));
  used_text(m, t, slot);
  ImGui::SetCursorScreenPos(ImVec2(p0.x, p0.y + b + 14.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (inserted(m, slot) ? 1.0f : 0.4f));
  memcard_block_strip(t, static_cast<uint16_t>(launcher_model_memcard_blocks_used(m, slot)));
  ImGui::Dummy(ImVec2(0.0f, g_save_fill_h ? std::max(ImGui::GetContentRegionAvail().y - 32.0f, 16.0f) : 16.0f));
  memcard_browse_new(m, t, slot, (ImGui::GetContentRegionAvail().x - th_metric(t, kThGapSmall)) / 2.0f, 32.0f);
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void panel_save_draw(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  const LauncherTheme &t = *theme;
  const int n = std::min(launcher_model_card_tabs(m), 2);
  if (n <= 0) return;
  char labels[2][48];
  const char *label_ptrs[2];
  bool dots[2];
  for (int i = 0; i < n; ++i) {
    std::snprintf(labels[i], sizeof labels[i], "%s %d \xC2\xB7 %d/15", tr("Card"), i + 1, used_count(m, i));
    label_ptrs[i] = labels[i];
    dots[i] = inserted(m, i);
  }
  const int current = launcher_model_card_tab(m);
  const int chosen = tui_tab_rows("card_tabs", n, current, label_ptrs, dots, ImGui::GetContentRegionAvail().x,
                                  dash_tabs_look(t), n, 0);
  if (chosen != current) launcher_model_set_card_tab(m, chosen);
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::BeginChild("mc_tab", ImVec2(w, 0.0f), ImGuiChildFlags_AutoResizeY);
  ImGui::BeginChild("mcp", ImVec2(w, 0.0f), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
  const int slot = launcher_model_card_tab(m);
  if (ImGui::GetContentRegionAvail().x < 480.0f)
    draw_memcard_slot(m, t, slot);
  else
    wide_layout(m, t, slot);
  refusal_note(m, t);
  ImGui::EndChild();
  ImGui::EndChild();
  ImGui::PopStyleColor();
}
