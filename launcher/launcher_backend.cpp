// The launcher's GUI loop: Dear ImGui over the SDL3 glue and the OpenGL3
// renderer. One iteration a frame until the player's decision is known:
// finished mod commits, smoke frames, events (binding capture before the
// GUI), pads, the launch step of PLAY, the pages or the preparation window,
// idle mod preparation, the automation script and the present.
#include "launcher/launcher_backend.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <GL/glcorearb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/env.h"
#include "core/process.h"
#include "launcher/imgui_sdl3.h"
#include "launcher/launcher.h"
#include "launcher/launcher_artwork.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_util.h"

LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
LauncherTexture g_cart[5], g_tpak;
LauncherPadInfo g_pads[LAUNCHER_MAX_PADS];
int g_pad_count = 0;

namespace {

bool s_nav_armed = false;
bool s_nav_was_on = false;

LauncherTexture load_picture(const char *relative) { return launcher_texture_load(asset(relative).c_str()); }

std::string img(const char *name) { return std::string("assets/img/") + name; }

// The pad picture: a 32-bit TGA as it is, anything else with its top-left
// colour keyed out.
LauncherTexture load_pad_picture(const std::string &relative) {
  const std::string path = asset(relative.c_str());
  unsigned char header[18] = {};
  bool rgba = false;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    rgba = std::fread(header, 1, sizeof header, f) == sizeof header && header[16] == 32;
    std::fclose(f);
  }
  return rgba ? launcher_texture_load(path.c_str()) : launcher_texture_load_colorkey(path.c_str(), 24);
}

// The look's sprite renderer over the emoji service: its pixels move into a
// malloc'd buffer the look frees.
uint8_t *render_emoji_sprite(const char *text, size_t length, int pixel_size, int *width, int *height) {
  TarvicEmojiImage image{};
  if (!tarvic_emoji_render(text, length, pixel_size, &image) || !image.pixels || image.width <= 0 ||
      image.height <= 0) {
    tarvic_emoji_free(&image);
    return nullptr;
  }
  const size_t bytes = size_t(image.width) * size_t(image.height) * 4;
  auto *out = static_cast<uint8_t *>(std::malloc(bytes));
  if (out) {
    std::memcpy(out, image.pixels, bytes);
    *width = image.width;
    *height = image.height;
  }
  tarvic_emoji_free(&image);
  return out;
}

void load_textures(const LauncherModel *m) {
  const LauncherSystemProfile *p = m->system_profile;
  g_boxart = m->boxart_path && *m->boxart_path ? launcher_texture_load(asset(m->boxart_path).c_str())
                                               : load_picture("assets/img/boxart.tga");
  g_pad = load_pad_picture(img(p && p->pad_image ? p->pad_image : "pad.tga"));
  if (p && p->pad_image_analog) g_pad_analog = load_picture(img(p->pad_image_analog).c_str());
  if (p && p->pad_image_digital) g_pad_digital = load_picture(img(p->pad_image_digital).c_str());
  const char *brand = p ? p->brand_image : "brand_mark.tga";
  if (brand && *brand) g_brand = load_picture(img(brand).c_str());
  if (p && p->wordmark_image && *p->wordmark_image) g_wordmark = load_picture(img(p->wordmark_image).c_str());
  if (launcher_model_pak_ports(m) > 0) {
    static const char *const kCarts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                          "cart_green.tga"};
    for (int i = 0; i < 5; ++i) g_cart[i] = load_picture(img(kCarts[i]).c_str());
    g_tpak = load_picture("assets/img/tpak_empty.tga");
  }
  g_verdict_ok = load_picture("assets/img/verdict_ok.tga");
  g_verdict_warn = load_picture("assets/img/verdict_warn.tga");
  g_verdict_bad = load_picture("assets/img/verdict_bad.tga");
  g_verdict_none = load_picture("assets/img/verdict_none.tga");
  g_memcard = load_picture("assets/img/memcard.tga");
  // A cover fetched earlier replaces the box art.
  if (launcher_model_dashboard_tabbed(m)) cover_show(m);
  // Country flags come from the emoji service's sheet; sprites render
  // through it from here on.
  if (!tarvic_emoji_flags_load(asset("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[tui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  launcher_emoji_set_renderer(render_emoji_sprite);
}

void free_textures() {
  LauncherTexture *all[] = {&g_boxart,     &g_pad,          &g_pad_analog,  &g_pad_digital,  &g_brand,   &g_wordmark,
                            &g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard, &g_cart[0],
                            &g_cart[1],    &g_cart[2],      &g_cart[3],     &g_cart[4],      &g_tpak};
  for (LauncherTexture *t : all) launcher_texture_free(t);
  g_artwork.clear();
}

}  // namespace

const char *launcher_preparation_note(const LaunchCommitState &job) {
  if (job.cancel.load()) return "Canceling preparation...";
  return job.close_when_done ? "Closing when preparation finishes."
                             : "Checking and preparing your selected content. Please wait.";
}

// The progress window shown instead of the pages while a commit runs.
void launcher_draw_preparation(LaunchCommitState &job) {
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  if (g_th) ImGui::PushStyleColor(ImGuiCol_WindowBg, th_color(*g_th, kThBackground));
  ImGui::Begin("Preparing game##launch_commit", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  if (g_th) ImGui::PopStyleColor();
  float fraction = -1.0f;
  char status[1024];
  job.snapshot(&fraction, status, sizeof status);
  ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
  if (fraction >= 0.0f) {
    ImGui::ProgressBar(fraction, ImVec2(-1.0f, 12.0f), "");
  } else {
    ImGui::ProgressBar(-1.0f * static_cast<float>(ImGui::GetTime()), ImVec2(-1.0f, 12.0f), "");
  }
  if (status[0]) ImGui::TextWrapped("%s", launcher_i18n_text(status));
  ImGui::TextWrapped("%s", launcher_i18n_text(launcher_preparation_note(job)));
  if (job.commit_progress && !job.cancel.load() && ImGui::Button(launcher_i18n_text("Cancel"))) job.cancel.store(true);
  ImGui::End();
}

namespace {

void fail_to_mods(LauncherModel *m, const char *text) {
  launcher_mod_message_set(m, text);
  launcher_model_set_view(m, 4);
}

}  // namespace

// A finished commit's result, at the top of a frame.
void launcher_commit_finished(LauncherPlatform *platform, LauncherModel *m, LaunchCommitState &job, bool close_now) {
  if (job.worker.joinable()) job.worker.join();
  job.active = false;
  if (close_now) {
    platform->close_requested = true;
  } else if (job.cancel.load()) {
    std::snprintf(job.message, sizeof job.message, "%s", "Preparation canceled.");
    launcher_mod_message_set(m, job.message);
    launcher_model_launch_finish(m, 0);
    launcher_model_set_view(m, 4);
  } else if (!job.ok) {
    launcher_mod_message_set(m, job.failure_text());
    launcher_model_launch_finish(m, 0);
    launcher_model_set_view(m, 4);
  } else {
    m->mod_message[0] = '\0';
    if (job.launch_after_commit) m->pending_action = 1;
  }
}

namespace {

bool idle_preparation_allowed(const LauncherPlatform *platform, const LauncherModel *m, const LaunchCommitState &job) {
  const int v = m->view;
  return !job.active && m->pending_action == 0 && !platform->close_requested && m->rom_present && !m->job_running &&
         v != 3 && v != 7 && v != 8 && v != 9 && !ImGui::IsAnyItemActive() &&
         !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

void route_event(LauncherPlatform *platform, LauncherModel *m, LaunchCommitState &job, SDL_Event &event) {
  const bool close_event = event.type == SDL_EVENT_QUIT ||
                           (event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED &&
                            (!platform->window || event.window.windowID == SDL_GetWindowID(platform->window)));
  if (job.active) {
    if (close_event) job.close_when_done = true;
    launcher_imgui_sdl3_process_event(&event);
    return;
  }
  if (close_event) platform->close_requested = true;
  if (launcher_capture_any(m)) {
    launcher_capture_event(m, &event, g_pads, g_pad_count);
    return;
  }
  if (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || event.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN) s_nav_armed = true;
  launcher_imgui_sdl3_process_event(&event);
  if (settings_trace_on() && (event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_KEY_UP)) {
    const uint32_t own = platform->window ? SDL_GetWindowID(platform->window) : 0;
    std::fprintf(stderr,
                 "[qtrk482-trace] receive type=%u key=%d scancode=%d window=%u owned_window=%u window_match=%d "
                 "backend_called=%d\n",
                 static_cast<unsigned>(event.type), static_cast<int>(event.key.key),
                 static_cast<int>(event.key.scancode), static_cast<unsigned>(event.key.windowID), own,
                 event.key.windowID == own ? 1 : 0, 1);
  }
}

// Gamepad navigation: off during a commit or capture, else on once armed.
void update_navigation(const LauncherModel *m, const LaunchCommitState &job) {
  ImGuiIO &io = ImGui::GetIO();
  const bool on = !job.active && !launcher_capture_any(m) && !m->map_all_active && s_nav_armed;
  if (on) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  if (on && !s_nav_was_on) launcher_pad_nav_lock_held_keys();
  s_nav_was_on = on;
}

// Owns the loop's commit state and publishes it while the loop runs; on the
// way out (also when unwinding) cancels what can be cancelled and waits for
// the worker.
struct PublishedCommit {
  LaunchCommitState state;
  PublishedCommit() { s_launch_commit = &state; }
  ~PublishedCommit() {
    s_launch_commit = nullptr;
    state.stop_and_join();
  }
};

long smoke_frames() {
  const char *text = std::getenv("RIR_SMOKE_FRAMES");
  if (!text) return 0;
  char *end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return end != text && n > 0 ? n : 0;
}

}  // namespace

std::string asset(const char *relative) {
  std::string path = relative ? relative : "";
  for (char &c : path)
    if (c == '\\') c = '/';
  const bool absolute =
      (!path.empty() && path[0] == '/') ||
      (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
       path[1] == ':' && path[2] == '/');
  if (absolute) return path;
  const char *base_text = SDL_GetBasePath();
  std::string base = base_text ? base_text : "";
  for (char &c : base)
    if (c == '\\') c = '/';
  if (!base.empty() && !path.empty() && base.back() != '/') base += '/';
  return base + path;
}

const char *launcher_backend_name(void) { return "Dear ImGui"; }

void launcher_pad_nav_lock_held_keys() {
  ImGuiContext *ctx = ImGui::GetCurrentContext();
  if (!ctx) return;
  // Called between frames, where there is no current window to hash an id
  // in: the owner id is the name's hash alone.
  const ImGuiID owner = ImHashStr("##launcher-pad-held-at-nav-start");
  for (int key = ImGuiKey_GamepadStart; key <= ImGuiKey_GamepadRStickDown; ++key)
    ImGui::SetKeyOwner(static_cast<ImGuiKey>(key), owner, ImGuiInputFlags_LockUntilRelease);
}

bool launch_play_now(LauncherModel *m) {
  if (!m) return false;
  if (!launcher_model_prepare_rom_patch(m)) {
    if (m->offer_rom_patch && m->settings.rom_patch_enabled) launcher_model_set_view(m, 4);
    return false;
  }
  LaunchCommitState *job = s_launch_commit;
  if (job) {
    const int result = job->launch(m->mod_provider, m->in_game != 0, launcher_model_effective_rom_path(m));
    if (result == 3) {
      fail_to_mods(m, job->failure_text());
    } else if (result == 1) {
      m->mod_message[0] = '\0';
      m->pending_action = 1;
    }
  } else if (mod_commit_launch(m)) {
    m->pending_action = 1;
  }
  if (m->pending_action == 1) return true;
  return job ? job->active : false;
}

extern "C" int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme) {
  if (!platform || !platform->window || !model || !theme) return 2;
  launcher_boot_timing_mark("tui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGuiContext *context = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  s_nav_armed = s_nav_was_on = false;
  launcher_set_nav_always(env_flag_starts_with_one("RIR_NAV_ALWAYS"));
  g_th = theme;
  launcher_imgui_sdl3_init(platform->window);
  const bool gl_ready = ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("tui:imgui_gl_ready");
  load_textures(model);
  launcher_boot_timing_mark("tui:textures_loaded");
  const std::string fonts[4] = {
      asset("assets/fonts/LatoLatin-Regular.ttf"), asset("assets/fonts/NotoSansJP-Subset.ttf"),
      asset("assets/fonts/NotoSansSymbols2-Regular.ttf"), asset("assets/fonts/OpenMoji-black-glyf.ttf")};
  launcher_debug_init();
  tarvic_moderation_load(asset("").c_str());
  const long smoke = smoke_frames();
  auto viewport = reinterpret_cast<PFNGLVIEWPORTPROC>(SDL_GL_GetProcAddress("glViewport"));
  auto clear_color = reinterpret_cast<PFNGLCLEARCOLORPROC>(SDL_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<PFNGLCLEARPROC>(SDL_GL_GetProcAddress("glClear"));

  auto published = std::make_unique<PublishedCommit>();
  LaunchCommitState &job = published->state;
  long frames = 0;
  bool swapped = false;
  float built_scale = -1.0f;
  bool fonts_marked = false;
  while (gl_ready) {
    if (!job.active && (model->pending_action || platform->close_requested)) break;
    const bool close_now = job.close_when_done || platform->close_requested;
    if (job.active && job.done.load()) {
      launcher_commit_finished(platform, model, job, close_now);
      if (platform->close_requested || model->pending_action) break;
    }
    if (smoke > 0 && frames >= smoke) {
      if (!job.active) {
        platform->close_requested = true;
        break;
      }
      job.close_when_done = true;
    }
    ++frames;
    SDL_Event event;
    bool have = SDL_WaitEventTimeout(&event, 16);
    while (have) {
      route_event(platform, model, job, event);
      have = SDL_PollEvent(&event);
    }
    // SIGINT or SIGTERM: the window closes as if the player had closed it.
    if (psx_process_stop_requested()) {
      if (job.active) job.close_when_done = true;
      else platform->close_requested = true;
    }
    launcher_model_poll_prepare_disc(model);
    launcher_platform_refresh_metrics(platform);
    launcher_imgui_sdl3_set_point_ratio(platform->point_ratio);
    const float scale = platform->display_scale > 0 ? platform->display_scale : 1.0f;
    if (scale != built_scale || launcher_emoji_atlas_dirty()) {
      apply_scale(*theme, scale, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(), fonts[3].c_str());
      built_scale = scale;
      if (!fonts_marked) {
        fonts_marked = true;
        launcher_boot_timing_mark("tui:fonts_built");
      }
    }
    if (!job.active) {
      g_pad_count = launcher_input_poll(g_pads, LAUNCHER_MAX_PADS, model->offer_gyro);
      launcher_binds_sync_psx_pad_sources(model, g_pads, g_pad_count);
      launcher_binds_hydrate_snes_pad_names(model, g_pads, g_pad_count);
      launcher_capture_frame_checks(model, g_pads, g_pad_count);
    }
    ImGui_ImplOpenGL3_NewFrame();
    update_navigation(model, job);
    if (launcher_model_launch_due(model)) launcher_model_launch_finish(model, launch_play_now(model) ? 1 : 0);
    launcher_imgui_sdl3_new_frame();
    ImGui::NewFrame();
    if (job.active) {
      if ((job.close_when_done || platform->close_requested) && job.commit_progress) job.cancel.store(true);
      launcher_draw_preparation(job);
    } else {
      draw_ui(model, *theme, platform->logical_width);
    }
    ImGui::Render();
    if (idle_preparation_allowed(platform, model, job)) {
      const int result =
          job.prepare_if_changed(model->mod_provider, model->in_game != 0, launcher_model_effective_rom_path(model));
      if (result == 1) model->mod_message[0] = '\0';
      else if (result == 3) fail_to_mods(model, job.failure_text());
    }
    if (job.start_pending) {
      if (platform->close_requested) job.close_when_done = true;
      job.start();
    }
    if (viewport && clear_color && clear) {
      viewport(0, 0, platform->pixel_width, platform->pixel_height);
      const float *bg = theme->colors[kThBackground];
      clear_color(bg[0], bg[1], bg[2], 1.f);
      clear(GL_COLOR_BUFFER_BIT);
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (!job.active) {
      launcher_debug_step(platform, model);
    } else if (launcher_debug_step_pending(platform)) {
      job.close_when_done = true;
    }
    launcher_platform_present(platform);
    if (!swapped) {
      swapped = true;
      launcher_boot_timing_mark("tui:first_swap");
    }
  }
  launcher_boot_timing_mark("tui:action_requested");
  launcher_input_shutdown();
  launcher_boot_timing_mark("tui:input_closed");
  free_textures();
  if (gl_ready) ImGui_ImplOpenGL3_Shutdown();
  launcher_imgui_sdl3_shutdown();
  ImGui::DestroyContext(context);
  g_th = nullptr;
  launcher_boot_timing_mark("tui:backend_closed");
  if (platform->close_requested && model->pending_action == 0 && model->in_game) {
    mod_commit_launch(model);
    model->pending_action = 1;
  }
  if (model->pending_action == 0 && platform->close_requested) model->pending_action = 2;
  if (model->pending_action == 1 || model->pending_action == 3)
    launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
  published.reset();
  const int action = model->pending_action;
  return action == 1 || action == 3 ? action : 2;
}
