// The controller panel's shared widgets (flat segments, the tab strip and
// its player form, their look from the theme), the netplay seat guess, and
// the input-source list and pad-type selectors of the controller pages.
// Launcher thread only, immediate mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

struct TuiPlayerTabsLook {
  uint32_t tab_fill, tab_hover, tab_selected, tab_selected_border;
  uint32_t label, label_selected;
  uint32_t accent_bar;
  uint32_t dot_filled, dot_hollow;
  float height, gap, radius;
};

// One flat segment; true only when clicked while enabled.
bool segment_button(const char *id, const char *label, ImVec2 size, bool selected, bool enabled,
                    const LauncherTheme &theme);
TuiPlayerTabsLook dash_tabs_look(const LauncherTheme &theme);
// Up to 8 tabs in rows of at most `max_per_row` (fewer when the widest label
// does not fit); the tab clicked this frame, else `current` moved by `step`.
int tui_tab_rows(const char *id, int count, int current, const char *const *labels, const bool *dots, float avail_w,
                 const TuiPlayerTabsLook &look, int max_per_row, int step);
// The player tabs ("<prefix> N"), stepped by R1 / L1 unless a field, item or
// popup is busy or Square is held.
int tui_player_tabs(int count, int current, const bool *dots, float avail_w, const TuiPlayerTabsLook &look,
                    const char *prefix);
// The columns tui_tab_rows uses for these labels (layout checks).
int tui_tab_columns(int count, const char *const *labels, float avail_w, const TuiPlayerTabsLook &look,
                    int max_per_row);
// The local player's netplay seat (0-based), 0 when unknown.
int np_guess_local_seat(const LauncherModel *model);
// A player card's heading: "PLAYER <tab + 1>", or for tab 0 of a netplay
// title "PLAYER <guessed seat + 1> / NETPLAY".
void controller_card_header(const LauncherModel *model, int tab, char *out, size_t size);

// The input-source entries of an open combo. List mode 0 ordinary player,
// 1 player 1 of a mouse-pairing title, 2 the pad combo of a paired card.
void draw_source_selectables(LauncherModel *model, int player, int list_mode);
// The compact pad-type combo "##padtype".
void pad_mode_combo(LauncherModel *model, int player, float width, bool enabled, bool shown);
// The combo's preview: the current option's label, "\u2014" when hidden, for
// a pointer source or when no option matches.
const char *pad_mode_combo_preview(const LauncherModel *model, int player, bool shown);
// The pad-type choice as a row of buttons.
void pad_mode_selector(LauncherModel *model, const LauncherTheme &theme, int player, float width);

// One pad-type option and the options of a player's widgets (at most 8).
struct PadModeOption {
  int value;
  const char *label;
};
int pad_mode_options(const LauncherModel *model, PadModeOption out[8]);
// A keyboard player on a console without a pad-mode list cannot pick analog.
bool pad_mode_keyboard_restricted(const LauncherModel *model, int player);
// The mode a player's widgets show: player 1's own, or the one the other
// players share (what launcher_model_set_pad_mode writes).
int pad_mode_stored(const LauncherModel *model, int player);

// The controller configuration page's cards, each for one player (the
// Zapper card ignores it). They decide by themselves whether they apply.
void cfg_card_source(LauncherModel *model, const LauncherTheme &theme, int player);
void cfg_card_pak(LauncherModel *model, const LauncherTheme &theme, int player);
void cfg_card_mouse(LauncherModel *model, const LauncherTheme &theme, int player);
void cfg_card_motion(LauncherModel *model, const LauncherTheme &theme, int player);
void cfg_card_camera(LauncherModel *model, const LauncherTheme &theme, int player);
void cfg_card_zapper(LauncherModel *model, const LauncherTheme &theme, int player);
void cfg_card_binds(LauncherModel *model, const LauncherTheme &theme, int player);
// True when it drew the card (player 0 is player 1; the others see it greyed).
bool cfg_card_assist(LauncherModel *model, const LauncherTheme &theme, int player);
// The assist shortcuts card's contents.
void draw_controller_assist_shortcuts(LauncherModel *model, const LauncherTheme &theme);

// The shortcut table both assist views draw. The Controller column shows on
// consoles other than PS1, and on PS1 while player 1's gamepad source is
// connected (by its instance or its saved GUID, in the last pad poll).
bool assist_pad_column_shown(const LauncherModel *model);
// A key cell: SDL's scancode name, "(unbound)" for 0 or a nameless code.
void assist_key_text(int code, char *out, size_t size);
// A pad cell: the pad code's label, "select + <label>" on PS1 for 1..999.
void assist_pad_text(const LauncherModel *model, int code, char *out, size_t size);
// One table row per shortcut (ID scopes index, "key", "pad"): the name and
// the capture buttons, labelled with the wait texts while their capture runs.
void assist_bind_rows(LauncherModel *model, bool pad_column, float button_width, const char *key_wait,
                      const char *pad_wait, bool align_names);
// The muted line below the table (Select note or why the column is hidden).
void assist_table_note(const LauncherModel *model, const LauncherTheme &theme, bool pad_column);
// "Listening..." while an assist capture runs.
void assist_listening_note(const LauncherModel *model, const LauncherTheme &theme);

// Pad codes: 0 or below unbound, 1..99 button (code - 1), 100..999 axis
// (code - 100) / 2 with '+' for odd codes, 1000 and up a chord whose bit i of
// (code - 1000) holds button i.
void settings_pad_label(int code, char *out, size_t size);
// SDL's short name of a gamepad button with the console's own words.
const char *settings_pad_button_label(int button);

// The bindings card's duplicate scan over a PS1 player's 48 key slots: how
// many slots hold each slot's key (itself included; 0 when unbound).
struct PsxKeyDuplicates {
  uint8_t count[24][2];
};
void psx_key_duplicates(const LauncherModel *model, int player, PsxKeyDuplicates *out);
// The tooltip of a PS1 key slot (slot 0 primary, 1 alternate), naming the
// other controls that hold the same key.
void psx_key_slot_tooltip(const LauncherModel *model, int player, int control, int slot, char *out, size_t size);
// Tests: forgets the card's timed notes and ends its automatic mapping.
void cfg_card_binds_forget_notes();
// The automatic mapping's next position (-1 idle).
int cfg_card_binds_automap_position(void);

// The pak combo of a controller port, and the cartridge and save controls of
// a plugged Transfer Pak.
void pak_kind_picker(LauncherModel *model, int port, float width);
void pak_body_transfer(LauncherModel *model, const LauncherTheme &theme, int port);
// One port's card ("PLAYER n - Transfer Pak" or "- None") of `width`.
void draw_pak_card(LauncherModel *model, const LauncherTheme &theme, int port, float width);
