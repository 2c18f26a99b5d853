#include "launcher/launcher_mod_features.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_filters.h"
#include "launcher/launcher_pickers.h"

namespace {

template <size_t N>
void end_text(char (&text)[N]) {
  text[N - 1] = '\0';
}

void settle_count(int32_t *count, int32_t limit) {
  if (*count < 0) *count = 0;
  if (limit > 0 && *count > limit) *count = limit;
}

void settle_links(TarvicLauncherCModAuthorLink *links, int32_t *count) {
  settle_count(count, 8);
  for (int i = 0; i < 8; ++i) {
    end_text(links[i].label);
    end_text(links[i].url);
  }
}

bool is_folder_kind(const char *kind) { return std::strcmp(kind, "directory") == 0 || std::strcmp(kind, "folder") == 0; }

std::string printf_text(const char *format, const char *arg) {
  char out[256];
  std::snprintf(out, sizeof out, launcher_i18n_text(format), arg);
  return out;
}

}  // namespace

bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b) {
  int c = std::strcmp(a.feature.group, b.feature.group);
  if (c == 0) c = std::strcmp(a.feature.name, b.feature.name);
  if (c == 0) c = std::strcmp(a.feature.package_id, b.feature.package_id);
  if (c == 0) c = std::strcmp(a.feature.id, b.feature.id);
  return c < 0;
}

void mod_record_settle(TarvicLauncherCModFeature *f) {
  if (!f) return;
  end_text(f->id);
  end_text(f->package_id);
  end_text(f->package_version);
  end_text(f->package_name);
  end_text(f->name);
  end_text(f->author);
  settle_links(f->links, &f->link_count);
  end_text(f->description);
  end_text(f->source_name);
  end_text(f->source_url);
  end_text(f->group);
  end_text(f->diagnostic);
  settle_count(&f->option_count, 0);
}

void mod_record_settle(TarvicLauncherCModPackage *p) {
  if (!p) return;
  end_text(p->id);
  end_text(p->version);
  end_text(p->name);
  end_text(p->author);
  settle_links(p->links, &p->link_count);
  end_text(p->description);
  end_text(p->license);
  end_text(p->source_name);
  end_text(p->source_url);
  end_text(p->reserved);
  settle_count(&p->option_count, 0);
}

void mod_record_settle(TarvicLauncherCModOption *o) {
  if (!o) return;
  end_text(o->id);
  end_text(o->label);
  end_text(o->description);
  end_text(o->group);
  end_text(o->value);
  end_text(o->default_value);
  settle_count(&o->choice_count, 0);
}

void mod_record_settle(TarvicLauncherCModChoice *c) {
  if (!c) return;
  end_text(c->value);
  end_text(c->label);
}

void mod_record_settle(TarvicLauncherCModVersion *v) {
  if (v) end_text(v->version);
}

void mod_record_settle(TarvicLauncherCModResource *r) {
  if (!r) return;
  end_text(r->id);
  end_text(r->label);
  end_text(r->description);
  end_text(r->path);
  end_text(r->status);
  end_text(r->file_patterns);
  end_text(r->file_description);
  end_text(r->format);
}

void mod_record_settle(TarvicLauncherCModDiagnostic *d) {
  if (!d) return;
  end_text(d->resource);
  end_text(d->message);
  end_text(d->other_package);
  end_text(d->other_feature);
}

const char *mod_error_text(const TarvicLauncherCModProvider *p) {
  const char *text = p && p->error ? p->error(p->context) : nullptr;
  return text && *text ? text : launcher_i18n_text(kModOperationFailed);
}

void change_mod_feature(LauncherModel *model, const TarvicLauncherCModFeature &feature, bool enable) {
  if (!model) return;
  TarvicLauncherCModProvider *p = model->mod_provider;
  bool ok = false;
  if (p && p->feature_enable && launcher_model_can_open_mods(model) && launcher_mod_feature_listed(p, &feature))
    ok = p->feature_enable(p->context, feature.package_id, feature.id, enable ? 1 : 0) != 0;
  if (!ok) mod_note_error(model);
  else if (enable) prompt_missing_mod_resources(model, feature.package_id, feature.id, 0);
  mod_refresh_bios_after_change(model);
}

void prompt_missing_mod_resources(LauncherModel *model, const char *package_id, const char *feature_id, int first) {
  if (!model || !package_id || !feature_id) return;
  TarvicLauncherCModProvider *p = model->mod_provider;
  if (!p || !p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
  const int n = p->feature_resource_count(p->context, package_id, feature_id);
  auto r = std::make_unique<TarvicLauncherCModResource>();
  for (int i = first < 0 ? 0 : first; i < n; ++i) {
    std::memset(r.get(), 0, sizeof *r);
    if (!p->feature_resource_get(p->context, package_id, feature_id, i, r.get())) continue;
    mod_record_settle(r.get());
    if (!r->required || r->path[0]) continue;
    const std::string package = package_id, feature = feature_id, label = r->label;
    pick_mod_feature_resource(model, package_id, feature_id, *r,
                              [model, package, feature, label, i](const char *path, bool ok) {
                                if (ok) {
                                  prompt_missing_mod_resources(model, package.c_str(), feature.c_str(), i + 1);
                                } else if (!path) {
                                  launcher_mod_message_set(model,
                                              printf_text("%s not selected. Select it under Files before PLAY.",
                                                          label.c_str())
                                                  .c_str());
                                }
                              });
    return;
  }
}

void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const TarvicLauncherCModResource &resource,
                               std::function<void(const char *path, bool ok)> done) {
  if (!model || !package_id || !feature_id || !model->mod_provider ||
      !model->mod_provider->feature_resource_set_path)
    return;
  TarvicLauncherCModResource r = resource;
  mod_record_settle(&r);
  std::vector<std::string> patterns;
  for (const char *s = r.file_patterns; *s;) {
    const char *comma = std::strchr(s, ',');
    const size_t len = comma ? static_cast<size_t>(comma - s) : std::strlen(s);
    if (len) patterns.emplace_back(s, len);
    s += len + (comma ? 1 : 0);
  }
  auto answer = [model, package = std::string(package_id), feature = std::string(feature_id), id = std::string(r.id),
                 label = std::string(r.label), done = std::move(done)](const char *path) {
    bool ok = false;
    TarvicLauncherCModProvider *p = model->mod_provider;
    if (path && p && p->feature_resource_set_path) {
      ok = p->feature_resource_set_path(p->context, package.c_str(), feature.c_str(), id.c_str(), path) != 0;
      if (ok) launcher_mod_message_set(model, printf_text("%s verified. Changes apply on PLAY.", label.c_str()).c_str());
      else mod_note_error(model);
    }
    if (done) done(path, ok);
  };
  if (is_folder_kind(r.format)) {
    ui_pick_folder(model, r.label, std::move(answer));
  } else {
    ui_pick_file(model, r.label, std::move(patterns), r.file_description[0] ? r.file_description : nullptr,
                 std::move(answer));
  }
}
