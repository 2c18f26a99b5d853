# Display tests look at their windows through Xlib on the test's own Xvfb.
find_package(X11 REQUIRED)
target_link_libraries(test_host PRIVATE X11::X11 X11::Xtst)
# The real program on the test's Xvfb: the colour-bars guest on its own disc.
include(TestDiscs)
kelvantor_test_disc(window_bars ARGS --volume-id KV_BARS --boot SLUS_900.29
  --file SLUS_900.29=${CMAKE_BINARY_DIR}/guest/window_bars.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/window_bars.exe)
add_dependencies(disc_window_bars guest_window_bars)
add_dependencies(test_host kelvantor disc_window_bars)
# The real program playing the tone guest into the test's own PulseAudio server.
kelvantor_test_disc(window_tone ARGS --volume-id KV_TONE --boot SLUS_900.30
  --file SLUS_900.30=${CMAKE_BINARY_DIR}/guest/window_tone.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/window_tone.exe)
add_dependencies(disc_window_tone guest_window_tone)
add_dependencies(test_host disc_window_tone)
# A stand-in mod that binds the presentation setters by plain name.
add_library(mod_setters_probe MODULE ${CMAKE_CURRENT_SOURCE_DIR}/host/fixtures/mod_setters_probe.c)
set_target_properties(mod_setters_probe PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/host)
add_dependencies(test_host mod_setters_probe)
target_compile_definitions(test_host PRIVATE KV_MOD_SETTERS_PROBE="${CMAKE_BINARY_DIR}/tests/host/mod_setters_probe.so")
# The tone tests record sound the real program plays in real time: they are a
# program of their own whose cases run alone, so the rest of the suite running
# beside them cannot starve the player and tear gaps into the recording.
add_executable(test_host_realtime ${CMAKE_CURRENT_SOURCE_DIR}/host/realtime/window_tone_process_test.cpp)
kelvantor_test_build(test_host_realtime)
target_link_libraries(test_host_realtime PRIVATE kv_test_support kv_runtime GTest::gtest GTest::gtest_main)
add_dependencies(test_host_realtime kelvantor disc_window_tone)
gtest_discover_tests(test_host_realtime
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} RUN_SERIAL TRUE LABELS "none"
             ENVIRONMENT "SDL_VIDEO_DRIVER=dummy;SDL_AUDIO_DRIVER=dummy"
             SKIP_REGULAR_EXPRESSION "kelvantor: no test is ever skipped"
  DISCOVERY_TIMEOUT 60)
# Hotkeys, pauses and the audio update in a build whose netplay answers
# "active": the test links a stand-in for the runtime's netplay entry points.
file(GLOB _host_netplay_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/netplay/*.cpp)
add_executable(test_host_netplay ${_host_netplay_sources})
kelvantor_test_build(test_host_netplay)
target_link_libraries(test_host_netplay PRIVATE kv_test_support kv_runtime GTest::gtest GTest::gtest_main)
set_target_properties(test_host_netplay PROPERTIES ENABLE_EXPORTS ON)
gtest_discover_tests(test_host_netplay PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} LABELS "none"
  ENVIRONMENT "SDL_VIDEO_DRIVER=dummy;SDL_AUDIO_DRIVER=dummy"
  SKIP_REGULAR_EXPRESSION "kelvantor: no test is ever skipped" DISCOVERY_TIMEOUT 60)
# A program that relaunches itself into the game as the in-game menu does and
# reports what the new image received.
add_executable(relaunch_probe ${CMAKE_CURRENT_SOURCE_DIR}/host/fixtures/relaunch_probe.cpp)
target_link_libraries(relaunch_probe PRIVATE kv_runtime)
add_dependencies(test_host relaunch_probe)
target_compile_definitions(test_host PRIVATE KV_RELAUNCH_PROBE="$<TARGET_FILE:relaunch_probe>")
# The netplay renderer-switch tests draw the scene disc.
add_dependencies(test_host disc_machine_scene)
