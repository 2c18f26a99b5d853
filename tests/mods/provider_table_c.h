/* The C side of the provider table tests (tests/mods/provider_table_c.c). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_mod_provider.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CTableReport {
  int install;
  char install_error[512];
  int found;
  TarvicLauncherCModPackage package;
  int enable, set_bad, option_found, kind;
  int64_t min, max, step;
  char set_bad_error[512];
  char level_after_bad[128];
  int select_old;
  char version_after_select[32];
  int base_enable, remove_bundled, base_still_enabled, next_ok;
  char remove_error[512];
  char next_error[512];
  int nulls;
  char error_after_nulls[512];
} CTableReport;

typedef struct CTableListing {
  int packages, features, line_count;
  char lines[8][1024];
} CTableListing;

int ctable_find_package(const TarvicLauncherCModProvider *t, const char *id, TarvicLauncherCModPackage *out);
int ctable_find_feature(const TarvicLauncherCModProvider *t, const char *package, const char *feature,
                        TarvicLauncherCModFeature *out);
/* One line per package: "<id> <version> <versions, the selected one in
 * brackets> <+|-feature option=value ...>". */
void ctable_listing(const TarvicLauncherCModProvider *t, CTableListing *out);
void ctable_scenario(const TarvicLauncherCModProvider *t, const char *archive, CTableReport *r);
/* 1 when every getter past the end, before the start or with a null id
 * answered 0 and left its record as it was. */
int ctable_untouched(const TarvicLauncherCModProvider *t, const char *package, const char *feature);
int ctable_diagnostic(const TarvicLauncherCModProvider *t, const char *package, const char *feature, int index,
                      TarvicLauncherCModDiagnostic *out);
int ctable_feature_count(const TarvicLauncherCModProvider *t);

#ifdef __cplusplus
}
#endif
