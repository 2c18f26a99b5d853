# The digest tests run a whole machine on a test disc and the open BIOS.
include(OpenBios)
kelvantor_openbios()
add_dependencies(test_netplay openbios_image disc_machine_scene)
