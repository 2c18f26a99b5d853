// A widget probe for the launcher page tests: ImGui's item hooks record each
// item's id, label and rectangle for the frame being drawn.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <map>
#include <string>

namespace launcher_test {

struct Probe {
  struct Item {
    uint32_t id = 0;
    ImRect bb;
    std::string label;
    int flags = 0;
  };
  std::map<uint32_t, Item> items;
  static void add(void *user, ImGuiContext *, uint32_t id, float x0, float y0, float x1, float y1) {
    auto &item = static_cast<Probe *>(user)->items[id];
    item.id = id;
    item.bb = ImRect(x0, y0, x1, y1);
  }
  static void info(void *user, ImGuiContext *, uint32_t id, const char *label, int flags) {
    auto &item = static_cast<Probe *>(user)->items[id];
    item.id = id;
    item.label = label ? label : "";
    item.flags = flags;
  }
  const Item *find(const std::string &label) const {
    for (const auto &[id, item] : items)
      if (item.label == label) return &item;
    return nullptr;
  }
};

}  // namespace launcher_test
