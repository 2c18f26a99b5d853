add_dependencies(test_ui_ingame kelvantor)
# The save-state menu and disc tray tests save slots and keep rewind history
# on a booted machine.
add_dependencies(test_ui_ingame disc_machine_scene openbios_image demo_demo)

# The menus and the disc tray in a build whose netplay answers "active": the
# test links a stand-in for the runtime's netplay entry points.
file(GLOB _ui_netplay_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui_ingame/netplay/*.cpp)
add_executable(test_ui_ingame_netplay ${_ui_netplay_sources})
kelvantor_test_build(test_ui_ingame_netplay)
target_include_directories(test_ui_ingame_netplay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui_ingame)
target_link_libraries(test_ui_ingame_netplay PRIVATE kv_test_support kv_runtime GTest::gtest GTest::gtest_main)
set_target_properties(test_ui_ingame_netplay PROPERTIES ENABLE_EXPORTS ON)
gtest_discover_tests(test_ui_ingame_netplay PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} LABELS "none"
  ENVIRONMENT "SDL_VIDEO_DRIVER=dummy;SDL_AUDIO_DRIVER=dummy"
  SKIP_REGULAR_EXPRESSION "kelvantor: no test is ever skipped" DISCOVERY_TIMEOUT 60)
