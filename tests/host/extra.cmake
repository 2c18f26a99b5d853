# Display tests look at their windows through Xlib on the test's own Xvfb.
find_package(X11 REQUIRED)
target_link_libraries(test_host PRIVATE X11::X11 X11::Xtst)
