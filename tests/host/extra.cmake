# Display tests look at their windows through Xlib on the test's own Xvfb.
find_package(X11 REQUIRED)
target_link_libraries(test_host PRIVATE X11::X11 X11::Xtst)
# The real program on the test's Xvfb: the colour-bars guest on its own disc.
include(TestDiscs)
kelvantor_test_disc(window_bars ARGS --volume-id KV_BARS --boot SLUS_900.29
  --file SLUS_900.29=${CMAKE_BINARY_DIR}/guest/window_bars.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/window_bars.exe)
add_dependencies(disc_window_bars guest_window_bars)
add_dependencies(test_host kelvantor disc_window_bars)
