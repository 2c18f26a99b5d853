// The START FROM list of the home view: "Power on", the catalogue's save
// states and replays as rows with thumbnails, and the notes on other builds.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/outside_file.h"
#include "launcher/launcher.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_start_from.h"
#include "launcher/launcher_start_from_list.h"
#include "launcher/launcher_util.h"

namespace {

struct StartThumb {
  std::string key;
  LauncherTexture texture;
};

// Process-wide; only ever appended. A failed load stays cached as id 0.
std::vector<StartThumb> g_start_thumbs;
LauncherTexture (*g_upload)(const uint8_t *, int, int) = launcher_texture_from_rgba;

const LauncherTexture *thumb_texture(const LauncherStartEntry &e) {
  char key[600];
  std::snprintf(key, sizeof key, "%s@%u", e.thumb_path, e.thumb_offset);
  for (const StartThumb &t : g_start_thumbs)
    if (t.key == key) return t.texture.id ? &t.texture : nullptr;
  LauncherTexture tex{};
  const size_t bytes = size_t(e.thumb_width) * size_t(e.thumb_height) * 4;
  std::vector<uint8_t> px(bytes, 0);
  KelvantorV4::OutsideFile f;
  if (f.open(e.thumb_path) && f.read_at(e.thumb_offset, px.data(), bytes) == bytes) {
    // Stored blue, green, red, unused; shown opaque.
    for (size_t i = 0; i < bytes; i += 4) {
      const uint8_t b = px[i], r = px[i + 2];
      px[i] = r;
      px[i + 2] = b;
      px[i + 3] = 255;
    }
    tex = g_upload(px.data(), e.thumb_width, e.thumb_height);
  }
  g_start_thumbs.push_back({key, tex});
  return tex.id ? &g_start_thumbs.back().texture : nullptr;
}

std::string date_text(int64_t when) {
  const time_t t = static_cast<time_t>(when);
  struct tm tm;
  char text[64];
  if (!localtime_r(&t, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm)) return "";
  return text;
}

void note_wrapped(const LauncherTheme &theme, const char *text, LauncherThemeColor role = kThMuted) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, role));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void count_note(const LauncherTheme &theme, int count, const char *text) {
  if (count <= 0) return;
  char line[256];
  std::snprintf(line, sizeof line, "%d %s", count, tr(text));
  note_wrapped(theme, line);
}

}  // namespace

bool start_row(const char *id, bool selected, bool thumb_column, const LauncherTexture *texture, const char *title,
               const char *subtitle, const char *badge, const LauncherTheme &theme, float width) {
  const float line = ImGui::GetTextLineHeight();
  const float h = thumb_column ? 58.0f : 2.0f * line + 18.0f;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, h));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float r = th_metric(theme, kThCornerRadius);
  const ImVec2 q(p.x + width, p.y + h);
  const LauncherThemeColor fill = selected ? kThStrongPanel : hovered ? kThControlHover : kThControl;
  dl->AddRectFilled(p, q, th_u32(theme, fill), r);
  if (selected) dl->AddRect(p, q, th_u32(theme, kThAccent), r, 0, 1.5f);
  const ImVec2 mark(p.x + 15.0f, p.y + h * 0.5f);
  dl->AddCircle(mark, 6.5f, th_u32(theme, selected ? kThAccent : kThMuted), 0, 1.5f);
  if (selected) dl->AddCircleFilled(mark, 3.5f, th_u32(theme, kThAccent));
  float x0 = p.x + 30.0f;
  if (thumb_column) {
    const ImVec2 a(x0, p.y + 8.0f), b(x0 + 56.0f, p.y + 8.0f + 42.0f);
    if (texture && texture->id)
      dl->AddImageRounded((ImTextureID)(uintptr_t)texture->id, a, b, ImVec2(0, 0),
                          ImVec2(1, 1), IM_COL32_WHITE, 3.0f);
    else
      dl->AddRectFilled(a, b, th_u32(theme, kThRaisedPanel), 3.0f);
    dl->AddRect(a, b, th_u32(theme, kThBorder), 3.0f, 0, 1.0f);
    x0 += 64.0f;
  }
  float x1 = p.x + width - 8.0f;
  if (badge && *badge) {
    const ImVec2 ts = ImGui::CalcTextSize(badge);
    const float bw = ts.x + 12.0f, bh = ts.y + 6.0f;
    const ImVec2 b0(x1 - bw, p.y + (h - bh) * 0.5f), b1(x1, p.y + (h + bh) * 0.5f);
    dl->AddRect(b0, b1, th_u32(theme, kThWarning), 4.0f, 0, 1.0f);
    dl->AddText(ImVec2(b0.x + 6.0f, b0.y + 3.0f), th_u32(theme, kThWarning), badge);
    x1 = b0.x - 8.0f;
  }
  const float mid = p.y + h * 0.5f;
  const ImVec4 clip(x0, p.y, x1, q.y);
  const ImVec2 title_at(x0, mid - line - 1.0f), subtitle_at(x0, mid + 1.0f);
  dl->AddText(nullptr, 0.0f, title_at, th_u32(theme, kThText), title, nullptr, 0.0f, &clip);
  dl->AddText(nullptr, 0.0f, subtitle_at, th_u32(theme, kThMuted), subtitle, nullptr, 0.0f, &clip);
  // Drawn straight into the list, so handed to an active log (copying the
  // page as text) the way the library's own widgets do.
  if (ImGui::GetCurrentContext()->LogEnabled) {
    ImGui::LogRenderedText(&title_at, title);
    ImGui::LogRenderedText(&subtitle_at, subtitle);
    if (badge && *badge) ImGui::LogRenderedText(&subtitle_at, badge);
  }
  return clicked;
}

void draw_start_from(LauncherModel *m, const LauncherTheme &theme, float width, float height) {
  if (height > 0.0f) {
    ImGui::BeginChild("start_from", ImVec2(width, height), ImGuiChildFlags_Border);
  } else {
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, 330.0f));
    ImGui::BeginChild("start_from", ImVec2(width, 0.0f), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
  }
  eyebrow_tracked(tr("START FROM"));
  const float row_w = ImGui::GetContentRegionAvail().x;
  const int count = launcher_model_start_count(m);
  const int selected = launcher_model_start_selected(m);
  if (start_row("##power_on", selected < 0, false, nullptr, tr("Power on"), tr("The game starts as the console does."),
                nullptr, theme, row_w))
    launcher_model_select_start(m, -1);

  for (uint32_t kind = 1; kind <= 2; ++kind) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::TextColored(th_color(theme, kThMuted), "%s", tr(kind == 1 ? "Save states" : "Replays"));
    int shown = 0;
    for (int i = 0; i < count; ++i) {
      const LauncherStartEntry *e = launcher_model_start_entry(m, i);
      if (!e || e->kind != kind) continue;
      ++shown;
      ImGui::Dummy(ImVec2(0.0f, 4.0f));
      const std::string date = date_text(e->time);
      char title[160], subtitle[160], id[32];
      if (kind == 1) {
        if (e->disc_number > 0)
          std::snprintf(title, sizeof title, "%s \xC2\xB7 %s %d", e->label, tr("Disc"), e->disc_number);
        else
          std::snprintf(title, sizeof title, "%s", e->label);
        std::snprintf(subtitle, sizeof subtitle, "%s", date.c_str());
      } else {
        std::snprintf(title, sizeof title, "%s", e->label);
        std::snprintf(subtitle, sizeof subtitle, "%s \xC2\xB7 %u:%02u \xC2\xB7 %s%s", date.c_str(), e->frames / 3600,
                      (e->frames / 60) % 60, tr(e->from_power_on ? "from power-on" : "from a save state"),
                      e->unfinished ? tr(" \xC2\xB7 not finished") : "");
      }
      std::snprintf(id, sizeof id, "##start%d", i);
      const LauncherTexture *tex =
          e->thumb_path[0] && e->thumb_width > 0 && e->thumb_height > 0 ? thumb_texture(*e) : nullptr;
      const char *badge = e->build == 2 ? tr("other build") : nullptr;
      if (start_row(id, i == selected, true, tex, title, subtitle, badge, theme, row_w))
        launcher_model_select_start(m, i);
    }
    if (!shown)
      note_wrapped(theme, tr(kind == 1 ? "No save state yet. In the game, the save-state menu (F7) makes one."
                                       : "No replay yet. Tick Record replay below, or record in the game (F12)."));
    count_note(theme, m->start_summary[kind == 1 ? PSX_START_SUMMARY_STATES_DROPPED : PSX_START_SUMMARY_REPLAYS_DROPPED],
               "older ones are not listed.");
    if (kind == 1)
      count_note(theme, m->start_summary[PSX_START_SUMMARY_OTHER_STATES],
                 "of the other BIOS or of another program are not listed.");
  }

  const LauncherStartEntry *chosen = launcher_model_start_entry(m, launcher_model_start_selected(m));
  if (chosen && chosen->build == 2) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    note_wrapped(theme,
                 tr(chosen->kind == 1
                        ? "Another build made this save state. This build refuses it and starts from power-on."
                        : "Another build made this replay. It may go out of sync."),
                 kThWarning);
  }
  if (count > 0 && !m->start_summary[PSX_START_SUMMARY_HASH_KNOWN]) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    note_wrapped(theme, tr("Not checked: whether this build made them (no overlay_codegen_hash.h beside the game)."));
  }
  ImGui::EndChild();
}

namespace start_from_list_test {

void set_uploader(LauncherTexture (*upload)(const uint8_t *, int, int)) {
  g_upload = upload ? upload : launcher_texture_from_rgba;
}

size_t thumb_cache_size() { return g_start_thumbs.size(); }

}  // namespace start_from_list_test
