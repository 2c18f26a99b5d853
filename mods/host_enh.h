// The mods' host-enhancement requests: the look (CRT and image filters), the
// enhanced audio, rewind and the internal resolution that the session's mods
// ask the host for, and the host functions that apply changed requests while
// the game runs. No mod in this build makes a request yet: every record
// answers "none requested" until the mod runtime stores one.
#pragma once

#include <cstdint>

struct PsxHostEnhRequests {
  struct {
    int32_t requested;
    int32_t screen;        // screen-colour model, -1 keep
    int32_t scanlines;     // -1 keep, 0 off, other on
    int32_t strength_pct;  // scanline strength in percent
  } crt;
  struct {
    int32_t requested;
    int32_t aa;          // -1 keep
    int32_t texfilter;   // -1 keep
    int32_t fmv_filter;  // -1 keep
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

extern "C" {
// Copies the current requests (all zero: nothing requested).
void psx_host_enh_requests(PsxHostEnhRequests *out);
// Back to nothing requested (every session start).
void psx_host_enh_reset(void);
// The host functions called when mods change their look or resolution
// requests while the game runs.
void psx_host_enh_set_live_applier(void (*fn)(void));
void psx_host_enh_set_resolution_applier(int (*fn)(void));
// The internal-resolution code a mod requested, 0 for none.
int psx_mod_internal_resolution_request(void);
// A mod forced vsync off; counted for the mod report.
void mod_runtime_note_vsync_forced_off(void);
}

// The store the mod runtime fills: replaces the requests and runs the
// registered appliers (look, then resolution when its request changed).
void host_enh_requests_store(const PsxHostEnhRequests &requests);
// How many times a mod forced vsync off since the last reset.
uint32_t mod_runtime_vsync_forced_off_count();
