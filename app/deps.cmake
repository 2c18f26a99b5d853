find_package(SDL3 CONFIG REQUIRED)
target_link_libraries(kv_${name} ${_scope} SDL3::SDL3)
# The session names the bundled open BIOS by its generated identity header.
add_dependencies(kv_app openbios_image)
