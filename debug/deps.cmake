# The latency ring reads SDL's performance counter.
find_package(SDL3 CONFIG REQUIRED)
target_link_libraries(kv_${name} ${_scope} SDL3::SDL3)
# The recorders other subsystems call live in their own folder.
file(GLOB _debug_recorders CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/debug/recorders/*.cpp)
target_sources(kv_${name} PRIVATE ${_debug_recorders})
