// Interim bodies for the option widgets and the ROM patch section, until
// their own files land: plain rows in the normal layout (flag, choice,
// whole number, text) that send changes to the provider, the refusal note
// and the patch section. Superseded by launcher_option_widgets.cpp and
// launcher_rom_patch_section.cpp; this file goes when they arrive.
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_features.h"
#include "launcher/launcher_option_widgets.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_rom_patch_section.h"

const char *const kModOperationFailed = "The mod operation failed.";

void mod_note_error(LauncherModel *model) {
  if (model) launcher_mod_message_set(model, mod_error_text(model->mod_provider));
}

void mod_refresh_bios_after_change(LauncherModel *model) {
  if (model && model->offer_bios && model->bios_verify) launcher_model_refresh_bios_status(model);
}

namespace {

struct OptionAccess {
  std::function<bool(int, TarvicLauncherCModChoice *)> choice;
  std::function<bool(const char *)> set;
};

char g_text_edit[128];
ImGuiID g_text_owner = 0;

bool option_control(const TarvicLauncherCModOption &o, char *value, size_t size, const OptionAccess &access) {
  std::snprintf(value, size, "%s", o.value);
  bool changed = false;
  switch (o.kind) {
    case TARVIC_LAUNCHER_OPTION_BOOL: {
      bool on = std::strcmp(o.value, "true") == 0;
      if (ImGui::Checkbox(o.label, &on)) {
        std::snprintf(value, size, "%s", on ? "true" : "false");
        changed = true;
      }
      return changed;
    }
    case TARVIC_LAUNCHER_OPTION_CHOICE: {
      std::string preview = o.value;
      std::vector<TarvicLauncherCModChoice> choices;
      for (int i = 0; i < o.choice_count && i < 4096; ++i) {
        TarvicLauncherCModChoice c{};
        if (!access.choice(i, &c)) continue;
        mod_record_settle(&c);
        if (std::strcmp(c.value, o.value) == 0) preview = c.label[0] ? c.label : c.value;
        choices.push_back(c);
      }
      ImGui::SetNextItemWidth(230);
      if (ImGui::BeginCombo("##choice", preview.c_str())) {
        for (const TarvicLauncherCModChoice &c : choices) {
          const bool selected = std::strcmp(c.value, o.value) == 0;
          if (ImGui::Selectable(c.label[0] ? c.label : c.value, selected)) {
            std::snprintf(value, size, "%s", c.value);
            changed = true;
          }
          if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
      }
      return changed;
    }
    case TARVIC_LAUNCHER_OPTION_TEXT: {
      const ImGuiID id = ImGui::GetID("##text");
      if (g_text_owner != id) std::snprintf(g_text_edit, sizeof g_text_edit, "%s", o.value);
      ImGui::SetNextItemWidth(230);
      ImGui::InputText("##text", g_text_edit, sizeof g_text_edit);
      if (ImGui::IsItemActivated()) g_text_owner = id;
      if (ImGui::IsItemDeactivatedAfterEdit()) {
        std::snprintf(value, size, "%s", g_text_edit);
        changed = true;
      }
      if (ImGui::IsItemDeactivated() && g_text_owner == id) g_text_owner = 0;
      return changed;
    }
    default: {
      char *end = nullptr;
      errno = 0;
      long long v = std::strtoll(o.value, &end, 10);
      if (errno || end == o.value || *end) v = o.value[0] ? o.min : 0;
      const long long hi = std::max(o.min, o.max);
      v = std::clamp<long long>(v, o.min, hi);
      const long long step = o.step >= 2 ? o.step : 1;
      long long edited = v;
      ImGui::SetNextItemWidth(230);
      ImGui::InputScalar("##integer", ImGuiDataType_S64, &edited, &step, nullptr, "%lld");
      if (ImGui::IsItemDeactivatedAfterEdit() || (edited != v && !ImGui::IsItemActive())) {
        edited = std::clamp<long long>(edited, o.min, hi);
        edited -= (edited - o.min) % step;
        std::snprintf(value, size, "%lld", edited);
        changed = std::strcmp(value, o.value) != 0;
      }
      return changed;
    }
  }
}

void option_row(LauncherModel *m, const TarvicLauncherCModOption &o, bool honour_disabled, const OptionAccess &access) {
  ImGui::PushID(o.id);
  const bool disabled = honour_disabled && o.disabled;
  ImGui::BeginDisabled(disabled);
  if (o.kind != TARVIC_LAUNCHER_OPTION_BOOL) {
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(260);
  }
  char value[128];
  const bool changed = option_control(o, value, sizeof value, access);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && o.description[0]) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(o.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::EndDisabled();
  if (changed && !disabled) {
    if (!access.set(value)) mod_note_error(m);
    mod_refresh_bios_after_change(m);
  }
  ImGui::PopID();
}

const char *tr(const char *text) { return launcher_i18n_text(text); }

}  // namespace

void draw_mod_feature_option(LauncherModel *m, const TarvicLauncherCModFeature &f, const TarvicLauncherCModOption &o) {
  TarvicLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p) return;
  OptionAccess access;
  access.choice = [p, &f, &o](int i, TarvicLauncherCModChoice *c) {
    return p->feature_choice_get && p->feature_choice_get(p->context, f.package_id, f.id, o.id, i, c) != 0;
  };
  access.set = [p, &f, &o](const char *v) {
    return p->feature_set_option && p->feature_set_option(p->context, f.package_id, f.id, o.id, v) != 0;
  };
  option_row(m, o, true, access);
}

void draw_mod_package_option(LauncherModel *m, const TarvicLauncherCModPackage &pkg,
                             const TarvicLauncherCModOption &o) {
  TarvicLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p) return;
  OptionAccess access;
  access.choice = [p, &pkg, &o](int i, TarvicLauncherCModChoice *c) {
    return p->choice_get && p->choice_get(p->context, pkg.id, o.id, i, c) != 0;
  };
  access.set = [p, &pkg, &o](const char *v) {
    return p->set_option && p->set_option(p->context, pkg.id, o.id, v) != 0;
  };
  option_row(m, o, false, access);
}

bool draw_rom_patch(LauncherModel *m, const LauncherTheme &t) {
  if (!m || !m->offer_rom_patch) return false;
  ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Border);
  eyebrow_tracked(tr("ROM PATCH"));
  bool on = m->settings.rom_patch_enabled != 0;
  if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
  ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95 - 70 - 8);
  if (ImGui::Button(tr("Browse..."), ImVec2(95, 28)))
    ui_pick_file(m, tr("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, tr("ROM patches"), [m](const char *path) {
      if (path) launcher_model_set_rom_patch(m, path);
    });
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->settings.rom_patch_path[0]);
  if (ImGui::Button(tr("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
  ImGui::EndDisabled();
  const float avail = ImGui::GetContentRegionAvail().x;
  std::string shown = m->settings.rom_patch_path[0] ? m->settings.rom_patch_path : tr("No patch selected");
  if (ImGui::CalcTextSize(shown.c_str()).x > avail) {
    const std::string full = shown;
    shown = "\xE2\x80\xA6";
    for (size_t drop = 1; drop < full.size(); ++drop) {
      const std::string candidate = "\xE2\x80\xA6" + full.substr(drop);
      if (ImGui::CalcTextSize(candidate.c_str()).x <= avail) {
        shown = candidate;
        break;
      }
    }
  }
  ImGui::TextColored(th_color(t, kThMuted), "%s", shown.c_str());
  if (m->settings.rom_patch_path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
  if (m->rom_patch_note && *m->rom_patch_note) ImGui::TextWrapped("%s", m->rom_patch_note);
  if (m->rom_patch_message[0]) ImGui::TextColored(th_color(t, kThAccent), "%s", m->rom_patch_message);
  ImGui::EndChild();
  return true;
}
