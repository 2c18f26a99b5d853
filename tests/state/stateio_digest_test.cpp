// State identity digests: the configuration digest over the environment's
// behaviour-changing PSX_ variables, its content binding, the legacy forms
// and their acceptance, and the file and executable digests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/hash.h"
#include "state/state_machine_support.h"
#include "state/stateio_digest.h"
#include "support/saved_env.h"

extern char **environ;

namespace {

namespace st = kelvantor::test::state;

// Clears every PSX_ variable for the test and puts the environment back.
struct CleanEnv {
  std::vector<std::pair<std::string, std::string>> saved;
  CleanEnv() {

    std::vector<std::string> names;
    for (char **e = environ; e && *e; ++e) {
      const std::string entry = *e;
      if (entry.compare(0, 4, "PSX_") == 0) {
        const size_t eq = entry.find('=');
        saved.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        names.push_back(entry.substr(0, eq));
      }
    }
    for (const std::string &n : names) ::unsetenv(n.c_str());
    KelvantorV4::stateio_digest_test::reset_caches();
  }
  ~CleanEnv() {

    std::vector<std::string> names;
    for (char **e = environ; e && *e; ++e) {
      const std::string entry = *e;
      if (entry.compare(0, 4, "PSX_") == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string &n : names) ::unsetenv(n.c_str());
    for (const auto &[n, v] : saved) ::setenv(n.c_str(), v.c_str(), 1);
    KelvantorV4::stateio_digest_test::reset_caches();
  }
};

std::string digest() {
  char out[65];
  EXPECT_TRUE(source_stateio_config_digest_hex(out));
  return out;
}

std::string sha_hex(const std::string &text) {
  uint8_t d[32];
  psx_sha256_compute(text.data(), text.size(), d);
  static const char *hex = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

TEST(StateioDigest, TheConfigurationDigestIsOrderFreeAndSkipsTheRunsOwnVariables) {
  CleanEnv env;
  EXPECT_EQ(digest(), sha_hex("")) << "no variables: the digest of empty input";
  ::setenv("PSX_B", "2", 1);
  ::setenv("PSX_A", "1", 1);
  EXPECT_EQ(digest(), sha_hex("PSX_A=1\nPSX_B=2\n"));
  ::unsetenv("PSX_A");
  ::unsetenv("PSX_B");
  ::setenv("PSX_A", "1", 1);
  ::setenv("PSX_B", "2", 1);
  EXPECT_EQ(digest(), sha_hex("PSX_A=1\nPSX_B=2\n")) << "environment order does not matter";
  const std::string base = digest();
  for (const char *ignored : {"PSX_LOAD_SLOT", "PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_ROUTE_FILE"}) {
    ::setenv(ignored, "x", 1);
    EXPECT_EQ(digest(), base) << ignored;
    ::unsetenv(ignored);
  }
  ::setenv("PSX_", "short", 1);
  EXPECT_NE(digest(), base) << "a bare PSX_ is a name of four characters and counts";
  ::unsetenv("PSX_");
  ::setenv("PSX_ANYTHING", "1", 1);
  EXPECT_NE(digest(), base);
  ::setenv("KELVANTOR_X", "1", 1);
  ::unsetenv("PSX_ANYTHING");
  EXPECT_EQ(digest(), base) << "only PSX_ variables count";
  ::unsetenv("KELVANTOR_X");
}

TEST(StateioDigest, ReplayFilesAreBoundByContentExceptInTheLegacyForm) {
  CleanEnv env;
  st::TempDir dir;
  const std::string file = dir.path + "/r.psxrpl";
  std::ofstream(file) << "one";
  ::setenv("PSX_REPLAY_FILE", file.c_str(), 1);
  char binding[128];
  ASSERT_TRUE(source_stateio_content_binding(file.c_str(), binding, sizeof binding));
  EXPECT_EQ(std::string(binding), "content:" + sha_hex("one") + ":3");
  EXPECT_EQ(digest(), sha_hex("PSX_REPLAY_FILE=content:" + sha_hex("one") + ":3\n"));
  char legacy[65];
  ASSERT_TRUE(source_stateio_config_digest_legacy_hex(legacy));
  EXPECT_EQ(std::string(legacy), sha_hex("PSX_REPLAY_FILE=" + file + "\n"));
  const std::string before = digest();
  // New bytes of the same length: the current form changes, the legacy one
  // does not bind content and stays.
  std::ofstream(file) << "ONE";
  const std::string other_file = dir.path + "/b.psxrpl";
  std::ofstream(other_file) << "two!";
  ASSERT_TRUE(source_stateio_content_binding(other_file.c_str(), binding, sizeof binding));  // the cache moves on
  EXPECT_NE(digest(), before);
  char legacy_after[65];
  ASSERT_TRUE(source_stateio_config_digest_legacy_hex(legacy_after));
  EXPECT_STREQ(legacy_after, legacy);
  EXPECT_FALSE(source_stateio_content_binding("", binding, sizeof binding));
  EXPECT_FALSE(source_stateio_content_binding(file.c_str(), binding, 20)) << "too small for the text";
  EXPECT_FALSE(source_stateio_content_binding(std::string(1024, 'a').c_str(), binding, sizeof binding));
}

TEST(StateioDigest, TheLegacyClockAndSpuKeyoffFormsAreCheckedAndAccepted) {
  CleanEnv env;
  st::TempDir dir;
  const std::string tape = dir.path + "/tape.bin";
  std::ofstream(tape) << "tape";
  ::setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape.c_str(), 1);
  ::setenv("PSX_TAS_RESUME_LEGACY_CLOCK_PATH", "/old/tape.bin", 1);
  char out[65];
  ::setenv("PSX_TAS_RESUME_LEGACY_CLOCK_SHA256", sha_hex("tape").c_str(), 1);
  ASSERT_TRUE(source_stateio_config_digest_legacy_hex(out));
  EXPECT_EQ(std::string(out), sha_hex("PSX_CD_SOURCE_CLOCK_TAPE=/old/tape.bin\n"));
  int kind = -1;
  EXPECT_TRUE(source_stateio_config_digest_accepts(out, &kind));
  EXPECT_EQ(kind, 1);
  EXPECT_TRUE(source_stateio_config_digest_accepts(digest().c_str(), &kind));
  EXPECT_EQ(kind, 0);
  std::string upper = sha_hex("tape");
  for (char &c : upper) c = char(std::toupper(uint8_t(c)));
  ::setenv("PSX_TAS_RESUME_LEGACY_CLOCK_SHA256", upper.c_str(), 1);
  EXPECT_FALSE(source_stateio_config_digest_legacy_hex(out)) << "upper-case hex never matches";
  EXPECT_STREQ(out, "");
  ::setenv("PSX_TAS_RESUME_LEGACY_CLOCK_SHA256", sha_hex("tape").c_str(), 1);
  ::setenv("PSX_TAS_RESUME_LEGACY_CLOCK_PATH", "/old\n/tape", 1);
  EXPECT_FALSE(source_stateio_config_digest_legacy_hex(out));
  ::unsetenv("PSX_TAS_RESUME_LEGACY_CLOCK_PATH");

  // The key-off form needs all four switches and drops the model entry.
  ::setenv("PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9", 1);
  EXPECT_FALSE(source_stateio_config_digest_spu_keyoff_legacy_hex(out, false));
  ::setenv("PSX_TAS_RESUME_SPU_KEYOFF_FROM", "unversioned", 1);
  ::setenv("PSX_TAS_RESUME_COMPATIBLE_BUILD", "1", 1);
  ::setenv("PSX_TAS_RESUME_STATE", "s.bxsp", 1);
  ASSERT_TRUE(source_stateio_config_digest_spu_keyoff_legacy_hex(out, false));
  char bound[128];
  ASSERT_TRUE(source_stateio_content_binding(tape.c_str(), bound, sizeof bound));
  EXPECT_EQ(std::string(out), sha_hex(std::string("PSX_CD_SOURCE_CLOCK_TAPE=") + bound + "\n"));
  const std::string keyoff = out;
  EXPECT_TRUE(source_stateio_config_digest_accepts(keyoff.c_str(), &kind));
  EXPECT_EQ(kind, 2);
  ::setenv("PSX_TAS_RESUME_COMPATIBLE_BUILD", "1 ", 1);
  EXPECT_FALSE(source_stateio_config_digest_spu_keyoff_legacy_hex(out, false));
  EXPECT_FALSE(source_stateio_config_digest_accepts(keyoff.c_str(), &kind));
}

TEST(StateioDigest, FileAndExecutableDigests) {
  CleanEnv env;
  st::TempDir dir;
  const std::string file = dir.path + "/f";
  std::ofstream(file) << std::string(70000, 'x');
  char out[65];
  ASSERT_TRUE(source_stateio_file_sha256(file.c_str(), out));
  EXPECT_EQ(std::string(out), sha_hex(std::string(70000, 'x')));
  EXPECT_FALSE(source_stateio_file_sha256("", out));
  EXPECT_FALSE(source_stateio_file_sha256((dir.path + "/none").c_str(), out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(source_stateio_route_sha256(out)) << "no route file named";
  ::setenv("PSX_INPUT_ROUTE_FILE", file.c_str(), 1);
  ASSERT_TRUE(source_stateio_route_sha256(out));
  EXPECT_EQ(std::string(out), sha_hex(std::string(70000, 'x')));
  ::setenv("PSX_INPUT_ROUTE_FILE", "/nonexistent", 1);
  ASSERT_TRUE(source_stateio_route_sha256(out)) << "computed once per process";
  ASSERT_TRUE(source_stateio_exe_sha256(out));
  char again[65];
  ASSERT_TRUE(source_stateio_file_sha256("/proc/self/exe", again));
  EXPECT_STREQ(out, again);
}

}  // namespace
