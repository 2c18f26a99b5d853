// The game panel's picture services: the artwork catalogue of a disc (the
// images in the serial's folder under "artwork", front first), the gallery
// that shows it on GL textures, the single box-art picture, and the corner
// services around it: the cover fetch into "launcher-cover.jpg", the desktop
// icon made from that cover or from the game's save icon on a memory card,
// and the 8-second status line. Launcher thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "ui_ingame/launcher_theme.h"

namespace launcher_artwork {

// One image file at most; and the pixels (width times height, summed) the
// loaded gallery textures may hold together.
inline constexpr uintmax_t kMaxImageBytes = 33554432;
inline constexpr uint64_t kPixelBudget = 33554432;

using Catalog = std::vector<std::string>;

// 1 to 64 of A-Z, a-z, 0-9, '-', '.', '_', not starting with '.'.
bool serial_valid(const std::string &serial);
// The base path made lexically normal without a trailing separator, then
// "artwork".
std::filesystem::path root(const std::filesystem::path &base);
// root/serial, absolute and lexically normal; empty for an invalid serial.
std::filesystem::path folder(const std::filesystem::path &root, const std::string &serial);
// 0 "front", 1 "back", 2 "disc", 3 anything else (lower-cased file name).
int rank(const std::filesystem::path &path);
// The serial's images: regular files (no links) ending .png/.jpg/.jpeg/.tga
// of at most 32 MiB, ordered by rank then path bytes; empty on any error.
Catalog scan(const std::filesystem::path &root, const std::string &serial);

}  // namespace launcher_artwork

struct ArtworkGallery {
  std::string key;
  std::vector<std::string> paths;
  std::vector<LauncherTexture> textures;
  unsigned index = 0;
  bool enlarged = false;

  // Frees every texture and empties the gallery.
  void clear();
  // Rebuilds the gallery when `serial` differs from the key: the catalogue
  // under `artwork_root`, each image loaded while the pixel budget holds.
  // Answers true when it rebuilt.
  bool refresh(const std::string &serial, const std::filesystem::path &artwork_root);
};

// The one gallery of the launcher (its lists are released at exit without
// calling into OpenGL; the window loop frees its textures).
extern ArtworkGallery g_artwork;

// The artwork root of a model: its artwork folder when set, else "artwork"
// beside the executable.
std::filesystem::path artwork_root_for(const LauncherModel *model);
// Keeps g_artwork current for the model's disc serial and draws the gallery
// at picture height h in width w (the disc-based profile's picture).
void draw_artwork_gallery(LauncherModel *model, float h, float w);
// One picture at the given height, centred; a placeholder case without one.
void hero_boxart_centered(LauncherTexture texture, float height, float avail_w);
// A picture as large as fits max_w x max_h, centred in avail_w; an empty
// space of that size without one.
void image_fit_centered(LauncherTexture texture, float max_w, float max_h, float avail_w);

// --- Cover and desktop icon ---
// The serials to look a cover up by (0 to 2, each at most 15 characters):
// the disc serial, then disc 1's serial for a later disc of a set.
int cover_serials(LauncherModel *model, char serials[2][16]);
// The model's user folder followed directly by the name.
std::string user_file(const LauncherModel *model, const char *name);
// (Re)loads "launcher-cover.jpg" of the user folder into g_boxart when the
// cover check accepts it; otherwise the box art stays.
void cover_show(const LauncherModel *model);
// Writes launcher-icon.ico and a 256-px launcher-icon.png into the user
// folder and reports on the status line.
void icon_write(LauncherModel *model, const uint8_t *rgba, int width, int height, bool nearest);
// A square picture button for a card's corner: glyph 0 download, 1 icon.
bool corner_button(const char *id, float size, bool enabled, int icon, const LauncherTheme &theme);
// The cover and desktop-icon buttons at the panel's top-right corner (the
// panel's remembered cursor position and available width), the cover job's
// poll, the icon menu and the status line over the last item's bottom edge
// (the picture); the layout cursor is left where it was.
void draw_cover_corner(LauncherModel *model, const LauncherTheme &theme, ImVec2 panel_origin, float avail_w);

// The status line: a message shown for 8 seconds of the GUI clock.
void cover_status_set(const char *text);
// The current message, or "" once it expired.
const char *cover_status_text();
// The memory card (1 or 2) of the last save icon found, 0 for none.
int cover_icon_save_card();
// Forgets the tool probe, the status line and the save icon (tests).
void cover_corner_reset();
