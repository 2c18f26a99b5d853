// The mod runtime's provider table for the launcher. Archives install into
// the runtime's package store; listing packages and selections are not part
// of this build yet, so the table lists no packages, no versions and no
// features, and refuses every other change with a reason the launcher can
// show.
#include <cstring>
#include <string>

#include "launcher/launcher_mod_provider.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"

namespace {

const char* s_error = "";

int refuse(const char* why) {
  s_error = why;
  return 0;
}

const char kNoPackage[] = "No such mod package.";
const char kNoFeature[] = "No such mod feature.";

int provider_package_count(void*) { return 0; }
int provider_package_get(void*, int, TarvicLauncherCModPackage*) { return 0; }
int provider_option_get(void*, const char*, int, TarvicLauncherCModOption*) { return 0; }
int provider_choice_get(void*, const char*, const char*, int, TarvicLauncherCModChoice*) { return 0; }
int provider_version_count(void*, const char*) { return 0; }
int provider_version_get(void*, const char*, int, TarvicLauncherCModVersion*) { return 0; }
int provider_enable(void*, const char*, int) { return refuse(kNoPackage); }
int provider_set_option(void*, const char*, const char*, const char*) { return refuse(kNoPackage); }
const char* provider_error(void*) { return s_error; }
int provider_feature_count(void*) { return 0; }
int provider_feature_get(void*, int, TarvicLauncherCModFeature*) { return 0; }
int provider_feature_option_get(void*, const char*, const char*, int, TarvicLauncherCModOption*) { return 0; }
int provider_feature_choice_get(void*, const char*, const char*, const char*, int, TarvicLauncherCModChoice*) {
  return 0;
}
int provider_feature_enable(void*, const char*, const char*, int) { return refuse(kNoFeature); }
int provider_feature_set_option(void*, const char*, const char*, const char*, const char*) {
  return refuse(kNoFeature);
}
int provider_diagnostic_count(void*, const char*, const char*) { return 0; }
int provider_diagnostic_get(void*, const char*, const char*, int, TarvicLauncherCModDiagnostic*) { return 0; }
int provider_feature_set_quick(void*, const char*, const char*, int) { return refuse(kNoFeature); }
int provider_install(void*, const char* archive_path) {
  static std::string s_install_error;
  if (!archive_path) return refuse("No archive was chosen.");
  if (KelvantorV4::mod_runtime_install_archive(archive_path, s_install_error)) return 1;
  return refuse(s_install_error.c_str());
}

TarvicLauncherCModProvider provider = [] {
  TarvicLauncherCModProvider p;
  std::memset(&p, 0, sizeof p);
  p.package_count = provider_package_count;
  p.package_get = provider_package_get;
  p.option_get = provider_option_get;
  p.choice_get = provider_choice_get;
  p.version_count = provider_version_count;
  p.version_get = provider_version_get;
  p.install = provider_install;
  p.enable = provider_enable;
  p.set_option = provider_set_option;
  p.error = provider_error;
  p.feature_count = provider_feature_count;
  p.feature_get = provider_feature_get;
  p.feature_option_get = provider_feature_option_get;
  p.feature_choice_get = provider_feature_choice_get;
  p.feature_enable = provider_feature_enable;
  p.feature_set_option = provider_feature_set_option;
  p.diagnostic_count = provider_diagnostic_count;
  p.diagnostic_get = provider_diagnostic_get;
  return p;
}();

}  // namespace

namespace KelvantorV4 {

void mod_runtime_set_hide_hidden_features(bool hide) { provider.hide_hidden_features = hide ? 1 : 0; }

const TarvicLauncherCModProvider* mod_runtime_launcher_provider() {
  provider.feature_set_quick = provider_feature_set_quick;
  return &provider;
}

}  // namespace KelvantorV4
