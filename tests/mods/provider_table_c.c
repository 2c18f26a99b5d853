/* The launcher's mod provider table as a C launcher drives it: every call
 * goes through the table's function pointers with its context; the results
 * land in a report the C++ tests check. */
#include "tests/mods/provider_table_c.h"

#include <string.h>

static void copy_text(char *dst, size_t size, const char *src) {
  if (!src) src = "(null)";
  strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

int ctable_find_package(const TarvicLauncherCModProvider *t, const char *id, TarvicLauncherCModPackage *out) {
  const int n = t->package_count(t->context);
  for (int i = 0; i < n; ++i)
    if (t->package_get(t->context, i, out) && strcmp(out->id, id) == 0) return 1;
  return 0;
}

int ctable_find_feature(const TarvicLauncherCModProvider *t, const char *package, const char *feature,
                        TarvicLauncherCModFeature *out) {
  const int n = t->feature_count(t->context);
  for (int i = 0; i < n; ++i)
    if (t->feature_get(t->context, i, out) && strcmp(out->package_id, package) == 0 && strcmp(out->id, feature) == 0)
      return 1;
  return 0;
}

void ctable_listing(const TarvicLauncherCModProvider *t, CTableListing *out) {
  void *ctx = t->context;
  TarvicLauncherCModPackage p;
  TarvicLauncherCModFeature f;
  TarvicLauncherCModVersion v;
  memset(out, 0, sizeof *out);
  out->packages = t->package_count(ctx);
  out->features = t->feature_count(ctx);
  for (int i = 0; i < out->packages && i < 8; ++i) {
    if (!t->package_get(ctx, i, &p)) continue;
    char *line = out->lines[out->line_count++];
    strcpy(line, p.id);
    strcat(line, " ");
    strcat(line, p.version);
    const int versions = t->version_count(ctx, p.id);
    for (int k = 0; k < versions; ++k) {
      if (!t->version_get(ctx, p.id, k, &v)) continue;
      strcat(line, v.selected ? " [" : " ");
      strcat(line, v.version);
      if (v.selected) strcat(line, "]");
    }
    for (int k = 0; k < out->features; ++k) {
      if (!t->feature_get(ctx, k, &f) || strcmp(f.package_id, p.id) != 0) continue;
      strcat(line, f.enabled ? " +" : " -");
      strcat(line, f.id);
      TarvicLauncherCModOption o;
      for (int j = 0; t->feature_option_get(ctx, p.id, f.id, j, &o); ++j) {
        strcat(line, " ");
        strcat(line, o.id);
        strcat(line, "=");
        strcat(line, o.value);
      }
    }
  }
}

void ctable_scenario(const TarvicLauncherCModProvider *t, const char *archive, CTableReport *r) {
  void *ctx = t->context;
  memset(r, 0, sizeof *r);
  r->install = t->install(ctx, archive);
  copy_text(r->install_error, sizeof r->install_error, t->error(ctx));
  r->found = ctable_find_package(t, "kv.links", &r->package);

  r->enable = t->feature_enable(ctx, "kv.links", "main", 1);
  r->set_bad = t->feature_set_option(ctx, "kv.links", "main", "level", "9");
  copy_text(r->set_bad_error, sizeof r->set_bad_error, t->error(ctx));
  TarvicLauncherCModOption o;
  memset(&o, 0, sizeof o);
  r->option_found = t->feature_option_get(ctx, "kv.links", "main", 0, &o);
  copy_text(r->level_after_bad, sizeof r->level_after_bad, o.value);
  r->kind = o.kind;
  r->min = o.min;
  r->max = o.max;
  r->step = o.step;

  r->select_old = t->select(ctx, "kv.links", "1.0.0");
  TarvicLauncherCModPackage p;
  memset(&p, 0, sizeof p);
  ctable_find_package(t, "kv.links", &p);
  copy_text(r->version_after_select, sizeof r->version_after_select, p.version);

  /* A bundled version is refused whether or not it is in use. */
  r->base_enable = t->feature_enable(ctx, "kv.base", "core", 0);
  r->remove_bundled = t->remove(ctx, "kv.base", "1.0.0");
  copy_text(r->remove_error, sizeof r->remove_error, t->error(ctx));
  TarvicLauncherCModFeature f;
  memset(&f, 0, sizeof f);
  r->base_still_enabled = ctable_find_feature(t, "kv.links", "main", &f) && f.enabled;
  r->next_ok = t->feature_set_option(ctx, "kv.links", "main", "level", "-5");
  copy_text(r->next_error, sizeof r->next_error, t->error(ctx));

  /* Null ids answer 0 and change nothing, the last error included. */
  r->nulls = t->install(ctx, 0) + t->remove(ctx, 0, "1.0.0") + t->remove(ctx, "kv.links", 0) + t->enable(ctx, 0, 1) +
             t->select(ctx, "kv.links", 0) + t->set_option(ctx, "kv.links", 0, "1") +
             t->feature_enable(ctx, 0, "main", 1) + t->feature_set_option(ctx, "kv.links", "main", 0, "1") +
             t->feature_resource_set_path(ctx, "kv.links", "main", 0, "/x");
  copy_text(r->error_after_nulls, sizeof r->error_after_nulls, t->error(ctx));
}

int ctable_untouched(const TarvicLauncherCModProvider *t, const char *package, const char *feature) {
  void *ctx = t->context;
  union {
    TarvicLauncherCModPackage p;
    TarvicLauncherCModFeature f;
    TarvicLauncherCModOption o;
    TarvicLauncherCModChoice c;
    TarvicLauncherCModVersion v;
    TarvicLauncherCModDiagnostic d;
    TarvicLauncherCModResource r;
  } rec, pattern;
  memset(&pattern, 0xAB, sizeof pattern);
  int bad = 0;
#define PAST(call)                                 \
  do {                                             \
    memcpy(&rec, &pattern, sizeof rec);            \
    if ((call) != 0) bad |= 1;                     \
    if (memcmp(&rec, &pattern, sizeof rec)) bad |= 2; \
  } while (0)
  PAST(t->package_get(ctx, t->package_count(ctx), &rec.p));
  PAST(t->package_get(ctx, -1, &rec.p));
  PAST(t->feature_get(ctx, t->feature_count(ctx), &rec.f));
  PAST(t->feature_get(ctx, -1, &rec.f));
  PAST(t->option_get(ctx, package, 1000, &rec.o));
  PAST(t->option_get(ctx, 0, 0, &rec.o));
  PAST(t->choice_get(ctx, package, 0, 0, &rec.c));
  PAST(t->version_get(ctx, package, t->version_count(ctx, package), &rec.v));
  PAST(t->version_get(ctx, 0, 0, &rec.v));
  PAST(t->feature_option_get(ctx, package, feature, 1000, &rec.o));
  PAST(t->feature_option_get(ctx, package, 0, 0, &rec.o));
  PAST(t->feature_choice_get(ctx, package, feature, 0, 0, &rec.c));
  PAST(t->diagnostic_get(ctx, package, feature, t->diagnostic_count(ctx, package, feature), &rec.d));
  PAST(t->diagnostic_get(ctx, 0, feature, 0, &rec.d));
  PAST(t->feature_resource_get(ctx, package, feature, t->feature_resource_count(ctx, package, feature), &rec.r));
  PAST(t->feature_resource_get(ctx, package, 0, 0, &rec.r));
#undef PAST
  /* A null record pointer is refused too. */
  if (t->package_get(ctx, 0, 0) || t->feature_get(ctx, 0, 0) || t->version_get(ctx, package, 0, 0)) bad |= 4;
  return bad == 0;
}

int ctable_diagnostic(const TarvicLauncherCModProvider *t, const char *package, const char *feature, int index,
                      TarvicLauncherCModDiagnostic *out) {
  return t->diagnostic_get(t->context, package, feature, index, out);
}

int ctable_feature_count(const TarvicLauncherCModProvider *t) { return t->feature_count(t->context); }
