// The game panel's picture. The artwork folder is not read yet: the gallery
// shows the box-art picture (the launcher's default box art, or the fetched
// cover once it is loaded), and without one a placeholder case.
#include "launcher/launcher_artwork.h"

#include <imgui.h>

#include <algorithm>

#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"

void hero_boxart_centered(const LauncherTexture &texture, float height, float avail_width) {
  if (height <= 0) return;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const LauncherTheme *t = g_th;
  if (texture.id != 0 && texture.width > 0 && texture.height > 0) {
    float h = height, w = height * texture.width / texture.height;
    if (w > avail_width && avail_width > 0) {
      w = avail_width;
      h = w * texture.height / texture.width;
    }
    const ImVec2 p0(at.x + std::max(0.0f, (avail_width - w) / 2), at.y);
    const ImVec2 p1(p0.x + w, p0.y + h);
    dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture.id)), p0, p1, ImVec2(0, 0),
                        ImVec2(1, 1), IM_COL32_WHITE, 4);
    if (t) dl->AddRect(p0, p1, th_u32(*t, kThBorder), 4, 0, 1);
    ImGui::Dummy(ImVec2(std::max(w, avail_width), h));
    return;
  }
  const float w = std::min(avail_width, 0.72f * height);
  const ImVec2 p0(at.x + std::max(0.0f, (avail_width - w) / 2), at.y);
  const ImVec2 p1(p0.x + w, p0.y + height);
  if (t) {
    dl->AddRectFilled(p0, p1, th_u32(*t, kThStrongPanel), 6);
    dl->AddRect(p0, p1, th_u32(*t, kThBorder), 6, 0, 1);
    const float lw = w * 0.52f, lh = lw * 1.04f;
    const ImVec2 c((p0.x + p1.x) / 2, (p0.y + p1.y) / 2);
    dl->AddRectFilled(ImVec2(c.x - lw / 2, c.y - lh / 2), ImVec2(c.x + lw / 2, c.y + lh / 2),
                      th_u32(*t, kThAccentPressed), 4);
    dl->AddCircleFilled(ImVec2(c.x, p0.y + height * 0.12f), 3, th_u32(*t, kThAccent));
    dl->AddCircleFilled(ImVec2(c.x, p1.y - height * 0.12f), 3, th_u32(*t, kThAccent));
  }
  ImGui::Dummy(ImVec2(std::max(w, avail_width), height));
}

void draw_cover_gallery(LauncherModel *, const LauncherTheme &, float h, float w) {
  if (h <= 0) return;
  hero_boxart_centered(g_boxart, h, w);
}
