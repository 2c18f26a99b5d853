find_package(toml11 REQUIRED)
target_link_libraries(kv_${name} ${_scope} toml11::toml11)
