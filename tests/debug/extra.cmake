# The debug server's end-to-end run: the real program on the open BIOS with a
# disc whose program the tests steer through the server.
include(TestDiscs)
kelvantor_test_disc(debug_probe ARGS --volume-id KV_DEBUG --boot SLUS_900.38
  --file SLUS_900.38=${CMAKE_BINARY_DIR}/guest/debug_probe.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/debug_probe.exe)
add_dependencies(disc_debug_probe guest_debug_probe)
add_dependencies(test_debug kelvantor disc_debug_probe openbios_image)
