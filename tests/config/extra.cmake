add_dependencies(test_config guest_hello)
# BIOS profiles are read against the project's own open BIOS image.
include(OpenBios)
kelvantor_openbios()
add_dependencies(test_config openbios_image)
target_compile_definitions(test_config PRIVATE KV_OPENBIOS_IMAGE="${KELVANTOR_OPENBIOS_IMAGE}")
