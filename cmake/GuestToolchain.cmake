# kelvantor_guest_exe(<name> SOURCES <files...> [REGION NA|JP|EU] [LINK_OPTIONS <options...>]
#                     [OUT_DIR <folder>] [TARGET <target>] [DEFINES <NAME[=VALUE]...>]
#                     [INCLUDE <folders...>] [DEPENDS <files...>])
# Builds a PS-X EXE (and its ELF) from C and assembly with the MIPS cross
# compiler into <folder>/<name>.exe, by default ${CMAKE_BINARY_DIR}/guest, and
# adds the target <target>, by default guest_<name>. DEFINES and INCLUDE go to
# the compiler as -D and -I; DEPENDS names headers the sources include.
find_program(KELVANTOR_MIPS_CC mipsel-linux-gnu-gcc REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KELVANTOR_GUEST_DIR ${CMAKE_SOURCE_DIR}/tools/guest)
set(KELVANTOR_GUEST_CFLAGS
  -march=r3000 -msoft-float -nostdlib -fno-pic -mno-abicalls -G0
  -Os -ffreestanding -fno-builtin -Wall -I${KELVANTOR_GUEST_DIR})

# The shared guest headers: a program is rebuilt when one of them changes
# (the one-command compile-and-link writes no header dependency list).
file(GLOB KELVANTOR_GUEST_HEADERS CONFIGURE_DEPENDS ${KELVANTOR_GUEST_DIR}/*.h
     ${CMAKE_SOURCE_DIR}/tests/guest/*.h)

function(kelvantor_guest_exe name)
  cmake_parse_arguments(G "" "REGION;OUT_DIR;TARGET" "SOURCES;LINK_OPTIONS;DEFINES;INCLUDE;DEPENDS" ${ARGN})
  if(NOT G_REGION)
    set(G_REGION NA)
  endif()
  set(_out ${CMAKE_BINARY_DIR}/guest)
  if(G_OUT_DIR)
    set(_out ${G_OUT_DIR})
  endif()
  set(_target guest_${name})
  if(G_TARGET)
    set(_target ${G_TARGET})
  endif()
  set(_elf ${_out}/${name}.elf)
  set(_exe ${_out}/${name}.exe)
  set(_inputs ${KELVANTOR_GUEST_DIR}/crt0.S)
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(_abs ${src} ABSOLUTE)
    list(APPEND _inputs ${_abs})
  endforeach()
  set(_flags)
  foreach(d IN LISTS G_DEFINES)
    list(APPEND _flags -D${d})
  endforeach()
  foreach(i IN LISTS G_INCLUDE)
    list(APPEND _flags -I${i})
  endforeach()
  add_custom_command(
    OUTPUT ${_exe} ${_elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
    COMMAND ${KELVANTOR_MIPS_CC} ${KELVANTOR_GUEST_CFLAGS} ${_flags}
            -static -no-pie -T ${KELVANTOR_GUEST_DIR}/psx.ld -Wl,--no-warn-rwx-segments -Wl,--build-id=none
            ${G_LINK_OPTIONS} -o ${_elf} ${_inputs} -lgcc
    COMMAND ${Python3_EXECUTABLE} ${KELVANTOR_GUEST_DIR}/elf2psxexe.py
            --region ${G_REGION} ${_elf} ${_exe}
    DEPENDS ${_inputs} ${G_DEPENDS} ${KELVANTOR_GUEST_HEADERS} ${KELVANTOR_GUEST_DIR}/psx.ld
            ${KELVANTOR_GUEST_DIR}/elf2psxexe.py
    COMMENT "Building guest program ${name}.exe"
    VERBATIM)
  add_custom_target(${_target} ALL DEPENDS ${_exe})
endfunction()
