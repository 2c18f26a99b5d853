// The mod runtime's per-feature queries and changes: whether a package
// feature is selected or active, option values (a live override first, then
// the committed plan), whether options change live, and the changes the
// in-game menu and the launcher make to the stored selection. A change is
// saved at once and reaches the running plan at the next commit, unless a
// plugin of the feature takes an option change live.
#pragma once

#include <string>

extern "C" {

int psx_mod_feature_selected(const char *package, const char *feature);
int psx_mod_feature_active(const char *package, const char *feature);
int psx_mod_option_live_capable(const char *package, const char *feature);
int psx_mod_option_live_host_only(const char *package, const char *feature);
// Copies the option's current value with its NUL; 1 when a non-empty value
// fitted, else 0 with an empty text.
int psx_mod_option_value(const char *package, const char *feature, const char *option, char *buffer,
                         unsigned capacity);
// The same for the feature of the plugin whose callback runs; 0 outside one.
int psx_mod_current_option_value(const char *option, char *buffer, unsigned capacity);
int psx_mod_current_resource_path(const char *resource, char *buffer, int capacity);
// 1 when the change was stored and saved.
int psx_mod_feature_enable(const char *package, const char *feature, int on);
int psx_mod_feature_set_option(const char *package, const char *feature, const char *option, const char *value);
// 1 applied live, 0 not applied (it waits for the next commit), -1 refused
// during netplay.
int psx_mod_set_option_live(const char *package, const char *feature, const char *option, const char *value);
// Writes the selection to state.toml; 1 when written.
int psx_mod_save_selection(void);
// A plugin's option-changed callback: (option id, new value) -> non-zero
// when it applied the value live.
int psx_mod_register_option_changed_plugin(const char *plugin_id, int (*callback)(const char *option,
                                                                                    const char *value));

}  // extern "C"

namespace KelvantorV4 {

struct ModPackage;

// The launcher plan refresh after a store change: `ok` with the mutator's
// result and text. Saves the selection, re-resolves the launcher plan when a
// disc was measured, clears the last error; 0 with the text in the last
// error otherwise.
int launcher_plan_refresh(bool ok, const std::string &error);

// The shared implementation of the launcher's and the menu's feature
// switches and option changes.
int feature_enable_impl(const char *package, const char *feature, int enabled);
int feature_set_option_impl(const char *package, const char *feature, const char *option, const char *value);

// The texture-pack guard of a feature: every pack resource (a resource that
// names a texture game id) of `feature` must validate, unless the feature's
// "replacements" option reads "false". Verdicts are cached by texture game id
// and path; `force` validates again.
bool texture_install_check(const ModPackage &package, const std::string &feature, std::string *error, bool force);
// The cached verdict for a pack resource (validating on a miss).
bool texture_install_status(const std::string &texture_game_id, const std::string &path, std::string *message);
void texture_install_status_clear();

// Whether a netplay feature list ("a=x~1+y~2,b") wants the feature: true for
// a null or empty list, else when some token's key (the text before its
// first '=') equals the id.
bool feat_csv_wants(const char *list, const std::string &feature);

// Saves the player's selection file: the held offline copy while a netplay
// commit holds one (a match never writes the room's selection into the
// player's file), else the store.
bool mod_runtime_save_selection(std::string *error);

// The live option overrides' key: package, 0x1F, feature, 0x1F, option.
std::string live_option_key(const std::string &package, const std::string &feature, const std::string &option);
// "<package>/<feature>" of every feature whose plugin forced vsync off.
bool mod_runtime_vsync_forced(const std::string &package, const std::string &feature);

}  // namespace KelvantorV4
