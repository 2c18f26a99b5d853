// The standard catalogue of common runtime settings and actions.
#include <cstdlib>
#include <cstring>

#include "ui_ingame/runtime_ui.h"

namespace KelvantorV4::runtime_ui {
void* ui_calloc(size_t count, size_t size);
}
using KelvantorV4::runtime_ui::ui_calloc;

namespace {

const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

enum Kind { TOGGLE = 0, INT = 1, CHOICE = 2, ACTION = 3 };
enum Bound { FIXED, WINDOW_MAX, RES_MAX, SLOT_MAX, VIEW };

struct Entry {
  int bit;
  const char* id;
  const char* path;
  const char* title;
  const char* help;
  int kind;
  int min, max, step;
  Bound bound;
  const char* const* labels;
  size_t label_count;
  const char* confirm;
};

// In the order selected items enter the menu.
const Entry kCatalogue[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", CHOICE, 0, 2, 1,
     FIXED, kFullscreenChoices, 3, nullptr},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", INT, 1, 8, 1,
     WINDOW_MAX, nullptr, 0, nullptr},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", CHOICE, 0,
     2, 1, VIEW, nullptr, 0, nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", TOGGLE, 0, 1,
     1, FIXED, nullptr, 0, nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", INT, 0, 100, 10,
     FIXED, nullptr, 0, nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", INT, 0, 100, 10,
     FIXED, nullptr, 0, nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
     TOGGLE, 0, 1, 1, FIXED, nullptr, 0, nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", TOGGLE, 0, 1, 1, FIXED,
     nullptr, 0, nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", CHOICE, 0,
     1, 1, FIXED, kTextureFilterChoices, 2, nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", CHOICE, 0,
     3, 1, FIXED, kFmvFilterChoices, 4, nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", INT, 1,
     8, 1, RES_MAX, nullptr, 0, nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
     TOGGLE, 0, 1, 1, FIXED, nullptr, 0, nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", TOGGLE, 0, 1, 1,
     FIXED, nullptr, 0, nullptr},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", TOGGLE, 0, 1, 1, FIXED, nullptr, 0,
     nullptr},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", INT, 0, 100, 5, FIXED, nullptr, 0,
     nullptr},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.", ACTION, 0, 0, 0, FIXED,
     nullptr, 0, nullptr},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.", INT, 1, 10, 1,
     SLOT_MAX, nullptr, 0, nullptr},
    {13, "system.save_state", "System", "Save state", "Save the current state.", ACTION, 0, 0, 0, FIXED, nullptr, 0,
     nullptr},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", ACTION, 0, 0, 0, FIXED, nullptr,
     0, nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", TOGGLE, 0, 1, 1,
     FIXED, nullptr, 0, nullptr},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", ACTION, 0, 0, 0, FIXED, nullptr, 0,
     nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher",
     "Close the game, open the launcher. Press twice.", ACTION, 0, 0, 0, FIXED, nullptr, 0,
     "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", ACTION, 0, 0, 0, FIXED, nullptr, 0,
     "Press again to quit"},
};

bool selected(uint64_t features, int bit) { return (features >> bit) & 1u; }

}  // namespace

extern "C" TarvicRuntimeUi* tarvic_runtime_ui_create_standard(const TarvicRuntimeUiStandardDesc* sd) {
  if (!sd) return nullptr;
  size_t count = 0;
  for (const Entry& e : kCatalogue)
    if (selected(sd->features, e.bit)) ++count;
  size_t extra = (sd->extra_items && sd->extra_count) ? sd->extra_count : 0;
  count += extra;
  if (count == 0) return nullptr;

  TarvicRuntimeUiItem* items = nullptr;
  const char** confirms = nullptr;
  const char** labels = nullptr;
  int32_t* values = nullptr;
  auto fail = [&]() -> TarvicRuntimeUi* {
    std::free(items);
    std::free(confirms);
    std::free(labels);
    std::free(values);
    return nullptr;
  };
  items = static_cast<TarvicRuntimeUiItem*>(ui_calloc(count, sizeof(TarvicRuntimeUiItem)));
  if (!items) return fail();
  if (selected(sd->features, 17) || selected(sd->features, 18)) {
    confirms = static_cast<const char**>(ui_calloc(count, sizeof(const char*)));
    if (!confirms) return fail();
  }
  size_t view_count = 1 + ((sd->view_modes >> 1) & 1) + ((sd->view_modes >> 2) & 1);
  if (selected(sd->features, 2)) {
    labels = static_cast<const char**>(ui_calloc(view_count, sizeof(const char*)));
    if (!labels) return fail();
    values = static_cast<int32_t*>(ui_calloc(view_count, sizeof(int32_t)));
    if (!values) return fail();
    static const char* const kDefaults[3] = {"Native", "16:9 fixed", "Adaptive"};
    size_t n = 0;
    for (int v = 0; v < 3; ++v) {
      if (v > 0 && !((sd->view_modes >> v) & 1)) continue;
      labels[n] = sd->view_mode_labels[v] ? sd->view_mode_labels[v] : kDefaults[v];
      values[n] = v;
      ++n;
    }
  }

  size_t at = 0;
  for (const Entry& e : kCatalogue) {
    if (!selected(sd->features, e.bit)) continue;
    TarvicRuntimeUiItem& it = items[at];
    it = TarvicRuntimeUiItem{};
    it.id = e.id;
    it.path = e.path;
    it.title = e.title;
    it.help = e.help;
    it.kind = e.kind;
    it.min = e.min;
    it.max = e.max;
    it.step = e.step;
    it.labels = e.labels;
    it.label_count = e.label_count;
    switch (e.bound) {
      case WINDOW_MAX: it.max = sd->window_scale_max >= 1 ? sd->window_scale_max : 8; break;
      case RES_MAX: it.max = sd->resolution_scale_max >= 1 ? sd->resolution_scale_max : 8; break;
      case SLOT_MAX: it.max = sd->state_slot_max >= 1 ? sd->state_slot_max : 10; break;
      case VIEW:
        it.labels = labels;
        it.label_count = view_count;
        it.values = values;
        break;
      case FIXED: break;
    }
    if (e.confirm && confirms) confirms[at] = e.confirm;
    ++at;
  }
  if (extra) std::memcpy(items + at, sd->extra_items, extra * sizeof(TarvicRuntimeUiItem));

  TarvicRuntimeUiDesc base = sd->base;
  base.items = items;
  base.item_count = count;
  TarvicRuntimeUi* ui = tarvic_runtime_ui_create(&base);
  if (!ui) return fail();
  ui->owned_items = items;
  ui->owned_labels = labels;
  ui->owned_values = values;
  ui->confirm_texts = confirms;
  return ui;
}
