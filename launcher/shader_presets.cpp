// Shader presets from "assets/shaders" and the shader row.
#include "launcher/shader_presets.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "launcher/imgui_sdl3.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_util.h"

namespace fs = std::filesystem;

std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

std::string s_root;

bool hidden_component(const fs::path &relative) {
  for (const fs::path &part : relative) {
    const std::string s = part.string();
    if (s.empty() || s[0] == '.' || s[0] == '_') return true;
  }
  return false;
}

bool shader_extension(const fs::path &p) {
  std::string ext = p.extension().string();
  ext = text_to_lower(ext);
  return ext == ".glsl" || ext == ".glslp";
}

}  // namespace

const std::string &shader_presets_root() {
  if (s_root.empty()) s_root = asset("assets/shaders");
  return s_root;
}

void shader_presets_set_root(const std::string &root) { s_root = root; }

std::string shader_preset_name(const std::string &relative) {
  std::string name = fs::path(relative).replace_extension().generic_string();
  for (char &c : name)
    if (c == '-' || c == '_' || c == '/') c = ' ';
  bool word_start = true;
  for (char &c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isspace(u)) {
      word_start = true;
      continue;
    }
    if (word_start && u < 0x80) c = static_cast<char>(std::toupper(u));
    word_start = false;
  }
  return name;
}

std::vector<ShaderPresetEntry> scan_shader_presets(const std::string &root) {
  std::vector<ShaderPresetEntry> out;
  if (root.empty()) return out;
  std::error_code ec;
  const fs::file_status st = fs::status(root, ec);
  if (ec || !fs::exists(st)) return out;
  const fs::path base(root);
  // Links to folders are listed but never entered, so a link back up the
  // tree cannot loop; an error (an unreadable folder) ends the walk.
  for (fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::directory_entry &entry = *it;
    const fs::path relative = entry.path().lexically_relative(base);
    if (relative.empty() || hidden_component(relative)) {
      std::error_code dir_ec;
      if (entry.is_directory(dir_ec)) it.disable_recursion_pending();
      continue;
    }
    std::error_code file_ec;
    if (!entry.is_regular_file(file_ec) || !shader_extension(entry.path())) continue;
    out.push_back({shader_preset_name(relative.generic_string()), entry.path().string()});
  }
  std::sort(out.begin(), out.end(),
            [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.name < b.name; });
  return out;
}

void refresh_shader_presets() { g_shader_presets = scan_shader_presets(shader_presets_root()); }

bool shader_path_matches(const char *preset_path, const char *stored_path) {
  if (!preset_path || !*preset_path || !stored_path || !*stored_path) return false;
  std::error_code ec;
  if (fs::equivalent(preset_path, stored_path, ec) && !ec) return true;
  ec.clear();
  const bool same = fs::equivalent(preset_path, asset(stored_path), ec);
  return same && !ec;
}

std::string shader_preset_stored_path(const LauncherModel *model, const std::string &preset_path) {
  const bool snes = model && model->console_name && std::strcmp(model->console_name, "SUPER NINTENDO") == 0;
  std::error_code ec;
  const fs::path base = snes ? fs::path(shader_presets_root()) : fs::current_path(ec);
  if (ec) return preset_path;
  const fs::path relative = fs::relative(preset_path, base, ec);
  if (ec || relative.empty()) return preset_path;
  return snes ? (fs::path("assets/shaders") / relative).generic_string() : relative.generic_string();
}

void shader_presets_open_folder() {
  const std::string &root = shader_presets_root();
  std::error_code ec;
  fs::create_directories(root, ec);  // a failure leaves nothing to open, and nothing to report
  if (launcher_shell_opener_available()) launcher_shell_open(root.c_str());
}

void draw_shader_row(LauncherModel *model, const LauncherTheme &theme) {
  if (!model || !model->offer_shader) return;
  const float small = th_metric(theme, kThGapSmall);
  ImGui::PushID("shader_row");
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, kThMuted));
  ImGui::TextUnformatted(tr("Shader"));
  ImGui::PopStyleColor();
  ImGui::SameLine(0, th_metric(theme, kThGapMedium));

  refresh_shader_presets();
  const char *stored = model->settings.shader_path;
  const bool has_path = stored[0] != '\0';
  std::string preview = tr(has_path ? "Custom" : "None");
  bool custom = has_path;
  for (const ShaderPresetEntry &p : g_shader_presets)
    if (shader_path_matches(p.path.c_str(), stored)) {
      preview = p.name;
      custom = false;
      break;
    }

  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetNextItemWidth(std::max(120.f, avail - 78.f - 72.f - 64.f - 3.f * small));
  if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
    refresh_shader_presets();
    if (ImGui::Selectable(tr("None"), !has_path)) launcher_model_clear_shader_path(model);
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      const ShaderPresetEntry &p = g_shader_presets[i];
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(p.name.c_str(), shader_path_matches(p.path.c_str(), stored)))
        launcher_model_set_shader_path(model, shader_preset_stored_path(model, p.path).c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.path.c_str());
      ImGui::PopID();
    }
    if (custom) {
      ImGui::BeginDisabled(true);
      ImGui::Selectable(tr("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  if (model->settings.shader_path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", model->settings.shader_path);

  ImGui::SameLine(0, small);
  if (ImGui::Button(tr("Browse"), ImVec2(78.f, 30.f)))
    ui_pick_file(model, tr("Select GLSL shader"), {"*.glsl", "*.glslp"}, tr("GLSL shader (.glsl .glslp)"),
                 [model](const char *path) {
                   if (path) launcher_model_set_shader_path(model, path);
                 });
  ImGui::SameLine(0, small);
  if (ImGui::Button(tr("Folder"), ImVec2(72.f, 30.f))) shader_presets_open_folder();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Open assets/shaders to add presets."));
  ImGui::SameLine(0, small);
  ImGui::BeginDisabled(!model->settings.shader_path[0]);
  if (ImGui::Button(tr("Clear"), ImVec2(64.f, 30.f))) launcher_model_clear_shader_path(model);
  ImGui::EndDisabled();
  ImGui::PopID();
}
