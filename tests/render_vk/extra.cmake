target_sources(test_render_vk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vk_fixture.cpp)
# The whole-machine run uses the scene disc of the app tests.
include(TestDiscs)
add_dependencies(test_render_vk disc_machine_scene)
# Native widescreen end to end: the widescreen scene disc (tests/app).
add_dependencies(test_render_vk disc_machine_widescreen guest_ws_wide_scene)
# The real program with --renderer vulkan on the VRAM-CRC disc of the OpenGL
# tests (tests/render_gl/extra.cmake).
add_dependencies(test_render_vk kelvantor disc_gl_vram_crc)

# Read-backs while a netplay session is active: a program of its own, whose
# netplay entry points answer "active".
add_executable(test_render_vk_netplay ${CMAKE_CURRENT_LIST_DIR}/netplay/vk_netplay_test.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/vk_fixture.cpp)
kelvantor_test_build(test_render_vk_netplay)
target_include_directories(test_render_vk_netplay PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_render_vk_netplay PRIVATE kv_test_support kv_runtime GTest::gtest GTest::gtest_main)
set_target_properties(test_render_vk_netplay PROPERTIES ENABLE_EXPORTS ON)
gtest_discover_tests(test_render_vk_netplay
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} LABELS "vk" ENVIRONMENT "SDL_VIDEO_DRIVER=dummy;SDL_AUDIO_DRIVER=dummy"
             SKIP_REGULAR_EXPRESSION "kelvantor: no test is ever skipped"
  DISCOVERY_TIMEOUT 60)
