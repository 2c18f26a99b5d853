// The runtime's own enhancements as mod plugins: fast loading, CD speed,
// PGXP, bezel artwork, 8 MB RAM, HD textures, CRT filter, image filtering,
// enhanced audio, rewind and internal resolution. Each is the plugin of a
// feature of a bundled package (mods/bundled/); when the committed plan
// carries the feature, activation calls the plugin, which reads the
// feature's options and calls a runtime setter or files a host enhancement
// request. The CRT, image and resolution plugins also take option changes
// live. All register from static initialisers, before main.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/pgxp.h"
#include "host/mod_presentation.h"
#include "mods/host_enh.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_features.h"
#include "mods/mod_plugins.h"

namespace {

constexpr const char kFastLoading[] = "psx.enhancement.fast-loading";
constexpr const char kCdSpeed[] = "psx.enhancement.cd-speed";
constexpr const char kPgxp[] = "psx.enhancement.pgxp";
constexpr const char kCrt[] = "psx.enhancement.crt-filter";
constexpr const char kImage[] = "psx.enhancement.image-filtering";
constexpr const char kRewind[] = "psx.feature.rewind";
constexpr const char kResolution[] = "psx.enhancement.internal-resolution";

// The option's value text, empty when it has none; `n` is the buffer size.
template <unsigned N>
struct Option {
  char text[N] = {0};
  Option(const char *package, const char *feature, const char *option) {
    psx_mod_option_value(package, feature, option, text, N);
  }
  bool is_true() const { return std::strcmp(text, "true") == 0; }
};

// A whole decimal number above 0 (at least `min`), else `fallback`.
uint32_t whole_at_least(const char *text, long min, uint32_t fallback) {
  if (!*text) return fallback;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  return end && *end == '\0' && v >= min && v <= 0xFFFFFFFL ? uint32_t(v) : fallback;
}

void fast_loading() {
  const Option<16> uncapped(kFastLoading, "fast-loading", "uncapped");
  const Option<32> multiplier(kFastLoading, "fast-loading", "multiplier");
  psx_mod_set_load_acceleration(uncapped.is_true() ? 0 : whole_at_least(multiplier.text, 1, 4), 0);
}

void cd_speed() {
  const Option<16> instant(kCdSpeed, "cd-speed", "instant");
  if (instant.is_true()) {
    const Option<32> budget(kCdSpeed, "cd-speed", "instant_budget");
    psx_mod_set_disc_speed(0, whole_at_least(budget.text, 1, 32));
    return;
  }
  const Option<32> multiplier(kCdSpeed, "cd-speed", "multiplier");
  psx_mod_set_disc_speed(whole_at_least(multiplier.text, 1, 4), 0);
}

void pgxp() {
  const Option<16> cpu(kPgxp, "pgxp", "cpu_mode");
  const Option<16> culling(kPgxp, "pgxp", "culling");
  pgxp_mod_request(1, cpu.is_true() ? 1 : 0, culling.is_true() ? 1 : 0);
}

void bezel() {
  char path[1024] = {0};
  if (psx_mod_current_resource_path("artwork", path, sizeof path)) {
    psx_mod_set_bezel_artwork(path);
    return;
  }
  std::printf("kelvantor: bezel artwork enabled with no image selected\n");
  std::fflush(stdout);
}

void ram_8mb() { psx_mod_set_main_ram_8mb(1); }

void hd_textures() {
  char replacements[16] = {0}, dump[16] = {0};
  const bool has_replacements = psx_mod_current_option_value("replacements", replacements, sizeof replacements);
  psx_mod_current_option_value("dump", dump, sizeof dump);
  const bool on = !has_replacements || std::strcmp(replacements, "true") == 0;
  psx_mod_set_hd_texture_pack("pack", on ? 1 : 0, std::strcmp(dump, "true") == 0 ? 1 : 0);
}

struct Crt {
  int32_t screen, scanlines, strength;
};
Crt file_crt() {
  const Option<32> screen(kCrt, "crt-filter", "screen_model");
  const Option<16> scanlines(kCrt, "crt-filter", "scanlines");
  const Option<16> strength(kCrt, "crt-filter", "scanline_strength");
  const Crt c{psx_host_enh_parse_screen_kind(screen.text), psx_host_enh_parse_tristate(scanlines.text),
              psx_host_enh_parse_strength(strength.text)};
  psx_host_enh_request_crt(c.screen, c.scanlines, c.strength);
  return c;
}
void crt_filter() { file_crt(); }
int crt_filter_changed(const char *, const char *) {
  const Crt c = file_crt();
  return psx_host_enh_apply_live(c.screen, c.scanlines, c.strength);
}

struct Image {
  int32_t smoothing, texture, fmv;
};
Image file_image() {
  const Option<16> smoothing(kImage, "image-filtering", "smoothing");
  const Option<16> texture(kImage, "image-filtering", "texture_filtering");
  const Option<16> fmv(kImage, "image-filtering", "fmv_filtering");
  const Image i{psx_host_enh_parse_smoothing(smoothing.text), psx_host_enh_parse_texture_filter(texture.text),
                psx_host_enh_parse_fmv_filter(fmv.text)};
  psx_host_enh_request_image(i.smoothing, i.texture, i.fmv);
  return i;
}
void image_filtering() { file_image(); }
int image_filtering_changed(const char *, const char *) {
  const Image i = file_image();
  return psx_host_enh_apply_live(i.smoothing, i.texture, i.fmv);
}

void enhanced_audio() { psx_host_enh_request_audio(); }

void rewind() {
  const Option<16> buffer(kRewind, "rewind", "buffer");
  const Option<16> interval(kRewind, "rewind", "interval");
  psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(buffer.text),
                              psx_host_enh_parse_rewind_interval(interval.text));
}

int32_t file_resolution() {
  const Option<16> resolution(kResolution, "internal-resolution", "resolution");
  const int32_t code = psx_host_enh_parse_internal_resolution(resolution.text[0] ? resolution.text : nullptr);
  psx_host_enh_request_resolution(code);
  return code;
}
void internal_resolution() { file_resolution(); }
int internal_resolution_changed(const char *, const char *) {
  return psx_host_enh_apply_resolution_live(file_resolution());
}

}  // namespace

extern "C" {

int32_t psx_mod_planned_internal_resolution(void) {
  if (!psx_mod_feature_active(kResolution, "internal-resolution")) return 0;
  const Option<16> resolution(kResolution, "internal-resolution", "resolution");
  return psx_host_enh_parse_internal_resolution(resolution.text[0] ? resolution.text : nullptr);
}

void psx_register_builtin_speed_plugins(void) {
  psx_mod_register_activation_plugin("psx.fast-loading", fast_loading);
  psx_mod_register_activation_plugin("psx.cd-speed", cd_speed);
}
void psx_register_builtin_pgxp_plugin(void) { psx_mod_register_activation_plugin("psx.pgxp", pgxp); }
void psx_register_builtin_bezel_plugin(void) { psx_mod_register_activation_plugin("psx.bezel", bezel); }
void psx_register_builtin_ram_plugins(void) { psx_mod_register_activation_plugin("psx.8mb-ram", ram_8mb); }
void psx_register_builtin_hd_textures_plugin(void) {
  psx_mod_register_activation_plugin("psx.hd-textures", hd_textures);
}
void psx_register_builtin_crt_filter_plugin(void) {
  psx_mod_register_activation_plugin("psx.crt-filter", crt_filter);
  psx_mod_register_option_changed_plugin("psx.crt-filter", crt_filter_changed);
}
void psx_register_builtin_image_filtering_plugin(void) {
  psx_mod_register_activation_plugin("psx.image-filtering", image_filtering);
  psx_mod_register_option_changed_plugin("psx.image-filtering", image_filtering_changed);
}
void psx_register_builtin_enhanced_audio_plugin(void) {
  psx_mod_register_activation_plugin("psx.enhanced-audio", enhanced_audio);
}
void psx_register_builtin_rewind_plugin(void) { psx_mod_register_activation_plugin("psx.rewind", rewind); }
void psx_register_builtin_internal_resolution_plugin(void) {
  psx_mod_register_activation_plugin("psx.internal-resolution", internal_resolution);
  psx_mod_register_option_changed_plugin("psx.internal-resolution", internal_resolution_changed);
}

void psx_register_builtin_plugins(void) {
  psx_register_builtin_speed_plugins();
  psx_register_builtin_pgxp_plugin();
  psx_register_builtin_bezel_plugin();
  psx_register_builtin_ram_plugins();
  psx_register_builtin_hd_textures_plugin();
  psx_register_builtin_crt_filter_plugin();
  psx_register_builtin_image_filtering_plugin();
  psx_register_builtin_enhanced_audio_plugin();
  psx_register_builtin_rewind_plugin();
  psx_register_builtin_internal_resolution_plugin();
}

}  // extern "C"

namespace {

// Runs before main, like a loaded module's registrations.
const bool s_registered = (psx_register_builtin_plugins(), true);

}  // namespace
