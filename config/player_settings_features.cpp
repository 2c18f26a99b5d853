// Pass-through player-settings wrappers of the launcher's mod table.
#include "config/player_settings_features.h"

#include <atomic>

namespace {
std::atomic<const TarvicLauncherCModProvider *> g_origin{nullptr};
}

extern "C" {

void player_settings_set_origin(const TarvicLauncherCModProvider *origin) { g_origin.store(origin); }

int player_settings_count(void *) {
  const TarvicLauncherCModProvider *o = g_origin.load();
  return o && o->feature_count ? o->feature_count(o->context) : 0;
}

int player_settings_feature(void *, int index, TarvicLauncherCModFeature *out) {
  const TarvicLauncherCModProvider *o = g_origin.load();
  return o && o->feature_get ? o->feature_get(o->context, index, out) : 0;
}

int player_settings_option(void *, const char *package_id, const char *feature_id, int index,
                           TarvicLauncherCModOption *out) {
  const TarvicLauncherCModProvider *o = g_origin.load();
  return o && o->feature_option_get ? o->feature_option_get(o->context, package_id, feature_id, index, out) : 0;
}

int player_settings_choice(void *, const char *package_id, const char *feature_id, const char *option_id, int index,
                           TarvicLauncherCModChoice *out) {
  const TarvicLauncherCModProvider *o = g_origin.load();
  return o && o->feature_choice_get
             ? o->feature_choice_get(o->context, package_id, feature_id, option_id, index, out)
             : 0;
}

int player_settings_set(void *, const char *package_id, const char *feature_id, const char *option_id,
                        const char *value) {
  const TarvicLauncherCModProvider *o = g_origin.load();
  return o && o->feature_set_option ? o->feature_set_option(o->context, package_id, feature_id, option_id, value)
                                    : 0;
}

int player_settings_enable(void *, const char *package_id, const char *feature_id, int enabled) {
  const TarvicLauncherCModProvider *o = g_origin.load();
  return o && o->feature_enable ? o->feature_enable(o->context, package_id, feature_id, enabled) : 0;
}

const char *player_settings_error(void *) {
  const TarvicLauncherCModProvider *o = g_origin.load();
  return o && o->error ? o->error(o->context) : nullptr;
}

}  // extern "C"
