// Which mod features and packages the launcher's lists show: hidden features
// are concealed when the provider asks for it, and otherwise listed only
// while enabled. Every page asks these four functions.
#pragma once

#include "launcher/launcher_mod_provider.h"

#ifdef __cplusplus
extern "C" {
#endif

int launcher_mod_feature_concealed(const TarvicLauncherCModProvider *provider,
                                   const TarvicLauncherCModFeature *feature);
int launcher_mod_feature_listed(const TarvicLauncherCModProvider *provider, const TarvicLauncherCModFeature *feature);
int launcher_mod_package_listed(const TarvicLauncherCModProvider *provider, const char *package_id);
int launcher_mod_listed_feature_count(const TarvicLauncherCModProvider *provider);

#ifdef __cplusplus
}  // extern "C"
#endif
