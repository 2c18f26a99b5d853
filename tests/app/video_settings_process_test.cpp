// The session's video settings in the real program: the internal resolution
// the environment asks for, clamped to the software renderer's maximum with
// its line before the report, and a supersample text it cannot read.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

class VideoSettingsProcess : public TempTree {
 protected:
  RunResult run(const std::map<std::string, std::string> &extra) {
    const std::vector<std::string> args = {"--bios",        "bios/openbios.bin",
                                           "--disc",        (kBuild / "discs/session_card/session_card.cue").string(),
                                           "--memcard-dir", (root() / "cards").string(),
                                           "--renderer",    "software"};
    std::map<std::string, std::string> env = {{"SDL_VIDEO_DRIVER", "dummy"},
                                              {"SDL_VIDEODRIVER", "dummy"},
                                              {"SDL_AUDIO_DRIVER", "dummy"},
                                              {"PSX_EXIT_AFTER_MS", "300"},
                                              {"PSX_HOST_REFRESH_HZ", "\x01"}};
    for (const auto &[k, v] : extra) env[k] = v;
    // Run as if from the test's folder, with the build's BIOS beside it: the
    // settings file the program writes beside itself is the test's own, never
    // the build's.
    fs::create_directories(root() / "bios");
    fs::copy_file(kBuild / "bios/openbios.bin", root() / "bios/openbios.bin", fs::copy_options::overwrite_existing);
    return run_kelvantor(exe(), args, root(), env);
  }
};

TEST_F(VideoSettingsProcess, TenEightyIsClampedToTheSoftwareMaximumBeforeTheReport) {
  const RunResult r = run({{"PSX_INTERNAL_RESOLUTION", "1080p"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t clamp = r.out.find("kelvantor: supersampling 5x clamped to 4x (software maximum)\n");
  const size_t report = r.out.find("kelvantor: internal resolution 1080p (reference 240 lines): 4x requested\n");
  ASSERT_NE(clamp, std::string::npos) << r.out;
  ASSERT_NE(report, std::string::npos) << r.out;
  EXPECT_LT(clamp, report);
  EXPECT_NE(r.out.find("kelvantor: supersampling 4x (antialiasing off, texture filter nearest)\n"), std::string::npos)
      << r.out;
}

TEST_F(VideoSettingsProcess, AnUnreadableSupersampleKeepsTheSetting) {
  const RunResult r = run({{"PSX_SUPERSAMPLE", "4.5"}, {"PSX_INTERNAL_RESOLUTION", "720p"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kelvantor: PSX_SUPERSAMPLE=4.5 not understood (1.0..4.0)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("on the internal-resolution target"), std::string::npos) << "the setting (1.0) is kept";
  EXPECT_NE(r.out.find("kelvantor: internal resolution 720p (reference 240 lines): 3x requested\n"), std::string::npos)
      << r.out;

  const RunResult ss = run({{"PSX_SUPERSAMPLE", "1.5"}, {"PSX_INTERNAL_RESOLUTION", "720p"}});
  ASSERT_EQ(ss.status, 0) << ss.err;
  EXPECT_NE(ss.out.find("kelvantor: supersample 1.5x on the internal-resolution target\n"), std::string::npos)
      << ss.out;
  EXPECT_NE(ss.out.find("kelvantor: internal resolution 720p (reference 240 lines): 4x requested\n"), std::string::npos)
      << "1080 target lines give 5x, clamped to 4x\n"
      << ss.out;
}

// Geometry correction is armed from the environment and reported with the
// note that a native-scale picture cannot show it.
TEST_F(VideoSettingsProcess, GeometryCorrectionLineFollowsTheEnvironment) {
  const RunResult on = run({{"PSX_GEOMETRY_CORRECTION", "1"}, {"PSX_INTERNAL_RESOLUTION", "native"}});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_NE(on.out.find("kelvantor: geometry correction on, perspective texturing off (needs an internal "
                        "resolution of 2x or more to be visible)\n"),
            std::string::npos)
      << on.out;
  const RunResult off = run({{"PSX_GEOMETRY_CORRECTION", "0"}});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_NE(off.out.find("kelvantor: geometry correction off, perspective texturing off\n"), std::string::npos)
      << off.out;
}

}  // namespace
}  // namespace kelvantor::apptest
