find_package(OpenSSL REQUIRED)
target_link_libraries(kv_core ${_scope} OpenSSL::Crypto)
# BIOS modules recognise the open BIOS built with this tree by its identity.
include(OpenBios)
kelvantor_openbios()
add_dependencies(kv_core openbios_image)
# The FOV settings reader parses TOML through config/ (core/config_hooks.h).
find_package(toml11 4.4 REQUIRED)
target_link_libraries(kv_core ${_scope} toml11::toml11)
