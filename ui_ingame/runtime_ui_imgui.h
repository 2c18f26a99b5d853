// The runtime menu's GUI renderer: draws a runtime menu and its toast with
// Dear ImGui into whatever GUI frame the caller has open, in a compact or a
// screen-filling layout (bit 0 of the menu's layout_flags), and takes pointer
// input where the caller feeds the GUI with it.
#pragma once

#include <cstddef>
#include <cstdint>

struct TarvicRuntimeUi;
struct TarvicRuntimeUiItem;
struct ImGuiContext;

extern "C" {
// Nothing without a menu or without a current GUI context.
void tarvic_runtime_ui_render_imgui(TarvicRuntimeUi* ui);
}

namespace KelvantorV4::runtime_ui_imgui {

// The item hooks Dear ImGui calls when a context has TestEngineHookItems
// set. They do nothing until a probe is installed (tests, tools).
struct ItemProbe {
  void* user = nullptr;
  // An item's bounding box in screen units.
  void (*item_add)(void* user, ImGuiContext* ctx, uint32_t id, float x0, float y0, float x1, float y1) = nullptr;
  // An item's label (may be null) and status flags.
  void (*item_info)(void* user, ImGuiContext* ctx, uint32_t id, const char* label, int flags) = nullptr;
};
// Installs a probe (null removes it); returns the previous one.
const ItemProbe* set_item_probe(const ItemProbe* probe);

// The value text of an item row as this renderer shows it: the text of a
// text field or "(not set)", "OPEN" for actions, "On"/"Off", a choice's
// label, a number ("%.2fx" of value / 100 for "input.gyro_sensitivity"), or
// "Unavailable" when the value cannot be read or has no label.
void value_text(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, char* out, size_t capacity);

// The layout figures of one frame, derived from the display size, the font
// height, the theme's metrics and the layout bit.
struct LayoutMetrics {
  float k = 1.f;  // metric multiplier
  float item_spacing = 0, inner_padding = 0, window_padding = 0, rounding = 0, window_rounding = 0, row_height = 0;
  float margin = 0, max_w = 0, max_h = 0, two_pane_from = 0;
  float window_w = 0, window_h = 0;
  float scrollbar = 0;  // 0: unchanged
  float font_scale = 1.f;
  bool two_panes = false;
};
LayoutMetrics layout_metrics(const TarvicRuntimeUi* ui, float display_w, float display_h, float font_height);

}  // namespace KelvantorV4::runtime_ui_imgui
