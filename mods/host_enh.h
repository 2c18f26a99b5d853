// The mods' host-enhancement requests: the look (CRT and image filters), the
// enhanced audio, rewind and the internal resolution that the session's
// built-in enhancement plugins ask the host for, the host functions that
// apply changed requests while the game runs, and the parsers of the
// plugins' option words. -1 in a request means: keep the title's setting.
#pragma once

#include <cstdint>

struct PsxHostEnhRequests {
  struct {
    int32_t requested;
    int32_t screen;        // 1 crt, 2 composite, 3 trinitron, -1 keep
    int32_t scanlines;     // -1 keep, 0 off, 1 on
    int32_t strength_pct;  // scanline strength in percent (1..100)
  } crt;
  struct {
    int32_t requested;
    int32_t aa;          // smoothing: 1 smooth, 0 sharp, -1 keep
    int32_t texfilter;   // 0 nearest, 1 bilinear, 3 xbr, -1 keep
    int32_t fmv_filter;  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic, -1 keep
  } image;
  struct {
    int32_t requested;
  } audio;
  struct {
    int32_t requested;
    int32_t depth;
    int32_t interval;
  } rewind;
  struct {
    int32_t requested;
    int32_t code;  // internal-resolution code, 0 for the title's
  } resolution;
};
static_assert(sizeof(PsxHostEnhRequests) == 14 * sizeof(int32_t), "fourteen 32-bit fields");

extern "C" {
// Copies the current requests; a null pointer is ignored.
void psx_host_enh_requests(PsxHostEnhRequests *out);
// Back to nothing requested (every session start).
void psx_host_enh_reset(void);
void psx_host_enh_request_crt(int32_t screen, int32_t scanlines, int32_t strength);
void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter);
void psx_host_enh_request_audio(void);
void psx_host_enh_request_rewind(int32_t depth, int32_t interval);
void psx_host_enh_request_resolution(int32_t code);
// The host functions called when mods change their look or resolution
// requests while the game runs; they read the filed requests.
void psx_host_enh_set_live_applier(void (*fn)(void));
void psx_host_enh_set_resolution_applier(int (*fn)(void));
// Runs the look applier for a look the caller has just filed: 1, or 0
// without an applier.
int psx_host_enh_apply_live(int32_t a, int32_t b, int32_t c);
// 1 when a resolution applier is registered and applied the filed code.
int psx_host_enh_apply_resolution_live(int32_t code);

// Option words of the built-in plugins; each takes a text that may be null.
int32_t psx_host_enh_parse_screen_kind(const char *text);
int32_t psx_host_enh_parse_tristate(const char *text);
int32_t psx_host_enh_parse_strength(const char *text);
int32_t psx_host_enh_parse_smoothing(const char *text);
int32_t psx_host_enh_parse_texture_filter(const char *text);
int32_t psx_host_enh_parse_fmv_filter(const char *text);
int32_t psx_host_enh_parse_rewind_depth(const char *text);
int32_t psx_host_enh_parse_rewind_interval(const char *text);
int32_t psx_host_enh_parse_internal_resolution(const char *text);

// The internal-resolution code the session's mods requested, 0 for none
// (what the host's video set-up reads).
int psx_mod_internal_resolution_request(void);
// The internal-resolution code the committed plan's resolution feature asks
// for (what its plugin files at activation), 0 when the plan does not carry
// the feature. The session's video set-up reads it before the plugins run.
int32_t psx_mod_planned_internal_resolution(void);
// A mod's request for a line count: 0 clears, 120..8,192 is kept; 0 (and
// nothing changed) otherwise.
int psx_mod_set_internal_resolution(uint32_t lines);
uint32_t psx_mod_internal_resolution_lines(void);
void psx_mod_internal_resolution_reset(void);

// A mod forced vsync off: noted for the launcher (mods/mod_features.cpp).
void mod_runtime_note_vsync_forced_off(void);
}

// The store tests use: replaces the requests and runs the registered
// appliers (look, then resolution when its request changed).
void host_enh_requests_store(const PsxHostEnhRequests &requests);
// How many times a mod forced vsync off in this process.
uint32_t mod_runtime_vsync_forced_off_count();
