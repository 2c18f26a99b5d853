#include "launcher/launcher_mod_filters.h"

#include <cstring>

namespace {

bool hides(const TarvicLauncherCModProvider *p) { return p && p->hide_hidden_features; }
bool walkable(const TarvicLauncherCModProvider *p) { return p && p->feature_count && p->feature_get; }

}  // namespace

extern "C" {

int launcher_mod_feature_concealed(const TarvicLauncherCModProvider *provider,
                                   const TarvicLauncherCModFeature *feature) {
  return provider && feature && feature->hidden && provider->hide_hidden_features ? 1 : 0;
}

int launcher_mod_feature_listed(const TarvicLauncherCModProvider *provider, const TarvicLauncherCModFeature *feature) {
  if (!feature) return 0;
  if (!feature->hidden) return 1;
  if (hides(provider)) return 0;
  return feature->enabled ? 1 : 0;
}

int launcher_mod_package_listed(const TarvicLauncherCModProvider *provider, const char *package_id) {
  if (!package_id || !hides(provider) || !walkable(provider)) return 1;
  const int count = provider->feature_count(provider->context);
  bool hidden_seen = false;
  for (int i = 0; i < count; ++i) {
    TarvicLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!provider->feature_get(provider->context, i, &f)) continue;
    f.package_id[sizeof f.package_id - 1] = '\0';
    if (std::strcmp(f.package_id, package_id) != 0) continue;
    if (!f.hidden) return 1;
    hidden_seen = true;
  }
  return hidden_seen ? 0 : 1;
}

int launcher_mod_listed_feature_count(const TarvicLauncherCModProvider *provider) {
  if (!walkable(provider)) return 0;
  const int count = provider->feature_count(provider->context);
  int listed = 0;
  for (int i = 0; i < count; ++i) {
    TarvicLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!provider->feature_get(provider->context, i, &f)) continue;
    listed += launcher_mod_feature_listed(provider, &f);
  }
  return listed;
}

}  // extern "C"
