// Reprojection's tables: which pixels of a real picture follow the camera
// (and at what depth), which are flat or HUD content, and which move by
// themselves. The class pass draws the triangles built here into a float
// buffer that the warp and resolve programs read (render_gl/gl_fg_reproject).
//
// Pixel classes: 0 flat (taken unchanged), 1 follows the camera with its
// own depth, 2 moves by itself, 3 HUD needle (from the previous picture),
// 4 large geometry of a known view placed far away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framegen/fg_camfit.h"
#include "framegen/fg_record.h"

// Vertices of the class pass: five floats each (x, y in class-buffer pixels,
// inverse depth, class, view). Storage is kept between frames.
struct RpVertArray {
  float* v = nullptr;
  uint32_t n = 0, cap = 0;  // floats
  // Tests: the array may not grow beyond this many floats.
  uint32_t limit = UINT32_MAX;
};
constexpr uint32_t kRpFirstCap = 327680;
void rp_verts_free(RpVertArray* a);
// 1 when appended, 0 when the array could not grow.
int rp_push_vertex(RpVertArray* a, float x, float y, float inv_depth, float cls, float view);
// Six class-0 vertices over (x0, y0)-(x1, y1); 0 when the array cannot grow.
int rp_push_quad(RpVertArray* a, float x0, float y0, float x1, float y1);

// One entry per sourced vertex of the newer list.
struct RpKey {
  uint32_t key;
  uint8_t cls;
  int8_t view;
};
// Ascending orders (unsigned keys).
int rp_float_cmp(const void* a, const void* b);
int rp_vm_cmp(const void* a, const void* b);
// Builds the sorted key table; false when it cannot be allocated.
struct RpKeyTable {
  RpKey* e = nullptr;
  uint32_t n = 0, cap = 0;
};
void rp_keys_free(RpKeyTable* t);
bool rp_keys_build(RpKeyTable* t, const FgPrimList* base, const FgVertFit* verts);
// Bisection; null when the key is not in the table.
const RpKey* rp_keys_find(const RpKeyTable* t, uint32_t key);

// The median ratio of source depth to recorded depth over the sourced
// vertices (1 with 15 samples or fewer, or when memory runs out).
float rp_pz_scale(const FgPrimList* list);
// 1 when a primitive whose three vertices move by themselves really moved
// against the camera between the two frames.
int rp_is_car(const FgPrimList* prims, uint32_t index, const FgCamFit* fit, const FgVertFit* verts);

// A view's projection (centre and scale), averaged over its camera-placed
// vertices; known = 0 when it had none.
struct RpViewProj {
  float cx, cy, h, known;
};
void rp_view_projections(const FgPrimList* base, const FgVertFit* verts, RpViewProj out[4]);
// The largest area among the fitted views.
float rp_largest_area(const FgCamFit* fit);

struct RpTriClass {
  int cls = 0, view = 0;
  float inv_depth[3] = {0, 0, 0};
};

// Everything the classification needs beside the triangle.
struct RpClassCtx {
  const FgCamFit* fit = nullptr;
  const RpViewProj* proj = nullptr;  // four
  float largest_area = 0;
  float pzs = 1;
};
// A triangle of the newer list: `verts` its three placement records.
// `backdrop`: drawn before the list's first scene triangle (sourced or with
// depths). A large unsourced backdrop triangle is not flat content taken
// from the real picture at its place (that would cut off geometry warped
// over it) but the farthest layer of its view: warped as class 4.
RpTriClass rp_classify_base(const RpClassCtx& c, const FgPrim& p, const FgVertFit* verts, int car, int needle,
                            int backdrop = 0);
// A triangle of the older list against the newer list's key table.
RpTriClass rp_classify_older(const RpClassCtx& c, const FgPrim& p, const RpKeyTable& keys, int backdrop = 0);

// The class-pass vertices of the newer list (`needle` one flag per
// primitive, may be null) with the flat second walk over both lists
// (`older` may be null). 0 when the array could not grow.
int rp_build_base(RpVertArray* a, const RpClassCtx& c, const FgFrameList& base, const FgVertFit* verts,
                  const uint8_t* needle, const FgFrameList* older, float margin);
// The class-pass vertices of the older list. 0 when the array could not grow.
int rp_build_older(RpVertArray* a, const RpClassCtx& c, const FgFrameList& older, const RpKeyTable& keys,
                   float margin);

// One recorded command of a list: opcode, argument (its flags), payload.
struct FgListCommand {
  uint16_t op, arg;
  const uint8_t* payload;
  uint32_t size;
};
FgListCommand fg_list_command(const FgFrameList& l, uint32_t i);

// The share of the largest view's area covered by triangles that can be
// neither placed nor taken flat.
double rp_unplaced_share(const FgPrimList* newer, const FgCamFit* fit);
// PSX_FG_MAX_UNPLACED: 0.02 unless the text is a complete non-negative
// decimal number.
double rp_max_unplaced_parse(const char* text);
// PSX_RP_DEBUG: 0, 1 or 2 (anything else 0). PSX_RP_NOPREV: on when
// non-empty and not starting with '0'.
int rp_debug_parse(const char* text);
int rp_noprev_parse(const char* text);
