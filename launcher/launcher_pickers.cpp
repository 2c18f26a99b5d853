// The pick service and the built-in file browser. A request goes to the
// desktop dialog first; a platform without one, or a dialog that fails, hands
// the same request to the built-in browser, which lists its folder afresh
// every frame it is drawn and answers through the request's callback.
#include "launcher/launcher_pickers.h"

#include <dirent.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "launcher/launcher_ini.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_util.h"

BuiltinPickerState g_picker;
char g_pick_buf[512];
bool g_native_picker_failed = false;

namespace {

namespace fs = std::filesystem;

bool is_dir(const std::string &path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string &path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string current_dir() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string(".") : p.string();
}

void reset_picker() {
  // The old callback is destroyed without being called.
  g_picker = BuiltinPickerState{};
}

void set_message(const char *text) { copy_str(g_picker.message, sizeof g_picker.message, text); }

void set_folder(const std::string &folder) {
  copy_str(g_picker.folder, sizeof g_picker.folder, folder.c_str());
  g_picker.file[0] = '\0';
  g_picker.message[0] = '\0';
}

std::vector<const char *> pattern_array(const std::vector<std::string> &patterns) {
  std::vector<const char *> out;
  for (const std::string &p : patterns) out.push_back(p.c_str());
  return out;
}

void finish_from_popup(const char *path, bool in_popup) {
  if (in_popup) ImGui::CloseCurrentPopup();
  builtin_picker_finish(path);
}

}  // namespace

bool builtin_picker_matches(const char *path) {
  if (g_picker.patterns.empty()) return true;
  if (!path) return false;
  const char *slash = std::strrchr(path, '/');
  const std::string name = launcher_lower(slash ? slash + 1 : path);
  for (const std::string &raw : g_picker.patterns) {
    const std::string pat = launcher_lower(raw);
    if (pat.empty() || pat == "*" || pat == "*.*") return true;
    if (pat[0] == '*') {
      const std::string tail = pat.substr(1);
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
    } else if (name == pat) {
      return true;
    }
  }
  return false;
}

void builtin_picker_finish(const char *path) {
  std::function<void(const char *)> callback = std::move(g_picker.callback);
  // The path may point into the state that the reset clears.
  const std::string kept = path ? path : "";
  reset_picker();
  if (callback) callback(path ? kept.c_str() : nullptr);
}

void open_builtin_picker(LauncherModel *model, PickRequest request) {
  reset_picker();
  g_picker.open = true;
  g_picker.kind = request.kind;
  g_picker.embedded = request.embedded;
  g_picker.patterns = std::move(request.patterns);
  g_picker.description = std::move(request.description);
  g_picker.callback = std::move(request.callback);
  const char *title = !request.title.empty() ? request.title.c_str()
                      : request.kind == 2    ? "Select folder"
                      : request.kind == 1    ? "Save file"
                                             : "Select file";
  copy_str(g_picker.title, sizeof g_picker.title, title);

  std::string start;
  const char *appimage = std::getenv("TARVIC_APPIMAGE_PATH");
  const char *home = std::getenv("HOME");
  if (!request.start_path.empty() && (is_regular(request.start_path) || is_dir(request.start_path))) {
    start = request.start_path;
  } else if (model && model->rom_path[0] && is_regular(model->rom_path)) {
    start = model->rom_path;
  } else if (appimage && *appimage && is_dir(fs::path(appimage).parent_path().string())) {
    start = fs::path(appimage).parent_path().string();
  } else if (home) {
    start = home;
  } else {
    start = current_dir();
  }
  if (is_regular(start)) {
    if (request.kind != 2) copy_str(g_picker.file, sizeof g_picker.file, start.c_str());
    start = fs::path(start).parent_path().string();
  }
  if (!is_dir(start)) start = current_dir();
  copy_str(g_picker.folder, sizeof g_picker.folder, start.c_str());
  g_picker.focus_request = true;
}

void ui_pick(LauncherModel *model, PickRequest request) {
  if (launcher_native_file_picker_available()) {
    const std::vector<const char *> patterns = pattern_array(request.patterns);
    const char *const *list = patterns.empty() ? nullptr : patterns.data();
    const int count = static_cast<int>(patterns.size());
    const char *title = request.title.empty() ? nullptr : request.title.c_str();
    const char *description = request.description.empty() ? nullptr : request.description.c_str();
    g_pick_buf[0] = '\0';
    int result = -1;
    switch (request.kind) {
      case 0:
        result = launcher_try_pick_file(title, list, count, description, g_pick_buf, sizeof g_pick_buf);
        break;
      case 1:
        result = launcher_try_pick_save_file(title, list, count, description, g_pick_buf, sizeof g_pick_buf);
        break;
      case 2:
        result = launcher_try_pick_folder_in(title, request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                             g_pick_buf, sizeof g_pick_buf);
        break;
      default: break;
    }
    if (result == 0 || result == 1) {
      if (request.callback) request.callback(result == 1 ? g_pick_buf : nullptr);
      return;
    }
    g_native_picker_failed = true;
  }
  open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns, const char *description,
                  std::function<void(const char *)> callback) {
  PickRequest r;
  r.kind = 0;
  r.title = title ? title : "";
  r.patterns = std::move(patterns);
  r.description = description ? description : "";
  r.callback = std::move(callback);
  ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel *model, const char *title, std::function<void(const char *)> callback) {
  PickRequest r;
  r.kind = 2;
  r.title = title ? title : "";
  r.callback = std::move(callback);
  ui_pick(model, std::move(r));
}

PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *description, bool embedded) {
  PickRequest r;
  r.kind = 0;
  r.title = title && *title ? title : "Select game file";
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) r.patterns.emplace_back(patterns[i]);
  if (description) r.description = description;
  const char *hint = std::getenv("TARVIC_DISC_HINT");
  if (model && model->rom_path[0] && is_regular(model->rom_path)) r.start_path = model->rom_path;
  else if (hint && is_regular(hint)) r.start_path = hint;
  r.embedded = embedded;
  return r;
}

void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *description, bool embedded) {
  PickRequest r = rom_pick_request(model, title, patterns, count, description, embedded);
  r.callback = [model](const char *path) {
    if (path) launcher_model_set_rom(model, path);
  };
  ui_pick(model, std::move(r));
}

void request_disc_slot_picker(LauncherModel *model, int slot, const char *title, const char *const *patterns,
                              int count, const char *description, bool embedded) {
  PickRequest r = rom_pick_request(model, title, patterns, count, description, embedded);
  r.callback = [model, slot](const char *path) {
    if (path) launcher_model_set_disc_path(model, slot, path);
  };
  ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel *model, const char *title, bool embedded) {
  PickRequest r;
  r.kind = 0;
  r.title = title && *title ? title : "Select BIOS file";
  if (model && model->bios_patterns && model->bios_pattern_count > 0) {
    for (int i = 0; i < model->bios_pattern_count; ++i)
      if (model->bios_patterns[i]) r.patterns.emplace_back(model->bios_patterns[i]);
  }
  if (!r.patterns.empty()) {
    r.description = model->bios_filter_label && *model->bios_filter_label ? model->bios_filter_label : "BIOS image";
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.description = "BIOS image (.bin .rom)";
  }
  if (model && model->settings.bios_path[0]) r.start_path = model->settings.bios_path;
  r.embedded = embedded;
  r.callback = [model](const char *path) {
    if (path) launcher_model_request_bios_path(model, path);
  };
  ui_pick(model, std::move(r));
}

bool builtin_picker_list(const char *folder, std::vector<PickerEntry> *out) {
  out->clear();
  DIR *dir = folder && *folder ? ::opendir(folder) : nullptr;
  if (!dir) return false;
  // Entries carry full paths, also under a relative folder text, so that a
  // chosen file names the same file wherever it is used.
  const std::string base = folder[0] == '/' ? std::string(folder) : join(current_dir(), folder);
  struct Sorted {
    std::string key;  // the lower-cased name
    PickerEntry entry;
  };
  std::vector<Sorted> rows;
  while (dirent *e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = join(base, e->d_name);
    // The type after following links: the listing's own type where it is
    // final, else the entry's status; a dangling link or an entry whose
    // status cannot be read is left out.
    bool folder_entry = e->d_type == DT_DIR;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) continue;
      folder_entry = S_ISDIR(st.st_mode);
    }
    if (g_picker.kind == 2 && !folder_entry) continue;
    if (!folder_entry && !builtin_picker_matches(path.c_str())) continue;
    rows.push_back(Sorted{launcher_lower(e->d_name), PickerEntry{std::move(path), folder_entry}});
  }
  ::closedir(dir);
  std::sort(rows.begin(), rows.end(), [](const Sorted &a, const Sorted &b) {
    if (a.entry.is_folder != b.entry.is_folder) return a.entry.is_folder;
    return a.key < b.key;
  });
  out->reserve(rows.size());
  for (Sorted &r : rows) out->push_back(std::move(r.entry));
  return true;
}

void builtin_picker_up() {
  std::string text = g_picker.folder;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string parent = fs::path(text).parent_path().string();
  if (parent.empty()) return;
  set_folder(parent);
}

void builtin_picker_home() {
  const char *home = std::getenv("HOME");
  if (home) set_folder(home);
}

void builtin_picker_enter_folder() {
  if (is_dir(g_picker.folder)) g_picker.message[0] = '\0';
  else set_message("That folder does not exist or cannot be opened.");
}

void builtin_picker_set_file(const char *text) {
  copy_str(g_picker.file, sizeof g_picker.file, text ? text : "");
  g_picker.overwrite_armed = false;
}

bool builtin_picker_confirm() {
  const std::string folder = g_picker.folder;
  const std::string typed = g_picker.file;
  if (g_picker.kind == 2) {
    if (is_dir(folder)) {
      builtin_picker_finish(folder.c_str());
      return true;
    }
    set_message("Open an existing folder first.");
    return false;
  }
  if (g_picker.kind == 1) {
    if (typed.empty() || typed.back() == '/' || fs::path(typed).filename().empty()) {
      set_message("Type a file name to save as.");
      return false;
    }
    const std::string joined = typed[0] == '/' ? typed : join(folder, typed);
    std::string parent = fs::path(joined).parent_path().string();
    if (parent.empty()) parent = folder;
    if (!is_dir(parent)) {
      set_message("That folder does not exist.");
      return false;
    }
    struct stat st;
    if (::stat(joined.c_str(), &st) != 0 || g_picker.overwrite_armed) {
      builtin_picker_finish(joined.c_str());
      return true;
    }
    g_picker.overwrite_armed = true;
    set_message("That file already exists. Press Overwrite to replace it.");
    return false;
  }
  // A relative text is taken inside the listed folder, as the save kind
  // does, so a name typed while viewing a folder opens the file seen there.
  const std::string path = typed.empty() || typed[0] == '/' ? typed : join(folder, typed);
  if (is_regular(path) && builtin_picker_matches(path.c_str())) {
    builtin_picker_finish(path.c_str());
    return true;
  }
  if (!g_picker.description.empty()) {
    char text[256];
    std::snprintf(text, sizeof text, "Select an existing file matching: %s", g_picker.description.c_str());
    set_message(text);
  } else {
    set_message("Select an existing file of the right type.");
  }
  return false;
}

void draw_builtin_rom_picker_contents(const LauncherTheme &theme, bool in_popup) {
  if (!g_picker.open) return;
  ImGui::TextColored(th_color(theme, kThAccent), "%s", g_picker.title);
  ImGui::TextColored(th_color(theme, kThMuted), "%s", tr("Built-in browser (no desktop file-picker service required)"));
  if (!g_picker.description.empty())
    ImGui::TextColored(th_color(theme, kThMuted), tr("Showing: %s"), g_picker.description.c_str());

  ImGui::Dummy(ImVec2(0, 6));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", g_picker.folder, sizeof g_picker.folder,
                       ImGuiInputTextFlags_EnterReturnsTrue))
    builtin_picker_enter_folder();

  if (ImGui::Button(tr("Up"), ImVec2(82, 30))) builtin_picker_up();
  ImGui::SameLine();
  if (ImGui::Button(tr("Home"), ImVec2(82, 30))) builtin_picker_home();

  std::vector<PickerEntry> entries;
  if (!builtin_picker_list(g_picker.folder, &entries) && !g_picker.message[0]) set_message("Unable to open this folder.");

  ImGui::BeginChild("##builtin_picker_entries", ImVec2(-1, 300), ImGuiChildFlags_Border);
  std::string clicked_folder;
  auto row = [&](const PickerEntry &e) {
    const size_t slash = e.path.rfind('/');
    const std::string name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    const std::string text = e.is_folder ? "[Folder] " + name : name;
    const std::string id = text + "##" + e.path;
    const bool selected = !e.is_folder && e.path == g_picker.file;
    if (!ImGui::Selectable(id.c_str(), selected)) return;
    if (e.is_folder) {
      clicked_folder = e.path;
    } else {
      copy_str(g_picker.file, sizeof g_picker.file, e.path.c_str());
      g_picker.message[0] = '\0';
    }
  };
  // Only the rows in view are submitted; the others only take their height.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(entries.size()));
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) row(entries[static_cast<size_t>(i)]);
  ImGui::EndChild();
  if (!clicked_folder.empty()) set_folder(clicked_folder);

  if (g_picker.kind == 0 || g_picker.kind == 1) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr(g_picker.kind == 0 ? "File" : "Save as"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    if (g_picker.focus_request) {
      ImGui::SetKeyboardFocusHere();
      g_picker.focus_request = false;
    }
    if (ImGui::InputText("##builtin_picker_selected", g_picker.file, sizeof g_picker.file))
      g_picker.overwrite_armed = false;
  }
  if (g_picker.message[0]) ImGui::TextColored(th_color(theme, kThWarning), "%s", g_picker.message);

  ImGui::Dummy(ImVec2(0, 6));
  const char *confirm = g_picker.kind == 2                                ? "Use this folder"
                        : g_picker.kind == 1 && g_picker.overwrite_armed ? "Overwrite"
                        : g_picker.kind == 1                              ? "Save here"
                                                                          : "Use selected file";
  if (ImGui::Button(tr(confirm), ImVec2(180, 34))) {
    if (builtin_picker_confirm() && in_popup) ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(110, 34))) finish_from_popup(nullptr, in_popup);
}
