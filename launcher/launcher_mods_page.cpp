// The Mods page and the room's mod summary.
#include "launcher/launcher_mods_page.h"

#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "launcher/display_settings.h"
#include "launcher/imgui_sdl3.h"
#include "launcher/launcher.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_filters.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_rom_patch_section.h"
#include "launcher/launcher_ui_util.h"
#include "launcher/launcher_util.h"

namespace fs = std::filesystem;

namespace {

const char *const kBuiltinPackages[] = {
    "psx.enhancement.crt-filter", "psx.enhancement.image-filtering", "psx.enhancement.internal-resolution",
    "psx.enhancement.pgxp",       "psx.enhancement.enhanced-audio",  "psx.feature.rewind",
    "psx.runtime.settings",
};

const char *const kExperimentalNote =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char *const kDeveloperNote =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

std::string g_refused_link;

bool contains_folded(const std::string &haystack, const char *query) {
  if (!query || !*query) return true;
  return launcher_lower(haystack).find(launcher_lower(query)) != std::string::npos;
}

std::string format1(const char *format, const char *arg) {
  char out[256];
  std::snprintf(out, sizeof out, tr(format), arg);
  return out;
}

const char *package_extension_of(const TarvicLauncherCModProvider *p) {
  return p && p->package_extension && *p->package_extension ? p->package_extension : ".psxmod";
}

const char *filter_name_of(const TarvicLauncherCModProvider *p) {
  return p && p->package_file_description && *p->package_file_description ? p->package_file_description
                                                                           : "Kelvantor mod package (.psxmod)";
}

bool fetch_feature(const TarvicLauncherCModProvider *p, int index, TarvicLauncherCModFeature *out) {
  std::memset(out, 0, sizeof *out);
  if (!p || !p->feature_get || !p->feature_get(p->context, index, out)) return false;
  mod_record_settle(out);
  return true;
}

bool fetch_package(const TarvicLauncherCModProvider *p, int index, TarvicLauncherCModPackage *out) {
  std::memset(out, 0, sizeof *out);
  if (!p || !p->package_get || !p->package_get(p->context, index, out)) return false;
  mod_record_settle(out);
  return true;
}

// A listed feature of this page: fetched, listed by the provider's rule and
// not of a built-in package.
bool page_feature(const TarvicLauncherCModProvider *p, int index, TarvicLauncherCModFeature *out) {
  return fetch_feature(p, index, out) && launcher_mod_feature_listed(p, out) && !mod_package_builtin(out->package_id);
}

bool page_package(const TarvicLauncherCModProvider *p, int index, TarvicLauncherCModPackage *out) {
  return fetch_package(p, index, out) && launcher_mod_package_listed(p, out->id) && !mod_package_builtin(out->id);
}

void wrapped_role(const LauncherTheme &t, LauncherThemeColor role, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, role));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void heading(const LauncherTheme &t, const char *text) { ImGui::TextColored(th_color(t, kThAccent), "%s", text); }

void message_line(LauncherModel *m, const LauncherTheme &t) {
  if (m->mod_message[0]) wrapped_role(t, kThWarning, m->mod_message);
}

// A link: web links are clickable, anything else stays plain text.
void draw_link(const LauncherTheme &t, const char *label, const char *url) {
  if (!mods_link_openable(url)) {
    muted_text(t, label);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Only web links open from the launcher."));
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThAccent));
  ImGui::PushID(url);
  const bool clicked = ImGui::Selectable(label, false, ImGuiSelectableFlags_None, ImGui::CalcTextSize(label));
  ImGui::PopID();
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", url);
  }
  if (clicked) mods_open_link(url);
}

void source_line(const LauncherTheme &t, const char *label, const char *url) {
  if (!url[0]) return;
  muted_text(t, tr("Source: "));
  ImGui::SameLine(0, 0);
  draw_link(t, label[0] ? label : tr("Project page"), url);
}

void install_button(LauncherModel *m, const char *format) {
  char label[96];
  std::snprintf(label, sizeof label, tr(format), package_extension_of(m->mod_provider));
  if (ImGui::Button(label)) {
    std::vector<std::string> patterns{std::string("*") + package_extension_of(m->mod_provider)};
    ui_pick_file(m, tr("Install Mod Package"), std::move(patterns), filter_name_of(m->mod_provider),
                 [m](const char *path) { mods_install_package(m, path); });
  }
}

void search_field(LauncherModel *m, const char *hint) {
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", tr(hint), m->mod_search, sizeof m->mod_search);
}

const char *maturity_word(int32_t channel) {
  return channel == 1 ? "EXPERIMENTAL" : channel == 2 ? "DEVELOPER" : "";
}

// ---- Features view --------------------------------------------------------

void feature_badge(const LauncherTheme &t, int32_t channel) {
  if (channel != 1 && channel != 2) return;
  ImGui::SameLine();
  ImGui::TextColored(th_color(t, channel == 1 ? kThWarning : kThEyebrow), "%s", channel == 1 ? "EXP" : "DEV");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s\n%s", maturity_word(channel), tr(channel == 1 ? kExperimentalNote : kDeveloperNote));
}

void feature_row(LauncherModel *m, const LauncherTheme &t, const ModFeatureListItem &item) {
  const TarvicLauncherCModFeature &f = item.feature;
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  bool on = f.enabled != 0;
  if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
  if (ImGui::IsItemHovered()) {
    std::string tip = std::string(tr(f.enabled ? "Disable" : "Enable")) + " " + f.name + "\n" + f.description;
    if (f.diagnostic[0]) tip += std::string("\n") + f.diagnostic;
    ImGui::SetTooltip("%s", tip.c_str());
  }
  if (f.has_diagnostic) {
    ImGui::SameLine();
    ImGui::TextColored(th_color(t, kThWarning), "!");
    if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
  }
  feature_badge(t, f.channel);
  ImGui::SameLine();
  std::string text = std::string(f.name) + "\n" + (f.package_name[0] ? f.package_name : f.package_id);
  if (f.package_version[0]) text += std::string("  ") + f.package_version;
  if (ImGui::Selectable(text.c_str(), item.index == m->mod_selected_feature, ImGuiSelectableFlags_None,
                        ImVec2(0, 44)))
    m->mod_selected_feature = item.index;
  ImGui::PopID();
  ImGui::PopID();
}

void feature_list_pane(LauncherModel *m, const LauncherTheme &t, const ModFeatureList &list) {
  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Border);
  if (list.shown.empty()) {
    muted_text(t, tr(list.listed == 0 ? "No mod features installed." : "No matching features."));
  }
  size_t i = 0;
  while (i < list.shown.size()) {
    const char *group = list.shown[i].feature.group;
    size_t end = i + 1;
    while (end < list.shown.size() && std::strcmp(list.shown[end].feature.group, group) == 0) ++end;
    const std::string label = group[0] ? std::string(group) : std::string(tr("General")) + "##general";
    if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
    if (ImGui::CollapsingHeader(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen))
      for (size_t k = i; k < end; ++k) feature_row(m, t, list.shown[k]);
    i = end;
  }
  ImGui::EndChild();
}

void feature_resources(LauncherModel *m, const LauncherTheme &t, const TarvicLauncherCModFeature &f) {
  TarvicLauncherCModProvider *p = m->mod_provider;
  if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
  const int n = p->feature_resource_count(p->context, f.package_id, f.id);
  if (n < 1) return;
  ImGui::Separator();
  heading(t, tr("Files"));
  auto r = std::make_unique<TarvicLauncherCModResource>();
  for (int i = 0; i < n; ++i) {
    std::memset(r.get(), 0, sizeof *r);
    if (!p->feature_resource_get(p->context, f.package_id, f.id, i, r.get())) continue;
    mod_record_settle(r.get());
    ImGui::PushID(r->id);
    const bool folder = std::strcmp(r->format, "directory") == 0 || std::strcmp(r->format, "folder") == 0;
    const bool pack = std::strcmp(r->file_description, "HD texture pack") == 0;
    if (r->required) ImGui::TextUnformatted(r->label);
    else ImGui::Text("%s %s", r->label, tr("(optional)"));
    if (r->description[0]) ImGui::TextWrapped("%s", r->description);
    static const ImVec4 kGreen(0.25f, 0.8f, 0.35f, 1.0f);
    const ModStatusColor colour = mod_resource_status_color(*r);
    const ImVec4 c = colour == kModStatusTexturePack ? kGreen
                     : colour == kModStatusReady     ? th_color(t, kThEyebrow)
                     : colour == kModStatusMuted     ? th_color(t, kThMuted)
                                                     : th_color(t, kThWarning);
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    ImGui::TextWrapped("%s", r->status[0] ? r->status : tr("Not selected"));
    ImGui::PopStyleColor();
    if (r->path[0]) {
      const char *slash = std::strrchr(r->path, '/');
      const char *back = std::strrchr(r->path, '\\');
      const char *last = std::max(slash, back);
      muted_text(t, last ? last + 1 : r->path);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r->path);
    }
    const char *button = pack      ? "Select Texture Pack Folder"
                         : r->path[0] ? (folder ? "Change folder" : "Change file")
                                      : (folder ? "Select folder" : "Select file");
    if (ImGui::Button(tr(button))) pick_mod_feature_resource(m, f.package_id, f.id, *r, nullptr);
    if (!r->required && r->path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(tr("Clear selection"))) {
        if (p->feature_resource_set_path(p->context, f.package_id, f.id, r->id, ""))
          launcher_mod_message_set(m, format1("%s selection cleared. Changes apply on PLAY.", r->label).c_str());
        else
          mod_note_error(m);
      }
    }
    if (folder && r->path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(tr("Open folder"))) mods_open_folder(m, r->label, r->path);
    }
    ImGui::PopID();
  }
}

void feature_detail_pane(LauncherModel *m, const LauncherTheme &t, const ModFeatureList &list) {
  TarvicLauncherCModProvider *p = m->mod_provider;
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Border);
  auto f = std::make_unique<TarvicLauncherCModFeature>();
  if (list.listed == 0 || !page_feature(p, m->mod_selected_feature, f.get())) {
    muted_text(t, tr("Install or select a feature to configure it."));
    ImGui::EndChild();
    return;
  }
  ImGui::PushID(f->package_id);
  ImGui::PushID(f->id);
  ImGui::TextColored(th_color(t, kThEyebrow), "%s", f->name);
  if (m->quick_mods && p->feature_set_quick) {
    bool quick = f->quick_visible != 0;
    if (ImGui::Checkbox(tr("Show in Quick Mods"), &quick) &&
        !p->feature_set_quick(p->context, f->package_id, f->id, quick ? 1 : 0))
      mod_note_error(m);
  }
  bool line = false;
  if (f->channel == 1 || f->channel == 2) {
    ImGui::TextColored(th_color(t, f->channel == 1 ? kThWarning : kThEyebrow), "%s", maturity_word(f->channel));
    line = true;
  }
  if (f->group[0]) {
    if (line) ImGui::SameLine();
    muted_text(t, f->group);
  }
  std::string from = std::string(tr("From")) + " " + (f->package_name[0] ? f->package_name : f->package_id);
  if (f->package_version[0]) from += std::string(" ") + f->package_version;
  muted_text(t, from.c_str());
  draw_linkified_mod_author(f->author, f->links, f->link_count, t);
  source_line(t, f->source_name, f->source_url);
  if (f->channel == 1 || f->channel == 2)
    wrapped_role(t, f->channel == 1 ? kThWarning : kThEyebrow,
                 tr(f->channel == 1 ? kExperimentalNote : kDeveloperNote));
  if (f->description[0]) ImGui::TextWrapped("%s", f->description);
  if (f->reserved) {
    ImGui::Separator();
    heading(t, tr("3D camera controls"));
    if (f->enabled) {
      ImGui::TextWrapped("%s", tr("This mod adds live camera input. Review the current right-stick and keyboard "
                                  "bindings before playing."));
      if (ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
    } else {
      ImGui::TextWrapped("%s", tr("Enable this feature to expose its camera bindings on the Controller page."));
    }
  }
  feature_resources(m, t, *f);
  draw_mod_feature_diagnostics(p, t, *f);
  if (f->option_count >= 1) {
    ImGui::Separator();
    std::string group;
    auto o = std::make_unique<TarvicLauncherCModOption>();
    for (int i = 0; i < f->option_count; ++i) {
      std::memset(o.get(), 0, sizeof *o);
      if (!p->feature_option_get(p->context, f->package_id, f->id, i, o.get())) continue;
      mod_record_settle(o.get());
      if (group != o->group) {
        group = o->group;
        ImGui::Spacing();
        heading(t, group.empty() ? tr("Configuration") : group.c_str());
        ImGui::Separator();
      }
      draw_mod_feature_option(m, *f, *o);
    }
  }
  ImGui::PopID();
  ImGui::PopID();
  ImGui::EndChild();
}

// ---- Installed packages view ----------------------------------------------

void remove_popup(LauncherModel *m, const TarvicLauncherCModPackage &pkg) {
  if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  char text[320];
  std::snprintf(text, sizeof text, tr("Remove %s %s from this installation?"), pkg.name, pkg.version);
  ImGui::TextUnformatted(text);
  if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (ImGui::Button(tr("Remove"), ImVec2(110, 0))) {
    mods_remove_package(m, pkg.id, pkg.version);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void version_combo(LauncherModel *m, const TarvicLauncherCModPackage &pkg) {
  TarvicLauncherCModProvider *p = m->mod_provider;
  const std::vector<TarvicLauncherCModVersion> versions = mod_package_versions(p, pkg.id);
  if (versions.empty()) return;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(170);
  if (ImGui::BeginCombo("##mod_version", pkg.version)) {
    for (size_t i = 0; i < versions.size(); ++i) {
      const TarvicLauncherCModVersion &v = versions[i];
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(v.version, v.selected != 0) && !p->select(p->context, pkg.id, v.version))
        mod_note_error(m);
      if (v.selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select an installed version (rollback)"));
}

void package_options(LauncherModel *m, const LauncherTheme &t, const TarvicLauncherCModPackage &pkg) {
  TarvicLauncherCModProvider *p = m->mod_provider;
  if (!p->option_get) return;
  std::string group;
  auto o = std::make_unique<TarvicLauncherCModOption>();
  for (int i = 0; i < pkg.option_count; ++i) {
    std::memset(o.get(), 0, sizeof *o);
    if (!p->option_get(p->context, pkg.id, i, o.get())) continue;
    mod_record_settle(o.get());
    if (m->mod_search[0]) {
      auto probe = std::make_unique<TarvicLauncherCModPackage>(pkg);
      copy_str(probe->name, sizeof probe->name, o->label);
      copy_str(probe->description, sizeof probe->description, (std::string(o->description) + " " + o->group).c_str());
      if (!mod_text_matches(m->mod_search, *probe)) continue;
    }
    if (group != o->group) {
      group = o->group;
      ImGui::Spacing();
      heading(t, group.empty() ? tr("General") : group.c_str());
      ImGui::Separator();
    }
    draw_mod_package_option(m, pkg, *o);
  }
}

void package_detail(LauncherModel *m, const LauncherTheme &t) {
  TarvicLauncherCModProvider *p = m->mod_provider;
  const bool features = mod_provider_has_features(p);
  auto pkg = std::make_unique<TarvicLauncherCModPackage>();
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Border);
  if (!page_package(p, m->mod_selected_package, pkg.get())) {
    muted_text(t, tr("Install or select a package to configure it."));
    ImGui::EndChild();
    return;
  }
  ImGui::PushID(pkg->id);
  ImGui::TextColored(th_color(t, kThEyebrow), "%s", pkg->name);
  ImGui::SameLine();
  muted_text(t, pkg->version);
  draw_linkified_mod_author(pkg->author, pkg->links, pkg->link_count, t);
  if (pkg->description[0]) ImGui::TextWrapped("%s", pkg->description);
  source_line(t, pkg->source_name, pkg->source_url);
  if (pkg->license[0]) muted_text(t, format1("License: %s", pkg->license).c_str());
  if (!features) {
    bool on = pkg->has_enabled_feature != 0;
    if (ImGui::Checkbox(tr("Enabled"), &on)) {
      if (!p->enable || !p->enable(p->context, pkg->id, on ? 1 : 0)) mod_note_error(m);
      mod_refresh_bios_after_change(m);
    }
  }
  version_combo(m, *pkg);
  if (pkg->removable) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Remove"))) ImGui::OpenPopup("Remove mod package?");
    remove_popup(m, *pkg);
  }
  ImGui::Separator();
  if (!features && pkg->option_count > 0) package_options(m, t, *pkg);
  ImGui::PopID();
  ImGui::EndChild();
}

void draw_packages(LauncherModel *m, const LauncherTheme &t) {
  TarvicLauncherCModProvider *p = m->mod_provider;
  if (!p->package_count || !p->package_get) return;
  const bool features = mod_provider_has_features(p);
  install_button(m, "Install %s");
  ImGui::SameLine();
  search_field(m, "Search mods and options...");
  if (m->mod_message[0]) {
    ImGui::SameLine();
    ImGui::TextColored(th_color(t, kThWarning), "%s", m->mod_message);
  }
  const std::vector<int> shown = mod_package_list(m);
  ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Border);
  auto pkg = std::make_unique<TarvicLauncherCModPackage>();
  for (int j : shown) {
    if (!page_package(p, j, pkg.get())) continue;
    std::string text = std::string(pkg->name) + "\n" + pkg->version;
    if (!features) text += pkg->has_enabled_feature ? "  [enabled]" : "  [disabled]";
    ImGui::PushID(j);
    if (ImGui::Selectable(text.c_str(), j == m->mod_selected_package, ImGuiSelectableFlags_None, ImVec2(0, 52)))
      m->mod_selected_package = j;
    ImGui::PopID();
  }
  if (shown.empty()) muted_text(t, tr("No matching packages."));
  ImGui::EndChild();
  ImGui::SameLine();
  package_detail(m, t);
}

void draw_load_failures(LauncherModel *m, const LauncherTheme &t) {
  TarvicLauncherCModProvider *p = m->mod_provider;
  if (!p->load_problem_count || !p->load_problem_get) return;
  const int n = p->load_problem_count(p->context);
  if (n < 1) return;
  const std::string header = mods_load_failure_header(n) + "##load_failures";
  if (ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    muted_text(t, tr("These are not installed. Fix the manifest and restart, or run: psxmod validate <path>"));
    for (int i = 0; i < n; ++i) {
      TarvicLauncherCModDiagnostic d{};
      if (!p->load_problem_get(p->context, i, &d)) continue;
      mod_record_settle(&d);
      wrapped_role(t, kThWarning, d.message);
      if (d.resource[0]) ImGui::TextWrapped("%s", d.resource);
    }
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

}  // namespace

// ---- Rules ------------------------------------------------------------------

bool mod_package_builtin(const char *package_id) {
  if (!package_id) return false;
  for (const char *id : kBuiltinPackages)
    if (std::strcmp(id, package_id) == 0) return true;
  return false;
}

bool mod_provider_has_features(const TarvicLauncherCModProvider *p) {
  return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
         p->feature_set_option;
}

bool mod_text_matches(const char *query, const TarvicLauncherCModPackage &pkg) {
  if (!query || !*query) return true;
  return contains_folded(std::string(pkg.name) + " " + pkg.id + " " + pkg.author + " " + pkg.description, query);
}

bool mod_feature_matches(const char *query, const TarvicLauncherCModFeature &f) {
  if (!query || !*query) return true;
  std::string hay = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                    f.package_name + " " + f.package_id + " " + f.diagnostic;
  if (f.channel == 1 || f.channel == 2) hay += std::string(" ") + maturity_word(f.channel);
  return contains_folded(hay, query);
}

ModFeatureList mod_feature_list(LauncherModel *m) {
  ModFeatureList list;
  if (!m || !mod_provider_has_features(m->mod_provider)) return list;
  TarvicLauncherCModProvider *p = m->mod_provider;
  const int n = p->feature_count(p->context);
  if (n <= 0) {
    m->mod_selected_feature = 0;
    return list;
  }
  if (m->mod_selected_feature >= n) m->mod_selected_feature = n - 1;
  int first_listed = -1;
  bool selected_listed = false;
  ModFeatureListItem item;
  for (int i = 0; i < n; ++i) {
    if (!page_feature(p, i, &item.feature)) continue;
    ++list.listed;
    if (first_listed < 0) first_listed = i;
    if (i == m->mod_selected_feature) selected_listed = true;
    if (!mod_feature_matches(m->mod_search, item.feature)) continue;
    item.index = i;
    list.shown.push_back(item);
  }
  std::vector<size_t> order(list.shown.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return mod_feature_less(list.shown[a], list.shown[b]); });
  std::vector<ModFeatureListItem> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(list.shown[i]);
  list.shown.swap(sorted);
  if (list.listed > 0 && !selected_listed)
    m->mod_selected_feature = list.shown.empty() ? first_listed : list.shown.front().index;
  return list;
}

std::vector<int> mod_package_list(LauncherModel *m) {
  std::vector<int> shown;
  if (!m || !m->mod_provider || !m->mod_provider->package_count || !m->mod_provider->package_get) return shown;
  TarvicLauncherCModProvider *p = m->mod_provider;
  const int n = p->package_count(p->context);
  int first_listed = -1;
  bool selected_listed = false;
  auto pkg = std::make_unique<TarvicLauncherCModPackage>();
  for (int j = 0; j < n; ++j) {
    if (!page_package(p, j, pkg.get())) continue;
    if (first_listed < 0) first_listed = j;
    if (j == m->mod_selected_package) selected_listed = true;
    if (mod_text_matches(m->mod_search, *pkg)) shown.push_back(j);
  }
  if (!selected_listed && first_listed >= 0) m->mod_selected_package = first_listed;
  return shown;
}

void mods_disable_all(LauncherModel *m) {
  if (!m || !mod_provider_has_features(m->mod_provider)) return;
  TarvicLauncherCModProvider *p = m->mod_provider;
  const int n = p->feature_count(p->context);
  std::vector<TarvicLauncherCModFeature> snapshot(n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < n; ++i) {
    if (!fetch_feature(p, i, &snapshot[i])) {
      mod_note_error(m);
      return;
    }
  }
  std::vector<const TarvicLauncherCModFeature *> switched;
  for (const TarvicLauncherCModFeature &f : snapshot) {
    if (mod_package_builtin(f.package_id) || launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
    if (p->feature_enable(p->context, f.package_id, f.id, 0)) {
      switched.push_back(&f);
      continue;
    }
    const char *raw = p->error ? p->error(p->context) : nullptr;
    const std::string reason = raw ? raw : "";
    for (auto it = switched.rbegin(); it != switched.rend(); ++it)
      p->feature_enable(p->context, (*it)->package_id, (*it)->id, 1);
    launcher_mod_message_set(m, reason.empty() ? mod_error_text(p) : reason.c_str());
    return;
  }
  mod_refresh_bios_after_change(m);
  launcher_mod_message_set(m, tr("All mod features disabled. Changes apply on PLAY."));
}

void mods_install_package(LauncherModel *m, const char *path) {
  if (!m || !path) return;
  TarvicLauncherCModProvider *p = m->mod_provider;
  if (p && p->install && p->install(p->context, path))
    launcher_mod_message_set(m, tr("Package installed. Changes apply when you press PLAY."));
  else
    mod_note_error(m);
}

void mods_remove_package(LauncherModel *m, const char *package_id, const char *version) {
  if (!m || !package_id) return;
  TarvicLauncherCModProvider *p = m->mod_provider;
  if (p && p->remove && p->remove(p->context, package_id, version ? version : "")) {
    if (m->mod_selected_package > 0) --m->mod_selected_package;
  } else {
    mod_note_error(m);
  }
}

std::vector<TarvicLauncherCModVersion> mod_package_versions(const TarvicLauncherCModProvider *p,
                                                            const char *package_id) {
  std::vector<TarvicLauncherCModVersion> versions;
  if (!p || !package_id || !p->version_count || !p->version_get || !p->select) return versions;
  const int n = p->version_count(p->context, package_id);
  if (n < 2) return versions;
  for (int i = 0; i < n; ++i) {
    TarvicLauncherCModVersion v{};
    if (!p->version_get(p->context, package_id, i, &v)) continue;
    mod_record_settle(&v);
    versions.push_back(v);
  }
  return versions;
}

std::string mods_load_failure_header(int n) {
  char text[96];
  std::snprintf(text, sizeof text,
                tr(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), n);
  return text;
}

bool mods_link_openable(const char *url) {
  if (!url) return false;
  std::string scheme;
  for (const char *s = url; *s && *s != ':'; ++s) scheme += *s;
  if (!std::strchr(url, ':')) return false;
  scheme = launcher_lower(scheme);
  if (scheme != "http" && scheme != "https") return false;
  // A web link names a host: "http://" followed by something.
  const char *rest = url + scheme.size() + 1;
  return rest[0] == '/' && rest[1] == '/' && rest[2] && rest[2] != '/';
}

bool mods_open_link(const char *url) {
  if (!mods_link_openable(url)) {
    g_refused_link = url ? url : "";
    std::fprintf(stderr, "launcher: link not opened (only web links open): %s\n", g_refused_link.c_str());
    return false;
  }
  return launcher_shell_open(url);
}

const char *mods_last_refused_link() { return g_refused_link.c_str(); }

std::string launcher_directory_path_url(const std::string &path) {
  const std::string norm = fs::path(path).lexically_normal().generic_string();
  std::string url = norm.rfind("//", 0) == 0 ? "file:" : norm.rfind("/", 0) == 0 ? "file://" : "file:///";
  static const char *const kHex = "0123456789ABCDEF";
  for (size_t i = 0; i < norm.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(norm[i]);
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '/' || c == '_' || c == '~';
    if (safe || (i == 1 && c == ':' && norm.size() > 2 && norm[2] == '/')) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool launcher_directory_url(const char *path, std::string *url, std::string *error) {
  std::string u, e;
  bool ok = false;
  try {
    if (!path || !*path) {
      e = "No folder selected.";
    } else {
      std::error_code ec;
      const fs::path abs = fs::absolute(fs::path(path), ec);
      if (ec) {
        e = ec.message();
      } else if (fs::is_directory(abs, ec)) {
        u = launcher_directory_path_url(abs.string());
        ok = true;
      } else {
        e = ec ? ec.message() : "The selected folder does not exist.";
      }
    }
  } catch (const std::exception &ex) {
    e = std::string("Invalid folder path: ") + ex.what();
    u.clear();
    ok = false;
  }
  if (url) *url = u;
  if (error) *error = e;
  return ok;
}

void mods_open_folder(LauncherModel *m, const char *label, const char *path) {
  if (!m) return;
  std::string url, error;
  if (launcher_directory_url(path, &url, &error)) {
    if (launcher_shell_open(url.c_str())) {
      launcher_mod_message_set(m, format1("%s opened.", label ? label : "").c_str());
      return;
    }
    const char *why = SDL_GetError();
    error = why && *why ? why : "The system folder opener failed.";
  }
  launcher_mod_message_set(m, format1("Could not open folder: %s", error.c_str()).c_str());
}

ModStatusColor mod_resource_status_color(const TarvicLauncherCModResource &r) {
  if (r.valid) return std::strcmp(r.file_description, "HD texture pack") == 0 ? kModStatusTexturePack : kModStatusReady;
  if (std::strncmp(r.status, "Not installed", 13) == 0 || std::strncmp(r.status, "No texture pack installed", 25) == 0 ||
      (!r.required && !r.path[0]))
    return kModStatusMuted;
  return kModStatusWarning;
}

// ---- Views --------------------------------------------------------------------

void draw_linkified_mod_author(const char *author, const TarvicLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme &t) {
  if (!author || !*author) return;
  link_count = std::clamp(link_count, 0, 8);
  muted_text(t, tr("by: "));
  std::string rest = author;
  while (!rest.empty()) {
    size_t best = std::string::npos;
    int which = -1;
    for (int i = 0; links && i < link_count; ++i) {
      if (!links[i].label[0] || !links[i].url[0]) continue;
      const size_t at = rest.find(links[i].label);
      if (at != std::string::npos && (best == std::string::npos || at < best)) {
        best = at;
        which = i;
      }
    }
    ImGui::SameLine(0, 0);
    if (which < 0) {
      muted_text(t, rest.c_str());
      break;
    }
    if (best > 0) {
      muted_text(t, rest.substr(0, best).c_str());
      ImGui::SameLine(0, 0);
    }
    ImGui::PushID(which);
    draw_link(t, links[which].label, links[which].url);
    ImGui::PopID();
    rest = rest.substr(best + std::strlen(links[which].label));
  }
}

void draw_mod_feature_diagnostics(const TarvicLauncherCModProvider *p, const LauncherTheme &t,
                                  const TarvicLauncherCModFeature &f) {
  if (f.diagnostic[0]) wrapped_role(t, f.has_diagnostic ? kThWarning : kThMuted, f.diagnostic);
  if (!p || !p->diagnostic_count || !p->diagnostic_get) return;
  const int n = p->diagnostic_count(p->context, f.package_id, f.id);
  if (n < 1) return;
  heading(t, tr("Validation"));
  ImGui::Separator();
  auto d = std::make_unique<TarvicLauncherCModDiagnostic>();
  for (int i = 0; i < n; ++i) {
    std::memset(d.get(), 0, sizeof *d);
    if (!p->diagnostic_get(p->context, f.package_id, f.id, i, d.get())) continue;
    mod_record_settle(d.get());
    wrapped_role(t, d->severity == 2 ? kThWarning : kThMuted, d->message);
    if (d->resource[0]) wrapped_role(t, kThMuted, format1("Resource: %s", d->resource).c_str());
    if (d->other_feature[0]) {
      char text[320];
      std::snprintf(text, sizeof text, tr("Also involved: %s%s%s"), d->other_package,
                    d->other_package[0] ? " / " : "", d->other_feature);
      wrapped_role(t, kThMuted, text);
    }
  }
}

void draw_mod_features(LauncherModel *m, const LauncherTheme &t) {
  if (!m || !mod_provider_has_features(m->mod_provider)) return;
  install_button(m, "Install %s");
  ImGui::SameLine();
  if (ImGui::Button(tr("Disable all"))) mods_disable_all(m);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Disable every installed mod feature"));
  ImGui::SameLine();
  search_field(m, "Search features, groups, packages...");
  message_line(m, t);
  const ModFeatureList list = mod_feature_list(m);
  feature_list_pane(m, t, list);
  ImGui::SameLine();
  feature_detail_pane(m, t, list);
}

void draw_mods_page(LauncherModel *m, const LauncherTheme &t) {
  if (!m) return;
  const bool patch = draw_rom_patch(m, t);
  TarvicLauncherCModProvider *p = m->mod_provider;
  if (!p) {
    message_line(m, t);
    return;
  }
  if (patch) ImGui::Dummy(ImVec2(0, 8));
  draw_load_failures(m, t);
  if (mod_provider_has_features(p)) {
    if (ImGui::RadioButton(tr("Features"), m->mods_tab == 0)) m->mods_tab = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(tr("Installed packages"), m->mods_tab == 1)) m->mods_tab = 1;
  } else {
    m->mods_tab = 1;
  }
  if (m->mods_tab == 0) draw_mod_features(m, t);
  else draw_packages(m, t);
}

const char *mods_room_summary(LauncherModel *m) {
  static std::string text;
  if (!m || !m->mod_provider) return nullptr;
  TarvicLauncherCModProvider *p = m->mod_provider;
  text = "Mods: vanilla match";
  if (!p->feature_count || !p->feature_get) return text.c_str();
  const int n = p->feature_count(p->context);
  int count = 0;
  std::string first;
  auto f = std::make_unique<TarvicLauncherCModFeature>();
  for (int i = 0; i < n; ++i) {
    if (!fetch_feature(p, i, f.get()) || !f->enabled || !launcher_mod_feature_listed(p, f.get())) continue;
    if (count++ == 0) first = f->name;
  }
  char out[256];
  if (count == 1) std::snprintf(out, sizeof out, tr("Mods: %s"), first.c_str());
  else if (count > 1) std::snprintf(out, sizeof out, tr("Mods: %s +%d more"), first.c_str(), count - 1);
  else std::snprintf(out, sizeof out, "%s", tr("Mods: vanilla match"));
  text = out;
  return text.c_str();
}
