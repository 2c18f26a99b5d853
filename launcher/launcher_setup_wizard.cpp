// The first-run setup wizard, the setup progress modal and the text link.
#include "launcher/launcher_setup_wizard.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/imgui_sdl3.h"
#include "launcher/launcher.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_ui_util.h"
#include "launcher/launcher_util.h"

namespace {

constexpr const char *kWizardTitle = "First-run setup";
constexpr const char *kProgressTitle = "Setup progress";
constexpr const char *kDefaultDumpToolUrl = "https://github.com/superg/redumper";
constexpr const char *kCarExample = "(.car images are sold with official re-releases, for example on digital stores)";

std::string g_dump_tool_url = kDefaultDumpToolUrl;
SetupTextProbeFn g_text_probe = nullptr;
void *g_text_probe_user = nullptr;

std::string fmt(const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

const char *title_of(const LauncherModel *m) { return empty_text(m->title) ? "this game" : m->title; }
const char *noun_of(const LauncherModel *m) { return empty_text(m->media_noun) ? "ROM" : m->media_noun; }

bool verifies_discs(const LauncherModel *m) { return m->system_profile && m->system_profile->verifies_media; }
bool bios_step(const LauncherModel *m) { return m->offer_bios != 0; }
bool tools_step_required(const LauncherModel *m) { return m->offer_toolchain != 0; }
bool tools_accepted(const LauncherModel *m) { return m->setup_step != 0; }
bool host_has_action(const LauncherModel *m) { return m->prepare_disc || m->prepare_generate; }
bool prepare_uses_chosen_disc(const LauncherModel *m) { return m->offer_generate != 0; }
bool browser_in_wizard() { return g_picker.open && g_picker.embedded; }

bool disc_chosen_with_path(const LauncherModel *m) { return m->rom_present && m->rom_path[0]; }
bool disc_size_known(const LauncherModel *m) { return std::strcmp(m->size_text, "--") != 0; }

void record(const char *text, ImU32 colour, int kind) {
  if (g_text_probe) g_text_probe(g_text_probe_user, text, colour, kind);
}

ImU32 colour_u32(const ImVec4 &c) { return ImGui::ColorConvertFloat4ToU32(c); }

void text_in(const ImVec4 &colour, const std::string &text) {
  record(text.c_str(), colour_u32(colour), 0);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

void wrapped_in(const ImVec4 &colour, const std::string &text) {
  record(text.c_str(), colour_u32(colour), 0);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The tooltip of the last item, also while it is disabled.
void tooltip_for_last(const std::string &text, float wrap = 0.0f) {
  if (text.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  record(text.c_str(), 0, 1);
  ImGui::BeginTooltip();
  if (wrap > 0.0f) ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(text.c_str());
  if (wrap > 0.0f) ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// A button that may be disabled; true when clicked.
bool button(const char *label, ImVec2 size, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label, size);
  ImGui::EndDisabled();
  return clicked && enabled;
}

// Closes an open popup by its identifier (with the popups above it).
void close_popup_id(ImGuiID id) {
  ImGuiContext &g = *GImGui;
  for (int i = 0; i < g.OpenPopupStack.Size; ++i)
    if (g.OpenPopupStack[i].PopupId == id) {
      ImGui::ClosePopupToLevel(i, false);
      return;
    }
}

std::string extension_of(const char *path) {
  const char *dot = std::strrchr(path, '.');
  const char *slash = std::strrchr(path, '/');
  if (!dot || (slash && dot < slash)) return "";
  return dot;
}

// The message lines shared by both pages.
void message_lines(const LauncherModel *m, const LauncherTheme &t) {
  if (m->job_status[0]) {
    gap(8);
    wrapped_in(th_color(t, kThSuccess), m->job_status);
  }
  if (m->job_error[0]) {
    gap(6);
    wrapped_in(th_color(t, kThWarning), m->job_error);
  }
  gap(14);
}

// After a job started from a page: the wizard's popup closes and the
// progress modal shows in the same frame. True when that happened.
bool hand_over_to_progress(LauncherModel *m, const LauncherTheme &t) {
  if (!m->job_running) return false;
  ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  draw_setup_progress_modal(m, t);
  return true;
}

// --- Build-tools page ---

bool draw_tools_page(LauncherModel *m, const LauncherTheme &t) {
  text_in(th_color(t, kThAccent), tr("Build tools"));
  wrapped_in(th_color(t, kThMuted),
             fmt(tr("%s builds game sources on your machine. Linux and macOS use build tools installed on your "
                    "system."),
                 title_of(m)));
  gap(12);
  text_in(th_color(t, kThText), tr("1. Native build tools"));
  wrapped_in(th_color(t, kThMuted), tr("Install CMake, Ninja, Python 3, and either Clang or GCC with your package "
                                       "manager. Make sure they are on PATH, then select Check tools."));
  message_lines(m, t);
  if (button("Check tools##tc_next", ImVec2(140, 34))) {
    launcher_model_start_ensure_toolchain(m);
    if (hand_over_to_progress(m, t)) return true;
  }
  ImGui::SameLine();
  if (button("Quit", ImVec2(100, 34))) m->pending_action = 2;
  return false;
}

// --- Setup page ---

void draw_bios_step(LauncherModel *m, const LauncherTheme &t) {
  const bool has_path = m->settings.bios_path[0] != 0;
  const bool openbios = launcher_model_bundled_bios_offered(m) != 0;
  text_in(th_color(t, kThText), openbios ? tr("1. PlayStation BIOS (optional)") : tr("1. PlayStation BIOS"));
  wrapped_in(th_color(t, kThMuted),
             openbios ? tr("Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).")
                      : tr("This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump."));
  if (m->bios_ok) text_in(th_color(t, kThSuccess), tr("OK"));
  else text_in(th_color(t, kThWarning), tr("Needed"));
  ImGui::SameLine();
  if (has_path) text_in(th_color(t, kThText), setup_fit_path(m->settings.bios_path, 300.0f, 219));
  else text_in(th_color(t, kThMuted), setup_fit_path(openbios ? tr("OpenBIOS") : tr("(none selected)"), 300.0f, 219));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  ImGui::SameLine();
  if (button("Browse BIOS##setup", ImVec2(120, 32))) request_bios_picker(m, tr("Select PlayStation BIOS"), true);
  if (openbios) {
    ImGui::SameLine();
    if (button("Use OpenBIOS##setup", ImVec2(128, 32), has_path)) launcher_model_request_bios_path(m, "");
    tooltip_for_last(has_path ? tr("Switch to bundled OpenBIOS (no rebuild).") : tr("OpenBIOS is already selected."));
  }
  ImGui::PopStyleVar();
  if (m->bios_message[0]) {
    const bool warn = m->bios_not_in_build || m->bios_must_compile;
    wrapped_in(th_color(t, warn ? kThWarning : kThMuted), m->bios_message);
  }
  gap(12);
}

std::string dump_note() {
  return std::string(tr("NOTE: kelvantor games require a .cue + .bin dump of the disc, a .chd compressed dump, or an "
                        "official re-release image")) +
         " " + tr(kCarExample) + ". " +
         tr("Note the number of tracks required by this project; multitrack discs are often Redump-formatted dumps. "
            "You can generate your own from the original disc with redumper") +
         " (" + g_dump_tool_url + "). " + tr("You cannot convert a single-track .bin or .iso to multitrack.");
}

std::string discs_help() {
  return std::string(tr("kelvantor games require a .cue + .bin dump of the disc, a .chd compressed dump, or an "
                        "official re-release image")) +
         " " + tr(kCarExample) + ".\n\n" +
         tr("A single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the usual source; "
            "you can make your own from the original disc with redumper") +
         " (" + g_dump_tool_url + ").\n\n" + tr("Always point Generate at the .cue when one exists.");
}

void draw_single_disc(LauncherModel *m, const LauncherTheme &t, const char *step) {
  const char *noun = noun_of(m);
  text_in(th_color(t, kThText), fmt(tr("%s. %s image"), step, noun));
  wrapped_in(th_color(t, kThMuted), dump_note());
  setup_url_link(tr("Open redumper"), g_dump_tool_url.c_str());
  const bool verdict_ok = !verifies_discs(m) || (m->disc_check.verdict != 0 && m->disc_check.verdict != 3);
  if (m->rom_present && disc_size_known(m) && verdict_ok) text_in(th_color(t, kThSuccess), tr("OK"));
  else text_in(th_color(t, kThWarning), tr("Needed"));
  ImGui::SameLine();
  text_in(th_color(t, kThText), setup_fit_path(m->rom_present ? m->rom_path : tr("(none selected)"), 360.0f, 219));
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  const std::string browse = fmt("%s %s##setup", tr("Browse"), noun);
  if (button(browse.c_str(), ImVec2(128, 32))) {
    const char *const *patterns = nullptr;
    int count = 0;
    const char *description = nullptr;
    if (m->media_patterns && m->media_pattern_count > 0) {
      patterns = m->media_patterns;
      count = m->media_pattern_count;
      description = m->media_filter_label;
    } else if (m->system_profile && m->system_profile->media_patterns && m->system_profile->media_pattern_count > 0) {
      patterns = m->system_profile->media_patterns;
      count = m->system_profile->media_pattern_count;
      description = m->system_profile->media_filter_label;
    }
    request_rom_picker(m, fmt(tr("Select %s (.cue/.bin/.car/.chd)"), noun).c_str(), patterns, count, description,
                       true);
  }
  ImGui::PopStyleVar();
  if (verifies_discs(m)) draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x, true, false);
  if (m->rom_present) {
    const std::string ext = extension_of(m->rom_path);
    if (lps_streq_ci(ext.c_str(), ".bin") || lps_streq_ci(ext.c_str(), ".img"))
      wrapped_in(th_color(t, kThWarning),
                 fmt(tr("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                        "discs are handled correctly."),
                     ext.c_str()));
  }
}

void draw_disc_set(LauncherModel *m, const LauncherTheme &t, const char *step, int count) {
  static const char *const kPatterns[6] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
  text_in(th_color(t, kThText), fmt(tr("%s. Disc images (%d)"), step, count));
  const int ready = launcher_model_discs_ready_count(m);
  text_in(th_color(t, ready < count ? kThWarning : kThSuccess), fmt(tr("%d of %d located"), ready, count));
  ImGui::SameLine();
  text_in(th_color(t, kThMuted), tr("- all discs are required."));
  ImGui::SameLine();
  text_in(th_color(t, kThMuted), "(?)");
  if (ImGui::IsItemHovered()) tooltip_for_last(discs_help(), ImGui::GetFontSize() * 32.0f);
  const ImGuiStyle &style = ImGui::GetStyle();
  const float h = count * ImGui::GetFrameHeightWithSpacing() + 2.0f * style.WindowPadding.y;
  if (ImGui::BeginChild("##setup_discs", ImVec2(0, h), ImGuiChildFlags_Border, ImGuiWindowFlags_NoScrollbar)) {
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      const char *label = launcher_model_disc_label(m, i);
      text_in(th_color(t, kThText), label ? label : "");
      ImGui::SameLine(72.0f);
      const float w = ImGui::GetContentRegionAvail().x - 88.0f - 12.0f;
      const char *suggested = launcher_model_disc_suggested_name(m, i);
      if (launcher_model_disc_ready(m, i)) {
        const char *path = launcher_model_disc_path(m, i);
        text_in(th_color(t, kThText), setup_fit_path(path, w, 259));
        tooltip_for_last(path ? path : "");
      } else if (!empty_text(suggested)) {
        text_in(th_color(t, kThMuted), setup_fit_path(suggested, w, 259));
        tooltip_for_last(fmt(tr("Look for a file named:\n%s"), suggested));
      } else {
        text_in(th_color(t, kThMuted), tr("(not selected)"));
      }
      ImGui::SameLine();
      const float right = ImGui::GetContentRegionAvail().x;
      if (right > 88.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + right - 88.0f);
      if (button("Browse", ImVec2(88, 0))) {
        char short_label[96];
        std::snprintf(short_label, sizeof short_label, "%s", label ? label : "");
        request_disc_slot_picker(m, i, fmt(tr("Select %s (.cue/.bin/.car/.chd)"), short_label).c_str(), kPatterns, 6,
                                 tr("Disc image (.cue .bin .img .iso .car .chd)"), true);
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  const bool can_fill = ready > 0 && ready < count;
  if (button(tr("Find other discs"), ImVec2(150, 28), can_fill)) {
    const int n = launcher_model_autofill_sibling_discs(m);
    if (n > 0)
      std::snprintf(m->job_status, sizeof m->job_status, tr("Located %d more disc image(s)."), n);
    else
      std::snprintf(m->job_status, sizeof m->job_status, "%s",
                    tr("No sibling disc images found next to the one you picked -- browse for them."));
  }
  if (ready == 0) tooltip_for_last(tr("Pick one disc first, then this looks for the rest."));
}

// The generate step; true when a job started and the popup was handed over.
bool draw_generate_step(LauncherModel *m, const LauncherTheme &t) {
  const char *step = bios_step(m) ? "3" : "2";
  gap(12);
  if (!empty_text(m->generate_label)) text_in(th_color(t, kThText), fmt("%s. %s", step, m->generate_label));
  else text_in(th_color(t, kThText), fmt("%s. %s", step, tr("Generate from disc")));
  wrapped_in(th_color(t, kThMuted),
             !empty_text(m->prepare_disc_hint)
                 ? std::string(m->prepare_disc_hint)
                 : std::string(tr("Uses the selected disc image (.cue + track .bin files, or a single-file "
                                  ".bin/.car) with the local SDK, then verifies digests against the game identity. "
                                  "Always point Generate at the .cue when one exists.")));
  std::string label;
  if (!empty_text(m->prepare_disc_label)) label = m->prepare_disc_label;
  else if (m->rebuild_after_generate && m->rebuild_game) label = tr("Generate & rebuild…");
  else label = tr("Prepare disc…");
  label += "##setup_generate";
  if (prepare_uses_chosen_disc(m)) {
    const bool blocks = launcher_model_setup_bios_blocks_generate(m) != 0;
    const bool enabled = disc_chosen_with_path(m) && disc_size_known(m) && !blocks;
    if (button(label.c_str(), ImVec2(240, 32), enabled)) launcher_model_start_prepare_disc(m, m->rom_path);
    if (!enabled)
      tooltip_for_last(blocks ? std::string(tr("Select a PlayStation BIOS first"))
                              : fmt(tr("Select a verified %s first"), noun_of(m)));
  } else if (button(label.c_str(), ImVec2(240, 32))) {
    PickRequest r;
    r.kind = 0;
    r.title = tr("Select disc (.cue/.bin/.car)");
    r.patterns = {"*.cue", "*.bin", "*.car"};
    r.description = tr("PlayStation disc (.cue/.bin/.car)");
    r.embedded = true;
    r.callback = [m](const char *path) {
      if (path) launcher_model_start_prepare_disc(m, path);
    };
    ui_pick(m, std::move(r));
  }
  return hand_over_to_progress(m, t);
}

// The button row; true when the popup was closed by finishing.
void draw_button_row(LauncherModel *m, const LauncherTheme &t) {
  const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  const bool needs_regen = launcher_model_setup_needs_bios_regen(m) != 0;
  bool first = true;
  auto same_line = [&] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  if (tools_step_required(m)) {
    same_line();
    if (button(tr("Back"), ImVec2(100, 34))) {
      m->setup_step = 0;
      m->toolchain_ready = 0;
      m->job_status[0] = '\0';
      m->job_error[0] = '\0';
    }
  }
  if (needs_regen && (confirm_only || !host_has_action(m))) {
    same_line();
    const char *blocker = launcher_model_setup_bios_regen_blocker(m);
    const char *label = launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m)
                                                                 : tr("Generate & rebuild");
    const std::string id = std::string(label) + "##setup_regen";
    if (button(id.c_str(), ImVec2(220, 34), blocker == nullptr)) launcher_model_setup_start_bios_regen(m);
    if (blocker) tooltip_for_last(blocker);
    if (launcher_model_bundled_bios_offered(m)) {
      ImGui::SameLine();
      if (button(tr("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
      tooltip_for_last(tr("Play now with the bundled OpenBIOS (no rebuild)."));
    }
  } else if (m->setup_needs_generate) {
    if (launcher_model_can_finish_setup(m) && m->pending_action != 3) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
  } else {
    same_line();
    std::string label;
    if (confirm_only)
      label = bios_step(m) ? fmt(tr("Confirm BIOS and %s"), noun_of(m)) : fmt(tr("Confirm %s"), noun_of(m));
    else
      label = tr("Continue to launcher");
    label += "##setup_finish";
    const bool can = launcher_model_can_finish_setup(m) != 0;
    if (button(label.c_str(), ImVec2(220, 34), can)) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
    if (!can) tooltip_for_last(setup_finish_blocker(m));
  }
  same_line();
  if (button(tr("Quit"), ImVec2(100, 34))) m->pending_action = 2;
}

// The setup page; true when the popup was handed over to the progress modal.
bool draw_setup_page(LauncherModel *m, const LauncherTheme &t) {
  const SetupHeader header = setup_wizard_header(m);
  text_in(th_color(t, kThAccent), header.heading);
  wrapped_in(th_color(t, kThMuted), header.text);
  gap(10);
  if (bios_step(m)) draw_bios_step(m, t);
  const char *step = bios_step(m) ? "2" : "1";
  const int count = launcher_model_disc_count(m);
  if (count < 2) draw_single_disc(m, t, step);
  else draw_disc_set(m, t, step, count > LAUNCHER_MAX_DISCS ? LAUNCHER_MAX_DISCS : count);
  if (!launcher_model_setup_media_confirm_only(m) && host_has_action(m) && draw_generate_step(m, t)) return true;
  message_lines(m, t);
  draw_button_row(m, t);
  return false;
}

}  // namespace

void launcher_set_dump_tool_url(const char *url) { g_dump_tool_url = empty_text(url) ? kDefaultDumpToolUrl : url; }
const char *launcher_dump_tool_url() { return g_dump_tool_url.c_str(); }

void setup_wizard_set_text_probe(SetupTextProbeFn fn, void *user) {
  g_text_probe = fn;
  g_text_probe_user = user;
}

bool setup_url_link(const char *label, const char *url) {
  const char *text = label ? label : "";
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::CalcTextSize(text, nullptr, true);
  ImGui::PushID(url ? url : "");
  const bool clicked = ImGui::InvisibleButton(text[0] ? text : "##link", ImVec2(size.x > 1 ? size.x : 1, size.y));
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  const ImVec4 colour = g_th ? th_color(*g_th, hovered ? kThAccentPressed : kThAccent)
                             : ImGui::GetStyleColorVec4(ImGuiCol_ButtonHovered);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddText(pos, ImGui::GetColorU32(colour), text, ImGui::FindRenderedTextEnd(text));
  if (hovered) {
    dl->AddLine(ImVec2(pos.x, pos.y + size.y), ImVec2(pos.x + size.x, pos.y + size.y), ImGui::GetColorU32(colour));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (!empty_text(url)) tooltip_for_last(url);
  }
  if (clicked && !empty_text(url)) launcher_shell_open(url);
  return clicked;
}

SetupHeader setup_wizard_header(const LauncherModel *m) {
  SetupHeader h;
  const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  const bool needs_regen = launcher_model_setup_needs_bios_regen(m) != 0;
  const bool openbios = launcher_model_bundled_bios_offered(m) != 0;
  const char *title = title_of(m), *noun = noun_of(m);
  if (needs_regen) {
    if (launcher_model_bios_prepare_available(m)) {
      h.which = 0;
      h.heading = launcher_model_bios_prepare_title(m);
      h.text = launcher_model_bios_prepare_note(m);
    } else {
      h.which = openbios ? 1 : 2;
      h.heading = tr("Rebuild required for this BIOS");
      h.text = fmt(openbios ? tr("%s was built against a different BIOS. Keep your selection below and choose "
                                 "Generate & rebuild to compile this one in (you need a disc image for that), or "
                                 "switch back to OpenBIOS to play now.")
                            : tr("%s was built against a different BIOS. Keep your selection below and choose "
                                 "Generate & rebuild to compile this one in (you need a disc image for that)."),
                   title);
    }
  } else if (confirm_only) {
    if (!bios_step(m)) {
      h.which = 3;
      h.heading = fmt(tr("Confirm %s"), noun);
      h.text = fmt(tr("This build is already ready. Confirm a playable %s below — the previous pick was cleared from "
                      "settings."),
                   noun);
    } else {
      h.which = openbios ? 4 : 5;
      h.heading = fmt(tr("Confirm BIOS and %s"), noun);
      h.text = fmt(openbios ? tr("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and "
                                 "a Redump-style .cue with sibling .bin tracks so %s can launch. Your previous "
                                 "disc/BIOS picks were cleared from settings.")
                            : tr("This build is already generated. Select a PlayStation BIOS and a Redump-style .cue "
                                 "with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were "
                                 "cleared from settings."),
                   title);
    }
  } else {
    h.heading = tr("Setup required");
    if (bios_step(m)) {
      h.which = 6;
      h.text = fmt(tr("%s needs a %s to launch. You must legally own the dumps."), title, noun);
    } else {
      h.which = 7;
      h.text = fmt(tr("%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                      "this dump)."),
                   title, noun);
    }
  }
  return h;
}

std::string setup_finish_blocker(const LauncherModel *m) {
  if (!disc_chosen_with_path(m)) return fmt(tr("Select a %s first"), noun_of(m));
  if (m->job_running) return tr("Wait for the current job to finish");
  const bool prepare = launcher_model_bios_prepare_available(m) != 0;
  if (bios_step(m) && m->bios_must_compile) {
    if (launcher_model_bundled_bios_offered(m))
      return prepare ? tr("Prepare this BIOS first, or switch to OpenBIOS")
                     : tr("Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    return prepare ? tr("Prepare this BIOS first") : tr("Generate & rebuild with this BIOS first");
  }
  if (bios_step(m) && !m->bios_ok) return tr("BIOS check required");
  if (m->disc_check.layout_strict && verifies_discs(m) && !m->disc_check.layout_accepted)
    return tr("Disc mount / track layout not accepted");
  return "";
}

std::string setup_fit_path(const char *text, float max_width, size_t max_bytes) {
  const char *s = text ? text : "";
  const size_t len = std::strlen(s);
  if (len <= max_bytes && ImGui::CalcTextSize(s).x <= max_width) return s;
  if (len < 2) return kEllipsis;
  const size_t room = max_bytes > 3 ? max_bytes - 3 : 0;
  for (size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (len - i > room) continue;
    const std::string shown = std::string(kEllipsis) + (s + i);
    if (ImGui::CalcTextSize(shown.c_str()).x <= max_width) return shown;
  }
  return kEllipsis;
}

std::string setup_fit_status(const char *status, float wrap_width, float limit) {
  const char *s = status ? status : "";
  const size_t len = std::strlen(s);
  auto height = [&](const std::string &text) { return ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap_width).y; };
  if (len <= 259 && height(s) <= limit) return s;
  // Character boundaries, then the longest prefix at one of them that fits.
  std::vector<size_t> cuts;
  for (size_t i = 0; i <= len; ++i)
    if (i == len || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) cuts.push_back(i);
  size_t lo = 0, hi = cuts.size() - 1;  // cuts[lo] fits (an empty prefix always does)
  while (lo < hi) {
    const size_t mid = lo + (hi - lo + 1) / 2;
    const std::string candidate = std::string(s, cuts[mid]) + kEllipsis;
    if (candidate.size() <= 259 && height(candidate) <= limit) lo = mid;
    else hi = mid - 1;
  }
  return std::string(s, cuts[lo]) + kEllipsis;
}

bool setup_status_is_warning(const char *status) {
  if (!status) return false;
  return std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
         std::strstr(status, "DO NOT");
}

void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme &t) {
  if (!m) return;
  const ImGuiID id = ImGui::GetID(kProgressTitle);
  ImGui::OpenPopup(id);
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal(kProgressTitle, nullptr,
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings)) {
    const char *title = m->job_title[0]                    ? m->job_title
                        : !empty_text(m->prepare_disc_label) ? m->prepare_disc_label
                                                             : tr("Setup");
    text_in(th_color(t, kThAccent), title);
    wrapped_in(th_color(t, kThMuted), fmt(tr("Please wait — %s is working. Do not close this window."), title_of(m)));
    gap(14);
    const char *status = m->job_status[0] ? m->job_status : tr("Working…");
    const float wrap = ImGui::GetContentRegionAvail().x;
    const float limit = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    const std::string shown = setup_fit_status(status, wrap, limit);
    const float top = ImGui::GetCursorPosY();
    wrapped_in(th_color(t, setup_status_is_warning(status) ? kThWarning : kThAccent), shown);
    ImGui::SetCursorPosY(top + limit);
    gap(8);
    const float fraction = m->job_progress >= 0.0f ? m->job_progress : m->job_spinner;
    ImGui::ProgressBar(fraction == fraction ? fraction : 0.0f, ImVec2(-FLT_MIN, 14), "");
    if (m->job_error[0]) {
      gap(8);
      wrapped_in(th_color(t, kThWarning), m->job_error);
    }
    ImGui::EndPopup();
  }
  if (m->job_running && !ImGui::IsPopupOpen(id, 0)) ImGui::OpenPopup(id);
}

void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &t) {
  if (!m) return;
  const ImGuiID wizard_id = ImGui::GetID(kWizardTitle);
  const ImGuiID progress_id = ImGui::GetID(kProgressTitle);
  if (!m->offer_setup_flow || (!m->setup_open && !m->job_running)) {
    // A progress modal left from a job that has ended is not drawn again.
    if (!m->job_running && ImGui::IsPopupOpen(progress_id, ImGuiPopupFlags_AnyPopupLevel)) close_popup_id(progress_id);
    return;
  }
  launcher_model_poll_prepare_disc(m);
  if (m->job_running) {
    draw_setup_progress_modal(m, t);
    return;
  }
  if (ImGui::IsPopupOpen(progress_id, ImGuiPopupFlags_AnyPopupLevel)) close_popup_id(progress_id);
  if (!m->setup_open) return;
  ImGui::OpenPopup(wizard_id);
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(browser_in_wizard() ? 720.0f : 640.0f, 0.0f), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->WorkSize.y * 0.92f));
  if (!ImGui::BeginPopupModal(kWizardTitle, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    if (m->setup_open && !ImGui::IsPopupOpen(wizard_id, 0)) ImGui::OpenPopup(wizard_id);
    return;
  }
  if (browser_in_wizard()) {
    draw_builtin_rom_picker_contents(t, false);
    ImGui::EndPopup();
    return;
  }
  const bool handed_over =
      tools_step_required(m) && !tools_accepted(m) ? draw_tools_page(m, t) : draw_setup_page(m, t);
  if (handed_over) return;
  ImGui::EndPopup();
  // Closed this frame without finishing: it opens again at once.
  if (m->setup_open && !ImGui::IsPopupOpen(wizard_id, 0)) ImGui::OpenPopup(wizard_id);
}
