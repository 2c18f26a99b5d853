// Regional disc profiles, with the real program in temporary installations:
// the catalogue's backends are files beside it (hard links made with ln where
// two must be one file), the discs are the test discs from the disc maker.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/regional.h"
#include "app_fixture.h"
#include "core/hash.h"
#include "support/child_process.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

std::string sha256_hex(const fs::path &file) {
  uint8_t d[32];
  EXPECT_EQ(psx_sha256_file(file.c_str(), d), 0);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 64);
}

// The data file of a test disc (the cue sheet's one track file).
fs::path data_file(const fs::path &cue) {
  for (const auto &e : fs::directory_iterator(cue.parent_path()))
    if (e.path().extension() == ".bin") return e.path();
  return {};
}

class Regional : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    KelvantorV4::regional::reset_for_tests();
    write("us/kelvantor-us", "backend\n");
    write("eu/kelvantor-eu", "backend\n");
    write("us/game.toml", game_toml("id = \"SLUS-12345\"\n"));
    write("eu/game.toml", game_toml("id = \"SLES-54321\"\n"));
  }
  void TearDown() override {
    KelvantorV4::regional::reset_for_tests();
    TempTree::TearDown();
  }
  static std::string profile(const fs::path &cue, const std::string &id, const std::string &backend,
                             std::string sha = "") {
    const fs::path bin = data_file(cue);
    if (sha.empty()) sha = sha256_hex(bin);
    return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + sha + "\"\nsize = " + std::to_string(fs::file_size(bin)) +
           "\nbackend = \"" + backend + "\"\n";
  }
  void catalogue(const std::string &profiles) { write("regional-launch.toml", profiles); }
  void both() {
    catalogue(profile(slus_disc(), "SLUS-12345", "us/kelvantor-us") +
              profile(sles_disc(), "SLES-54321", "eu/kelvantor-eu"));
  }
  RunResult run_as(const std::string &backend, const std::vector<std::string> &args) {
    return run_kelvantor((root() / backend).string(), args, root(), {{"PSX_IDLE_SKIP", "\x01"}});
  }
  bool remembered() const { return fs::exists(root() / "europe-selection.toml"); }
};

TEST_F(Regional, CatalogueErrors) {
  const struct {
    std::string text;
    const char *message;
  } rows[] = {
      {profile(sles_disc(), "SLES-54321", "eu/kelvantor-eu"), "Executable not declared in regional catalog"},
      {"profile = []\n", "Executable not declared in regional catalog"},
      {profile(slus_disc(), "SLUS-12345", "../outside"), "Profile backend escapes package"},
      {profile(slus_disc(), "SLUS-12345", "/usr/bin/env"), "Profile backend must be relative"},
      {profile(slus_disc(), "SLUS-12345", "us/kelvantor-us") + profile(sles_disc(), "SLUS-12345", "eu/kelvantor-eu"),
       "Duplicate regional profile"},
      {profile(slus_disc(), "SLUS-12345", "us/kelvantor-us", "abc"), "Invalid regional identity"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.message);
    catalogue(row.text);
    const RunResult r = run_as("us/kelvantor-us", {"--headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("regional launcher: ") + row.message + "\n"), std::string::npos) << r.err;
    EXPECT_FALSE(remembered());
  }
}

TEST_F(Regional, HardLinkedBackendsAreOneBackend) {
  fs::remove(root() / "eu/kelvantor-eu");
  {
    kelvantor::test::ChildProcess ln(
        {"/bin/ln", (root() / "us/kelvantor-us").string(), (root() / "eu/kelvantor-eu").string()}, {});
    ASSERT_TRUE(ln.started());
    ASSERT_EQ(ln.wait_exit(std::chrono::seconds(20)), 0);
  }
  both();
  const RunResult r = run_as("us/kelvantor-us", {"--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("regional launcher: Duplicate regional profile\n"), std::string::npos) << r.err;
}

TEST_F(Regional, ProbeAndSelection) {
  both();
  // Probe without a disc.
  RunResult r = run_as("us/kelvantor-us", {"--regional-probe"});
  EXPECT_EQ(r.status, 1);
  // Probe with a matching disc: one line, nothing remembered.
  r = run_as("us/kelvantor-us", {"--regional-probe", "--disc", sles_disc().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("regional")), "regional profile=SLES-54321 backend=kelvantor-eu\n");
  EXPECT_FALSE(remembered());
  // Select-only remembers.
  r = run_as("us/kelvantor-us", {"--regional-select-only", "--disc", sles_disc().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(remembered());
  EXPECT_NE(slurp(root() / "europe-selection.toml").find(sles_disc().string()), std::string::npos);
  for (const auto &e : fs::directory_iterator(root())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(Regional, AnotherBackendsDiscEndsTheStartAndThisBackendsDiscIsKept) {
  both();
  RunResult r = run_as("us/kelvantor-us", {"--headless", "--disc", sles_disc().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(remembered());
  EXPECT_EQ(r.out.find("kelvantor: loaded game config"), std::string::npos);
  // The exec probe of the right backend answers and ends.
  r = run_as("us/kelvantor-us", {"--regional-exec-probe", "--disc", slus_disc().string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("regional entered=SLUS-12345\n"), std::string::npos) << r.out;
  // The right backend starts with its own game.toml and remembers the disc.
  r = run_as("us/kelvantor-us", {"--headless", "--disc", slus_disc().string()});
  EXPECT_NE(r.out.find("kelvantor: loaded game config " + (root() / "us/game.toml").string()), std::string::npos)
      << r.out << r.err;
  EXPECT_TRUE(remembered());
  // A backend without its own game.toml cannot start.
  fs::remove(root() / "us/game.toml");
  r = run_as("us/kelvantor-us", {"--headless", "--disc", slus_disc().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Missing regional backend game.toml\n"), std::string::npos) << r.err;
}

TEST_F(Regional, UnmatchedDiscs) {
  // An upper-case digest never matches.
  std::string sha = sha256_hex(data_file(slus_disc()));
  for (char &c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  catalogue(profile(slus_disc(), "SLUS-12345", "us/kelvantor-us", sha));
  RunResult r = run_as("us/kelvantor-us", {"--headless", "--disc", slus_disc().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unsupported European disc or missing backend\n"), std::string::npos) << r.err;
  // A remembered disc that no longer matches: the message, then a normal start.
  both();
  write("europe-selection.toml", "profile = \"SLUS-12345\"\ndisc = \"" + (root() / "gone.cue").string() + "\"\n");
  r = run_as("us/kelvantor-us", {"--headless"});
  EXPECT_NE(r.err.find("Unsupported European disc or missing backend\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("kelvantor: loaded game config"), std::string::npos) << r.out;
  // An unreadable record is ignored with its message.
  write("europe-selection.toml", "disc = [\n");
  r = run_as("us/kelvantor-us", {"--headless"});
  EXPECT_NE(r.err.find("Ignoring unreadable European selection record\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("kelvantor: loaded game config"), std::string::npos) << r.out;
}

TEST_F(Regional, NotRegionalWithoutACatalogue) {
  const std::string argv0 = (root() / "us/kelvantor-us").string();
  KelvantorV4::regional::load(argv0.c_str());
  EXPECT_TRUE(KelvantorV4::regional::profiles.empty());
  EXPECT_EQ(KelvantorV4::regional::picked(slus_disc().string()), 0);
  // With the catalogue: this backend's disc is 0, the other's is pending.
  both();
  KelvantorV4::regional::load(argv0.c_str());
  ASSERT_EQ(KelvantorV4::regional::profiles.size(), 2u);
  EXPECT_EQ(KelvantorV4::regional::picked(slus_disc().string()), 0);
  EXPECT_EQ(KelvantorV4::regional::picked(sles_disc().string()), 1);
  ASSERT_NE(KelvantorV4::regional::pending, nullptr);
  EXPECT_EQ(KelvantorV4::regional::pending->id, "SLES-54321");
  EXPECT_EQ(KelvantorV4::regional::picked((root() / "missing.cue").string()), -1);
}

}  // namespace
}  // namespace kelvantor::apptest
