/* The 3D scene: a lit, textured gem turning over a translucent pool in the
 * middle of a checkered floor, the level's objects and a ring of pillars
 * around it, seen by a camera that orbits on its own. Every vertex goes
 * through the GTE (RTPT for triangles, RTPS for the fourth corner of a
 * quad), NCLIP drops the faces turned away, AVSZ3/AVSZ4 pick the ordering
 * slot, NCCS/NCDS light the faces (NCDS fading them into the sky with
 * depth) and MVMVA turns the lights into each object's own frame.
 *
 * World units: the floor spans x, z -1800..1800 at y 0, y grows downwards
 * (objects stand at y <= 0). Textures live in the scene's texture page at
 * VRAM x 640 (8-bit, four 64x64 textures stacked) and, for the water, a
 * 15-bit page at x 704. Their CLUTs sit at x 320, y 481..484: right of the
 * second display buffer, whose lines 256..495 cover x 0..319. */
#include "game.h"
#include "gpu.h"
#include "gte.h"

/* ---- Layout -------------------------------------------------------------- */
#define PROJ_H 256
#define CLUT_X 320
#define FLOOR_TILES 12
#define FLOOR_STEP 300
#define FLOOR_HALF (FLOOR_TILES * FLOOR_STEP / 2)
#define POOL_FIRST 4 /* the pool covers tiles 4..7 in both directions */
#define POOL_LAST 7
#define POOL_Y (-12)
#define CAMERA_RADIUS 2300
#define CAMERA_HEIGHT 900
#define CAMERA_PITCH 243 /* atan(900 / 2300) in 4096ths of a turn */
#define CAMERA_TURN 3    /* per frame */
#define GEM_Y (-420)
#define PILLARS 12
#define PILLAR_RADIUS 1750
#define NEAR_Z 160
/* Objects whose centre projects more than this far from the screen's
 * middle column are not drawn: the 4:3 half-width (160) plus a margin for
 * the object's own size. */
#define CULL_HALF_SPAN 208
/* OT slot = average depth / 10. */
#define ZSF3 137
#define ZSF4 102
/* Depth cue: none nearer than depth 1500, about 70 % sky at depth 5000. */
#define FOG_DQA (-1473)
#define FOG_DQB 16475505

enum { TEX_CHECKER, TEX_BRICKS, TEX_NOISE, TEX_GEM, TEX_COUNT };
enum { ST_TEX, ST_GOURAUD, ST_GLASS };

typedef struct {
  uint8_t i[4];
  uint8_t quad, style, tex, pad;
  uint8_t u[4], v[4];
  GteVec n;
} Face;

typedef struct {
  const GteVec *v;  /* vertices */
  const GteVec *vn; /* vertex normals, for Gouraud faces */
  const Face *f;
  int faces;
} Mesh;

typedef struct {
  int16_t x, y, z;
  uint8_t kind, spin;
  uint32_t rgb;
} Placed;

/* ---- State --------------------------------------------------------------- */
/* Polygons sent and objects the edge cull skipped in the last frame drawn
 * (read by tests through the ELF's symbols). */
uint32_t g_scene_polys;
uint32_t g_scene_edge_culled;

static uint32_t s_polys, s_edge_culled;
static uint32_t s_tick;
static int s_cam_angle;
static int s_gem_yaw, s_gem_pitch;
static uint16_t s_sky = 0x3DA6; /* 15-bit: dusk blue */
static Placed s_obj[LEVEL_MAX_OBJECTS + PILLARS];
static int s_objects;
static GteMatrix s_cam;
static int s_cam_tr[3];
static GteVec s_light_dir[2];
static uint16_t s_tpage8, s_tpage15, s_clut[TEX_COUNT];

/* ---- Meshes -------------------------------------------------------------- */
#define GEM_SEG 16
#define GEM_VERTS (2 + 3 * GEM_SEG)
#define GEM_FACES (4 * GEM_SEG)
static GteVec s_gem_v[GEM_VERTS], s_gem_n[GEM_VERTS];
static Face s_gem_f[GEM_FACES];
enum { BOX_CUBE, BOX_SLAB, BOX_PILLAR, BOX_COUNT };
static GteVec s_box_v[BOX_COUNT][8], s_box_n[BOX_COUNT][8];
static Face s_box_f[BOX_COUNT][6];
static GteVec s_pyr_v[5], s_pyr_n[5];
static Face s_pyr_f[5];
static Mesh s_gem, s_box[BOX_COUNT], s_pyr;

static void set_vec(GteVec *v, int x, int y, int z) {
  v->vx = (int16_t)x;
  v->vy = (int16_t)y;
  v->vz = (int16_t)z;
  v->pad = 0;
}

/* Makes face f from vertices a, b, c (and d for a quad, corners in the
 * GPU's order: a b / c d) of `v`, turned so that its normal points away from
 * the mesh's centre (the origin): a face seen from outside then has a
 * negative NCLIP area. */
static void make_face(Face *f, const GteVec *v, int a, int b, int c, int d, int style, int tex) {
  f->i[0] = (uint8_t)a;
  f->i[1] = (uint8_t)b;
  f->i[2] = (uint8_t)c;
  f->i[3] = (uint8_t)(d < 0 ? c : d);
  f->quad = d >= 0;
  f->style = (uint8_t)style;
  f->tex = (uint8_t)tex;
  const GteVec *p0 = &v[a], *p1 = &v[b], *p2 = &v[c];
  const int e1x = p1->vx - p0->vx, e1y = p1->vy - p0->vy, e1z = p1->vz - p0->vz;
  const int e2x = p2->vx - p0->vx, e2y = p2->vy - p0->vy, e2z = p2->vz - p0->vz;
  int nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
  const int cx = p0->vx + p1->vx + p2->vx, cy = p0->vy + p1->vy + p2->vy, cz = p0->vz + p1->vz + p2->vz;
  /* The dot product's sign, with the terms scaled down to stay in range. */
  const int side = (nx >> 8) * cx + (ny >> 8) * cy + (nz >> 8) * cz;
  if (side < 0) {
    f->i[1] = (uint8_t)c;
    f->i[2] = (uint8_t)b;
    nx = -nx;
    ny = -ny;
    nz = -nz;
  }
  gte_normalize(nx, ny, nz, &f->n);
  /* Texture corners: the whole 63x63 texture, swapped with the corners. */
  static const uint8_t cu[4] = {0, 63, 0, 63}, cv[4] = {0, 0, 63, 63};
  for (int k = 0; k < 4; k++) {
    const int from = (side < 0 && (k == 1 || k == 2)) ? 3 - k : k;
    f->u[k] = cu[from];
    f->v[k] = cv[from];
  }
}

static void vertex_normals(const GteVec *v, GteVec *n, int count) {
  for (int i = 0; i < count; i++) gte_normalize(v[i].vx, v[i].vy, v[i].vz, &n[i]);
}

static void build_gem(void) {
  static const int ring_r[3] = {150, 240, 150}, ring_y[3] = {-110, 0, 130};
  set_vec(&s_gem_v[0], 0, -200, 0);
  set_vec(&s_gem_v[1], 0, 300, 0);
  for (int r = 0; r < 3; r++)
    for (int i = 0; i < GEM_SEG; i++) {
      const int a = i * 4096 / GEM_SEG + (r == 1 ? 4096 / (2 * GEM_SEG) : 0);
      set_vec(&s_gem_v[2 + r * GEM_SEG + i], ring_r[r] * gte_cos(a) >> 12, ring_y[r], ring_r[r] * gte_sin(a) >> 12);
    }
  vertex_normals(s_gem_v, s_gem_n, GEM_VERTS);
  Face *f = s_gem_f;
  for (int i = 0; i < GEM_SEG; i++) {
    const int j = (i + 1) % GEM_SEG;
    const int a0 = 2 + i, a1 = 2 + j, b0 = 2 + GEM_SEG + i, b1 = 2 + GEM_SEG + j;
    const int c0 = 2 + 2 * GEM_SEG + i, c1 = 2 + 2 * GEM_SEG + j;
    make_face(f++, s_gem_v, 0, a0, a1, -1, ST_TEX, TEX_GEM);
    make_face(f++, s_gem_v, a0, a1, b0, b1, ST_TEX, TEX_GEM);
    make_face(f++, s_gem_v, b0, b1, c0, c1, ST_GOURAUD, 0);
    make_face(f++, s_gem_v, c0, c1, 1, -1, ST_GOURAUD, 0);
  }
  s_gem.v = s_gem_v;
  s_gem.vn = s_gem_n;
  s_gem.f = s_gem_f;
  s_gem.faces = GEM_FACES;
}

static void build_box(int which, int hx, int hy, int hz, int style, int tex) {
  GteVec *v = s_box_v[which];
  for (int i = 0; i < 8; i++) set_vec(&v[i], (i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz);
  vertex_normals(v, s_box_n[which], 8);
  static const uint8_t quads[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 4, 5},
                                      {2, 3, 6, 7}, {0, 2, 4, 6}, {1, 3, 5, 7}};
  for (int k = 0; k < 6; k++)
    make_face(&s_box_f[which][k], v, quads[k][0], quads[k][1], quads[k][2], quads[k][3], style, tex);
  s_box[which].v = v;
  s_box[which].vn = s_box_n[which];
  s_box[which].f = s_box_f[which];
  s_box[which].faces = 6;
}

static void build_pyramid(void) {
  set_vec(&s_pyr_v[0], 0, -110, 0);
  for (int i = 0; i < 4; i++) set_vec(&s_pyr_v[1 + i], (i & 1) ? 100 : -100, 70, (i & 2) ? 100 : -100);
  vertex_normals(s_pyr_v, s_pyr_n, 5);
  make_face(&s_pyr_f[0], s_pyr_v, 0, 1, 2, -1, ST_GOURAUD, 0);
  make_face(&s_pyr_f[1], s_pyr_v, 0, 2, 4, -1, ST_GOURAUD, 0);
  make_face(&s_pyr_f[2], s_pyr_v, 0, 4, 3, -1, ST_GOURAUD, 0);
  make_face(&s_pyr_f[3], s_pyr_v, 0, 3, 1, -1, ST_GOURAUD, 0);
  make_face(&s_pyr_f[4], s_pyr_v, 1, 2, 3, 4, ST_TEX, TEX_NOISE);
  s_pyr.v = s_pyr_v;
  s_pyr.vn = s_pyr_n;
  s_pyr.f = s_pyr_f;
  s_pyr.faces = 5;
}

/* ---- Textures ------------------------------------------------------------ */
static uint32_t s_rand = 0x2545F491u;
static int rnd(int n) {
  s_rand = s_rand * 1103515245u + 12345u;
  return (int)((s_rand >> 16) % (uint32_t)n);
}

/* Value noise over an 8x8 lattice that wraps, bilinear, 0..255. */
static int noise_at(const uint8_t lat[8][8], int x, int y) {
  const int gx = x >> 3, gy = y >> 3, fx = x & 7, fy = y & 7;
  const int a = lat[gy & 7][gx & 7], b = lat[gy & 7][(gx + 1) & 7];
  const int c = lat[(gy + 1) & 7][gx & 7], d = lat[(gy + 1) & 7][(gx + 1) & 7];
  const int top = a * (8 - fx) + b * fx, bottom = c * (8 - fx) + d * fx;
  return (top * (8 - fy) + bottom * fy) >> 6;
}

static uint16_t rgb15(int r, int g, int b) {
  if (r > 31) r = 31;
  if (g > 31) g = 31;
  if (b > 31) b = 31;
  return (uint16_t)(r | g << 5 | b << 10);
}

static void make_textures(void) {
  /* DMA sources: word aligned. */
  static uint8_t tex8[TEX_COUNT * 64][64] __attribute__((aligned(4)));
  static uint16_t clut[TEX_COUNT][256] __attribute__((aligned(4)));
  static uint16_t water[64][64] __attribute__((aligned(4)));
  uint8_t lat[8][8];
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) lat[y][x] = (uint8_t)rnd(256);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      const int n = noise_at(lat, x, y);
      /* Checker: 8-texel cells, light and dark, a little grain. */
      tex8[TEX_CHECKER * 64 + y][x] = (uint8_t)((((x >> 3) ^ (y >> 3)) & 1 ? 190 : 70) + (n >> 4));
      /* Bricks: 32x16 bricks in offset rows, 2-texel mortar. */
      const int row = y >> 4, bx = (x + (row & 1) * 16) & 31;
      const int mortar = (y & 15) < 2 || bx < 2;
      const int brick = (row * 37 + (x + (row & 1) * 16) / 32 * 53) & 31; /* each brick its own shade */
      tex8[TEX_BRICKS * 64 + y][x] = (uint8_t)(mortar ? 40 + (n >> 5) : 140 + (n >> 2) + brick);
      /* Noise: two octaves of value noise. */
      tex8[TEX_NOISE * 64 + y][x] = (uint8_t)((n * 3 + noise_at(lat, x * 2, y * 2)) >> 2);
      /* Gem: diagonal bands over the noise. */
      tex8[TEX_GEM * 64 + y][x] = (uint8_t)(((x + y) & 15) * 8 + (n >> 1));
      /* Water: blue ripples, every texel blended (bit 15). */
      const int w = noise_at(lat, x + (y >> 1), y) >> 3;
      water[y][x] = (uint16_t)(0x8000u | rgb15(2 + (w >> 2), 8 + (w >> 1), 16 + (w >> 1)));
    }
  for (int i = 0; i < 256; i++) {
    const int k = i >> 3; /* 0..31 */
    clut[TEX_CHECKER][i] = rgb15(4 + k * 2 / 3, 6 + k * 3 / 4, 4 + k / 2);
    clut[TEX_BRICKS][i] = rgb15(4 + k * 3 / 4, 2 + k * 2 / 5, 2 + k / 3);
    clut[TEX_NOISE][i] = rgb15(3 + k / 3, 4 + k / 2, 8 + k * 2 / 3);
    clut[TEX_GEM][i] = rgb15(10 + k * 2 / 3, 2 + k / 2, 12 + k * 2 / 3);
  }
  gpu_upload(VRAM_SCENE_TEX_X, 0, 32, TEX_COUNT * 64, tex8);
  gpu_upload(VRAM_SCENE_TEX_X + 64, 0, 64, 64, water);
  for (int t = 0; t < TEX_COUNT; t++) {
    gpu_upload(CLUT_X, VRAM_SCENE_CLUT_Y + t, 256, 1, clut[t]);
    s_clut[t] = gpu_clut(CLUT_X, VRAM_SCENE_CLUT_Y + t);
  }
  s_tpage8 = gpu_texpage(VRAM_SCENE_TEX_X, 0, GPU_BLEND_HALF, GPU_TEX_8BIT);
  s_tpage15 = gpu_texpage(VRAM_SCENE_TEX_X + 64, 0, GPU_BLEND_HALF, GPU_TEX_15BIT);
}

/* ---- Objects ------------------------------------------------------------- */
static uint32_t hue(int i) {
  static const uint8_t k[6][3] = {{0xE0, 0x40, 0x30}, {0x40, 0xC0, 0xE0}, {0x30, 0xE0, 0x60},
                                  {0xE0, 0xC0, 0x40}, {0xA0, 0x50, 0xE0}, {0xE0, 0x70, 0x90}};
  return gpu_rgb(k[i % 6][0], k[i % 6][1], k[i % 6][2]);
}

static void place_pillars(void) {
  for (int i = 0; i < PILLARS; i++) {
    Placed *p = &s_obj[s_objects++];
    const int a = i * 4096 / PILLARS + 4096 / (2 * PILLARS);
    p->x = (int16_t)(PILLAR_RADIUS * gte_sin(a) >> 12);
    p->z = (int16_t)(PILLAR_RADIUS * gte_cos(a) >> 12);
    p->y = 0;
    p->kind = 3;
    p->spin = 0;
    p->rgb = gpu_rgb(0xC0, 0xA8, 0x90);
  }
}

/* The layout before any level: two rings of mixed objects. */
static void place_default(void) {
  s_objects = 0;
  for (int i = 0; i < 20; i++) {
    Placed *p = &s_obj[s_objects++];
    const int a = i * 4096 / 20;
    const int r = (i & 1) ? 1350 : 900;
    p->x = (int16_t)(r * gte_sin(a) >> 12);
    p->z = (int16_t)(r * gte_cos(a) >> 12);
    p->y = 0;
    p->kind = (uint8_t)(i % 3);
    p->spin = (uint8_t)(8 + i * 3);
    p->rgb = hue(i);
  }
  place_pillars();
}

void scene_set_level(const Level *l) {
  if (!l) {
    place_default();
    return;
  }
  uint32_t n = l->count;
  if (n > LEVEL_MAX_OBJECTS) n = LEVEL_MAX_OBJECTS;
  s_objects = 0;
  for (uint32_t i = 0; i < n; i++) {
    const LevelObject *o = &l->obj[i];
    Placed *p = &s_obj[s_objects++];
    p->x = o->x;
    p->y = o->y;
    p->z = o->z;
    p->kind = o->kind <= 2 ? o->kind : 0;
    p->spin = o->spin;
    p->rgb = gpu_rgb(o->r, o->g, o->b);
  }
  place_pillars();
  s_sky = l->sky;
}

/* ---- Set-up -------------------------------------------------------------- */
void scene_init(void) {
  gte_enable();
  gte_set_offset(SCREEN_W / 2, SCREEN_H / 2);
  gte_set_h(PROJ_H);
  gte_set_zsf(ZSF3, ZSF4);
  gte_set_depth_cue(FOG_DQA, FOG_DQB);
  /* A warm key light and a dim blue fill, and some ambient light. */
  const GteMatrix colours = {{{4096, 768, 0}, {3800, 1024, 0}, {3300, 2048, 0}}};
  gte_set_colour(&colours);
  gte_set_back_colour(2048, 2048, 2304);
  gte_normalize(-1, -3, -2, &s_light_dir[0]);
  gte_normalize(2, 1, 1, &s_light_dir[1]);
  build_gem();
  build_box(BOX_CUBE, 90, 90, 90, ST_TEX, TEX_BRICKS);
  build_box(BOX_SLAB, 140, 40, 100, ST_GLASS, 0);
  build_box(BOX_PILLAR, 60, 260, 60, ST_TEX, TEX_BRICKS);
  build_pyramid();
  make_textures();
  s_tick = 0;
  s_cam_angle = 0;
  s_gem_yaw = s_gem_pitch = 0;
  place_default();
}

void scene_update(const PadState *p) {
  s_tick++;
  s_cam_angle += CAMERA_TURN;
  s_gem_yaw += 6;
  if (!p) return;
  if (p->held & PAD_LEFT) s_gem_yaw -= 32;
  if (p->held & PAD_RIGHT) s_gem_yaw += 32;
  if (p->held & PAD_UP) s_gem_pitch -= 32;
  if (p->held & PAD_DOWN) s_gem_pitch += 32;
  /* The stick past a small dead zone around its centre. */
  if (p->lx > 16 || p->lx < -16) s_gem_yaw += p->lx / 4;
  if (p->ly > 16 || p->ly < -16) s_gem_pitch += p->ly / 4;
}

uint32_t scene_polys_drawn(void) { return g_scene_polys; }

/* ---- The edge cull ------------------------------------------------------- */
/* Returns 1 to draw an object whose centre projects `d` columns from the
 * screen's middle, 0 past CULL_HALF_SPAN. The bound is the SLTI's immediate,
 * which the runtime widens for a wider picture (tools/demo/widescreen.toml.part
 * names the SLTI; tools/demo/ws_sites.py finds it in the ELF). A leaf holding
 * such a site runs interpreted: its symbol is a plain label, not a typed
 * function, so the build's code generator does not take it as a function it
 * should translate. */
#define SCENE_STR2(x) #x
#define SCENE_STR(x) SCENE_STR2(x)
__asm__(".set push\n.set noreorder\n.text\n"
        ".globl scene_cull_x\n.align 2\n"
        "scene_cull_x:\n"
        "  slti $v0, $a0, " SCENE_STR(CULL_HALF_SPAN) "\n"
        "  jr $ra\n"
        "  nop\n"
        ".size scene_cull_x, . - scene_cull_x\n.set pop\n");
int scene_cull_x(int d);

/* ---- Drawing -------------------------------------------------------------- */
static int slot_of(int otz, int bias) {
  int z = otz + bias;
  if (z < 1) z = 1;
  if (z > OT_LEN - 3) z = OT_LEN - 3; /* OT_LEN - 2 holds the sky */
  return z;
}

static uint32_t light(const GteVec *n, uint32_t rgbc, int fog) {
  gte_load_v0(n);
  gte_set_rgbc(rgbc);
  if (fog) GTE_NCDS();
  else GTE_NCCS();
  return gte_rgb2();
}

/* Projects the fourth corner of a quad into *xy3 and sorts all four; the
 * OT slot, or -1 when the corner could not be projected. */
static int fourth(const GteVec *v, uint32_t *xy3) {
  gte_load_v0(v);
  GTE_RTPS();
  if (gte_flag() & GTE_FLAG_ERROR) return -1;
  gte_store_sxy2(xy3);
  GTE_AVSZ4();
  return gte_otz();
}

/* Draws a mesh with the rotation, translation and lights already loaded. */
static void draw_mesh(const Mesh *m, uint32_t rgb, int fog) {
  for (int k = 0; k < m->faces; k++) {
    const Face *f = &m->f[k];
    const GteVec *v = m->v;
    gte_load_v3(&v[f->i[0]], &v[f->i[1]], &v[f->i[2]]);
    GTE_RTPT();
    if (gte_flag() & GTE_FLAG_ERROR) continue;
    GTE_NCLIP();
    const int32_t area = gte_mac0();
    if (area == 0 || (area > 0 && f->style != ST_GLASS)) continue;
    int otz;
    if (f->style == ST_TEX) {
      if (f->quad) {
        PolyFT4 *p = gfx_alloc(GPU_WORDS(PolyFT4));
        gte_store_sxy3(&p->v[0].xy, &p->v[1].xy, &p->v[2].xy);
        if ((otz = fourth(&v[f->i[3]], &p->v[3].xy)) < 0) continue;
        p->code = light(&f->n, gpu_code(GPU_CODE_FT4, rgb), fog);
        gpu_set_uv(&p->v[0].uv, f->u[0], f->v[0] + f->tex * 64, s_clut[f->tex]);
        gpu_set_uv(&p->v[1].uv, f->u[1], f->v[1] + f->tex * 64, s_tpage8);
        gpu_set_uv(&p->v[2].uv, f->u[2], f->v[2] + f->tex * 64, 0);
        gpu_set_uv(&p->v[3].uv, f->u[3], f->v[3] + f->tex * 64, 0);
        gfx_add(p, GPU_WORDS(PolyFT4), slot_of(otz, 0));
      } else {
        PolyFT3 *p = gfx_alloc(GPU_WORDS(PolyFT3));
        gte_store_sxy3(&p->v[0].xy, &p->v[1].xy, &p->v[2].xy);
        GTE_AVSZ3();
        otz = gte_otz();
        p->code = light(&f->n, gpu_code(GPU_CODE_FT3, rgb), fog);
        gpu_set_uv(&p->v[0].uv, 32, f->tex * 64, s_clut[f->tex]);
        gpu_set_uv(&p->v[1].uv, 0, 63 + f->tex * 64, s_tpage8);
        gpu_set_uv(&p->v[2].uv, 63, 63 + f->tex * 64, 0);
        gfx_add(p, GPU_WORDS(PolyFT3), slot_of(otz, 0));
      }
    } else if (f->style == ST_GOURAUD) {
      const GteVec *vn = m->vn;
      if (f->quad) {
        PolyG4 *p = gfx_alloc(GPU_WORDS(PolyG4));
        gte_store_sxy3(&p->v[0].xy, &p->v[1].xy, &p->v[2].xy);
        if ((otz = fourth(&v[f->i[3]], &p->v[3].xy)) < 0) continue;
        p->v[0].rgb = light(&vn[f->i[0]], gpu_code(GPU_CODE_G4, rgb), fog);
        p->v[1].rgb = light(&vn[f->i[1]], rgb, fog);
        p->v[2].rgb = light(&vn[f->i[2]], rgb, fog);
        p->v[3].rgb = light(&vn[f->i[3]], rgb, fog);
        gfx_add(p, GPU_WORDS(PolyG4), slot_of(otz, 0));
      } else {
        PolyG3 *p = gfx_alloc(GPU_WORDS(PolyG3));
        gte_store_sxy3(&p->v[0].xy, &p->v[1].xy, &p->v[2].xy);
        GTE_AVSZ3();
        otz = gte_otz();
        p->v[0].rgb = light(&vn[f->i[0]], gpu_code(GPU_CODE_G3, rgb), fog);
        p->v[1].rgb = light(&vn[f->i[1]], rgb, fog);
        p->v[2].rgb = light(&vn[f->i[2]], rgb, fog);
        gfx_add(p, GPU_WORDS(PolyG3), slot_of(otz, 0));
      }
    } else {
      /* Glass: both sides, blended, the far side a little darker. */
      PolyF4 *p = gfx_alloc(GPU_WORDS(PolyF4));
      gte_store_sxy3(&p->xy[0], &p->xy[1], &p->xy[2]);
      if ((otz = fourth(&v[f->i[3]], &p->xy[3])) < 0) continue;
      const uint32_t c = light(&f->n, gpu_code(GPU_CODE_F4 | GPU_SEMI_TRANS, rgb), fog);
      p->code = area > 0 ? (c & 0xFF000000u) | ((c >> 1) & 0x7F7F7Fu) : c;
      gfx_add(p, GPU_WORDS(PolyF4), slot_of(otz, 0));
    }
    s_polys++;
  }
}

/* Loads the lights seen from an object turned by `rot` (the world light
 * directions through the transposed rotation, by MVMVA), then the object's
 * view rotation and its view-space position. */
static void object_frame(const GteMatrix *rot, int vx, int vy, int vz) {
  GteMatrix back, lights;
  gte_transpose(rot, &back);
  gte_set_rotation(&back);
  for (int i = 0; i < 2; i++) {
    int x, y, z;
    gte_load_v0(&s_light_dir[i]);
    GTE_MVMVA_RT_V0();
    gte_ir(&x, &y, &z);
    lights.m[i][0] = (int16_t)x;
    lights.m[i][1] = (int16_t)y;
    lights.m[i][2] = (int16_t)z;
  }
  lights.m[2][0] = lights.m[2][1] = lights.m[2][2] = 0;
  gte_set_light(&lights);
  GteMatrix view;
  gte_mul_matrix(&s_cam, rot, &view);
  gte_set_rotation(&view);
  gte_set_translation(vx, vy, vz);
}

static void camera_frame(void) {
  gte_set_rotation(&s_cam);
  gte_set_translation(s_cam_tr[0], s_cam_tr[1], s_cam_tr[2]);
}

/* Projects a world point with the camera: its screen column, depth and view
 * position; 0 when it cannot be seen. */
static int project_centre(int x, int y, int z, int *sx, int view[3]) {
  GteVec c;
  set_vec(&c, x, y, z);
  gte_load_v0(&c);
  GTE_RTPS();
  const uint32_t flag = gte_flag();
  gte_mac(&view[0], &view[1], &view[2]);
  if ((flag & GTE_FLAG_ERROR) || view[2] < NEAR_Z) return 0;
  *sx = (int16_t)(gte_sxy(2) & 0xFFFFu);
  return 1;
}

static void draw_objects(void) {
  const uint32_t sky = gpu_rgb_of15(s_sky);
  gte_set_far_colour(sky & 0xFF, (sky >> 8) & 0xFF, sky >> 16);
  for (int i = 0; i < s_objects; i++) {
    const Placed *o = &s_obj[i];
    const Mesh *m = o->kind == 1   ? &s_pyr
                    : o->kind == 2 ? &s_box[BOX_SLAB]
                    : o->kind == 3 ? &s_box[BOX_PILLAR]
                                   : &s_box[BOX_CUBE];
    const int lift = o->kind == 3 ? 260 : o->kind == 2 ? 40 : o->kind == 1 ? 70 : 90;
    int sx, view[3];
    camera_frame();
    if (!project_centre(o->x, o->y - lift, o->z, &sx, view)) continue;
    if (!scene_cull_x(sx < SCREEN_W / 2 ? SCREEN_W / 2 - sx : sx - SCREEN_W / 2)) {
      s_edge_culled++;
      continue;
    }
    GteMatrix rot;
    gte_rotation(o->kind == 2 ? 256 : 0, (int)(s_tick * o->spin + (uint32_t)i * 300u), 0, &rot);
    object_frame(&rot, view[0], view[1], view[2]);
    /* Textured faces are scaled by the colour: half of it, about neutral. */
    const uint32_t rgb = m->f[0].style == ST_TEX ? ((o->rgb >> 1) & 0x7F7F7Fu) + 0x202020u : o->rgb;
    draw_mesh(m, rgb, 1);
  }
}

static void draw_gem(void) {
  GteMatrix rot;
  gte_rotation(s_gem_pitch, s_gem_yaw, 160, &rot);
  int sx, view[3];
  camera_frame();
  const int bob = gte_sin((int)s_tick * 24) >> 7; /* +-32 */
  if (!project_centre(0, GEM_Y + bob, 0, &sx, view)) return;
  object_frame(&rot, view[0], view[1], view[2]);
  draw_mesh(&s_gem, 0x909090, 0);
}

/* Floor corner (i, j) in world units. */
static void floor_vertex(int i, int j, int y, GteVec *v) {
  set_vec(v, i * FLOOR_STEP - FLOOR_HALF, y, j * FLOOR_STEP - FLOOR_HALF);
}

/* Fades a floor corner at depth sz into the dark. */
static uint32_t floor_shade(int sz) {
  int c = 0xA8 - sz / 64;
  if (c < 0x20) c = 0x20;
  return gpu_rgb(c, c, c);
}

/* Projects floor tile (i, j) at height y into the corners xy[0..3]; its OT
 * slot, or -1 when a corner cannot be projected. The GTE keeps the corners'
 * depths in SZ0..SZ3 after it. */
static int project_tile(int i, int j, int y, uint32_t *xy0, uint32_t *xy1, uint32_t *xy2, uint32_t *xy3) {
  GteVec a, b, c, d;
  floor_vertex(i, j, y, &a);
  floor_vertex(i + 1, j, y, &b);
  floor_vertex(i, j + 1, y, &c);
  floor_vertex(i + 1, j + 1, y, &d);
  gte_load_v3(&a, &b, &c);
  GTE_RTPT();
  if (gte_flag() & GTE_FLAG_ERROR) return -1;
  gte_store_sxy3(xy0, xy1, xy2);
  return fourth(&d, xy3);
}

/* The texture corners of a quad: (u, v) to (u + size, v + size). */
static void quad_uv(GpuUV *t0, GpuUV *t1, GpuUV *t2, GpuUV *t3, int u, int v, int size, uint16_t clut,
                    uint16_t tpage) {
  gpu_set_uv(t0, u, v, clut);
  gpu_set_uv(t1, u + size, v, tpage);
  gpu_set_uv(t2, u, v + size, 0);
  gpu_set_uv(t3, u + size, v + size, 0);
}

static void draw_floor(void) {
  camera_frame();
  for (int j = 0; j < FLOOR_TILES; j++)
    for (int i = 0; i < FLOOR_TILES; i++) {
      PolyGT4 *p = gfx_alloc(GPU_WORDS(PolyGT4));
      const int otz = project_tile(i, j, 0, &p->v[0].xy, &p->v[1].xy, &p->v[2].xy, &p->v[3].xy);
      if (otz < 0) continue;
      uint32_t sz[4];
      GTE_MFC2(sz[0], 16);
      GTE_MFC2(sz[1], 17);
      GTE_MFC2(sz[2], 18);
      GTE_MFC2(sz[3], 19);
      for (int k = 0; k < 4; k++) p->v[k].rgb = floor_shade((int)(sz[k] & 0xFFFFu));
      p->v[0].rgb |= GPU_CODE_GT4 << 24;
      quad_uv(&p->v[0].uv, &p->v[1].uv, &p->v[2].uv, &p->v[3].uv, 0, TEX_CHECKER * 64, 63, s_clut[TEX_CHECKER],
              s_tpage8);
      gfx_add(p, GPU_WORDS(PolyGT4), slot_of(otz, 2));
      s_polys++;
    }
}

/* The pool: blended, textured water over the middle tiles, its ripples
 * drifting. */
static void draw_water(void) {
  camera_frame();
  const int drift = (int)(s_tick >> 1) & 31;
  for (int j = POOL_FIRST; j <= POOL_LAST; j++)
    for (int i = POOL_FIRST; i <= POOL_LAST; i++) {
      PolyFT4 *p = gfx_alloc(GPU_WORDS(PolyFT4));
      const int otz = project_tile(i, j, POOL_Y, &p->v[0].xy, &p->v[1].xy, &p->v[2].xy, &p->v[3].xy);
      if (otz < 0) continue;
      p->code = gpu_code(GPU_CODE_FT4 | GPU_SEMI_TRANS, 0x808080);
      quad_uv(&p->v[0].uv, &p->v[1].uv, &p->v[2].uv, &p->v[3].uv, drift, 0, 31, 0, s_tpage15);
      gfx_add(p, GPU_WORDS(PolyFT4), slot_of(otz, 0));
      s_polys++;
    }
}

/* The camera on its orbit, looking down at the middle of the floor. */
static void camera_update(void) {
  const int a = s_cam_angle;
  const int cx = -(CAMERA_RADIUS * gte_sin(a) >> 12);
  const int cz = -(CAMERA_RADIUS * gte_cos(a) >> 12);
  const int cy = -CAMERA_HEIGHT;
  /* Yaw first, then pitch: R = Rx * Ry. */
  GteMatrix yaw, pitch;
  gte_rotation(0, -a, 0, &yaw);
  gte_rotation(CAMERA_PITCH, 0, 0, &pitch);
  gte_mul_matrix(&pitch, &yaw, &s_cam);
  for (int r = 0; r < 3; r++)
    s_cam_tr[r] = -((s_cam.m[r][0] * cx + s_cam.m[r][1] * cy + s_cam.m[r][2] * cz) >> 12);
}

void scene_draw(void) {
  s_polys = s_edge_culled = 0;
  camera_update();
  /* The sky, behind everything the scene draws. */
  GpuTile *sky = gfx_alloc(GPU_WORDS(GpuTile));
  sky->code = gpu_code(GPU_CODE_TILE, gpu_rgb_of15(s_sky));
  sky->xy = gpu_xy(0, 0);
  sky->wh = gpu_xy(SCREEN_W, SCREEN_H);
  gfx_add(sky, GPU_WORDS(GpuTile), OT_LEN - 2);
  draw_floor();
  draw_water();
  draw_objects();
  draw_gem();
  g_scene_polys = s_polys;
  g_scene_edge_culled = s_edge_culled;
}
