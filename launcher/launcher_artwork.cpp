// The artwork catalogue and gallery, the box-art picture, and the cover and
// desktop-icon services of the game panel's corner.
#include "launcher/launcher_artwork.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/text.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_icon.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_util.h"

namespace fs = std::filesystem;

namespace {

bool usable(const LauncherTexture &t) { return t.id != 0 && t.width > 0 && t.height > 0; }

}  // namespace

namespace launcher_artwork {

bool serial_valid(const std::string &serial) {
  if (serial.empty() || serial.size() > 64 || serial[0] == '.') return false;
  for (const char c : serial) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) && u < 0x80) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

fs::path root(const fs::path &base) {
  fs::path p = base.lexically_normal();
  if (!p.empty() && p.filename().empty()) p = p.parent_path();
  return p / "artwork";
}

fs::path folder(const fs::path &root, const std::string &serial) {
  if (!serial_valid(serial)) return {};
  std::error_code ec;
  fs::path joined = fs::absolute(root / serial, ec);
  if (ec) return {};
  return joined.lexically_normal();
}

int rank(const fs::path &path) {
  std::string name = path.filename().string();
  name = text_to_lower(name);
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

Catalog scan(const fs::path &root, const std::string &serial) {
  if (!serial_valid(serial)) return {};
  try {
    const fs::path dir = folder(root, serial);
    if (dir.empty()) return {};
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return {};
    std::vector<std::pair<int, std::string>> kept;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path &p = it->path();
      std::error_code sec;
      const fs::file_status link = fs::symlink_status(p, sec);
      if (sec || fs::is_symlink(link) || !fs::is_regular_file(link)) continue;
      std::string ext = p.extension().string();
      ext = text_to_lower(ext);
      if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
      const uintmax_t size = fs::file_size(p, sec);
      if (sec || size > kMaxImageBytes) continue;
      kept.emplace_back(rank(p), p.string());
    }
    std::sort(kept.begin(), kept.end());
    Catalog out;
    out.reserve(kept.size());
    for (auto &k : kept) out.push_back(std::move(k.second));
    return out;
  } catch (...) {
    return {};
  }
}

}  // namespace launcher_artwork

ArtworkGallery g_artwork;

void ArtworkGallery::clear() {
  for (LauncherTexture &t : textures) launcher_texture_free(&t);
  textures.clear();
  paths.clear();
  key.clear();
  index = 0;
  enlarged = false;
}

bool ArtworkGallery::refresh(const std::string &serial, const fs::path &artwork_root) {
  if (serial == key) return false;
  clear();
  key = serial;
  paths = launcher_artwork::scan(artwork_root, serial);
  uint64_t total = 0;
  for (const std::string &p : paths) {
    // The header tells the size before decoding; an image that cannot fit
    // the remaining budget is skipped without its pixels being made.
    int w = 0, h = 0;
    if (launcher_image_info(p.c_str(), &w, &h) && w > 0 && h > 0 &&
        total + static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > launcher_artwork::kPixelBudget)
      continue;
    LauncherTexture t = launcher_texture_load(p.c_str());
    if (!usable(t)) {
      launcher_texture_free(&t);
      continue;
    }
    const uint64_t px = static_cast<uint64_t>(t.width) * static_cast<uint64_t>(t.height);
    if (total + px > launcher_artwork::kPixelBudget) {
      launcher_texture_free(&t);
      continue;
    }
    total += px;
    textures.push_back(t);
  }
  return true;
}

fs::path artwork_root_for(const LauncherModel *model) {
  if (model && model->artwork_dir && *model->artwork_dir) return fs::path(model->artwork_dir);
  return launcher_artwork::root(asset(""));
}

void hero_boxart_centered(LauncherTexture texture, float height, float avail_w) {
  if (height <= 0.f) return;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 cur = ImGui::GetCursorScreenPos();
  const ImU32 border = g_th ? th_u32(*g_th, kThBorder) : IM_COL32(80, 80, 80, 255);
  if (usable(texture)) {
    float w = height * static_cast<float>(texture.width) / static_cast<float>(texture.height);
    float h = height;
    if (w > avail_w && avail_w > 0.f) {
      w = avail_w;
      h = w * static_cast<float>(texture.height) / static_cast<float>(texture.width);
    }
    const float x = cur.x + std::max(0.f, (avail_w - w) * 0.5f);
    const ImVec2 a(x, cur.y), b(x + w, cur.y + h);
    dl->AddImageRounded((ImTextureID)(uintptr_t)texture.id, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.f);
    dl->AddRect(a, b, border, 4.f, 0, 1.f);
    ImGui::Dummy(ImVec2(std::max(avail_w, w), h));
    return;
  }
  const float w = std::min(avail_w, 0.72f * height);
  const float x = cur.x + std::max(0.f, (avail_w - w) * 0.5f);
  const ImVec2 a(x, cur.y), b(x + w, cur.y + height);
  const ImU32 fill = g_th ? th_u32(*g_th, kThStrongPanel) : IM_COL32(40, 40, 40, 255);
  const ImU32 label = g_th ? th_u32(*g_th, kThAccentPressed) : IM_COL32(90, 60, 140, 255);
  const ImU32 accent = g_th ? th_u32(*g_th, kThAccent) : IM_COL32(140, 100, 220, 255);
  dl->AddRectFilled(a, b, fill, 6.f);
  dl->AddRect(a, b, border, 6.f, 0, 1.f);
  const float lw = 0.52f * w, lh = 1.04f * lw;
  const ImVec2 la(x + (w - lw) * 0.5f, cur.y + (height - lh) * 0.5f);
  dl->AddRectFilled(la, ImVec2(la.x + lw, la.y + lh), label, 4.f);
  for (int i = 0; i < 3; ++i) {
    const float mx = x + 8.f + 6.f * static_cast<float>(i);
    dl->AddRectFilled(ImVec2(mx, cur.y + 8.f), ImVec2(mx + 3.f, cur.y + 11.f), accent, 1.f);
  }
  ImGui::Dummy(ImVec2(std::max(avail_w, w), height));
}

void image_fit_centered(LauncherTexture texture, float max_w, float max_h, float avail_w) {
  float w = max_w, h = max_h;
  if (usable(texture)) {
    const float scale = std::min(max_w / static_cast<float>(texture.width), max_h / static_cast<float>(texture.height));
    w = static_cast<float>(texture.width) * scale;
    h = static_cast<float>(texture.height) * scale;
  }
  const float left = avail_w - w;
  if (left > 0.f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + left * 0.5f);
  if (usable(texture) && w > 0.f && h > 0.f) ImGui::Image((ImTextureID)(uintptr_t)texture.id, ImVec2(w, h));
  else ImGui::Dummy(ImVec2(std::max(w, 1.f), std::max(h, 1.f)));
}

namespace {

// Draws `t` fitted into box_w x box_h starting at the cursor x + box_x;
// returns the drawn size (0 when nothing is drawn).
ImVec2 fit_picture(const LauncherTexture &t, float box_x, float box_w, float box_h) {
  if (box_h <= 0.f || !usable(t)) return ImVec2(0, 0);
  const float scale = std::min(box_w / static_cast<float>(t.width), box_h / static_cast<float>(t.height));
  const ImVec2 size(static_cast<float>(t.width) * scale, static_cast<float>(t.height) * scale);
  if (size.x < 1.f || size.y < 1.f) return ImVec2(0, 0);
  const ImVec2 at(ImGui::GetCursorScreenPos().x + box_x + (box_w - size.x) * 0.5f, ImGui::GetCursorScreenPos().y);
  ImGui::SetCursorScreenPos(at);
  ImGui::Image((ImTextureID)(uintptr_t)t.id, size);
  return size;
}

}  // namespace

void draw_artwork_gallery(LauncherModel *model, float h, float w) {
  const std::string serial =
      model ? std::string(model->disc_check.serial, strnlen(model->disc_check.serial, sizeof model->disc_check.serial))
            : std::string();
  if (serial != g_artwork.key) g_artwork.refresh(serial, artwork_root_for(model));
  const unsigned count = static_cast<unsigned>(g_artwork.textures.size());
  if (count && g_artwork.index >= count) g_artwork.index = 0;
  if (!count && !usable(g_boxart)) {
    hero_boxart_centered(LauncherTexture{}, h, w);
    ImGui::TextDisabled("%s", tr("No readable cover images in this folder."));
    return;
  }
  const LauncherTexture shown = count ? g_artwork.textures[g_artwork.index] : g_boxart;
  const float frame_h = ImGui::GetFrameHeight();
  const float arrow_room = count >= 2 ? frame_h + 4.f : 0.f;
  const float box_w = std::max(1.f, w - 2.f * arrow_room);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size = fit_picture(shown, arrow_room, box_w, h);
  if (size.x > 0.f) {
    ImGui::SetCursorScreenPos(ImGui::GetItemRectMin());
    // The panel's corner buttons are drawn over a wide picture after it:
    // they take the pointer where they overlap.
    ImGui::SetNextItemAllowOverlap();
    if (ImGui::InvisibleButton("##enlarge_cover", size)) {
      g_artwork.enlarged = true;
      ImGui::OpenPopup("Cover gallery");
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Click to enlarge"));
  }
  const float pic_h = size.y > 0.f ? size.y : 0.f;
  if (count >= 2) {
    const float mid = origin.y + pic_h * 0.5f - frame_h * 0.5f;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, mid));
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g_artwork.index = (g_artwork.index + count - 1) % count;
    ImGui::SetCursorScreenPos(ImVec2(origin.x + w - frame_h, mid));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.index = (g_artwork.index + 1) % count;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + pic_h + ImGui::GetStyle().ItemSpacing.y));
    ImGui::TextDisabled("%u / %u", g_artwork.index + 1, count);
  } else {
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + pic_h));
    ImGui::Dummy(ImVec2(w, 0.f));
  }
  if (g_artwork.enlarged && !ImGui::IsPopupOpen("Cover gallery")) ImGui::OpenPopup("Cover gallery");
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(display.x * 0.8f, display.y * 0.85f), ImGuiCond_Appearing);
  if (ImGui::BeginPopupModal("Cover gallery", &g_artwork.enlarged, ImGuiWindowFlags_NoSavedSettings)) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float big_h = std::max(1.f, avail.y - 2.f * ImGui::GetFrameHeightWithSpacing());
    const ImVec2 big = fit_picture(shown, 0.f, avail.x, big_h);
    if (big.x > 0.f) {
      ImGui::SetCursorScreenPos(ImGui::GetItemRectMin());
      ImGui::InvisibleButton("##large_cover", big);
    }
    if (ImGui::Button(tr("Close"))) {
      g_artwork.enlarged = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// --- Cover and desktop icon ---

namespace {

int g_cover_tool = -1;
char g_cover_line[200] = "";
double g_cover_line_until = 0.0;
int g_icon_save_card = 0;
uint8_t g_icon_save_px[16 * 16 * 4];

double gui_clock() { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; }

}  // namespace

void cover_status_set(const char *text) {
  std::snprintf(g_cover_line, sizeof g_cover_line, "%s", text ? text : "");
  g_cover_line_until = gui_clock() + 8.0;
}

const char *cover_status_text() { return g_cover_line[0] && gui_clock() < g_cover_line_until ? g_cover_line : ""; }

int cover_icon_save_card() { return g_icon_save_card; }

void cover_corner_reset() {
  g_cover_tool = -1;
  g_cover_line[0] = 0;
  g_cover_line_until = 0.0;
  g_icon_save_card = 0;
}

int cover_serials(LauncherModel *model, char serials[2][16]) {
  if (!model || !serials) return 0;
  int n = 0;
  if (model->disc_check.serial[0]) copy_str(serials[n++], 16, model->disc_check.serial);
  if (model->disc_count >= 2 && model->disc_selected > 0 && model->disc_verify) {
    const char *first = launcher_model_disc_path(model, 0);
    TarvicLauncherCDiscVerify v{};
    if (first && *first && model->disc_verify(first, &v) != 0) {
      v.serial[sizeof v.serial - 1] = 0;
      if (v.serial[0]) copy_str(serials[n++], 16, v.serial);
    }
  }
  return n;
}

std::string user_file(const LauncherModel *model, const char *name) {
  return std::string(launcher_model_user_dir(model)) + (name ? name : "");
}

void cover_show(const LauncherModel *model) {
  const std::string path = user_file(model, "launcher-cover.jpg");
  if (!launcher_cover_check_file(path.c_str(), nullptr, nullptr)) return;
  LauncherTexture t = launcher_texture_load(path.c_str());
  if (!usable(t)) {
    launcher_texture_free(&t);
    return;
  }
  launcher_texture_free(&g_boxart);
  g_boxart = t;
}

void icon_write(LauncherModel *model, const uint8_t *rgba, int width, int height, bool nearest) {
  const std::string ico = user_file(model, "launcher-icon.ico");
  const std::string png = user_file(model, "launcher-icon.png");
  const int ok = launcher_icon_write_ico(ico.c_str(), rgba, width, height, nearest ? 1 : 0);
  launcher_icon_write_png(png.c_str(), rgba, width, height, 256, nearest ? 1 : 0);
  char line[200];
  if (ok) std::snprintf(line, sizeof line, "%s %s", tr("Icon saved in the game folder:"), "launcher-icon.ico");
  else std::snprintf(line, sizeof line, "%s", tr("The icon could not be saved in the game folder."));
  cover_status_set(line);
}

bool corner_button(const char *id, float size, bool enabled, int icon, const LauncherTheme &theme) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(size, size));
  ImGui::EndDisabled();
  const bool hovered = enabled && ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float r = th_metric(theme, kThCornerRadius);
  dl->AddRectFilled(a, b, th_u32(theme, hovered ? kThControlHover : kThControl), r);
  dl->AddRect(a, b, th_u32(theme, kThBorder), r);
  const ImU32 glyph = !enabled ? th_u32(theme, kThMuted, 0.45f) : th_u32(theme, hovered ? kThAccent : kThText);
  const float k = size / 30.f;
  const ImVec2 c((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
  if (icon == 0) {
    dl->AddLine(ImVec2(c.x, c.y - 8 * k), ImVec2(c.x, c.y + 3 * k), glyph, 2 * k);
    dl->AddTriangleFilled(ImVec2(c.x - 5 * k, c.y), ImVec2(c.x + 5 * k, c.y), ImVec2(c.x, c.y + 6 * k), glyph);
    dl->AddLine(ImVec2(c.x - 8 * k, c.y + 9 * k), ImVec2(c.x + 8 * k, c.y + 9 * k), glyph, 2 * k);
    dl->AddLine(ImVec2(c.x - 8 * k, c.y + 5 * k), ImVec2(c.x - 8 * k, c.y + 9 * k), glyph, 2 * k);
    dl->AddLine(ImVec2(c.x + 8 * k, c.y + 5 * k), ImVec2(c.x + 8 * k, c.y + 9 * k), glyph, 2 * k);
  } else {
    dl->AddRect(ImVec2(c.x - 8 * k, c.y - 8 * k), ImVec2(c.x + 8 * k, c.y + 8 * k), glyph, 3 * k, 0, 1.5f * k);
    dl->AddRectFilled(ImVec2(c.x - 4 * k, c.y - 4 * k), ImVec2(c.x + 4 * k, c.y + 4 * k), glyph);
  }
  return pressed && enabled;
}

void draw_cover_corner(LauncherModel *model, const LauncherTheme &theme, ImVec2 panel_origin, float avail_w) {
  if (!model) return;
  const ImVec2 keep = ImGui::GetCursorScreenPos();
  const ImVec2 last_max = ImGui::GetItemRectMax();
  const float panel_x = panel_origin.x, top = panel_origin.y;
  if (g_cover_tool < 0) g_cover_tool = launcher_cover_tool_available() ? 1 : 0;
  char result[16] = "";
  // Taken before the state: a job ending between the two calls would
  // otherwise hand its finish to a frame that still read "running" and lose
  // its result.
  const bool finished = launcher_cover_job_take_finished() != 0;
  const int state = launcher_cover_job_poll(result);
  if (finished) {
    if (state == LAUNCHER_COVER_SAVED) cover_show(model);
    cover_status_set(tr(launcher_cover_state_text(state)));
  }
  const bool running = state == LAUNCHER_COVER_RUNNING;

  // Status line over the picture's bottom edge.
  const char *line = cover_status_text();
  if (*line) {
    const float wrap = std::max(1.f, avail_w - 12.f);
    const ImVec2 ts = ImGui::CalcTextSize(line, nullptr, false, wrap);
    const ImVec2 a(panel_x, last_max.y - 10.f - ts.y), b(panel_x + avail_w, last_max.y);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, th_u32(theme, kThRaisedPanel, 0.92f), 4.f);
    dl->AddRect(a, b, th_u32(theme, kThBorder), 4.f);
    dl->AddText(nullptr, 0.f, ImVec2(a.x + 6.f, a.y + 5.f), th_u32(theme, kThText), line, nullptr, wrap);
  }

  ImGui::SetCursorScreenPos(ImVec2(panel_x + avail_w - 30.f, top));
  const bool can_fetch = g_cover_tool == 1 && !running;
  if (corner_button("##cover_fetch", 30.f, can_fetch, 0, theme)) {
    char serials[2][16] = {};
    const int n = cover_serials(model, serials);
    if (n == 0) {
      cover_status_set(tr(launcher_cover_state_text(LAUNCHER_COVER_NO_SERIAL)));
    } else {
      const char *list[2] = {serials[0], serials[1]};
      const std::string target = user_file(model, "launcher-cover.jpg");
      if (launcher_cover_job_start(list, n, target.c_str(), nullptr, nullptr))
        cover_status_set(tr(launcher_cover_state_text(LAUNCHER_COVER_RUNNING)));
    }
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled | ImGuiHoveredFlags_DelayShort)) {
    if (g_cover_tool == 1)
      ImGui::SetTooltip("%s\n%s\n%s", tr("Downloads this game's cover from the cover source."),
                        tr("It is saved in the game folder as \"launcher-cover.jpg\"."),
                        tr("Click again to fetch it anew."));
    else ImGui::SetTooltip("%s", tr(launcher_cover_state_text(LAUNCHER_COVER_NO_TOOL)));
  }

  ImGui::SetCursorScreenPos(ImVec2(panel_x + avail_w - 30.f, top + 36.f));
  const std::string cover = user_file(model, "launcher-cover.jpg");
  if (corner_button("##desk_icon", 30.f, true, 1, theme)) {
    g_icon_save_card = 0;
    char serials[2][16] = {};
    const int n = cover_serials(model, serials);
    if (n > 0) {
      const char *codes[2] = {serials[0], serials[1]};
      for (int card = 0; card < 2 && !g_icon_save_card; ++card) {
        const char *path = model->settings.memcard_path[card];
        if (path[0] && launcher_icon_from_memcard(path, codes, n, g_icon_save_px, nullptr)) g_icon_save_card = card + 1;
      }
    }
    ImGui::OpenPopup("##desk_icon_menu");
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayShort))
    ImGui::SetTooltip("%s", tr("Makes a desktop icon file for this game, from its cover\nor from the icon of its save "
                               "on a memory card."));
  if (ImGui::BeginPopup("##desk_icon_menu")) {
    const bool cover_ok = launcher_cover_check_file(cover.c_str(), nullptr, nullptr) != 0;
    if (ImGui::Selectable(tr("Icon from the cover"), false, cover_ok ? 0 : ImGuiSelectableFlags_Disabled)) {
      int w = 0, h = 0;
      uint8_t *px = launcher_image_load_rgba(cover.c_str(), &w, &h);
      if (px) {
        icon_write(model, px, w, h, false);
        launcher_image_free(px);
      } else {
        cover_status_set(tr(launcher_cover_state_text(LAUNCHER_COVER_NOT_PICTURE)));
      }
    }
    if (g_icon_save_card) {
      char label[64];
      std::snprintf(label, sizeof label, "%s (%s %d)", tr("Icon from the game's save"), tr("Card"), g_icon_save_card);
      if (ImGui::Selectable(label)) icon_write(model, g_icon_save_px, 16, 16, true);
    }
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, kThMuted));
    ImGui::TextUnformatted(cover_ok ? tr("The file is launcher-icon.ico in the game folder.\nUse it in your shortcut: "
                                         "Properties, Change Icon.")
                                    : tr("Fetch the cover first, or save in the game\nto have its save icon here."));
    ImGui::PopStyleColor();
    ImGui::EndPopup();
  }
  ImGui::SetCursorScreenPos(keep);
}
