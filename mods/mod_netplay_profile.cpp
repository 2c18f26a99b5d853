// Title netplay profile: registration rules, session selections and the
// identities peers compare.
#include "mods/mod_netplay_profile.h"

#include <cstring>
#include <string>

#include "core/hash.h"
#include "core/text.h"

namespace {

const PSXModNetplayProfile *title_profile = nullptr;
int32_t profile_aspect = 0;
int32_t profile_active = 0;
int32_t profile_loading = 0;
char options_identity[65] = {};

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;

bool given(const char *text) { return text != nullptr; }
bool filled(const char *text) { return text && text[0]; }

// A rule-conforming record: see the registration rules of the profile.
bool profile_valid(const PSXModNetplayProfile &p) {
  if (!filled(p.simulation_plugin) || !filled(p.version) || std::strlen(p.version) >= 64) return false;
  if (static_cast<uint32_t>(p.aspect_modes) > 7u) return false;
  if (given(p.renderer_plugin) && !filled(p.renderer_plugin)) return false;
  if (given(p.settings_package) != given(p.settings_feature)) return false;
  if (given(p.settings_package) && (!filled(p.settings_package) || !filled(p.settings_feature))) return false;
  if (given(p.renderer_option) != given(p.renderer_option_value)) return false;
  if (given(p.renderer_option) && (!filled(p.renderer_option) || !given(p.renderer_plugin) ||
                                   !given(p.settings_package) || !filled(p.renderer_option_value)))
    return false;
  if (given(p.loading_package)) {
    if (!filled(p.loading_package) || !filled(p.loading_feature) || !filled(p.loading_plugin) ||
        given(p.settings_package))
      return false;
  } else if (given(p.loading_feature) || given(p.loading_plugin)) {
    return false;
  }
  return true;
}

// Folds a text of hex digits to lowercase; false at the first non-digit.
bool fold_hex(const char *text, size_t length, char *out) {
  for (size_t i = 0; i < length; ++i) {
    const int v = text_hex_value(text[i]);
    if (v < 0) return false;
    out[i] = "0123456789abcdef"[v];
  }
  out[length] = '\0';
  return true;
}

// A text with its terminating NUL; an absent text counts as the empty one.
void hash_text(PsxSha256Ctx &ctx, const char *text) {
  const char *t = text ? text : "";
  psx_sha256_update(&ctx, t, std::strlen(t) + 1);
}

void hash_byte(PsxSha256Ctx &ctx, uint8_t byte) { psx_sha256_update(&ctx, &byte, 1); }

}  // namespace

namespace KelvantorV4 {

void mod_netplay_profile_reset_for_tests() {
  title_profile = nullptr;
  profile_aspect = 0;
  profile_active = 0;
  profile_loading = 0;
  options_identity[0] = '\0';
}

}  // namespace KelvantorV4

extern "C" {

int32_t psx_mod_register_netplay_profile(const PSXModNetplayProfile *profile) {
  if (!profile || !profile_valid(*profile)) return 0;
  if (title_profile) return title_profile == profile ? 1 : 0;
  title_profile = profile;
  const int32_t modes = profile->aspect_modes;
  profile_aspect = (modes == 0 || (modes & 1)) ? 0 : (modes & 2) ? 1 : 2;
  return 1;
}

const PSXModNetplayProfile *psx_mod_netplay_profile(void) { return title_profile; }

const char *psx_mod_netplay_version(const char *fallback) { return title_profile ? title_profile->version : fallback; }

int32_t psx_mod_netplay_rollback_supported(void) {
  return !title_profile || title_profile->rollback_supported != 0 ? 1 : 0;
}

int32_t psx_mod_netplay_savestates_supported(void) {
  if (!profile_active || !title_profile) return 1;
  return title_profile->savestates_supported != 0 ? 1 : 0;
}

int32_t psx_mod_netplay_set_active(int32_t active) {
  profile_active = (title_profile && active != 0) ? 1 : 0;
  return profile_active;
}

int32_t psx_mod_netplay_is_active(void) { return profile_active; }

uint32_t psx_mod_netplay_session_id(uint32_t base) {
  if (!title_profile) return base;
  uint32_t h = kFnvBasis;
  for (const char *c = title_profile->version; *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * kFnvPrime;
  if (title_profile->aspect_modes != 0) h = (h ^ static_cast<uint32_t>(profile_aspect)) * kFnvPrime;
  if (title_profile->loading_plugin) h = (h ^ static_cast<uint32_t>(profile_loading)) * kFnvPrime;
  return base ^ h;
}

int32_t psx_mod_netplay_set_options_identity(const char *identity) {
  if (!identity) return 0;
  if (!identity[0]) {
    options_identity[0] = '\0';
    return 1;
  }
  if (std::strlen(identity) != 64 || !title_profile ||
      !(title_profile->settings_package || title_profile->loading_plugin))
    return 0;
  char folded[65];
  if (!fold_hex(identity, 64, folded)) return 0;
  std::memcpy(options_identity, folded, sizeof folded);
  return 1;
}

int32_t psx_mod_netplay_content_identity(const char *base, char *out) {
  const char *b = base ? base : "";
  const size_t length = std::strlen(b);
  if (!out || (length != 0 && length != 64)) return 0;
  char folded[65];
  if (!fold_hex(b, length, folded)) return 0;
  const PSXModNetplayProfile *p = title_profile;
  if (!p) {
    std::memcpy(out, folded, length + 1);
    return 1;
  }
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  hash_text(ctx, "psx-trusted-netplay-profile-v1");
  hash_text(ctx, folded);
  hash_text(ctx, p->simulation_plugin);
  hash_text(ctx, p->version);
  hash_byte(ctx, static_cast<uint8_t>(p->aspect_modes));
  hash_byte(ctx, p->aspect_modes ? static_cast<uint8_t>(profile_aspect) : 0);
  hash_byte(ctx, p->rollback_supported != 0);
  hash_byte(ctx, p->savestates_supported != 0);
  hash_byte(ctx, p->netplay_fast_boot != 0);
  hash_byte(ctx, p->requires_texture_banks != 0);
  hash_text(ctx, profile_aspect ? p->renderer_plugin : "");
  if (p->settings_package) {
    hash_text(ctx, p->settings_package);
    hash_text(ctx, p->settings_feature);
    hash_text(ctx, options_identity);
    hash_text(ctx, p->renderer_plugin);
    hash_text(ctx, p->renderer_option);
    hash_text(ctx, p->renderer_option_value);
  } else if (p->loading_package) {
    hash_byte(ctx, profile_loading != 0);
    hash_text(ctx, p->loading_package);
    hash_text(ctx, p->loading_feature);
    hash_text(ctx, p->loading_plugin);
    hash_text(ctx, options_identity);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = "0123456789abcdef"[digest[i] >> 4];
    out[2 * i + 1] = "0123456789abcdef"[digest[i] & 15];
  }
  out[64] = '\0';
  return 1;
}

int32_t psx_mod_netplay_set_aspect(uint32_t mode) {
  if (mode >= 3 || !title_profile || !(title_profile->aspect_modes & (1 << mode))) return 0;
  profile_aspect = static_cast<int32_t>(mode);
  return 1;
}

int32_t psx_mod_netplay_aspect(void) { return profile_aspect; }

int32_t psx_mod_netplay_has_state_digest(void) {
  return profile_active && title_profile && title_profile->state_digest ? 1 : 0;
}

uint64_t psx_mod_netplay_state_digest(void) {
  return psx_mod_netplay_has_state_digest() ? title_profile->state_digest() : 0;
}

int32_t psx_mod_netplay_requires_texture_banks(void) {
  return title_profile && title_profile->requires_texture_banks != 0 ? 1 : 0;
}

int32_t psx_mod_netplay_renderer_allowed(int32_t renderer_kind) {
  return renderer_kind == 1 || !title_profile || title_profile->requires_texture_banks == 0 ? 1 : 0;
}

int32_t psx_mod_netplay_loading_feature(const char *package_id, const char *feature_id) {
  if (!title_profile || !title_profile->loading_package || !package_id || !feature_id) return 0;
  return std::strcmp(package_id, title_profile->loading_package) == 0 &&
                 std::strcmp(feature_id, title_profile->loading_feature) == 0
             ? 1
             : 0;
}

int32_t psx_mod_netplay_set_loading(int32_t loading) {
  profile_loading = loading != 0 ? 1 : 0;
  return 1;
}

int32_t psx_mod_netplay_loading(void) { return profile_loading; }

}  // extern "C"
