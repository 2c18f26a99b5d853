// The player-settings wrappers of the launcher's mod table: they stand in
// the wrapped copy of the mod runtime's table for the feature operations and
// pass each request on to the table the copy was made from. The per-player
// settings are not offered as features in this build: the wrappers add none
// and pass everything through.
#pragma once

#include "launcher/launcher_mod_provider.h"

extern "C" {
// The table the wrapped copy came from (null: every wrapper answers 0/null).
void player_settings_set_origin(const TarvicLauncherCModProvider *origin);
int player_settings_count(void *ctx);
int player_settings_feature(void *ctx, int index, TarvicLauncherCModFeature *out);
int player_settings_option(void *ctx, const char *package_id, const char *feature_id, int index,
                           TarvicLauncherCModOption *out);
int player_settings_choice(void *ctx, const char *package_id, const char *feature_id, const char *option_id,
                           int index, TarvicLauncherCModChoice *out);
int player_settings_set(void *ctx, const char *package_id, const char *feature_id, const char *option_id,
                        const char *value);
int player_settings_enable(void *ctx, const char *package_id, const char *feature_id, int enabled);
const char *player_settings_error(void *ctx);
}
