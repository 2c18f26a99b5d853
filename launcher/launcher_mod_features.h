// Mod features as every launcher page handles them: the order feature lists
// are sorted in, switching a feature through the provider, the refusal note
// of the mods message line, and the chain that asks the player for each
// missing required file or folder of a feature through the pick service.
// Launcher thread only; the provider is the model's, nothing is cached.
#pragma once

#include <functional>

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_option_widgets.h"

// One entry of a sorted feature list: the provider's index and its record.
struct ModFeatureListItem {
  int32_t index = 0;
  TarvicLauncherCModFeature feature{};
};

// Byte-wise on group, feature name, package id, feature id (stable sorts).
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b);

// Every text field of a provider record ends inside its field, whatever the
// provider wrote; counts below zero read as zero and link counts stay
// within the eight links.
void mod_record_settle(TarvicLauncherCModFeature *f);
void mod_record_settle(TarvicLauncherCModPackage *p);
void mod_record_settle(TarvicLauncherCModOption *o);
void mod_record_settle(TarvicLauncherCModChoice *c);
void mod_record_settle(TarvicLauncherCModVersion *v);
void mod_record_settle(TarvicLauncherCModResource *r);
void mod_record_settle(TarvicLauncherCModDiagnostic *d);

// The provider's last error, or "The mod operation failed." when there is
// no provider, no error slot or the text is null or empty (the option
// widgets' mod_note_error writes it into the message line).
const char *mod_error_text(const TarvicLauncherCModProvider *provider);

// Switches a listed feature while the Mods page may open; a refusal lands in
// the message line. Enabling asks for its missing required resources.
void change_mod_feature(LauncherModel *model, const TarvicLauncherCModFeature &feature, bool enable);
// Asks for the first required resource without a path, from `first` on;
// each pick that the provider accepts asks for the next one.
void prompt_missing_mod_resources(LauncherModel *model, const char *package_id, const char *feature_id, int first);
// Opens the file or folder picker for one resource and stores the chosen
// path; `done` (may be empty) gets the path (null when cancelled) and
// whether the provider took it.
void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const TarvicLauncherCModResource &resource,
                               std::function<void(const char *path, bool ok)> done);
