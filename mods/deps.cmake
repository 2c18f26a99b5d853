find_package(toml11 4.4 REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(kv_${name} ${_scope} toml11::toml11 ZLIB::ZLIB)
