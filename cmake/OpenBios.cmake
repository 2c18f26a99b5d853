# kelvantor_openbios()
# Builds the project's own open BIOS from tools/openbios with the MIPS cross
# compiler into ${CMAKE_BINARY_DIR}/bios/openbios.bin (524288 bytes, the
# bundled BIOS next to the executable), its symbol map
# ${CMAKE_BINARY_DIR}/openbios/openbios.syms.json, and the header
# ${CMAKE_BINARY_DIR}/generated/kelvantor_openbios.h with the image's
# identity row (size, CRC-32, word sum, SHA-256) and kernel addresses.
# Adds the target openbios_image.
include(GuestToolchain)

set(KELVANTOR_OPENBIOS_DIR ${CMAKE_SOURCE_DIR}/tools/openbios)
set(KELVANTOR_OPENBIOS_IMAGE ${CMAKE_BINARY_DIR}/bios/openbios.bin)
set(KELVANTOR_OPENBIOS_SYMBOLS ${CMAKE_BINARY_DIR}/openbios/openbios.syms.json)
set(KELVANTOR_OPENBIOS_HEADER ${CMAKE_BINARY_DIR}/generated/kelvantor_openbios.h)

function(kelvantor_openbios)
  if(TARGET openbios_image)
    return()
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS
    ${KELVANTOR_OPENBIOS_DIR}/*.c ${KELVANTOR_OPENBIOS_DIR}/*.S)
  file(GLOB _headers CONFIGURE_DEPENDS ${KELVANTOR_OPENBIOS_DIR}/*.h)
  set(_out ${CMAKE_BINARY_DIR}/openbios)
  set(_elf ${_out}/openbios.elf)
  add_custom_command(
    OUTPUT ${KELVANTOR_OPENBIOS_IMAGE} ${KELVANTOR_OPENBIOS_SYMBOLS} ${KELVANTOR_OPENBIOS_HEADER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out} ${CMAKE_BINARY_DIR}/bios ${CMAKE_BINARY_DIR}/generated
    COMMAND ${KELVANTOR_MIPS_CC}
            -march=r3000 -msoft-float -nostdlib -fno-pic -mno-abicalls -G0
            -Os -ffreestanding -fno-builtin -fno-toplevel-reorder -Wall -Wextra -Werror
            -Wno-override-init -Wno-unused-parameter
            -I${KELVANTOR_OPENBIOS_DIR}
            -static -no-pie -T ${KELVANTOR_OPENBIOS_DIR}/openbios.ld
            -Wl,--no-warn-rwx-segments -Wl,--build-id=none
            -o ${_elf} ${_sources} -lgcc
    COMMAND ${Python3_EXECUTABLE} ${KELVANTOR_OPENBIOS_DIR}/mkimage.py ${_elf}
            --image ${KELVANTOR_OPENBIOS_IMAGE}
            --symbols ${KELVANTOR_OPENBIOS_SYMBOLS}
            --header ${KELVANTOR_OPENBIOS_HEADER}
    DEPENDS ${_sources} ${_headers} ${KELVANTOR_OPENBIOS_DIR}/openbios.ld
            ${KELVANTOR_OPENBIOS_DIR}/mkimage.py ${KELVANTOR_GUEST_DIR}/elf2psxexe.py
    COMMENT "Building the open BIOS image"
    VERBATIM)
  add_custom_target(openbios_image ALL
    DEPENDS ${KELVANTOR_OPENBIOS_IMAGE} ${KELVANTOR_OPENBIOS_HEADER})
endfunction()
