// Host enhancement requests, their live appliers and the option-word parsers
// of the built-in enhancement plugins.
#include "mods/host_enh.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

PsxHostEnhRequests s_req{};
void (*s_applier)(void) = nullptr;
int (*s_resolution_applier)(void) = nullptr;
uint32_t s_requested_lines = 0;

// A whole base-10 number: the entire non-empty text is consumed.
bool whole_number(const char *text, long *out) {
  if (!text || !*text) return false;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || !end || *end != '\0') return false;
  *out = v;
  return true;
}

int32_t word(const char *text, const char *const *words, const int32_t *codes, int count, int32_t otherwise) {
  if (!text) return otherwise;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(text, words[i]) == 0) return codes[i];
  return otherwise;
}

}  // namespace

extern "C" {

void psx_host_enh_requests(PsxHostEnhRequests *out) {
  if (out) *out = s_req;
}

void psx_host_enh_reset(void) { s_req = PsxHostEnhRequests{}; }

void psx_host_enh_request_crt(int32_t screen, int32_t scanlines, int32_t strength) {
  s_req.crt.requested = 1;
  s_req.crt.screen = screen;
  s_req.crt.scanlines = scanlines;
  s_req.crt.strength_pct = strength;
}

void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter) {
  s_req.image.requested = 1;
  s_req.image.aa = smoothing;
  s_req.image.texfilter = texture_filter;
  s_req.image.fmv_filter = fmv_filter;
}

void psx_host_enh_request_audio(void) { s_req.audio.requested = 1; }

void psx_host_enh_request_rewind(int32_t depth, int32_t interval) {
  s_req.rewind.requested = 1;
  s_req.rewind.depth = depth;
  s_req.rewind.interval = interval;
}

void psx_host_enh_request_resolution(int32_t code) {
  s_req.resolution.requested = 1;
  s_req.resolution.code = code;
}

void psx_host_enh_set_live_applier(void (*fn)(void)) { s_applier = fn; }

void psx_host_enh_set_resolution_applier(int (*fn)(void)) { s_resolution_applier = fn; }

int psx_host_enh_apply_live(int32_t, int32_t, int32_t) {
  if (!s_applier) return 0;
  s_applier();
  return 1;
}

int psx_host_enh_apply_resolution_live(int32_t) { return s_resolution_applier && s_resolution_applier() != 0; }

int32_t psx_host_enh_parse_screen_kind(const char *text) {
  static const char *const w[] = {"crt", "composite", "trinitron"};
  static const int32_t c[] = {1, 2, 3};
  return word(text, w, c, 3, -1);
}

int32_t psx_host_enh_parse_tristate(const char *text) {
  static const char *const w[] = {"on", "off"};
  static const int32_t c[] = {1, 0};
  return word(text, w, c, 2, -1);
}

int32_t psx_host_enh_parse_strength(const char *text) {
  long v = 0;
  return whole_number(text, &v) && v >= 1 && v <= 100 ? int32_t(v) : 50;
}

int32_t psx_host_enh_parse_smoothing(const char *text) {
  static const char *const w[] = {"smooth", "sharp"};
  static const int32_t c[] = {1, 0};
  return word(text, w, c, 2, -1);
}

int32_t psx_host_enh_parse_texture_filter(const char *text) {
  static const char *const w[] = {"nearest", "bilinear", "xbr"};
  static const int32_t c[] = {0, 1, 3};
  return word(text, w, c, 3, -1);
}

int32_t psx_host_enh_parse_fmv_filter(const char *text) {
  static const char *const w[] = {"nearest", "bilinear", "sharp", "bicubic"};
  static const int32_t c[] = {0, 1, 2, 3};
  return word(text, w, c, 4, -1);
}

int32_t psx_host_enh_parse_rewind_depth(const char *text) {
  long v = 0;
  return whole_number(text, &v) && (v == 50 || v == 100 || v == 150 || v == 200) ? int32_t(v) : 50;
}

int32_t psx_host_enh_parse_rewind_interval(const char *text) {
  long v = 0;
  return whole_number(text, &v) && (v == 1 || v == 4 || v == 8 || v == 12) ? int32_t(v) : 15;
}

int32_t psx_host_enh_parse_internal_resolution(const char *text) {
  if (!text) return -104;
  static const char *const w[] = {"default", "native", "720p", "1080p", "1440p", "4k", "5k", "8k", "display", "auto"};
  static const int32_t c[] = {0, 1, 720, 1080, 1440, 2160, 2880, 4320, -1, -2};
  const int32_t named = word(text, w, c, 10, 1);
  if (named != 1 || std::strcmp(text, "native") == 0) return named;
  // "1x" .. "32x": a multiple of the native resolution.
  const size_t n = std::strlen(text);
  if (n < 2 || n > 3 || text[n - 1] != 'x' || text[0] < '1' || text[0] > '9') return -104;
  int scale = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -104;
    scale = scale * 10 + (text[i] - '0');
  }
  return scale >= 1 && scale <= 32 ? -(100 + scale) : -104;
}

int psx_mod_internal_resolution_request(void) {
  return s_req.resolution.requested ? s_req.resolution.code : 0;
}

int psx_mod_set_internal_resolution(uint32_t lines) {
  if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
  s_requested_lines = lines;
  return 1;
}

uint32_t psx_mod_internal_resolution_lines(void) { return s_requested_lines; }

void psx_mod_internal_resolution_reset(void) { s_requested_lines = 0; }

}  // extern "C"

void host_enh_requests_store(const PsxHostEnhRequests &requests) {
  const bool resolution_changed = requests.resolution.requested != s_req.resolution.requested ||
                                  requests.resolution.code != s_req.resolution.code;
  s_req = requests;
  if (s_applier) s_applier();
  if (resolution_changed && s_resolution_applier) (void)s_resolution_applier();
}
