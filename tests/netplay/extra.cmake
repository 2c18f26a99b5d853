# The digest tests run a whole machine on a test disc and the open BIOS.
include(OpenBios)
kelvantor_openbios()
add_dependencies(test_netplay openbios_image disc_machine_scene)
# The rollback core's pad rows reaching the guest: a program watching both
# pad ports on its own disc.
include(TestDiscs)
kelvantor_test_disc(machine_pad_pair ARGS --volume-id MACHINE_TEST --boot PAIR.EXE
  --file PAIR.EXE=${CMAKE_BINARY_DIR}/guest/machine_pad_pair.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/machine_pad_pair.exe)
add_dependencies(disc_machine_pad_pair guest_machine_pad_pair)
add_dependencies(test_netplay disc_machine_pad_pair)

# The two-machine match runs (tests/netplay/np_pair).
include(${CMAKE_CURRENT_SOURCE_DIR}/netplay/np_pair/np_pair.cmake)
# The frame finish tests pair the session layer's session with a second one
# on loopback through the scripted peer's session helpers.
target_link_libraries(test_netplay PRIVATE kv_rb_script)

# The self-check runs of the real program (tests/netplay/selfcheck).
include(${CMAKE_CURRENT_SOURCE_DIR}/netplay/selfcheck/selfcheck.cmake)

# Game code declares its own view from C (local_view_c.c).
target_sources(test_netplay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/netplay/local_view_c.c)
