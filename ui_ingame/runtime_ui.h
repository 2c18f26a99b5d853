// The console-neutral in-game runtime menu: items arranged by '/'-separated
// paths into sections and folders, a cursor, a status line and a toast.  The
// model holds no settings of its own; every value goes through the creator's
// callbacks.  It draws nothing: renderers read it through the view queries.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  TARVIC_UI_KIND_TOGGLE = 0,
  TARVIC_UI_KIND_INT = 1,
  TARVIC_UI_KIND_CHOICE = 2,
  TARVIC_UI_KIND_ACTION = 3,
  TARVIC_UI_KIND_TEXT = 4,
};

// Input codes of tarvic_runtime_ui_handle_input.
enum {
  TARVIC_UI_INPUT_MENU = 0,
  TARVIC_UI_INPUT_BACK = 1,
  TARVIC_UI_INPUT_UP = 2,
  TARVIC_UI_INPUT_DOWN = 3,
  TARVIC_UI_INPUT_LEFT = 4,
  TARVIC_UI_INPUT_RIGHT = 5,
  TARVIC_UI_INPUT_ACCEPT = 6,
};

struct TarvicRuntimeUiItem {
  const char* id;
  const char* path;
  const char* title;
  const char* help;
  int32_t kind;
  int32_t min;
  int32_t max;
  int32_t step;
  const char* const* labels;
  size_t label_count;
  const int32_t* values;
};

struct TarvicRuntimeUiDesc {
  const char* title;
  const char* subtitle;
  const TarvicRuntimeUiItem* items;
  size_t item_count;
  void* user;
  int (*get)(void* user, const TarvicRuntimeUiItem* item, int* out);
  int (*set)(void* user, const TarvicRuntimeUiItem* item, int value);
  int (*action)(void* user, const TarvicRuntimeUiItem* item);
  int (*enabled)(void* user, const TarvicRuntimeUiItem* item);
  void (*changed)(void* user);
  void (*visibility)(void* user, int open);
  int (*text_get)(void* user, const TarvicRuntimeUiItem* item, char* buffer, size_t capacity);
  int (*text_set)(void* user, const TarvicRuntimeUiItem* item, const char* text);
  const char* platform;
  const char* accept_hint;
  const char* back_hint;
  uint32_t layout_flags;
  uint8_t nav_flags;
};

struct TarvicRuntimeUi {
  TarvicRuntimeUiDesc desc;
  char** sections;
  size_t section_count;
  size_t section;
  size_t row;
  uint32_t open;
  uint32_t in_section;
  char folder[192];
  size_t depth;
  size_t saved_rows[8];
  uint32_t status_ticks;
  float status_frac;
  char status_text[160];
  TarvicRuntimeUiItem* owned_items;
  const char** owned_labels;
  int32_t* owned_values;
  const char** confirm_texts;
  const TarvicRuntimeUiItem* pending_confirm;
  int32_t text_editing;
  char text[128];
  float backdrop_dim;
  float panel_opacity;
  char toast_title[96];
  char toast_body[320];
};

struct TarvicRuntimeUiRow {
  const TarvicRuntimeUiItem* item;
  char label[96];
  char value[96];
  int32_t enabled;
};

TarvicRuntimeUi* tarvic_runtime_ui_create(const TarvicRuntimeUiDesc* desc);
void tarvic_runtime_ui_destroy(TarvicRuntimeUi* ui);
int tarvic_runtime_ui_is_open(const TarvicRuntimeUi* ui);
void tarvic_runtime_ui_open(TarvicRuntimeUi* ui);
void tarvic_runtime_ui_close(TarvicRuntimeUi* ui);
int tarvic_runtime_ui_handle_input(TarvicRuntimeUi* ui, int code, int pressed, int repeat);
void tarvic_runtime_ui_enter_section(TarvicRuntimeUi* ui, size_t index);
int tarvic_runtime_ui_open_section(TarvicRuntimeUi* ui, const char* name);
void tarvic_runtime_ui_leave_section(TarvicRuntimeUi* ui);
int tarvic_runtime_ui_enter_folder(TarvicRuntimeUi* ui, size_t entry);
int tarvic_runtime_ui_leave_folder(TarvicRuntimeUi* ui);
size_t tarvic_runtime_ui_page_entry_count(const TarvicRuntimeUi* ui);
const TarvicRuntimeUiItem* tarvic_runtime_ui_page_entry(const TarvicRuntimeUi* ui, size_t index, char* name,
                                                        size_t capacity);
void tarvic_runtime_ui_page_title(const TarvicRuntimeUi* ui, char* buffer, size_t capacity);
size_t tarvic_runtime_ui_section_item_count(const TarvicRuntimeUi* ui, size_t section);
const TarvicRuntimeUiItem* tarvic_runtime_ui_section_item(const TarvicRuntimeUi* ui, size_t section, size_t n);
size_t tarvic_runtime_ui_view_row_count(const TarvicRuntimeUi* ui);
size_t tarvic_runtime_ui_view_selected_row(const TarvicRuntimeUi* ui);
int tarvic_runtime_ui_view_row(const TarvicRuntimeUi* ui, size_t index, TarvicRuntimeUiRow* out);
// The next three require a valid menu.
int tarvic_runtime_ui_item_enabled(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item);
int tarvic_runtime_ui_current_value(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, int* out);
void tarvic_runtime_ui_adjust_current(TarvicRuntimeUi* ui, int delta, int activate, int repeat);
int tarvic_runtime_ui_confirm(TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, const char* prompt);
void tarvic_runtime_ui_current_text(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, char* buffer,
                                    size_t capacity);
int tarvic_runtime_ui_commit_text(TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, const char* text);
int tarvic_runtime_ui_wants_text_input(const TarvicRuntimeUi* ui);
void tarvic_runtime_ui_set_status(TarvicRuntimeUi* ui, const char* text);
void tarvic_runtime_ui_set_toast(TarvicRuntimeUi* ui, const char* title, const char* body);
int tarvic_runtime_ui_toast_visible(const TarvicRuntimeUi* ui);
void tarvic_runtime_ui_set_backdrop(TarvicRuntimeUi* ui, float dim, float opacity);

// The standard catalogue of common settings and actions.
struct TarvicRuntimeUiStandardDesc {
  TarvicRuntimeUiDesc base;  // items and item_count are ignored
  uint64_t features;
  int32_t view_modes;
  const char* view_mode_labels[3];
  int32_t window_scale_max;
  int32_t resolution_scale_max;
  const TarvicRuntimeUiItem* extra_items;
  size_t extra_count;
  int32_t state_slot_max;
};

TarvicRuntimeUi* tarvic_runtime_ui_create_standard(const TarvicRuntimeUiStandardDesc* desc);

// Software renderer: draws the open menu and its toast into a 0xAARRGGBB
// image (stride in bytes); a closed menu draws only its toast.
void tarvic_runtime_ui_render_argb8888(TarvicRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);

}  // extern "C"

namespace KelvantorV4::runtime_ui {
// Allocation seam: when set to n > 0, the n-th allocation from now (1 = the
// next one) fails; 0 turns the seam off.  Counts every allocation the menu
// and the standard catalogue make.
void set_alloc_failure(int nth);
// The number of allocations made since the seam was last set.
int alloc_count();
// The value text of an item as the view rows show it ("On", a label, ">",
// a number, or "?" when it cannot be read).
void format_item_value(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, char* out, size_t capacity);
// The label a choice item shows for a value (through its values, or at
// value - min); null when it has no labels or none matches.
const char* choice_label(const TarvicRuntimeUiItem* item, int value);
}  // namespace KelvantorV4::runtime_ui
