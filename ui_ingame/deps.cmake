find_package(SDL3 CONFIG REQUIRED)
target_link_libraries(kv_${name} ${_scope} SDL3::SDL3)
# Translation tables are TOML files.
find_package(toml11 4.4 REQUIRED)
target_link_libraries(kv_${name} ${_scope} toml11::toml11)
