// The X server the launcher runs of this program share lives as long as the
// program: a death test's child, forked from this process, runs the static
// destructors at its exit, and the server it inherited is not its to stop.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "support/xvfb_server.h"

namespace {

// True when the server at `display` answers a new connection's handshake.
bool shared_display_answers(const std::string &display) {
  Display *dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  XCloseDisplay(dpy);
  return true;
}

TEST(SharedDisplay, ADeathTestChildThatExitsLeavesTheServerToTheLaterTests) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  ASSERT_TRUE(shared_display_answers(display)) << display;
  EXPECT_EXIT(std::exit(3), ::testing::ExitedWithCode(3), "");
  EXPECT_TRUE(shared_display_answers(display)) << display;
  // What a launcher run asks for next: the same display.
  EXPECT_EQ(kelvantor::test::shared_xvfb_for_children(&error), display) << error;
}

}  // namespace
