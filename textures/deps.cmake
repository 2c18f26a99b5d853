pkg_check_modules(KV_STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(KV_WEBP REQUIRED IMPORTED_TARGET libwebp)
target_link_libraries(kv_${name} ${_scope} PkgConfig::KV_STB PkgConfig::KV_WEBP)
# XXH3-64 names the VRAM content that DuckStation-layout replacements replace.
pkg_check_modules(KV_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
target_link_libraries(kv_${name} ${_scope} PkgConfig::KV_XXHASH)
