# The snapshot tests boot whole machines from test discs on the open BIOS.
include(OpenBios)
kelvantor_openbios()
add_dependencies(test_state disc_machine_scene openbios_image)
