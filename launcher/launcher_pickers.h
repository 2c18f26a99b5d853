// The launcher's one pick service: a request for a file to open, a file name
// to save or a folder, served by the desktop's dialog when the platform layer
// has one and by the built-in browser drawn with the launcher's own GUI
// otherwise (or when the desktop dialog fails). Launcher thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

struct PickRequest {
  int kind = 0;  // 0 open an existing file, 1 file name to save, 2 folder
  std::string title;
  std::vector<std::string> patterns;  // empty: all files
  std::string description;
  std::string start_path;
  bool embedded = false;                       // drawn inside the setup wizard's window
  std::function<void(const char *)> callback;  // null path: cancelled

  PickRequest() = default;
  PickRequest(PickRequest &&) = default;
  PickRequest &operator=(PickRequest &&) = default;
  PickRequest(const PickRequest &) = delete;
  PickRequest &operator=(const PickRequest &) = delete;
};

struct BuiltinPickerState {
  bool open = false;
  bool embedded = false;
  bool focus_request = false;
  int kind = 0;
  char title[96] = "Select file";
  char folder[1024] = {};
  char file[1024] = {};
  char message[256] = {};
  bool overwrite_armed = false;
  std::vector<std::string> patterns;
  std::string description;
  std::function<void(const char *)> callback;
};

struct PickerEntry {
  std::string path;
  bool is_folder = false;
};

// The one built-in browser, the desktop dialog's result buffer and the mark
// set the first time a desktop dialog reports an error (never cleared).
extern BuiltinPickerState g_picker;
extern char g_pick_buf[512];
extern bool g_native_picker_failed;

void ui_pick(LauncherModel *model, PickRequest request);
void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns, const char *description,
                  std::function<void(const char *)> callback);
void ui_pick_folder(LauncherModel *model, const char *title, std::function<void(const char *)> callback);
PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *description, bool embedded);
void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *description, bool embedded);
void request_disc_slot_picker(LauncherModel *model, int slot, const char *title, const char *const *patterns, int count,
                              const char *description, bool embedded);
void request_bios_picker(LauncherModel *model, const char *title, bool embedded);
void open_builtin_picker(LauncherModel *model, PickRequest request);
void draw_builtin_rom_picker_contents(const LauncherTheme &theme, bool in_popup);
bool builtin_picker_matches(const char *path);
void builtin_picker_finish(const char *path);

// The listing the browser shows for a folder text under the current kind
// and patterns, sorted; false when the folder cannot be opened.
bool builtin_picker_list(const char *folder, std::vector<PickerEntry> *out);
// The confirm button's press, as the browser's button does it (the
// surrounding popup is the caller's); true when the pick finished.
bool builtin_picker_confirm();
// Up and Home as the browser's buttons do them.
void builtin_picker_up();
void builtin_picker_home();
// Enter in the folder field.
void builtin_picker_enter_folder();
// An edit of the file field (disarms Overwrite).
void builtin_picker_set_file(const char *text);
