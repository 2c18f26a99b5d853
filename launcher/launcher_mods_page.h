// The Mods page (view 4): the ROM patch section, packages that failed to
// load, the Features view (features grouped and searched, switched, Disable
// all, a detail pane with files, diagnostics, options and links) and the
// Installed packages view (install, inspect, roll back, remove; enable and
// options for providers without per-feature control). Also the netplay
// room's mod summary. Everything is read from the provider every frame;
// the tab, search text, selections and message live in the model.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_mod_features.h"
#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

// The seven packages configured on the settings pages, never on this page.
bool mod_package_builtin(const char *package_id);
// Whether the provider has per-feature control (the Features view).
bool mod_provider_has_features(const TarvicLauncherCModProvider *provider);
// The package search rule: the whole query, ASCII letters folded, within
// "name id author description"; an empty query matches everything.
bool mod_text_matches(const char *query, const TarvicLauncherCModPackage &package);
// The feature search rule (names, ids, group, author, description, package,
// diagnostic and the maturity word).
bool mod_feature_matches(const char *query, const TarvicLauncherCModFeature &feature);

// The Features view's list for this frame: the listed features (not
// built-in, listed by the provider's rule), the shown ones sorted, and the
// selection moved onto a listed feature when it left the list.
struct ModFeatureList {
  std::vector<ModFeatureListItem> shown;
  int listed = 0;
};
ModFeatureList mod_feature_list(LauncherModel *model);

// The Installed packages view's list: shown provider indices (search
// applied), and the selection moved onto the first listed package when it
// is not listed.
std::vector<int> mod_package_list(LauncherModel *model);

// Disables every enabled, listed, non-built-in feature, or none: a refusal
// re-enables those already switched off, in reverse order.
void mods_disable_all(LauncherModel *model);
// The install picker's answer (null: cancelled, nothing happens).
void mods_install_package(LauncherModel *model, const char *path);
// The removal dialog's "Remove"; the selection steps back by one.
void mods_remove_package(LauncherModel *model, const char *package_id, const char *version);
// The installed versions the rollback combo offers: none unless the
// provider can list and select them and has at least two.
std::vector<TarvicLauncherCModVersion> mod_package_versions(const TarvicLauncherCModProvider *provider,
                                                            const char *package_id);
// The load-failure header for n packages.
std::string mods_load_failure_header(int count);

// Links from packages open only when they are web links; anything else is
// drawn as text and not opened.
bool mods_link_openable(const char *url);
// Hands an openable link to the platform's URL opener; false (and nothing
// opened) otherwise.
bool mods_open_link(const char *url);
// The last link that was refused (empty when none), for the diagnostics.
const char *mods_last_refused_link();

// A "file:" URL for an existing folder; false with the reason otherwise.
bool launcher_directory_url(const char *path, std::string *url, std::string *error);
// The "file:" URL text of a path, bytes outside the safe set %-encoded.
std::string launcher_directory_path_url(const std::string &path);
// "Open folder" of a folder resource: the URL opener gets the folder's
// file: URL; the outcome goes into the message line.
void mods_open_folder(LauncherModel *model, const char *label, const char *path);

// Colours of a resource's status line.
enum ModStatusColor { kModStatusReady, kModStatusTexturePack, kModStatusMuted, kModStatusWarning };
ModStatusColor mod_resource_status_color(const TarvicLauncherCModResource &resource);

// The views.
void draw_mod_features(LauncherModel *model, const LauncherTheme &theme);
void draw_mod_feature_diagnostics(const TarvicLauncherCModProvider *provider, const LauncherTheme &theme,
                                  const TarvicLauncherCModFeature &feature);
void draw_linkified_mod_author(const char *author, const TarvicLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme &theme);
