# The demo disc of the run command: the demo program on a disc image with the
# project's own open BIOS beside the executable, built with the program.
#   ${CMAKE_BINARY_DIR}/demo/demo.cue  (+ demo.bin), boot file SLUS_900.01
#   ${CMAKE_BINARY_DIR}/bios/openbios.bin
include(GuestToolchain)
include(TestDiscs)
include(OpenBios)
kelvantor_openbios()

# kelvantor_demo_disc(<name> <boot file> [compiler definitions...])
function(kelvantor_demo_disc name boot)
  set(_guest ${CMAKE_BINARY_DIR}/demo/${name})
  set(_src ${CMAKE_SOURCE_DIR}/tools/demo/demo.c)
  set(_defs)
  foreach(d IN LISTS ARGN)
    list(APPEND _defs -D${d})
  endforeach()
  add_custom_command(
    OUTPUT ${_guest}.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/demo
    COMMAND ${KELVANTOR_MIPS_CC} ${KELVANTOR_GUEST_CFLAGS} ${_defs}
            -static -no-pie -T ${KELVANTOR_GUEST_DIR}/psx.ld -Wl,--no-warn-rwx-segments -Wl,--build-id=none
            -o ${_guest}.elf ${KELVANTOR_GUEST_DIR}/crt0.S ${_src} -lgcc
    COMMAND ${Python3_EXECUTABLE} ${KELVANTOR_GUEST_DIR}/elf2psxexe.py --region NA ${_guest}.elf ${_guest}.exe
    DEPENDS ${_src} ${CMAKE_SOURCE_DIR}/tests/guest/bios_calls.h ${CMAKE_SOURCE_DIR}/tests/guest/dma_regs.h
            ${CMAKE_SOURCE_DIR}/tests/guest/spu_square.h ${KELVANTOR_GUEST_DIR}/crt0.S
            ${KELVANTOR_GUEST_DIR}/psx.ld ${KELVANTOR_GUEST_DIR}/elf2psxexe.py
    COMMENT "Building the demo program ${name}.exe"
    VERBATIM)
  set(_disc ${CMAKE_BINARY_DIR}/demo/${name}.json)
  add_custom_command(
    OUTPUT ${_disc}
    COMMAND ${Python3_EXECUTABLE} ${KELVANTOR_MKDISC} --out ${CMAKE_BINARY_DIR}/demo --name ${name}
            --volume-id KELVANTOR_DEMO --boot ${boot} --file ${boot}=${_guest}.exe
    DEPENDS ${KELVANTOR_MKDISC} ${_guest}.exe
    COMMENT "Building the demo disc ${name}"
    VERBATIM)
  add_custom_target(demo_${name} ALL DEPENDS ${_disc})
  add_dependencies(demo_${name} openbios_image)
endfunction()

kelvantor_demo_disc(demo SLUS_900.01)
# A variant that returns after three reports, for the end-of-game path.
kelvantor_demo_disc(demo_end SLUS_900.02 DEMO_REPORTS=3)

# The demo_end program compiled by the code generator stand-in into modules:
#   ${CMAKE_BINARY_DIR}/demo/compiled/game.toml  the title (overlay cache on)
#   ${CMAKE_BINARY_DIR}/demo/compiled/cache      its module cache, laid out as
#                                                the module loader searches it
#   ${CMAKE_BINARY_DIR}/demo/compiled/modules.txt the stand-in's report
# Every function symbol of the program except the start-up code is compiled.
set(_kv_compiled ${CMAKE_BINARY_DIR}/demo/compiled)
set(KV_DEMO_EXE ${CMAKE_BINARY_DIR}/demo/demo_end.exe)
set(KV_DEMO_CUE ${CMAKE_BINARY_DIR}/demo/demo_end.cue)
configure_file(${CMAKE_SOURCE_DIR}/tools/demo/demo_compiled.toml.in ${_kv_compiled}/game.toml @ONLY)
file(GLOB _kv_codegen_sources ${CMAKE_SOURCE_DIR}/tools/codegen/*.py)
add_custom_command(
  OUTPUT ${_kv_compiled}/modules.txt
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_kv_compiled}/cache
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/demo/compile_demo.py --report ${_kv_compiled}/modules.txt --
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/codegen/kelvantor-game build
          --exe ${KV_DEMO_EXE} --seed-symbols ${CMAKE_BINARY_DIR}/demo/demo_end.elf --skip-symbol-prefix _
          --cache-dir ${_kv_compiled}/cache --game-id SLUS-90002 --game-toml ${_kv_compiled}/game.toml
          --include ${CMAKE_SOURCE_DIR}
  DEPENDS ${KV_DEMO_EXE} ${_kv_compiled}/game.toml ${CMAKE_SOURCE_DIR}/tools/demo/compile_demo.py
          ${CMAKE_SOURCE_DIR}/tools/codegen/kelvantor-game ${_kv_codegen_sources}
          ${CMAKE_SOURCE_DIR}/modules/overlay_abi.h
  COMMENT "Compiling the demo program into modules"
  VERBATIM)
add_custom_target(demo_compiled ALL DEPENDS ${_kv_compiled}/modules.txt)
add_dependencies(demo_compiled demo_demo_end)
