// A widget probe for the launcher's page tests: the library's item hooks
// record each item's id, label, status flags and rectangle during a frame.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <map>
#include <string>

#include "ui_ingame/runtime_ui_imgui.h"

namespace launcher_test {

struct Probe {
  struct Item {
    uint32_t id = 0;
    ImRect bb;
    std::string label;
    int flags = 0;
    bool disabled = false;
  };
  std::map<uint32_t, Item> items;
  static void add(void *user, ImGuiContext *ctx, uint32_t id, float x0, float y0, float x1, float y1) {
    auto &item = static_cast<Probe *>(user)->items[id];
    item.id = id;
    item.bb = ImRect(x0, y0, x1, y1);
    item.disabled = ctx && (ctx->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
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
  // Installs the hooks on the current context; the previous probe is kept
  // for `uninstall`.
  void install() {
    ImGui::GetCurrentContext()->TestEngineHookItems = true;
    hooks_.user = this;
    hooks_.item_add = add;
    hooks_.item_info = info;
    old_ = KelvantorV4::runtime_ui_imgui::set_item_probe(&hooks_);
  }
  void uninstall() { KelvantorV4::runtime_ui_imgui::set_item_probe(old_); }

 private:
  KelvantorV4::runtime_ui_imgui::ItemProbe hooks_;
  const KelvantorV4::runtime_ui_imgui::ItemProbe *old_ = nullptr;
};

}  // namespace launcher_test
