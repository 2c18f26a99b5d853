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
add_custom_command(
  OUTPUT ${_config_asm}/site_words.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_config_asm}
  COMMAND ${KELVANTOR_MIPS_AS} -march=r3000 -o ${_config_asm}/site_words.o ${CMAKE_CURRENT_SOURCE_DIR}/config/site_words.S
  COMMAND ${KELVANTOR_MIPS_OBJCOPY} -O binary -j .text ${_config_asm}/site_words.o ${_config_asm}/site_words.bin
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/config/site_words.S
  COMMENT "Assembling the configuration site words"
  VERBATIM)
add_custom_target(config_site_words DEPENDS ${_config_asm}/site_words.bin)
add_dependencies(test_config config_site_words)
target_compile_definitions(test_config PRIVATE KELVANTOR_CONFIG_ASM_DIR="${_config_asm}")
# The same for the [widescreen] loader tables (tests/config/ws_words.S).
add_custom_command(
  OUTPUT ${_config_asm}/ws_words.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_config_asm}
  COMMAND ${KELVANTOR_MIPS_AS} -march=r3000 -o ${_config_asm}/ws_words.o ${CMAKE_CURRENT_SOURCE_DIR}/config/ws_words.S
  COMMAND ${KELVANTOR_MIPS_OBJCOPY} -O binary -j .text ${_config_asm}/ws_words.o ${_config_asm}/ws_words.bin
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/config/ws_words.S
  COMMENT "Assembling the widescreen site words"
  VERBATIM)
add_custom_target(config_ws_words DEPENDS ${_config_asm}/ws_words.bin)
add_dependencies(test_config config_ws_words)
