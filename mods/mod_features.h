// The mod runtime's per-feature queries and changes that the in-game menu
// uses: whether a package feature is selected or active, an option's value,
// whether its options change live, and the menu's changes to the selection.
// Until the runtime keeps a live feature selection every query answers "not
// selected", "not active" and "not live", and every change is refused.
#pragma once

extern "C" {

int psx_mod_feature_selected(const char *package, const char *feature);
int psx_mod_feature_active(const char *package, const char *feature);
int psx_mod_option_live_capable(const char *package, const char *feature);
int psx_mod_option_live_host_only(const char *package, const char *feature);
// Copies the option's current value; 1 when found.
int psx_mod_option_value(const char *package, const char *feature, const char *option, char *buffer, int capacity);
// 1 when the change was taken.
int psx_mod_feature_enable(const char *package, const char *feature, int on);
int psx_mod_feature_set_option(const char *package, const char *feature, const char *option, const char *value);
int psx_mod_set_option_live(const char *package, const char *feature, const char *option, const char *value);
// Writes the selection to state.toml; 1 when written.
int psx_mod_save_selection(void);

}  // extern "C"
