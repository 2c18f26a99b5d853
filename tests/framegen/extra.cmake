# The whole-machine render-pass test boots the pass_scene disc on the open BIOS.
include(OpenBios)
kelvantor_openbios()
kelvantor_test_disc(pass_scene ARGS --volume-id PASS_TEST --boot SCENE.EXE
  --file SCENE.EXE=${CMAKE_BINARY_DIR}/guest/pass_scene.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/pass_scene.exe)
add_dependencies(disc_pass_scene guest_pass_scene)
add_dependencies(test_framegen disc_pass_scene openbios_image)
