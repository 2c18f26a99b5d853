// The launcher's GUI loop: Dear ImGui over the SDL3 glue and the OpenGL3
// renderer, one page (the view, the chosen game file and its verdict, the
// game-file button and PLAY), the automation script after each rendered
// frame and before the present.
#include "launcher/launcher_backend.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <GL/glcorearb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/imgui_sdl3.h"
#include "launcher/launcher.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_media.h"

namespace {

const char *view_name(int view) {
  static const char *const kNames[] = {"Home",  "Settings", "Controller", "Netplay", "Mods",
                                       "Assist tools", "Credits", "Lobby", "Netplay mode", "Online sign-in"};
  return view >= 0 && view < 10 ? kNames[view] : "Home";
}

const char *disc_verdict(const LauncherModel *m) {
  switch (m->disc_check.verdict) {
    case 1: return "Disc check: ok";
    case 2: return "Disc check: warning";
    case 3: return "Disc check: refused";
    default: return "Disc check: not checked";
  }
}

void apply_theme(const LauncherTheme *theme) {
  ImGuiStyle &style = ImGui::GetStyle();
  if (!theme) return;
  auto col = [&](int i) { return ImVec4(theme->colors[i][0], theme->colors[i][1], theme->colors[i][2], theme->colors[i][3]); };
  style.Colors[ImGuiCol_WindowBg] = col(0);
  style.Colors[ImGuiCol_ChildBg] = col(1);
  style.Colors[ImGuiCol_Button] = col(4);
  style.Colors[ImGuiCol_ButtonHovered] = col(3);
  style.Colors[ImGuiCol_ButtonActive] = col(8);
  style.Colors[ImGuiCol_Text] = col(11);
  style.Colors[ImGuiCol_TextDisabled] = col(12);
  style.Colors[ImGuiCol_Border] = col(6);
}

// The page, laid out at fixed logical positions so scripted clicks land.
void draw_page(LauncherModel *m) {
  const ImGuiIO &io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::SetCursorPos(ImVec2(40, 40));
  ImGui::Text("%s", m->title ? m->title : "Launcher");
  ImGui::SetCursorPos(ImVec2(40, 70));
  ImGui::Text("View: %s", view_name(m->view));
  ImGui::SetCursorPos(ImVec2(40, 100));
  const char *rom = launcher_model_effective_rom_path(m);
  ImGui::Text("Game file: %s", rom && *rom ? rom : "(none)");
  char headline[160] = {};
  launcher_model_rom_headline(m, headline, sizeof headline);
  ImGui::SetCursorPos(ImVec2(40, 130));
  ImGui::Text("%s", headline);
  ImGui::SetCursorPos(ImVec2(40, 160));
  ImGui::Text("%s", disc_verdict(m));
  ImGui::SetCursorPos(ImVec2(40, 200));
  if (ImGui::Button("Choose game file...", ImVec2(260, 40))) {
    char path[1024] = {};
    const char *const *patterns = m->media_patterns;
    if (launcher_try_pick_file("Select game file", patterns, m->media_pattern_count, m->media_filter_label, path,
                               sizeof path) == 1)
      launcher_model_set_rom(m, path);
  }
  ImGui::SetCursorPos(ImVec2(40, 260));
  ImGui::BeginDisabled(!launcher_model_can_launch(m) || launcher_model_launch_announced(m));
  if (ImGui::Button("PLAY", ImVec2(260, 40))) launcher_model_launch_request(m);
  ImGui::EndDisabled();
  ImGui::End();
}

}  // namespace

extern "C" int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme) {
  if (!platform || !platform->window || !model) return 2;
  launcher_boot_timing_mark("tui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGuiContext *context = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  apply_theme(theme);
  launcher_imgui_sdl3_init(platform->window);
  const bool gl_ready = ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("tui:imgui_gl_ready");
  launcher_debug_init();
  const char *smoke_text = std::getenv("RIR_SMOKE_FRAMES");
  const long smoke = smoke_text ? std::strtol(smoke_text, nullptr, 10) : 0;
  auto viewport = reinterpret_cast<PFNGLVIEWPORTPROC>(SDL_GL_GetProcAddress("glViewport"));
  auto clear_color = reinterpret_cast<PFNGLCLEARCOLORPROC>(SDL_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<PFNGLCLEARPROC>(SDL_GL_GetProcAddress("glClear"));
  const SDL_WindowID own = SDL_GetWindowID(platform->window);

  long frames = 0;
  bool swapped = false;
  while (gl_ready) {
    if (model->pending_action || platform->close_requested) break;
    if (smoke > 0 && frames >= smoke) {
      platform->close_requested = true;
      break;
    }
    ++frames;
    SDL_Event event;
    bool have = SDL_WaitEventTimeout(&event, 16);
    while (have) {
      if (event.type == SDL_EVENT_QUIT ||
          (event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && event.window.windowID == own))
        platform->close_requested = true;
      launcher_imgui_sdl3_process_event(&event);
      have = SDL_PollEvent(&event);
    }
    launcher_model_poll_prepare_disc(model);
    launcher_platform_refresh_metrics(platform);
    launcher_imgui_sdl3_set_point_ratio(platform->point_ratio);
    ImGui_ImplOpenGL3_NewFrame();
    if (launcher_model_launch_due(model)) {
      model->pending_action = 1;
      launcher_boot_timing_mark("tui:action_requested");
      launcher_model_launch_finish(model, 1);
    }
    launcher_imgui_sdl3_new_frame();
    ImGui::NewFrame();
    draw_page(model);
    ImGui::Render();
    if (viewport && clear_color && clear) {
      viewport(0, 0, platform->pixel_width, platform->pixel_height);
      const float *bg = theme ? theme->colors[0] : nullptr;
      clear_color(bg ? bg[0] : 0.f, bg ? bg[1] : 0.f, bg ? bg[2] : 0.f, 1.f);
      clear(GL_COLOR_BUFFER_BIT);
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    launcher_debug_step(platform, model);
    launcher_platform_present(platform);
    if (!swapped) {
      swapped = true;
      launcher_boot_timing_mark("tui:first_swap");
    }
  }
  if (gl_ready) ImGui_ImplOpenGL3_Shutdown();
  launcher_imgui_sdl3_shutdown();
  ImGui::DestroyContext(context);
  launcher_boot_timing_mark("tui:backend_closed");
  const int action = model->pending_action;
  return action == 1 || action == 3 ? action : 2;
}
