// The runtime menu on arbitrary catalogue selections, failed allocations and
// input sequences, drawn into a small image after every input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ui_ingame/runtime_ui.h"

namespace {
int get_value(void*, const TarvicRuntimeUiItem* it, int* out) {
  *out = it->min;
  return 1;
}
int set_value(void*, const TarvicRuntimeUiItem*, int) { return 1; }
int run_action(void*, const TarvicRuntimeUiItem*) { return 1; }
const TarvicRuntimeUiItem kExtras[] = {
    {"x.a", "System/Deep/Er", "A", "h", TARVIC_UI_KIND_CHOICE, 0, 3, 1, nullptr, 0, nullptr},
    {"x.b", "//bad", "B", nullptr, TARVIC_UI_KIND_INT, -5, 5, 0, nullptr, 0, nullptr},
    {"x.c", nullptr, "C", nullptr, TARVIC_UI_KIND_TEXT, 0, 0, 0, nullptr, 0, nullptr},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  TarvicRuntimeUiStandardDesc sd{};
  std::memcpy(&sd.features, data, 8);
  sd.view_modes = data[8];
  sd.extra_items = kExtras;
  sd.extra_count = data[9] % 4;
  sd.base.get = get_value;
  sd.base.set = set_value;
  sd.base.action = run_action;
  sd.base.platform = "psx";
  sd.base.subtitle = "Fuzz";
  // Every eighth input also fails one allocation of the creation.
  KelvantorV4::runtime_ui::set_alloc_failure((data[9] & 0xE0) ? 0 : (data[9] >> 2) % 16 + 1);
  TarvicRuntimeUi* ui = tarvic_runtime_ui_create_standard(&sd);
  KelvantorV4::runtime_ui::set_alloc_failure(0);
  if (!ui) return 0;
  std::vector<uint32_t> px(96 * 64, 0xFF102030u);
  for (size_t i = 10; i < size; ++i) {
    uint8_t b = data[i];
    tarvic_runtime_ui_handle_input(ui, b % 9, (b & 0x40) == 0, (b & 0x20) != 0);
    if (b == 0xFF) tarvic_runtime_ui_set_toast(ui, "T", "a\nb\nc\nd\ne\nf\ng\nh\ni");
    tarvic_runtime_ui_render_argb8888(ui, px.data(), 96, 64, 96 * 4);
  }
  tarvic_runtime_ui_destroy(ui);
  return 0;
}
