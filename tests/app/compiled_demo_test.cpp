// The demo disc's program compiled end to end: the build compiles every
// function of the program (demo_end, which stops after three reports) with
// the code generator stand-in into a module of the title's module cache; the
// real program, run headless on the demo disc with that cache, enters the
// program's functions natively from its interpreter loop and ends with the
// same TTY lines and the same final RAM digest as the run that interprets
// everything (the same title with native execution off, and the plain disc
// without a title).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include "app_fixture.h"
#include "support/own_program.h"

namespace {

using kelvantor::apptest::run_kelvantor;
using kelvantor::apptest::RunResult;
using kelvantor::apptest::slurp;
using kelvantor::apptest::TempTree;
namespace fs = std::filesystem;

using kelvantor::apptest::kBuild;
const fs::path kCompiled = kBuild / "demo/compiled";

// The lines of `text` that begin with `prefix`.
std::vector<std::string> lines_with(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// The number after `key` on the line that holds it (-1 when absent).
long long number_after(const std::string &text, const std::string &key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

// The numbers of the run-end "compiled share" line.
struct Share {
  bool printed = false;
  bool after_compiled_code = false;  // the line right after "compiled code: ..."
  double percent = -1;
  unsigned long long total = 0, compiled = 0, interpreted = 0;
};

Share share_of(const std::string &out) {
  Share s;
  const std::string key = "kelvantor runtime: compiled share: ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return s;
  s.printed = std::sscanf(out.c_str() + at + key.size(), "%lf %% of %llu program instructions (%llu compiled, %llu",
                          &s.percent, &s.total, &s.compiled, &s.interpreted) == 4;
  const size_t prev = at < 2 ? std::string::npos : out.rfind('\n', at - 2);
  const size_t line = prev == std::string::npos ? 0 : prev + 1;
  s.after_compiled_code =
      at > 0 && out.compare(line, 34, "kelvantor runtime: compiled code: ") == 0 && out.find('\n', line) == at - 1;
  return s;
}

// A run's TTY lines, final RAM digest line and compiled-code counts.
struct DemoRun {
  RunResult r;
  std::vector<std::string> tty;
  std::string ram_digest;
  long long native_entries = -1;
  long long modules = -1;
  long long report_native = -1;  // native dispatches in the last-run report
  Share share;
};

class CompiledDemo : public TempTree {
 protected:
  // The program installed in the temporary folder with the compiled title
  // and a copy of its module cache (the loader may sweep what it refuses).
  void SetUp() override {
    TempTree::SetUp();
    fs::create_directory_symlink(kBuild / "bios", root() / "bios");
    kelvantor::test::own_program_in(root());
    fs::copy(kCompiled / "cache", root() / "cache", fs::copy_options::recursive);
  }

  DemoRun run(bool with_title, const std::map<std::string, std::string> &extra_env = {}) {
    if (with_title) fs::copy_file(kCompiled / "game.toml", root() / "game.toml", fs::copy_options::overwrite_existing);
    else fs::remove(root() / "game.toml");
    std::map<std::string, std::string> env = {{"PSX_EXIT_AFTER_MS", "\x01"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}};
    for (const auto &[k, v] : extra_env) env[k] = v;
    DemoRun d;
    d.r = run_kelvantor(exe(),
                        {"--headless", "--bios", (kBuild / "bios/openbios.bin").string(), "--disc",
                         (kBuild / "demo/demo_end.cue").string(), "--memcard-dir", (root() / "cards").string()},
                        root(), env);
    d.tty = lines_with(d.r.err, "tty: ");
    const std::vector<std::string> digest = lines_with(d.r.out, "kelvantor runtime: final RAM digest ");
    if (digest.size() == 1) d.ram_digest = digest[0];
    d.native_entries = number_after(d.r.out, "kelvantor runtime: compiled code: ");
    d.modules = number_after(d.r.out, " native dispatches, ");
    d.share = share_of(d.r.out);
    const nlohmann::json report = nlohmann::json::parse(slurp(root() / "psx_last_run_report.json"), nullptr, false);
    if (report.is_object() && report.contains("overlay_loader"))
      d.report_native = report["overlay_loader"].value("disp_native", -1LL);
    return d;
  }
};

TEST(CompiledDemoBuild, TheBuildCompiledEveryFunctionOfTheProgramIntoTheTitlesCache) {
  const std::string report = slurp(kCompiled / "modules.txt");
  const std::vector<std::string> funcs = lines_with(report, "FUNC ");
  const std::vector<std::string> modules = lines_with(report, "MODULE ");
  ASSERT_EQ(modules.size(), 1u) << report;
  EXPECT_GE(funcs.size(), 3u) << report;
  for (const std::string &f : funcs) EXPECT_NE(f.find(" ok "), std::string::npos) << f;
  // The module sits where the loader looks for this title's modules.
  const fs::path so = modules[0].substr(7);
  EXPECT_TRUE(fs::is_regular_file(so)) << so;
  EXPECT_EQ(fs::relative(so, kCompiled / "cache").begin()->string(), "SLUS-90002") << so;
  EXPECT_TRUE(fs::is_regular_file(fs::path(so).replace_extension(".ranges")));
}

TEST_F(CompiledDemo, RunsNativelyWithTheSameTtyAndFinalRamAsTheInterpretedRun) {
  const DemoRun compiled = run(true);
  ASSERT_EQ(compiled.r.status, 0) << compiled.r.out << compiled.r.err;
  const DemoRun interpreted = run(true, {{"PSX_OVERLAY_NATIVE_OFF", "1"}});
  ASSERT_EQ(interpreted.r.status, 0) << interpreted.r.out << interpreted.r.err;
  const DemoRun plain = run(false);
  ASSERT_EQ(plain.r.status, 0) << plain.r.out << plain.r.err;

  // The compiled run loaded the module and entered the program's functions
  // natively (main once, then every call main makes of a compiled function);
  // the other two ran nothing natively.
  EXPECT_GE(compiled.modules, 1) << compiled.r.out;
  EXPECT_GT(compiled.native_entries, 180) << compiled.r.out;
  EXPECT_GE(compiled.report_native, compiled.native_entries);
  EXPECT_EQ(interpreted.report_native, 0);
  EXPECT_EQ(interpreted.native_entries, 0) << interpreted.r.out;
  EXPECT_EQ(plain.native_entries, 0) << plain.r.out;
  EXPECT_EQ(plain.modules, 0) << plain.r.out;

  // The same TTY, line for line, and the same RAM at the end.
  const std::vector<std::string> expected = {"tty: Hello from the Kelvantor demo disc", "tty: vblanks 180",
                                             "tty: demo finished"};
  for (const std::string &line : expected)
    EXPECT_NE(std::find(interpreted.tty.begin(), interpreted.tty.end(), line), interpreted.tty.end()) << line;
  EXPECT_EQ(compiled.tty, interpreted.tty);
  EXPECT_EQ(plain.tty, interpreted.tty);
  ASSERT_EQ(interpreted.ram_digest.size(), std::string("kelvantor runtime: final RAM digest ").size() + 64)
      << interpreted.r.out;
  EXPECT_EQ(compiled.ram_digest, interpreted.ram_digest);
  EXPECT_EQ(plain.ram_digest, interpreted.ram_digest);
}

TEST_F(CompiledDemo, ReportsTheShareOfTheProgramsInstructionsThatRanCompiled) {
  const DemoRun compiled = run(true);
  ASSERT_EQ(compiled.r.status, 0) << compiled.r.out << compiled.r.err;
  const DemoRun interpreted = run(true, {{"PSX_OVERLAY_NATIVE_OFF", "1"}});
  ASSERT_EQ(interpreted.r.status, 0) << interpreted.r.out << interpreted.r.err;

  for (const DemoRun *d : {&compiled, &interpreted}) {
    ASSERT_TRUE(d->share.printed) << d->r.out;
    EXPECT_TRUE(d->share.after_compiled_code) << d->r.out;
    EXPECT_EQ(d->share.compiled + d->share.interpreted, d->share.total) << d->r.out;
    const double expected = 100.0 * static_cast<double>(d->share.compiled) / static_cast<double>(d->share.total);
    EXPECT_NEAR(d->share.percent, expected, 0.006) << d->r.out;
  }
  EXPECT_GT(compiled.share.compiled, 0u) << compiled.r.out;
  EXPECT_EQ(interpreted.share.compiled, 0u) << interpreted.r.out;
  // The same program run the same way: compiled code counts the
  // instructions the interpreter would have run.
  EXPECT_EQ(compiled.share.total, interpreted.share.total) << compiled.r.out << interpreted.r.out;
  EXPECT_EQ(compiled.ram_digest, interpreted.ram_digest);
}

TEST_F(CompiledDemo, SeedCaptureWritesTheIndirectTargetsInTheProgramsText) {
  const fs::path seeds = root() / "seeds.txt";
  const DemoRun d = run(true, {{"PSX_OVERLAY_NATIVE_OFF", "1"}, {"PSX_SEED_CAPTURE", seeds.string()}});
  ASSERT_EQ(d.r.status, 0) << d.r.out << d.r.err;
  unsigned lo = 0, hi = 0;
  const size_t at = d.r.out.find("text image guard armed (");
  ASSERT_NE(at, std::string::npos) << d.r.out;
  ASSERT_EQ(std::sscanf(d.r.out.c_str() + at, "text image guard armed (0x%x..0x%x", &lo, &hi), 2);

  std::istringstream in(slurp(seeds));
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << "no capture file written";
  EXPECT_EQ(line.rfind("# ", 0), 0u) << line;
  unsigned last = 0;
  bool entered = false;
  while (std::getline(in, line)) {
    unsigned v = 0;
    ASSERT_EQ(line.size(), 10u) << line;
    ASSERT_EQ(std::sscanf(line.c_str(), "0x%8X", &v), 1) << line;
    EXPECT_TRUE(v >= lo && v < hi && (v & 3) == 0) << line;
    EXPECT_GT(v, last) << "not in address order: " << line;
    last = v;
    entered |= v == lo;
  }
  // The BIOS starts the program (entered at its first word) with a jump
  // through a register.
  EXPECT_TRUE(entered) << "the program's entry 0x" << std::hex << lo << " is not listed";
  // Without the variable nothing is written.
  fs::remove(seeds);
  ASSERT_EQ(run(true, {{"PSX_OVERLAY_NATIVE_OFF", "1"}}).r.status, 0);
  EXPECT_FALSE(fs::exists(seeds));
}

}  // namespace
