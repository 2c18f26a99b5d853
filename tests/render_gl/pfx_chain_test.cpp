// Post-processing chains without a context: the "pfx 1" parser with its
// messages and line numbers, the end-of-chain rules, the built-in presets,
// chain files in a folder of their own, the user status, the debug JSON and
// the live uniform overrides.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "support/saved_env.h"

namespace {

namespace fs = std::filesystem;

// A loader that answers every argument with a small shader naming it.
char* echo_loader(const char* arg, const char*, char*, int) {
  const std::string text = std::string("// ") + arg + "\nvoid main() { o = vec4(1.0); }\n";
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

struct Parsed {
  int ok = 0;
  std::string err;
  PfxChain chain{};
};

Parsed parse(const std::string& text, PfxShaderLoader loader = echo_loader) {
  Parsed p;
  char err[256] = "x";
  p.ok = pfx_chain_parse(text.c_str(), "test", loader, nullptr, &p.chain, err, sizeof err);
  p.err = err;
  return p;
}

std::string passes(int n) {
  std::string s = "pfx 1\n";
  for (int i = 0; i < n; ++i) s += "pass p" + std::to_string(i) + "\nshader a\n";
  return s;
}

TEST(PfxParse, EveryErrorCarriesItsMessageAndLineAndLeavesNoPasses) {
  const std::string name40a = std::string(31, 'n') + "AAAAAAAAA";
  const std::string name40b = std::string(31, 'n') + "BBBBBBBBB";
  struct Case {
    std::string text, err;
  } cases[] = {
      {"pfx 2\npass a\nshader a\n", "line 1: expected 'pfx 1' first"},
      {"# note\n\npfx\n", "line 3: expected 'pfx 1' first"},
      {"pass a\n", "line 1: expected 'pfx 1' first"},
      {"", "line 0: empty preset"},
      {"# only a comment\n\n", "line 2: empty preset"},
      {"pfx 1\n# nothing\n", "line 2: no passes"},
      {"pfx 1\nshader a\n", "line 2: 'shader' outside a pass"},
      {"pfx 1\n\n  wobble 3\n", "line 3: 'wobble' outside a pass"},
      {"pfx 1\npass a\nshader a\nwobble\n", "line 4: unknown directive 'wobble'"},
      {passes(17), "line 34: more than 16 passes"},
      {"pfx 1\npass # no name\n", "line 2: pass needs a name"},
      {"pfx 1\npass a\nshader a\npass a\n", "line 4: duplicate pass 'a'"},
      {"pfx 1\npass " + name40a + "\nshader a\npass " + name40b + "\n",
       "line 4: duplicate pass '" + std::string(31, 'n') + "'"},
      {"pfx 1\npass a\nshader # a comment\n", "line 3: shader needs an argument"},
      {"pfx 1\npass a\nshader a\ninput u_tex\n", "line 4: input <sampler> <source>"},
      {"pfx 1\npass a\nshader a\ninput u_a source\ninput u_b source\ninput u_c source\ninput u_d source\n"
       "input u_e source\n",
       "line 8: more than 4 inputs"},
      {"pfx 1\npass a\nshader a\ninput u_tex previous\n", "line 4: the first pass has no previous"},
      {"pfx 1\npass a\nshader a\ninput u_tex a\n",
       "line 4: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
      {"pfx 1\npass a\nshader a\nscale 0\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader a\nscale 4.5\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader a\nscale\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader a\nscale half\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader a\nformat rgb565\n", "line 4: format must be rgba8 or rgba16f"},
      {"pfx 1\npass a\nshader a\nfilter cubic\n", "line 4: filter must be linear or nearest"},
      {"pfx 1\npass a\nshader a\nblend add\n", "line 4: blend must be replace or screen"},
      {"pfx 1\npass a\nshader a\ngenerated skip\n", "line 4: generated must be reuse or run"},
      {"pfx 1\npass a\nshader a\nuniform\n", "line 4: uniform needs a name"},
      {"pfx 1\npass a\nshader a\nuniform u_k 1x\n", "line 4: bad number '1x'"},
      {"pfx 1\npass a\nshader a\nuniform u_k 1 2 nan5\n", "line 4: bad number 'nan5'"},
      {"pfx 1\npass a\nshader a\nuniform u_k # none\n", "line 4: uniform 'u_k' needs 1..4 values"},
      {"pfx 1\npass a\nshader a\nuniform u0 1\nuniform u1 1\nuniform u2 1\nuniform u3 1\nuniform u4 1\n"
       "uniform u5 1\nuniform u6 1\nuniform u7 1\nuniform u8 1\n",
       "line 12: more than 8 uniforms"},
      {"pfx 1\npass a\nshader a\npass b\n", "pass 'b' has no shader"},
      {"pfx 1\npass a\nshader a\nblend screen\npass b\nshader a\n", "pass 'a': only the last pass may blend"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.ok, 0) << c.text;
    EXPECT_EQ(p.err, c.err) << c.text;
    EXPECT_EQ(p.chain.npasses, 0) << c.text;
  }
}

TEST(PfxParse, TheLastPassRunsAtFullSizeOnEveryFrameAndOnlyItMayScreen) {
  Parsed p = parse(
      "pfx 1\r\n"
      "  pass first   # the first\r\n"
      "\tshader one.glsl # comment after the argument\n"
      "scale 0.5\nformat rgba16f\nfilter nearest\ngenerated reuse\n"
      "uniform u_k 1 2 3 4 5\n"
      "uniform u_one -0.25\n"
      "pass second\nshader two.glsl\ninput u_tex previous\ninput u_a first\ninput u_m mask\ninput u_h history\n"
      "scale 0.5\ngenerated reuse\nblend screen\n");
  ASSERT_EQ(p.ok, 1) << p.err;
  ASSERT_EQ(p.chain.npasses, 2);
  const PfxPass& a = p.chain.passes[0];
  EXPECT_STREQ(a.name, "first");
  EXPECT_NE(std::string(a.shader).find("one.glsl"), std::string::npos);
  EXPECT_FLOAT_EQ(a.scale, 0.5f);
  EXPECT_EQ(a.format, 1);
  EXPECT_EQ(a.nearest, 1);
  EXPECT_EQ(a.reuse, 1);
  ASSERT_EQ(a.nuniforms, 2);
  EXPECT_EQ(a.uniforms[0].count, 4) << "the fifth number is ignored";
  EXPECT_FLOAT_EQ(a.uniforms[0].v[3], 4.0f);
  EXPECT_EQ(a.uniforms[1].count, 1);
  EXPECT_FLOAT_EQ(a.uniforms[1].v[0], -0.25f);
  const PfxPass& b = p.chain.passes[1];
  EXPECT_FLOAT_EQ(b.scale, 1.0f) << "the last pass is forced to full size";
  EXPECT_EQ(b.reuse, 0) << "and to run on generated frames";
  EXPECT_EQ(b.screen, 1);
  ASSERT_EQ(b.ninputs, 4);
  EXPECT_EQ(b.inputs[0].source, 0);
  EXPECT_EQ(b.inputs[1].source, 0);
  EXPECT_EQ(b.inputs[2].source, kPfxSrcMask);
  EXPECT_EQ(b.inputs[3].source, kPfxSrcHistory);
  EXPECT_EQ(p.chain.uses_mask, 1);
  EXPECT_EQ(p.chain.uses_depth, 0);
  // Uniform values set by name on every pass that has one.
  // Six values given: a uniform takes four at most.
  const float v[6] = {7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f};
  EXPECT_EQ(pfx_chain_set_uniform(&p.chain, "u_k", 6, v), 1);
  EXPECT_EQ(p.chain.passes[0].uniforms[0].count, 4);
  EXPECT_EQ(p.chain.passes[0].uniforms[0].v[3], 10.0f);
  EXPECT_EQ(pfx_chain_set_uniform(&p.chain, "u_none", 1, v), 0);
  EXPECT_EQ(pfx_chain_set_uniform(&p.chain, "u_one", 0, v), 1);
  EXPECT_EQ(p.chain.passes[0].uniforms[1].count, 0);
  pfx_chain_free(&p.chain);
  EXPECT_EQ(p.chain.npasses, 0);
  EXPECT_EQ(pfx_chain_set_uniform(&p.chain, "u_k", 1, v), 0) << "no passes, nothing changed";
}

TEST(PfxParse, PresetsTakeBuiltInShadersOnly) {
  struct Case {
    const char* text;
    const char* err;
  } cases[] = {
      {"pfx 1\npass a\nshader file.glsl\n", "line 3: built-in presets take built-in shaders only: 'file.glsl'"},
      {"pfx 1\npass a\nshader builtin:sepia\n", "line 3: unknown built-in shader 'sepia'"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.text, nullptr);
    EXPECT_EQ(p.ok, 0);
    EXPECT_EQ(p.err, c.err);
  }
  for (const char* name : {"fxaa", "bloom_bright", "blur", "bloom_composite"}) EXPECT_NE(pfx_builtin_shader(name), nullptr);
  EXPECT_EQ(pfx_builtin_shader("sepia"), nullptr);
  PfxChain c{};
  char err[128] = "";
  EXPECT_EQ(pfx_chain_builtin("sepia", &c, err, sizeof err), 0);
  EXPECT_STREQ(err, "unknown preset 'sepia'");
}

TEST(PfxParse, ThePresetsHoldTheirPasses) {
  PfxChain c{};
  char err[128] = "";
  for (int hq = 0; hq < 2; ++hq) {
    ASSERT_EQ(pfx_chain_builtin(hq ? "fxaa_hq" : "fxaa", &c, err, sizeof err), 1) << err;
    ASSERT_EQ(c.npasses, 1);
    EXPECT_STREQ(c.passes[0].name, "fxaa");
    EXPECT_STREQ(c.passes[0].shader, pfx_builtin_shader("fxaa"));
    ASSERT_EQ(c.passes[0].ninputs, 1);
    EXPECT_STREQ(c.passes[0].inputs[0].sampler, "u_tex");
    EXPECT_EQ(c.passes[0].inputs[0].source, kPfxSrcSource);
    ASSERT_EQ(c.passes[0].nuniforms, 1);
    EXPECT_STREQ(c.passes[0].uniforms[0].name, "u_quality");
    EXPECT_FLOAT_EQ(c.passes[0].uniforms[0].v[0], float(hq));
    pfx_chain_free(&c);
  }
  ASSERT_EQ(pfx_chain_builtin("bloom", &c, err, sizeof err), 1) << err;
  ASSERT_EQ(c.npasses, 8);
  EXPECT_EQ(c.uses_mask, 1);
  const char* names[8] = {"bright", "h1", "v1", "h2", "v2", "h3", "v3", "composite"};
  const float dirs[6][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
  for (int i = 0; i < 8; ++i) {
    const PfxPass& p = c.passes[i];
    EXPECT_STREQ(p.name, names[i]);
    if (i < 7) {
      EXPECT_FLOAT_EQ(p.scale, 0.25f) << i;
      EXPECT_EQ(p.format, 1) << i;
      EXPECT_EQ(p.reuse, 1) << i;
      EXPECT_EQ(p.screen, 0) << i;
    }
    if (i >= 1 && i <= 6) {
      EXPECT_STREQ(p.shader, pfx_builtin_shader("blur"));
      ASSERT_EQ(p.ninputs, 1);
      EXPECT_EQ(p.inputs[0].source, i - 1) << "previous";
      ASSERT_EQ(p.nuniforms, 1);
      EXPECT_STREQ(p.uniforms[0].name, "u_dir");
      EXPECT_EQ(p.uniforms[0].count, 2);
      EXPECT_FLOAT_EQ(p.uniforms[0].v[0], dirs[i - 1][0]);
      EXPECT_FLOAT_EQ(p.uniforms[0].v[1], dirs[i - 1][1]);
    }
  }
  EXPECT_EQ(c.passes[0].inputs[0].source, kPfxSrcSourceDown);
  EXPECT_EQ(c.passes[0].inputs[1].source, kPfxSrcMask);
  EXPECT_FLOAT_EQ(c.passes[0].uniforms[0].v[0], 0.55f);
  const PfxPass& comp = c.passes[7];
  EXPECT_STREQ(comp.shader, pfx_builtin_shader("bloom_composite"));
  EXPECT_EQ(comp.screen, 1);
  EXPECT_FLOAT_EQ(comp.scale, 1.0f);
  EXPECT_EQ(comp.reuse, 0);
  EXPECT_EQ(comp.inputs[0].source, 6);
  EXPECT_EQ(comp.inputs[1].source, kPfxSrcMask);
  EXPECT_STREQ(comp.uniforms[0].name, "u_strength");
  pfx_chain_free(&c);
}

// Chain files in a temporary folder, loaded as the user chain.
class PfxFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_POST_SHADER");
    glr::pfx_reset_for_test();
    dir_ = fs::temp_directory_path() / ("pfx_files_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override {
    glr::pfx_reset_for_test();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string status() {
    char buf[4096];
    EXPECT_GT(gl_renderer_post_shader_debug(buf, sizeof buf), 0);
    const std::string json = buf;
    const size_t at = json.find("\"status\":\"");
    const size_t end = json.find("\",\"uniforms\"");
    return at == std::string::npos || end == std::string::npos ? json : json.substr(at + 10, end - at - 10);
  }
  fs::path dir_;
  kelvantor::test::SavedEnv env_{"PSX_POST_SHADER"};
};

TEST_F(PfxFiles, ShadersLoadBesideTheChainAndNeverFromOutsideIt) {
  const std::string shader = "void main() { o = texture(u_tex, v_uv); }\n";
  write(dir_ / "a.glsl", shader);
  write(dir_ / "sub" / "b.glsl", shader);
  write(dir_ / "big.glsl", std::string(1048577, ' '));
  write(dir_ / "edge.glsl", std::string(1048576, ' '));
  const std::string d = dir_.string();
  struct Case {
    std::string shader_line, status;
  } cases[] = {
      {"a.glsl", "parsed: 1 passes"},
      {"sub/b.glsl", "parsed: 1 passes"},
      {"./a.glsl", "parsed: 1 passes"},
      {"edge.glsl", "parsed: 1 passes"},
      {"builtin:fxaa", "parsed: 1 passes"},
      {"big.glsl", "not loaded: line 3: '" + d + "/big.glsl' too large"},
      {"missing.glsl", "not loaded: line 3: cannot open '" + d + "/missing.glsl'"},
      {"../a.glsl", "not loaded: line 3: shader path outside the chain's folder: '../a.glsl'"},
      {"sub/../../a.glsl", "not loaded: line 3: shader path outside the chain's folder: 'sub/../../a.glsl'"},
      {"sub/..", "not loaded: line 3: shader path outside the chain's folder: 'sub/..'"},
      {d + "/a.glsl", "not loaded: line 3: shader path outside the chain's folder: '" + d + "/a.glsl'"},
  };
  for (const auto& c : cases) {
    write(dir_ / "chain.pfx", "pfx 1\npass one\nshader " + c.shader_line + "\ninput u_tex source\n");
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader((dir_ / "chain.pfx").c_str());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status(), c.status) << c.shader_line;
    const bool ok = c.status.rfind("parsed", 0) == 0;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), ok ? 1 : 0) << c.shader_line;
    if (ok)
      EXPECT_EQ(log, "kelvantor: post shader '" + d + "/chain.pfx' (1 passes)\n");
    else
      EXPECT_EQ(log, "kelvantor: post effect '" + d + "/chain.pfx' not loaded: " + c.status.substr(12) + "\n");
  }
  // The chain's own path is used as given, and a missing one fails to open.
  gl_renderer_set_post_shader((dir_ / "nope.pfx").c_str());
  EXPECT_EQ(status(), "not loaded: cannot open '" + d + "/nope.pfx'");
  // A chain path without a folder reads its shaders as given (here: none).
  gl_renderer_set_post_shader("");
  EXPECT_EQ(status(), "");
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
}

TEST_F(PfxFiles, TheDebugJsonEscapesQuotesAndControlBytes) {
  const fs::path odd = dir_ / "we\"ird\\dir";
  fs::create_directories(odd);
  const std::string path = (odd / "ch\x01" "ain.pfx").string();
  gl_renderer_set_post_shader(path.c_str());
  psx_host_set_post_uniform("u_a", 1.5f, -2.0f, 0.1f, 1e10f);
  char buf[2048];
  const int n = gl_renderer_post_shader_debug(buf, sizeof buf);
  const std::string esc = (dir_.string() + "/we\\\"ird\\\\dir/ch\\u0001ain.pfx");
  const std::string want = "\"path\":\"" + esc + "\",\"status\":\"not loaded: cannot open '" + esc +
                           "'\",\"uniforms\":{\"u_a\":[1.5,-2,0.100000001,1e+10]}";
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(n, int(want.size()));
  // Too small a buffer: nothing at all.
  char small[16];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(gl_renderer_post_shader_debug(small, sizeof small), 0);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(gl_renderer_post_shader_debug(buf, int(want.size())), 0) << "no room for the terminator";
  EXPECT_EQ(gl_renderer_post_shader_debug(buf, int(want.size()) + 1), int(want.size()));
  EXPECT_EQ(gl_renderer_post_shader_debug(nullptr, 100), 0);
  EXPECT_EQ(gl_renderer_post_shader_debug(buf, 0), 0);
}

TEST_F(PfxFiles, TheEnvironmentPathWinsForGood) {
  write(dir_ / "env.pfx", "pfx 1\npass one\nshader builtin:fxaa\ninput u_tex source\n");
  setenv("PSX_POST_SHADER", (dir_ / "env.pfx").c_str(), 1);
  gl_renderer_set_post_shader(nullptr);
  EXPECT_EQ(status(), "parsed: 1 passes");
  gl_renderer_set_post_shader((dir_ / "other.pfx").c_str());
  char buf[1024];
  gl_renderer_post_shader_debug(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("env.pfx"), std::string::npos) << buf;
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
}

TEST_F(PfxFiles, LiveOverridesIgnoreBadNamesAndValuesAndKeepSixteen) {
  const float nan = std::nanf("");
  psx_host_set_post_uniform(nullptr, 1, 1, 1, 1);
  psx_host_set_post_uniform("", 1, 1, 1, 1);
  psx_host_set_post_uniform(std::string(32, 'u').c_str(), 1, 1, 1, 1);
  psx_host_set_post_uniform("u_nan", 1, nan, 1, 1);
  psx_host_set_post_uniform("u_inf", 1, 1, INFINITY, 1);
  float v[4];
  EXPECT_EQ(glr::pfx_live_lookup("u_nan", v), 0);
  EXPECT_EQ(glr::pfx_live_lookup("u_inf", v), 0);
  EXPECT_EQ(glr::pfx_live_lookup(std::string(32, 'u').c_str(), v), 0);
  const std::string longest(31, 'l');
  psx_host_set_post_uniform(longest.c_str(), 1, 2, 3, 4);
  EXPECT_EQ(glr::pfx_live_lookup(longest.c_str(), v), 1);
  for (int i = 1; i < 17; ++i) psx_host_set_post_uniform(("u" + std::to_string(i)).c_str(), float(i), 0, 0, 0);
  EXPECT_EQ(glr::pfx_live_lookup("u15", v), 1);
  EXPECT_EQ(glr::pfx_live_lookup("u16", v), 0) << "a 17th name is dropped";
  psx_host_set_post_uniform("u3", 9, 8, 7, 6);  // an existing name is updated in place
  ASSERT_EQ(glr::pfx_live_lookup("u3", v), 1);
  EXPECT_FLOAT_EQ(v[0], 9.0f);
  EXPECT_FLOAT_EQ(v[3], 6.0f);
  psx_host_set_post_uniform("u3", nan, 0, 0, 0);
  ASSERT_EQ(glr::pfx_live_lookup("u3", v), 1);
  EXPECT_FLOAT_EQ(v[0], 9.0f) << "a NaN leaves the override as it was";
}

}  // namespace
