// The real program in a temporary installation (the program linked beside a
// mods folder of the test's own), headless, on the mod_probe disc: a
// package patches the guest's .data constant behind a guard and switches on
// the plugin "test.probe", which the test preloads into the program.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "plan_fixture.h"
#include "support/child_process.h"
#include "support/guest_symbols.h"
#include "support/own_program.h"

namespace fs = std::filesystem;
using kelvantor::modtest::kBuild;
using kelvantor::modtest::kLimit;
using kelvantor::modtest::slurp;
using kelvantor::modtest::spit;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

namespace {


char hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// The four bytes of a word as manifest hex, lowest address first.
std::string le_hex(uint32_t word) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const unsigned b = (word >> (8 * i)) & 0xFF;
    out += hex_digit(b >> 4);
    out += hex_digit(b);
  }
  return out;
}

class ModPlanSession : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_plan_session_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cards");
    fs::create_directories(dir_ / "bios");
    fs::create_symlink(kBuild / "bios" / "openbios.bin", dir_ / "bios" / "openbios.bin");
    kelvantor::test::own_program_in(dir_);
    const auto symbols = kelvantor::test::guest_elf_symbols((kBuild / "guest" / "mod_probe.elf").string());
    ASSERT_TRUE(symbols.count("probe_value") && symbols.count("_start"));
    probe_ = symbols.at("probe_value");
    entry_ = symbols.at("_start");
    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%08X", entry_);
    spit(dir_ / "game.toml", std::string("[game]\nname = \"Probe\"\nexe = \"PROBE.EXE\"\nload_address = \"0x80010000\"\n") +
                                 "entry_pc = \"" + entry + "\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
                                 "[recompiler]\nseeds = \"seeds.txt\"\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The package: the guard `expected` at the constant, the new value, and
  // the plugin.
  void package(uint32_t expected) {
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", probe_);
    spit(dir_ / "mods" / "installed" / "kv.probe" / "1.0.0" / "manifest.toml",
         "format_version = 11\nid = \"kv.probe\"\nversion = \"1.0.0\"\nname = \"Probe\"\n[[target]]\ngame_id = \"*\"\n"
         "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
         "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " +
             std::string(address) + "\nexpected = \"" + le_hex(expected) + "\"\nreplace = \"" + le_hex(0xAABBCCDDu) +
             "\"\n[[plugin]]\nfeature = \"main\"\nid = \"test.probe\"\n");
  }
  ChildOptions options(bool preload) const {
    ChildOptions o;
    o.cwd = dir_;
    o.stdout_path = dir_ / "stdout.txt";
    o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TARVIC_", "DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD"};
    o.set_env = {{"PSX_HLE_SCHEDULER", "1"}, {"SDL_VIDEO_DRIVER", "dummy"}, {"SDL_AUDIO_DRIVER", "dummy"}};
    if (preload) o.set_env["LD_PRELOAD"] = KELVANTOR_PROBE_PLUGIN;
    return o;
  }
  std::vector<std::string> args() const {
    return {(dir_ / "kelvantor").string(), "--headless",  "--bios", (dir_ / "bios" / "openbios.bin").string(),
            "--disc", kelvantor::test::test_disc_image("mod_probe"), "--memcard-dir", (dir_ / "cards").string(),
            "--game", (dir_ / "game.toml").string()};
  }
  // A match started from the command line: no peer, so a gate after the
  // mods step refuses it.
  std::vector<std::string> netplay_args() const {
    std::vector<std::string> argv = args();
    // The listen port is held by this test, so the start is refused by the
    // start gate that follows the mods step instead of waiting for a peer.
    for (const std::string &a : {std::string("--netplay"), std::string("--net-bind"), held_udp_bind()})
      argv.push_back(a);
    return argv;
  }
  ChildOptions netplay_options(bool preload) const {
    ChildOptions o = options(preload);
    o.set_env["PSX_EXIT_AFTER_MS"] = "300";
    return o;
  }
  // A loopback UDP port a socket of this process holds for its whole life.
  static std::string held_udp_bind() {
    static const std::string bind = [] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return std::string("127.0.0.1:0");
      return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }();
    return bind;
  }
  static size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  fs::path dir_;
  uint32_t probe_ = 0, entry_ = 0;
};

}  // namespace

TEST_F(ModPlanSession, ThePlanPatchesTheGameAndRunsItsPlugin) {
  package(0x11223344u);
  ChildProcess child(args(), options(true));
  ASSERT_TRUE(child.wait_for_line("tty: probe f=90 v=", kLimit)) << child.err();
  child.stop(SIGTERM, std::chrono::seconds(30));
  const std::string err = child.err();
  EXPECT_NE(err.find("probe: registered 1, 48 names\n"), std::string::npos) << "registered before main";
  EXPECT_LT(err.find("probe: registered 1"), err.find("kelvantor: main() entered"));
  EXPECT_NE(err.find("tty: probe f=30 v=aabbccdd"), std::string::npos) << err;
  EXPECT_NE(err.find("tty: probe f=90 v=aabbccdd"), std::string::npos);
  EXPECT_EQ(count(err, "probe: activation\n"), 1u);
  EXPECT_NE(err.find("probe: late registration 0\n"), std::string::npos) << "a registration after main is refused";
  // One frame call per host frame: numbered 1, 2, 3... without gaps.
  const size_t frames = count(err, "probe: frame ");
  EXPECT_GT(frames, 90u);
  size_t at = 0;
  for (size_t n = 1; n <= frames; ++n) {
    at = err.find("probe: frame " + std::to_string(n) + " game", at);
    ASSERT_NE(at, std::string::npos) << "frame call " << n << " missing or out of order";
  }
  const std::string out = slurp(dir_ / "stdout.txt");
  EXPECT_TRUE(std::regex_search(out, std::regex("kelvantor: applied mod plan [0-9a-f]{64}\n"))) << out;
}

TEST_F(ModPlanSession, OneWrongGuardByteBootsTheGameUnmodified) {
  package(0x11223345u);
  ChildProcess child(args(), options(true));
  ASSERT_TRUE(child.wait_for_line("tty: probe f=30 v=", kLimit)) << child.err();
  child.stop(SIGTERM, std::chrono::seconds(30));
  const std::string err = child.err();
  EXPECT_NE(err.find("tty: probe f=30 v=11223344"), std::string::npos) << err;
  char at[16];
  std::snprintf(at, sizeof at, "0x%08X", probe_);
  EXPECT_TRUE(std::regex_search(err, std::regex(std::string("kelvantor: mod plan [0-9a-f]{64} rejected at ") + at +
                                                " \\(expected-byte guard failed; booting unmodified\\)\n")))
      << err;
  EXPECT_EQ(slurp(dir_ / "stdout.txt").find("applied mod plan"), std::string::npos);
}

TEST_F(ModPlanSession, APlanPluginNoCodeRegisteredRefusesTheStart) {
  package(0x11223344u);
  ChildProcess child(args(), options(false));
  EXPECT_EQ(child.wait_exit(kLimit), 1);
  const std::string err = child.err();
  EXPECT_NE(err.find("kelvantor: cannot launch with selected mods: kv.probe/main: trusted plugin is unavailable: "
                     "test.probe\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kelvantor: start refused (mods)"), std::string::npos);
}

// The plugin "test.blob" replaces /DATA/BLOB.BIN of the FileRead disc with
// the 5,000 bytes of its resource: the guest reads the new file through the
// BIOS and the controller, and the runtime reads the same bytes back.
TEST_F(ModPlanSession, APluginReplacesADiscFileTheGuestReads) {
  std::string blob(5000, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = char(i * 7 + i / 300);
  const fs::path root = dir_ / "mods" / "installed" / "kv.blob" / "1.0.0";
  spit(root / "data" / "blob.bin", blob);
  spit(root / "manifest.toml",
       "format_version = 11\nid = \"kv.blob\"\nversion = \"1.0.0\"\nname = \"Blob\"\n[[target]]\ngame_id = \"*\"\n"
       "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
       "[[resource]]\nfeature = \"main\"\nid = \"blob\"\nlabel = \"Blob\"\nformat = \"file\"\n"
       "default = \"data/blob.bin\"\nsize = 5000\nsha256 = \"" + kelvantor::modtest::sha_of(blob) + "\"\n"
       "[[plugin]]\nfeature = \"main\"\nid = \"test.blob\"\n");
  const auto symbols = kelvantor::test::guest_elf_symbols((kBuild / "guest" / "bios_fileread.elf").string());
  ASSERT_TRUE(symbols.count("_start"));
  char entry[16];
  std::snprintf(entry, sizeof entry, "0x%08X", symbols.at("_start"));
  spit(dir_ / "game.toml", std::string("[game]\nname = \"FileRead\"\nexe = \"FREAD.EXE\"\nload_address = \"0x80010000\"\n") +
                               "entry_pc = \"" + entry + "\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
                               "[recompiler]\nseeds = \"seeds.txt\"\n");
  ChildOptions o = options(false);
  o.set_env["LD_PRELOAD"] = KELVANTOR_BLOB_PLUGIN;
  std::vector<std::string> a = args();
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == "--disc") a[i + 1] = kelvantor::test::test_disc_image("machine_fileread");
  ChildProcess child(a, o);
  ASSERT_TRUE(child.wait_for_line("tty: read 5000 bytes", kLimit)) << child.err();
  ASSERT_TRUE(child.wait_for_line("blob: read back", kLimit)) << child.err();
  child.stop(SIGTERM, std::chrono::seconds(30));
  const std::string err = child.err();
  EXPECT_NE(err.find("blob: registered 1\n"), std::string::npos) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex("blob: replaced 1, 5000 bytes at LBA [1-9][0-9]*\n"))) << err;
  EXPECT_NE(err.find("blob: read back 1, 5000 bytes, same\n"), std::string::npos) << err;
  EXPECT_LT(err.find("blob: replaced 1"), err.find("tty: read 5000 bytes")) << "replaced before the guest reads";
}

// A match started from the command line without content negotiation: the
// shared RAM write goes, the preloaded plugin's local-view feature stays for
// this player, the mods step passes and a later gate refuses the start.
TEST_F(ModPlanSession, ANetplayStartKeepsOwnViewFeaturesAndPassesTheModsStep) {
  char address[16];
  std::snprintf(address, sizeof address, "0x%08X", probe_);
  spit(dir_ / "mods" / "installed" / "kv.probe" / "1.0.0" / "manifest.toml",
       "format_version = 11\nid = \"kv.probe\"\nversion = \"1.0.0\"\nname = \"Probe\"\n[[target]]\ngame_id = \"*\"\n"
       "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
       "[[feature]]\nid = \"view\"\nname = \"View\"\ndefault_enabled = true\n"
       "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " +
           std::string(address) + "\nexpected = \"" + le_hex(0x11223344u) + "\"\nreplace = \"" + le_hex(0xAABBCCDDu) +
           "\"\n[[plugin]]\nfeature = \"view\"\nid = \"test.probe\"\nnetplay = \"local_view\"\n");
  ChildProcess child(netplay_args(), netplay_options(true));
  const int status = child.wait_exit(kLimit);
  const std::string out = slurp(dir_ / "stdout.txt");
  EXPECT_NE(out.find("kelvantor: netplay keeps kv.probe/view for this player's own view only\n"), std::string::npos)
      << out << child.err();
  EXPECT_EQ(out.find("kv.probe/main for this player"), std::string::npos) << out;
  EXPECT_EQ(child.err().find("kelvantor: cannot clear mods for netplay"), std::string::npos) << child.err();
  EXPECT_EQ(status, 1) << child.err();
  EXPECT_NE(child.err().find("kelvantor: start refused (netplay_start)"), std::string::npos) << child.err();
}

// The title's content negotiation picks the commit of a match started from
// the command line. With it the selected package is committed whole (its
// plugin must be there) and the start passes the mods step without the
// vanilla reset; without it the package, which has no own-view feature, is
// dropped by the vanilla reset. Either way the player's state.toml is not
// written and the start is refused only by a gate after the mods step.
TEST_F(ModPlanSession, ANetplayStartCommitsTheSelectedPackageAndPassesTheModsStep) {
  package(0x11223344u);
  const std::string game = slurp(dir_ / "game.toml");
  const struct Row {
    const char *name;
    bool negotiation, preload, passes;
    const char *line;  // expected on stdout when the step passes, on stderr when it refuses
  } rows[] = {
      {"direct commit", true, true, true, nullptr},
      {"direct commit needs the package's plugin", true, false, false,
       "kelvantor: cannot apply netplay mods: kv.probe/main: trusted plugin is unavailable: test.probe\n"},
      {"vanilla reset", false, true, true, "kelvantor: mods cleared for netplay (vanilla session)\n"},
      {"vanilla reset needs no plugin", false, false, true, "kelvantor: mods cleared for netplay (vanilla session)\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    fs::remove(dir_ / "mods" / "state.toml", ignored);
    spit(dir_ / "game.toml",
         game + "\n[netplay]\ncontent_negotiation = " + (row.negotiation ? "true" : "false") + "\n");
    ChildProcess child(netplay_args(), netplay_options(row.preload));
    const int status = child.wait_exit(kLimit);
    const std::string out = slurp(dir_ / "stdout.txt"), err = child.err();
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(out.find("own view only"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "mods" / "state.toml")) << "a match never writes the player's selection";
    if (row.passes) {
      EXPECT_NE(out.find("kelvantor: launch ready: "), std::string::npos) << out << err;
      EXPECT_NE(err.find("kelvantor: start refused (netplay_start)"), std::string::npos) << err;
      if (row.line) {
        EXPECT_NE(out.find(row.line), std::string::npos) << out;
      } else {
        EXPECT_EQ(out.find("mods cleared for netplay"), std::string::npos) << "the direct commit keeps the plan";
      }
    } else {
      EXPECT_NE(err.find(row.line), std::string::npos) << err;
      EXPECT_NE(err.find("kelvantor: start refused (mods)\n"), std::string::npos) << err;
      EXPECT_EQ(out.find("kelvantor: launch ready: "), std::string::npos) << out;
    }
  }
}
