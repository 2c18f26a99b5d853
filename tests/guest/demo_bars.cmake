# The bars demo, a fixture of the session, disc and compiled-run tests: the
# program demo_bars.c on a disc with the open BIOS beside it.
#   ${CMAKE_BINARY_DIR}/demo/demo.cue (+ "demo (Track 01).bin"), boot file SLUS_900.01
#   ${CMAKE_BINARY_DIR}/demo/demo_end.cue, boot file SLUS_900.02 (ends after three reports)
#   ${CMAKE_BINARY_DIR}/demo/compiled/  demo_end compiled into modules (below)
include(TestDiscs)
include(OpenBios)
kelvantor_openbios()

# kelvantor_demo_bars_disc(<name> <boot file> [compiler definitions...])
function(kelvantor_demo_bars_disc name boot)
  set(_out ${CMAKE_BINARY_DIR}/demo)
  set(_here ${CMAKE_SOURCE_DIR}/tests/guest)
  kelvantor_guest_exe(${name} SOURCES ${_here}/demo_bars.c OUT_DIR ${_out} TARGET demo_program_${name}
    DEFINES ${ARGN} DEPENDS ${_here}/bios_calls.h ${_here}/dma_regs.h ${_here}/spu_square.h
            ${KELVANTOR_GUEST_DIR}/bios.h)
  add_custom_command(
    OUTPUT ${_out}/${name}.json
    COMMAND ${Python3_EXECUTABLE} ${KELVANTOR_MKDISC} --out ${_out} --name ${name}
            --volume-id KELVANTOR_DEMO --boot ${boot} --file ${boot}=${_out}/${name}.exe
    DEPENDS ${KELVANTOR_MKDISC} ${_out}/${name}.exe
    COMMENT "Building the demo disc ${name}"
    VERBATIM)
  add_custom_target(demo_${name} ALL DEPENDS ${_out}/${name}.json)
  add_dependencies(demo_${name} openbios_image demo_program_${name})
endfunction()

kelvantor_demo_bars_disc(demo SLUS_900.01)
kelvantor_demo_bars_disc(demo_end SLUS_900.02 DEMO_REPORTS=3)

# The demo_end program compiled by the code generator stand-in into modules:
#   ${CMAKE_BINARY_DIR}/demo/compiled/game.toml  the title (overlay cache on)
#   ${CMAKE_BINARY_DIR}/demo/compiled/cache      its module cache, laid out as
#                                                the module loader searches it
#   ${CMAKE_BINARY_DIR}/demo/compiled/modules.txt the stand-in's report
# Every function symbol of the program except the start-up code is compiled.
set(_kv_compiled ${CMAKE_BINARY_DIR}/demo/compiled)
set(KV_DEMO_EXE ${CMAKE_BINARY_DIR}/demo/demo_end.exe)
set(KV_DEMO_CUE ${CMAKE_BINARY_DIR}/demo/demo_end.cue)
configure_file(${CMAKE_SOURCE_DIR}/tests/guest/demo_bars.toml.in ${_kv_compiled}/game.toml @ONLY)
kelvantor_program_modules(${_kv_compiled}/modules.txt ${_kv_compiled}/cache SLUS-90002 ${_kv_compiled}/game.toml
  ${KV_DEMO_EXE} --exe ${KV_DEMO_EXE} --seed-symbols ${CMAKE_BINARY_DIR}/demo/demo_end.elf --skip-symbol-prefix _)
add_custom_target(demo_compiled ALL DEPENDS ${_kv_compiled}/modules.txt)
add_dependencies(demo_compiled demo_demo_end)
