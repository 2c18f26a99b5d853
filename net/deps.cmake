# The ICE adapter (ice_adapter.cpp) runs its agents on Debian's libnice
# (libnice-dev) and the GLib main loop it brings.
pkg_check_modules(NICE REQUIRED IMPORTED_TARGET nice)
target_link_libraries(kv_${name} ${_scope} PkgConfig::NICE)
