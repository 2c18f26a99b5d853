find_package(fmt REQUIRED)
target_link_libraries(kv_${name} ${_scope} fmt::fmt)
find_package(toml11 4.4 REQUIRED)
target_link_libraries(kv_${name} ${_scope} toml11::toml11)
