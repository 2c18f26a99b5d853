# The latency ring reads SDL's performance counter.
find_package(SDL3 CONFIG REQUIRED)
target_link_libraries(kv_${name} ${_scope} SDL3::SDL3)
