// The shell dialogs over the pages, drawn by the page router at the end of
// every frame while no mod commit runs: the first-run setup wizard, BIOS
// switching, BIOS-blocks-play, the FMV optimisation and timing
// confirmations, the built-in file browser's modal window, skip-launcher and
// restore-defaults. Each dialog lives while its request flag in the model is
// set: it opens on the first frame the flag is seen and closes itself in the
// first frame the flag is clear; its buttons answer through the model's
// operations, which clear the flag.
#include <imgui.h>

#include <string>

#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/launcher_ui_util.h"
#include "launcher/launcher_util.h"

namespace {

// Opens the modal while `pending`, centred when it appears and sized to its
// content; true while its body is to be drawn (then EndPopup is due). A clear
// flag closes an open modal.
bool begin_dialog(const char *name, bool pending) {
  if (pending && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  if (!ImGui::IsPopupOpen(name)) return false;
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return false;
  if (!pending) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

void wrapped_width(const char *text, float width) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

void coloured(const LauncherTheme &t, LauncherThemeColor role, const char *text, float wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, role));
  if (wrap > 0) wrapped_width(text, wrap);
  else ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

bool generate_offered(const LauncherModel *m) {
  return m->prepare_generate || m->prepare_disc || m->rebuild_game;
}

bool game_file_loaded(const LauncherModel *m) { return m->rom_present && m->rom_path[0]; }

// The BIOS dialogs' main button: the prepare action when the host has one,
// else "Generate & rebuild…", enabled with a game file and a host that
// generates or rebuilds; a disabled one explains itself. True when clicked.
bool bios_main_button(const LauncherModel *m) {
  if (launcher_model_bios_prepare_available(m)) {
    return ImGui::Button(tr(launcher_model_bios_prepare_button(m)), ImVec2(200, 32));
  }
  const bool enabled = game_file_loaded(m) && generate_offered(m);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(tr("Generate & rebuild\xE2\x80\xA6"), ImVec2(200, 32));
  ImGui::EndDisabled();
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    const char *why = !generate_offered(m)
                          ? "Generate is unavailable (project/SDK not found).\nLaunch from Dovra Launcher, or run the "
                            "game from its source tree (src/current)."
                      : game_file_loaded(m) ? "Generate is unavailable."
                                            : "Select a disc image first";
    ImGui::SetTooltip("%s", tr(why));
  }
  return clicked && enabled;
}

// "Label:" in the muted colour with the path wrapped below it, or "Label:
// OpenBIOS" for an empty path.
void bios_path_lines(const LauncherTheme &t, const char *label, const char *path, float wrap) {
  gap(8);
  if (empty_text(path)) {
    const std::string line = std::string(tr(label)) + " OpenBIOS";
    coloured(t, kThMuted, line.c_str(), 0);
    return;
  }
  coloured(t, kThMuted, tr(label), 0);
  wrapped_width(path, wrap);
}

void bios_message(const LauncherModel *m, const LauncherTheme &t, float wrap) {
  if (!m->bios_message[0]) return;
  gap(6);
  coloured(t, kThWarning, m->bios_message, wrap);
}

void switch_bios_dialog(LauncherModel *m, const LauncherTheme &t) {
  if (!begin_dialog("Switch BIOS?", m->bios_confirm_pending != 0)) return;
  const char *text =
      launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_note(m)
      : launcher_model_bundled_bios_offered(m)
          ? "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
            "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this \xE2\x80\x94 "
            "use Use OpenBIOS instead."
          : "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
            "rebuild the game binary with your current disc and toolchain.";
  wrapped_width(tr(text), 420);
  bios_path_lines(t, "Selected:", m->bios_pending_path, 420);
  bios_message(m, t, 420);
  gap(12);
  if (bios_main_button(m)) launcher_model_bios_confirm_accept(m);
  if (launcher_model_bundled_bios_offered(m)) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 32))) {
      launcher_model_bios_confirm_cancel(m);
      launcher_model_request_bios_path(m, "");
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) launcher_model_bios_confirm_cancel(m);
  ImGui::EndPopup();
}

void bios_play_dialog(LauncherModel *m, const LauncherTheme &t) {
  if (!begin_dialog("BIOS not ready to Play", m->bios_play_prompt != 0)) return;
  const char *text =
      launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_note(m)
      : launcher_model_bundled_bios_offered(m)
          ? "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
            "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection."
          : "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
            "toolchain), or cancel and keep the current selection.";
  wrapped_width(tr(text), 440);
  bios_path_lines(t, "Current selection:", m->settings.bios_path, 440);
  bios_message(m, t, 440);
  gap(12);
  if (bios_main_button(m)) launcher_model_bios_play_generate(m);
  if (launcher_model_bundled_bios_offered(m)) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 32))) launcher_model_bios_play_use_openbios(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) launcher_model_bios_play_cancel(m);
  ImGui::EndPopup();
}

// A build-job confirmation: the explanation, the warning and muted notes,
// then the start button and "Cancel".
struct JobConfirm {
  const char *title, *text, *warning, *note, *start;
  float start_width;
  void (*accept)(LauncherModel *);
  void (*cancel)(LauncherModel *);
};

void job_dialog(LauncherModel *m, const LauncherTheme &t, bool pending, const JobConfirm &d) {
  if (!begin_dialog(d.title, pending)) return;
  wrapped_width(tr(d.text), 460);
  gap(8);
  coloured(t, kThWarning, tr(d.warning), 460);
  gap(6);
  coloured(t, kThMuted, tr(d.note), 460);
  gap(12);
  if (ImGui::Button(tr(d.start), ImVec2(d.start_width, 32))) d.accept(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) d.cancel(m);
  ImGui::EndPopup();
}

void builtin_browser_modal(const LauncherTheme &t) {
  if (!g_picker.open || g_picker.embedded) return;
  ImGui::OpenPopup("##builtin_picker_modal");
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    draw_builtin_rom_picker_contents(t, true);
    ImGui::EndPopup();
  }
}

// A two-button question: "Cancel" on the left, the confirmation on the right;
// both close the dialog at once.
struct Question {
  const char *title, *text, *confirm;
  float confirm_width;
  void (*accept)(LauncherModel *);
  void (*cancel)(LauncherModel *);
};

void question_dialog(LauncherModel *m, bool pending, const Question &q) {
  if (!begin_dialog(q.title, pending)) return;
  ImGui::TextUnformatted(tr(q.text));
  ImGui::Spacing();
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    q.cancel(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr(q.confirm), ImVec2(q.confirm_width, 0))) {
    q.accept(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void draw_shell_dialogs(LauncherModel *model, const LauncherTheme &theme) {
  if (!model) return;
  draw_setup_wizard_modal(model, theme);
  switch_bios_dialog(model, theme);
  bios_play_dialog(model, theme);
  job_dialog(model, theme, model->pgo_confirm_pending != 0,
             {"Optimize FMV Playback?",
              "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open "
              "\xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. Existing "
              "generated C is reused; the setup wizard is not run.",
              "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
              "relaunches.",
              "Each peer may run this independently for rollback netplay. Digests must still match.", "Start training",
              160, launcher_model_pgo_confirm_accept, launcher_model_pgo_confirm_cancel});
  job_dialog(model, theme, model->fmv_timing_confirm_pending != 0,
             {"Apply FMV Timing Opt?",
              "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
              "does not disable load-delay and does not run PGO training.",
              "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
              "Both peers need the same load_charge_batch setting for matching rollback digests.",
              "Generate & rebuild", 180, launcher_model_fmv_timing_confirm_accept,
              launcher_model_fmv_timing_confirm_cancel});
  builtin_browser_modal(theme);
  question_dialog(model, model->skip_confirm_pending != 0,
                  {"Skip the launcher on boot?",
                   "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
                   "\"SkipLauncher = 0\" in config.ini to bring it back.",
                   "Skip on Boot", 140, launcher_model_skip_confirm, launcher_model_skip_cancel});
  question_dialog(model, model->restore_defaults_pending != 0,
                  {"Restore default settings?",
                   "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save "
                   "states are not changed.",
                   "Restore Defaults", 150, launcher_model_restore_defaults, launcher_model_cancel_restore_defaults});
}
