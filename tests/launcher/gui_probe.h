// A widget probe for the launcher's page tests: the library's item hooks
// record each item's id, label, status flags and rectangle during a frame;
// an ImGui context without a renderer that holds the launcher's look and the
// probe; and a mouse press over three frames.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_look.h"
#include "launcher/launcher_ui.h"
#include "launcher_fixture.h"
#include "ui_ingame/launcher_theme.h"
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
  // The ids of the last frame's items in the order they were added.
  std::vector<uint32_t> order;
  int order_frame = -1;
  static void add(void *user, ImGuiContext *ctx, uint32_t id, float x0, float y0, float x1, float y1) {
    Probe *probe = static_cast<Probe *>(user);
    if (ctx && ctx->FrameCount != probe->order_frame) {
      probe->order.clear();
      probe->order_frame = ctx->FrameCount;
    }
    probe->order.push_back(id);
    auto &item = probe->items[id];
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

// The launcher's look (the PS1 theme at scale 1, the default font) in a new
// ImGui context with keyboard navigation and the probe on its item hooks.
struct PageContext {
  void open() {
    ctx_ = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.DeltaTime = 1.f / 60.f;
    launcher_theme_by_name(&theme_, "psx");
    g_th = &theme_;
    apply_scale(theme_, 1.0f, "", "", "", "");
    probe_.install();
  }
  void close() {
    probe_.uninstall();
    g_th = nullptr;
    ImGui::DestroyContext(ctx_);
    ctx_ = nullptr;
  }

  // One frame of the launcher's pages for the model at a window size.
  void ui_frame(LauncherModel *model, int width, int height) {
    probe_.items.clear();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    ImGui::NewFrame();
    draw_ui(model, theme_, width);
    ImGui::Render();
  }

  ImGuiContext *ctx_ = nullptr;
  LauncherTheme theme_{};
  Probe probe_;
};

// A panel of the home view in process: the PS1 port's model in the page
// context, and one frame of the panel drawn inside a host window.
class PanelPage : public ::testing::Test, protected PageContext {
 protected:
  void SetUp() override {
    open();
    settings_ = psx_settings();
    info_ = psx_info();
    model_ = init_model(&settings_, &info_);
  }
  void TearDown() override { close(); }
  // One frame of `draw` in an undecorated host window of `size` at the
  // origin (with no padding unless `padded`); the texts it rendered, one per
  // line.
  std::string host_frame(ImVec2 display, ImVec2 size, bool padded, const std::function<void()> &draw) {
    probe_.items.clear();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = display;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    if (!padded) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    if (!padded) ImGui::PopStyleVar();
    ImGui::LogToBuffer();
    draw();
    std::string text = ctx_->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
  }
  // The active window whose name holds `part`, or null.
  ImGuiWindow *window(const char *part) {
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && std::strstr(w->Name, part)) return w;
    return nullptr;
  }

  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  Model model_;
};

// The text a window drew, read back from its glyph quads in the current
// font (white space does not draw and is left out).
inline std::string window_glyph_text(const ImGuiWindow *window) {
  if (!window) return {};
  const ImFont *font = ImGui::GetFont();
  std::string out;
  const ImVector<ImDrawVert> &v = window->DrawList->VtxBuffer;
  for (int i = 0; i + 3 < v.Size;) {
    const ImFontGlyph *hit = nullptr;
    for (const ImFontGlyph &g : font->Glyphs)
      if (g.Visible && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 2].uv.x == g.U1 && v[i + 2].uv.y == g.V1) {
        hit = &g;
        break;
      }
    if (!hit) {
      ++i;
      continue;
    }
    char utf8[5] = {};
    ImTextCharToUtf8(utf8, hit->Codepoint);
    out += utf8;
    i += 4;
  }
  return out;
}

// The text of the tooltip on screen (as window_glyph_text); empty when none
// shows. A tooltip window's end stops the library's text log, so tooltips
// are read here instead.
inline std::string tooltip_glyph_text(const ImGuiContext *ctx) {
  const ImGuiWindow *tip = nullptr;
  for (const ImGuiWindow *w : ctx->Windows)
    if (w->Active && std::strncmp(w->Name, "##Tooltip_", 10) == 0) tip = w;
  return tip ? window_glyph_text(tip) : std::string();
}

// A text with its white space left out, as tooltip_glyph_text reads it.
inline std::string squeezed(const std::string &text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// A left-button press at a point: the pointer moves there, goes down and
// up, one frame each.
inline void press_at(ImVec2 at, const std::function<void()> &frame) {
  ImGuiIO &io = ImGui::GetIO();
  io.AddMousePosEvent(at.x, at.y);
  frame();
  io.AddMouseButtonEvent(0, true);
  frame();
  io.AddMouseButtonEvent(0, false);
  frame();
}

// A press on the centre of the item labelled so in the probe's last frame.
inline void press_item(const Probe &probe, const std::string &label, const std::function<void()> &frame) {
  const Probe::Item *item = probe.find(label);
  ASSERT_NE(item, nullptr) << label;
  press_at(item->bb.GetCenter(), frame);
}

}  // namespace launcher_test
