// Post-processing chains: the "pfx 1" text format, reading chain and shader
// files, the built-in presets, the four stage slots, the live uniform
// overrides and the debug JSON of the user chain.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/gte_projection.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"

namespace glr {

int s_bloom_on_bcls = 0;
int s_pfx_depth_on = 0;
// Recomputes the precise-triangle render-wanted flag (gl_settings.cpp).
void pgxp_render_wanted_refresh();

namespace {

struct PfxSlot {
  PfxChain chain{};
  int loaded = 0;
  int failed = 0;
  uint8_t history[kPfxMaxPasses] = {};
};

PfxSlot s_pfx[4];
std::string s_pfx_user_path;
char s_pfx_user_status[192] = "";
int s_pfx_user_env = 0;
int s_pfx_env_checked = 0;

struct LiveUniform {
  char name[kPfxNameMax + 1];
  float v[4];
};
LiveUniform s_pfx_live[16];
int s_pfx_nlive = 0;
std::atomic_flag s_pfx_live_lock = ATOMIC_FLAG_INIT;

struct LiveLock {
  LiveLock() {
    while (s_pfx_live_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~LiveLock() { s_pfx_live_lock.clear(std::memory_order_release); }
};

void copy_cut(char* dst, const char* src, size_t n, size_t cap) {
  const size_t k = n < cap ? n : cap;
  std::memcpy(dst, src, k);
  dst[k] = '\0';
}

// One line of a chain being read: words end at white space, the line end or
// a '#', which starts a comment.
struct LineReader {
  const char* p;
  const char* end;  // the line end (exclusive), cut at the first '#'
  // The next word cut to `cap` characters; false at the end of the line.
  bool word(char* out, size_t cap) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char* s = p;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    copy_cut(out, s, size_t(p - s), cap);
    if (p < end && *p == '\r') p = end;  // nothing after a carriage return counts
    return p > s;
  }
};

// A word that is wholly a number.
bool whole_number(const char* w, float* out) {
  if (!*w) return false;
  char* e = nullptr;
  errno = 0;
  const float v = std::strtof(w, &e);
  if (e == w || *e != '\0') return false;
  *out = v;
  return true;
}

char* dup_text(const char* s) {
  const size_t n = std::strlen(s);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out) std::memcpy(out, s, n + 1);
  return out;
}

void fmt(char* buf, size_t cap, const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, cap, f, ap);
  va_end(ap);
}

// The built-in shaders. Each declares its own uniforms so that it also
// compiles in a user chain that does not set them.
const char* const kFxaa = R"GLSL(uniform float u_quality;
float pfx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
// The 3 x 3 neighbourhood sits on texel centres: read without filtering.
ivec2 fx_size;
float lum_px(ivec2 p) { return pfx_luma(texelFetch(u_tex, clamp(p, ivec2(0), fx_size - 1), 0).rgb); }
float lum_at(vec2 p) { return pfx_luma(texture(u_tex, p).rgb); }
void main() {
  vec2 r = u_rcp;
  fx_size = textureSize(u_tex, 0);
  ivec2 ip = ivec2(v_uv * vec2(fx_size));
  vec4 cm = texelFetch(u_tex, clamp(ip, ivec2(0), fx_size - 1), 0);
  float lm = pfx_luma(cm.rgb);
  float ln = lum_px(ip + ivec2(0, 1)), ls = lum_px(ip - ivec2(0, 1));
  float le = lum_px(ip + ivec2(1, 0)), lw = lum_px(ip - ivec2(1, 0));
  float lmax = max(lm, max(max(ln, ls), max(le, lw)));
  float lmin = min(lm, min(min(ln, ls), min(le, lw)));
  float range = lmax - lmin;
  bool hq = u_quality > 0.5;
  float thr = hq ? 0.0417 : 0.0625;
  if (range < max(thr, 0.125 * lmax)) { o = cm; return; }
  float lne = lum_px(ip + ivec2(1, 1)), lsw = lum_px(ip - ivec2(1, 1));
  float lnw = lum_px(ip + ivec2(-1, 1)), lse = lum_px(ip + ivec2(1, -1));
  // A horizontal edge changes along y, a vertical one along x.
  float eh = abs(lnw + lsw - 2.0 * lw) + 2.0 * abs(ln + ls - 2.0 * lm) + abs(lne + lse - 2.0 * le);
  float ev = abs(lnw + lne - 2.0 * ln) + 2.0 * abs(lw + le - 2.0 * lm) + abs(lsw + lse - 2.0 * ls);
  bool horz = eh >= ev;
  float l1 = horz ? ls : lw, l2 = horz ? ln : le;
  float g1 = abs(l1 - lm), g2 = abs(l2 - lm);
  bool first = g1 >= g2;
  float grad = 0.25 * max(g1, g2);
  float step_len = horz ? r.y : r.x;
  float lavg;
  if (first) { step_len = -step_len; lavg = 0.5 * (l1 + lm); } else { lavg = 0.5 * (l2 + lm); }
  vec2 cur = v_uv;
  if (horz) cur.y += step_len * 0.5; else cur.x += step_len * 0.5;
  vec2 off = horz ? vec2(r.x, 0.0) : vec2(0.0, r.y);
  vec2 p1 = cur - off, p2 = cur + off;
  float e1 = lum_at(p1) - lavg, e2 = lum_at(p2) - lavg;
  bool d1 = abs(e1) >= grad, d2 = abs(e2) >= grad;
  int steps = hq ? 11 : 7;
  for (int i = 0; i < 11; ++i) {
    if (i >= steps || (d1 && d2)) break;
    float q = i == 0 ? 1.0 : i < 4 ? 1.5 : i < 7 ? 2.0 : 4.0;
    if (!d1) { p1 -= off * q; e1 = lum_at(p1) - lavg; d1 = abs(e1) >= grad; }
    if (!d2) { p2 += off * q; e2 = lum_at(p2) - lavg; d2 = abs(e2) >= grad; }
  }
  float dist1 = horz ? v_uv.x - p1.x : v_uv.y - p1.y;
  float dist2 = horz ? p2.x - v_uv.x : p2.y - v_uv.y;
  bool near1 = dist1 < dist2;
  float dn = min(dist1, dist2);
  float span = dist1 + dist2;
  bool centre_smaller = lm < lavg;
  bool good = ((near1 ? e1 : e2) < 0.0) != centre_smaller;
  float edge_off = good ? 0.5 - dn / span : 0.0;
  float avg3 = (2.0 * (ln + ls + le + lw) + lne + lnw + lse + lsw) / 12.0;
  float t = clamp(abs(avg3 - lm) / range, 0.0, 1.0);
  float sub = t * t * (3.0 - 2.0 * t);
  sub = sub * sub * 0.75;
  float fo = max(edge_off, sub);
  vec2 uv = v_uv;
  if (horz) uv.y += fo * step_len; else uv.x += fo * step_len;
  o = vec4(texture(u_tex, uv).rgb, cm.a);
}
)GLSL";

const char* const kBloomBright = R"GLSL(uniform float u_thr;
void main() {
  vec2 q = 0.25 / u_size;
  float m = 0.25 * (texture(u_mask, v_uv + vec2(q.x, q.y)).r + texture(u_mask, v_uv + vec2(-q.x, q.y)).r +
                    texture(u_mask, v_uv + vec2(q.x, -q.y)).r + texture(u_mask, v_uv + vec2(-q.x, -q.y)).r);
  vec3 c = texture(u_tex, v_uv).rgb * m;
  float l = max(c.r, max(c.g, c.b));
  const float k = 0.15;
  float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
  s = s * s / (4.0 * k + 1e-5);
  o = vec4(c * max(s, l - u_thr) / max(l, 1e-4), 1.0);
}
)GLSL";

const char* const kBlur = R"GLSL(uniform vec2 u_dir;
void main() {
  vec2 d = u_dir * u_rcp;
  vec4 c = texture(u_tex, v_uv) * 0.2270270;
  c += (texture(u_tex, v_uv + d * 1.3846154) + texture(u_tex, v_uv - d * 1.3846154)) * 0.3162162;
  c += (texture(u_tex, v_uv + d * 3.2307692) + texture(u_tex, v_uv - d * 3.2307692)) * 0.0702703;
  o = c;
}
)GLSL";

const char* const kBloomComposite = R"GLSL(uniform float u_strength;
void main() {
  ivec2 px = ivec2(gl_FragCoord.xy) - u_org;
  if (texelFetch(u_mask, px, 0).r < 0.5) discard;
  o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)GLSL";

const char* const kPresetFxaa = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n";
const char* const kPresetFxaaHq = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 1\n";
const char* const kPresetBloom =
    "pfx 1\n"
    "pass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\n"
    "scale 0.25\nformat rgba16f\nuniform u_thr 0.55\ngenerated reuse\n"
    "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 1 0\n"
    "pass v1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 1\n"
    "pass h2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 2 0\n"
    "pass v2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 2\n"
    "pass h3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 3 0\n"
    "pass v3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 3\n"
    "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\nblend screen\n"
    "uniform u_strength 1.0\n";

char* pfx_builtin_only(const char* arg, const char*, char* err, int errsz) {
  if (std::strncmp(arg, "builtin:", 8) != 0) {
    fmt(err, size_t(errsz), "built-in presets take built-in shaders only: '%s'", arg);
    return nullptr;
  }
  const char* src = pfx_builtin_shader(arg + 8);
  if (!src) {
    fmt(err, size_t(errsz), "unknown built-in shader '%s'", arg + 8);
    return nullptr;
  }
  char* out = dup_text(src);
  if (!out) fmt(err, size_t(errsz), "out of memory");
  return out;
}

char* pfx_read_file(const char* path, char* err, int errsz) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    fmt(err, size_t(errsz), "cannot open '%s'", path);
    return nullptr;
  }
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    fmt(err, size_t(errsz), "cannot open '%s'", path);
    return nullptr;
  }
  if (size > 1048576) {
    std::fclose(f);
    fmt(err, size_t(errsz), "'%s' too large", path);
    return nullptr;
  }
  char* text = static_cast<char*>(std::malloc(size_t(size) + 1));
  if (!text) {
    std::fclose(f);
    fmt(err, size_t(errsz), "out of memory");
    return nullptr;
  }
  const size_t got = size ? std::fread(text, 1, size_t(size), f) : 0;
  std::fclose(f);
  if (got != size_t(size)) {
    std::free(text);
    fmt(err, size_t(errsz), "cannot open '%s'", path);
    return nullptr;
  }
  text[size] = '\0';
  return text;
}

// A shader path stays inside the chain's folder: no absolute path and no
// ".." component.
bool path_stays_inside(const char* arg) {
  if (arg[0] == '/') return false;
  const char* p = arg;
  while (*p) {
    const char* s = p;
    while (*p && *p != '/') ++p;
    if (p - s == 2 && s[0] == '.' && s[1] == '.') return false;
    if (*p == '/') ++p;
  }
  return true;
}

char* pfx_file_loader(const char* arg, const char* ctx, char* err, int errsz) {
  if (std::strncmp(arg, "builtin:", 8) == 0) return pfx_builtin_only(arg, ctx, err, errsz);
  if (!path_stays_inside(arg)) {
    fmt(err, size_t(errsz), "shader path outside the chain's folder: '%s'", arg);
    return nullptr;
  }
  char path[1024];
  if (ctx && *ctx)
    std::snprintf(path, sizeof path, "%s/%s", ctx, arg);
  else
    std::snprintf(path, sizeof path, "%s", arg);
  return pfx_read_file(path, err, errsz);
}

void pfx_fail(PfxChain* c) {
  for (int i = 0; i < kPfxMaxPasses; ++i) {
    std::free(c->passes[i].shader);
    c->passes[i].shader = nullptr;
  }
  c->npasses = 0;
  c->uses_mask = c->uses_depth = 0;
}

// Appends a JSON string; false when it does not fit.
bool pfx_json_quote(std::string& out, const char* s) {
  out += '"';
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '\\' || *p == '"') {
      out += '\\';
      out += char(*p);
    } else if (*p < 32) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", *p);
      out += u;
    } else {
      out += char(*p);
    }
  }
  out += '"';
  return true;
}

// The directives that pick one of two words (the first stores 0).
struct TwoWay {
  const char* dir;
  const char* off;
  const char* on;
  const char* msg;
  int PfxPass::*field;
};
const TwoWay kTwoWay[] = {
    {"format", "rgba8", "rgba16f", "format must be rgba8 or rgba16f", &PfxPass::format},
    {"filter", "linear", "nearest", "filter must be linear or nearest", &PfxPass::nearest},
    {"blend", "replace", "screen", "blend must be replace or screen", &PfxPass::screen},
    {"generated", "run", "reuse", "generated must be reuse or run", &PfxPass::reuse},
};

const TwoWay* two_way(const char* dir) {
  for (const TwoWay& t : kTwoWay)
    if (std::strcmp(dir, t.dir) == 0) return &t;
  return nullptr;
}

int parse_error(PfxChain* out, char* err, int errsz, int line, const char* msg) {
  if (err && errsz > 0) {
    if (line >= 0)
      std::snprintf(err, size_t(errsz), "line %d: %s", line, msg);
    else
      std::snprintf(err, size_t(errsz), "%s", msg);
  }
  pfx_fail(out);
  return 0;
}

}  // namespace

int pfx_stage_samples_history(int slot, int pass) {
  if (slot < 0 || slot > 3 || pass < 0 || pass >= kPfxMaxPasses) return 0;
  return s_pfx[slot].history[pass];
}

PfxChain* pfx_stage_chain(int slot) { return (slot >= 0 && slot < 4) ? &s_pfx[slot].chain : nullptr; }

void pfx_stage_mark_failed(int slot) {
  if (slot >= 0 && slot < 4) s_pfx[slot].failed = 1;
}

const char* pfx_user_path() { return s_pfx_user_path.c_str(); }

void pfx_user_status_set(const char* text) { std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "%s", text); }

int pfx_stage_load(int slot) {
  if (slot < 0 || slot > 3) return 0;
  PfxSlot& st = s_pfx[slot];
  if (st.failed) return 0;
  if (st.loaded) return 1;
  char err[256] = "";
  int ok = 0;
  if (slot == 1) {
    ok = pfx_chain_load_file(s_pfx_user_path.c_str(), &st.chain, err, sizeof err);
  } else {
    ok = pfx_chain_builtin(slot == 0 ? "bloom" : slot == 2 ? "fxaa" : "fxaa_hq", &st.chain, err, sizeof err);
  }
  if (!ok) {
    std::printf("kelvantor: post effect '%s' not loaded: %s\n", slot == 1 ? s_pfx_user_path.c_str() : "built-in",
                err);
    if (slot == 1) std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: %s", err);
    st.failed = 1;
    return 0;
  }
  st.loaded = 1;
  for (int i = 0; i < kPfxMaxPasses; ++i) {
    st.history[i] = 0;
    if (i >= st.chain.npasses) continue;
    for (int k = 0; k < st.chain.passes[i].ninputs; ++k)
      if (st.chain.passes[i].inputs[k].source == kPfxSrcHistory) st.history[i] = 1;
  }
  if (slot == 1) {
    std::printf("kelvantor: post shader '%s' (%d passes%s)\n", s_pfx_user_path.c_str(), st.chain.npasses,
                st.chain.uses_mask ? ", mask" : "");
    std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "parsed: %d passes", st.chain.npasses);
  }
  return 1;
}

void pfx_mask_wanted_update() {
  const bool user = !s_pfx_user_path.empty();
  gte_postfx_projection_enable((user || s_post_aa == 1 || s_post_aa == 2 || s_bloom > 0.0f) ? 1 : 0);
  const int aa_slot = s_post_aa == 1 ? 2 : s_post_aa == 2 ? 3 : -1;
  auto loaded = [](int slot) { return slot >= 0 && s_pfx[slot].loaded && !s_pfx[slot].failed; };
  int want = 0;
  if (s_bloom > 0.0f)
    want = 1;
  else if (user && loaded(1) && s_pfx[1].chain.uses_mask)
    want = 1;
  else if (loaded(aa_slot) && s_pfx[aa_slot].chain.uses_mask)
    want = 1;
  s_pfx_depth_on = ((user && loaded(1) && s_pfx[1].chain.uses_depth) ||
                    (s_bloom > 0.0f && loaded(0) && s_pfx[0].chain.uses_depth) ||
                    (loaded(aa_slot) && s_pfx[aa_slot].chain.uses_depth))
                       ? 1
                       : 0;
  if (want != s_bloom_on_bcls) {
    s_bloom_on_bcls = want;
    pgxp_render_wanted_refresh();
  }
}

int pfx_live_lookup(const char* name, float out[4]) {
  LiveLock lock;
  for (int i = 0; i < s_pfx_nlive; ++i)
    if (std::strcmp(s_pfx_live[i].name, name) == 0) {
      std::memcpy(out, s_pfx_live[i].v, sizeof s_pfx_live[i].v);
      return 1;
    }
  return 0;
}

void pfx_reset_for_test() {
  for (int s = 0; s < 4; ++s) {
    postfx_release_slot(s, s_ctx != nullptr);
    pfx_chain_free(&s_pfx[s].chain);
    s_pfx[s].loaded = s_pfx[s].failed = 0;
    std::memset(s_pfx[s].history, 0, sizeof s_pfx[s].history);
  }
  s_pfx_user_path.clear();
  s_pfx_user_status[0] = '\0';
  s_pfx_user_env = 0;
  s_pfx_env_checked = 0;
  {
    LiveLock lock;
    s_pfx_nlive = 0;
  }
  s_bloom = 0.0f;
  s_bloom_thr = 0.55f;
  s_post_aa = 0;
  pfx_mask_wanted_update();
}

}  // namespace glr

using namespace glr;

extern "C" {

int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* ctx, PfxChain* out,
                    char* err, int errsz) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (err && errsz > 0) err[0] = '\0';
  const char* nm = name ? name : "";
  copy_cut(out->name, nm, std::strlen(nm), kPfxNameMax);
  if (!loader) loader = pfx_builtin_only;
  if (!text) text = "";
  char msg[200];
  bool header = false;
  int line = 0;
  const char* p = text;
  while (*p) {
    ++line;
    const char* eol = std::strchr(p, '\n');
    const char* next = eol ? eol + 1 : p + std::strlen(p);
    if (!eol) eol = next;
    const char* hash = static_cast<const char*>(std::memchr(p, '#', size_t(eol - p)));
    LineReader rd{p, hash ? hash : eol};
    p = next;
    char dir[kPfxNameMax + 1];
    if (!rd.word(dir, kPfxNameMax)) continue;
    if (!header) {
      char arg[kPfxNameMax + 1];
      if (std::strcmp(dir, "pfx") != 0 || !rd.word(arg, kPfxNameMax) || std::strcmp(arg, "1") != 0)
        return parse_error(out, err, errsz, line, "expected 'pfx 1' first");
      header = true;
      continue;
    }
    if (out->npasses == 0 && std::strcmp(dir, "pass") != 0) {
      fmt(msg, sizeof msg, "'%s' outside a pass", dir);
      return parse_error(out, err, errsz, line, msg);
    }
    PfxPass* cur = out->npasses > 0 ? &out->passes[out->npasses - 1] : nullptr;
    if (std::strcmp(dir, "pass") == 0) {
      if (out->npasses >= kPfxMaxPasses) {
        fmt(msg, sizeof msg, "more than %d passes", kPfxMaxPasses);
        return parse_error(out, err, errsz, line, msg);
      }
      char pn[kPfxNameMax + 1];
      if (!rd.word(pn, kPfxNameMax)) return parse_error(out, err, errsz, line, "pass needs a name");
      for (int i = 0; i < out->npasses; ++i)
        if (std::strcmp(out->passes[i].name, pn) == 0) {
          fmt(msg, sizeof msg, "duplicate pass '%s'", pn);
          return parse_error(out, err, errsz, line, msg);
        }
      PfxPass& np = out->passes[out->npasses++];
      std::memset(&np, 0, sizeof np);
      std::memcpy(np.name, pn, sizeof np.name);
      np.scale = 1.0f;
    } else if (std::strcmp(dir, "shader") == 0) {
      char arg[512];
      if (!rd.word(arg, 511)) return parse_error(out, err, errsz, line, "shader needs an argument");
      char lerr[160] = "";
      char* src = loader(arg, ctx, lerr, sizeof lerr);
      if (!src) return parse_error(out, err, errsz, line, lerr);
      std::free(cur->shader);
      cur->shader = src;
    } else if (std::strcmp(dir, "input") == 0) {
      char sampler[kPfxNameMax + 1], src[kPfxNameMax + 1];
      if (!rd.word(sampler, kPfxNameMax) || !rd.word(src, kPfxNameMax))
        return parse_error(out, err, errsz, line, "input <sampler> <source>");
      if (cur->ninputs >= kPfxMaxInputs) {
        fmt(msg, sizeof msg, "more than %d inputs", kPfxMaxInputs);
        return parse_error(out, err, errsz, line, msg);
      }
      const int self = out->npasses - 1;
      int code = -100;
      if (std::strcmp(src, "source") == 0) {
        code = kPfxSrcSource;
      } else if (std::strcmp(src, "source_down") == 0) {
        code = kPfxSrcSourceDown;
      } else if (std::strcmp(src, "mask") == 0) {
        code = kPfxSrcMask;
        out->uses_mask = 1;
      } else if (std::strcmp(src, "depth") == 0) {
        code = kPfxSrcDepth;
        out->uses_depth = 1;
      } else if (std::strcmp(src, "history") == 0) {
        code = kPfxSrcHistory;
      } else if (std::strcmp(src, "previous") == 0) {
        if (self == 0) return parse_error(out, err, errsz, line, "the first pass has no previous");
        code = self - 1;
      } else {
        for (int i = 0; i < self; ++i)
          if (std::strcmp(out->passes[i].name, src) == 0) code = i;
      }
      if (code == -100) {
        fmt(msg, sizeof msg, "unknown input '%s' (source, mask, depth, history, previous or an earlier pass)", src);
        return parse_error(out, err, errsz, line, msg);
      }
      PfxInput& in = cur->inputs[cur->ninputs++];
      std::memcpy(in.sampler, sampler, sizeof in.sampler);
      in.source = code;
    } else if (std::strcmp(dir, "scale") == 0) {
      char w[kPfxNameMax + 1];
      float v = 0.0f;
      if (!rd.word(w, kPfxNameMax) || !whole_number(w, &v) || !(v > 0.0f && v <= 4.0f))
        return parse_error(out, err, errsz, line, "scale must be in (0, 4]");
      cur->scale = v;
    } else if (const TwoWay* tw = two_way(dir)) {
      char w[16];
      rd.word(w, 15);
      if (std::strcmp(w, tw->off) == 0)
        cur->*(tw->field) = 0;
      else if (std::strcmp(w, tw->on) == 0)
        cur->*(tw->field) = 1;
      else
        return parse_error(out, err, errsz, line, tw->msg);
    } else if (std::strcmp(dir, "uniform") == 0) {
      if (cur->nuniforms >= kPfxMaxUniforms) {
        fmt(msg, sizeof msg, "more than %d uniforms", kPfxMaxUniforms);
        return parse_error(out, err, errsz, line, msg);
      }
      char un[kPfxNameMax + 1];
      if (!rd.word(un, kPfxNameMax)) return parse_error(out, err, errsz, line, "uniform needs a name");
      PfxUniform u{};
      std::memcpy(u.name, un, sizeof u.name);
      char w[kPfxNameMax + 1];
      while (u.count < 4 && rd.word(w, kPfxNameMax)) {
        if (!whole_number(w, &u.v[u.count])) {
          fmt(msg, sizeof msg, "bad number '%s'", w);
          return parse_error(out, err, errsz, line, msg);
        }
        ++u.count;
      }
      if (u.count == 0) {
        fmt(msg, sizeof msg, "uniform '%s' needs 1..4 values", un);
        return parse_error(out, err, errsz, line, msg);
      }
      cur->uniforms[cur->nuniforms++] = u;
    } else {
      fmt(msg, sizeof msg, "unknown directive '%s'", dir);
      return parse_error(out, err, errsz, line, msg);
    }
  }
  if (!header) return parse_error(out, err, errsz, line, "empty preset");
  if (out->npasses == 0) return parse_error(out, err, errsz, line, "no passes");
  for (int i = 0; i < out->npasses; ++i)
    if (!out->passes[i].shader) {
      fmt(msg, sizeof msg, "pass '%s' has no shader", out->passes[i].name);
      return parse_error(out, err, errsz, -1, msg);
    }
  PfxPass& last = out->passes[out->npasses - 1];
  last.scale = 1.0f;
  last.reuse = 0;
  for (int i = 0; i + 1 < out->npasses; ++i)
    if (out->passes[i].screen) {
      fmt(msg, sizeof msg, "pass '%s': only the last pass may blend", out->passes[i].name);
      return parse_error(out, err, errsz, -1, msg);
    }
  return 1;
}

int pfx_chain_load_file(const char* path, PfxChain* out, char* err, int errsz) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  char rerr[256] = "";
  char* text = pfx_read_file(path ? path : "", rerr, sizeof rerr);
  if (!text) {
    if (err && errsz > 0) std::snprintf(err, size_t(errsz), "%s", rerr);
    return 0;
  }
  std::string ctx(path);
  const size_t slash = ctx.rfind('/');
  ctx = slash == std::string::npos ? std::string() : ctx.substr(0, slash);
  const int ok = pfx_chain_parse(text, path, pfx_file_loader, ctx.c_str(), out, err, errsz);
  std::free(text);
  return ok;
}

int pfx_chain_builtin(const char* preset, PfxChain* out, char* err, int errsz) {
  const char* p = preset ? preset : "";
  const char* text = std::strcmp(p, "bloom") == 0     ? kPresetBloom
                     : std::strcmp(p, "fxaa") == 0    ? kPresetFxaa
                     : std::strcmp(p, "fxaa_hq") == 0 ? kPresetFxaaHq
                                                      : nullptr;
  if (!text) {
    if (out) std::memset(out, 0, sizeof *out);
    if (err && errsz > 0) std::snprintf(err, size_t(errsz), "unknown preset '%s'", p);
    return 0;
  }
  return pfx_chain_parse(text, p, pfx_builtin_only, nullptr, out, err, errsz);
}

void pfx_chain_free(PfxChain* chain) {
  if (chain) pfx_fail(chain);
}

int pfx_chain_set_uniform(PfxChain* chain, const char* name, int n, const float* values) {
  if (!chain || !name || chain->npasses <= 0) return 0;
  int changed = 0;
  const int k = n <= 0 ? 0 : n > 4 ? 4 : n;
  for (int i = 0; i < chain->npasses && i < kPfxMaxPasses; ++i) {
    PfxPass& ps = chain->passes[i];
    for (int u = 0; u < ps.nuniforms; ++u) {
      if (std::strcmp(ps.uniforms[u].name, name) != 0) continue;
      ps.uniforms[u].count = k;
      for (int j = 0; j < k && values; ++j) ps.uniforms[u].v[j] = values[j];
      ++changed;
    }
  }
  return changed;
}

const char* pfx_builtin_shader(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "fxaa") == 0) return kFxaa;
  if (std::strcmp(name, "bloom_bright") == 0) return kBloomBright;
  if (std::strcmp(name, "blur") == 0) return kBlur;
  if (std::strcmp(name, "bloom_composite") == 0) return kBloomComposite;
  return nullptr;
}

void psx_host_set_post_uniform(const char* name, float a, float b, float c, float d) {
  if (!name) return;
  const size_t n = strnlen(name, 32);
  if (n == 0 || n >= 32) return;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return;
  LiveLock lock;
  int at = -1;
  for (int i = 0; i < s_pfx_nlive; ++i)
    if (std::strcmp(s_pfx_live[i].name, name) == 0) at = i;
  if (at < 0) {
    if (s_pfx_nlive >= 16) return;
    at = s_pfx_nlive++;
    std::memcpy(s_pfx_live[at].name, name, n + 1);
  }
  s_pfx_live[at].v[0] = a;
  s_pfx_live[at].v[1] = b;
  s_pfx_live[at].v[2] = c;
  s_pfx_live[at].v[3] = d;
}

int gl_renderer_set_post_shader(const char* path) {
  gl_rth_acquire("set_post_shader");
  if (!s_pfx_env_checked) {
    s_pfx_env_checked = 1;
    const char* env = std::getenv("PSX_POST_SHADER");
    if (env) {
      s_pfx_user_env = 1;
      s_pfx_user_path.assign(env, strnlen(env, 1023));
      if (!s_pfx_user_path.empty()) pfx_stage_load(1);
      pfx_mask_wanted_update();
      return s_bloom_on_bcls;
    }
  }
  if (s_pfx_user_env) {
    pfx_mask_wanted_update();
    return s_bloom_on_bcls;
  }
  postfx_release_slot(1, s_ctx != nullptr);
  pfx_chain_free(&s_pfx[1].chain);
  s_pfx[1].loaded = s_pfx[1].failed = 0;
  std::memset(s_pfx[1].history, 0, sizeof s_pfx[1].history);
  s_pfx_user_path.assign(path ? path : "", path ? strnlen(path, 1023) : 0);
  s_pfx_user_status[0] = '\0';
  if (!s_pfx_user_path.empty()) pfx_stage_load(1);
  pfx_mask_wanted_update();
  return s_bloom_on_bcls;
}

int gl_renderer_post_shader_loaded(void) {
  gl_rth_acquire("post_shader_loaded");
  return (s_pfx[1].loaded && !s_pfx[1].failed) ? 1 : 0;
}

int gl_renderer_post_shader_debug(char* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  gl_rth_acquire("post_shader_debug");
  LiveUniform live[16];
  int nlive = 0;
  {
    LiveLock lock;
    nlive = s_pfx_nlive;
    std::memcpy(live, s_pfx_live, sizeof live);
  }
  std::string out = "\"path\":";
  pfx_json_quote(out, s_pfx_user_path.c_str());
  out += ",\"status\":";
  pfx_json_quote(out, s_pfx_user_status);
  out += ",\"uniforms\":{";
  for (int i = 0; i < nlive; ++i) {
    if (i) out += ',';
    pfx_json_quote(out, live[i].name);
    char v[128];
    std::snprintf(v, sizeof v, ":[%.9g,%.9g,%.9g,%.9g]", double(live[i].v[0]), double(live[i].v[1]),
                  double(live[i].v[2]), double(live[i].v[3]));
    out += v;
  }
  out += '}';
  if (out.size() + 1 > size_t(cap)) {
    buf[0] = '\0';
    return 0;
  }
  std::memcpy(buf, out.c_str(), out.size() + 1);
  return int(out.size());
}

}  // extern "C"
