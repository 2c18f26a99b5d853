add_dependencies(test_config guest_hello)
# BIOS profiles are read against the project's own open BIOS image.
include(OpenBios)
kelvantor_openbios()
add_dependencies(test_config openbios_image)
target_compile_definitions(test_config PRIVATE KV_OPENBIOS_IMAGE="${KELVANTOR_OPENBIOS_IMAGE}")

# The instruction words of tests/config/site_words.S, assembled by the MIPS
# cross assembler into one flat file read by index.
find_program(KELVANTOR_MIPS_AS mipsel-linux-gnu-as REQUIRED)
find_program(KELVANTOR_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
set(_config_asm ${CMAKE_CURRENT_BINARY_DIR}/config_asm)
# kelvantor_config_words(<name>): tests/config/<name>.S to <name>.bin.
function(kelvantor_config_words name)
  add_custom_command(
    OUTPUT ${_config_asm}/${name}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_config_asm}
    COMMAND ${KELVANTOR_MIPS_AS} -march=r3000 -o ${_config_asm}/${name}.o ${CMAKE_CURRENT_SOURCE_DIR}/config/${name}.S
    COMMAND ${KELVANTOR_MIPS_OBJCOPY} -O binary -j .text ${_config_asm}/${name}.o ${_config_asm}/${name}.bin
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/config/${name}.S
    COMMENT "Assembling the configuration words ${name}"
    VERBATIM)
  add_custom_target(config_${name} DEPENDS ${_config_asm}/${name}.bin)
  add_dependencies(test_config config_${name})
endfunction()
# site_words: the draw-distance clamp and mod immediate rule tables;
# ws_words: the [widescreen] loader tables.
kelvantor_config_words(site_words)
kelvantor_config_words(ws_words)
target_compile_definitions(test_config PRIVATE KELVANTOR_CONFIG_ASM_DIR="${_config_asm}")
