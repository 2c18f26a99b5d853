# The self-check runs of the real program: the probe preloaded into it (frame
# bound, one change of the machine mid re-run) and the two test discs.
add_library(kv_sc_probe SHARED ${CMAKE_CURRENT_SOURCE_DIR}/netplay/selfcheck/sc_probe.cpp)
target_include_directories(kv_sc_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(kv_sc_probe PRIVATE "LINKER:-z,now")
add_dependencies(test_netplay kelvantor kv_sc_probe disc_pad_mixer disc_state_churn_long openbios_image)
target_compile_definitions(test_netplay PRIVATE KELVANTOR_SC_PROBE="$<TARGET_FILE:kv_sc_probe>")
