// A launcher GUI in process for the picture tests: a hidden OpenGL window on
// the test's own X server with a current context (for the launcher's
// textures), an ImGui context without a renderer, the launcher theme and the
// widget probe. Frames run a drawing function inside one window.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "gui_probe.h"
#include "launcher/launcher_look.h"
#include "support/gl_window.h"
#include "ui_ingame/launcher_theme.h"

namespace launcher_test {

class GuiOnGl {
 public:
  // GL textures need `with_gl`; the widgets alone do not.
  bool open(bool with_gl, std::string *error) {
    if (with_gl) {
      if (!window_.open(error)) return false;
      gl_ = SDL_GL_CreateContext(window_.window());
      if (!gl_ || !SDL_GL_MakeCurrent(window_.window(), gl_)) {
        if (error) *error = std::string("GL context: ") + SDL_GetError();
        return false;
      }
    }
    ctx_ = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DeltaTime = 1.f / 60.f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    launcher_theme_by_name(&theme, "psx");
    g_th = &theme;
    apply_scale(theme, 1.0f, "", "", "", "");
    probe.install();
    return true;
  }
  ~GuiOnGl() {
    if (ctx_) {
      probe.uninstall();
      g_th = nullptr;
      ImGui::DestroyContext(ctx_);
    }
    if (gl_) SDL_GL_DestroyContext(gl_);
  }
  // One frame of `width` x `height` with `draw` inside the window "probe".
  void frame(const std::function<void()> &draw, float width = 900.f, float height = 800.f) {
    probe.items.clear();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width + 40.f, height + 40.f);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
  }
  // Moves the mouse onto the item's centre, presses and releases it, then
  // runs `settle` more frames so the probe shows what the click changed.
  bool click(const std::string &label, const std::function<void()> &draw, float width = 900.f, int settle = 2) {
    const Probe::Item *item = probe.find(label);
    if (!item) return false;
    click_at(item->bb.GetCenter(), draw, width, settle);
    return true;
  }
  void click_at(ImVec2 at, const std::function<void()> &draw, float width = 900.f, int settle = 2) {
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    frame(draw, width);
    io.AddMouseButtonEvent(0, true);
    frame(draw, width);
    io.AddMouseButtonEvent(0, false);
    frame(draw, width);
    for (int i = 0; i < settle; ++i) frame(draw, width);
  }
  // Whether a window whose name contains `part` is active this frame.
  bool window_active(const char *part) const {
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && std::string(w->Name).find(part) != std::string::npos) return true;
    return false;
  }

  LauncherTheme theme{};
  Probe probe;

 private:
  kelvantor::test::HiddenGlWindow window_;
  SDL_GLContext gl_ = nullptr;
  ImGuiContext *ctx_ = nullptr;
};

}  // namespace launcher_test
