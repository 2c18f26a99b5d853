# The manifest reader's LUI/ORI guards come from the MIPS cross assembler:
# each pair of tests/mods/lui_ori.S lands in its own 8-byte file.
find_program(KELVANTOR_MIPS_AS mipsel-linux-gnu-as REQUIRED)
find_program(KELVANTOR_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
find_package(OpenSSL REQUIRED)
set(_mods_asm ${CMAKE_CURRENT_BINARY_DIR}/mods_asm)
set(_mods_asm_outputs)
set(_mods_asm_commands)
foreach(_pair linked other_target)
  list(APPEND _mods_asm_outputs ${_mods_asm}/lui_ori_${_pair}.bin)
  list(APPEND _mods_asm_commands COMMAND ${KELVANTOR_MIPS_OBJCOPY} -O binary -j .${_pair}
       ${_mods_asm}/lui_ori.o ${_mods_asm}/lui_ori_${_pair}.bin)
endforeach()
list(APPEND _mods_asm_outputs ${_mods_asm}/lui_zero.bin)
add_custom_command(
  OUTPUT ${_mods_asm_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_mods_asm}
  COMMAND ${KELVANTOR_MIPS_AS} -march=r3000 -o ${_mods_asm}/lui_ori.o ${CMAKE_CURRENT_SOURCE_DIR}/mods/lui_ori.S
  ${_mods_asm_commands}
  COMMAND ${KELVANTOR_MIPS_OBJCOPY} -O binary -j .lui_zero ${_mods_asm}/lui_ori.o ${_mods_asm}/lui_zero.bin
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/mods/lui_ori.S
  COMMENT "Assembling the LUI/ORI guard pairs"
  VERBATIM)
add_custom_target(mods_lui_ori DEPENDS ${_mods_asm_outputs})
add_dependencies(test_mods mods_lui_ori)
target_compile_definitions(test_mods PRIVATE KELVANTOR_MODS_ASM_DIR="${_mods_asm}")
target_link_libraries(test_mods PRIVATE OpenSSL::Crypto)
# The installation tests write their archives with Python's zipfile.
target_compile_definitions(test_mods PRIVATE KELVANTOR_MODS_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/mods")
find_package(ZLIB REQUIRED)
target_link_libraries(test_mods PRIVATE ZLIB::ZLIB)
# The plugin header as a C module sees it.
target_sources(test_mods PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/mods/plugin_header_c.c)
# The launcher's provider table as a C launcher drives it.
target_sources(test_mods PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/mods/provider_table_c.c)
# Function replacements on the whole machine run the guest program itself.
add_dependencies(test_mods guest_mod_replace)
# The plan installation and donor tests read these discs: a raw Mode-2
# cue/bin with its CHD, and a cooked image of the same files.
kelvantor_test_disc(mod_plan ARGS --volume-id KV_MODS --gen-file DATA.BIN=40000 --fill 64 --chd)
kelvantor_test_disc(mod_plan_cooked ARGS --mode cooked --no-cue --volume-id KV_MODS --gen-file DATA.BIN=40000)
add_dependencies(test_mods disc_mod_plan disc_mod_plan_cooked)
# The real program with a mod plan: the probe guest on a disc of its own and
# the plugin "test.probe", a shared library the tests preload into the
# program (bound at load, so every name it uses must be exported).
kelvantor_test_disc(mod_probe ARGS --volume-id KV_PROBE --boot PROBE.EXE
  --file PROBE.EXE=${CMAKE_BINARY_DIR}/guest/mod_probe.exe --fill 4
  DEPENDS ${CMAKE_BINARY_DIR}/guest/mod_probe.exe)
add_dependencies(disc_mod_probe guest_mod_probe)
add_library(kv_probe_plugin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/mods/plugins/probe.c)
target_include_directories(kv_probe_plugin PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(kv_probe_plugin PRIVATE "LINKER:-z,now")
add_dependencies(test_mods disc_mod_probe kv_probe_plugin kelvantor)
if(TARGET openbios_image)
  add_dependencies(test_mods openbios_image)
endif()
target_compile_definitions(test_mods PRIVATE KELVANTOR_PROBE_PLUGIN="$<TARGET_FILE:kv_probe_plugin>")
# The virtual disc: a raw Mode-2 disc with two audio tracks (and its CHD) for
# pass-through and stock audio, and the FileRead disc whose /DATA/BLOB.BIN a
# plugin replaces.
kelvantor_test_disc(mod_vdisc ARGS --volume-id KV_VDISC --gen-file DATA/BLOB.BIN=3000 --gen-file DATA/TITLE.TIM=100
  --fill 8 --audio ramp=1000,sectors=40 --audio ramp=2000,sectors=30,pregap=150 --chd)
add_dependencies(test_mods disc_mod_vdisc disc_machine_fileread guest_cdrom_read)
# The plugin "test.blob" replaces a file of the FileRead disc in the real
# program.
add_library(kv_blob_plugin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/mods/plugins/blob.c)
target_include_directories(kv_blob_plugin PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(kv_blob_plugin PRIVATE "LINKER:-z,now")
add_dependencies(test_mods kv_blob_plugin guest_bios_fileread)
target_compile_definitions(test_mods PRIVATE KELVANTOR_BLOB_PLUGIN="$<TARGET_FILE:kv_blob_plugin>")
# Mod input in the real program: the pad-echo guest on a disc of its own and
# the plugin "test.pad", preloaded as "test.probe" is.
kelvantor_test_disc(mod_pad_echo ARGS --volume-id KV_PADECHO --boot PADECHO.EXE
  --file PADECHO.EXE=${CMAKE_BINARY_DIR}/guest/mod_pad_echo.exe --fill 4
  DEPENDS ${CMAKE_BINARY_DIR}/guest/mod_pad_echo.exe)
add_dependencies(disc_mod_pad_echo guest_mod_pad_echo)
add_library(kv_pad_plugin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/mods/plugins/pad_input.c)
target_include_directories(kv_pad_plugin PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(kv_pad_plugin PRIVATE "LINKER:-z,now")
add_dependencies(test_mods disc_mod_pad_echo kv_pad_plugin)
target_compile_definitions(test_mods PRIVATE KELVANTOR_PAD_PLUGIN="$<TARGET_FILE:kv_pad_plugin>")
# Live option changes in a build whose netplay answers "active": the test
# links a stand-in for the runtime's netplay entry points.
file(GLOB _mods_netplay_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/mods/netplay/*.cpp)
add_executable(test_mods_netplay ${_mods_netplay_sources})
kelvantor_test_build(test_mods_netplay)
target_link_libraries(test_mods_netplay PRIVATE kv_test_support kv_runtime GTest::gtest GTest::gtest_main)
set_target_properties(test_mods_netplay PROPERTIES ENABLE_EXPORTS ON)
gtest_discover_tests(test_mods_netplay PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} LABELS "none"
  ENVIRONMENT "SDL_VIDEO_DRIVER=dummy;SDL_AUDIO_DRIVER=dummy"
  SKIP_REGULAR_EXPRESSION "kelvantor: no test is ever skipped" DISCOVERY_TIMEOUT 60)
# The mouse policy in the real program: the plugin "test.mouse" steers the
# capture; the test clicks, moves, turns the wheel and presses Escape through
# XTest on its own Xvfb.
find_package(X11 REQUIRED)
target_link_libraries(test_mods PRIVATE X11::X11 X11::Xtst)
add_library(kv_mouse_plugin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/mods/plugins/mouse_input.cpp)
target_include_directories(kv_mouse_plugin PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_mouse_plugin PRIVATE SDL3::SDL3 ${CMAKE_DL_LIBS})
target_link_options(kv_mouse_plugin PRIVATE "LINKER:-z,now")
add_dependencies(test_mods kv_mouse_plugin)
target_compile_definitions(test_mods PRIVATE KELVANTOR_MOUSE_PLUGIN="$<TARGET_FILE:kv_mouse_plugin>")
# Plugin state in real save states: whole machines booted from a test disc
# on the open BIOS.
add_dependencies(test_mods disc_machine_scene openbios_image)
# Guest hooks over a C program, interpreted and compiled by the code
# generator stand-in at test time.
add_dependencies(test_mods guest_mod_hooks)
