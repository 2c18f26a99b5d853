// Two machines that compare their content before they play (the title asks
// for content negotiation): each seat is its own installation, a program
// beside its own mods folder with the package "kv.np.look" and its own
// selection file. Machines whose mod plans resolve alike play, however the
// players got there, and a match never writes a player's selection; a plan
// that differs in one option's declared default, or another machine timing,
// ends the match on both machines as a content mismatch.
#include <array>
#include <filesystem>
#include <map>
#include <string>

#include "core/file_io.h"
#include "netplay/netplay_policy.h"
#include "tests/netplay/np_pair/np_pair_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace np = kelvantor::test::np_pair;
using np::Seat;
using np::SeatRun;

constexpr uint32_t kContentStop = 600;
constexpr const char *kDiffersLine =
    "kelvantor: LAN content differs between peers; choose matching mods, options and media before restarting.\n";

// The package: feature hud, on unless a selection says otherwise, with the
// integer option scale declared with `scale_default`.
std::string content_look_manifest(const std::string &scale_default) {
  return "format_version = 11\nid = \"kv.np.look\"\nversion = \"1.0.0\"\nname = \"Look\"\n[[target]]\n"
         "game_id = \"*\"\n[[feature]]\nid = \"hud\"\nname = \"Hud\"\ndefault_enabled = true\n"
         "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 1\nmax = 4\n"
         "default = " +
         scale_default + "\n";
}

// Selection files. Explicit: the package's version, hud switched on and
// scale stored at 2. Toggle only: no package selection at all (everything
// at its declared default), just a quick-menu toggle.
const std::string kExplicitState =
    "format_version = 2\n\n[[package]]\nid = \"kv.np.look\"\nversion = \"1.0.0\"\n\n[[feature]]\n"
    "package_id = \"kv.np.look\"\nid = \"hud\"\nenabled = true\n[feature.values]\n\"scale\" = \"2\"\n";
const std::string kToggleOnlyState = "format_version = 2\n\n[quick_mods]\n\"kv.np.look/hud\" = true\n";
const std::string kVersionOnlyState = "format_version = 2\n\n[[package]]\nid = \"kv.np.look\"\nversion = \"1.0.0\"\n";

struct Installation {
  std::string scale_default = "2";
  std::string state;  // the seat's state.toml
  std::map<std::string, std::string> env;
};

class NpPairContent : public np::NpPairFixture {
 protected:
  // The folder play() gives seat `s` of the next match.
  fs::path next_home(int s) const { return dir_ / ("run" + std::to_string(runs_)) / ("seat" + std::to_string(s)); }

  static void put(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::string error;
    ASSERT_TRUE(file_replace(path, text, &error)) << path << ": " << error;
  }

  // Seat `s` of the next match as installation `in`: the title (the disc's
  // program, two players, content negotiation on), the package, the
  // selection file.
  Seat install(int s, uint32_t seed, const Installation &in) {
    const fs::path home = next_home(s);
    put(home / "game.toml", "[game]\nname = \"Pad Mixer\"\nexe = \"" +
                                (np::kBuild / "guest" / "pad_mixer.exe").string() +
                                "\"\nplayers = 2\n\n[recompiler]\nseeds = \"seeds.txt\"\n\n[netplay]\ncontent_negotiation = true\n");
    put(home / "mods" / "installed" / "kv.np.look" / "1.0.0" / "manifest.toml",
        content_look_manifest(in.scale_default));
    put(home / "mods" / "state.toml", in.state);
    Seat seat = np::seat(seed);
    seat.args = {"--game", (home / "game.toml").string()};
    seat.env = in.env;
    return seat;
  }

  // Plays the two installations; each seat's state.toml must be byte for
  // byte what it was.
  std::array<SeatRun, 2> play_installed(const std::array<Installation, 2> &in, uint32_t stop) {
    std::array<fs::path, 2> state;
    std::array<Seat, 2> seats;
    for (int s = 0; s < 2; ++s) {
      seats[s] = install(s, 71u + uint32_t(s), in[s]);
      state[s] = next_home(s) / "mods" / "state.toml";
    }
    auto r = play(seats, stop);
    for (int s = 0; s < 2; ++s) {
      std::string after;
      EXPECT_EQ(file_read_whole(state[s].string(), after, 1u << 20), FileRead::ok) << "seat " << s << ": state.toml is gone";
      EXPECT_EQ(after, in[s].state) << "seat " << s << ": the match wrote the player's selection";
      EXPECT_FALSE(fs::exists(state[s].string() + ".tmp")) << "seat " << s;
    }
    return r;
  }
};

TEST_F(NpPairContent, InstallationsWhosePlansResolveAlikePlayEqualWithoutWritingTheirSelections) {
  // One player chose everything by hand, the other chose nothing: both
  // resolve to hud on at scale 2.
  const auto r = play_installed({Installation{"2", kExplicitState, {}}, Installation{"2", kToggleOnlyState, {}}},
                                kContentStop);
  NP_PAIR_NEEDS_SESSION(r);
  for (int s = 0; s < 2; ++s) {
    np::expect_clean_end(r[s], s);
    EXPECT_EQ(r[s].log.find(kDiffersLine), std::string::npos) << "seat " << s << ":\n" << r[s].log;
    EXPECT_EQ(r[s].log.find("mods cleared for netplay"), std::string::npos)
        << "seat " << s << ": negotiated content keeps the plan\n"
        << r[s].log;
  }
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const kelvantor::test::NpCompareResult c = kelvantor::test::np_probe_compare(r[0].records, r[1].records, kContentStop);
  EXPECT_TRUE(c.equal) << c.message;
  EXPECT_GE(c.compared, kContentStop - 64u);
}

TEST_F(NpPairContent, ADifferentOptionDefaultOrMachineTimingEndsTheMatchOnBothAsAContentMismatch) {
  const char *mismatch = netplay_exit_reason_text("netplay_content_mismatch");
  ASSERT_NE(mismatch, nullptr);
  const struct Row {
    const char *what;
    std::array<Installation, 2> in;
    const char *seat1_line;  // also in seat 1's log (nullptr: none)
  } rows[] = {
      // Neither player stored a value, so the declared default decides.
      {"the guest's manifest declares scale 3",
       {Installation{"2", kVersionOnlyState, {}}, Installation{"3", kVersionOnlyState, {}}},
       nullptr},
      {"the guest runs at guest cycle scale 2",
       {Installation{"2", kVersionOnlyState, {}},
        Installation{"2", kVersionOnlyState, {{"PSX_GUEST_CYCLE_SCALE", "2"}}}},
       "kelvantor: netplay requires guest_cycle_scale 2, batch profile 0 on every peer\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = play_installed(row.in, kContentStop);
    NP_PAIR_NEEDS_SESSION(r);
    for (int s = 0; s < 2; ++s) {
      // Outside a lobby the soft exit ends the program with status 0.
      EXPECT_EQ(r[s].status, 0) << "seat " << s << ":\n" << r[s].log;
      EXPECT_EQ(np::count_of(r[s].log, kDiffersLine), 1u) << "seat " << s << ":\n" << r[s].log;
      EXPECT_NE(r[s].log.find(mismatch), std::string::npos) << "seat " << s << ":\n" << r[s].log;
      for (const char *other : {"netplay_peer_disconnect", "netplay_admit_stall", "netplay_link_stall"})
        EXPECT_EQ(r[s].log.find(netplay_exit_reason_text(other)), std::string::npos)
            << "seat " << s << " blamed " << other << ":\n"
            << r[s].log;
      // Nothing ran: the first tick was never admitted.
      EXPECT_EQ(r[s].log.find("netplay lockstep armed"), std::string::npos) << "seat " << s << ":\n" << r[s].log;
    }
    if (row.seat1_line) {
      EXPECT_NE(r[1].log.find(row.seat1_line), std::string::npos) << r[1].log;
    }
  }
}

}  // namespace
