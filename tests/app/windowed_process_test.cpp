// The real program in a window on SDL's dummy video driver: the software
// presenter comes up, the cadence is logged, the guest runs paced, and the
// exit from inside the frame closes the window with the card on disk.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "support/own_program.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

class Windowed : public TempTree {};

TEST_F(Windowed, TheGuestRunsPacedInAWindowAndExitsWithItsCardOnDisk) {
  const std::vector<std::string> args = {"--bios",        (root() / "bios/openbios.bin").string(),
                                         "--disc",        (kBuild / "discs/session_card/session_card.cue").string(),
                                         "--memcard-dir", (root() / "cards").string()};
  kelvantor::test::own_program_in(root());
  const RunResult r = run_kelvantor(exe(), args, root(),
                                    {{"SDL_VIDEO_DRIVER", "dummy"},
                                     {"SDL_VIDEODRIVER", "dummy"},
                                     {"SDL_AUDIO_DRIVER", "dummy"},
                                     {"PSX_EXIT_AFTER_MS", "5000"},
                                     {"PSX_HOST_REFRESH_HZ", "\x01"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("headless frontend enabled"), std::string::npos);
  // OpenGL is the renderer in force; the dummy driver has none, so the game
  // window comes up without it and the picture goes through software.
  EXPECT_NE(r.out.find("kelvantor: OpenGL renderer unavailable on this window; presenting through software\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("kelvantor: host refresh unknown; keeping 59.94 Hz pacing\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kelvantor: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host "
                       "refresh unknown)\n"),
            std::string::npos)
      << r.out;
  ASSERT_NE(r.err.find("tty: card write flag=8 id=5a5d ack=5c5d end=47\n"), std::string::npos) << r.err;
  const std::string card = slurp(root() / "cards/card1.mcd");
  ASSERT_EQ(card.size(), 131072u);
  for (unsigned i = 0; i < 128; ++i) ASSERT_EQ(static_cast<uint8_t>(card[0x3F * 128 + i]), 0xC0 ^ i) << "byte " << i;
}

}  // namespace
}  // namespace kelvantor::apptest
