# The self-check runs of the real program: the probe preloaded into it (frame
# bound, one change of the machine mid re-run) and the two test discs.
add_library(kv_sc_probe SHARED ${CMAKE_CURRENT_SOURCE_DIR}/netplay/selfcheck/sc_probe.cpp)
target_include_directories(kv_sc_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(kv_sc_probe PRIVATE "LINKER:-z,now")
add_dependencies(test_netplay kelvantor kv_sc_probe disc_pad_mixer disc_state_churn_long openbios_image)
target_compile_definitions(test_netplay PRIVATE KELVANTOR_SC_PROBE="$<TARGET_FILE:kv_sc_probe>")

# Each disc's program compiled by the code generator stand-in, for the runs
# with compiled modules, and a disc of it that carries the title's serial as
# its boot file (a title with an id plays only its own disc):
#   ${CMAKE_BINARY_DIR}/selfcheck/<program>/game.toml   the title the cache is keyed by
#   ${CMAKE_BINARY_DIR}/selfcheck/<program>/cache       its module cache
#   ${CMAKE_BINARY_DIR}/selfcheck/<program>/modules.txt the stand-in's report
#   test disc <program>_compiled
function(_kv_selfcheck_compiled program id boot volume data)
  set(_dir ${CMAKE_BINARY_DIR}/selfcheck/${program})
  set(KV_SC_ID ${id})
  set(KV_SC_EXE ${CMAKE_BINARY_DIR}/guest/${program}.exe)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/netplay/selfcheck/compiled.toml.in ${_dir}/game.toml @ONLY)
  kelvantor_program_modules(${_dir}/modules.txt ${_dir}/cache ${id} ${_dir}/game.toml ${KV_SC_EXE}
    --exe ${KV_SC_EXE} --seed-symbols ${CMAKE_BINARY_DIR}/guest/${program}.elf --skip-symbol-prefix _)
  add_custom_target(selfcheck_compiled_${program} DEPENDS ${_dir}/modules.txt)
  add_dependencies(selfcheck_compiled_${program} guest_${program})
  add_dependencies(test_netplay selfcheck_compiled_${program})
  kelvantor_test_disc(${program}_compiled ARGS --volume-id ${volume} --boot ${boot} --file ${boot}=${KV_SC_EXE}
    --gen-file ${data} --fill 4 DEPENDS ${KV_SC_EXE})
  add_dependencies(disc_${program}_compiled guest_${program})
  add_dependencies(test_netplay disc_${program}_compiled)
endfunction()
_kv_selfcheck_compiled(pad_mixer SLUS-90031 SLUS_900.31 PAD_MIXER DATA/FILL.BIN=40000)
_kv_selfcheck_compiled(state_churn_long SLUS-90032 SLUS_900.32 STATE_CHURN DATA/CHURN.BIN=65536)
