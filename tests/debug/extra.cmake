# The debug server's end-to-end run: the real program on the open BIOS with a
# disc whose program the tests steer through the server.
include(TestDiscs)
kelvantor_test_disc(debug_probe ARGS --volume-id KV_DEBUG --boot SLUS_900.38
  --file SLUS_900.38=${CMAKE_BINARY_DIR}/guest/debug_probe.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/debug_probe.exe)
add_dependencies(disc_debug_probe guest_debug_probe)
add_dependencies(test_debug kelvantor disc_debug_probe openbios_image)
# The read watch: a program loading a byte, a half-word and a word each frame.
kelvantor_test_disc(read_watch_loads ARGS --volume-id KV_RWATCH --boot SLUS_900.43
  --file SLUS_900.43=${CMAKE_BINARY_DIR}/guest/read_watch_loads.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/read_watch_loads.exe)
add_dependencies(disc_read_watch_loads guest_read_watch_loads)
add_dependencies(test_debug disc_read_watch_loads)
# The stand-in compiles the read watch program's per-frame loads at test time;
# the call/return watch runs a program calling through a function pointer.
add_dependencies(test_debug guest_read_watch_loads guest_callret_calls)
# The crash and exit reports: a program that stops on a fatal DMA halt and
# one that calls an address where no memory holds code.
kelvantor_test_disc(fatal_dma ARGS --volume-id KV_FATAL --boot SLUS_900.41
  --file SLUS_900.41=${CMAKE_BINARY_DIR}/guest/fatal_dma.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/fatal_dma.exe)
add_dependencies(disc_fatal_dma guest_fatal_dma)
kelvantor_test_disc(unknown_jump ARGS --volume-id KV_UNKNOWN --boot SLUS_900.42
  --file SLUS_900.42=${CMAKE_BINARY_DIR}/guest/unknown_jump.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/unknown_jump.exe)
add_dependencies(disc_unknown_jump guest_unknown_jump)
add_dependencies(test_debug disc_fatal_dma disc_unknown_jump disc_session_card crash_signal_child)
add_executable(crash_signal_child ${CMAKE_CURRENT_SOURCE_DIR}/debug/crash_signal_child.cpp)
target_link_libraries(crash_signal_child PRIVATE kv_runtime)
target_include_directories(crash_signal_child PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(crash_signal_child PROPERTIES ENABLE_EXPORTS ON)
# The picture commands: a still picture, a program drawing one shaded quad
# per frame, and the moving scene of the whole-machine tests.
foreach(_p picture_static picture_quad)
  kelvantor_test_disc(${_p} ARGS --volume-id KV_PICTURE --boot PICTURE.EXE
    --file PICTURE.EXE=${CMAKE_BINARY_DIR}/guest/${_p}.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/${_p}.exe)
  add_dependencies(disc_${_p} guest_${_p})
  add_dependencies(test_debug disc_${_p})
endforeach()
add_dependencies(test_debug disc_machine_scene)
# Scripted pad input reaching the pad-watching program on the whole machine.
add_dependencies(test_debug disc_machine_pad_watch)
# Save states through the real program on the state-churn disc.
add_dependencies(test_debug disc_state_churn)
# The savestate command in a build whose netplay answers "active": the test
# links a stand-in for the runtime's netplay entry points.
file(GLOB _debug_netplay_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debug/netplay/*.cpp)
add_executable(test_debug_netplay ${_debug_netplay_sources})
kelvantor_test_build(test_debug_netplay)
target_link_libraries(test_debug_netplay PRIVATE kv_test_support kv_runtime GTest::gtest GTest::gtest_main)
set_target_properties(test_debug_netplay PROPERTIES ENABLE_EXPORTS ON)
gtest_discover_tests(test_debug_netplay PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} LABELS "none" DISCOVERY_TIMEOUT 60)
# The widescreen scene disc of the app tests (the OpenGL 16:9 screenshot).
add_dependencies(test_debug disc_machine_widescreen guest_ws_wide_scene)
# The GTE register file: a program that runs RTPS and NCLIP, stores every GTE
# register and spins.
kelvantor_test_disc(gte_state ARGS --volume-id KV_GTE --boot GTE.EXE
  --file GTE.EXE=${CMAKE_BINARY_DIR}/guest/gte_state.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/gte_state.exe)
add_dependencies(disc_gte_state guest_gte_state)
add_dependencies(test_debug disc_gte_state)
# The device guests for the device inspection commands: three through the
# real program (no arguments), four on the whole machine with arguments the
# test plants at their entry. The CD-ROM reader's disc ends in LBA-stamped
# sectors and has a CHD twin.
foreach(_p timers_irq_live dma_ordering_table_live d44_store spu_tone sio_card mdec_movie)
  kelvantor_test_disc(dev_${_p} ARGS --volume-id KV_DEVICES --boot DEVICE.EXE
    --file DEVICE.EXE=${CMAKE_BINARY_DIR}/guest/${_p}.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/${_p}.exe)
  add_dependencies(disc_dev_${_p} guest_${_p})
  add_dependencies(test_debug disc_dev_${_p})
endforeach()
kelvantor_test_disc(dev_cdrom_read ARGS --volume-id KV_DEVICES --boot DEVICE.EXE
  --file DEVICE.EXE=${CMAKE_BINARY_DIR}/guest/cdrom_read.exe --fill 64 --chd
  DEPENDS ${CMAKE_BINARY_DIR}/guest/cdrom_read.exe)
add_dependencies(disc_dev_cdrom_read guest_cdrom_read)
add_dependencies(test_debug disc_dev_cdrom_read)
# A two-disc title: the disc-change program boots from either disc, whose
# marker files differ.
foreach(_n 1 2)
  if(_n EQUAL 1)
    set(_marker ${CMAKE_SOURCE_DIR}/tests/guest/cdrom_read.c)
  else()
    set(_marker ${CMAKE_SOURCE_DIR}/tests/guest/cdrom_disc_swap.c)
  endif()
  kelvantor_test_disc(dev_swap${_n} ARGS --volume-id KV_DEVICES --boot DEVICE.EXE
    --file DEVICE.EXE=${CMAKE_BINARY_DIR}/guest/cdrom_disc_swap.exe --file MARKER.DAT=${_marker}
    DEPENDS ${CMAKE_BINARY_DIR}/guest/cdrom_disc_swap.exe)
  add_dependencies(disc_dev_swap${_n} guest_cdrom_disc_swap)
  add_dependencies(test_debug disc_dev_swap${_n})
endforeach()
# The render-pass and stereo commands on the real program, with the
# render-pass test plugin (tests/framegen/extra.cmake) preloaded on the
# pass_scene disc.
add_dependencies(test_debug kv_pass_plugin disc_pass_scene guest_pass_scene)
target_compile_definitions(test_debug PRIVATE KELVANTOR_PASS_PLUGIN="$<TARGET_FILE:kv_pass_plugin>")
