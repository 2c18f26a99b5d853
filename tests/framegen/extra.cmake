# The whole-machine render-pass test boots the pass_scene disc on the open BIOS.
include(OpenBios)
kelvantor_openbios()
kelvantor_test_disc(pass_scene ARGS --volume-id PASS_TEST --boot SCENE.EXE
  --file SCENE.EXE=${CMAKE_BINARY_DIR}/guest/pass_scene.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/pass_scene.exe)
add_dependencies(disc_pass_scene guest_pass_scene)
add_dependencies(test_framegen disc_pass_scene openbios_image)

# The test plugin preloaded into the real program: bound at load, so every
# name it calls must be in the program's dynamic symbol table.
add_library(kv_pass_plugin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/framegen/plugins/pass_plugin.cpp)
target_include_directories(kv_pass_plugin PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(kv_pass_plugin PRIVATE "LINKER:-z,now")
add_dependencies(test_framegen kv_pass_plugin kelvantor)
target_compile_definitions(test_framegen PRIVATE KELVANTOR_PASS_PLUGIN="$<TARGET_FILE:kv_pass_plugin>")
