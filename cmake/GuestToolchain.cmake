# kelvantor_guest_exe(<name> SOURCES <files...> [REGION NA|JP|EU])
# Builds a PS-X EXE from C and assembly with the MIPS cross compiler into
# ${CMAKE_BINARY_DIR}/guest/<name>.exe and adds the target guest_<name>.
find_program(KELVANTOR_MIPS_CC mipsel-linux-gnu-gcc REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KELVANTOR_GUEST_DIR ${CMAKE_SOURCE_DIR}/tools/guest)
set(KELVANTOR_GUEST_CFLAGS
  -march=r3000 -msoft-float -nostdlib -fno-pic -mno-abicalls -G0
  -Os -ffreestanding -fno-builtin -Wall -I${KELVANTOR_GUEST_DIR})

function(kelvantor_guest_exe name)
  cmake_parse_arguments(G "" "REGION" "SOURCES;LINK_OPTIONS" ${ARGN})
  if(NOT G_REGION)
    set(G_REGION NA)
  endif()
  set(_out ${CMAKE_BINARY_DIR}/guest)
  set(_elf ${_out}/${name}.elf)
  set(_exe ${_out}/${name}.exe)
  set(_inputs ${KELVANTOR_GUEST_DIR}/crt0.S)
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(_abs ${src} ABSOLUTE)
    list(APPEND _inputs ${_abs})
  endforeach()
  add_custom_command(
    OUTPUT ${_exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
    COMMAND ${KELVANTOR_MIPS_CC} ${KELVANTOR_GUEST_CFLAGS}
            -static -no-pie -T ${KELVANTOR_GUEST_DIR}/psx.ld -Wl,--no-warn-rwx-segments -Wl,--build-id=none
            ${G_LINK_OPTIONS} -o ${_elf} ${_inputs} -lgcc
    COMMAND ${Python3_EXECUTABLE} ${KELVANTOR_GUEST_DIR}/elf2psxexe.py
            --region ${G_REGION} ${_elf} ${_exe}
    DEPENDS ${_inputs} ${KELVANTOR_GUEST_DIR}/psx.ld
            ${KELVANTOR_GUEST_DIR}/elf2psxexe.py ${KELVANTOR_GUEST_DIR}/mailbox.h
    COMMENT "Building guest program ${name}.exe"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${_exe})
endfunction()
