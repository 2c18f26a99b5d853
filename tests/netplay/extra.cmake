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
